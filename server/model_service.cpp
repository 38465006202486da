// The model service: owner of the local server's manager and receiver of its events.
#include "server/model_service.h"

#include "app/app_state.h"
#include "inference/ui_event_post.h"
#include "server/server_events.h"

ModelService::ModelService(AppState& appState)
    : appState_(appState),
      alive_(vantorell_ui_event_post::MakeAliveFlag()),
      server_(std::make_unique<ServerManager>(this, alive_, appState.GetLog()))
{
    Bind(wxEVT_SERVER_READY, &ModelService::OnServerReady, this);
    Bind(wxEVT_SERVER_ERROR, &ModelService::OnServerError, this);
}

ModelService::~ModelService()
{
    Shutdown();
}

void ModelService::Shutdown()
{
    // Under the posting mutex: a server thread's event queued after this point is dropped.
    vantorell_ui_event_post::ClearAliveFlag(alive_);
    server_->StopServer();
}

// Nothing launches a local server yet; readiness and launch errors are handled once launching
// joins the service.
void ModelService::OnServerReady(wxCommandEvent&) {}

void ModelService::OnServerError(wxCommandEvent&) {}
