// Arithmetic of the thin scroll rail: how long the thumb is and where it stands, where a page
// click, a drag or a wheel turn scrolls to, and when the thumb shows. Pure functions of the
// rail's height and the list's measurements, so the window class only measures and draws.
#pragma once

#include <cstdint>

struct RailMetrics {
    int32_t content = 0;   // total height in pixels
    int32_t visible = 0;   // visible height in pixels
    int32_t position = 0;  // scroll offset in pixels
    int32_t unit = 1;      // pixels per scroll unit or line, at least 1

    int32_t Range() const { return content - visible; }
    // The content can be scrolled and the rail reacts to clicks.
    bool Scrollable() const { return Range() != 0 && content >= visible && visible >= 1; }
    bool Overflows() const { return content > visible && visible >= 1; }
    bool operator==(const RailMetrics&) const = default;
};

namespace scroll_rail {

constexpr int kWidth = 8;           // the rail panel
constexpr int kInset = 4;           // space above and below the track
constexpr int kMinThumb = 28;       // shortest thumb on a rail taller than 35 pixels
constexpr int kPageMargin = 24;     // a page is the visible height less this
constexpr int kShowAfterScrollMs = 900;
constexpr int kTimerMs = 150;

struct Thumb {
    int top = 0;
    int length = 0;
};

// Track length on a rail `height` pixels high.
int TrackLength(int height);

// Thumb length; `dragDivisor` uses max(1, content) as the divisor, as dragging does.
int ThumbLength(int height, const RailMetrics& m, bool dragDivisor = false);

// Thumb position and length for painting and clicking.
Thumb ThumbGeometry(int height, const RailMetrics& m);

// Thumb width and x for a rail `clientWidth` wide (6 pixels while hovered or dragging, else 4).
int ThumbWidth(bool wide);
int ThumbX(int clientWidth, bool wide);

// Where a click at `y` outside the thumb scrolls to: one page down below the thumb's top, one
// page up above it.
int PageTarget(const RailMetrics& m, const Thumb& thumb, int y);

// Where dragging with the pointer at `y` scrolls to, the thumb grabbed `grabOffset` below its top.
int DragTarget(int height, const RailMetrics& m, int y, int grabOffset);

// A scroll target clamped to 0 .. max(1, range).
int ClampTarget(const RailMetrics& m, int target);

// The scroll unit that shows pixel offset `target` (rounded to the nearest unit).
int UnitsFor(int target, int unit);

// Adds a wheel rotation to `remainder` and returns the whole steps it makes (truncating); the
// rest stays in `remainder`.
int WheelSteps(int& remainder, int rotation, int wheelDelta);

// Whether the thumb shows.
bool ThumbShown(const RailMetrics& m, bool dragging, int64_t msSinceScroll, bool pointerOver);

// One channel of the idle thumb colour: muted blended into the background, 80% while hovered.
int BlendChannel(int muted, int background, bool hovered);

}  // namespace scroll_rail
