// Themed text-entry and single-choice dialogs.
#include "app/base/gui/themed_dialogs.h"

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/native_controls.h"
#include "app/base/gui/wx_rgb.h"
#include "app/base/readable_colour.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

constexpr int kGap = 12;
// Counted once for each side of the label: in VtFitToLabel a borderless button whose text is 100
// pixels wide asks for 100 + 2 * 14 = 128.
constexpr int kButtonPadding = 14;
constexpr int kDetailWrap = 560;
constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

// The one slot for the hook, built on first use. It is handed out by reference so that
// VtSetShowModalHook can swap its content in place.
VtShowModalHook& ShowModalHook()
{
    static VtShowModalHook hook;
    return hook;
}

// The shared body of the three themed button makers, which differ only in the theme colours they
// pass. The font is set before the label is measured, as the fitted size depends on it.
wxButton* MakeButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxColour& background,
                     const wxColour& foreground, int height)
{
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    button->SetFont(wxFont(wxFontInfo(13).Weight(600)));
    // A width of -1 always loses to the measured width, so the label alone decides how wide the
    // button is.
    VtFitToLabel(button, -1, height);
    VtSetReadableColours(button, background, foreground);
    return button;
}

// Background and font of both dialogs; set before the children are made so they inherit the font.
void StyleDialog(wxDialog* dialog, const ThemeData& theme)
{
    dialog->SetBackgroundColour(theme.surfaceBackground);
    dialog->SetFont(wxFont(wxFontInfo(15)));
}

// The prompt as the name of the field or list it asks for: its first line, without the colon.
wxString SpokenPrompt(const wxString& prompt)
{
    // "Name:\nMore help" becomes "Name". The trim comes before the colon test, so a space after
    // the colon does not hide it.
    wxString line = prompt.BeforeFirst('\n');
    line.Trim();
    if (line.EndsWith(":"))
        line.RemoveLast();
    return line;
}

wxStaticText* MakePrompt(wxDialog* dialog, const ThemeData& theme, const wxString& prompt)
{
    auto* label = new wxStaticText(dialog, wxID_ANY, prompt);
    label->SetForegroundColour(theme.text);
    return label;
}

// Adds the hairline and the OK / Cancel row; returns the OK button.
wxButton* AddButtonRow(wxDialog* dialog, wxBoxSizer* column, const ThemeData& theme, const wxString& okLabel)
{
    auto* hairline = new VtNoFocusPanel(dialog, wxSize(-1, 1));
    hairline->SetBackgroundColour(theme.border);
    hairline->SetMinSize(wxSize(-1, 1));
    column->Add(hairline, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);

    // The standard ids matter: the button sizer places the two by them, and FinishLayout names the
    // same ids for accepting and cancelling.
    auto* ok = VtMakeThemedAccentButton(dialog, wxID_OK, okLabel, theme, 32);
    auto* cancel = VtMakeThemedFlatButton(dialog, wxID_CANCEL, "Cancel", theme, 32);
    // MakeButton fitted each button to its label only; this second fit gives short labels such as
    // "OK" a common least width of 96.
    VtFitToLabel(ok, 96, 32);
    VtFitToLabel(cancel, 96, 32);
    // The desktop's own order of the two buttons.
    auto* row = new wxStdDialogButtonSizer();
    row->AddButton(ok);
    row->AddButton(cancel);
    // AddButton only notes each button by its id; Realize is what puts them into the row, so it
    // has to follow both calls.
    row->Realize();
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
    return ok;
}

// Call this once the column holds all its items, since the first size comes from them. The size is
// the larger of fit and minimum in each direction: a fit of 380 x 210 with a minimum of 420 x 190
// gives 420 x 210.
void FinishLayout(wxDialog* dialog, wxBoxSizer* column, const wxSize& minSize, wxButton* ok)
{
    dialog->SetSizerAndFit(column);
    // Has to follow SetSizerAndFit, which sets a minimum of its own from the sizer and would
    // replace this one.
    dialog->SetMinSize(minSize);
    wxSize size = dialog->GetSize();
    size.IncTo(minSize);
    dialog->SetSize(size);
    dialog->Centre(wxBOTH);
    dialog->SetAffirmativeId(wxID_OK);
    dialog->SetEscapeId(wxID_CANCEL);
    ok->SetDefault();
}

