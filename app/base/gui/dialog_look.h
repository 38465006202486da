// The look of the model library's and the settings' dialogs: themed borderless buttons (accent,
// flat, danger), one-pixel hairlines, the recursive theming walk, and the order a dialog
// applies them in (a later step overwrites an earlier one). Each dialog family has its own rule
// for button heights; the makers are shared.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>
#include <wx/window.h>

#include <vector>

#include "app/base/themes.h"

class wxBoxSizer;
class wxButton;
class wxDialog;
class wxPanel;

namespace vt_dialog_look {

enum class Family {
    ServiceKeys,    // service keys and the key editor: always 32 px
    Providers,      // provider list and editor: the height asked for (36 for the service-keys button)
    ModelDownload,  // model download dialog: always 32 px
    ModelManager,   // model manager: always 32 px
};

inline constexpr int kButtonHeight = 32;

// The height a button of `family` gets when `requested` is asked for.
int ButtonHeight(Family family, int requested);

// Walks the children of `window`, depth first: static texts get `text`, push buttons (bitmap
// buttons too) `buttonBackground` and `buttonText`; other windows keep their colours but are
// walked into. The window itself is not recoloured; null does nothing.
void ApplyDialogThemeRecursive(wxWindow* window, const wxColour& text, const wxColour& buttonBackground,
                               const wxColour& buttonText);

wxButton* MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                           Family family, int height = kButtonHeight);
wxButton* MakeFlatButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                         Family family, int height = kButtonHeight);
wxButton* MakeDangerButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme);
// The button row under a list of stored items: Add and Edit (accent), Delete (danger), then
// Close (flat, wxID_CLOSE) at the far end.
struct ListButtons {
    wxButton* add = nullptr;
    wxButton* edit = nullptr;
    wxButton* remove = nullptr;
    wxButton* close = nullptr;
};
wxBoxSizer* MakeListButtonRow(wxWindow* parent, const ThemeData& theme, Family family, wxWindowID addId,
                              const wxString& addLabel, wxWindowID editId, wxWindowID deleteId, ListButtons& out);
// A 1 px high panel in the hairline colour; add it to a sizer with wxEXPAND.
wxPanel* MakeHairline(wxWindow* parent, const ThemeData& theme);

// What a dialog's theming restores after the walk.
struct StyledParts {
    wxWindow* reportList = nullptr;
    std::vector<wxButton*> accent;
    std::vector<wxButton*> flat;
    std::vector<wxButton*> danger;
    std::vector<wxWindow*> hints;  // texts shown in the muted colour
};

// The theming order: surface background (and the report list's colours), the walk with the
// control colours, the styled buttons restored, the hint texts muted again.
void ApplyDialogTheme(wxWindow* dialog, const ThemeData& theme, const StyledParts& parts);

}  // namespace vt_dialog_look
