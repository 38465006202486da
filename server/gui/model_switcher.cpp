// The conversation's model binding: keys, readiness, targets, saving and restoring the binding,
// and activating a remote model.
#include "server/gui/model_switcher.h"

#include <Poco/Logger.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <utility>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/secrets_store.h"
#include "conversation/chat_history.h"
#include "inference/endpoint_store.h"
#include "server/model_selection.h"
#include "server/model_service.h"
#include "ui/main/gui/status_dot.h"

// Ties the open conversation to a model through four fields: m_preferenceKey (a local path or a
// remote key, empty to follow the service's selection), m_savedModel (the model text kept with the
// chat), m_pendingModel (a local model still to be loaded) and m_unresolved (the saved model could
// not be matched). Methods that change the binding write all four together, and the queries
// compare the preference with the service's selection key. Binding alone does not switch the
// service; ActivateRemoteModel does both. Local models are left pending for the window to load.
ModelSwitcher::DownloaderFactory ModelSwitcher::downloaderFactory;
ModelSwitcher::ManagerFactory ModelSwitcher::managerFactory;
int ModelSwitcher::launchPortForTesting = 0;

ModelSwitcher::ModelSwitcher(ModelService& service, AppState& appState, ServerManager& server,
                             ChatHistory& chatHistory,
                             AttachmentManager* attachments, StatusDot* statusDot, ModelPillLabel* modelLabel,
                             wxWindow* parent)
    : m_service(service),
      m_appState(appState),
      m_serverManager(server),
      m_chatHistory(&chatHistory),
      m_attachments(attachments),
      m_statusDot(statusDot),
      m_modelLabel(modelLabel),
      m_parent(parent)
{
    wxASSERT_MSG(statusDot, "ModelSwitcher requires a non-null StatusDot");
    wxASSERT_MSG(modelLabel, "ModelSwitcher requires a non-null model label");
}

ModelSwitcher::~ModelSwitcher() = default;

std::string ModelSwitcher::RemoteModelKey(const std::string& connectionId, const std::string& modelId)
{
    return model_selection::RemoteModelKey(connectionId, modelId);
}

bool ModelSwitcher::ParseRemoteModelKey(const std::string& key, std::string& connectionId, std::string& modelId)
{
    return model_selection::ParseRemoteModelKey(key, connectionId, modelId);
}

bool ModelSwitcher::SameSelectionKey(const std::string& a, const std::string& b)
{
    return model_selection::SameSelectionKey(a, b);
}

bool ModelSwitcher::ModelFileExists(const std::string& path)
{
    return !path.empty() && wxFileName::FileExists(wxString::FromUTF8(path));
}

ChatHistory* ModelSwitcher::History() const { return m_chatHistory; }

void ModelSwitcher::Log(int level, const std::string& text) const
{
    Poco::Logger* log = m_appState.GetLog();
    // Poco priorities grow as severity falls: with the logger at warning (4), an information
    // message (6) is dropped because 4 < 6, while an error (3) passes.
    if (!log || log->getLevel() < level)
        return;
    log->log(Poco::Message(log->name(), text, static_cast<Poco::Message::Priority>(level)));
}

void ModelSwitcher::SetDot(bool ready)
{
    if (!m_statusDot)
        return;
    m_statusDot->active = ready;
    // `active` is a plain field, so the dot shows its new state only after this repaint request.
    m_statusDot->Refresh();
}

void ModelSwitcher::SystemMessage(const std::string& text)
{
    // The transcript sinks are optional; until the window sets them, the text is dropped.
    if (m_transcript.message)
        m_transcript.message(text);
}

void ModelSwitcher::NoModelNotice(const std::string& text)
{
    SystemMessage(text);
    m_noModelNoticeShown = true;
}

void ModelSwitcher::ClearNoModelNotice()
{
    // The exchange resets the flag even when the chat has messages and the transcript is kept, so
    // a notice is dealt with once and a later call cannot clear newer lines because of it.
    if (!std::exchange(m_noModelNoticeShown, false))
        return;
    // In a chat without messages the transcript holds nothing but notices like it.
    if (m_transcript.clear && (!History() || History()->IsEmpty()))
        m_transcript.clear();
}

