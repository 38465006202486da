// Colour themes: every palette cell, the lookup of special and unknown ids, the choice list and
// the contrast of text on its backgrounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/themes.h"

namespace {

// The order here is a key: the same index picks the id, the getter in kGetters and the hex column
// in kTable. Index 5 is "nord", GetNordTheme and the background 2e3440. A new theme must take the
// same place in all three. "system" is left out because it has no column of its own and is checked
// against dark.
const char* const kThemeIds[] = {"dark",      "light",          "ayu-mirage",     "cobalt2",
                                 "dracula",   "nord",           "nord-light",     "one-dark",
                                 "retro-hi-fi", "rose-pine-moon", "rose-pine-dawn", "tokyo-night"};

using Getter = ThemeData (*)();
// These are plain function pointers, which works because the getters are static members. Keep them
// in the order of kThemeIds, since the tests pair the two by index only.
const Getter kGetters[] = {&ThemeManager::GetDarkTheme,       &ThemeManager::GetLightTheme,
                           &ThemeManager::GetAyuMirageTheme,  &ThemeManager::GetCobalt2Theme,
                           &ThemeManager::GetDraculaTheme,    &ThemeManager::GetNordTheme,
                           &ThemeManager::GetNordLightTheme,  &ThemeManager::GetOneDarkTheme,
                           &ThemeManager::GetRetroHiFiTheme,  &ThemeManager::GetRosePineMoonTheme,
                           &ThemeManager::GetRosePineDawnTheme, &ThemeManager::GetTokyoNightTheme};

// The cells are written exactly as HexThemes prints a colour, six lower-case digits with no
// leading sign, because they are compared as text. A row with fewer than twelve cells still
// compiles and leaves null pointers at its end, so fill every cell.
struct RoleRow {
    const char* role;
    const char* hex[12];  // one cell per theme of kThemeIds
};

// Role rows in record order, one column per theme.
const RoleRow kTable[] = {
    {"background", {"0e1621", "ffffff", "242936", "193549", "282a36", "2e3440", "eceff4", "282c34", "131619", "232136", "faf4ed", "1a1b26"}},
    {"headerBackground", {"17212b", "e1e4eb", "1f2430", "15232d", "2d2f3d", "3b4252", "d8dee9", "21252b", "1b1f23", "2a273f", "fffaf3", "1f2030"}},
    {"sidebarBackground", {"0e1621", "f0f1f4", "1f2430", "15232d", "282a36", "2e3440", "e5e9f0", "21252b", "171b1e", "2a273f", "fffaf3", "16161e"}},
    {"inputBackground", {"242f3d", "f0f1f4", "1c212b", "0d3a58", "44475a", "434c5e", "ffffff", "3e4452", "20262a", "393552", "f2e9e1", "292e42"}},
    {"composerBackground", {"17212b", "f8f9fb", "1f2430", "15232d", "2d2f3d", "3b4252", "d8dee9", "21252b", "1b1f23", "2a273f", "f4ede8", "16161e"}},
    {"surfaceBackground", {"17212b", "ffffff", "242936", "193549", "2d2f3d", "3b4252", "e5e9f0", "2c323c", "1d2226", "2a273f", "fffaf3", "1f2030"}},
    {"scrim", {"000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000"}},
    {"text", {"f5f5f5", "1c1c20", "cccac2", "ffffff", "f8f8f2", "eceff4", "2e3440", "adb4c0", "e8edea", "e0def4", "575279", "ffffff"}},
    {"textSecondary", {"8a99a5", "505a69", "8a92a1", "9effff", "b0b8d2", "d8dee9", "4c566a", "b1b4ba", "9fb1b5", "a4a1b9", "68657e", "c0caf5"}},
    {"accent", {"2b88d8", "3b82f6", "ffcc66", "ffc600", "bd93f9", "88c0d0", "5e81ac", "61afef", "51dce7", "c4a7e7", "907aa9", "7aa2f7"}},
    {"textOnAccent", {"ffffff", "ffffff", "1f2430", "15232d", "282a36", "2e3440", "ffffff", "282c34", "0c1c1f", "232136", "fffaf3", "1a1b26"}},
    {"danger", {"b43c3c", "dc3c3c", "ff6666", "ff9d00", "ff5555", "bf616a", "bf616a", "e06c75", "ef8284", "eb6f92", "b4637a", "f7768e"}},
    {"textOnDanger", {"ffffff", "ffffff", "1f2430", "15232d", "f8f8f2", "eceff4", "ffffff", "282c34", "231012", "e0def4", "fffaf3", "ffffff"}},
    {"border", {"2b3845", "cdd0d6", "363c4a", "35434d", "44475a", "434c5e", "b4bcca", "3e4452", "48565c", "393552", "dfdad9", "3b4261"}},
    {"highlightBackground", {"2b5278", "c8daf5", "404c5e", "0d3a58", "44475a", "5e81ac", "d8e5ee", "3e4452", "204147", "3e8fb0", "dfdad9", "394b70"}},
    {"hoverBackground", {"182430", "e4e6ec", "2a3140", "0d3a58", "2d2f3d", "3b4252", "d8dee9", "2c323c", "212d31", "393552", "f2e9e1", "292e42"}},
    {"activeBackground", {"203850", "d2def0", "354057", "35434d", "383a47", "434c5e", "c4d5e5", "3e4452", "25474e", "44415a", "dfdad9", "3b4261"}},
    {"accentSecondary", {"5eb5f7", "3b82f6", "73d0ff", "2affdf", "8be9fd", "88c0d0", "5e81ac", "56b6c2", "51dce7", "9ccfd8", "56949f", "7dcfff"}},
    {"projectHeaderBackground", {"243444", "e1e8f2", "2a3140", "0d3a58", "44475a", "434c5e", "d8e5ee", "3b4048", "213136", "393552", "f2e9e1", "292e42"}},
    {"userAccent", {"6cb4ee", "144b96", "73d0ff", "9effff", "8be9fd", "81a1c1", "456896", "61afef", "7bdee6", "9ccfd8", "286983", "ffffff"}},
    {"assistantAccent", {"7dd4a0", "0e6934", "cccac2", "ffffff", "f8f8f2", "eceff4", "2e3440", "abb2bf", "e8edea", "e0def4", "575279", "ffffff"}},
    {"warning", {"e8a87c", "a85214", "ffd173", "ffc600", "ffb86c", "d28c76", "9d5739", "e5c07b", "eac382", "f6c177", "966421", "ffffff"}},
    {"systemText", {"888888", "71747a", "8a92a1", "9effff", "8894ba", "d8dee9", "5e687c", "90959e", "9fb1b5", "8e8ba1", "706d7a", "ffffff"}},
    {"thinkingText", {"9a9a9a", "73757b", "8a929a", "7fa2b1", "8894ba", "9ba0ac", "636b7d", "90959e", "a9b9b5", "8e8ba1", "6f6c87", "c0caf5"}},
    {"codeText", {"e8b84d", "984e00", "ffcc66", "ffc600", "f1fa8c", "ebcb8b", "896300", "e5c07b", "f4c56f", "f6c177", "9b5e5b", "e0af68"}},
    {"headingText", {"e8e8e8", "121216", "5ccfe6", "2affdf", "ff79c6", "eceff4", "2e3440", "c678dd", "7bdee6", "c4a7e7", "79668e", "ffffff"}},
    {"codeFrame", {"787878", "82858c", "707a8c", "9effff", "6272a4", "768198", "5e687c", "767e8e", "9fb1b5", "6e6a86", "827d9b", "c0caf5"}},
    {"ruleText", {"505050", "c3c6cd", "363c4a", "35434d", "44475a", "434c5e", "b4bcca", "3e4452", "48565c", "393552", "dfdad9", "292e42"}},
};

// Two digits for each channel keep leading zeros, so 14, 22, 33 gives "0e1621". The buffer holds
// the six digits and the closing NUL. Validity is not part of the text, so callers that care must
// check it themselves.
std::string HexThemes(const vt::Rgb& c)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Compares one theme with one column of kTable. ColourRoles gives pointers to the colour members,
// and role r is checked against row r, so the rows must follow the order of that list. If two rows
// were swapped, failures would carry the wrong role name.
void ExpectPalette(const ThemeData& t, size_t column)
{
    const auto& roles = ThemeData::ColourRoles();
    for (size_t r = 0; r < ThemeData::kColourCount; ++r) {
        const vt::Rgb& c = t.*roles[r];
        EXPECT_EQ(HexThemes(c), kTable[r].hex[column]) << kThemeIds[column] << " " << kTable[r].role;
        // The hex text cannot show this: an invalid colour with zero channels prints as 000000,
        // which is just what the scrim row expects.
        EXPECT_TRUE(c.valid) << kThemeIds[column] << " " << kTable[r].role;
    }
}

}  // namespace

