// Small modal prompts drawn in the active colour theme: one line of text, or one entry of a list
// (with an optional detail line and Delete through a callback); the buttons they share; and the
// one function every caller shows them with.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include <functional>

#include "app/base/themes.h"

class wxButton;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

// Gives a button or label at least `width` x `height`, and more where its label needs it (call
// again after changing the label): a fixed size would cut a label longer in the user's font.
void VtFitToLabel(wxWindow* control, int width, int height);

// Sets `control`'s colours so its text reads at 4.5:1 or better on its background: the text
// moves where it can, else the background (a filled button's colour). Disabled, the control
// looks it (see VtFadeWhenDisabled).
void VtSetReadableColours(wxWindow* control, const wxColour& background, const wxColour& text);

// Disabled, `control` shows its colours faded into its parent's background and greyed, its text
// still readable; enabled, the colours it has now. Called again after its colours change.
void VtFadeWhenDisabled(wxWindow* control);

wxButton* VtMakeThemedAccentButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                   const ThemeData& theme, int height);
wxButton* VtMakeThemedDangerButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                   const ThemeData& theme, int height);
wxButton* VtMakeThemedFlatButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                 const ThemeData& theme, int height);

// Shows `dialog` modally and returns its result (wxID_OK, wxID_CANCEL, ...). Nothing is dimmed.
int VtShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dim);

// Replaces how VtShowModalWithScrim shows a dialog, so tests fill it in and answer without a
// modal loop. An empty function restores ShowModal. Returns the previous hook.
using VtShowModalHook = std::function<int(wxDialog& dialog)>;
VtShowModalHook VtSetShowModalHook(VtShowModalHook hook);

class VtThemedTextEntryDialog : public wxDialog {
public:
    VtThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme, const wxString& title,
                            const wxString& prompt, const wxString& okLabel);
    ~VtThemedTextEntryDialog() override;

    // The text exactly as typed (not trimmed).
    wxString GetValue() const;

    wxTextCtrl* Field() const { return field_; }
    wxButton* OkButton() const { return okButton_; }

private:
    void UpdateOkButton();
    void OnEnter(wxCommandEvent& event);

    ThemeData theme_;
    wxTextCtrl* field_ = nullptr;
    wxButton* okButton_ = nullptr;
};

class VtThemedSingleChoiceDialog : public wxDialog {
public:
    using DeleteHandler = std::function<bool(int index, const wxString& text)>;

    VtThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme, const wxString& title,
                               const wxString& prompt, const wxArrayString& entries,
                               const wxString& okLabel);
    ~VtThemedSingleChoiceDialog() override;

    // Index of the selected entry, -1 when none.
    int GetSelection() const;
    // One detail text per entry; shows the detail line under the list.
    void SetItemDetails(const wxArrayString& details);
    // Called on Delete with the selected entry; returning true removes the entry.
    void SetDeleteHandler(DeleteHandler handler);

    wxListBox* List() const { return list_; }
    wxStaticText* DetailLine() const { return detail_; }
    wxButton* OkButton() const { return okButton_; }

private:
    void UpdateOkButton();
    void UpdateDetail();
    void OnCharHook(wxKeyEvent& event);
    bool DeleteSelected();

    ThemeData theme_;
    wxListBox* list_ = nullptr;
    wxStaticText* detail_ = nullptr;
    wxArrayString details_;
    wxButton* okButton_ = nullptr;
    DeleteHandler deleteHandler_;
};
