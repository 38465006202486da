// Built-in colour palettes and the active-theme holder.
#include "app/base/themes.h"

#include <cstdint>

#include "app/base/readable_colour.h"

namespace {

// One built-in palette: its id and the 28 colours as 0xRRGGBB, in role order.
struct Palette {
    // Becomes ThemeData::id, and GetThemeByName compares against it, so it must match the id
    // listed in GetThemeChoices.
    const char* id;
    // The position alone decides the role, in the order of ColourRoles. A list that is too short
    // still compiles and leaves the last roles at 0, which is black; one that is too long does not
    // compile.
    uint32_t rgb[ThemeData::kColourCount];
};

// Rows hold seven roles each: index 7 (0xf5f5f5) is text, 9 (0x2b88d8) accent and 20 (0x7dd4a0)
// assistantAccent. This palette also backs "system" and unknown ids, so changing it changes those
// too.
constexpr Palette kDark = {"dark", {
    0x0e1621, 0x17212b, 0x0e1621, 0x242f3d, 0x17212b, 0x17212b, 0x000000,
    0xf5f5f5, 0x8a99a5, 0x2b88d8, 0xffffff, 0xb43c3c, 0xffffff, 0x2b3845,
    0x2b5278, 0x182430, 0x203850, 0x5eb5f7, 0x243444, 0x6cb4ee, 0x7dd4a0,
    0xe8a87c, 0x888888, 0x9a9a9a, 0xe8b84d, 0xe8e8e8, 0x787878, 0x505050,
}};
// Dark text on light surfaces. Accent and accentSecondary are both 0x3b82f6, so an edit to one of
// indices 9 and 17 does not carry over to the other.
constexpr Palette kLight = {"light", {
    0xffffff, 0xe1e4eb, 0xf0f1f4, 0xf0f1f4, 0xf8f9fb, 0xffffff, 0x000000,
    0x1c1c20, 0x505a69, 0x3b82f6, 0xffffff, 0xdc3c3c, 0xffffff, 0xcdd0d6,
    0xc8daf5, 0xe4e6ec, 0xd2def0, 0x3b82f6, 0xe1e8f2, 0x144b96, 0x0e6934,
    0xa85214, 0x71747a, 0x73757b, 0x984e00, 0x121216, 0x82858c, 0xc3c6cd,
}};
// The accent 0xffcc66 and the danger colour 0xff6666 are bright, so the text on them is the dark
// 0x1f2430.
constexpr Palette kAyuMirage = {"ayu-mirage", {
    0x242936, 0x1f2430, 0x1f2430, 0x1c212b, 0x1f2430, 0x242936, 0x000000,
    0xcccac2, 0x8a92a1, 0xffcc66, 0x1f2430, 0xff6666, 0x1f2430, 0x363c4a,
    0x404c5e, 0x2a3140, 0x354057, 0x73d0ff, 0x2a3140, 0x73d0ff, 0xcccac2,
    0xffd173, 0x8a92a1, 0x8a929a, 0xffcc66, 0x5ccfe6, 0x707a8c, 0x363c4a,
}};
// Index 8, 0x9effff, recurs as userAccent, systemText and codeFrame; each role has its own entry
// and must be edited separately.
constexpr Palette kCobalt2 = {"cobalt2", {
    0x193549, 0x15232d, 0x15232d, 0x0d3a58, 0x15232d, 0x193549, 0x000000,
    0xffffff, 0x9effff, 0xffc600, 0x15232d, 0xff9d00, 0x15232d, 0x35434d,
    0x0d3a58, 0x0d3a58, 0x35434d, 0x2affdf, 0x0d3a58, 0x9effff, 0xffffff,
    0xffc600, 0x9effff, 0x7fa2b1, 0xffc600, 0x2affdf, 0x9effff, 0x35434d,
}};
constexpr Palette kDracula = {"dracula", {
    0x282a36, 0x2d2f3d, 0x282a36, 0x44475a, 0x2d2f3d, 0x2d2f3d, 0x000000,
    0xf8f8f2, 0xb0b8d2, 0xbd93f9, 0x282a36, 0xff5555, 0xf8f8f2, 0x44475a,
    0x44475a, 0x2d2f3d, 0x383a47, 0x8be9fd, 0x44475a, 0x8be9fd, 0xf8f8f2,
    0xffb86c, 0x8894ba, 0x8894ba, 0xf1fa8c, 0xff79c6, 0x6272a4, 0x44475a,
}};
// The palette a newly built ThemeManager starts with.
constexpr Palette kNord = {"nord", {
    0x2e3440, 0x3b4252, 0x2e3440, 0x434c5e, 0x3b4252, 0x3b4252, 0x000000,
    0xeceff4, 0xd8dee9, 0x88c0d0, 0x2e3440, 0xbf616a, 0xeceff4, 0x434c5e,
    0x5e81ac, 0x3b4252, 0x434c5e, 0x88c0d0, 0x434c5e, 0x81a1c1, 0xeceff4,
    0xd28c76, 0xd8dee9, 0x9ba0ac, 0xebcb8b, 0xeceff4, 0x768198, 0x434c5e,
}};
// A palette of its own with dark text on light surfaces, not derived from "nord" at run time.
constexpr Palette kNordLight = {"nord-light", {
    0xeceff4, 0xd8dee9, 0xe5e9f0, 0xffffff, 0xd8dee9, 0xe5e9f0, 0x000000,
    0x2e3440, 0x4c566a, 0x5e81ac, 0xffffff, 0xbf616a, 0xffffff, 0xb4bcca,
    0xd8e5ee, 0xd8dee9, 0xc4d5e5, 0x5e81ac, 0xd8e5ee, 0x456896, 0x2e3440,
    0x9d5739, 0x5e687c, 0x636b7d, 0x896300, 0x2e3440, 0x5e687c, 0xb4bcca,
}};
constexpr Palette kOneDark = {"one-dark", {
    0x282c34, 0x21252b, 0x21252b, 0x3e4452, 0x21252b, 0x2c323c, 0x000000,
    0xadb4c0, 0xb1b4ba, 0x61afef, 0x282c34, 0xe06c75, 0x282c34, 0x3e4452,
    0x3e4452, 0x2c323c, 0x3e4452, 0x56b6c2, 0x3b4048, 0x61afef, 0xabb2bf,
    0xe5c07b, 0x90959e, 0x90959e, 0xe5c07b, 0xc678dd, 0x767e8e, 0x3e4452,
}};
// The texts on accent and on danger, 0x0c1c1f and 0x231012, are separate dark shades used for no
// other role here.
constexpr Palette kRetroHiFi = {"retro-hi-fi", {
    0x131619, 0x1b1f23, 0x171b1e, 0x20262a, 0x1b1f23, 0x1d2226, 0x000000,
    0xe8edea, 0x9fb1b5, 0x51dce7, 0x0c1c1f, 0xef8284, 0x231012, 0x48565c,
    0x204147, 0x212d31, 0x25474e, 0x51dce7, 0x213136, 0x7bdee6, 0xe8edea,
    0xeac382, 0x9fb1b5, 0xa9b9b5, 0xf4c56f, 0x7bdee6, 0x9fb1b5, 0x48565c,
}};
constexpr Palette kRosePineMoon = {"rose-pine-moon", {
    0x232136, 0x2a273f, 0x2a273f, 0x393552, 0x2a273f, 0x2a273f, 0x000000,
    0xe0def4, 0xa4a1b9, 0xc4a7e7, 0x232136, 0xeb6f92, 0xe0def4, 0x393552,
    0x3e8fb0, 0x393552, 0x44415a, 0x9ccfd8, 0x393552, 0x9ccfd8, 0xe0def4,
    0xf6c177, 0x8e8ba1, 0x8e8ba1, 0xf6c177, 0xc4a7e7, 0x6e6a86, 0x393552,
}};
// The light counterpart to "rose-pine-moon": text 0x575279 on background 0xfaf4ed.
constexpr Palette kRosePineDawn = {"rose-pine-dawn", {
    0xfaf4ed, 0xfffaf3, 0xfffaf3, 0xf2e9e1, 0xf4ede8, 0xfffaf3, 0x000000,
    0x575279, 0x68657e, 0x907aa9, 0xfffaf3, 0xb4637a, 0xfffaf3, 0xdfdad9,
    0xdfdad9, 0xf2e9e1, 0xdfdad9, 0x56949f, 0xf2e9e1, 0x286983, 0x575279,
    0x966421, 0x706d7a, 0x6f6c87, 0x9b5e5b, 0x79668e, 0x827d9b, 0xdfdad9,
}};
// Several text roles share 0xffffff here, among them text, headingText and both the user and
// assistant accents.
constexpr Palette kTokyoNight = {"tokyo-night", {
    0x1a1b26, 0x1f2030, 0x16161e, 0x292e42, 0x16161e, 0x1f2030, 0x000000,
    0xffffff, 0xc0caf5, 0x7aa2f7, 0x1a1b26, 0xf7768e, 0xffffff, 0x3b4261,
    0x394b70, 0x292e42, 0x3b4261, 0x7dcfff, 0x292e42, 0xffffff, 0xffffff,
    0xffffff, 0xffffff, 0xc0caf5, 0xe0af68, 0xffffff, 0xc0caf5, 0x292e42,
}};

// Builds a theme by pairing colour i of the palette with member i of ColourRoles. With "nord", i =
// 9 writes 0x88c0d0 into accent.
ThemeData FromPalette(const Palette& p)
{
    ThemeData t;
    t.id = p.id;
    const auto& roles = ThemeData::ColourRoles();
    for (size_t i = 0; i < ThemeData::kColourCount; ++i) {
        t.*roles[i] = vt::Rgb::Hex(p.rgb[i]);
    }
    return t;
}

}  // namespace

