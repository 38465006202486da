/*
 * Drives the fireworks animation one tick at a time, without a window or timer, and checks the
 * character grid it draws. Each test builds its show from a fixed seed, calls Tick and then reads
 * GetFrame, indexed by row and then column, or the live rockets and particles. Sparks are injected
 * with AddParticle where exact life, colour and position matter.
 */
#include <gtest/gtest.h>

#include "ui/transcript/fireworks_animation.h"

TEST(FireworksAnimation, FirstTickRocketHeadAndTrail)
{
    // Height and column are checked as ranges, so the same expectations hold for each seed.
    for (uint32_t seed : {1u, 7u, 12345u}) {
        FireworksAnimation show(seed);
        EXPECT_EQ(show.GetWidth(), 60);
        EXPECT_EQ(show.GetHeight(), 20);
        EXPECT_EQ(show.GetIntervalMs(), 100);
        ASSERT_TRUE(show.Tick());
        ASSERT_EQ(show.Rockets().size(), 1u);
        const double y = show.Rockets()[0].y;
        EXPECT_GT(y, 17.0);
        EXPECT_LE(y, 17.8);
        const auto frame = show.GetFrame();
        ASSERT_EQ(frame.size(), 20u);
        // Stays -1 when row 17 has no rocket head, so the assertion below stops the test before
        // the column is used as an index.
        int column = -1;
        for (int c = 0; c < 60; ++c)
            if (frame[17][c].ch == '^')
                column = c;
        ASSERT_TRUE(column == 17 || column == 18) << column;
        EXPECT_EQ(frame[17][column].colour, FireworksAnimation::kYellow);
        EXPECT_EQ(frame[18][column].ch, '|');
        EXPECT_EQ(frame[18][column].colour, vt::Rgb::Of(180, 150, 50));
        EXPECT_EQ(frame[19][column].ch, '.');
        EXPECT_EQ(frame[19][column].colour, vt::Rgb::Of(120, 100, 40));
        EXPECT_EQ(frame[0][0].ch, ' ');
        EXPECT_EQ(frame[0][0].colour, vt::Rgb::Of(60, 60, 60));
    }
}

TEST(FireworksAnimation, SeventyFramesThenTheLastStays)
{
    FireworksAnimation show(99);
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(show.Tick()) << i;
    const auto last = show.GetFrame();
    // The 71st tick reports the end and must leave the grid as the 70th drew it; only Reset lets
    // the show tick again.
    EXPECT_FALSE(show.Tick());
    const auto after = show.GetFrame();
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 60; ++c) {
            EXPECT_EQ(after[r][c].ch, last[r][c].ch);
            EXPECT_EQ(after[r][c].colour, last[r][c].colour);
        }
    show.Reset();
    EXPECT_TRUE(show.Tick());
}

TEST(FireworksAnimation, SparksFadeAtTheirThresholds)
{
    // Life before the tick and maximum life 100: f = (life - 1) / 100.
    struct Case {
        int life;
        char glyph;
        vt::Rgb colour;
    } cases[] = {
        {15, '.', vt::Rgb::Of(44, 0, 57)},    // f 0.14
        {16, '+', vt::Rgb::Of(48, 0, 61)},    // f 0.15
        {35, '+', vt::Rgb::Of(108, 0, 138)},  // f 0.34
        {36, '@', vt::Rgb::Of(112, 0, 142)},  // f 0.35: own glyph, still faded
        {50, '@', vt::Rgb::Of(156, 0, 199)},  // f 0.49
        {51, '@', vt::Rgb::Of(200, 0, 255)},  // f 0.50: own colour
    };
    for (const Case& c : cases) {
        FireworksAnimation show(3);
        FireworksAnimation::Particle p;
        p.x = 5.4;
        p.y = 4.6;
        p.life = c.life;
        p.maxLife = 100;
        p.glyph = '@';
        p.colour = vt::Rgb::Of(200, 0, 255);
        show.AddParticle(p);
        ASSERT_TRUE(show.Tick());
        // Row 5 comes from y 4.6 and column 5 from x 5.4, as rounding to the nearest cell gives.
        const ColoredChar cell = show.GetFrame()[5][5];
        EXPECT_EQ(cell.ch, c.glyph) << c.life;
        EXPECT_EQ(cell.colour, c.colour) << c.life;
    }
}

TEST(FireworksAnimation, SparksOutsideTheFieldAgeUnseen)
{
    FireworksAnimation show(5);
    FireworksAnimation::Particle p;
    p.x = -10;
    p.y = 3;
    p.vx = -1;
    p.life = 3;
    p.maxLife = 30;
    show.AddParticle(p);
    ASSERT_TRUE(show.Tick());
    ASSERT_EQ(show.Particles().size(), 1u);
    EXPECT_EQ(show.Particles()[0].life, 2);
    // One tick scales the sideways speed by 0.97, off the field too.
    EXPECT_NEAR(show.Particles()[0].vx, -0.97, 1e-12);
    ASSERT_TRUE(show.Tick());
    EXPECT_EQ(show.Particles().size(), 1u);
    ASSERT_TRUE(show.Tick());  // its life was 1: removed
    EXPECT_TRUE(show.Particles().empty());
    for (const auto& row : show.GetFrame())
        for (const ColoredChar& cell : row)
            EXPECT_TRUE(cell.ch == ' ' || cell.ch == '^' || cell.ch == '|' || cell.ch == '.');
}
