// The provider editor's connection pane at work: which sections a provider kind shows, the retry
// panel of a keyless server that does not answer, the key set and key name choices, and the key
// entry's buttons.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <Poco/URI.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "dialogs/providers/key_display.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

namespace {

// Where the server of `baseUrl` is, as the retry notes name it: "port N", else its host.
std::string ServerPlace(const std::string& baseUrl)
{
    try {
        const Poco::URI uri(baseUrl);
        // Poco fills in the scheme's well-known port when none is written.
        if (!uri.getScheme().empty() && !uri.getHost().empty())
            return "port " + std::to_string(uri.getPort());
    } catch (const Poco::Exception&) {
    }
    return vt_providers::HostOfUrl(baseUrl);
}

}  // namespace

// The panel is built hidden with an empty title. ShowRetry fills the title and shows it, HideRetry
// takes it away.
wxWindow* EndpointEditDialog::BuildRetryPanel(wxWindow* parent)
{
    m_retry.m_retryPanel = new wxPanel(parent, wxID_ANY);
    m_retry.m_retryPanel->SetBackgroundColour(Colour(0));
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_retry.m_retryTitle = new wxStaticText(m_retry.m_retryPanel, wxID_ANY, wxString());
    m_retry.m_retryTitle->SetFont(wxFont(wxFontInfo(10).Weight(600)));
    m_retry.m_retryTitle->SetForegroundColour(Colour(24));
    column->Add(m_retry.m_retryTitle, 0, wxEXPAND | wxBOTTOM, 4);
    auto* explanation = new wxStaticText(m_retry.m_retryPanel, wxID_ANY, wxString());
    // The inset of 20 is the panel's own margin, 10 px on each side, which the wrapping width has
    // to give up.
    SetPaneText(explanation,
                "The server isn't running, or it stopped when its window closed. Start it, wait for its ready line, "
                "then retry.",
                20);
    m_notes.push_back(explanation);
    column->Add(explanation, 0, wxEXPAND | wxBOTTOM, 6);
    // The label is a text of its own beside a bare check box, so that it wraps in the narrow
    // column at any font size (a check box's own label never wraps, and GTK refuses to draw one
    // squeezed below its label's width).
    m_retry.m_keepChecking = new wxCheckBox(m_retry.m_retryPanel, wxID_ANY, wxString());
    m_retry.m_keepChecking->SetValue(true);
    // Shared by the box and its label, and copied into both handlers because they outlive this
    // function. Ticking arms the timer only while the panel is up and no fetch runs; otherwise a
    // check could start for a panel nobody sees or overlap the running one.
    const auto keepCheckingChanged = [this](bool checked) {
        if (!checked)
            m_retry.m_retryTimer->Stop();
        else if (m_retry.m_retryPanel->IsShown() && !m_fetchRunning)
            m_retry.m_retryTimer->StartOnce(5000);
    };
    m_retry.m_keepChecking->Bind(wxEVT_CHECKBOX, [keepCheckingChanged](wxCommandEvent& e) { keepCheckingChanged(e.IsChecked()); });
    auto* keepCheckingLabel = new wxStaticText(m_retry.m_retryPanel, wxID_ANY, wxString());
    // The label loses the panel's margins (20), the box's own width and the 4 px gap between them,
    // so its wrapped lines end inside the panel.
    SetPaneText(keepCheckingLabel, "Keep checking every 5 seconds", 20 + m_retry.m_keepChecking->GetBestSize().x + 4);
    m_retry.m_keepCheckingLabel = keepCheckingLabel;
    keepCheckingLabel->Bind(wxEVT_LEFT_UP, [this, keepCheckingChanged](wxMouseEvent&) {
        // SetValue sends no check box event, so a click on the label has to run the shared handler
        // itself.
        m_retry.m_keepChecking->SetValue(!m_retry.m_keepChecking->GetValue());
        keepCheckingChanged(m_retry.m_keepChecking->GetValue());
    });
    auto* keepCheckingRow = new wxBoxSizer(wxHORIZONTAL);
    keepCheckingRow->Add(m_retry.m_keepChecking, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    keepCheckingRow->Add(keepCheckingLabel, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(keepCheckingRow, 0, wxEXPAND);
    auto* margin = new wxBoxSizer(wxVERTICAL);
    margin->Add(column, 1, wxEXPAND | wxALL, 10);
    m_retry.m_retryPanel->SetSizer(margin);
    m_retry.m_retryPanel->Hide();
    return m_retry.m_retryPanel;
}

// Both timers are owned by the dialog, so their events arrive there and are told apart by timer
// id. Binding in this constructor works because the dialog's wxWidgets base is already built when
// its members are.
EndpointEditDialog::RetryPart::RetryPart(EndpointEditDialog* owner)
    : m_retryTimer(std::make_unique<wxTimer>(owner)), m_slowTimer(std::make_unique<wxTimer>(owner))
{
    owner->Bind(wxEVT_TIMER, [owner](wxTimerEvent&) { owner->FireRetryTimer(); }, m_retryTimer->GetId());
    owner->Bind(wxEVT_TIMER, [owner](wxTimerEvent&) { owner->ShowFetchStillWaiting(); }, m_slowTimer->GetId());
}

// Stops the countdown but leaves the panel and its check box as they are; HideRetry also removes
// the panel.
void EndpointEditDialog::PauseRetry() { m_retry.m_retryTimer->Stop(); }

// Ends the waiting side of a fetch: the slow notice is disarmed and the control object released.
// With `cancel` the request is told to stop first, which has to come before the reset because the
// pointer is gone afterwards.
void EndpointEditDialog::EndFetchWait(bool cancel)
{
    m_retry.m_slowTimer->Stop();
    if (cancel && m_retry.m_fetchControl)
        m_retry.m_fetchControl->Cancel();
    m_retry.m_fetchControl.reset();
}

void EndpointEditDialog::ShowFetchStillWaiting()
{
    // The timer may fire just as the fetch ends, so the state is checked again here. The ChatGPT
    // plan does not use these messages.
    if (!m_fetchRunning || m_preset == 3)
        return;
    // The server took the request: it is not "nothing listening", whatever an earlier try said.
    HideRetry();
    const std::string base = vt_providers::NormalizeBaseUrl(Trim(m_baseUrlField->GetValue()));
    SetModelStatus("Waiting for the model list from " + base + "...", kToneNormal);
    // When TestHoldsStatus says the footer is taken, its text is left alone and only the model
    // pane reports the wait.
    if (!TestHoldsStatus())
        SetFetchStatus("The server on " + ServerPlace(base) +
                       " is slow to answer. Still waiting for its model list; it shows here when it comes.");
}

// Builds two alternatives, the card of a saved key and the entry for a new one. Both exist from
// the start, and UpdateKeyCard decides which is seen.
wxWindow* EndpointEditDialog::BuildKeySection(wxWindow* parent)
{
    m_key.m_keySection = new wxPanel(parent, wxID_ANY);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(MakeCaption(m_key.m_keySection, "API KEY"), 0, wxBOTTOM, 4);

    // The card of a saved key: what is saved, masked, and where it is kept.
    m_key.m_keyCard = new wxPanel(m_key.m_keySection, wxID_ANY);
    m_key.m_keyCard->SetBackgroundColour(Colour(0));
    auto* card = new wxBoxSizer(wxVERTICAL);
    m_key.m_keyCardTitle = new wxStaticText(m_key.m_keyCard, wxID_ANY, wxString());
    m_key.m_keyCardMask = new wxStaticText(m_key.m_keyCard, wxID_ANY, wxString());
    m_key.m_keyCardMask->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
    m_key.m_keyCardNote = new wxStaticText(m_key.m_keyCard, wxID_ANY, wxString());
    m_key.m_keyCardNote->SetFont(wxFont(wxFontInfo(9)));
    m_notes.push_back(m_key.m_keyCardNote);
    m_key.m_replaceKey =
        vt_dialog_look::MakeFlatButton(m_key.m_keyCard, wxID_ANY, "Replace key", *m_theme, vt_dialog_look::Family::Providers, 26);
    card->Add(m_key.m_keyCardTitle, 0, wxEXPAND | wxBOTTOM, 2);
    card->Add(m_key.m_keyCardMask, 0, wxEXPAND | wxBOTTOM, 2);
    card->Add(m_key.m_keyCardNote, 0, wxBOTTOM, 6);
    card->Add(m_key.m_replaceKey);
    auto* cardMargin = new wxBoxSizer(wxVERTICAL);
    cardMargin->Add(card, 1, wxEXPAND | wxALL, 10);
    m_key.m_keyCard->SetSizer(cardMargin);
    column->Add(m_key.m_keyCard, 0, wxEXPAND | wxBOTTOM, 6);

    // The entry for a new key.
    m_key.m_keyEntry = new wxPanel(m_key.m_keySection, wxID_ANY);
    auto* entry = new wxBoxSizer(wxVERTICAL);
    // The masked and the plain field take turns in the same place. m_apiKeyField points at the one
    // in use, so the rest of the dialog should read the key through it and not through either
    // field directly.
    m_key.m_apiKeyMasked = new wxTextCtrl(m_key.m_keyEntry, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    m_key.m_apiKeyPlain = new wxTextCtrl(m_key.m_keyEntry, wxID_ANY);
    m_key.m_apiKeyPlain->Hide();
    m_apiKeyField = m_key.m_apiKeyMasked;
    for (wxTextCtrl* t : {m_key.m_apiKeyMasked, m_key.m_apiKeyPlain}) {
        t->SetHint("Paste your API key");
        VtSetAccessibleName(t, "API key", VtAccessibleRole::kText);
        entry->Add(t, 0, wxEXPAND | wxBOTTOM, 6);
        // Each edit of the key drops the fetch made with the old one. Code that fills the field
        // uses ChangeValue, which does not come through here.
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            InvalidateFetch();
            UpdateKeyCard();
        });
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_key.m_showKey = new wxCheckBox(m_key.m_keyEntry, wxID_ANY, "Show key");
    m_key.m_getKey =
        vt_dialog_look::MakeFlatButton(m_key.m_keyEntry, wxID_ANY, "Get a key", *m_theme, vt_dialog_look::Family::Providers, 26);
    row->Add(m_key.m_showKey, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    row->Add(m_key.m_getKey, 0, wxALIGN_CENTER_VERTICAL);
    entry->Add(row, 0, wxEXPAND);
    m_key.m_keyEntry->SetSizer(entry);
    column->Add(m_key.m_keyEntry, 0, wxEXPAND);

    auto* note = new wxStaticText(m_key.m_keySection, wxID_ANY, wxString());
    SetPaneText(note, "Keys are typed here only, never in chat.");
    m_notes.push_back(note);
    column->Add(note, 0, wxTOP, 6);
    // The extra line is created only when there is a key store and it returns a notice; without a
    // store the notice counts as empty.
    if (const std::string notice = m_secrets ? m_secrets->ProtectionNotice() : std::string(); !notice.empty()) {
        m_key.m_keyNotice = new wxStaticText(m_key.m_keySection, wxID_ANY, wxString());
        SetPaneText(m_key.m_keyNotice, U8(notice));
        m_notes.push_back(m_key.m_keyNotice);
        column->Add(m_key.m_keyNotice, 0, wxTOP, 4);
    }
    m_key.m_keySection->SetSizer(column);

    m_key.m_showKey->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnShowKey(e.IsChecked()); });
    m_key.m_getKey->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetKey(); });
    m_key.m_replaceKey->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnReplaceKey(); });
    return m_key.m_keySection;
}

