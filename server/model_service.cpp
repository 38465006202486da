// The model service: selection, state publishing to windows, server events, slot-work guards.
#include "server/model_service.h"

#include "app/app_state.h"
#include "app/base/ui_event_post.h"
#include "server/server_events.h"
#include "server/server_log.h"

#include <Poco/Logger.h>
#include <wx/thread.h>

// Holds the current model choice, local or remote, and announces changes to the attached windows.
// A local request records the choice, publishes loading and starts the server; OnServerEvent later
// receives the outcome, drops events from other launches, updates the state and publishes again. A
// remote choice stops the server and counts as ready at once. PublishState numbers each change and
// stores its message before MakeStateEvent copies both into the windows' events. The slot and
// prewarm calls first ask whether another window is generating on the local server, and leave the
// slot alone if so.
wxDEFINE_EVENT(wxEVT_MODEL_SERVICE_STATE_CHANGED, vt::WorkerEvent);

namespace {

constexpr uint64_t kLargestSeq = 9223372036854775807ULL;  // 2^63 - 1, the largest signed 64-bit value

// Misuse from another thread is reported, never acted on.
void AssertGuiThread() { wxASSERT_MSG(wxIsMainThread(), "ModelService used off the GUI thread"); }

// Built by appending: GCC 12 reports a false out-of-bounds copy for the chained "+" form.
std::string EventLine(const char* head, const char* kind, const char* middle, uint32_t generation)
{
    std::string line(head);
    line.append(kind).append(middle).append(std::to_string(generation));
    return line;
}

}  // namespace

// The server manager receives m_alive, so the class must declare m_alive before m_serverManager:
// members are built in declaration order, whatever the order here.
ModelService::ModelService(AppState& appState)
    : m_alive(vantorell_ui_event_post::MakeAliveFlag()),
      m_appState(appState),
      m_serverManager(std::make_unique<ServerManager>(this, m_alive, appState.GetLog()))
{
    Bind(wxEVT_SERVER_READY, &ModelService::OnServerEvent, this);
    Bind(wxEVT_SERVER_ERROR, &ModelService::OnServerEvent, this);
}

// After an explicit Shutdown this runs it a second time, so its steps must tolerate being
// repeated.
ModelService::~ModelService() { Shutdown(); }

std::string ModelService::LoadedModelPath() const
{
    // m_ready is also true for a remote target; the process test is what keeps the path empty
    // then.
    return m_ready && m_serverManager->IsProcessRunning() ? m_serverManager->GetModelPath() : std::string();
}

void ModelService::Shutdown()
{
    // Under the posting mutex: a server thread's event queued after this point is dropped.
    vantorell_ui_event_post::ClearAliveFlag(m_alive);
    m_serverManager->StopServer();
}

void ModelService::LogInfo(const std::string& text) const { server_log::Info(m_appState.GetLog(), text); }

void ModelService::AttachFrameSink(wxEvtHandler* handler, std::weak_ptr<std::atomic<bool>> alive,
                                   std::function<FrameBusyKind()> busyKind)
{
    AssertGuiThread();
    if (!handler)
        return;
    // Attaching a known handler again replaces its flag and callback. A second entry would send
    // that window every event twice.
    for (FrameSink& sink : m_frameSinks) {
        if (sink.handler == handler) {
            sink.alive = std::move(alive);
            sink.busyKind = std::move(busyKind);
            return;
        }
    }
    m_frameSinks.push_back({handler, std::move(alive), std::move(busyKind)});
}

void ModelService::DetachFrameSink(wxEvtHandler* handler)
{
    AssertGuiThread();
    std::erase_if(m_frameSinks, [handler](const FrameSink& sink) { return sink.handler == handler; });
}

bool ModelService::AnyOtherWindowReports(wxEvtHandler* asking, bool localOnly) const
{
    for (const FrameSink& sink : m_frameSinks) {
        if (sink.handler == asking || !sink.busyKind)
            continue;
        const auto alive = sink.alive.lock();
        // The flag is checked before the callback runs, because the callback may refer to a window
        // that is already gone.
        if (!alive || !alive->load())
            continue;
        const FrameBusyKind kind = sink.busyKind();
        // A window generating remotely does not occupy the local server, so it counts only when
        // localOnly is false.
        if (localOnly ? kind == LocalGenerating : kind != Idle)
            return true;
    }
    return false;
}

bool ModelService::AnyOtherWindowBusy(wxEvtHandler* asking) const
{
    AssertGuiThread();
    return AnyOtherWindowReports(asking, false);
}