// Pointers to members let code go through the colours by index without naming them. The order must
// match both the rgb lists above and the declaration order in ThemeData: swapping two entries
// compiles but swaps those two colours in every palette.
const std::array<vt::Rgb ThemeData::*, ThemeData::kColourCount>& ThemeData::ColourRoles()
{
    // Built on the first call, so it is ready even when a ThemeManager is constructed during
    // static initialisation.
    static const std::array<vt::Rgb ThemeData::*, kColourCount> roles = {
        &ThemeData::background,          &ThemeData::headerBackground,
        &ThemeData::sidebarBackground,   &ThemeData::inputBackground,
        &ThemeData::composerBackground,  &ThemeData::surfaceBackground,
        &ThemeData::scrim,               &ThemeData::text,
        &ThemeData::textSecondary,       &ThemeData::accent,
        &ThemeData::textOnAccent,        &ThemeData::danger,
        &ThemeData::textOnDanger,        &ThemeData::border,
        &ThemeData::highlightBackground, &ThemeData::hoverBackground,
        &ThemeData::activeBackground,    &ThemeData::accentSecondary,
        &ThemeData::projectHeaderBackground, &ThemeData::userAccent,
        &ThemeData::assistantAccent,     &ThemeData::warning,
        &ThemeData::systemText,          &ThemeData::thinkingText,
        &ThemeData::codeText,            &ThemeData::headingText,
        &ThemeData::codeFrame,           &ThemeData::ruleText,
    };
    return roles;
}

