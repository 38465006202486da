// Periodicity checks of the stream guards.
#include "inference/stream_guards.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace vt_stream_guards {
namespace {

static_assert(kArgumentTail == kAnswerMinimum, "tool arguments are checked like an answer");

constexpr size_t kLongTailsFrom = 256;  // periods from here on need 4 of them, shorter ones 8

size_t TailFor(size_t minimum, size_t period)
{
    return std::max(minimum, period < kLongTailsFrom ? 8 * period : 4 * period);
}

// The first period whose tail the text is too short for; the check looks at none from there on,
// even though tails shrink again where they switch from 8 periods to 4.
size_t FirstPeriodPast(size_t size, size_t minimum)
{
    if (minimum > size)
        return kMinPeriod;
    if (const size_t eight = std::max(kMinPeriod, size / 8 + 1); eight < kLongTailsFrom)
        return eight;
    return std::min(kMaxPeriod + 1, std::max(kLongTailsFrom, size / 4 + 1));
}

constexpr size_t kBlockBytes = 64 * 1024;

// Appends `piece` to `target` (a GuardedText or a GuardedReply) with a check at every 512 bytes
// of growth; `append` adds bytes, `size` and `check` read the text.
template <typename Target, typename Append, typename Size, typename Check>
void AppendChecked(Target& target, std::string_view piece, bool& stop, Append append, Size size, Check check)
{
    size_t pos = 0;
    while (pos < piece.size()) {
        if (stop) {
            append(piece.substr(pos));
            return;
        }
        const size_t growth = size() - target.size_at_check;
        const size_t k = std::min(piece.size() - pos, kCheckGrowth - std::min(growth, kCheckGrowth));
        append(piece.substr(pos, k));
        pos += k;
        if (size() - target.size_at_check >= kCheckGrowth) {
            target.size_at_check = size();
            if (check())
                stop = true;
        }
    }
}

void AppendText(GuardedText& target, std::string_view piece, bool& stop, RepeatDetector& detector)
{
    AppendChecked(
        target, piece, stop, [&](std::string_view bytes) { target.text.append(bytes); },
        [&] { return target.text.size(); }, [&] { return detector.Check(target.text); });
}

}  // namespace

bool TailRepeats(std::string_view text, size_t tail, size_t period)
{
    if (tail > text.size() || period >= tail)
        return false;
    const char* start = text.data() + (text.size() - tail);
    return std::memcmp(start + period, start, tail - period) == 0;
}

bool PeriodLooksLikeText(std::string_view period)
{
    std::bitset<256> seen;
    bool texty = false;
    for (char ch : period) {
        const auto b = static_cast<unsigned char>(ch);
        seen.set(b);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80)
            texty = true;
    }
    return seen.count() > 5 && texty;
}

// A tail with a period p no longer than half of it has, by the periodicity lemma, the smallest
// period of that tail as a divisor of p; and every period of the tail that the smallest one
// divides holds exactly as far back as the smallest one does. Tails grow with the period within
// a group, so only the smallest multiple of that period in the group's range can be the first
// period to fire.
RepeatDetector::RepeatDetector(size_t minimum) : minimum_(minimum), longest_tail_(TailFor(minimum, kMaxPeriod))
{
    for (size_t lo = kMinPeriod; lo <= kMaxPeriod;) {
        Group group;
        group.lo = lo;
        group.tail = TailFor(minimum, lo);
        group.hi = std::min(kMaxPeriod, group.tail / 2);
        if (lo < kLongTailsFrom)
            group.hi = std::min(group.hi, kLongTailsFrom - 1);  // tails grow steadily within a group
        groups_.push_back(group);
        lo = group.hi + 1;
    }
}

// Positions count from the end of the text: `tail` holds its last bytes, `n` is its size.
bool RepeatDetector::Check(std::string_view tail, size_t n)
{
    if (n < minimum_)
        return false;
    const size_t past = FirstPeriodPast(n, minimum_);
    for (Group& group : groups_) {
        if (group.lo >= past)
            return false;
        Follow(group, tail, n);
        if (group.period == 0)
            continue;
        const size_t first = (group.lo + group.period - 1) / group.period * group.period;
        if (first > group.hi || first >= past || group.run < TailFor(minimum_, first))
            continue;
        if (group.looks_like_text < 0)
            group.looks_like_text = PeriodLooksLikeText(tail.substr(tail.size() - first)) ? 1 : 0;
        return group.looks_like_text == 1;
    }
    return false;
}

