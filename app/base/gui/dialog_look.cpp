// Themed buttons, hairlines and the theming walk of the dialogs.
#include "app/base/gui/dialog_look.h"

#include <wx/sizer.h>

#include <algorithm>
#include <memory>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/gui/toolkit_focus.h"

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
        } else if (wxDynamicCast(child, wxTextCtrl) || wxDynamicCast(child, wxComboBox)) {
            // A field left to the toolkit takes the desktop theme's colours: dark fields in a
            // light dialog under a dark desktop theme.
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

wxPanel* MakeListFrame(wxWindow* parent, const ThemeData& theme)
{
    auto* frame = new VtNoFocusPanel(parent);
    frame->SetBackgroundColour(theme.border);
    return frame;
}

void MarkListFocus(wxListCtrl* list, wxWindow* frame, const ThemeData& theme)
{
    const auto marked = [frame, accent = theme.accent, border = theme.border](bool focused) {
        frame->SetBackgroundColour(focused ? accent : border);
        frame->Refresh();
    };
    // The keyboard's focus lands on a row (the list draws its mark there), not on nothing. The
    // list hands the focus to its inner window: both are watched.
    std::vector<wxWindow*> takers{list};
    for (wxWindow* child : list->GetChildren())
        takers.push_back(child);
    for (wxWindow* taker : takers) {
        taker->Bind(wxEVT_SET_FOCUS, [list, marked](wxFocusEvent& event) {
            event.Skip();
            marked(true);
            if (list->GetItemCount() > 0 && list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED) < 0)
                list->SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        });
        taker->Bind(wxEVT_KILL_FOCUS, [marked](wxFocusEvent& event) {
            event.Skip();
            marked(false);
        });
    }
}

void SetHeaderColour(wxListCtrl* list, const wxColour& text)
{
    // Left to the toolkit the captions keep the colour of the theme the program started in:
    // white on a light header after a switch.
    for (wxWindow* child : list->GetChildren())
        if (static_cast<void*>(child) == static_cast<void*>(list->m_headerWin)) {
            child->SetForegroundColour(text);
            child->Refresh();
        }
}

ListPage AddListPage(wxWindow* dialog, wxBoxSizer* column, const ThemeData& theme, const ListPageSpec& spec)
{
    ListPage page;
    auto* intro = new wxStaticText(dialog, wxID_ANY, spec.intro);
    intro->Wrap(spec.introWrap);
    column->Add(intro, 0, wxALL, 12);
    auto* frame = MakeListFrame(dialog, theme);
    page.list = new wxListCtrl(frame, spec.listId, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES);
    for (const ListColumn& c : spec.columns)
        page.list->AppendColumn(c.heading, wxLIST_FORMAT_LEFT, c.width);
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(dialog))  // the list is what the window is about
        VtSetAccessibleName(page.list, top->GetTitle(), VtAccessibleRole::kTable);
    auto* framed = new wxBoxSizer(wxVERTICAL);
    framed->Add(page.list, 1, wxEXPAND | wxALL, 2);
    frame->SetSizer(framed);
    MarkListFocus(page.list, frame, theme);
    column->Add(frame, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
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

namespace {

// Scrolls `page` so that `focused`, inside it, shows whole.
void ShowInPage(wxScrolledWindow* page, wxWindow* focused)
{
    int unitX = 0, unitY = 0;
    page->GetScrollPixelsPerUnit(&unitX, &unitY);
    if (!focused || focused == page || !page->IsDescendant(focused) || unitY <= 0)
        return;
    const wxRect shown(wxPoint(0, 0), page->GetClientSize());
    const wxRect at(page->ScreenToClient(focused->GetScreenPosition()), focused->GetSize());
    int x = 0, y = 0;
    page->GetViewStart(&x, &y);
    int top = y * unitY;
    constexpr int kMargin = 8;
    // The page starts at a whole scroll unit: rounded towards the control, so that no pixel of it
    // stays out of view.
    if (at.y < 0)
        top = std::max(0, top + at.y - kMargin) / unitY;
    else if (at.GetBottom() > shown.GetBottom())
        top = (top + std::min(at.y, at.GetBottom() - shown.GetBottom() + kMargin) + unitY - 1) / unitY;
    else
        return;
    page->Scroll(-1, std::max(0, top));
}

}  // namespace

void KeepFocusInView(wxScrolledWindow* page)
{
    // The event names the page's child that holds the focus (the panel of all the controls), not
    // the control itself.
    page->Bind(wxEVT_CHILD_FOCUS, [page](wxChildFocusEvent& event) {
        event.Skip();
        ShowInPage(page, wxWindow::FindFocus());
    });
    // The toolkit sends no such event for a control whose focus goes to a part of its own (the
    // button inside a drop-down list): the page looks, once the window is idle, where GTK has
    // put the focus since it last looked.
    auto seen = std::make_shared<void*>(nullptr);
    page->Bind(wxEVT_IDLE, [page, seen](wxIdleEvent& event) {
        event.Skip();
        void* focus = VtToolkitFocus(page);
        if (focus == *seen)
            return;
        *seen = focus;
        if (focus)
            ShowInPage(page, VtWindowHolding(page, focus));
    });
}

wxPanel* MakeHairline(wxWindow* parent, const ThemeData& theme)
{
    auto* line = new VtNoFocusPanel(parent, wxSize(-1, 1));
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
        if (auto* list = dynamic_cast<wxListCtrl*>(parts.reportList))
            SetHeaderColour(list, theme.text);
    }
    ApplyDialogThemeRecursive(dialog, theme.text, theme.inputBackground, theme.text);
    for (wxButton* b : parts.accent)
        VtSetReadableColours(b, theme.accent, theme.textOnAccent);
    for (wxButton* b : parts.danger)
        VtSetReadableColours(b, theme.danger, theme.textOnDanger);
    for (wxButton* b : parts.flat)
        VtSetReadableColours(b, theme.surfaceBackground, theme.textSecondary);
    for (wxWindow* hint : parts.hints)
        hint->SetForegroundColour(theme.textSecondary);
}

}  // namespace vt_dialog_look
