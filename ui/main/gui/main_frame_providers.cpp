// The AI providers as the window reaches them: the provider list from the File menu, and the
// provider editor an agent tool opens through the connection setup.
#include "app/app_state.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"

void MyFrame::OnOpenProviders(wxCommandEvent&)
{
    Probe("OnOpenProviders");
    if (!appState || closing)
        return;
    EndpointStore& endpoints = appState->GetEndpointStore();
    SecretsStore& secrets = appState->GetSecretsStore();
    if (!VtEnsureConnectionStoresWritable(this, &endpoints, &secrets))
        return;
    EndpointsDialog dialog(this, &endpoints, &secrets, &appState->GetTheme());
    if (RunProviderList(dialog) == wxID_OK && !dialog.ChosenModel().empty() && modelSwitcher && !IsBusy())
        modelSwitcher->SwitchToModel(dialog.ChosenModel());
}

int MyFrame::ShowConnectionSetup(const std::string& provider, const std::string& query, std::string& model)
{
    if (!appState)
        return 0;
    if (!VtShowAIConnectionSetup(this, &appState->GetEndpointStore(), &appState->GetSecretsStore(),
                                 &appState->GetTheme(), provider, query, &model))
        return 0;
    return model.empty() ? 1 : 2;
}