void EndpointEditDialog::ShowRetry(const std::string& baseUrl, bool listening)
{
    const std::string target = ServerPlace(baseUrl);
    SetPaneText(m_retry.m_retryTitle,
                U8(listening ? "The server on " + target + " is slow to answer" : "Nothing is listening on " + target),
                20);
    m_retry.m_retryPanel->Show();
    // The timer is a one-shot, so one call buys one check after 5 seconds. Checking goes on only
    // as long as this method is called again after a try that failed.
    if (m_retry.m_keepChecking->GetValue())
        m_retry.m_retryTimer->StartOnce(5000);
    RelayoutConnectionPane();
}

void EndpointEditDialog::HideRetry()
{
    m_retry.m_retryTimer->Stop();
    // The relayout is skipped when the panel was not visible, which matters because typing in the
    // address field calls this at each change.
    if (m_retry.m_retryPanel && m_retry.m_retryPanel->IsShown()) {
        m_retry.m_retryPanel->Hide();
        RelayoutConnectionPane();
    }
}

void EndpointEditDialog::FireRetryTimer()
{
    // Checked again when the timer fires, since a fetch may have been started by hand in the
    // meantime.
    if (!m_fetchRunning && m_retry.m_keepChecking->GetValue())
        OnFetchModels();
}