// Ends the dialog with `code` whether it runs modally or (in tests) modelessly.
void EndWith(wxDialog* dialog, int code)
{
    // Hide carries no result, so the code is stored first for a modeless dialog; EndModal may be
    // called only while the modal loop runs.
    dialog->SetReturnCode(code);
    if (dialog->IsModal())
        dialog->EndModal(code);
    else
        dialog->Hide();
}

}  // namespace

void VtFitToLabel(wxWindow* control, int width, int height)
{
    // Drops the cached best size, which may still belong to an earlier label or font.
    control->InvalidateBestSize();
    wxSize best = control->GetBestSize();
    // A borderless button draws its own colour to its edges: its text keeps a margin inside it.
    if (dynamic_cast<wxButton*>(control) && control->HasFlag(wxBORDER_NONE) && !control->GetLabel().empty())
        best.x = std::max(best.x, control->GetTextExtent(control->GetLabel()).x + 2 * kButtonPadding);
    // The request is a lower bound: asked for 96 x 32, a control that needs 128 x 30 becomes 128 x
    // 32.
    const wxSize size(std::max(width, best.x), std::max(height, best.y));
    control->SetMinSize(size);
    control->SetSize(size);  // what a control outside a sizer shows
}

void VtSetReadableColours(wxWindow* control, const wxColour& background, const wxColour& text)
{
    const auto [readable, behind] = ReadablePair(vt::ToRgb(text), vt::ToRgb(background));
    control->SetBackgroundColour(behind);
    control->SetForegroundColour(readable);
    // Comes last because it reads both colours back from the control.
    VtFadeWhenDisabled(control);
}

void VtFadeWhenDisabled(wxWindow* control)
{
    // The parent's background is read now, not when the control is disabled, so the parent must
    // have its colours first; StyleDialog runs before any child is made for this reason too.
    const wxWindow* parent = control->GetParent();
    const auto disabled = vt_colour::DisabledOn(vt::ToRgb(control->GetForegroundColour()),
                                                vt::ToRgb(control->GetBackgroundColour()),
                                                parent ? vt::ToRgb(parent->GetBackgroundColour()) : vt::Rgb{});
    VtSetDisabledColours(control, disabled.background, disabled.text);
}

wxButton* VtMakeThemedAccentButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                   const ThemeData& theme, int height)
{
    return MakeButton(parent, id, label, theme.accent, theme.textOnAccent, height);
}

wxButton* VtMakeThemedFlatButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                 const ThemeData& theme, int height)
{
    return MakeButton(parent, id, label, theme.surfaceBackground, theme.textSecondary, height);
}

wxButton* VtMakeThemedDangerButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                   const ThemeData& theme, int height)
{
    return MakeButton(parent, id, label, theme.danger, theme.textOnDanger, height);
}

int VtShowModalWithScrim(wxWindow* /*parent*/, wxDialog* dialog, bool /*dim*/)
{
    // No dialog counts as a cancelled one, so callers need no separate case for it.
    if (!dialog)
        return wxID_CANCEL;
    if (const VtShowModalHook& hook = ShowModalHook())
        return hook(*dialog);
    return dialog->ShowModal();
}

VtShowModalHook VtSetShowModalHook(VtShowModalHook hook)
{
    // Returning the old hook lets a caller put it back when done.
    return std::exchange(ShowModalHook(), std::move(hook));
}

// ---- text entry ----

