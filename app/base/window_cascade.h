// Where a window opened from another one goes: a step right of and below its opener, wholly in
// the work area, as a cascade of windows shows each one's title bar.
#pragma once

namespace vt {

struct WindowBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowBox&) const = default;
};

struct CascadePlace {
    // The new window's place and size.
    WindowBox box;
    // The least size the new window keeps: its usual one, or less on a screen that has no room for
    // a window of that size one step off its opener.
    int leastWidth = 0;
    int leastHeight = 0;
};

// The window of `width` x `height` opened from `opener` goes `step` right of and below it. Where
// that runs off `area` it gets smaller, down to its least size (`leastWidth` x `leastHeight`, or a
// step less than the area where the area is no larger), and is then pushed back into the area;
// where the push would leave it less than a step off its opener it goes a step back toward the
// top-left instead, as far as the area lets it. Each direction is settled on its own.
CascadePlace CascadeFrom(const WindowBox& opener, int width, int height, const WindowBox& area, int step,
                         int leastWidth, int leastHeight);

}  // namespace vt
