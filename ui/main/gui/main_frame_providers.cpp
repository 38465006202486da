// The AI providers as the window reaches them: the provider list from the File menu, "Add AI
// provider" from the model picker, and the provider editor an agent tool opens through the
// connection setup; and the model downloader, the picker's other way to a first model.
#include "app/app_state.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "models/gui/model_downloader_dialog.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"

bool MyFrame::ProviderStoresWritable()
{
    return appState && !closing &&
           VtEnsureConnectionStoresWritable(this, &appState->GetEndpointStore(), &appState->GetSecretsStore());
}

void MyFrame::OnOpenProviders(wxCommandEvent&)
{
    Probe("OnOpenProviders");
    if (!ProviderStoresWritable())
        return;
    EndpointsDialog dialog(this, &appState->GetEndpointStore(), &appState->GetSecretsStore(), &appState->GetTheme());
    if (RunProviderList(dialog) == wxID_OK && !dialog.ChosenModel().empty() && modelSwitcher && !IsBusy())
        modelSwitcher->SwitchToModel(dialog.ChosenModel());
}

void MyFrame::AddProviderFromPicker()
{
    if (!ProviderStoresWritable())
        return;
    std::string chosen;
    std::string saved;
    if (VtShowAddAIProvider(this, &appState->GetEndpointStore(), &appState->GetSecretsStore(), &appState->GetTheme(),
                            chosen, saved) &&
        !chosen.empty() && modelSwitcher && !IsBusy())
        modelSwitcher->SwitchToModel(chosen);
}

void MyFrame::DownloadModelsFromPicker()
{
    if (!appState || closing)
        return;
    // What was downloaded is in the picker the next time it opens.
    RunModelDownloaderDialog(this, &appState->GetTheme(), false);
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
