// The model pill: its label, the picker of local files and connection models, switching, the
// model manager with its eject action, and the repair of a binding whose file was deleted.
#include <Poco/Logger.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/path_safety.h"
#include "conversation/chat_history.h"
#include "inference/endpoint_store.h"
#include "server/gui/model_pill_label.h"
#include "server/gui/model_switcher.h"
#include "server/model_selection.h"
#include "server/model_service.h"

namespace {

constexpr const char* kBusySwitch = "Can't switch models while a response is streaming. Stop the response first.";

}  // namespace

// The text that the picker ticks and the model manager receives. A deferred model wins over the
// chat's saved one, and the application-wide model is the last resort.
std::string ModelSwitcher::CurrentModelText() const
{
    if (!m_pendingModel.empty())
        return m_pendingModel;
    return !m_savedModel.empty() ? m_savedModel : m_appState.GetModel();
}

std::string ModelSwitcher::SpeakerName(const std::string& model) const
{
    // The bound connection is asked first, and only when its model id equals the given one,
    // because a chat may hold replies from a model it no longer uses.
    std::string connectionId;
    std::string modelId;
    if (model_selection::IsRemoteKey(m_preferenceKey) && ParseRemoteModelKey(m_preferenceKey, connectionId, modelId) &&
        modelId == model) {
        const EndpointStore::Endpoint* endpoint = m_appState.GetEndpointStore().FindEndpoint(connectionId);
        const std::string name = model_selection::RemoteModelDisplayName(endpoint, modelId);
        if (!name.empty())
            return name;
    }
    // A reply of another connection's model (the chat changed models on the way): named as the
    // connections that list it name it, when they agree.
    std::string listedName;
    for (const EndpointStore::Endpoint& endpoint : m_appState.GetEndpointStore().endpoints)
        for (const EndpointStore::Model& listed : endpoint.models) {
            // Entries without a display name are skipped, so they can't count as a disagreement
            // between connections.
            if (listed.id != model || listed.display_name.empty())
                continue;
            // Two connections that give one id different names leave no way to tell which one
            // answered, so the neutral name is used. If one lists "m1" as "Alpha" and another as
            // "Beta", the result is ModelDisplayName("m1"); if both say "Alpha", it is "Alpha".
            if (!listedName.empty() && listedName != listed.display_name)
                return ServerManager::ModelDisplayName(model);
            listedName = listed.display_name;
        }
    return listedName.empty() ? ServerManager::ModelDisplayName(model) : listedName;
}

void ModelSwitcher::UpdateModelLabel()
{
    // Unlike CurrentModelText, this leaves out m_pendingModel: the pill names the model the chat
    // is bound to, even while a deferred one waits.
    const std::string modelText = !m_savedModel.empty() ? m_savedModel : m_appState.GetModel();
    std::string label;
    if (model_selection::IsRemoteKey(m_preferenceKey)) {
        std::string connectionId;
        std::string modelId;
        const EndpointStore::Endpoint* endpoint = nullptr;
        if (ParseRemoteModelKey(m_preferenceKey, connectionId, modelId))
            endpoint = m_appState.GetEndpointStore().FindEndpoint(connectionId);
        // The endpoint stays null when the key doesn't parse or its connection has been removed.
        // The label is then still empty after this block and falls back to the plain model text.
        if (endpoint) {
            for (const EndpointStore::Model& model : endpoint->models) {
                if (model.id == modelId) {
                    label = model.display_name;
                    break;
                }
            }
        }
        // Also reached when the connection no longer lists the model, or lists it without a
        // display name.
        if (label.empty())
            label = modelText;
        if (endpoint && endpoint->auth_scheme == EndpointStore::AuthScheme::kChatGpt)
            label += " \u00b7 Using ChatGPT plan";
    } else {
        label = model_selection::PillLabelForName(model_selection::LocalModelName(modelText));
    }
    // No model chosen: the pill says so rather than keeping its first text ("loading...").
    if (label.empty())
        label = "No model";
    // The widget may not exist; everything above works without it, everything below needs it.
    if (!m_modelLabel)
        return;
    const wxString text = wxString::FromUTF8(label);
    // This runs on every service event, so an unchanged text leaves early and spares the window a
    // new layout.
    if (text == m_modelLabel->WholeLabel())
        return;
    m_modelLabel->SetLabel(text);
    int w = 0;
    int h = 0;
    m_modelLabel->GetTextExtent(text, &w, &h);
    // The width comes from the measured text through PillLabelWidth. The height is the larger of
    // the text plus 2 pixels and the widget's best height: a text 15 high with a best height of 14
    // gives 17.
    const wxSize size(model_selection::PillLabelWidth(w), std::max(h + 2, m_modelLabel->GetBestSize().GetHeight()));
    // The minimum size is what a sizer goes by in Layout; with SetSize alone the next layout could
    // undo the new width.
    m_modelLabel->SetMinSize(size);
    m_modelLabel->SetSize(size);
    m_modelLabel->InvalidateBestSize();
    m_modelLabel->SetToolTip(text);
    if (wxWindow* pill = m_modelLabel->GetParent()) {
        pill->SetToolTip(text);
        // The pill arranges its own children first, then the bar is laid out, since a wider or
        // narrower pill shifts what stands beside it.
        pill->Layout();
        if (wxWindow* bar = pill->GetParent())
            bar->Layout();
    }
}

