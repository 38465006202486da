// Periodicity checks of the stream guards.
#include "inference/stream_guards.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace vt_stream_guards {
namespace {

template <typename Check>
void AppendChecked(GuardedText& target, std::string_view piece, bool& stop, Check check)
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
            if (check(target.text))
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

bool ReplyRepeats(std::string_view text, size_t minimum)
{
    const size_t n = text.size();
    if (n < minimum)
        return false;
    for (size_t p = kMinPeriod; p <= kMaxPeriod; ++p) {
        const size_t tail = std::max(minimum, p < 256 ? 8 * p : 4 * p);
        if (tail > n)
            return false;
        if (TailRepeats(text, tail, p))
            return PeriodLooksLikeText(text.substr(n - p));
    }
    return false;
}

bool ArgumentsRepeat(std::string_view arguments)
{
    const size_t n = arguments.size();
    if (n < kArgumentTail)
        return false;
    for (size_t p = kMinPeriod; p <= kMaxPeriod; ++p) {
        if (TailRepeats(arguments, kArgumentTail, p))
            return PeriodLooksLikeText(arguments.substr(n - p));
    }
    return false;
}

void AppendReply(GuardedText& reply, std::string_view piece, bool in_think, bool& stop)
{
    const size_t minimum = in_think ? kThinkMinimum : kAnswerMinimum;
    AppendChecked(reply, piece, stop,
                  [minimum](const std::string& text) { return ReplyRepeats(text, minimum); });
}

void AppendArguments(GuardedText& arguments, std::string_view piece, bool& stop)
{
    AppendChecked(arguments, piece, stop,
                  [](const std::string& text) { return ArgumentsRepeat(text); });
}

}  // namespace vt_stream_guards
