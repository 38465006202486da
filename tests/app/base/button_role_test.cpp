/*
 * Checks how a button's role (flat, plain, accent or destructive) is chosen from its caption
 * length, colours and place. Hex and TextButton build the inputs, and ClassifyRole weighs them
 * against a palette, taken from the Nord theme in one test and made by hand in the other. The
 * distance test covers the measure by itself, including the far value given for an invalid colour.
 */
#include <gtest/gtest.h>

#include "app/base/button_role.h"
#include "app/base/themes.h"

namespace {

vt::Rgb Hex(unsigned v)
{
    return vt::Rgb::Of((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

vt::ButtonFacts TextButton(const char* caption, vt::Rgb bg)
{
    vt::ButtonFacts f;
    f.captionLength = std::string(caption).size();
    // An invalid colour stands for a button that was given no background, so callers pass
    // vt::Rgb{} to get that case.
    f.hasExplicitBackground = bg.valid;
    f.background = bg;
    f.hasParent = true;
    // The glyph rows are measured from this colour: 0x2e344b differs only in blue, 0x4b - 0x40 =
    // 11, and 0x2e344c by 12.
    f.parentBackground = Hex(0x2e3440);
    return f;
}

}  // namespace

TEST(ButtonRole, ColourDistanceTruncatesAndTreatsInvalidAsFar)
{
    // Differences of 3, 4 and 0 give the square root of 9 + 16, exactly 5.
    EXPECT_EQ(vt::ColourDistance(Hex(0x000000), Hex(0x030400)), 5);
    EXPECT_EQ(vt::ColourDistance(Hex(0x000000), Hex(0x010100)), 1);  // 1.41 truncated
    EXPECT_EQ(vt::ColourDistance(Hex(0x000000), vt::Rgb{}), vt::kFarColourDistance);
    // Two invalid colours are equal member by member, yet they must not count as a match.
    EXPECT_EQ(vt::ColourDistance(vt::Rgb{}, vt::Rgb{}), vt::kFarColourDistance);
}

TEST(ButtonRole, ClassifiesAgainstTheNordTheme)
{
    const vt::RolePalette nord = vt::RolePaletteOf(ThemeManager::GetNordTheme());
    // Stops here if the theme's palette has changed shape, since the expected roles below depend
    // on its colours.
    ASSERT_EQ(nord.surfaces.size(), 8u);
    ASSERT_EQ(nord.accent.r, 0x88);

    struct Case {
        const char* name;
        vt::ButtonFacts facts;
        vt::Role role;
    };
    // Takes the facts by value, so each row changes its own copy and accentButton and farButton
    // stay as built for later rows.
    auto with = [](vt::ButtonFacts f, auto change) {
        change(f);
        return f;
    };
    const vt::ButtonFacts accentButton = TextButton("Send", Hex(0x88c0d0));
    const vt::ButtonFacts farButton = TextButton("Go on", Hex(0x00ff00));
    const Case cases[] = {
        {"no caption", TextButton("", Hex(0x88c0d0)), vt::Role::Flat},
        {"icon button", with(accentButton, [](auto& f) { f.hasBitmap = true; }), vt::Role::Flat},
        {"no explicit colour", TextButton("Open", vt::Rgb{}), vt::Role::Plain},
        {"accent in a window", accentButton, vt::Role::Accent},
        {"accent in a dialog, not confirming", with(accentButton, [](auto& f) { f.inDialog = true; }),
         vt::Role::Plain},
        {"accent in a dialog, confirming",
         with(accentButton, [](auto& f) { f.inDialog = f.affirmative = true; }), vt::Role::Accent},
        {"danger", TextButton("Stop", Hex(0xbf616a)), vt::Role::Destructive},
        {"nearer danger than accent and surfaces", TextButton("Delete", Hex(0xb05a60)),
         vt::Role::Destructive},
        {"surface colour", TextButton("Cancel", Hex(0x3b4252)), vt::Role::Plain},
        {"far from every surface and from accent", farButton, vt::Role::Accent},
        {"far colour in a dialog, not confirming", with(farButton, [](auto& f) { f.inDialog = true; }),
         vt::Role::Plain},
        // Glyph buttons painted into the parent: 11 apart still counts as the same colour.
        {"glyph within 11 of its parent", TextButton("x", Hex(0x2e344b)), vt::Role::Flat},
        {"two-character glyph within 11", TextButton("<<", Hex(0x2e344b)), vt::Role::Flat},
        {"glyph 12 from its parent", TextButton("x", Hex(0x2e344c)), vt::Role::Plain},
        {"three characters near the parent", TextButton("abc", Hex(0x2e344b)), vt::Role::Plain},
        {"glyph without a parent", with(TextButton("x", Hex(0x2e344b)), [](auto& f) { f.hasParent = false; }),
         vt::Role::Plain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vt::ClassifyRole(c.facts, nord), c.role) << c.name;
}

TEST(ButtonRole, NoValidSurfacesCountsAsFar)
{
    vt::RolePalette palette;
    palette.surfaces = {vt::Rgb{}, vt::Rgb{}};
    palette.accent = Hex(0x88c0d0);
    palette.danger = Hex(0xbf616a);
    // With no surface to compare, a colour near the accent is far from every surface.
    EXPECT_EQ(vt::ClassifyRole(TextButton("Save", Hex(0x80b0c0)), palette), vt::Role::Accent);
    // Being far from every surface does not make everything an accent: 0xc06070 is 6 from the
    // danger colour and 146 from the accent, so the nearer one wins.
    EXPECT_EQ(vt::ClassifyRole(TextButton("Drop", Hex(0xc06070)), palette), vt::Role::Destructive);
}
