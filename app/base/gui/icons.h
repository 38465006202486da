// Built-in line icons (settings, attach, Agent, eject) rendered in theme colours and put on
// buttons with one bitmap per button state.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/colour.h>

class wxButton;
struct ThemeData;

namespace VtIcons {

enum Id { Settings = 0, Attach = 1, Agent = 2, Eject = 3 };

struct ButtonColours {
    wxColour backgroundColour;
    wxColour iconNormal;
    wxColour iconHover;
    wxColour iconFocused;
    wxColour iconPressed;
    wxColour iconDisabled;
};

// The icon drawn in `colour` (and `secondary`, or `colour` when that is invalid) at `size`
// pixels; an empty bundle for an unknown id.
wxBitmapBundle Make(int id, const wxColour& colour, const wxColour& secondary, const wxSize& size);

// Colours the button and gives it the icon for each state; nothing for a null button.
void ApplyButton(wxButton* button, int id, const ButtonColours& colours);

// A flat icon button on `background`: idle in textSecondary, hover in the theme's icon accent.
void ApplyFlatButton(wxButton* button, int id, const ThemeData& theme, const wxColour& background);

// The composer's Agent toggle, lit in the icon accent while on.
void ApplyAgentToggle(wxButton* button, const ThemeData& theme, bool on);

}  // namespace VtIcons
