/*
 * Pure arithmetic for colours, bar segments, size, scroll offset and position of the HUD, plus the
 * decision whether it stays open. The functions keep no state and work on plain numbers and opaque
 * pointers that are compared but never dereferenced. WheelScroll ends in ClampScroll, so both ways
 * of setting an offset obey the same limits.
 */
#include "stats/context_hud_layout.h"

#include <algorithm>

namespace hud_layout {

Rgb Mix(Rgb a, Rgb b, double t)
{
    // The difference is taken in double so that it may be negative; adding 0.5 before truncating
    // rounds. From 10 to 20 at t = 0.25 this gives 13. `t` is expected within 0-1.
    auto channel = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(static_cast<int>(x + (static_cast<double>(y) - x) * t + 0.5));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Rgb SegmentPalette(int index, Rgb background)
{
    static constexpr Rgb kDark[7] = {{57, 135, 229}, {217, 89, 38},  {25, 158, 112}, {201, 133, 0},
                                     {213, 81, 129}, {0, 131, 0},    {144, 133, 233}};
    static constexpr Rgb kLight[7] = {{42, 120, 214}, {235, 104, 52}, {27, 175, 122}, {237, 161, 0},
                                      {232, 123, 164}, {0, 131, 0},   {98, 80, 214}};
    // The weights add up to 1000, so the 128000 below is a brightness of 128 on the 0-255 scale.
    const long luma = background.r * 299L + background.g * 587L + background.b * 114L;
    // An index outside 0-6 takes the colour of the nearest end.
    const int i = std::clamp(index, 0, 6);
    return luma < 128000 ? kDark[i] : kLight[i];
}

// Example: fractions 0.98, 0.01 and 0.01 in 100 pixels leave 96 after two gaps. They first get 94,
// 3 and 3, which is 4 too many, so the widest shrinks to 90.
std::vector<int> SegmentWidths(const std::vector<double>& fractions, int content_width)
{
    const int n = static_cast<int>(fractions.size());
    const int available = content_width + 2 - 2 * n;
    if (n == 0 || available < 3 * n)
        return {};
    std::vector<int> widths;
    int total = 0;
    size_t widest = 0;
    for (size_t i = 0; i < fractions.size(); ++i) {
        widths.push_back(std::max(3, static_cast<int>(available * std::clamp(fractions[i], 0.0, 1.0) + 0.5)));
        total += widths.back();
        if (widths[i] > widths[widest])
            widest = i;
    }
    widths[widest] = std::max(3, widths[widest] + available - total);
    return widths;
}

int FittedWidth(int natural_width, int work_width)
{
    // At 265 the subtraction gives 241, so 240 acts as the lower limit for narrower areas.
    return std::min(natural_width, work_width < 265 ? 240 : work_width - 24);
}

int FittedHeight(int natural_height, int work_height, int footer_height, int margin, int line_height)
{
    return std::min(natural_height, std::max(work_height - 24, footer_height + 2 * margin + 3 * line_height));
}

int ClampScroll(int offset, int sections_height, int view_height)
{
    // The inner max keeps the upper bound from falling below 0 when everything fits, which
    // std::clamp requires.
    return std::clamp(offset, 0, std::max(0, sections_height - view_height));
}

int WheelScroll(int offset, int rotation, int lines_per_action, int wheel_delta, int line_height,
                int sections_height, int view_height)
{
    const int lines = lines_per_action > 0 ? lines_per_action : 3;
    const int delta = wheel_delta > 0 ? wheel_delta : 120;
    // Multiplying before dividing keeps partial notches: with 3 lines of 16 pixels and delta 120,
    // a rotation of 30 moves 12 pixels. Positive rotation lowers the offset.
    return ClampScroll(offset - rotation * lines * line_height / delta, sections_height, view_height);
}

Point Reposition(int w, int h, int area_x, int area_y, int area_w, int area_h, int anchor_right, int anchor_bottom,
                 int scrollbar_width)
{
    Point p;
    // The outer max is applied last, so a HUD larger than the area keeps its left and top edges
    // inside and overflows right and down.
    p.x = std::max(area_x, std::min(area_x + area_w - w - 1, anchor_right - w - scrollbar_width - 13));
    p.y = std::max(area_y, std::min(area_y + area_h - h - 1, anchor_bottom - h - 13));
    return p;
}

bool HudStaysAfterDeactivation(bool window_active, const void* window, const void* hud,
                               const std::vector<FocusLink>& focus_chain)
{
    if (window_active)
        return true;
    for (const FocusLink& link : focus_chain) {
        if (!link.window)
            break;
        // Tested before the top-level stop, because the owning window may itself be top-level and
        // must still match.
        if (link.window == hud || link.window == window)
            return true;
        if (link.top_level)
            break;
    }
    return false;
}

}  // namespace hud_layout
