/*
 * Checks the arithmetic of a scroll rail, from thumb size and position to paging, dragging, wheel
 * steps and visibility. The metrics hold content height, visible height, scroll position and
 * pixels per scroll unit, in that order. Targets are computed in pixels; ClampTarget then limits
 * them to the scroll range, and UnitsFor converts pixels to units.
 */
#include <gtest/gtest.h>

#include "ui/transcript/scroll_rail_geometry.h"

using namespace scroll_rail;

TEST(ScrollRailGeometry, TrackAndThumbLength)
{
    // The track is the rail less 4 pixels at each end. On a rail of 208 the proportional thumb
    // would be 200 * 100 / 1000 = 20, so the minimum of 28 applies.
    const RailMetrics tall{1000, 100, 0, 1};
    EXPECT_EQ(TrackLength(30), 22);
    EXPECT_EQ(ThumbLength(30, tall), 22);  // short rail: the thumb fills the track
    EXPECT_EQ(TrackLength(36), 28);
    EXPECT_EQ(ThumbLength(36, tall), 28);  // minimum thumb
    EXPECT_EQ(ThumbLength(208, tall), 28);
    EXPECT_EQ(ThumbLength(408, {1000, 500, 0, 1}), 200);  // proportional
    EXPECT_EQ(ThumbLength(408, {100, 500, 0, 1}), 400);   // never longer than the track
    EXPECT_EQ(ThumbLength(408, {0, 0, 0, 1}), 28);        // no content
    EXPECT_EQ(TrackLength(3), 0);
}

TEST(ScrollRailGeometry, ThumbPositionClamps)
{
    struct Case {
        int position;
        // Position 250 is half the range of 500, so the thumb moves half its free 200 pixels: 4 +
        // 100 = 104.
        int top;
    } cases[] = {{0, 4}, {250, 104}, {500, 204}, {-20, 4}, {9999, 204}};
    for (const Case& c : cases) {
        const Thumb t = ThumbGeometry(408, {1000, 500, c.position, 1});
        EXPECT_EQ(t.top, c.top) << c.position;
        EXPECT_EQ(t.length, 200);
    }
    EXPECT_EQ(ThumbGeometry(408, {500, 500, 0, 1}).top, 4);  // no range, no offset
    EXPECT_EQ(ThumbWidth(true), 6);
    EXPECT_EQ(ThumbWidth(false), 4);
    // The thumb is centred: (8 - 4) / 2 = 2, and 1 for the wide one.
    EXPECT_EQ(ThumbX(8, false), 2);
    EXPECT_EQ(ThumbX(8, true), 1);
}

TEST(ScrollRailGeometry, PagesAndClamps)
{
    const RailMetrics m{3000, 200, 1000, 10};
    const Thumb t = ThumbGeometry(200, m);
    EXPECT_EQ(PageTarget(m, t, t.top + t.length + 5), 1176);  // visible minus 24
    EXPECT_EQ(PageTarget(m, t, t.top - 1), 824);
    // 10 visible pixels less 24 would page backwards, so one unit of 16 is used instead.
    EXPECT_EQ(PageTarget({3000, 10, 0, 16}, t, 199), 16);  // at least one unit
    EXPECT_EQ(ClampTarget(m, -5), 0);
    EXPECT_EQ(ClampTarget(m, 5000), 2800);
    EXPECT_EQ(ClampTarget({100, 100, 0, 1}, 50), 1);  // max(1, range)
    // Rounds to the nearest unit: 117.6 becomes 118, 117.4 becomes 117.
    EXPECT_EQ(UnitsFor(1176, 10), 118);
    EXPECT_EQ(UnitsFor(1174, 10), 117);
}

TEST(ScrollRailGeometry, DraggingToTheBottomReachesTheEndExactly)
{
    const RailMetrics m{3000, 200, 0, 10};
    const int height = 200;
    const int length = ThumbLength(height, m, true);
    // Grab the thumb in its middle and move its top to the bottom of the track, then beyond.
    const int grab = length / 2;
    // The pointer position that sets the thumb's lower edge on the end of the track; grab is the
    // pointer's distance from the thumb's top.
    const int bottomY = height - kInset - length + grab;
    EXPECT_EQ(ClampTarget(m, DragTarget(height, m, bottomY, grab)), m.Range());
    EXPECT_EQ(ClampTarget(m, DragTarget(height, m, bottomY + 300, grab)), m.Range());
    EXPECT_EQ(ClampTarget(m, DragTarget(height, m, -300, grab)), 0);
    EXPECT_EQ(DragTarget(height, m, kInset + grab, grab), 0);
}

TEST(ScrollRailGeometry, WheelRemainderCarriesOver)
{
    int remainder = 0;
    EXPECT_EQ(WheelSteps(remainder, 40, 120), 0);
    EXPECT_EQ(WheelSteps(remainder, 40, 120), 0);
    // 40 + 40 + 50 = 130 makes one step and leaves 10; then 10 - 250 = -240 makes two steps back
    // and leaves nothing.
    EXPECT_EQ(WheelSteps(remainder, 50, 120), 1);
    EXPECT_EQ(remainder, 10);
    EXPECT_EQ(WheelSteps(remainder, -250, 120), -2);
    EXPECT_EQ(remainder, 0);
    EXPECT_EQ(WheelSteps(remainder, 7, 0), 7);  // a zero delta counts as 1
}

TEST(ScrollRailGeometry, WhenTheThumbShows)
{
    const RailMetrics over{1000, 100, 0, 1};
    const RailMetrics fits{100, 100, 0, 1};
    EXPECT_TRUE(ThumbShown(over, false, 899, false));
    // The limit itself is excluded: 899 still shows the thumb, 900 does not, unless one of the two
    // flags is set.
    EXPECT_FALSE(ThumbShown(over, false, 900, false));
    EXPECT_TRUE(ThumbShown(over, true, 5000, false));
    EXPECT_TRUE(ThumbShown(over, false, 5000, true));
    // Neither flag shows a thumb when the content fits or nothing is visible.
    EXPECT_FALSE(ThumbShown(fits, true, 0, true));
    EXPECT_FALSE(ThumbShown({1000, 0, 0, 1}, true, 0, true));
    EXPECT_EQ(BlendChannel(200, 0, true), 160);
    EXPECT_EQ(BlendChannel(200, 0, false), 100);
    EXPECT_EQ(BlendChannel(101, 0, false), 51);  // rounds half up
}
