// User-bubble geometry, contrast colours and drag auto-scroll speed.
#include <gtest/gtest.h>

#include "ui/transcript/bubble_geometry.h"
#include "app/base/readable_colour.h"

namespace {

TEST(BubbleGeometry, WidthsAndPadding)
{
    // The bubble sits at the right edge: 800 - 180 gives 620. Images get the width without both
    // paddings: 180 - 28 gives 152.
    BubbleLayout b = ComputeBubbleLayout(800, 100);
    EXPECT_EQ(b.bubbleWidth, 180);
    EXPECT_EQ(b.padding, 14);
    EXPECT_EQ(b.left, 620);
    EXPECT_EQ(b.imageMaxWidth, 152);
    // The share of the view drops at 420, so one more pixel makes the largest bubble narrower.
    EXPECT_EQ(LargestBubbleWidth(419), 393);
    EXPECT_EQ(LargestBubbleWidth(420), 327);
    EXPECT_EQ(ComputeBubbleLayout(420, 2000).bubbleWidth, 327);
    EXPECT_EQ(LargestBubbleWidth(0), 1);
    BubbleLayout tiny = ComputeBubbleLayout(40, 500);
    EXPECT_EQ(tiny.bubbleWidth, 37);
    EXPECT_EQ(tiny.padding, 9);
    EXPECT_EQ(tiny.imageMaxWidth, 19);
}

TEST(BubbleGeometry, RunningBottomSearch)
{
    // The second value is y and the fourth the height; the list is out of order because
    // FinishBubbleList must sort it by y.
    std::vector<UserBubbleBounds> list = {
        {0, 300, 10, 20}, {0, 0, 10, 500}, {0, 100, 10, 10}, {0, 900, 10, 10}};
    FinishBubbleList(list);
    ASSERT_EQ(list[0].y, 0);
    // The last row covered is y + height - 1, here 0 + 500 - 1, carried forward as a maximum.
    EXPECT_EQ(list[0].runningBottom, 499);
    EXPECT_EQ(list[1].runningBottom, 499);  // a tall earlier bubble keeps later ones reachable
    EXPECT_EQ(list[2].runningBottom, 499);
    EXPECT_EQ(list[3].runningBottom, 909);
    EXPECT_EQ(FirstBubbleReaching(list, 450), 0u);
    EXPECT_EQ(FirstBubbleReaching(list, 600), 3u);
    // The list size means no bubble reaches that far.
    EXPECT_EQ(FirstBubbleReaching(list, 2000), 4u);
}

TEST(AutoScroll, SpeedPerDistance)
{
    EXPECT_EQ(AutoScrollSpeed(14), 1);
    EXPECT_EQ(AutoScrollSpeed(30), 3);
    // Speed is capped at 12 however far the pointer goes.
    EXPECT_EQ(AutoScrollSpeed(500), 12);
}

TEST(ReadableColour, Examples)
{
    using vt::Rgb;
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_TRUE(same(vt_colour::ReadableOn(Rgb::Of(170, 190, 230), Rgb::Of(14, 22, 33)), Rgb::Of(170, 190, 230)));
    // On white the colour is darkened to about 0.6 of each channel, which keeps its hue.
    EXPECT_TRUE(same(vt_colour::ReadableOn(Rgb::Of(170, 190, 230), Rgb::Of(255, 255, 255)), Rgb::Of(101, 114, 137)));
    EXPECT_TRUE(same(vt_colour::ReadableOn(Rgb::Of(128, 128, 128), Rgb::Of(128, 128, 128)), Rgb::Of(226, 226, 226)));
}

}  // namespace

#include "ui/transcript/mono_face.h"

TEST(AnimationFont, OnePointSmallerOrTen)
{
    EXPECT_EQ(AnimationPointSize(13), 12);
    // Zero or a negative size falls back to 10.
    EXPECT_EQ(AnimationPointSize(0), 10);
    EXPECT_EQ(AnimationPointSize(-1), 10);
}