// Each theme is fetched twice, by id and by its own getter, so a lookup that leads to the wrong
// palette fails even when the palettes themselves are right.
TEST(Themes, EveryPaletteCellMatchesTheTable)
{
    // ExpectPalette reads kTable up to kColourCount. A role added without a row stops the build
    // here instead of reading past the end of the table.
    static_assert(std::size(kTable) == ThemeData::kColourCount);
    for (size_t col = 0; col < std::size(kThemeIds); ++col) {
        ThemeData byName = ThemeManager::GetThemeByName(kThemeIds[col]);
        EXPECT_EQ(byName.id, kThemeIds[col]);
        ExpectPalette(byName, col);
        ThemeData direct = kGetters[col]();
        EXPECT_EQ(direct.id, kThemeIds[col]);
        ExpectPalette(direct, col);
    }
}

TEST(Themes, SystemIsDarkWithTextAsAssistantAccent)
{
    ThemeData sys = ThemeManager::GetThemeByName("system");
    ThemeData dark = ThemeManager::GetDarkTheme();
    EXPECT_EQ(sys.id, "system");
    const auto& roles = ThemeData::ColourRoles();
    for (size_t r = 0; r < ThemeData::kColourCount; ++r) {
        // The one role that differs is found by its address within sys, so the test does not
        // depend on its place in the role list. Both sides must refer to the same object for this
        // to match.
        if (&(sys.*roles[r]) == &sys.assistantAccent)
            continue;
        EXPECT_EQ(sys.*roles[r], dark.*roles[r]) << kTable[r].role;
    }
    // This is dark's text colour; dark's own assistantAccent is 7dd4a0.
    EXPECT_EQ(HexThemes(sys.assistantAccent), "f5f5f5");
    EXPECT_EQ(ThemeManager::DetectSystemTheme(), "dark");
}