void ModelSwitcher::Notice(const std::string& text)
{
    if (m_transcript.notice)
        m_transcript.notice(text);
}

// True means go ahead. Without another busy window nothing is asked; otherwise a modal question is
// shown, and any answer but Yes, closing it included, counts as no.
bool ModelSwitcher::ConfirmInterruptOtherWindow(const std::string& question)
{
    if (!m_service.AnyOtherWindowBusyOnLocalServer(m_parent))
        return true;
    return VtShowMessageBox(wxString::FromUTF8(question), "Model Switch", wxYES_NO | wxICON_WARNING, m_parent) ==
           wxYES;
}

bool ModelSwitcher::ConversationMatchesService() const
{
    // An empty preference matches whatever the service has selected. The unresolved flag has to be
    // tested as well, because an unresolved conversation also has an empty preference.
    return !m_unresolved &&
           (m_preferenceKey.empty() || SameSelectionKey(m_preferenceKey, m_service.GetSelectionKey()));
}

bool ModelSwitcher::IsConversationTargetActive() const
{
    if (m_unresolved)
        return false;
    return m_preferenceKey.empty() || SameSelectionKey(m_preferenceKey, m_service.GetSelectionKey());
}

bool ModelSwitcher::IsServerReady() const { return m_service.IsReady() && ConversationMatchesService(); }

bool ModelSwitcher::SessionUsesLocalServer() const
{
    // An unresolved conversation has an empty key too and would be judged by the service's
    // selection here, so MayStartRequest tests m_unresolved beforehand.
    const std::string& key = m_preferenceKey.empty() ? m_service.GetSelectionKey() : m_preferenceKey;
    return !model_selection::IsRemoteKey(key);
}

// True for an unresolved conversation as well: ActivateConversationPreferredRemoteTarget then
// posts the explanation and refuses. A local preference that differs from the service's selection
// gives false, since that is a matter of loading, not of remote activation.
bool ModelSwitcher::NeedsRemoteActivationForConversation() const
{
    if (m_unresolved)
        return true;
    return model_selection::IsRemoteKey(m_preferenceKey) &&
           !SameSelectionKey(m_preferenceKey, m_service.GetSelectionKey());
}

int ModelSwitcher::ConversationContextTokens() const
{
    const std::string& key = m_preferenceKey.empty() ? m_service.GetSelectionKey() : m_preferenceKey;
    // The loaded local model: what its server reports it serves (it may give less than was asked).
    if (!model_selection::IsRemoteKey(key) && IsServerReady())
        if (const int32_t served = m_service.Server().GetServedContextTokens(); served > 0)
            return served;
    return model_selection::ContextTokensForKey(key, m_appState.GetCtxSize(), &m_appState.GetEndpointStore());
}

InferenceTarget ModelSwitcher::ResolveTargetForConversation() const
{
    // Must come first: the preference is empty in this state, which otherwise means following the
    // service, and the request would go to a model the chat was not saved with.
    if (m_unresolved)
        return model_selection::RefusedTarget(m_savedModel, ExplicitSelectionMessage());
    if (!model_selection::IsRemoteKey(m_preferenceKey))
        return m_service.ResolveTarget();
    // A remote preference is resolved from the stores on each call, whatever the service has
    // active, so changes to a connection or its key are picked up here. A warning goes to the log,
    // not the transcript.
    std::string warning;
    InferenceTarget target = model_selection::ResolveRemoteSelection(
        m_preferenceKey, &m_appState.GetEndpointStore(), &m_appState.GetSecretsStore(), warning);
    if (!warning.empty())
        Log(Poco::Message::PRIO_WARNING, warning);
    return target;
}

bool ModelSwitcher::MayStartRequest() const
{
    if (m_unresolved || !SessionUsesLocalServer())
        return true;  // a remote or unresolved target carries its own refusal
    return IsServerReady() && m_service.ResolveTarget().is_local;
}

