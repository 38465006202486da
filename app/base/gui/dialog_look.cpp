// Themed buttons, hairlines and the theming walk of the dialogs.
#include "app/base/gui/dialog_look.h"

#include <wx/sizer.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "app/base/gui/themed_dialogs.h"

namespace vt_dialog_look {

int ButtonHeight(Family family, int requested)
{
    return family == Family::Providers ? requested : kButtonHeight;
}

void ApplyDialogThemeRecursive(wxWindow* window, const wxColour& text, const wxColour& buttonBackground,
                               const wxColour& buttonText)
{
    if (!window)
        return;
    for (wxWindow* child : window->GetChildren()) {
        if (wxDynamicCast(child, wxStaticText)) {
            child->SetForegroundColour(text);
        } else if (wxDynamicCast(child, wxButton) || wxDynamicCast(child, wxBitmapButton)) {
            child->SetBackgroundColour(buttonBackground);
            child->SetForegroundColour(buttonText);
        }
        if (!child->GetChildren().empty())
            ApplyDialogThemeRecursive(child, text, buttonBackground, buttonText);
    }
}

wxButton* MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                           Family family, int height)
{
    return VtMakeThemedAccentButton(parent, id, label, theme, ButtonHeight(family, height));
}

wxButton* MakeFlatButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                         Family family, int height)
{
    return VtMakeThemedFlatButton(parent, id, label, theme, ButtonHeight(family, height));
}

wxButton* MakeDangerButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme)
{
    return VtMakeThemedDangerButton(parent, id, label, theme, kButtonHeight);
}

wxBoxSizer* MakeListButtonRow(wxWindow* parent, const ThemeData& theme, Family family, wxWindowID addId,
                              const wxString& addLabel, wxWindowID editId, wxWindowID deleteId, ListButtons& out)
{
    out.add = MakeAccentButton(parent, addId, addLabel, theme, family);
    out.edit = MakeAccentButton(parent, editId, "Edit...", theme, family);
    out.remove = MakeDangerButton(parent, deleteId, "Delete", theme);
    out.close = MakeFlatButton(parent, wxID_CLOSE, "Close", theme, family);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(out.add, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    row->Add(out.edit, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    row->Add(out.remove, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    row->Add(out.close, 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

ListPage AddListPage(wxWindow* dialog, wxBoxSizer* column, const ThemeData& theme, const ListPageSpec& spec)
{
    ListPage page;
    auto* intro = new wxStaticText(dialog, wxID_ANY, spec.intro);
    intro->Wrap(spec.introWrap);
    column->Add(intro, 0, wxALL, 12);
    page.list = new wxListCtrl(dialog, spec.listId, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES);
    for (const ListColumn& c : spec.columns)
        page.list->AppendColumn(c.heading, wxLIST_FORMAT_LEFT, c.width);
    column->Add(page.list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    column->Add(MakeListButtonRow(dialog, theme, spec.family, spec.addId, spec.addLabel, spec.editId, spec.deleteId,
                                  page.buttons),
                0, wxEXPAND | wxALL, 12);
    return page;
}

void BindListPage(const ListPage& page, const ListPageActions& actions)
{
    page.buttons.add->Bind(wxEVT_BUTTON, [f = actions.add](wxCommandEvent&) { f(); });
    page.buttons.edit->Bind(wxEVT_BUTTON, [f = actions.edit](wxCommandEvent&) { f(); });
    page.buttons.remove->Bind(wxEVT_BUTTON, [f = actions.remove](wxCommandEvent&) { f(); });
    page.list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [f = actions.edit](wxListEvent&) { f(); });
    page.list->Bind(wxEVT_LIST_ITEM_SELECTED, [f = actions.selectionChanged](wxListEvent&) { f(); });
    page.list->Bind(wxEVT_LIST_ITEM_DESELECTED, [f = actions.selectionChanged](wxListEvent&) { f(); });
}

void SelectRow(wxListCtrl* list, long row)
{
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list->EnsureVisible(row);
}

long SelectedRow(const wxListCtrl* list)
{
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void EnableRowButtons(const wxListCtrl* list, wxButton* edit, wxButton* remove)
{
    const bool selected = list->GetSelectedItemCount() > 0;
    edit->Enable(selected);
    remove->Enable(selected);
}

wxPanel* MakeHairline(wxWindow* parent, const ThemeData& theme)
{
    auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxBORDER_NONE | wxTAB_TRAVERSAL);
    line->SetMinSize(wxSize(-1, 1));
    line->SetBackgroundColour(theme.border);
    return line;
}

void ApplyDialogTheme(wxWindow* dialog, const ThemeData& theme, const StyledParts& parts)
{
    dialog->SetBackgroundColour(theme.surfaceBackground);
    if (parts.reportList) {
        parts.reportList->SetBackgroundColour(theme.composerBackground);
        parts.reportList->SetForegroundColour(theme.text);
    }
    ApplyDialogThemeRecursive(dialog, theme.text, theme.inputBackground, theme.text);
    for (wxButton* b : parts.accent) {
        b->SetBackgroundColour(theme.accent);
        b->SetForegroundColour(theme.textOnAccent);
    }
    for (wxButton* b : parts.danger) {
        b->SetBackgroundColour(theme.danger);
        b->SetForegroundColour(theme.textOnDanger);
    }
    for (wxButton* b : parts.flat) {
        b->SetBackgroundColour(theme.surfaceBackground);
        b->SetForegroundColour(theme.textSecondary);
    }
    for (wxWindow* hint : parts.hints)
        hint->SetForegroundColour(theme.textSecondary);
}

}  // namespace vt_dialog_look