bool ModelService::AnyOtherWindowBusyOnLocalServer(wxEvtHandler* asking) const
{
    AssertGuiThread();
    return AnyOtherWindowReports(asking, true);
}

std::unique_ptr<vt::WorkerEvent> ModelService::MakeStateEvent(ModelServiceChange change) const
{
    auto event = std::make_unique<vt::WorkerEvent>(wxEVT_MODEL_SERVICE_STATE_CHANGED, 0);
    event->SetInt(change);
    event->SetExtraLong(static_cast<long>(m_stateSeq));
    if (!m_lastMessage.empty())
        event->SetString(wxString::FromUTF8(m_lastMessage));
    return event;
}

void ModelService::PublishState(ModelServiceChange change, const std::string& message)
{
    AssertGuiThread();
    // The number travels in the event as a signed long, so it returns to 1 after the largest value
    // instead of turning negative. 0 is never published.
    m_stateSeq = m_stateSeq >= kLargestSeq ? 1 : m_stateSeq + 1;
    m_lastChange = change;
    m_lastMessage = message;
    // The number and message are set before this loop because MakeStateEvent reads them. Each
    // window needs its own event, as a queued event passes to the queue.
    for (const FrameSink& sink : m_frameSinks)
        vantorell_ui_event_post::QueueIfAlive(sink.handler, sink.alive, MakeStateEvent(change).release());
}

void ModelService::QueueCurrentStateTo(wxEvtHandler* handler, const std::weak_ptr<std::atomic<bool>>& alive) const
{
    AssertGuiThread();
    // A snapshot repeats the current number and message without raising the sequence, so the other
    // windows see no new change.
    vantorell_ui_event_post::QueueIfAlive(handler, alive, MakeStateEvent(Snapshot).release());
}

InferenceTarget ModelService::LocalTarget(const std::string& modelPath) const
{
    InferenceTarget target;
    target.base_url = m_serverManager->GetBaseUrl();
    target.api_path = "/v1/chat/completions";
    target.model = modelPath;
    target.is_local = true;
    target.use_https = false;
    target.use_responses = false;
    target.tool_protocol = kToolProtocolUnknown;
    return target;
}

bool ModelService::RequestLocalModel(const std::string& modelPath, const ServerConfig& config)
{
    AssertGuiThread();
    if (modelPath.empty())
        return false;
    // The old ready state is cleared and loading published before the server starts, so windows do
    // not take the previous model for the new one. The last selection is not set here:
    // OnServerEvent does that once the server is ready, so a model that fails to load does not
    // replace it.
    m_ready = false;
    m_activeToolProtocol = 0;
    m_selectionKey = modelPath;
    m_lastMessage.clear();
    m_appState.SetModel(modelPath);
    m_appState.SetActiveTarget(LocalTarget(modelPath));
    m_appState.SaveSettings();
    PublishState(LocalLoading, "");
    return m_serverManager->StartServer(modelPath, config);
}

void ModelService::ActivateRemoteTarget(const InferenceTarget& target, const std::string& selectionKey)
{
    AssertGuiThread();
    m_serverManager->StopServer();
    // A remote target has nothing to load, so it is ready without waiting for an event.
    m_ready = true;
    m_activeToolProtocol = target.tool_protocol;
    m_selectionKey = selectionKey;
    m_lastMessage.clear();
    m_appState.SetModel(target.model);
    m_appState.SetActiveTarget(target);
    m_appState.SetLastSelection(selectionKey);
    m_appState.SaveSettings();
    PublishState(RemoteActive, "");
}

void ModelService::StopLocalServer()
{
    AssertGuiThread();
    m_serverManager->StopServer();
    m_ready = false;
    m_activeToolProtocol = 0;
    // A requested stop forgets the selection, unlike the unexpected stop handled in OnServerEvent,
    // which keeps it.
    m_selectionKey.clear();
    m_lastMessage.clear();
    PublishState(LocalStopped, "");
}

InferenceTarget ModelService::ResolveTarget() const { return m_appState.GetActiveTarget(); }