bool EndpointEditDialog::RetryTimerRunning() const { return m_retry.m_retryTimer->IsRunning(); }

// Brings every section in line with the preset and the key type. The address shows for Local
// server (4) and Custom (2) only, the key section for providers that use a key, the plan section
// for preset 3. Callers that lay out the pane themselves afterwards pass false for `relayout`.
void EndpointEditDialog::ApplyProviderMode(bool relayout)
{
    const bool noKey = NoKeySelected();
    ShowScanSection();
    m_addressCaption->SetLabel(m_preset != 4 ? "BASE URL" : m_isNew ? "OR TYPE AN ADDRESS" : "ADDRESS");
    m_addressCaption->Show(m_preset == 4 || m_preset == 2);
    m_baseUrlField->Show(m_preset == 4 || m_preset == 2);
    m_key.m_keySection->Show(!noKey && m_preset != 3);
    PlanSection()->Show(m_preset == 3);
    AdvancedPane()->Show(m_preset != 3);
    // The retry panel belongs to keyless servers, so moving to a keyed provider or to the plan
    // also stops its timer.
    if (!noKey || m_preset == 3)
        HideRetry();
    m_contextField->SetHint(m_preset == 4 || noKey ? "server default" : "256K default");
    UpdateChatGptStatus();
    UpdateKeyCard();
    UpdateTestNote();
    UpdateSaveButtons();
    if (relayout)
        RelayoutConnectionPane();
}

