// Texts and values of the activity strip.
#include "ui/main/activity_text.h"

#include <algorithm>
#include <cstdlib>

namespace activity_text {

namespace {
const char kSeparator[] = "  \xC2\xB7  ";  // two spaces, middle dot, two spaces
const char kEllipsis[] = "\xE2\x80\xA6";

std::string TwoDigits(int64_t v)
{
    return (v < 10 ? "0" : "") + std::to_string(v);
}
}  // namespace

// Negative input shows as 0:00. Hours appear only when needed: 65 gives "1:05" and 3725 gives
// "1:02:05".
std::string FormatClock(int64_t seconds)
{
    const int64_t s = std::max<int64_t>(seconds, 0);
    const int64_t hours = s / 3600;
    const int64_t minutes = (s % 3600) / 60;
    const int64_t secs = s % 60;
    if (hours > 0)
        return std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(secs);
    return std::to_string(minutes) + ":" + TwoDigits(secs);
}

// The last usable percentage in the line wins, so "10% then 45.4%" gives 45. Without one,
// `current` is returned unchanged.
int32_t ReadPercent(const std::string& line, int32_t current)
{
    int32_t found = current;
    for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
        size_t begin = at;
        // Walks back from the sign over digits and dots to find where the number starts.
        while (begin > 0 && ((line[begin - 1] >= '0' && line[begin - 1] <= '9') || line[begin - 1] == '.'))
            --begin;
        if (begin == at)
            continue;
        const double value = std::atof(line.substr(begin, at - begin).c_str());
        // Values above 100 are passed over, keeping what was found before. Adding 0.5 rounds, so
        // 12.5 gives 13.
        if (value >= 0.0 && value <= 100.0)
            found = static_cast<int32_t>(value + 0.5);
    }
    return found;
}

std::string ShortenLiveLine(const std::string& line)
{
    if (line.size() <= kLiveLineMaxBytes)
        return line;
    size_t start = line.size() - (kLiveLineMaxBytes - 1);
    // Moves past UTF-8 continuation bytes, so the kept tail does not begin in the middle of a
    // character.
    while (start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80)
        ++start;
    return kEllipsis + line.substr(start);
}

std::string StripText(const Activity& a, int64_t whole)
{
    std::string text = a.label + kSeparator + FormatClock(whole);
    if (a.seconds > 0)
        text += " / " + FormatClock(a.seconds);
    if (!a.liveLine.empty())
        text += kSeparator + ShortenLiveLine(a.liveLine);
    else if (!a.waitMode)
        text += std::string(kSeparator) + "Stop cancels";
    if (!a.waitMode && a.seconds > 0) {
        // With a limit of 120 and 75 seconds elapsed, 45 remain and the warning reads "timeout in
        // 0:45". Once the limit is reached, the warning disappears.
        const int64_t remaining = a.seconds - whole;
        if (remaining >= 1 && remaining <= 60)
            text += std::string(kSeparator) + "\xE2\x9A\xA0 timeout in " + FormatClock(remaining);
    }
    return text;
}

int GaugeValue(const Activity& a, int64_t whole)
{
    // A known percentage takes precedence over elapsed time.
    if (a.percent >= 0)
        return std::min(a.percent, 100);
    // In wait mode the gauge follows time: 30 of 120 seconds gives 25. Requiring at least 1 second
    // also prevents division by zero.
    if (a.waitMode && a.seconds >= 1)
        return static_cast<int>(std::min<int64_t>(std::max<int64_t>(whole, 0) * 100 / a.seconds, 100));
    // A negative value means there is no progress to measure.
    return -1;
}

bool ShouldAskAttention(bool frameActive, double lasted)
{
    return !frameActive && lasted >= kAttentionSeconds;
}

}  // namespace activity_text
