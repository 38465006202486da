/*
 * Settles a new window's position and size one axis at a time: CascadeFrom calls Place for x and
 * width, then for y and height, and joins the two results. Place fixes the length first, because
 * the range of allowed starts depends on it. Nothing is kept between calls.
 */
#include "app/base/window_cascade.h"

#include <algorithm>
#include <cstdlib>

namespace vt {

namespace {

struct Span {
    int start = 0;
    int length = 0;
    int least = 0;
};

// One direction of the cascade: `opener` and `area` as start and length, `length` the new
// window's wanted length.
Span Place(Span opener, int length, Span area, int step, int least)
{
    Span out;
    out.least = std::max(1, std::min(least, area.length - step));
    const int end = area.start + area.length;
    const int forward = opener.start + step;
    out.length = std::clamp(std::min(length, end - forward), out.least, std::max(out.least, area.length));
    const auto inArea = [&](int start) { return std::clamp(start, area.start, std::max(area.start, end - out.length)); };
    out.start = inArea(forward);
    // With area 0 to 1000, opener at 510, step 30 and least 500, the start is clamped to 500, only
    // 10 away, so 480 wins.
    if (std::abs(out.start - opener.start) < step) {
        const int back = inArea(opener.start - step);
        if (std::abs(back - opener.start) > std::abs(out.start - opener.start))
            out.start = back;
    }
    return out;
}

}  // namespace

CascadePlace CascadeFrom(const WindowBox& opener, int width, int height, const WindowBox& area, int step,
                         int leastWidth, int leastHeight)
{
    const Span across = Place({opener.x, opener.width}, width, {area.x, area.width}, step, leastWidth);
    const Span down = Place({opener.y, opener.height}, height, {area.y, area.height}, step, leastHeight);
    return {{across.start, down.start, across.length, down.length}, across.least, down.least};
}

}  // namespace vt