ThemeManager::ThemeManager() : active_(GetNordTheme()) {}

// Replaces the held theme in place, so a reference from GetActiveTheme shows the new one. After an
// unknown id the active id reads "dark", not the id asked for.
void ThemeManager::SetActiveTheme(const std::string& id)
{
    active_ = GetThemeByName(id);
}

ThemeData ThemeManager::GetThemeByName(const std::string& id)
{
    // "system" has no palette of its own: it takes the dark colours with assistantAccent set to
    // the text colour, 0xf5f5f5 instead of 0x7dd4a0. Keeping the id "system" makes IconAccent
    // return the accent, where "dark" would return assistantAccent.
    if (id == "system") {
        ThemeData t = GetDarkTheme();
        t.assistantAccent = t.text;
        t.id = "system";
        return t;
    }
    // Holds the palettes found by id. "dark" is left out because the fallback at the end returns
    // it anyway; any other new palette must be added here, or its id would quietly give dark
    // colours.
    static const Palette* const kNamed[] = {&kLight,     &kAyuMirage,    &kCobalt2,
                                            &kDracula,   &kNord,         &kNordLight,
                                            &kOneDark,   &kRetroHiFi,    &kRosePineMoon,
                                            &kRosePineDawn, &kTokyoNight};
    for (const Palette* p : kNamed) {
        if (id == p->id)
            return FromPalette(*p);
    }
    return GetDarkTheme();
}