void ModelSwitcher::OnModelPillClick(wxWindow* anchor)
{
    // The callbacks in m_cb are optional: an unset isBusy counts as not busy.
    if (m_cb.isBusy && m_cb.isBusy()) {
        Notice(kBusySwitch);
        return;
    }
    // The folder is scanned on each click, so files added or removed since the last one are seen.
    const std::vector<std::string> paths = ServerManager::ScanModelPaths();
    // Without a model file the connections' models are still there to choose from.
    if (paths.empty() && !HasPickerConnections()) {
        NoModelNotice("No models found in " + ServerManager::GetModelsDir() +
                      "\nDownload one through Settings, or drop a .gguf file there. Or connect an AI provider "
                      "with File \u2192 AI Providers\u2026");
        return;
    }
    ShowModelPickerMenu(anchor, paths);
}

namespace {

// Two paths can only name the same model file when their last components match.
bool SameFileName(const std::string& a, const std::string& b)
{
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
    // the name: "/m/a.gguf" and "a.gguf" both give "a.gguf". The views point into the arguments
    // and must not outlive them.
    const auto name = [](const std::string& p) { return std::string_view(p).substr(p.find_last_of('/') + 1); };
    return name(a) == name(b);
}

}  // namespace

// Builds the menu together with the maps that turn a chosen id back into a path or key. Nothing is
// switched here; HandlePickerChoice reads the maps after the menu has closed.
ModelSwitcher::Picker ModelSwitcher::BuildModelPicker(const std::vector<std::string>& paths)
{
    Picker picker;
    picker.menu = std::make_unique<wxMenu>();
    wxMenu& menu = *picker.menu;
    const std::string current = CurrentModelText();
    // Normalised once: comparing each of hundreds of files against it is then a string compare.
    const std::string currentNormalized = path_safety::NormalizeModelPathForCompare(current);
    const std::string modelsDir = ServerManager::GetModelsDir();
    if (paths.empty())
        menu.Append(wxID_ANY, "No local models found")->Enable(false);
    for (const std::string& path : paths) {
        // Each row gets a fresh id, since that id is the sole link between the menu row and its
        // entry in the maps.
        const int id = wxWindow::NewControlId();
        wxMenuItem* item =
            menu.AppendCheckItem(id, wxString::FromUTF8(ServerManager::ModelDisplayName(path, modelsDir)));
        // The cheap name test comes first, so a path is normalised only when its file name already
        // matches the current model's.
        if (!currentNormalized.empty() && SameFileName(path, currentNormalized) &&
            path_safety::NormalizeModelPathForCompare(path) == currentNormalized)
            item->Check(true);
        picker.localPaths[id] = path;
    }
    bool separated = false;
    for (const EndpointStore::Endpoint& endpoint : m_appState.GetEndpointStore().endpoints) {
        for (const EndpointStore::Model& model : endpoint.models) {
            if (!model.show_in_picker)
                continue;
            // The separator is added with the first visible connection model, so a list with none
            // of them doesn't end in a stray line.
            if (!separated) {
                menu.AppendSeparator();
                separated = true;
            }
            const int id = wxWindow::NewControlId();
            // A connection whose key was never saved cannot answer yet: its models say so.
            const std::string mark = NeedsKey(endpoint) ? " (needs a key)" : "";
            wxMenuItem* item = menu.AppendCheckItem(
                id, wxString::FromUTF8(endpoint.display_name + " - " + model.display_name + mark));
            item->Check(model.id == current);
            // The key holds the connection id as well as the model id, so the same model offered
            // by two connections leads to two different choices.
            picker.remoteKeys[id] = RemoteModelKey(endpoint.id, model.id);
        }
    }
    if (paths.empty() && (m_cb.downloadModels || m_cb.addProvider))
        menu.AppendSeparator();
    // Without a model file the picker offers the two ways to get one: a download, a provider.
    if (paths.empty() && m_cb.downloadModels) {
        // An id is assigned only when the entry is offered; HandlePickerChoice takes 0 as "not in
        // this menu".
        picker.downloadId = wxWindow::NewControlId();
        menu.Append(picker.downloadId, "Download a model...");
    }
    if (paths.empty() && m_cb.addProvider) {
        picker.addProviderId = wxWindow::NewControlId();
        menu.Append(picker.addProviderId, "Add AI provider...");
    }
    if (m_cb.appendThinkingMenu) {
        menu.AppendSeparator();
        // The rows added here are in neither map. ShowModelPickerMenu passes a choice among them
        // on to the menu that holds them.
        m_cb.appendThinkingMenu(menu);
    }
    return picker;
}

