// The one model service of the process: owns the local server's manager for all windows, keeps
// the application-wide selection (a local model or a remote target), publishes its state to
// every attached window, and guards KV-slot work while another window generates locally.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inference/inference_target.h"
#include "inference/worker_event.h"
#include "server/model_service_change.h"
#include "server/server_manager.h"

class AppState;

// What a window reports about itself.
enum FrameBusyKind { Idle = 0, LocalGenerating = 1, RemoteGenerating = 2 };

// Integer: ModelServiceChange; extra long: the service's state sequence number; string: detail.
wxDECLARE_EVENT(wxEVT_MODEL_SERVICE_STATE_CHANGED, vt::WorkerEvent);

class ModelService : public wxEvtHandler {
public:
    struct FrameSink {
        wxEvtHandler* handler = nullptr;
        std::weak_ptr<std::atomic<bool>> alive;
        std::function<FrameBusyKind()> busyKind;
    };

    // The AppState's log must exist already: the server manager is handed it here.
    explicit ModelService(AppState& appState);
    ~ModelService() override;

    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // Drops server events that arrive from now on and stops the local server. Idempotent.
    void Shutdown();

    void AttachFrameSink(wxEvtHandler* handler, std::weak_ptr<std::atomic<bool>> alive,
                         std::function<FrameBusyKind()> busyKind);
    void DetachFrameSink(wxEvtHandler* handler);
    bool AnyOtherWindowBusy(wxEvtHandler* asking) const;
    bool AnyOtherWindowBusyOnLocalServer(wxEvtHandler* asking) const;

    std::unique_ptr<vt::WorkerEvent> MakeStateEvent(ModelServiceChange change) const;
    void PublishState(ModelServiceChange change, const std::string& message);
    void QueueCurrentStateTo(wxEvtHandler* handler, const std::weak_ptr<std::atomic<bool>>& alive) const;

    // False when the path is empty or the launch was refused at once.
    bool RequestLocalModel(const std::string& modelPath, const ServerConfig& config);
    void ActivateRemoteTarget(const InferenceTarget& target, const std::string& selectionKey);
    void StopLocalServer();
    InferenceTarget ResolveTarget() const;

    // KV-slot work on behalf of a window; skipped while another window generates locally.
    void NoteSlotOwner(wxEvtHandler* asking, const std::string& conversationKey);
    void SaveSlotStateForConversation(wxEvtHandler* asking, const std::string& conversationKey);
    void RestoreSlotStateForConversation(wxEvtHandler* asking, const std::string& conversationKey);
    bool PrewarmPromptPrefix(wxEvtHandler* asking, const std::string& requestBody, const std::string& heading,
                             const std::string& key, std::string& error);

    // Shared with threads that post to the service; false once the service shuts down.
    std::weak_ptr<std::atomic<bool>> AliveToken() const { return m_alive; }
    ServerManager& Server() { return *m_serverManager; }

    bool IsReady() const { return m_ready; }
    // The model the local server holds: empty unless it is ready and its process still runs.
    std::string LoadedModelPath() const;
    uint64_t GetStateSeq() const { return m_stateSeq; }
    ModelServiceChange GetLastChange() const { return m_lastChange; }
    int32_t GetActiveToolProtocol() const { return m_activeToolProtocol; }
    const std::string& GetSelectionKey() const { return m_selectionKey; }
    const std::string& GetLastMessage() const { return m_lastMessage; }
    // The first window to finish start-up sets this and starts the initial server.
    bool IsInitialServerStarted() const { return m_initialServerStarted; }
    void SetInitialServerStarted() { m_initialServerStarted = true; }
    const std::vector<FrameSink>& GetFrameSinks() const { return m_frameSinks; }

    // Handler of wxEVT_SERVER_READY and wxEVT_SERVER_ERROR from the server manager.
    void OnServerEvent(vt::WorkerEvent& event);

    // Tests start publishing from a given sequence number.
    void SetStateSeqForTesting(uint64_t seq) { m_stateSeq = seq; }

private:
    bool AnyOtherWindowReports(wxEvtHandler* asking, bool localOnly) const;
    InferenceTarget LocalTarget(const std::string& modelPath) const;
    void LogInfo(const std::string& text) const;

    std::shared_ptr<std::atomic<bool>> m_alive;
    AppState& m_appState;
    bool m_ready = false;
    bool m_initialServerStarted = false;
    uint64_t m_stateSeq = 0;
    ModelServiceChange m_lastChange = Snapshot;
    int32_t m_activeToolProtocol = 0;
    std::string m_selectionKey;
    std::string m_lastMessage;
    std::vector<FrameSink> m_frameSinks;
    std::unique_ptr<ServerManager> m_serverManager;
};
