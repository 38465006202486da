// The AI provider list, the store guard and the connection setup.
#include "dialogs/providers/gui/endpoints_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <set>

#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "dialogs/gui/connections_dialog.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/provider_key_state.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"
#include "inference/chatgpt_auth.h"

namespace {

using vt_dialog_look::Family;

// The runner slots are function-local statics, built on first call, so a setter works even during
// static initialisation. An empty slot stands for ShowModal.
EndpointEditRunner& EditRunner()
{
    static EndpointEditRunner runner;
    return runner;
}

ServiceKeysRunner& KeysRunner()
{
    static ServiceKeysRunner runner;
    return runner;
}

ProviderListRunner& ListRunner()
{
    static ProviderListRunner runner;
    return runner;
}

int RunEditor(EndpointEditDialog& editor) { return EditRunner() ? EditRunner()(editor) : editor.ShowModal(); }

const ThemeData& LookOf(const ThemeData* theme)
{
    // Static because callers get a reference: a temporary dark theme would be gone before they use
    // it. Built once, then shared by each call that passes a null theme.
    static const ThemeData kDark = ThemeManager::GetDarkTheme();
    return theme ? *theme : kDark;
}

using vt_provider_texts::U8;

}  // namespace

EndpointEditRunner SetEndpointEditRunner(EndpointEditRunner runner)
{
    EndpointEditRunner previous = std::move(EditRunner());
    EditRunner() = std::move(runner);
    return previous;
}

ServiceKeysRunner SetServiceKeysRunner(ServiceKeysRunner runner)
{
    ServiceKeysRunner previous = std::move(KeysRunner());
    KeysRunner() = std::move(runner);
    return previous;
}

ProviderListRunner SetProviderListRunner(ProviderListRunner runner)
{
    ProviderListRunner previous = std::move(ListRunner());
    ListRunner() = std::move(runner);
    return previous;
}

int RunProviderList(EndpointsDialog& dialog) { return ListRunner() ? ListRunner()(dialog) : dialog.ShowModal(); }

// Keeps plain pointers and takes no ownership, so the stores and the theme must outlive the
// dialog. Null endpoints give an empty list, and null secrets make OnManageKeys return at once.
EndpointsDialog::EndpointsDialog(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                                 const ThemeData* theme)
    : wxDialog(parent, wxID_ANY, "Connections", wxDefaultPosition, wxSize(620, 440),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_endpoints(endpoints),
      m_secrets(secrets),
      m_theme(theme)
{
    VtKeepKeyboardFocus(this);
    const ThemeData& look = LookOf(theme);
    SetMinSize(wxSize(600, 420));
    SetFont(wxFont(wxFontInfo(15)));
    auto* column = new wxBoxSizer(wxVERTICAL);
    const vt_dialog_look::ListPage page = vt_dialog_look::AddListPage(
        this, column, look,
        {Family::Providers, "Connect an AI provider, then choose the models you want in your model picker.", 580,
         kListId, {{"AI provider", 150}, {"API key", 160}, {"Models", 240}}, kAddId, "Add AI provider", kEditId,
         kDeleteId});
    const vt_dialog_look::ListButtons& row = page.buttons;
    m_list = page.list;
    m_add = row.add;
    m_edit = row.edit;
    m_delete = row.remove;
    m_close = row.close;
    column->Add(vt_dialog_look::MakeHairline(this, look), 0, wxEXPAND);
    auto* keysRow = new wxBoxSizer(wxHORIZONTAL);
    auto* block = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, "Service connections");
    heading->SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Weight(600)));
    auto* note = new wxStaticText(this, wxID_ANY, "API keys for Gmail, RunPod and other services used by skills.");
    note->Wrap(280);
    block->Add(heading, 0, wxBOTTOM, 4);
    block->Add(note);
    keysRow->Add(block, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    auto* keys = vt_dialog_look::MakeAccentButton(this, kKeysId, "Manage service &keys...", look, Family::Providers, 36);
    keys->SetToolTip("Add, edit or remove saved API keys for services used by skills.");
    keysRow->Add(keys, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(keysRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM | wxTOP, 12);
    SetSizer(column);

    vt_dialog_look::StyledParts parts;
    parts.reportList = m_list;
    parts.accent = {m_add, m_edit, keys};
    parts.danger = {m_delete};
    parts.flat = {m_close};
    parts.hints = {note};
    vt_dialog_look::ApplyDialogTheme(this, look, parts);

    RebuildList({});
    UpdateButtonState();
    m_close->SetDefault();
    SetEscapeId(wxID_CLOSE);
    vt_dialog_look::BindListPage(page, {[this] { OnAdd(); }, [this] { OnEdit(); }, [this] { OnDelete(); },
                                        [this] { UpdateButtonState(); }});
    keys->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnManageKeys(); });
    m_close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(wxID_CLOSE); });
}