std::string ModelSwitcher::ExplicitSelectionMessage() const
{
    return model_selection::ExplicitSelectionMessage(m_savedModel);
}

std::string ModelSwitcher::GetConversationModelForSave() const
{
    return !m_savedModel.empty() ? m_savedModel : m_appState.GetModel();
}

// Gives a key only when it is remote and its model id equals the model text saved beside it;
// SetConversationPreferredSavedModel demands the same match on loading. A local binding gives an
// empty key, as its path is already the saved model text.
std::string ModelSwitcher::GetConversationSelectionKeyForSave() const
{
    if (m_unresolved)
        return {};
    const std::string key = m_preferenceKey.empty() ? m_service.GetSelectionKey() : m_preferenceKey;
    std::string connectionId;
    std::string modelId;
    if (ParseRemoteModelKey(key, connectionId, modelId) && modelId == GetConversationModelForSave())
        return key;
    return {};
}

void ModelSwitcher::ApplyLocalBinding(const std::string& path)
{
    ClearNoModelNotice();
    m_unresolved = false;
    m_preferenceKey = path;
    m_savedModel = path;
    // The path stays pending unless the service has this very model selected and ready. A matching
    // key alone is not enough, since the model may still be loading or have failed.
    m_pendingModel = path;
    if (SameSelectionKey(path, m_service.GetSelectionKey()) && m_service.IsReady())
        m_pendingModel.clear();
}

void ModelSwitcher::SetConversationPreferredLocalModel(const std::string& path) { ApplyLocalBinding(path); }

void ModelSwitcher::SetConversationPreferredRemoteModel(const std::string& key, const std::string& modelText)
{
    m_unresolved = false;
    m_preferenceKey = key;
    m_savedModel = modelText;
    m_pendingModel.clear();
}

// Tries the saved text as an existing local file, then the saved remote key, then a search of the
// connections by model id. False leaves the present binding untouched, so the caller has to settle
// it.
bool ModelSwitcher::SetConversationPreferredSavedModel(const std::string& savedModel, const std::string& savedKey)
{
    if (savedModel.empty())
        return false;
    if (ModelFileExists(savedModel)) {
        ApplyLocalBinding(savedModel);
        return true;
    }
    std::string connectionId;
    std::string modelId;
    if (ParseRemoteModelKey(savedKey, connectionId, modelId) && modelId == savedModel) {
        SetConversationPreferredRemoteModel(savedKey, savedModel);
        return true;
    }
    std::string key;
    // The id must be listed exactly once: with two connections offering it the count is 2 and the
    // restore fails rather than picking one of them.
    if (model_selection::CountModelsWithId(m_appState.GetEndpointStore(), savedModel, key) != 1)
        return false;
    SetConversationPreferredRemoteModel(key, savedModel);
    return true;
}

// True means the conversation is now unresolved and needs an explicit choice. While the local
// server is the active target the chat adopts it and the answer is false; an active remote model
// is not adopted, so the chat does not move to a provider nobody chose for it.
bool ModelSwitcher::HandleUnresolvedSavedModel(const std::string& savedModel)
{
    if (m_appState.GetActiveTarget().is_local) {
        AdoptActiveTargetForConversation();
        return false;
    }
    m_preferenceKey.clear();
    m_savedModel = savedModel;
    m_pendingModel.clear();
    m_unresolved = true;
    return true;
}

void ModelSwitcher::AdoptActiveTargetForConversation()
{
    m_unresolved = false;
    m_preferenceKey = m_service.GetSelectionKey();
    m_savedModel = m_service.ResolveTarget().model;
    // The resolved target may name no model; the configured one then stands in.
    if (m_savedModel.empty())
        m_savedModel = m_appState.GetModel();
    m_pendingModel.clear();
}

void ModelSwitcher::ClearConversationPreference()
{
    m_unresolved = false;
    m_preferenceKey.clear();
    m_savedModel.clear();
    m_pendingModel.clear();
}

