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

void AppendChecked(GuardedText& target, std::string_view piece, bool& stop, RepeatDetector& detector)
{
    size_t pos = 0;
    while (pos < piece.size()) {
        if (stop) {
            target.text.append(piece.substr(pos));
            return;
        }
        const size_t growth = target.text.size() - target.size_at_check;
        const size_t k = std::min(piece.size() - pos, kCheckGrowth - std::min(growth, kCheckGrowth));
        target.text.append(piece.substr(pos, k));
        pos += k;
        if (target.text.size() - target.size_at_check >= kCheckGrowth) {
            target.size_at_check = target.text.size();
            if (detector.Check(target.text))
                stop = true;
        }
    }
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

bool RepeatDetector::Check(std::string_view text)
{
    const size_t n = text.size();
    if (n < minimum_)
        return false;
    const size_t past = FirstPeriodPast(n, minimum_);
    for (Group& group : groups_) {
        if (group.lo >= past)
            return false;
        Follow(group, text);
        if (group.period == 0)
            continue;
        const size_t first = (group.lo + group.period - 1) / group.period * group.period;
        if (first > group.hi || first >= past || group.run < TailFor(minimum_, first))
            continue;
        if (group.looks_like_text < 0)
            group.looks_like_text = PeriodLooksLikeText(text.substr(n - first)) ? 1 : 0;
        return group.looks_like_text == 1;
    }
    return false;
}

void RepeatDetector::Follow(Group& group, std::string_view text)
{
    const size_t n = text.size();
    if (n < group.checked_size)
        group = Group{group.lo, group.hi, group.tail};
    const size_t grown = n - group.checked_size;
    if (group.period != 0) {
        const char* fresh = text.data() + group.checked_size;
        if (grown == 0 || std::memcmp(fresh, fresh - group.period, grown) == 0) {
            group.run = std::min(group.run + grown, longest_tail_);
            group.checked_size = n;
            return;
        }
        group.period = 0;
        group.next_look = 0;
    }
    group.checked_size = n;
    if (n >= group.next_look)
        Look(group, text);
}

// The prefix function of the last `tail` bytes read backwards: the longest stretch ending at the
// end with a period of at most `hi`, and the smallest period when the whole tail has one.
void RepeatDetector::Look(Group& group, std::string_view text)
{
    const size_t n = text.size();
    const char* end = text.data() + n - 1;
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
    while (run < longest_tail_ && run < n && text[n - run - 1] == text[n - run - 1 + group.period])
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

void AppendReply(GuardedText& reply, std::string_view piece, bool in_think, bool& stop)
{
    AppendChecked(reply, piece, stop, in_think ? reply.reasoning : reply.answer);
}

void AppendArguments(GuardedText& arguments, std::string_view piece, bool& stop)
{
    AppendChecked(arguments, piece, stop, arguments.answer);
}

}  // namespace vt_stream_guards
