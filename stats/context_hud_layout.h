// Layout arithmetic of the context HUD, kept apart from the popup so it is checked without a
// window: segment widths, the fitted size, scrolling and the corner placement.
#pragma once

#include <cstdint>
#include <vector>

namespace hud_layout {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// a + (b - a) x t per channel, rounded.
Rgb Mix(Rgb a, Rgb b, double t);
// The colour of breakdown part 0-6 on `background` (a darker palette on dark backgrounds).
Rgb SegmentPalette(int index, Rgb background);

// Widths of a stacked bar's segments in `content_width` with 2 pixels between them, each at least
// 3; the widest absorbs the rounding. Empty when they do not fit.
std::vector<int> SegmentWidths(const std::vector<double>& fractions, int content_width);

// The HUD's size inside a work area: never wider than the area less 24 (240 on a very narrow
// one), never taller than the area less 24 but always room for the footer and three lines.
int FittedWidth(int natural_width, int work_width);
int FittedHeight(int natural_height, int work_height, int footer_height, int margin, int line_height);

// The scroll offset limited to what the sections need beyond the view.
int ClampScroll(int offset, int sections_height, int view_height);
// The offset after a wheel turn of `rotation` (lines per notch 3 and delta 120 when not positive).
int WheelScroll(int offset, int rotation, int lines_per_action, int wheel_delta, int line_height,
                int sections_height, int view_height);

struct Point {
    int x = 0;
    int y = 0;
};
// Top-left of a w x h HUD at the bottom-right corner of the anchor (right and bottom edges),
// clear of its scroll bar of `scrollbar_width`, kept inside the work area (x, y, width, height).
Point Reposition(int w, int h, int area_x, int area_y, int area_w, int area_h, int anchor_right, int anchor_bottom,
                 int scrollbar_width);

}  // namespace hud_layout