// Ids match exactly: case and surrounding spaces count, and the empty id is unknown too. The
// result carries the id "dark", not the id that was asked for.
TEST(Themes, UnknownIdsGiveDark)
{
    ThemeData dark = ThemeManager::GetDarkTheme();
    for (const char* id : {"Dark", "", "NORD", " nord", "nord ", "solarized"}) {
        ThemeData t = ThemeManager::GetThemeByName(id);
        EXPECT_EQ(t.id, "dark") << "'" << id << "'";
        EXPECT_EQ(t.background, dark.background) << "'" << id << "'";
        // This tells dark from "system", which has the same background but f5f5f5 in this role.
        EXPECT_EQ(t.assistantAccent, dark.assistantAccent) << "'" << id << "'";
    }
}

// "dark" and "system" share the accent 2b88d8, yet only "dark" gives 7dd4a0, the value of its
// assistantAccent. The other two ids give their accent.
TEST(Themes, IconAccentFollowsTheIdNotTheColours)
{
    EXPECT_EQ(HexThemes(ThemeManager::GetThemeByName("dark").IconAccent()), "7dd4a0");
    EXPECT_EQ(HexThemes(ThemeManager::GetThemeByName("system").IconAccent()), "2b88d8");
    EXPECT_EQ(HexThemes(ThemeManager::GetThemeByName("nord").IconAccent()), "88c0d0");
}

TEST(Themes, ChoiceListIsFixedAndShared)
{
    const auto& choices = ThemeManager::GetThemeChoices();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dark", "Dark"},           {"light", "Light"},
        {"system", "System"},       {"ayu-mirage", "Ayu Mirage"},
        {"cobalt2", "Cobalt2"},     {"dracula", "Dracula"},
        {"nord", "Nord"},           {"nord-light", "Nord Light"},
        {"one-dark", "One Dark"},   {"retro-hi-fi", "Retro Hi-Fi"},
        {"rose-pine-moon", "Rose Pine Moon"}, {"rose-pine-dawn", "Rose Pine Dawn"},
        {"tokyo-night", "Tokyo Night"},
    };
    // Fatal on purpose: the loop below indexes choices by the expected size and would read past
    // the end of a shorter list.
    ASSERT_EQ(choices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(choices[i].id, expected[i].first);
        EXPECT_EQ(choices[i].label, expected[i].second);
        EXPECT_EQ(ThemeManager::ThemeLabel(expected[i].first), expected[i].second);
    }
    // Compares addresses, not contents: a second call must return the same list object.
    EXPECT_EQ(&ThemeManager::GetThemeChoices(), &choices);
    // An unknown id is its own label, unlike GetThemeByName, which falls back to dark.
    EXPECT_EQ(ThemeManager::ThemeLabel("made-up"), "made-up");
}