// This list is kept apart from the palettes: 11 ids from kNamed plus "dark" and "system". A
// palette missing here still loads by id, but ThemeLabel shows its raw id.
const std::vector<ThemeManager::ThemeChoice>& ThemeManager::GetThemeChoices()
{
    static const std::vector<ThemeChoice> choices = {
        {"dark", "Dark"},
        {"light", "Light"},
        {"system", "System"},
        {"ayu-mirage", "Ayu Mirage"},
        {"cobalt2", "Cobalt2"},
        {"dracula", "Dracula"},
        {"nord", "Nord"},
        {"nord-light", "Nord Light"},
        {"one-dark", "One Dark"},
        {"retro-hi-fi", "Retro Hi-Fi"},
        {"rose-pine-moon", "Rose Pine Moon"},
        {"rose-pine-dawn", "Rose Pine Dawn"},
        {"tokyo-night", "Tokyo Night"},
    };
    return choices;
}

std::string ThemeManager::ThemeLabel(const std::string& id)
{
    for (const ThemeChoice& choice : GetThemeChoices())
        if (choice.id == id)
            return choice.label;
    return id;
}

// Returns a fixed answer that agrees with GetThemeByName, where "system" is built from the dark
// palette.
std::string ThemeManager::DetectSystemTheme()
{
    return "dark";
}

ThemeData ThemeManager::GetDarkTheme() { return FromPalette(kDark); }
ThemeData ThemeManager::GetLightTheme() { return FromPalette(kLight); }
ThemeData ThemeManager::GetAyuMirageTheme() { return FromPalette(kAyuMirage); }
ThemeData ThemeManager::GetCobalt2Theme() { return FromPalette(kCobalt2); }
ThemeData ThemeManager::GetDraculaTheme() { return FromPalette(kDracula); }
ThemeData ThemeManager::GetNordTheme() { return FromPalette(kNord); }
ThemeData ThemeManager::GetNordLightTheme() { return FromPalette(kNordLight); }
ThemeData ThemeManager::GetOneDarkTheme() { return FromPalette(kOneDark); }
ThemeData ThemeManager::GetRetroHiFiTheme() { return FromPalette(kRetroHiFi); }
ThemeData ThemeManager::GetRosePineMoonTheme() { return FromPalette(kRosePineMoon); }
ThemeData ThemeManager::GetRosePineDawnTheme() { return FromPalette(kRosePineDawn); }
ThemeData ThemeManager::GetTokyoNightTheme() { return FromPalette(kTokyoNight); }

// ThemeData has no success role, so a fixed green, 0xa3be8c, is the starting colour under every
// theme.
vt::Rgb SuccessTextOn(const vt::Rgb& panel)
{
    return vt_colour::ReadableOn(vt::Rgb::Hex(0xa3be8c), panel);
}

// Starts from the theme's own danger colour, so the hue follows the palette. `panel` is passed
// separately because it need not be one of the theme's backgrounds.
vt::Rgb FailureTextOn(const ThemeData& theme, const vt::Rgb& panel)
{
    return vt_colour::ReadableOn(theme.danger, panel);
}

std::pair<vt::Rgb, vt::Rgb> ReadablePair(const vt::Rgb& text, const vt::Rgb& background)
{
    // Contrast has no meaning when either colour is unset, so the pair goes back unchanged.
    if (!text.valid || !background.valid)
        return {text, background};
    const vt::Rgb moved = vt_colour::ReadableOn(text, background);
    // Measures the moved text, since a mid-toned background may leave no text shade that reaches
    // 4.5. Exactly 4.5 is accepted.
    if (vt_colour::ContrastRatio(moved, background) >= 4.5)
        return {moved, background};
    // The arguments swap roles: the background is now the colour that moves and the original text
    // the fixed one. The moved text is discarded, so only one of the two colours ever changes.
    return {text, vt_colour::ReadableOn(background, text)};
}
