// What the activity strip shows: the clock text, the progress read from live output, the
// shortened live line, the whole strip text and the gauge value. No window, no clock.
#pragma once

#include <cstdint>
#include <string>

namespace activity_text {

// Shown after 750 ms, then refreshed every second.
constexpr int kRevealDelayMs = 750;
constexpr int kTickMs = 1000;
// A long activity that ends while the window is in the background asks for attention.
constexpr double kAttentionSeconds = 20.0;
// Live lines longer than this many bytes show "…" and their tail.
constexpr size_t kLiveLineMaxBytes = 140;

// "0:00", "1:15", "59:59", "1:00:00", "1:02:05"; negative values show "0:00".
std::string FormatClock(int64_t seconds);

// The last "<digits or dots>%" in the line whose value lies in 0..100, rounded half up;
// `current` when the line has none.
int32_t ReadPercent(const std::string& line, int32_t current);

// At most 140 bytes: a longer line becomes "…" and its last 139 bytes, never starting inside a
// UTF-8 character (the tail may be shorter).
std::string ShortenLiveLine(const std::string& line);

struct Activity {
    std::string label;
    int32_t seconds = 0;  // time-out or wait duration; <= 0 none
    bool waitMode = false;
    std::string liveLine;
    int32_t percent = -1;
};

// The strip's line at `whole` elapsed seconds.
std::string StripText(const Activity& activity, int64_t whole);

// Gauge value 0..100, or -1 for an indeterminate (pulsing) gauge.
int GaugeValue(const Activity& activity, int64_t whole);

// Whether ending an activity that lasted `lasted` seconds asks for the user's attention.
bool ShouldAskAttention(bool frameActive, double lasted);

}  // namespace activity_text