void RepeatDetector::Follow(Group& group, std::string_view tail, size_t n)
{
    if (n < group.checked_size)
        group = Group{group.lo, group.hi, group.tail};
    const size_t grown = n - group.checked_size;
    // A group not followed for longer than the tail reaches back (the other detector checked the
    // text meanwhile) looks afresh, which finds the period the following would have kept.
    if (group.period != 0 && grown + group.period <= tail.size()) {
        const char* fresh = tail.data() + tail.size() - grown;
        if (grown == 0 || std::memcmp(fresh, fresh - group.period, grown) == 0) {
            group.run = std::min(group.run + grown, longest_tail_);
            group.checked_size = n;
            return;
        }
    }
    if (group.period != 0) {
        group.period = 0;
        group.next_look = 0;
    }
    group.checked_size = n;
    if (n >= group.next_look)
        Look(group, tail, n);
}

// The prefix function of the last `tail` bytes read backwards: the longest stretch ending at the
// end with a period of at most `hi`, and the smallest period when the whole tail has one.
void RepeatDetector::Look(Group& group, std::string_view text, size_t n)
{
    const char* end = text.data() + text.size() - 1;
    auto back = [end](size_t i) { return *(end - i); };
    border_.resize(group.tail);
    border_[0] = 0;
    size_t stretch = 1;
    for (size_t i = 1; i < group.tail; ++i) {
        size_t k = border_[i - 1];
        const char c = back(i);
        while (k > 0 && back(k) != c)
            k = border_[k - 1];
        if (back(k) == c)
            ++k;
        border_[i] = static_cast<uint32_t>(k);
        // Smallest periods only grow with the length.
        if (i + 1 - k > group.hi)
            break;
        stretch = i + 1;
    }
    group.looks_like_text = -1;
    if (stretch < group.tail) {
        group.period = 0;
        group.next_look = n + (group.tail - stretch);
        return;
    }
    group.period = group.tail - border_[group.tail - 1];
    size_t run = group.tail;
    while (run < longest_tail_ && run < n && back(run) == back(run - group.period))
        ++run;
    group.run = run;
}

bool ReplyRepeats(std::string_view text, size_t minimum)
{
    return RepeatDetector(minimum).Check(text);
}

bool ArgumentsRepeat(std::string_view arguments)
{
    return ReplyRepeats(arguments, kArgumentTail);
}

std::string GuardedReply::Text() const
{
    std::string text;
    text.reserve(size_);
    for (const std::string& block : blocks_)
        text += block;
    return text;
}

std::string GuardedReply::Take()
{
    std::string text;
    text.reserve(size_);
    for (std::string& block : blocks_) {
        text += block;
        std::string().swap(block);
    }
    blocks_.clear();
    window_.clear();
    size_ = 0;
    size_at_check = 0;
    return text;
}

void GuardedReply::Append(std::string_view piece)
{
    size_ += piece.size();
    if (piece.size() >= kGuardWindow) {
        window_.assign(piece.substr(piece.size() - kGuardWindow));
    } else {
        window_.append(piece);
        if (window_.size() > 2 * kGuardWindow)
            window_.erase(0, window_.size() - kGuardWindow);
    }
    while (!piece.empty()) {
        if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlockBytes);
        }
        std::string& block = blocks_.back();
        const size_t k = std::min(piece.size(), kBlockBytes - block.size());
        block.append(piece.substr(0, k));
        piece.remove_prefix(k);
    }
}

void AppendReply(GuardedReply& reply, std::string_view piece, bool in_think, bool& stop)
{
    RepeatDetector& detector = in_think ? reply.reasoning : reply.answer;
    AppendChecked(
        reply, piece, stop, [&](std::string_view bytes) { reply.Append(bytes); }, [&] { return reply.size(); },
        [&] { return detector.Check(reply.Tail(), reply.size()); });
}

void AppendArguments(GuardedText& arguments, std::string_view piece, bool& stop)
{
    AppendText(arguments, piece, stop, arguments.answer);
}

}  // namespace vt_stream_guards
