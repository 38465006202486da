// Composer heights: natural height from the line count, the override's cap and the drag maths.
#include <gtest/gtest.h>

#include "ui/main/composer_sizing.h"

namespace cs = composer_sizing;

TEST(ComposerSizing, NaturalHeightFollowsLinesUpToFive)
{
    struct Case {
        int charHeight;
        long lastPosition;
        int lines;
        int expected;
    } cases[] = {
        {17, 0, 1, 30},        // empty: line height 21, at least 30
        {30, 0, 1, 34},        // a tall font: one line height
        {17, 5, 1, 30},        // one line of text
        {17, 0, 3, 30},        // no text but lines reported: still single-line
        {17, 10, 2, 42},       // two lines
        {17, 40, 5, 105},
        {17, 80, 8, 105},      // eight lines count as five
        {5, 10, 2, 30},        // tiny font: never below 30
    };
    for (const Case& c : cases)
        EXPECT_EQ(cs::NaturalHeight(c.charHeight, c.lastPosition, c.lines), c.expected)
            << c.charHeight << " " << c.lastPosition << " " << c.lines;
}

TEST(ComposerSizing, OverrideIsCappedAtHalfTheClientHeight)
{
    EXPECT_EQ(cs::OverrideCap(700), 350);
    EXPECT_EQ(cs::OverrideCap(40), 30);
    EXPECT_EQ(cs::NormaliseOverride(30), 0);
    EXPECT_EQ(cs::NormaliseOverride(31), 31);
    EXPECT_EQ(cs::MultiLineTarget(42, 0, 700), 42);     // no override
    EXPECT_EQ(cs::MultiLineTarget(42, 200, 700), 200);  // within the cap
    EXPECT_EQ(cs::MultiLineTarget(42, 600, 700), 350);  // capped
    EXPECT_EQ(cs::MultiLineTarget(105, 60, 700), 105);  // never below natural
    EXPECT_EQ(cs::MultiLineTarget(42, 600, 50), 42);    // cap 30, natural wins
}

TEST(ComposerSizing, DragMaths)
{
    // Dragging up makes the composer taller.
    EXPECT_EQ(cs::DragRequested(42, 500, 400), 142);
    EXPECT_EQ(cs::DragRequested(42, 500, 530), 12);

    struct Case {
        int requested, natural, client, override, target;
    } cases[] = {
        {142, 42, 700, 142, 142},
        {900, 42, 700, 350, 350},  // stops at half the client height
        {35, 42, 700, 35, 42},     // below natural: the composer stays natural, override follows
        {31, 42, 700, 31, 42},
        {30, 42, 700, 0, 42},      // at 30 the override goes to none
        {5, 42, 700, 0, 42},
        {5, 21, 700, 0, 30},       // never below 30
    };
    for (const Case& c : cases) {
        const cs::DragStep step = cs::DragHeight(c.requested, c.natural, c.client);
        EXPECT_EQ(step.override, c.override) << c.requested;
        EXPECT_EQ(step.target, c.target) << c.requested;
    }
}
