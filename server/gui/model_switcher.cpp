// The window's model binding.
#include "server/gui/model_switcher.h"

#include <wx/stattext.h>

#include "app/app_state.h"
#include "server/model_service.h"
#include "ui/main/gui/status_dot.h"

ModelSwitcher::ModelSwitcher(ModelService& service, AppState& appState, ServerManager& server, ChatDisplay*,
                             std::unique_ptr<ChatHistory>&, AttachmentManager*, StatusDot* dot,
                             wxStaticText* modelLabel, wxFrame*)
    : service_(service), appState_(appState), server_(server), dot_(dot), label_(modelLabel)
{
}

bool ModelSwitcher::StartInitialServer()
{
    ++initialServerStarts_;
    const std::string model = appState_.GetModel();
    if (model.empty())
        return false;
    return service_.RequestLocalModel(model, appState_.MakeServerConfig());
}

void ModelSwitcher::UpdateModelLabel()
{
    if (!label_)
        return;
    const std::string model = !server_.GetModelPath().empty() ? server_.GetModelPath() : appState_.GetModel();
    if (!model.empty())  // until a model is known the label keeps its "loading..."
        label_->SetLabel(wxString::FromUTF8(ServerManager::ModelDisplayName(model)));
}

void ModelSwitcher::OnServiceStateChanged()
{
    if (dot_) {
        dot_->active = service_.IsReady();
        dot_->Refresh();
    }
    UpdateModelLabel();
}

bool ModelSwitcher::SessionUsesLocalServer() const
{
    return service_.GetSelectionKey().rfind("remote:", 0) != 0;
}