VtThemedTextEntryDialog::VtThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme,
                                                 const wxString& title, const wxString& prompt,
                                                 const wxString& okLabel)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kDialogStyle), theme_(theme)
{
    VtKeepKeyboardFocus(this);
    StyleDialog(this, theme_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(MakePrompt(this, theme_, prompt), 0, wxALL, kGap);

    // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER and OnEnter would not
    // run.
    field_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(340, -1),
                            wxTE_PROCESS_ENTER);
    // The theme's field colours: the desktop's would put a dark field in a light dialog (and
    // the other way round) whenever the desktop's theme differs from the program's.
    field_->SetBackgroundColour(theme_.inputBackground);
    field_->SetForegroundColour(theme_.text);
    VtSetAccessibleName(field_, SpokenPrompt(prompt), VtAccessibleRole::kText);
    column->Add(field_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);

    okButton_ = AddButtonRow(this, column, theme_, okLabel);
    FinishLayout(this, column, wxSize(420, 190), okButton_);
    // The field is still empty here, so OK starts out disabled.
    UpdateOkButton();

    // SetValue sends this event too, so a text filled in through Field() also updates OK;
    // ChangeValue would not.
    field_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOkButton(); });
    field_->Bind(wxEVT_TEXT_ENTER, &VtThemedTextEntryDialog::OnEnter, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            CallAfter([this] {
                // A text given to edit is selected whole, so typing replaces it.
                field_->SetFocus();
                field_->SelectAll();
            });
        event.Skip();
    });
}

VtThemedTextEntryDialog::~VtThemedTextEntryDialog() = default;

wxString VtThemedTextEntryDialog::GetValue() const
{
    return field_ ? field_->GetValue() : wxString();
}

void VtThemedTextEntryDialog::UpdateOkButton()
{
    // Trimming works on this copy. Blanks alone keep OK disabled, while " a " enables it and
    // GetValue still returns the blanks.
    wxString text = field_->GetValue();
    okButton_->Enable(!text.Trim(true).Trim(false).empty());
}

void VtThemedTextEntryDialog::OnEnter(wxCommandEvent&)
{
    // Enter in the field does not go through the button, so the button's state is checked here to
    // keep a blank text from being accepted.
    if (okButton_->IsEnabled())
        EndWith(this, wxID_OK);
}

// ---- single choice ----

VtThemedSingleChoiceDialog::VtThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme,
                                                       const wxString& title, const wxString& prompt,
                                                       const wxArrayString& entries,
                                                       const wxString& okLabel)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kDialogStyle), theme_(theme)
{
    VtKeepKeyboardFocus(this);
    StyleDialog(this, theme_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(MakePrompt(this, theme_, prompt), 0, wxALL, kGap);

    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(560, 210), entries,
                          wxLB_SINGLE | wxBORDER_SIMPLE);
    list_->SetBackgroundColour(theme_.inputBackground);
    list_->SetForegroundColour(theme_.text);
    VtSetAccessibleName(list_, SpokenPrompt(prompt), VtAccessibleRole::kList);
    // The proportion of 1 gives the list all extra height when the dialog is enlarged; the other
    // rows keep theirs.
    column->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);

    // wxST_NO_AUTORESIZE keeps the label's size when its text changes. It stays hidden, and takes
    // no room in the column, until SetItemDetails shows it.
    detail_ = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(kDetailWrap, 34),
                               wxST_NO_AUTORESIZE);
    detail_->SetForegroundColour(theme_.textSecondary);
    detail_->Hide();
    column->Add(detail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);

    okButton_ = AddButtonRow(this, column, theme_, okLabel);
    FinishLayout(this, column, wxSize(620, 360), okButton_);

    if (!list_->IsEmpty())
        list_->SetSelection(0);
    // SetSelection sends no event, so the button is brought up to date by hand; with an empty list
    // it ends up disabled.
    UpdateOkButton();

    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        UpdateOkButton();
        UpdateDetail();
    });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        if (okButton_->IsEnabled())
            EndWith(this, wxID_OK);
    });
    // The char hook reaches the dialog before the key goes to the focused child, so Delete works
    // whichever control has the focus.
    Bind(wxEVT_CHAR_HOOK, &VtThemedSingleChoiceDialog::OnCharHook, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            CallAfter([this] { list_->SetFocus(); });
        event.Skip();
    });
}

