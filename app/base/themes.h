// Colour themes: the built-in palettes every themed window draws with, and the holder of the
// active one. A window copies the active ThemeData (the colours are shared, not duplicated).
#pragma once

#include <wx/colour.h>

#include <array>
#include <string>
#include <vector>

struct ThemeData {
    // Theme id as stored under the "Theme" setting ("dark", "nord", "system", ...).
    std::string id;

    wxColour background;
    wxColour headerBackground;
    wxColour sidebarBackground;
    wxColour inputBackground;
    wxColour composerBackground;
    wxColour surfaceBackground;
    wxColour scrim;
    wxColour text;
    wxColour textSecondary;
    wxColour accent;
    wxColour textOnAccent;
    wxColour danger;
    wxColour textOnDanger;
    wxColour border;
    wxColour highlightBackground;
    wxColour hoverBackground;
    wxColour activeBackground;
    wxColour accentSecondary;
    wxColour projectHeaderBackground;
    wxColour userAccent;
    wxColour assistantAccent;
    wxColour warning;
    wxColour systemText;
    wxColour thinkingText;
    wxColour codeText;
    wxColour headingText;
    wxColour codeFrame;
    wxColour ruleText;

    static constexpr size_t kColourCount = 28;
    // The colour members in declaration order (index = role number).
    static const std::array<wxColour ThemeData::*, kColourCount>& ColourRoles();

    // Colour of highlighted icons and "on" states: the assistant colour in the classic "dark"
    // theme, the accent everywhere else (also under "system", which has dark colours).
    const wxColour& IconAccent() const { return id == "dark" ? assistantAccent : accent; }
};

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
