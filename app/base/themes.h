// Colour themes: the built-in palettes every themed window draws with, and the holder of the
// active one. A window copies the active ThemeData (the colours are shared, not duplicated).
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/base/rgb.h"

struct ThemeData {
    // Theme id as stored under the "Theme" setting ("dark", "nord", "system", ...).
    std::string id;

    vt::Rgb background;
    vt::Rgb headerBackground;
    vt::Rgb sidebarBackground;
    vt::Rgb inputBackground;
    vt::Rgb composerBackground;
    vt::Rgb surfaceBackground;
    vt::Rgb scrim;
    vt::Rgb text;
    vt::Rgb textSecondary;
    vt::Rgb accent;
    vt::Rgb textOnAccent;
    vt::Rgb danger;
    vt::Rgb textOnDanger;
    vt::Rgb border;
    vt::Rgb highlightBackground;
    vt::Rgb hoverBackground;
    vt::Rgb activeBackground;
    vt::Rgb accentSecondary;
    vt::Rgb projectHeaderBackground;
    vt::Rgb userAccent;
    vt::Rgb assistantAccent;
    vt::Rgb warning;
    vt::Rgb systemText;
    vt::Rgb thinkingText;
    vt::Rgb codeText;
    vt::Rgb headingText;
    vt::Rgb codeFrame;
    vt::Rgb ruleText;

    static constexpr size_t kColourCount = 28;
    // The colour members in declaration order (index = role number).
    static const std::array<vt::Rgb ThemeData::*, kColourCount>& ColourRoles();

    // Colour of highlighted icons and "on" states: the assistant colour in the classic "dark"
    // theme, the accent everywhere else (also under "system", which has dark colours).
    const vt::Rgb& IconAccent() const { return id == "dark" ? assistantAccent : accent; }
};

// Colours of outcome texts in dialogs (a passed check, a failure) on `panel`, read at 4.5:1 or
// better whatever the palette: each keeps its hue and moves only as far as it must from the
// panel's lightness.
vt::Rgb SuccessTextOn(const vt::Rgb& panel);
vt::Rgb FailureTextOn(const ThemeData& theme, const vt::Rgb& panel);
// A text colour and the background it is drawn on, made to read at 4.5:1 or better: the text
// moves away from the background where it can, else the background (a filled button's colour)
// moves away from the text.
std::pair<vt::Rgb, vt::Rgb> ReadablePair(const vt::Rgb& text, const vt::Rgb& background);

class ThemeManager {
public:
    struct ThemeChoice {
        std::string id;
        std::string label;
    };

    ThemeManager();

    // Activates the palette for `id`; an unknown id activates "dark".
    void SetActiveTheme(const std::string& id);
    const ThemeData& GetActiveTheme() const { return active_; }

    static ThemeData GetThemeByName(const std::string& id);
    // The 13 entries offered in Settings, in display order.
    static const std::vector<ThemeChoice>& GetThemeChoices();
    // The name Settings shows for a theme id ("dark" -> "Dark"); an unknown id is its own name.
    static std::string ThemeLabel(const std::string& id);
    // The system appearance is not consulted: "system" always means dark colours.
    static std::string DetectSystemTheme();

    static ThemeData GetDarkTheme();
    static ThemeData GetLightTheme();
    static ThemeData GetAyuMirageTheme();
    static ThemeData GetCobalt2Theme();
    static ThemeData GetDraculaTheme();
    static ThemeData GetNordTheme();
    static ThemeData GetNordLightTheme();
    static ThemeData GetOneDarkTheme();
    static ThemeData GetRetroHiFiTheme();
    static ThemeData GetRosePineMoonTheme();
    static ThemeData GetRosePineDawnTheme();
    static ThemeData GetTokyoNightTheme();

private:
    ThemeData active_;
};
