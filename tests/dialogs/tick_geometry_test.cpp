// Tick positions and the nearest-tick rules of the tick slider.
#include <gtest/gtest.h>

#include "dialogs/tick_geometry.h"

namespace {

using namespace tick_geometry;

struct PositionCase {
    int width;
    int count;
    std::vector<int> xs;  // expected x of every tick
};

TEST(TickGeometry, TickPositionsFollowWidthAndCount)
{
    const PositionCase cases[] = {
        {432, 7, {16, 82, 149, 216, 282, 349, 416}},  // L = 400, D = 6, truncating
        {432, 2, {16, 416}},                          // two ticks: divisor 1
        {432, 1, {16}},                               // one tick stands at the left end
        {33, 3, {16, 16, 17}},                        // narrower than 34: L = 1, x = 16 + i / D
        {34, 2, {16, 18}},                            // 34 is wide enough: L = 2
        {0, 7, {16, 16, 16, 16, 16, 16, 17}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(TickX(c.width, c.count, i), c.xs[static_cast<size_t>(i)])
                << "width " << c.width << " count " << c.count << " tick " << i;
    }
    EXPECT_EQ(TrackLength(33), 1);
    EXPECT_EQ(TrackLength(34), 2);
    EXPECT_EQ(Divisor(2), 1);
    EXPECT_EQ(Divisor(7), 6);
    // The knob of the first tick has no fill (offset 0), the last sits at the track's end.
    EXPECT_EQ(TickOffset(432, 7, 0), 0);
    EXPECT_EQ(TickOffset(432, 7, 6), 400);
}

TEST(TickGeometry, NearestValueWinsAndTheLowerTickTakesATie)
{
    const std::vector<int32_t> context{4096, 8192, 16384, 32768, 65536, 131072, 262144};
    const std::pair<int32_t, int> cases[] = {
        {10000, 1}, {12288, 1}, {12289, 2}, {4096, 0}, {1, 0}, {1'000'000, 6}, {-5, 0}, {262144, 6},
    };
    for (const auto& [value, index] : cases)
        EXPECT_EQ(NearestIndex(context, value), index) << value;
    EXPECT_EQ(NearestIndex({10, 12, 14}, 11), 0);
    EXPECT_EQ(NearestIndex({}, 5), 0);
}

TEST(TickGeometry, MousePositionSnapsToTheNearestTick)
{
    // Width 432, seven ticks at 16, 82, 149, 216, 282, 349, 416.
    const std::pair<int, int> cases[] = {
        {-50, 0}, {16, 0}, {48, 0}, {49, 0},  // 49 is 33 from 16 and 33 from 82: the lower wins
        {50, 1}, {115, 1}, {116, 2}, {400, 6}, {2000, 6},
    };
    for (const auto& [x, index] : cases)
        EXPECT_EQ(SnapIndex(432, 7, x), index) << x;
    // One tick: every position picks it.
    EXPECT_EQ(SnapIndex(432, 1, 300), 0);
    // Two ticks on a track of length 1 still pick by distance.
    EXPECT_EQ(SnapIndex(20, 2, 0), 0);
    EXPECT_EQ(SnapIndex(20, 2, 40), 1);
}

}  // namespace