// Tells whether the picker would have a connection row to show. Connections that still need a key
// count too, because their models are listed with a mark.
bool ModelSwitcher::HasPickerConnections() const
{
    for (const EndpointStore::Endpoint& endpoint : m_appState.GetEndpointStore().endpoints)
        for (const EndpointStore::Model& model : endpoint.models)
            if (model.show_in_picker)
                return true;
    return false;
}

// Stricter than HasPickerConnections: the connection must also have its credentials, meaning a
// saved key where the scheme wants one, or an account for the ChatGPT scheme.
bool ModelSwitcher::HasUsableConnection() const
{
    for (const EndpointStore::Endpoint& endpoint : m_appState.GetEndpointStore().endpoints) {
        if (NeedsKey(endpoint) ||
            (endpoint.auth_scheme == EndpointStore::AuthScheme::kChatGpt && endpoint.chatgpt_account.empty()))
            continue;
        for (const EndpointStore::Model& model : endpoint.models)
            if (model.show_in_picker)
                return true;
    }
    return false;
}

bool ModelSwitcher::NeedsKey(const EndpointStore::Endpoint& endpoint) const
{
    using Scheme = EndpointStore::AuthScheme;
    // Two schemes never need a key: kNone has no credentials, and kChatGpt goes by its account,
    // which HasUsableConnection checks separately.
    return endpoint.auth_scheme != Scheme::kNone && endpoint.auth_scheme != Scheme::kChatGpt &&
           !m_appState.GetSecretsStore().HasSecret(endpoint.secret_provider, endpoint.secret_key);
}

// Returns true when the id belonged to this picker, even if the switch behind it was then refused.
// False means that the caller has to find another owner for the id.
bool ModelSwitcher::HandlePickerChoice(const Picker& picker, int id)
{
    // The test against 0 keeps an entry that was not offered from matching.
    if (picker.addProviderId != 0 && id == picker.addProviderId) {
        if (m_cb.addProvider)
            m_cb.addProvider();
        return true;
    }
    if (picker.downloadId != 0 && id == picker.downloadId) {
        if (m_cb.downloadModels)
            m_cb.downloadModels();
        return true;
    }
    if (const auto remote = picker.remoteKeys.find(id); remote != picker.remoteKeys.end()) {
        SwitchToModel(remote->second);
        return true;
    }
    if (const auto local = picker.localPaths.find(id); local != picker.localPaths.end()) {
        SwitchToModel(local->second);
        return true;
    }
    return false;
}

