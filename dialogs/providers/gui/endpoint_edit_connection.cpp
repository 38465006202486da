// The provider editor's connection pane at work: which sections a provider kind shows, the retry
// panel of a keyless server that does not answer, the key set and key name choices, and the key
// entry's buttons.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>

#include <Poco/URI.h>

#include "app/base/gui/os_services.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

wxWindow* EndpointEditDialog::BuildRetryPanel(wxWindow* parent)
{
    m_retryPanel = new wxPanel(parent, wxID_ANY);
    m_retryPanel->SetBackgroundColour(Colour(0));
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_retryTitle = new wxStaticText(m_retryPanel, wxID_ANY, wxString());
    m_retryTitle->SetFont(wxFont(wxFontInfo(10).Weight(600)));
    m_retryTitle->SetForegroundColour(Colour(24));
    column->Add(m_retryTitle, 0, wxEXPAND | wxBOTTOM, 4);
    auto* explanation = new wxStaticText(m_retryPanel, wxID_ANY,
                                         "The server isn't running, or it stopped when its window closed. Start it, "
                                         "wait for its ready line, then retry.");
    explanation->Wrap(290);
    m_notes.push_back(explanation);
    column->Add(explanation, 0, wxEXPAND | wxBOTTOM, 6);
    m_keepChecking = new wxCheckBox(m_retryPanel, wxID_ANY, "Keep checking every 5 seconds");
    m_keepChecking->SetValue(true);
    m_keepChecking->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        if (!e.IsChecked())
            m_retryTimer->Stop();
        else if (m_retryPanel->IsShown() && !m_fetchRunning)
            m_retryTimer->StartOnce(5000);
    });
    column->Add(m_keepChecking, 0);
    auto* margin = new wxBoxSizer(wxVERTICAL);
    margin->Add(column, 1, wxEXPAND | wxALL, 10);
    m_retryPanel->SetSizer(margin);
    m_retryPanel->Hide();
    return m_retryPanel;
}

void EndpointEditDialog::ShowRetry(const std::string& baseUrl)
{
    std::string target = vt_providers::HostOfUrl(baseUrl);
    try {
        const Poco::URI uri(baseUrl);
        // Poco fills in the scheme's well-known port when none is written.
        if (!uri.getScheme().empty() && !uri.getHost().empty())
            target = "port " + std::to_string(uri.getPort());
    } catch (const Poco::Exception&) {
    }
    m_retryTitle->SetLabel(U8("Nothing is listening on " + target));
    m_retryPanel->Show();
    if (m_keepChecking->GetValue())
        m_retryTimer->StartOnce(5000);
    RelayoutConnectionPane();
}

void EndpointEditDialog::HideRetry()
{
    m_retryTimer->Stop();
    if (m_retryPanel && m_retryPanel->IsShown()) {
        m_retryPanel->Hide();
        RelayoutConnectionPane();
    }
}

void EndpointEditDialog::FireRetryTimer()
{
    if (!m_fetchRunning && m_keepChecking->GetValue())
        OnFetchModels();
}

bool EndpointEditDialog::RetryTimerRunning() const { return m_retryTimer->IsRunning(); }

void EndpointEditDialog::ApplyProviderMode(bool relayout)
{
    const bool noKey = NoKeySelected();
    for (wxWindow* w : m_serversSection)
        w->Show(m_isNew && m_preset == 4);
    m_addressCaption->SetLabel(m_preset != 4 ? "BASE URL" : m_isNew ? "OR TYPE AN ADDRESS" : "ADDRESS");
    m_addressCaption->Show(m_preset == 4 || m_preset == 2);
    m_baseUrlField->Show(m_preset == 4 || m_preset == 2);
    for (wxWindow* w : m_keySection)
        w->Show(!noKey && m_preset != 3);
    m_apiKeyPlain->Hide();
    m_apiKeyMasked->Hide();
    m_apiKeyField->Show(!noKey && m_preset != 3);
    m_planSection->Show(m_preset == 3);
    m_advanced->Show(m_preset != 3);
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
    if (!m_advanced || !m_modelStatus)
        return;
    auto* column = static_cast<wxScrolledWindow*>(m_advanced->GetParent());
    column->Layout();
    column->FitInside();
    m_modelStatus->GetParent()->Layout();
    Layout();
    if (m_advanced->IsExpanded())
        m_advanced->GetPane()->Layout();
}

void EndpointEditDialog::RebuildKeyChoices()
{
    if (!m_keySetField)
        return;
    m_rebuildingKeys = true;
    const wxString set = m_keySetField->GetValue();
    const wxString name = m_keyNameField->GetValue();
    const long setAt = m_keySetField->GetInsertionPoint();
    const long nameAt = m_keyNameField->GetInsertionPoint();
    wxArrayString sets;
    wxArrayString names;
    const std::string chosenSet = Trim(set);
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
    wxTextCtrl* to = show ? m_apiKeyPlain : m_apiKeyMasked;
    if (from == to)
        return;
    to->ChangeValue(from->GetValue());
    to->SetHint(from->GetHint());
    to->Enable(from->IsEnabled());
    to->Show(from->IsShown());
    from->Hide();
    from->ChangeValue(wxString());  // the key lives in one field only
    std::replace(m_keySection.begin(), m_keySection.end(), static_cast<wxWindow*>(from), static_cast<wxWindow*>(to));
    m_apiKeyField = to;
    to->Refresh();
    RelayoutConnectionPane();
}

void EndpointEditDialog::OnGetKey()
{
    if (m_preset == 1)
        VtOpenInBrowser(std::string("https://") + vt_providers::kOpenRouterHost + "/settings/keys");
    else if (m_preset == 0)
        VtOpenInBrowser("https://platform.openai.com/api-keys");
    else
        SetFetchStatus("Get an API key from your provider's website, then paste it here.");
}

void EndpointEditDialog::OnReplaceKey()
{
    m_keyReplacement = true;
    UpdateKeyCard();
    m_apiKeyField->SetFocus();
}

void EndpointEditDialog::OnTypeModelIds()
{
    m_typedIdsRequest = true;
    OnOK();
    m_typedIdsRequest = false;
}