void ModelService::OnServerEvent(vt::WorkerEvent& event)
{
    AssertGuiThread();
    const bool ready = event.GetEventType() == wxEVT_SERVER_READY;
    const char* kind = ready ? "ready" : "error";
    // The generation passes through a signed long; the cast and mask recover its 32 bits. Thus
    // 4294967295, read back as -1, becomes 4294967295 again.
    const auto generation = static_cast<uint32_t>(static_cast<unsigned long>(event.GetExtraLong()) & 0xffffffffUL);
    const uint32_t current = m_serverManager->GetLaunchGeneration();
    // An event of launch 3 arriving while launch 4 is current must not change the state of launch
    // 4. Generation 0 is refused even if the current one is 0.
    if (generation == 0 || generation != current) {
        server_log::Warn(m_appState.GetLog(),
                         EventLine("Dropped stale server ", kind, " event: eventGeneration=", generation) +
                             " currentGeneration=" + std::to_string(current));
        return;
    }
    LogInfo(EventLine("Accepted server ", kind, " event: generation=", generation) +
            " elapsedMs=" + std::to_string(m_serverManager->GetCurrentLaunchElapsedMs()));

    if (!ready && event.GetInt() == kServerStoppedAfterReady) {
        // Every window hears it; the selection stays, so the next message starts the server again.
        const std::string message = event.GetString().utf8_string();
        server_log::Error(m_appState.GetLog(), "llama-server stopped after it was ready: " + message);
        m_serverManager->StopServer();
        m_ready = false;
        m_activeToolProtocol = 0;
        PublishState(LocalStopped, message);
        return;
    }
    if (!ready) {
        const std::string error = event.GetString().utf8_string();
        // The retry is tried before anything is published, so windows see loading again instead of
        // an error that is already being handled. The early return also keeps the failed event
        // from being passed on.
        const bool retried = m_serverManager->MaybeRetryAfterStartupFailure(error);
        m_ready = false;
        m_activeToolProtocol = 0;
        if (retried) {
            PublishState(LocalLoading, "");
            return;
        }
        PublishState(LocalError, error);
    } else {
        // Set before the event is cloned below, so the windows' copies carry whether this launch
        // uses Jinja.
        event.SetInt(m_serverManager->LaunchUsesJinja() ? 1 : 0);
        m_serverManager->NotifyServerReady();
        const std::string path = m_serverManager->GetModelPath();
        m_ready = true;
        m_activeToolProtocol = 0;
        m_selectionKey = path;
        m_lastMessage.clear();
        m_appState.SetModel(path);
        m_appState.SetActiveTarget(LocalTarget(path));
        m_appState.SetLastSelection(path);
        m_appState.SaveSettings();
        PublishState(LocalReady, "");
    }
    // Reached after a ready event or a final startup error. The copies are queued behind the state
    // event published above, and each window gets a clone because the original belongs to the
    // dispatcher.
    for (const FrameSink& sink : m_frameSinks)
        vantorell_ui_event_post::QueueIfAlive(sink.handler, sink.alive, event.Clone());
}

void ModelService::NoteSlotOwner(wxEvtHandler* asking, const std::string& conversationKey)
{
    AssertGuiThread();
    if (!AnyOtherWindowBusyOnLocalServer(asking)) {
        m_serverManager->NoteSlotOwner(conversationKey);
        return;
    }
    // With another window generating, an old stamp could name the wrong conversation, so it is
    // withdrawn rather than left in place.
    m_serverManager->InvalidateSlotOwner();
    LogInfo("kvslot: ownership not stamped (another window is generating); KV fast path skipped for this turn");
}

void ModelService::SaveSlotStateForConversation(wxEvtHandler* asking, const std::string& conversationKey)
{
    AssertGuiThread();
    if (!AnyOtherWindowBusyOnLocalServer(asking)) {
        m_serverManager->SaveSlotStateForConversation(conversationKey);
        return;
    }
    // Skipping leaves the owner stamp as it was; the caller gets no result, just this log line.
    LogInfo("kvslot: save skipped (another window is generating)");
}

void ModelService::RestoreSlotStateForConversation(wxEvtHandler* asking, const std::string& conversationKey)
{
    AssertGuiThread();
    if (!AnyOtherWindowBusyOnLocalServer(asking)) {
        m_serverManager->RestoreSlotStateForConversation(conversationKey);
        return;
    }
    LogInfo("kvslot: restore skipped (another window is generating)");
}

bool ModelService::PrewarmPromptPrefix(wxEvtHandler* asking, const std::string& requestBody,
                                       const std::string& heading, const std::string& key, std::string& error)
{
    AssertGuiThread();
    if (!AnyOtherWindowBusyOnLocalServer(asking))
        return m_serverManager->PrewarmPromptPrefix(requestBody, heading, key, error);
    // The busy case fills the error itself; otherwise the server manager receives the caller's
    // error string and decides the result.
    error = "another window is using the model";
    return false;
}