void ModelSwitcher::ShowModelPickerMenu(wxWindow* anchor, const std::vector<std::string>& paths)
{
    wxWindow* pill = m_modelLabel ? m_modelLabel->GetParent() : nullptr;
    if ((paths.empty() && !HasPickerConnections()) || !pill || !anchor)
        return;
    // The picker owns the menu and has to live to the end of this function, because the popup and
    // the SendEvent below both use it.
    Picker picker = BuildModelPicker(paths);
    // The popup wants coordinates relative to the anchor, so the pill's screen position is
    // converted and its height added. A pill at y 10 that is 24 high opens the menu at y 34, right
    // under it.
    wxPoint at = anchor->ScreenToClient(pill->GetScreenPosition());
    at.y += pill->GetSize().GetHeight();
    const int chosen = VtPopupMenu(anchor, *picker.menu, at);
    if (chosen == wxID_NONE || HandlePickerChoice(picker, chosen))
        return;
    // An item of a sub-menu (the thinking choices) goes to the handler of the menu that holds it.
    wxMenu* owner = nullptr;
    if (picker.menu->FindItem(chosen, &owner) && owner)
        owner->SendEvent(chosen);
}

// Four cases, tried in order: a connection model, a local file the running server already has, a
// selection the service already serves, and a real load. Only the first and last go through
// maySwitch; the middle two merely rebind this chat and stop no server.
void ModelSwitcher::SwitchToModel(const std::string& key)
{
    // A switch interrupts nothing while this window is busy, and asks before it stops another's turn.
    const auto maySwitch = [this] {
        // Tested before the question about other windows, so that nobody confirms a switch that is
        // then refused.
        if (m_cb.isBusy && m_cb.isBusy()) {
            Notice(kBusySwitch);
            return false;
        }
        return ConfirmInterruptOtherWindow("Another window is generating on the local model. Switching models will "
                                           "interrupt it.\n\nSwitch anyway?");
    };
    if (model_selection::IsRemoteKey(key)) {
        if (maySwitch())
            ActivateRemoteModel(key);
        return;
    }
    const std::string loaded = m_serverManager.GetModelPath();
    // Compares file paths, not selection keys, and requires a live process, since a stored path
    // alone doesn't prove that the model is loaded.
    if (!key.empty() && !loaded.empty() && m_serverManager.IsProcessRunning() &&
        path_safety::SameModelPath(key, loaded)) {
        // Must be read before ApplyLocalBinding rebinds the chat. It keeps the "already loaded"
        // message away when the user picks the model this chat is already using.
        const bool hadIt = SameSelectionKey(m_preferenceKey, key) && IsServerReady();
        ApplyLocalBinding(key);
        OnServiceStateChanged();
        if (!hadIt)
            SystemMessage(ServerManager::ModelDisplayName(key) + " is already loaded.");
        return;
    }
    if (m_service.IsReady() && SameSelectionKey(key, m_service.GetSelectionKey())) {
        ApplyLocalBinding(key);
        OnServiceStateChanged();
        return;
    }
    if (!maySwitch())
        return;
    // An explicit choice replaces any model that was deferred for this chat.
    m_pendingModel.clear();
    // A missing history counts as an empty chat: there is nothing to save, and the message leaves
    // out the remark about continuing.
    const bool empty = !History() || History()->IsEmpty();
    if (!empty && m_cb.autosaveConversation)
        m_cb.autosaveConversation();
    // The binding is set before the load is requested, because OnServerReady and OnServerError
    // stay silent for a chat that doesn't match the service.
    ApplyLocalBinding(key);
    UpdateModelLabel();
    if (m_cb.updateWindowTitle)
        m_cb.updateWindowTitle();
    // The dot stays off until a service event reports the model ready.
    SetDot(false);
    const std::string name = ServerManager::ModelDisplayName(key);
    SystemMessage(empty ? "Loading " + name + "..." : "Loading " + name + "... new messages in this chat will use it.");
    m_service.RequestLocalModel(key, LaunchConfig());
    Log(Poco::Message::PRIO_INFORMATION,
        std::string("Switched to model (") + (empty ? "empty chat" : "continuing chat") + "): " + key);
}

