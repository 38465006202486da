// Rendering of the recoloured icon templates and their use on buttons.
#include "app/base/gui/icons.h"

#include <wx/button.h>

#include "app/base/button_role.h"
#include "app/base/gui/accessible_name.h"
#include "app/base/gui/wx_rgb.h"
#include "app/base/icon_svg.h"
#include "app/base/themes.h"

namespace VtIcons {
namespace {

// Per-channel integer mean, opaque: the dimmed colour of a disabled icon.
wxColour Mean(const wxColour& a, const wxColour& b)
{
    // With one colour invalid the other is returned unmixed; with both invalid the result is
    // invalid too.
    if (!a.IsOk() || !b.IsOk())
        return a.IsOk() ? a : b;
    // The division drops the remainder: 200 and 51 give 125.
    return wxColour((a.Red() + b.Red()) / 2, (a.Green() + b.Green()) / 2, (a.Blue() + b.Blue()) / 2, 255);
}

}  // namespace

wxBitmapBundle Make(int id, const wxColour& colour, const wxColour& secondary, const wxSize& size)
{
    // The colours are written into the SVG text before it is rendered, so another colour means
    // another bundle. An empty text, as for an unknown id, ends in an empty bundle.
    const std::string svg = vt::RecolouredIconSvg(id, vt::ToRgb(colour), vt::ToRgb(secondary));
    if (svg.empty())
        return {};
    return wxBitmapBundle::FromSVG(svg.c_str(), size);
}

void ApplyButton(wxButton* button, int id, const ButtonColours& colours)
{
    if (!button)
        return;
    button->SetBackgroundColour(colours.backgroundColour);
    button->SetForegroundColour(colours.iconNormal);
    const wxSize size(24, 24);
    // Each state gets a bundle of its own that differs only in colour; the null secondary colour
    // makes the icon use one colour throughout.
    const auto icon = [&](const wxColour& c) { return Make(id, c, wxNullColour, size); };
    button->SetBitmap(icon(colours.iconNormal), wxLEFT);
    button->SetBitmapCurrent(icon(colours.iconHover));
    button->SetBitmapFocus(icon(colours.iconFocused));
    button->SetBitmapPressed(icon(colours.iconPressed));
    button->SetBitmapDisabled(icon(colours.iconDisabled));
    button->SetBitmapMargins(0, 0);
    button->Refresh();
}

void ApplyFlatButton(wxButton* button, int id, const ThemeData& theme, const wxColour& background)
{
    ButtonColours colours;
    colours.backgroundColour = background;
    colours.iconNormal = theme.textSecondary;
    colours.iconHover = theme.IconAccent();
    colours.iconFocused = theme.text;
    colours.iconPressed = theme.accent;
    // Halfway between the idle icon and the background, so a disabled icon fades towards whatever
    // it stands on, in dark and light themes alike.
    colours.iconDisabled = Mean(theme.textSecondary, background);
    ApplyButton(button, id, colours);
}

void ApplyAgentToggle(wxButton* button, const ThemeData& theme, bool on)
{
    ButtonColours colours;
    colours.backgroundColour = theme.composerBackground;
    colours.iconNormal = on ? theme.IconAccent() : theme.textSecondary;
    // While on, hover, focus and press look the same as idle, all in the icon accent; while off,
    // they step up from the secondary text colour to the full one.
    const wxColour& active = on ? theme.IconAccent() : theme.text;
    colours.iconHover = active;
    colours.iconFocused = active;
    colours.iconPressed = active;
    // Derived from iconNormal, so it must follow that assignment; a disabled toggle thus still
    // shows a dimmed form of its on or off colour.
    colours.iconDisabled = Mean(colours.iconNormal, theme.composerBackground);
    ApplyButton(button, Agent, colours);
    // The toolkit's button has no pressed state to report, so the name says which way it stands.
    VtSetAccessibleName(button, on ? "Agent mode: On" : "Agent mode: Off", VtAccessibleRole::kButton);
}

}  // namespace VtIcons
