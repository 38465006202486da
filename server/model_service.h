// The one model service of the process: owns the local server's manager for all windows and
// receives its events. Window attachment and state publishing join it later.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <memory>

#include "server/server_manager.h"

class AppState;

class ModelService : public wxEvtHandler {
public:
    // The AppState's log must exist already: the server manager is handed it here.
    explicit ModelService(AppState& appState);
    ~ModelService() override;

    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // Drops server events that arrive from now on and stops the local server. Idempotent.
    void Shutdown();

    // Shared with threads that post to the service; false once the service shuts down.
    std::weak_ptr<std::atomic<bool>> AliveToken() const { return alive_; }
    ServerManager& Server() { return *server_; }

private:
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);

    AppState& appState_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::unique_ptr<ServerManager> server_;
};