void EndpointEditDialog::RelayoutConnectionPane()
{
    // Size events and text changes can arrive while the panes are still being built; until both
    // the section and the status text exist there is nothing to lay out.
    if (!AdvancedPane() || !m_modelStatus)
        return;
    // Works from the inside out: the cached best size is dropped, the content is placed, and only
    // then does FitInside derive the scroll range from it. Doing FitInside first would leave a
    // range that belongs to the old height.
    m_leftContent->InvalidateBestSize();
    m_leftContent->Layout();
    m_leftColumn->Layout();
    m_leftColumn->FitInside();
    m_modelStatus->GetParent()->InvalidateBestSize();
    m_modelStatus->GetParent()->Layout();
    m_rightColumn->Layout();
    m_rightColumn->FitInside();
    Layout();
    if (AdvancedPane()->IsExpanded())
        AdvancedPane()->GetPane()->Layout();
}

void EndpointEditDialog::UpdateKeyCard()
{
    // While RebuildKeyChoices swaps the lists, the key set and name fields are briefly empty, and
    // a card drawn then would look up the wrong key.
    if (!m_key.m_keyCard || m_rebuildingKeys)
        return;
    const std::string saved = SavedKey();
    const std::string typed = Trim(m_apiKeyField->GetValue());
    // The two conditions are exact opposites, so one of card and entry is shown at a time. A saved
    // key with nothing typed shows the card; typing a key or pressing Replace key brings the
    // entry, and emptying it again returns to the card unless a replacement was asked for.
    m_key.m_keyCard->Show(!saved.empty() && !m_keyReplacement && typed.empty());
    m_key.m_keyEntry->Show(saved.empty() || !typed.empty() || m_keyReplacement);
    m_key.m_getKey->Show(saved.empty());
    if (saved.empty()) {
        m_apiKeyField->SetHint("Paste your API key");
    } else {
        m_key.m_keyCardTitle->SetLabel(U8(std::string(kSuccessMark) + "Saved key"));
        m_key.m_keyCardMask->SetLabel(U8(MaskedKey(saved)));
        m_key.m_keyCardNote->SetLabel(U8(m_keyConfirmed ? "Accepted by " + ProviderLabel() + " just now"
                                                  : "Saved as " + Trim(m_keySetField->GetValue()) + " / " +
                                                        Trim(m_keyNameField->GetValue())));
        m_apiKeyField->SetHint("Paste the new key");
    }
    m_key.m_keySection->Layout();
    RelayoutConnectionPane();
}

