// Layout arithmetic of the context HUD, kept apart from the popup so it is checked without a
// window: segment widths, the fitted size, scrolling, the corner placement and whether it stays
// shown when its window loses the activation.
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

// One window on the way from the focused window up through its parents.
struct FocusLink {
    const void* window = nullptr;
    // A frame or a dialog; popups are not.
    bool top_level = false;
};
// Whether an open HUD stays shown once its window has been deactivated and the toolkit has
// settled. It stays while the window is active again, or while the focus is in the HUD or in a
// popup the window opened (a non-top-level window inside the window's own parent chain). Another
// top-level window (a dialog, a second main window) or another application hides it; so does no
// focus at all. `focus_chain` is the focused window followed by each of its parents in turn.
bool HudStaysAfterDeactivation(bool window_active, const void* window, const void* hud,
                               const std::vector<FocusLink>& focus_chain);

}  // namespace hud_layout