// Returns true once the stop has been requested; on false, error holds the sentence to show. The
// refusals run from this window's reply to other windows to a load in progress, so the user learns
// first about what they can stop here.
bool ModelSwitcher::TryEjectLocalModel(std::string& error)
{
    if (m_cb.isBusy && m_cb.isBusy()) {
        error = "Can't eject while a response is streaming. Stop the response first.";
        return false;
    }
    if (m_service.AnyOtherWindowBusyOnLocalServer(m_parent)) {
        error = "Can't eject while another window is responding. Stop that response first.";
        return false;
    }
    // Only a load in progress refuses. A service that is not ready for another reason falls
    // through to the check for a loaded model.
    if (!m_service.IsReady() && m_service.GetLastChange() == LocalLoading) {
        error = "Can't eject while the model is loading. Try again when it's ready.";
        return false;
    }
    if (!m_service.LoadedModelPath().empty()) {
        m_service.StopLocalServer();
        return true;
    }
    error = "No local model is loaded.";
    return false;
}

void ModelSwitcher::OnModelPillRightClick(wxWindow* anchor)
{
    if (m_cb.isBusy && m_cb.isBusy()) {
        Notice("Can't open model settings while a response is streaming. Stop the response first.");
        return;
    }
    // Reset on each opening, or an eject from an earlier visit would show the notice again.
    m_lastEjectSucceeded = false;
    if (managerFactory) {
        // The manager gets the eject action as a function and the result is kept in a member. That
        // member is read right after this call, so managerFactory must not return before the
        // dialog is closed.
        managerFactory(anchor, m_appState.GetTheme(), m_service.LoadedModelPath(), CurrentModelText(),
                       [this](std::string& error) { return m_lastEjectSucceeded = TryEjectLocalModel(error); });
    }
    if (m_lastEjectSucceeded)
        Notice("Model unloaded. It reloads when you send your next message.");

    bool pendingDeleted = false;
    // Files may have been deleted in the manager, so both the deferred and the bound model are
    // checked again. The deferred one goes first, and pendingDeleted remembers it for the message.
    if (!m_pendingModel.empty() && !ModelFileExists(m_pendingModel)) {
        m_pendingModel.clear();
        pendingDeleted = true;
    }
    const std::string modelText = !m_savedModel.empty() ? m_savedModel : m_appState.GetModel();
    // A connection model has no file to lose, and an empty text has nothing to repair. With the
    // bound model intact, only a deleted deferred model still needs a message.
    if (modelText.empty() || model_selection::IsRemoteKey(m_preferenceKey) || ModelFileExists(modelText)) {
        if (!pendingDeleted)
            return;
        SystemMessage("The deferred model for this chat was deleted. Pick another model from the model pill "
                      "before sending.");
    } else {
        // The server's own model is preferred, as it may need no new load; next comes the first
        // file of the scan, and an empty string means that none is left.
        std::string replacement = m_serverManager.GetModelPath();
        if (replacement.empty() || !ModelFileExists(replacement)) {
            const std::vector<std::string> paths = ServerManager::ScanModelPaths();
            replacement = paths.empty() ? std::string() : paths.front();
        }
        m_unresolved = false;
        if (!replacement.empty()) {
            ApplyLocalBinding(replacement);
            OnServiceStateChanged();
            SystemMessage("The selected model was deleted. Switched the model pill to " +
                          ServerManager::ModelDisplayName(replacement) + ".");
        } else {
            // Nothing can be bound, so the chat gives up its selection. An empty m_preferenceKey
            // is also what makes OnServiceStateChanged adopt the active target later.
            m_preferenceKey.clear();
            m_savedModel.clear();
            m_pendingModel.clear();
            SetDot(false);
            SystemMessage("The selected model was deleted. Add or download a model before sending.");
        }
    }
    UpdateModelLabel();
    if (m_cb.updateWindowTitle)
        m_cb.updateWindowTitle();
}
