// The provider editor's keys, validation and saving: the key in effect, the masked key card,
// assembling the record, checking it, and committing key and provider so that a failure leaves
// both stores as they were.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/combobox.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <Poco/URI.h>

#include <algorithm>
#include <optional>

#include "app/base/ascii_case.h"
#include "app/base/gui/os_services.h"
#include "dialogs/providers/key_display.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/model_list_text.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

// Looks up the stored key by the set and name fields, giving an empty string without a store or
// with either field blank. It does not ask whether the key may go to the current address; callers
// combine it with SavedKeyMayGoHere for that.
std::string EndpointEditDialog::SavedKey() const
{
    const std::string set = Trim(m_keySetField->GetValue());
    const std::string name = Trim(m_keyNameField->GetValue());
    if (!m_secrets || set.empty() || name.empty())
        return {};
    return m_secrets->GetSecret(set, name);
}

// Normalizes the address the same way GetEndpoint does, so the host checked here matches the one
// CommitEndpoint records with the key.
std::string EndpointEditDialog::KeyHostHere() const
{
    return SecretsStore::KeyHostOfUrl(vt_providers::NormalizeBaseUrl(Trim(m_baseUrlField->GetValue())));
}

// Decides whether the stored key may be used at the address now in the field. Without a host or a
// store the answer is no.
bool EndpointEditDialog::SavedKeyMayGoHere() const
{
    const std::string host = KeyHostHere();
    if (host.empty() || !m_secrets)
        return false;
    // KeyToSend sets this after the user agrees. It holds a host and not a flag, so editing the
    // address to another host makes the consent stop applying.
    if (host == m_keyHostConfirmed)
        return true;
    const std::vector<std::string> hosts =
        m_secrets->KeyHosts(Trim(m_keySetField->GetValue()), Trim(m_keyNameField->GetValue()));
    // A key kept from before addresses were recorded belongs to the address it was loaded with.
    if (hosts.empty())
        return host == m_loadedKeyHost;
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// A typed key wins and needs no host check, since the user entered it for this address. An empty
// result can mean no key is wanted, none is stored, or the stored one may not go here; KeyToSend
// tells these apart.
std::string EndpointEditDialog::EffectiveApiKey() const
{
    if (NoKeySelected())
        return {};
    const std::string typed = Trim(m_apiKeyField->GetValue());
    if (!typed.empty())
        return typed;
    return SavedKeyMayGoHere() ? SavedKey() : std::string();
}

// Returns the key to use, asking first if a stored key would go to a new host. An empty string
// means there is no key, while nullopt means the user declined and has already been told, so
// callers must stop without another message.
std::optional<std::string> EndpointEditDialog::KeyToSend()
{
    std::string key = EffectiveApiKey();
    // Execution passes this line only when a stored key exists but is not yet allowed at the
    // current host.
    if (!key.empty() || NoKeySelected() || SavedKey().empty() || KeyHostHere().empty())
        return key;
    std::string shown = KeyHostHere();
    try {
        const Poco::URI uri(vt_providers::NormalizeBaseUrl(Trim(m_baseUrlField->GetValue())));
        // getSpecifiedPort gives 0 when the address names no port, so the prompt shows the host
        // alone; with port 8443 it shows the host followed by ":8443". If parsing throws, the text
        // from KeyHostHere is shown instead.
        shown = uri.getHost() + (uri.getSpecifiedPort() ? ":" + std::to_string(uri.getSpecifiedPort()) : "");
    } catch (const Poco::Exception&) {
    }
    if (VtMacConfirm(U8("Send the saved key to " + shown + "?"), "Saved key", "Send",
                     wxICON_QUESTION | wxNO_DEFAULT, this, "Cancel") != wxYES) {
        SetFetchStatus("The saved key was not sent to " + shown + ". Paste a key for this address, or confirm the "
                       "saved one.");
        m_keyReplacement = true;
        UpdateKeyCard();
        m_apiKeyField->SetFocus();
        return std::nullopt;
    }
    // Must be set before EffectiveApiKey runs again, because that call now passes the host check
    // and returns the stored key. The consent reaches the store only when CommitEndpoint adds the
    // host.
    m_keyHostConfirmed = KeyHostHere();
    return EffectiveApiKey();
}

std::string EndpointEditDialog::ProviderLabel() const
{
    if (m_preset == 0 || m_preset == 1)
        return m_preset == 0 ? "OpenAI" : "OpenRouter";
    const std::string name = Trim(m_nameField->GetValue());
    return name.empty() ? "the provider" : name;
}

// Builds a record from the fields without checking it; ValidateConnectionFields does the checking.
// A blank name falls back to the id, and a blank key name to "api_key".
EndpointStore::Endpoint EndpointEditDialog::GetEndpoint() const
{
    EndpointStore::Endpoint e;
    e.id = Trim(m_idField->GetValue());
    e.display_name = Trim(m_nameField->GetValue());
    if (e.display_name.empty())
        e.display_name = e.id;
    e.base_url = vt_providers::NormalizeBaseUrl(Trim(m_baseUrlField->GetValue()));
    e.chat_path = vt_providers::RequestChatPath(Trim(m_baseUrlField->GetValue()), Trim(m_chatPathField->GetValue()));
    e.auth_scheme = NoKeySelected()                ? EndpointStore::AuthScheme::kNone
                    : m_xApiKeyRadio->GetValue()   ? EndpointStore::AuthScheme::kXApiKey
                                                   : EndpointStore::AuthScheme::kBearer;
    e.secret_provider = Trim(m_keySetField->GetValue());
    e.secret_key = Trim(m_keyNameField->GetValue());
    if (e.secret_key.empty())
        e.secret_key = "api_key";
    e.protocol = SelectedToolProtocol();
    e.extra_headers = m_extraHeaders;
    e.models = m_models;
    e.reasoning_dialect = SelectedDialect();
    // This comes last so that the plan's fixed values replace whatever the fields, which may hold
    // leftovers from another preset, supplied above.
    if (m_preset == 3) {
        e.auth_scheme = EndpointStore::AuthScheme::kChatGpt;
        e.base_url = vt_providers::kOpenAIBaseUrl;
        e.chat_path = "/v1/responses";
        e.secret_provider = "chatgpt";
        e.secret_key = "account";
        e.protocol = kToolProtocolNative;
        e.reasoning_dialect.clear();
        e.extra_headers.clear();
        e.chatgpt_account = m_loadedChatGptAccount;
        for (EndpointStore::Model& m : e.models)
            m.image_output = false;
    }
    return e;
}

// Checks run in order and stop at the first failure, which sets the status text. Use record and
// keyless only after a true result. The key step comes after the address check, so the user is
// never asked to send a key to an address that fails it.
bool EndpointEditDialog::ValidateConnectionFields(EndpointStore::Endpoint& record, bool& keyless)
{
    record = GetEndpoint();
    if (!vt_ascii::IsIdentifier(record.id)) {
        SetFetchStatus(std::string(kFailureMark) +
                       "Choose an id under Advanced using lowercase letters, digits or underscores.");
        return false;
    }
    bool validUrl = false;
    try {
        const Poco::URI uri(record.base_url);
        // The two searches for '?' and '#' catch an address that ends in a bare mark: it parses
        // with an empty query or fragment and would pass the other tests.
        validUrl = (uri.getScheme() == "http" || uri.getScheme() == "https") && !uri.getHost().empty() &&
                   uri.getUserInfo().empty() && uri.getRawQuery().empty() && uri.getFragment().empty() &&
                   record.base_url.find('?') == std::string::npos && record.base_url.find('#') == std::string::npos;
    } catch (...) {
    }
    if (!validUrl) {
        SetFetchStatus(std::string(kFailureMark) +
                       "Enter a valid http:// or https:// address, without a user name, query or fragment.");
        if (m_baseUrlField->IsEnabled())
            m_baseUrlField->SetFocus();
        return false;
    }
    // The plan uses the account and not a stored key, so it counts as keyless and CommitEndpoint
    // leaves the key store alone.
    keyless = record.auth_scheme == EndpointStore::AuthScheme::kNone || m_preset == 3;
    if (m_preset == 3 && !ChatGptSignedIn()) {
        SetFetchStatus(PlanSignInNeededText());
        if (PlanSignInButton()->IsEnabled())
            PlanSignInButton()->SetFocus();
        return false;
    }
    if (!keyless) {
        if (!vt_ascii::IsIdentifier(record.secret_provider) || !vt_ascii::IsIdentifier(record.secret_key)) {
            SetFetchStatus(std::string(kFailureMark) +
                           "Choose a key set and key name under Advanced (lowercase letters, digits or underscores).");
            return false;
        }
        const std::optional<std::string> key = KeyToSend();
        if (!key)
            return false;
        if (key->empty()) {
            SetFetchStatus("Paste your API key to continue.");
            m_keyReplacement = true;
            UpdateKeyCard();
            m_apiKeyField->SetFocus();
            return false;
        }
    }
    // CommitEndpoint uses both stores without testing the pointers, so it relies on this check.
    // The key store may be missing for a keyless provider.
    if (!m_endpoints || (!keyless && !m_secrets)) {
        SetFetchStatus("Connection storage is unavailable. Restart Vantorell and try again.");
        return false;
    }
    return true;
}

// Saves the key first and the provider second, undoing the key if the provider can't be saved.
// Call it only after ValidateConnectionFields returns true.
bool EndpointEditDialog::CommitEndpoint(const EndpointStore::Endpoint& record, bool keyless)
{
    std::optional<EndpointStore::Endpoint> previous;
    // The old record is copied because the upsert below may change what the pointer refers to, and
    // the rollback needs the old values.
    if (const EndpointStore::Endpoint* found = m_endpoints->FindEndpoint(record.id))
        previous = *found;
    // Only a new provider whose id collides with an existing one asks; a record under m_storedId
    // is replaced without a question.
    if (m_isNew && previous && record.id != m_storedId) {
        if (VtMacConfirm("This connection already exists. Replace its model list and settings? Use Edit to keep its "
                         "existing models.",
                         "Replace connection?", "Replace", wxICON_QUESTION | wxNO_DEFAULT, this, "Cancel") != wxYES)
            return false;
    }
    const std::string newKey = keyless ? std::string() : Trim(m_apiKeyField->GetValue());
    SecretsStore::SecretEntry previousKey;
    bool hadKey = false;
    // The key goes with the address it is saved for: a new key to this one only, a kept key to
    // this one as well.
    std::vector<std::string> previousHosts, hosts;
    if (!keyless) {
        previousHosts = m_secrets->KeyHosts(record.secret_provider, record.secret_key);
        if (newKey.empty())
            hosts = previousHosts;
        // If a kept key lists host A and the address is now host B, the list becomes A and B. With
        // a newly typed key it starts empty and becomes B alone.
        const std::string host = SecretsStore::KeyHostOfUrl(record.base_url);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    }
    // For a keyless record both lists and newKey are empty, so this is false and m_secrets, which
    // may be null, is not touched.
    const bool keyChanges = !newKey.empty() || hosts != previousHosts;
    // Puts the key entry back in one of three ways: remove it if there was none, set it as an
    // environment reference if it was kind 1, or set the old value. With no new key only the host
    // list goes back. It reads hadKey and previousKey by reference, so they must be filled in
    // before the key is overwritten.
    auto restoreKey = [&] {
        if (!newKey.empty() && !hadKey)
            m_secrets->RemoveSecret(record.secret_provider, record.secret_key);
        else if (!newKey.empty() && previousKey.kind == 1)
            m_secrets->SetSecretEnvRef(record.secret_provider, record.secret_key, previousKey.value);
        else if (!newKey.empty())
            m_secrets->SetSecret(record.secret_provider, record.secret_key, previousKey.value);
        // After a removal there is no entry left for the hosts to belong to, so they are restored
        // only if one exists.
        if (m_secrets->HasSecret(record.secret_provider, record.secret_key))
            m_secrets->SetKeyHosts(record.secret_provider, record.secret_key, previousHosts);
    };
    if (keyChanges) {
        if (!newKey.empty()) {
            hadKey = m_secrets->TryGetSecretEntry(record.secret_provider, record.secret_key, previousKey);
            m_secrets->SetSecret(record.secret_provider, record.secret_key, newKey);
        }
        m_secrets->SetKeyHosts(record.secret_provider, record.secret_key, hosts);
        if (!m_secrets->Save()) {
            // The provider store has not been changed yet, so undoing the key entry is enough
            // here.
            restoreKey();
            SetFetchStatus("Could not save the API key. Connection settings were not changed. Check the data folder "
                           "is writable.");
            return false;
        }
    }
    m_endpoints->UpsertEndpoint(record);
    if (m_endpoints->Save()) {
        // ChangeValue empties the field without raising a text event, so its edit handlers don't
        // run.
        m_apiKeyField->ChangeValue(wxString());
        return true;
    }
    if (previous)
        m_endpoints->UpsertEndpoint(*previous);
    else
        m_endpoints->RemoveEndpoint(record.id);
    bool keyRestored = true;
    if (keyChanges) {
        restoreKey();
        // The new key was already written to disk above, so restoring it needs a second save,
        // which can fail too.
        keyRestored = m_secrets->Save();
    }
    // The store's own explanation is used only if the key went back; otherwise the warning about
    // the key must be the one shown.
    if (m_endpoints->FileIsNewerVersion() && keyRestored)
        SetFetchStatus(m_endpoints->save_problem + " Previous settings and key were restored.");
    else
        SetFetchStatus(keyRestored ? "Could not save the connection. Previous settings and key were restored. Check "
                                     "the data folder is writable."
                                   : "Could not save the connection or restore the previous key on disk. Check "
                                     "service keys before restarting.");
    return false;
}

// The field matters only for a highlighted, ticked row in the list view. In the raw view, with no
// row highlighted or with an unticked row, its content can't block a save.
bool EndpointEditDialog::ContextFieldValid()
{
    if (m_rawShown)
        return true;
    const int row = HighlightedRow();
    if (row < 0 || !m_modelList->IsChecked(row))
        return true;
    int size = 0;
    if (ParseContextTokens(Trim(m_contextField->GetValue()), size))
        return true;
    SetFetchStatus(std::string(kFailureMark) +
                   "Fix the context limit first: a number from 4096 to 2M, such as 131072 or 128K.");
    m_contextField->SetFocus();
    return false;
}

// Saves the provider without choosing a model: m_chosenModel is cleared on success. It does
// nothing while a pending connect is still fetching.
void EndpointEditDialog::OnSaveOnly()
{
    if (m_connectPending && m_fetchRunning)
        return;
    // Typed lines must reach m_models before validation, because GetEndpoint builds the record
    // from m_models and not from the text box.
    if (m_rawShown && m_rawEdited) {
        MergePickerModels(m_models, ParseModelsText(m_modelText->GetValue().utf8_string()));
        m_rawEdited = false;
    }
    if (!ContextFieldValid())
        return;
    EndpointStore::Endpoint record;
    bool keyless = false;
    if (ValidateConnectionFields(record, keyless) && CommitEndpoint(record, keyless)) {
        m_chosenModel.clear();
        // EndModal is valid only for a dialog shown modally; otherwise just the return code is
        // set.
        if (IsModal())
            EndModal(wxID_OK);
        else
            SetReturnCode(wxID_OK);
    }
}

// What this does depends on the state: start a plan sign-in, save and use the highlighted model,
// switch to typed model IDs, or fetch the models to connect.
void EndpointEditDialog::OnOK()
{
    if (m_preset == 3 && !ChatGptSignedIn()) {
        OnChatGptSignIn();
        return;
    }
    EndpointStore::Endpoint record;
    bool keyless = false;
    if (!ValidateConnectionFields(record, keyless))
        return;
    // An existing provider, or a new one that has connected or has a manual list, can be saved
    // now. A new one with none of these goes on to the fetch below.
    if ((!m_isNew || m_connected || m_manualList) && !m_typedIdsRequest) {
        // The raw view has no highlighted row to take the model from, so this press only returns
        // to the list and the user must press again.
        if (m_rawShown) {
            ToggleRawEditor();
            SetFetchStatus("Highlight the checked model to use, then Save and use. Save keeps the list without "
                           "switching.");
            return;
        }
        const int row = HighlightedRow();
        if (row < 0 || !m_modelList->IsChecked(row)) {
            SetFetchStatus("Highlight a checked model to use. Save keeps the list without switching.");
            return;
        }
        // m_listedIds is indexed by row, so it must stay in step with the rows of the checklist.
        const std::string chosen = m_listedIds[row];
        bool inPicker = false;
        for (const EndpointStore::Model& m : record.models)
            inPicker = inPicker || (m.id == chosen && m.show_in_picker);
        if (!inPicker) {
            SetFetchStatus("Select a checked model from the list before saving.");
            return;
        }
        // For a keyless server, a model missing from its fetched list is refused. An empty fetched
        // list proves nothing, so the check is skipped then, as it is for the plan.
        if (keyless && m_preset != 3 && !m_fetchedIds.empty() &&
            std::find(m_fetchedIds.begin(), m_fetchedIds.end(), chosen) == m_fetchedIds.end()) {
            SetFetchStatus(std::string(kFailureMark) + "This server doesn't list " + chosen +
                           ". Highlight a model it lists, or untick this one. Save keeps the list without switching.");
            return;
        }
        // The context limit is checked first so that a bad value stops the save before either
        // store changes.
        if (ContextFieldValid() && CommitEndpoint(record, keyless)) {
            // For provider id "local" and model "small" this gives "remote:local/small".
            m_chosenModel = "remote:" + record.id + "/" + chosen;
            if (IsModal())
                EndModal(wxID_OK);
            else
                SetReturnCode(wxID_OK);
        }
        return;
    }
    if (m_fetchRunning)
        return;
    if (m_typedIdsRequest) {
        // With m_manualList set, a later press can reach the save branch above without a
        // connection, once m_typedIdsRequest is no longer set.
        m_manualList = true;
        SetModelStatus("Typed model IDs: the connection hasn't been checked.", kToneNormal);
        if (!m_rawShown)
            ToggleRawEditor();
        SetFetchStatus("Type one model ID per line, then Show model list to pick the one to use.");
        UpdateSaveButtons();
        return;
    }
    // Set before the fetch starts, so that OnSaveOnly holds back while this connect is running.
    m_connectPending = true;
    OnFetchModels();
}
