/*
 * Converts between the list's scroll offset and pixels on the rail. ThumbGeometry maps an offset
 * to a thumb top, and DragTarget runs that ratio backwards from the pointer. Page and drag targets
 * can fall outside the range, which ClampTarget limits. Nothing is stored here: the caller keeps
 * the wheel remainder.
 */
#include "ui/transcript/scroll_rail_geometry.h"

#include <algorithm>

namespace scroll_rail {

int TrackLength(int height)
{
    return std::max(height, 2 * kInset) - 2 * kInset;
}

int ThumbLength(int height, const RailMetrics& m, bool dragDivisor)
{
    const int track = TrackLength(height);
    // At height 36 the track is exactly kMinThumb, so the minimum never exceeds the track; shorter
    // rails are filled whole.
    const int minimum = height > 35 ? kMinThumb : track;
    int64_t proportional = 0;
    if (dragDivisor)
        proportional = int64_t(track) * m.visible / std::max(1, m.content);
    else if (m.content != 0)
        proportional = int64_t(track) * m.visible / m.content;
    if (proportional < minimum)
        return minimum;
    return int(std::min<int64_t>(proportional, track));
}

Thumb ThumbGeometry(int height, const RailMetrics& m)
{
    Thumb t;
    t.length = ThumbLength(height, m);
    const int range = m.Range();
    const int clamped = m.position < 0 ? 0 : std::min(m.position, range);
    t.top = kInset;
    // Height 108, content 1000, visible 200, position 400: length 28, top 4 + 72 * 400 / 800 = 40.
    if (range != 0)
        t.top += int(int64_t(TrackLength(height) - t.length) * clamped / range);
    return t;
}

int ThumbWidth(bool wide)
{
    return wide ? 6 : 4;
}

int ThumbX(int clientWidth, bool wide)
{
    return (clientWidth - ThumbWidth(wide)) / 2;
}

int PageTarget(const RailMetrics& m, const Thumb& thumb, int y)
{
    // At least one unit, so a click still moves a very short view.
    const int page = std::max(m.visible - kPageMargin, m.unit);
    return y > thumb.top ? m.position + page : m.position - page;
}

int DragTarget(int height, const RailMetrics& m, int y, int grabOffset)
{
    const int length = ThumbLength(height, m, true);
    const int free = std::max(1, height - length - 2 * kInset);
    const int range1 = std::max(1, m.Range());
    return int(int64_t(y - grabOffset - kInset) * range1 / free);
}

int ClampTarget(const RailMetrics& m, int target)
{
    if (target < 0)
        return 0;
    return std::min(target, std::max(1, m.Range()));
}

int UnitsFor(int target, int unit)
{
    unit = std::max(1, unit);
    // With unit 20, target 49 gives 2 and 50 gives 3.
    return (target + unit / 2) / unit;
}

int WheelSteps(int& remainder, int rotation, int wheelDelta)
{
    const int delta = std::max(1, wheelDelta);
    remainder += rotation;
    const int steps = remainder / delta;
    // The rest keeps its sign: -150 at delta 120 gives -1 step and leaves -30.
    remainder -= steps * delta;
    return steps;
}

bool ThumbShown(const RailMetrics& m, bool dragging, int64_t msSinceScroll, bool pointerOver)
{
    return m.Overflows() && (dragging || msSinceScroll < kShowAfterScrollMs || pointerOver);
}

int BlendChannel(int muted, int background, bool hovered)
{
    const int w = hovered ? 80 : 50;
    // Adding 50 rounds to nearest for channels of zero or more.
    return (w * muted + (100 - w) * background + 50) / 100;
}

}  // namespace scroll_rail