// EndModal is only valid during ShowModal. When a runner drives the dialog without showing it, the
// code is stored instead and can be read with GetReturnCode.
void EndpointsDialog::EndWith(int code)
{
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

// Refills the list and keeps m_rowIds in step: entry n is the id behind row n, which SelectedId
// relies on. Emptying the list drops the selection, so callers pass the id to select again and
// then call UpdateButtonState.
void EndpointsDialog::RebuildList(const std::string& selectId)
{
    m_list->DeleteAllItems();
    m_rowIds.clear();
    if (!m_endpoints)
        return;
    for (const EndpointStore::Endpoint& e : m_endpoints->endpoints) {
        const long row = m_list->InsertItem(m_list->GetItemCount(), U8(e.display_name));
        m_list->SetItem(row, 1, U8(ProviderKeyState(e, m_secrets)));
        // Joins the names of the models shown in the picker: with A and C shown and B not, the
        // column reads "A, C". With none shown it stays blank.
        std::string models;
        for (const EndpointStore::Model& m : e.models)
            if (m.show_in_picker)
                models += (models.empty() ? "" : ", ") + m.display_name;
        m_list->SetItem(row, 2, U8(models));
        m_rowIds.push_back(e.id);
        if (!selectId.empty() && e.id == selectId)
            vt_dialog_look::SelectRow(m_list, row);
    }
}

void EndpointsDialog::UpdateButtonState()
{
    vt_dialog_look::EnableRowButtons(m_list, m_edit, m_delete);
}

// Turns the selected row into an endpoint id. No selection, or a row beyond m_rowIds, gives an
// empty string, which OnEdit and OnDelete treat as nothing to do.
std::string EndpointsDialog::SelectedId() const
{
    const long row = vt_dialog_look::SelectedRow(m_list);
    return row >= 0 && row < static_cast<long>(m_rowIds.size()) ? m_rowIds[row] : std::string();
}

bool VtShowAddAIProvider(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, const ThemeData* theme,
                         std::string& chosenModel, std::string& savedId)
{
    // Cleared before the first return, so a caller that gets false finds both empty rather than
    // left over from an earlier call.
    chosenModel.clear();
    savedId.clear();
    if (!endpoints)
        return false;
    // Starts from the local preset, but a saved "local_server" entry replaces it, so its own
    // values go to the editor instead of the defaults.
    EndpointStore::Endpoint record = MakeProviderPreset(vt_providers::kPresetLocal);
    if (const EndpointStore::Endpoint* local = endpoints->FindEndpoint("local_server"))
        record = *local;
    // Remembers the ids from before the editor runs. The editor gets the store itself, and
    // comparing ids afterwards is how an added entry is found.
    std::set<std::string> before;
    for (const EndpointStore::Endpoint& e : endpoints->endpoints)
        before.insert(e.id);
    EndpointEditDialog editor(parent, "Add AI provider", record, secrets, LookOf(theme), true, endpoints, "",
                              vt_providers::kPresetLocal);
    if (RunEditor(editor) != wxID_OK)
        return false;
    chosenModel = editor.ChosenModel();
    // The editor's own id is the answer when no entry was added. If the store now holds an id that
    // wasn't there before, the first such id wins: with "a" before and "a", "b" after, savedId
    // becomes "b".
    savedId = editor.GetEndpoint().id;
    for (const EndpointStore::Endpoint& e : endpoints->endpoints)
        if (!before.count(e.id)) {
            savedId = e.id;
            break;
        }
    return true;
}

void EndpointsDialog::OnAdd()
{
    std::string chosen;
    std::string select;
    if (!VtShowAddAIProvider(this, m_endpoints, m_secrets, m_theme, chosen, select)) {
        RebuildList({});
        UpdateButtonState();
        return;
    }
    // A picked model ends the whole dialog with wxID_OK, and the caller reads it through
    // ChosenModel. The list is about to close, so it isn't refilled.
    if (!chosen.empty()) {
        m_chosenModel = chosen;
        EndWith(wxID_OK);
        return;
    }
    RebuildList(select);
    UpdateButtonState();
}

void EndpointsDialog::OnEdit()
{
    const std::string id = SelectedId();
    const EndpointStore::Endpoint* found = m_endpoints && !id.empty() ? m_endpoints->FindEndpoint(id) : nullptr;
    if (!found)
        return;
    EndpointEditDialog editor(this, "Edit AI provider", *found, m_secrets, LookOf(m_theme), false, m_endpoints, "", -1);
    if (RunEditor(editor) != wxID_OK)
        return;
    if (!editor.ChosenModel().empty()) {
        m_chosenModel = editor.ChosenModel();
        EndWith(wxID_OK);
        return;
    }
    RebuildList(id);
    UpdateButtonState();
}

// Deletes the selected provider in a fixed order: confirm, remove and save, then sign out, then
// drop the key. The last two aren't undone here, so they wait until the removal has held.
void EndpointsDialog::OnDelete()
{
    const std::string id = SelectedId();
    const EndpointStore::Endpoint* found = m_endpoints && !id.empty() ? m_endpoints->FindEndpoint(id) : nullptr;
    if (!found)
        return;
    // A copy, because RemoveEndpoint takes away the entry that found points to, while its fields
    // are still needed to restore it, sign out and find its key.
    const EndpointStore::Endpoint copy = *found;
    const bool planAccount = copy.auth_scheme == EndpointStore::AuthScheme::kChatGpt && !copy.chatgpt_account.empty();
    wxString message = wxString::Format("Delete the AI provider '%s' and its models from your picker?",
                                        U8(copy.display_name.empty() ? copy.id : copy.display_name));
    if (planAccount)
        message += "\n\nThis also signs Vantorell out of ChatGPT on this computer.";
    if (VtMacConfirm(message, "Confirm", "Delete", wxICON_WARNING | wxNO_DEFAULT, this, "Cancel") != wxYES)
        return;
    m_endpoints->RemoveEndpoint(id);
    // If the file can't be written, the copy goes back in, so the provider stays available in this
    // session and the lookup below finds it again.
    if (!m_endpoints->Save()) {
        m_endpoints->endpoints.push_back(copy);
        VtShowMessageBox(m_endpoints->FileIsNewerVersion()
                             ? wxString::FromUTF8(m_endpoints->save_problem + " The connection was restored.")
                             : wxString("Could not save the deletion. The connection was restored."),
                         "Save failed", wxOK | wxICON_ERROR, this);
    } else if (planAccount) {
        // One account can serve several entries. If two use the same account, deleting the first
        // leaves the sign-in alone and deleting the second ends it.
        bool shared = false;
        for (const EndpointStore::Endpoint& e : m_endpoints->endpoints)
            shared = shared ||
                     (e.auth_scheme == EndpointStore::AuthScheme::kChatGpt && e.chatgpt_account == copy.chatgpt_account);
        if (!shared)
            vt_chatgpt::Auth::Get().SignOut(copy.chatgpt_account);
    }
    // After a failed save the entry is back and FindEndpoint returns it, so its key must stay.
    if (m_endpoints->FindEndpoint(id) == nullptr)
        ForgetUnusedKey(copy);
    RebuildList({});
    UpdateButtonState();
}

// Must run after the entry has left m_endpoints: the loop would otherwise meet the removed entry
// itself and keep the key. Only kBearer and kXApiKey entries have a key to drop.
void EndpointsDialog::ForgetUnusedKey(const EndpointStore::Endpoint& removed)
{
    const bool usesKey = removed.auth_scheme == EndpointStore::AuthScheme::kBearer ||
                         removed.auth_scheme == EndpointStore::AuthScheme::kXApiKey;
    if (!m_secrets || !usesKey || !m_secrets->HasSecret(removed.secret_provider, removed.secret_key))
        return;
    // A key is shared only if both the secret provider and the key name match. An entry whose
    // scheme is kNone or kChatGpt doesn't hold the key back, even with the same two names.
    for (const EndpointStore::Endpoint& e : m_endpoints->endpoints)
        if (e.secret_provider == removed.secret_provider && e.secret_key == removed.secret_key &&
            e.auth_scheme != EndpointStore::AuthScheme::kNone && e.auth_scheme != EndpointStore::AuthScheme::kChatGpt)
            return;  // another provider still uses it
    m_secrets->RemoveSecret(removed.secret_provider, removed.secret_key);
    if (!m_secrets->Save())
        VtShowMessageBox("The provider was deleted, but its key could not be removed from disk. Remove it in "
                         "Service keys.",
                         "Save failed", wxOK | wxICON_ERROR, this);
}

void EndpointsDialog::OnManageKeys()
{
    if (!m_secrets)
        return;
    const std::string selected = SelectedId();
    {
        // The inner block destroys the dialog before the store is saved. Its result is ignored, so
        // the save runs however the dialog was closed.
        ConnectionsDialog keys(this, m_secrets, m_theme, m_endpoints);
        if (KeysRunner())
            KeysRunner()(keys);
        else
            keys.ShowModal();
    }
    if (!m_secrets->Save())
        VtShowMessageBox("Service keys could not be saved to disk. Changes apply only to this session.", "Save failed",
                         wxOK | wxICON_ERROR, this);
    RebuildList(selected);
    UpdateButtonState();
}

namespace {

// Lets one question loop serve both stores, whose members differ in name.
// VtEnsureConnectionStoresWritable fills it by position, so the field order matters. The callbacks
// capture plain store pointers and must not outlive the store.
struct StoreState {
    std::string noun;
    std::string path;
    std::function<bool()> failed;
    std::function<std::string()> error;
    std::function<std::string()> copy;
    std::function<void()> reload;
    std::function<void()> startFresh;
};

// Asks until the store loads, the user starts fresh (true) or cancels (false).
bool EnsureWritable(wxWindow* parent, const StoreState& store)
{
    // The state is asked anew each round, so a Retry that loads the file ends the loop and one
    // that fails shows the question again with the current error.
    while (store.failed()) {
        std::string message = "Vantorell couldn't load your saved " + store.noun + ":\n" + store.path + "\n\n" +
                              store.error() + ".\n\nTo protect that file, Vantorell won't save any changes over it.\n";
        const std::string copy = store.copy();
        message += copy.empty() ? "No copy could be made, so Start Fresh would replace the only copy.\n"
                                : "A copy was kept at:\n" + copy + "\n";
        message += "\nRetry: read the file again (after fixing or restoring it).\n"
                   "Start Fresh: replace it with the current settings; anything missing must be re-entered.\n"
                   "Cancel: leave everything as it is for now.";
        VtQuestionRequest request;
        request.message = U8(message);
        request.caption = "Saved Settings Not Loaded";
        request.yesLabel = "Retry";
        request.noLabel = "Start Fresh";
        request.cancelLabel = "Cancel";
        request.style = wxICON_WARNING;
        request.parent = parent;
        const int answer = VtAskQuestion(request);
        // The answers follow the labels set above: wxID_YES is Retry and wxID_NO is Start Fresh.
        // Any other answer, such as Cancel, changes nothing and returns false.
        if (answer == wxID_YES) {
            store.reload();
        } else if (answer == wxID_NO) {
            store.startFresh();
            return true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// Checks the connections first and the keys second; cancelling the first question means the second
// is never asked. A null store is skipped and doesn't stop the result from being true.
bool VtEnsureConnectionStoresWritable(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets)
{
    if (endpoints) {
        StoreState state{"connections",
                         EndpointStore::GetEndpointsFilePath(),
                         [endpoints] { return endpoints->saving_disabled; },
                         [endpoints] { return endpoints->load_error; },
                         [endpoints] { return endpoints->unreadable_copy_path; },
                         [endpoints] { endpoints->Load(); },
                         [endpoints] { endpoints->ResetAfterFailedLoad(); }};
        if (!EnsureWritable(parent, state))
            return false;
    }
    if (secrets) {
        StoreState state{"API keys",
                         SecretsStore::GetSecretsFilePath(),
                         [secrets] { return secrets->LoadFailed(); },
                         [secrets] { return secrets->LoadError(); },
                         [secrets] { return secrets->BackupPath(); },
                         [secrets] { secrets->Load(); },
                         [secrets] { secrets->ResetAfterFailedLoad(); }};
        if (!EnsureWritable(parent, state))
            return false;
    }
    return true;
}

bool VtShowAIConnectionSetup(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                             const ThemeData* theme, const std::string& providerKey, const std::string& modelSearch,
                             std::string* result)
{
    if (result)
        result->clear();
    if (!endpoints || !VtEnsureConnectionStoresWritable(parent, endpoints, secrets))
        return false;
    // These numbers go straight to MakeProviderPreset and are compared with kPresetCustom, so they
    // must agree with the preset constants.
    static const std::pair<const char*, int> kKeys[] = {
        {"openai", 0}, {"openrouter", 1}, {"custom", 2}, {"chatgpt", 3}, {"local", 4}};
    int preset = -1;
    for (const auto& [key, number] : kKeys)
        if (providerKey == key)
            preset = number;
    if (preset < 0)
        return false;
    EndpointStore::Endpoint record = MakeProviderPreset(preset);
    // The fixed id "custom" makes the lookup below find an entry saved under it earlier, so a
    // second setup opens that one instead of a blank preset.
    if (preset == vt_providers::kPresetCustom) {
        record.id = "custom";
        record.secret_provider = "custom";
        record.display_name = "Custom provider";
    }
    wxString title = "Add AI provider";
    bool isNew = true;
    // A saved entry wins over the preset. These values change together: the editor then gets the
    // stored record, isNew as false and no preset.
    if (const EndpointStore::Endpoint* saved = endpoints->FindEndpoint(record.id)) {
        record = *saved;
        title = "Set up AI provider";
        isNew = false;
        preset = -1;
    }
    EndpointEditDialog editor(parent, title, record, secrets, LookOf(theme), isNew, endpoints, modelSearch, preset);
    if (RunEditor(editor) != wxID_OK)
        return false;
    if (result)
        *result = editor.ChosenModel();
    return true;
}
