// Geometry of user bubbles and drag auto-scroll, free of any window.
#pragma once

#include <vector>

// One user bubble of the current layout, in the control's scaled pixel coordinates.
struct UserBubbleBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The greatest bottom edge (y + height - 1) of this entry and all entries before it.
    int runningBottom = 0;

    int Bottom() const { return y + height - 1; }
};

// Horizontal layout of one bubble for a given usable width.
struct BubbleLayout {
    int bubbleWidth = 0;
    // Space between the bubble's edges and its text.
    int padding = 0;
    // Left edge of the bubble, in pixels from the paragraph's left edge.
    int left = 0;
    // Largest picture width that stays inside the bubble.
    int imageMaxWidth = 1;
};

inline constexpr int kBubbleMinNaturalWidth = 152;
inline constexpr int kBubbleExtraWidth = 28;
inline constexpr int kBubbleMaxPadding = 14;
inline constexpr int kBubbleVerticalSpace = 14;

// Widest bubble for an available width (window width minus the buffer's margins).
int LargestBubbleWidth(int available);
// The bubble of a message whose text is `naturalWidth` pixels wide.
BubbleLayout ComputeBubbleLayout(int available, int naturalWidth);

// Sorts by top (stably, only when needed) and fills the running bottoms.
void FinishBubbleList(std::vector<UserBubbleBounds>& bubbles);
// Index of the first bubble whose running bottom is not above `visibleTop`; size() when none.
size_t FirstBubbleReaching(const std::vector<UserBubbleBounds>& bubbles, int visibleTop);

// Drag auto-scroll: lines per tick for a pointer `distance` pixels beyond the edge (1 to 12).
int AutoScrollSpeed(int distance);