VtThemedSingleChoiceDialog::~VtThemedSingleChoiceDialog() = default;

int VtThemedSingleChoiceDialog::GetSelection() const
{
    return list_ ? list_->GetSelection() : wxNOT_FOUND;
}

void VtThemedSingleChoiceDialog::SetItemDetails(const wxArrayString& details)
{
    details_ = details;
    // Shown before measuring, as the sizer skips hidden items and UpdateDetail returns early while
    // the label is hidden.
    detail_->Show();
    // As high as the longest detail wraps to: a Skill's description runs to a few lines.
    int tallest = 0;
    // The label itself serves as the ruler: each text is put in, wrapped and measured. It is left
    // holding the last one, which the closing UpdateDetail replaces.
    for (const wxString& text : details_) {
        detail_->SetLabelText(text);
        detail_->Wrap(kDetailWrap);
        detail_->InvalidateBestSize();
        tallest = std::max(tallest, detail_->GetBestSize().y);
    }
    detail_->SetMinSize(wxSize(kDetailWrap, tallest));
    wxSize size = GetSizer()->ComputeFittingWindowSize(this);
    // The dialog only grows here; a size already larger than the fit is kept.
    size.IncTo(GetSize());
    SetSize(size);
    if (!IsShown())
        Centre(wxBOTH);  // centred again at its new height
    Layout();
    UpdateDetail();
}

void VtThemedSingleChoiceDialog::SetDeleteHandler(DeleteHandler handler)
{
    deleteHandler_ = std::move(handler);
}

void VtThemedSingleChoiceDialog::UpdateOkButton()
{
    okButton_->Enable(list_->GetSelection() != wxNOT_FOUND);
}

void VtThemedSingleChoiceDialog::UpdateDetail()
{
    if (!detail_->IsShown())
        return;
    const int sel = list_->GetSelection();
    // There may be fewer details than entries: with 3 entries and 2 details, selecting index 2
    // shows an empty line.
    const bool has = sel != wxNOT_FOUND && static_cast<size_t>(sel) < details_.size();
    detail_->SetLabelText(has ? details_[static_cast<size_t>(sel)] : wxString());  // an "&" shows as one
    detail_->Wrap(kDetailWrap);
}

// A Delete that DeleteSelected handled stops here; other keys, and Delete with no handler or no
// selection, go on to the focused control.
void VtThemedSingleChoiceDialog::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && DeleteSelected())
        return;
    event.Skip();
}

// The result says whether the key was used, not whether an entry went: it is true as well when the
// handler refuses.
bool VtThemedSingleChoiceDialog::DeleteSelected()
{
    const int sel = list_ ? list_->GetSelection() : wxNOT_FOUND;
    if (!deleteHandler_ || sel == wxNOT_FOUND)
        return false;
    // The handler runs while the entry is still in the list, so the index and text it gets match
    // what is shown.
    if (deleteHandler_(sel, list_->GetString(static_cast<unsigned>(sel)))) {
        list_->Delete(static_cast<unsigned>(sel));
        // Details are matched to entries by index, so the same index goes from both, or later
        // entries would show their neighbour's text.
        if (static_cast<size_t>(sel) < details_.size())
            details_.RemoveAt(static_cast<size_t>(sel));
        const int remaining = static_cast<int>(list_->GetCount());
        // The selection stays at the same index, or moves to the new last entry: deleting index 2
        // of 3 selects 1, deleting index 0 selects 0 again. When nothing remains, OK is disabled
        // below.
        if (remaining > 0)
            list_->SetSelection(std::min(sel, remaining - 1));
        UpdateOkButton();
        UpdateDetail();
    }
    return true;
}