std::string ModelSwitcher::TakePendingModel()
{
    std::string pending;
    // The swap leaves the member empty, so a second call returns an empty string and the same load
    // is not started twice.
    pending.swap(m_pendingModel);
    return pending;
}

bool ModelSwitcher::ActivateConversationPreferredRemoteTarget()
{
    if (m_unresolved) {
        SystemMessage(ExplicitSelectionMessage());
        return false;
    }
    if (model_selection::IsRemoteKey(m_preferenceKey) &&
        !SameSelectionKey(m_preferenceKey, m_service.GetSelectionKey())) {
        // The question is asked here and not in ActivateRemoteModel, so a direct caller of that
        // method has to ask for itself.
        if (!ConfirmInterruptOtherWindow("Another window is generating on the local model. Activating this "
                                         "conversation's remote model will interrupt it.\n\nSwitch anyway?"))
            return false;
        return ActivateRemoteModel(m_preferenceKey);
    }
    // Reached when there is nothing remote to activate: the preference is empty, local, or already
    // the service's selection. For a local model this is true only once it is loaded and ready.
    return IsServerReady();
}

bool ModelSwitcher::ActivateRemoteModel(const std::string& key)
{
    std::string connectionId;
    std::string modelId;
    if (!ParseRemoteModelKey(key, connectionId, modelId)) {
        SystemMessage("Invalid remote model selection.");
        return false;
    }
    const EndpointStore& store = m_appState.GetEndpointStore();
    InferenceTarget target;
    std::string reason;
    // Key and target are both checked before anything changes; on failure the reason is posted and
    // the old binding stays in force.
    if (!store.ResolveTarget(connectionId, modelId, m_appState.GetSecretsStore(), target, reason)) {
        SystemMessage(reason);
        return false;
    }
    // Taken once, as it decides both the autosave and the wording of the closing message. The
    // autosave runs before the fields below change, so it still sees the previous binding.
    const bool empty = !History() || History()->IsEmpty();
    if (!empty && m_cb.autosaveConversation)
        m_cb.autosaveConversation();
    ClearNoModelNotice();
    m_unresolved = false;
    m_preferenceKey = key;
    m_savedModel = modelId;
    m_pendingModel.clear();
    // The binding is already complete at this point, so code run by this call that compares the
    // conversation with the new selection finds them equal.
    m_service.ActivateRemoteTarget(target, key);
    SetDot(true);
    UpdateModelLabel();
    if (m_cb.updateWindowTitle)
        m_cb.updateWindowTitle();

    const EndpointStore::Endpoint* endpoint = store.FindEndpoint(connectionId);
    const std::string name = model_selection::RemoteModelDisplayName(endpoint, modelId);
    const std::string connection = endpoint ? endpoint->display_name : connectionId;
    // "(Local server, on this computer)": the program's own local server is not the one in use.
    const std::string place = model_selection::ConnectionPlace(endpoint);
    // For model M on connection C, an empty chat reads "M ready (C)."; with a place P and earlier
    // messages it reads "M ready (C, P). New messages in this chat will use it."
    SystemMessage(name + " ready (" + connection + (place.empty() ? "" : ", " + place) + ")" +
                  (empty ? "." : ". New messages in this chat will use it."));
    if (m_cb.setToolProtocol)
        m_cb.setToolProtocol(static_cast<ToolProtocol>(target.tool_protocol));
    Log(Poco::Message::PRIO_INFORMATION, "Activated remote model: " + modelId + " via " + connectionId);
    return true;
}

ServerConfig ModelSwitcher::LaunchConfig() const
{
    ServerConfig config = m_appState.MakeServerConfig();
    if (launchPortForTesting > 0)
        config.port = launchPortForTesting;
    return config;
}

// Changes the dot alone; IsServerReady keeps asking the service.
void ModelSwitcher::MarkServerNotReady() { SetDot(false); }

void ModelSwitcher::InvalidateKvSlotOwner() { m_serverManager.InvalidateSlotOwner(); }
