// The look of the model library's and the settings' dialogs: themed borderless buttons (accent,
// flat, danger), one-pixel hairlines, the recursive theming walk, and the order a dialog
// applies them in (a later step overwrites an earlier one). Each dialog family has its own rule
// for button heights; the makers are shared.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>
#include <wx/panel.h>
#include <wx/window.h>

class wxScrolledWindow;

#include <functional>
#include <vector>

#include "app/base/gui/no_focus_panel.h"
#include "app/base/themes.h"

class wxBoxSizer;
class wxButton;
class wxDialog;
class wxListCtrl;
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
// buttons too) and text fields `buttonBackground` and `buttonText`; other windows keep their
// colours but are walked into. The window itself is not recoloured; null does nothing.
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
// A report list's frame: a list made inside it (with a border of a few pixels in the frame's
// sizer) is marked by MarkListFocus, as the list itself draws the same whether it has the
// keyboard focus or not.
wxPanel* MakeListFrame(wxWindow* parent, const ThemeData& theme);
// The frame takes the accent colour while `list` has the keyboard focus (the border colour
// otherwise), and the focus landing on the list puts the list's mark on a row.
void MarkListFocus(wxListCtrl* list, wxWindow* frame, const ThemeData& theme);
// The column captions of `list` in `text`.
void SetHeaderColour(wxListCtrl* list, const wxColour& text);

// The body of a dialog that manages a list of stored items: an intro text, a single-selection
// report list and the button row under it.
struct ListColumn {
    wxString heading;
    int width = 0;
};
struct ListPageSpec {
    Family family = Family::ServiceKeys;
    wxString intro;
    int introWrap = 0;
    wxWindowID listId = wxID_ANY;
    std::vector<ListColumn> columns;
    wxWindowID addId = wxID_ANY;
    wxString addLabel;
    wxWindowID editId = wxID_ANY;
    wxWindowID deleteId = wxID_ANY;
};
struct ListPage {
    wxListCtrl* list = nullptr;
    ListButtons buttons;
};
// Adds the three to `column`, 12 px apart and from the edges.
ListPage AddListPage(wxWindow* dialog, wxBoxSizer* column, const ThemeData& theme, const ListPageSpec& spec);
// Add, Edit (and activating a row), Delete, and every change of the selection. Close is the
// dialog's own.
struct ListPageActions {
    std::function<void()> add;
    std::function<void()> edit;
    std::function<void()> remove;
    std::function<void()> selectionChanged;
};
void BindListPage(const ListPage& page, const ListPageActions& actions);
// Marks `row` selected and focused and scrolls it into view.
void SelectRow(wxListCtrl* list, long row);
// The first selected row, or -1.
long SelectedRow(const wxListCtrl* list);
// Edit and Delete are enabled only while a row is selected.
void EnableRowButtons(const wxListCtrl* list, wxButton* edit, wxButton* remove);

// Scrolls `page` so that a control inside it that takes the keyboard focus shows whole (the
// toolkit scrolls only to the page's direct child, which holds them all).
void KeepFocusInView(wxScrolledWindow* page);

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
