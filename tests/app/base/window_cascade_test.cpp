#include "app/base/window_cascade.h"

#include <gtest/gtest.h>

namespace {

// Where a window opened from another goes, each direction settled on its own: a step on where the
// area has room, smaller where that is what it takes, a step back where even its least size would
// run off, and a least size a step below the area where the area is no larger than it.
TEST(WindowCascade, ANewWindowGoesAStepOffItsOpenerWhollyInTheArea)
{
    const vt::WindowBox area{0, 20, 1100, 780};
    struct Case {
        const char* what;
        vt::WindowBox opener;
        int width, height;
        vt::CascadePlace want;
    };
    const Case cases[] = {
        {"room for a step", {100, 120, 700, 500}, 700, 500, {{148, 168, 700, 500}, 640, 480}},
        {"as wide as the area: narrower by a step", {0, 20, 1100, 600}, 1100, 600, {{48, 68, 1052, 600}, 640, 480}},
        {"near the far corner: a step back, at its least size",
         {450, 300, 650, 500}, 650, 500, {{402, 252, 640, 480}, 640, 480}},
        {"larger than the area", {0, 20, 1400, 900}, 1400, 900, {{48, 68, 1052, 732}, 640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vt::CascadePlace got = vt::CascadeFrom(c.opener, c.width, c.height, area, 48, 640, 480);
        EXPECT_EQ(got.box, c.want.box) << got.box.x << "," << got.box.y << " " << got.box.width << "x"
                                       << got.box.height;
        EXPECT_EQ(got.leastWidth, c.want.leastWidth);
        EXPECT_EQ(got.leastHeight, c.want.leastHeight);
    }

    // A screen no larger than the least size: the window gives up a step of it, and the next one
    // from it goes back to the corner.
    const vt::WindowBox least{0, 0, 640, 480};
    const vt::CascadePlace second = vt::CascadeFrom(least, 640, 480, least, 48, 640, 480);
    EXPECT_EQ(second.box, (vt::WindowBox{48, 48, 592, 432}));
    EXPECT_EQ(second.leastWidth, 592);
    EXPECT_EQ(second.leastHeight, 432);
    const vt::CascadePlace third = vt::CascadeFrom(second.box, 592, 432, least, 48, 640, 480);
    EXPECT_EQ(third.box, (vt::WindowBox{0, 0, 592, 432}));
}

}  // namespace
