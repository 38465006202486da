// The wheel's travel: three lines a notch whatever the line height, smooth-scroll deltas their
// share, and fractions of a pixel carried rather than lost.
#include <gtest/gtest.h>

#include "app/base/wheel_travel.h"

TEST(WheelTravelTest, NotchesAndSmoothDeltas)
{
    struct Case {
        int rotation, notch, lines, lineHeight;
        int pixels;  // whole pixels this event
    };
    const Case cases[] = {
        {-120, 120, 3, 31, 93},   // a notch down: three text lines
        {120, 120, 3, 72, -216},  // a notch up: three rows
        {-30, 120, 3, 31, 23},    // a quarter notch from a touchpad: 23.25, the quarter pixel carried
        {-30, 120, 3, 31, 23},    // 23.25 + 0.25
        {-30, 120, 3, 31, 23},    // 23.25 + 0.5
        {-30, 120, 3, 31, 24},    // 23.25 + 0.75: the carry makes a whole pixel
        {-120, 0, 0, 10, 30},     // no delta or lines reported: a notch of 120, three lines
    };
    double carry = 0;
    for (const Case& c : cases)
        EXPECT_EQ(vt::WheelTravel(carry, c.rotation, c.notch, c.lines, c.lineHeight), c.pixels)
            << c.rotation << " " << c.lineHeight;
    EXPECT_NEAR(carry, 0, 1e-9);
}