TEST(Themes, ManagerStartsAtNordAndSwitches)
{
    ThemeManager m;
    EXPECT_EQ(m.GetActiveTheme().id, "nord");
    EXPECT_EQ(HexThemes(m.GetActiveTheme().background), "2e3440");
    // Must be a copy by value. A reference could follow the switch below, and the later checks on
    // the old colours would then mean nothing.
    ThemeData copy = m.GetActiveTheme();
    m.SetActiveTheme("light");
    EXPECT_EQ(m.GetActiveTheme().id, "light");
    EXPECT_EQ(HexThemes(m.GetActiveTheme().background), "ffffff");
    // A window's earlier copy keeps drawing with the old colours.
    EXPECT_EQ(copy.id, "nord");
    EXPECT_EQ(HexThemes(copy.background), "2e3440");
    // An unknown id still switches: the manager moves to dark, and neither stays at light nor
    // returns to its starting theme.
    m.SetActiveTheme("no-such-theme");
    EXPECT_EQ(m.GetActiveTheme().id, "dark");
}

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white, since the three weights
// add up to 1. Each channel is first made linear: 10 / 255 is about 0.0392 and takes the straight
// part, 11 / 255 is about 0.0431 and takes the power curve. Dividing by 255.0 keeps the fraction
// that an integer division would lose.
double Luminance(const vt::Rgb& c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The lighter colour goes on top, so the order of the arguments does not matter. The ratio runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black and white, and the added 0.05 keeps black
// from dividing by zero.
double Contrast(const vt::Rgb& a, const vt::Rgb& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Every text colour of every theme reads at 4.5:1 or better on the backgrounds it is drawn on:
// the plain and secondary text on every panel, the transcript's colours on the transcript.
TEST(Themes, TextReadsOnItsBackgroundsInEveryTheme)
{
    using Role = vt::Rgb ThemeData::*;
    const Role panels[] = {&ThemeData::background,        &ThemeData::sidebarBackground, &ThemeData::headerBackground,
                           &ThemeData::surfaceBackground, &ThemeData::inputBackground,   &ThemeData::composerBackground};
    const std::pair<const char*, Role> onPanels[] = {{"text", &ThemeData::text},
                                                     {"textSecondary", &ThemeData::textSecondary}};
    // These are measured against background alone, so passing here says nothing about using them
    // on another panel.
    const std::pair<const char*, Role> onTranscript[] = {
        {"systemText", &ThemeData::systemText}, {"thinkingText", &ThemeData::thinkingText},
        {"codeText", &ThemeData::codeText},     {"headingText", &ThemeData::headingText},
        {"userAccent", &ThemeData::userAccent}, {"assistantAccent", &ThemeData::assistantAccent},
        {"warning", &ThemeData::warning}};
    for (Getter get : kGetters) {
        const ThemeData t = get();
        // Two texts on six panels make twelve checks a theme. Some margins are thin: dark's
        // textSecondary 8a99a5 on its inputBackground 242f3d comes to about 4.6, so a slightly
        // lighter panel would fail.
        for (const auto& [name, role] : onPanels)
            for (Role panel : panels)
                EXPECT_GE(Contrast(t.*role, t.*panel), 4.5) << t.id << " " << name << " on " << HexThemes(t.*panel);
        for (const auto& [name, role] : onTranscript)
            EXPECT_GE(Contrast(t.*role, t.background), 4.5) << t.id << " " << name;
    }
}

// The dialogs' texts read at 4.5:1 or better in every theme, also where the palette's own pair
// does not (white on a light accent, a danger red on a dark panel): outcome lines on the panel,
// filled buttons' labels on their colour, accent-coloured link buttons on the panel. A pair that
// reads already is kept as it is.
TEST(Themes, DialogTextsReadOnTheirBackgroundsInEveryTheme)
{
    using Role = vt::Rgb ThemeData::*;
    // Text first, background second. The accent appears in both places: as the fill under a
    // button's label and as the text of a link.
    const std::pair<Role, Role> pairs[] = {{&ThemeData::textOnAccent, &ThemeData::accent},
                                           {&ThemeData::textOnDanger, &ThemeData::danger},
                                           {&ThemeData::accent, &ThemeData::surfaceBackground},
                                           {&ThemeData::thinkingText, &ThemeData::background},
                                           {&ThemeData::text, &ThemeData::surfaceBackground}};
    for (Getter get : kGetters) {
        const ThemeData t = get();
        SCOPED_TRACE(t.id);
        EXPECT_GE(Contrast(SuccessTextOn(t.surfaceBackground), t.surfaceBackground), 4.5);
        EXPECT_GE(Contrast(FailureTextOn(t, t.surfaceBackground), t.surfaceBackground), 4.5);
        for (const auto& [text, background] : pairs) {
            // Both colours come back because either may change, so the contrast is taken between
            // the returned two and not against the palette's background. Dark's white on 2b88d8 is
            // only about 3.7:1, so at least one of them must differ there.
            const auto [readable, behind] = ReadablePair(t.*text, t.*background);
            EXPECT_GE(Contrast(readable, behind), 4.5) << HexThemes(t.*text) << " on " << HexThemes(t.*background);
            // Guards against needless changes: dark's f5f5f5 on 17212b is about 14.9:1, so both
            // colours must come back as they went in.
            if (Contrast(t.*text, t.*background) >= 4.5)
                EXPECT_TRUE(readable == t.*text && behind == t.*background);
        }
    }
}
