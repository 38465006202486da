/*
 * Works out the width and place of right-aligned user bubbles and the speed of drag scrolling.
 * FinishBubbleList has to run after bubbles are added or moved, because FirstBubbleReaching does a
 * binary search over the running bottoms it fills in.
 */
#include "ui/transcript/bubble_geometry.h"

#include <algorithm>

int LargestBubbleWidth(int available)
{
    const int usable = std::max(available, 1);
    // The share drops from 94 to 78 percent above 419 pixels, so 419 gives 393 and 420 gives 327.
    const int percent = available <= 419 ? 94 : 78;
    return std::max(usable * percent / 100, 1);
}

BubbleLayout ComputeBubbleLayout(int available, int naturalWidth)
{
    const int usable = std::max(available, 1);
    BubbleLayout layout;
    layout.bubbleWidth = std::min(std::max(naturalWidth, kBubbleMinNaturalWidth) + kBubbleExtraWidth,
                                  LargestBubbleWidth(available));
    layout.padding = std::min(layout.bubbleWidth / 4, kBubbleMaxPadding);
    layout.left = usable - layout.bubbleWidth;
    layout.imageMaxWidth = std::max(layout.bubbleWidth - 2 * layout.padding, 1);
    return layout;
}

void FinishBubbleList(std::vector<UserBubbleBounds>& bubbles)
{
    auto byTop = [](const UserBubbleBounds& a, const UserBubbleBounds& b) { return a.y < b.y; };
    if (!std::is_sorted(bubbles.begin(), bubbles.end(), byTop)) {
        std::stable_sort(bubbles.begin(), bubbles.end(), byTop);
    }
    for (size_t i = 0; i < bubbles.size(); ++i) {
        bubbles[i].runningBottom = bubbles[i].Bottom();
        if (i > 0) bubbles[i].runningBottom = std::max(bubbles[i - 1].runningBottom, bubbles[i].runningBottom);
    }
}

size_t FirstBubbleReaching(const std::vector<UserBubbleBounds>& bubbles, int visibleTop)
{
    // Running bottoms never decrease along the list, even where a tall bubble reaches below later
    // ones; a plain bottom edge could break the search.
    auto it = std::partition_point(bubbles.begin(), bubbles.end(), [&](const UserBubbleBounds& b) {
        return b.runningBottom < visibleTop;
    });
    return static_cast<size_t>(it - bubbles.begin());
}

int AutoScrollSpeed(int distance)
{
    return std::min(distance / 15, 11) + 1;
}