void EndpointEditDialog::EnableKeyFields()
{
    // Covers the hidden key field as well as the visible one, so neither accepts a key while "No
    // key" is selected.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_keySetField, m_keyNameField, m_key.m_apiKeyMasked,
                                                        m_key.m_apiKeyPlain})
        w->Enable(!NoKeySelected());
}

void EndpointEditDialog::RebuildKeyChoices()
{
    if (!m_keySetField)
        return;
    // Silences the text handlers of both fields, which test this flag first. Otherwise replacing
    // the lists would count as typing, and the key set's handler would call this method again.
    m_rebuildingKeys = true;
    const wxString set = m_keySetField->GetValue();
    const wxString name = m_keyNameField->GetValue();
    // The list is rebuilt while the user types in the key set field, so the cursor is remembered
    // too; without it, it could jump after each letter.
    const long setAt = m_keySetField->GetInsertionPoint();
    const long nameAt = m_keyNameField->GetInsertionPoint();
    wxArrayString sets;
    wxArrayString names;
    const std::string chosenSet = Trim(set);
    // A set with several keys appears once, and the names are those of the chosen set. Rows A/k1,
    // A/k2 and B/k3 with "A" typed give the sets A and B and the names k1 and k2; a set not in the
    // rows leaves the names empty.
    for (const SecretsStore::ConnectionRow& row : m_keyRows) {
        if (sets.Index(U8(row.provider)) == wxNOT_FOUND)
            sets.Add(U8(row.provider));
        if (row.provider == chosenSet)
            names.Add(U8(row.key));
    }
    m_keySetField->Set(sets);
    m_keyNameField->Set(names);
    // Replacing the choices empties the text: put the typed values back without events.
    m_keySetField->ChangeValue(set);
    m_keyNameField->ChangeValue(name);
    m_keySetField->SetInsertionPoint(setAt);
    m_keyNameField->SetInsertionPoint(nameAt);
    m_rebuildingKeys = false;
}

void EndpointEditDialog::OnShowKey(bool show)
{
    wxTextCtrl* from = m_apiKeyField;
    wxTextCtrl* to = show ? m_key.m_apiKeyPlain : m_key.m_apiKeyMasked;
    // With the same field on both sides, the clearing below would wipe the key.
    if (from == to)
        return;
    // ChangeValue moves the text without an event, so showing the key neither drops the fetched
    // models nor redraws the card.
    to->ChangeValue(from->GetValue());
    to->SetHint(from->GetHint());
    to->Enable(from->IsEnabled());
    to->Show();
    from->Hide();
    from->ChangeValue(wxString());  // the key lives in one field only
    m_apiKeyField = to;
    to->Refresh();
    RelayoutConnectionPane();
}

void EndpointEditDialog::OnGetKey()
{
    // Preset 1 is OpenRouter and 0 is OpenAI, whose key pages are known. Other providers get a
    // hint in the footer.
    if (m_preset == 1)
        VtOpenInBrowser(std::string("https://") + vt_providers::kOpenRouterHost + "/settings/keys");
    else if (m_preset == 0)
        VtOpenInBrowser("https://platform.openai.com/api-keys");
    else
        SetFetchStatus("Get an API key from your provider's website, then paste it here.");
}

void EndpointEditDialog::OnReplaceKey()
{
    // The flag has to be set before UpdateKeyCard, which shows the entry because of it; the focus
    // comes last because a hidden field cannot take it.
    m_keyReplacement = true;
    UpdateKeyCard();
    m_apiKeyField->SetFocus();
}

void EndpointEditDialog::OnTypeModelIds()
{
    // The request travels to OnOK as a flag that holds only for the length of this call, so a
    // later press of the main button is an ordinary one.
    m_typedIdsRequest = true;
    OnOK();
    m_typedIdsRequest = false;
}
