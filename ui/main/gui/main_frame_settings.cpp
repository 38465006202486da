// The window around the Settings dialog and the About box: opening them with the window's
// values, applying the Settings results in a fixed order (server settings, the model or models
// folder, the look, the behaviour switches, the replay in the new look), and installing an
// update the About box downloaded.
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/themes.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "dialogs/gui/about_dialog.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/update_installer.h"
#include "server/gui/model_switcher.h"
#include "server/model_selection.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// What the dialog changed, as the window applies it (server changes may be withdrawn).
struct Applied {
    // OnOpenSettings fills these fields by position, so their order has to match its initializer.
    // All of them default to false, which makes a fresh Applied mean that no server change is
    // left.
    bool model = false;
    bool folder = false;
    bool context = false;
    bool kv = false;
    bool mtp = false;
};

// The context is shown in whole units of 1024, rounded down: 8192 with q8 on and MTP off reads
// "Reloading with 8k context, q8 KV cache, MTP off...", and 10000 would read 9k.
std::string ReloadingText(int contextLength, bool kvQ8, bool mtp)
{
    return "Reloading with " + std::to_string(contextLength / 1024) + "k context" +
           (kvQ8 ? ", q8 KV cache" : ", f16 KV cache") + (mtp ? ", MTP auto..." : ", MTP off...");
}

}  // namespace

// Two sets of flags steer this method: "changed" is what the user altered in the dialog, "applied"
// is what remains of the server part after a possible refusal. Server settings are stored first,
// then a single model or server follow-up runs, then look and behaviour.
void MyFrame::OnOpenSettings(wxCommandEvent&)
{
    // A function rather than a value: the configuration is built when a load is requested, after
    // the new settings have been stored.
    const auto launchConfig = [this] { return modelSwitcher ? modelSwitcher->LaunchConfig() : appState->MakeServerConfig(); };
    Probe("OnOpenSettings");
    if (IsBusy()) {
        VtShowMessageBox("Cannot change settings while generating response", "Settings", wxOK | wxICON_INFORMATION,
                         nullptr);
        return;
    }
    const std::string loaded = modelService ? modelService->LoadedModelPath() : std::string();
    // A chat on a remote model hands over its selection key: Settings shows that model picked.
    const std::string remoteKey = modelSwitcher ? modelSwitcher->GetConversationSelectionKeyForSave() : std::string();
    // The first source that has an answer wins: the chat's remote key, then the chat's own local
    // model, then the model of the whole program when there is no switcher.
    const std::string conversationModel = !remoteKey.empty() ? remoteKey
                                          : modelSwitcher    ? modelSwitcher->GetConversationModelForSave()
                                                             : appState->GetModel();
    SettingsDialog dialog(this, conversationModel,
                          loaded, appState->GetTheme().id, appState->GetCtxSize(), appState->GetFontSize(),
                          appState->IsAgentDefaultOn(), appState->IsContextMeterOn(), appState->IsKvCacheQ8(),
                          appState->IsMtpEnabled(), appState->GetTheme(), &appState->GetSecretsStore(),
                          &appState->GetEndpointStore());
    // Both the dialog's result and its own Accepted() have to agree; otherwise nothing is applied.
    if (VtShowModalWithScrim(this, &dialog, false) != wxID_OK || !dialog.Accepted())
        return;

    // This refers into the dialog, which lives until the method returns, so the flags can be read
    // down to the last step.
    const SettingsDialog::Changed& changed = dialog.GetChanged();
    const std::string picked = dialog.GetChosenModelReference();
    Applied applied{changed.model, changed.modelsFolder, changed.contextLength, changed.kvCacheQ8, changed.mtp};
    // Withdrawing resets only the server flags. "changed" stays as it is, so font, theme and the
    // switches below still take effect.
    const auto dropServerChanges = [&] { applied = Applied{}; };

    // Server changes: confirmed when another window generates on the local server.
    if (picked.empty()) {
        const bool serverRelated = applied.model || applied.folder || applied.context || applied.kv || applied.mtp;
        // The question comes before anything is stored or stopped, so a refusal has nothing to
        // undo.
        if (serverRelated && modelService && modelService->AnyOtherWindowBusyOnLocalServer(this)) {
            const int answer = VtShowMessageBox(
                "Another window is generating on the local model. Applying the model/server changes will "
                "interrupt it.\n\nApply anyway?",
                "Model Switch", wxYES_NO | wxICON_QUESTION, this);
            // Anything but Yes counts as a refusal.
            if (answer != wxYES) {
                chatDisplay->DisplaySystemMessage("Model/server changes were not applied \xE2\x80\x94 another window "
                                                  "is generating. Visual settings were applied.");
                dropServerChanges();
            }
        }
        if (!serverRelated)
            dropServerChanges();
    }
    bool mtpApplied = false;
    if (!picked.empty() || applied.model || applied.folder || applied.context || applied.kv || applied.mtp) {
        // These are stored before the follow-up because the reload text, and the launch
        // configuration when it comes from the app state, read them back from there.
        if (applied.context)
            appState->SetCtxSize(dialog.GetContextLength());
        if (applied.kv)
            appState->SetKvCacheQ8(dialog.GetKvCacheQ8());
        if (applied.mtp) {
            appState->SetMtpEnabled(dialog.GetMtpEnabled());
            mtpApplied = true;
        }
    }

    // What was known of the old model's tool protocol no longer holds, so the chip and the queued
    // send both go back to unknown, and the dot is turned off.
    const auto resetProtocol = [this] {
        topWidgets.statusDot->active = false;
        topWidgets.statusDot->Refresh();
        if (topWidgets.protocolChip)
            UpdateProtocolChip(kToolProtocolUnknown);
        queuedSend.SetProtocol(kToolProtocolUnknown);
    };
    // History, transcript and attachments are emptied together so that none shows a chat the
    // others no longer hold. Both callers save the chat first.
    const auto clearConversation = [this] {
        chatHistory->Clear();
        chatDisplay->Clear();
        if (attachmentManager)
            attachmentManager->Clear();
    };

    // Model and server follow-up: the first case that applies.
    if (!picked.empty()) {
        // A send still waiting was meant for the model in use until now, so it is dropped before
        // the switch.
        ClearPendingSend();
        if (modelSwitcher)
            modelSwitcher->SwitchToModel(picked);
        if (inputWidgets.input)
            inputWidgets.input->SetFocus();
    } else if (applied.folder) {
        // The returned value is not used; the call is there to take away a model still waiting to
        // be switched to.
        if (modelSwitcher)
            modelSwitcher->TakePendingModel();
        ClearPendingSend();
        // The save comes before the server is stopped and the chat cleared, so when it fails both
        // are left as they are.
        if (!conversationController->SaveBeforeLeaving(true))
            return;
        if (modelService)
            modelService->StopLocalServer();
        if (modelSwitcher)
            modelSwitcher->ClearConversationPreference();
        bool modelChanged = false;
        bool apiChanged = false;
        // The API address is handed back as it is, so only the model is replaced. The two flags
        // are outputs the call requires and are not read here.
        appState->UpdateSettings("", appState->GetApiBaseUrl(), modelChanged, apiChanged);
        clearConversation();
        resetProtocol();
        if (modelSwitcher)
            modelSwitcher->UpdateModelLabel();
        conversationController->UpdateWindowTitle();
        chatDisplay->DisplaySystemMessage("Models folder changed. Open Settings to load a model.");
    } else if (applied.model) {
        if (modelSwitcher)
            modelSwitcher->TakePendingModel();
        ClearPendingSend();
        if (!conversationController->SaveBeforeLeaving(true))
            return;
        const std::string path = dialog.GetModelPath();
        // The preference changes only after the save, so the old chat is not saved under the new
        // model.
        if (modelSwitcher)
            modelSwitcher->SetConversationPreferredLocalModel(path);
        resetProtocol();
        clearConversation();
        if (modelSwitcher)
            modelSwitcher->UpdateModelLabel();
        conversationController->UpdateWindowTitle();
        chatDisplay->DisplaySystemMessage("Loading " + ServerManager::ModelDisplayName(path) + "...");
        // The load is requested last, when the chat is already empty and the loading line stands
        // in it.
        if (modelService)
            modelService->RequestLocalModel(path, launchConfig());
    } else if (applied.context || applied.kv || mtpApplied) {
        if (modelSwitcher)
            modelSwitcher->TakePendingModel();
        ClearPendingSend();
        // Here the chat stays open, unlike in the two cases above: it is saved if it has messages,
        // but not cleared.
        if (chatHistory->GetMessageCount() > 0)
            conversationController->AutoSaveConversation(true, false, true);
        if (modelSwitcher)
            modelSwitcher->MarkServerNotReady();
        topWidgets.statusDot->active = false;
        topWidgets.statusDot->Refresh();
        chatDisplay->DisplaySystemMessage(
            ReloadingText(appState->GetCtxSize(), appState->IsKvCacheQ8(), appState->IsMtpEnabled()));
        const std::string loadedPath = modelService ? modelService->Server().GetModelPath() : std::string();
        // A non-empty path proves that modelService exists, so it needs no test of its own. Both
        // conditions must hold: a model on the local server, and a current target that is local.
        if (!loadedPath.empty() && modelService->ResolveTarget().is_local) {
            modelService->RequestLocalModel(loadedPath, launchConfig());
        } else {
            // No reload follows in this case, so the dot is set from the switcher's state instead
            // of simply staying off as set above.
            topWidgets.statusDot->active = modelSwitcher && modelSwitcher->IsServerReady();
            topWidgets.statusDot->Refresh();
            chatDisplay->DisplaySystemMessage("Local server settings will apply the next time a local model is loaded.");
        }
    }

    // Look and behaviour.
    if (changed.fontSize) {
        appState->SetFontSize(dialog.GetFontSize());
        // The font is built from the stored size, read back after it is set, and the same font
        // goes to the transcript, the composer and the display.
        const wxFont font = appState->CreateMonospaceFont(appState->GetFontSize());
        if (transcriptCtrl)
            transcriptCtrl->SetFont(font);
        if (inputWidgets.input)
            inputWidgets.input->SetFont(font);
        chatDisplay->SetFont(font);
    }
    if (changed.theme) {
        appState->SetTheme(dialog.GetThemeId());
        ApplyThemeToUI();
    }
    if (changed.agentDefault)
        appState->SetAgentDefaultOn(dialog.GetAgentDefaultOn());
    // The anchor is dropped before the meter is refreshed, so the meter does not go on from the
    // chat just left. A withdrawn model change keeps the anchor, since "applied" is tested and not
    // "changed".
    if (applied.model || applied.folder)
        InvalidateContextAnchor(false);
    // Stored on each accepted dialog without a changed flag, as the refresh after it runs in any
    // case.
    appState->SetContextMeterOn(dialog.GetContextMeterOn());
    RefreshContextMeter();
    // The replay waits until font and theme are both set, so the messages are drawn once in the
    // final look. After a model or folder change the chat has been cleared and there is nothing to
    // replay.
    if ((changed.fontSize || changed.theme) && !applied.model && !applied.folder && chatHistory->GetMessageCount() > 0) {
        RedrawOpenChat();
    }
    // A context, model or folder change has already written its own line. Once server changes are
    // withdrawn their flags are false, so the lines for the look do appear.
    if (!applied.context && !applied.model && !applied.folder) {
        if (changed.fontSize && changed.theme)
            chatDisplay->DisplaySystemMessage("Theme and font size updated.");
        else if (changed.theme)
            chatDisplay->DisplaySystemMessage("Theme changed to " + ThemeManager::ThemeLabel(dialog.GetThemeId()) +
                                              ".");
        else if (changed.fontSize)
            chatDisplay->DisplaySystemMessage("Font size set to " + std::to_string(appState->GetFontSize()) + "pt.");
        // This is a separate test, so its line can follow one about the theme or font.
        if (changed.agentDefault)
            chatDisplay->DisplaySystemMessage(appState->IsAgentDefaultOn()
                                                  ? "New chats will start with agent mode enabled."
                                                  : "New chats will start with agent mode disabled.");
    }
}

// An empty result means the installation may go ahead. The cast is needed because this method is
// const while the busy check is given a non-const window.
std::string MyFrame::InstallBlockerText() const
{
    if (IsBusy() || (modelService && modelService->AnyOtherWindowBusy(const_cast<MyFrame*>(this))))
        return "A chat is still running. Stop it or let it finish, then install the update.";
    return {};
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    Probe("OnAbout");
    // The address the local server really uses: the running one's, else the port it will start on.
    std::string endpoint = modelService && modelService->Server().IsProcessRunning()
                               ? modelService->Server().GetBaseUrl()
                               : "http://127.0.0.1:" + std::to_string(appState->MakeServerConfig().port);
    std::string model = ServerManager::ModelDisplayName(appState->GetModel());
    // A chat on a remote model names that model and the address its requests go to.
    std::string connectionId, modelId;
    // For a key that is not a remote one the parse fails, and the local name and address set above
    // stay.
    if (modelSwitcher &&
        model_selection::ParseRemoteModelKey(modelSwitcher->GetConversationSelectionKeyForSave(), connectionId, modelId)) {
        // The chat may name a connection that is no longer in the store. The pointer is then null,
        // and the address line says that the connection was removed.
        const EndpointStore::Endpoint* connection = appState->GetEndpointStore().FindEndpoint(connectionId);
        model = model_selection::RemoteModelDisplayName(connection, modelId);
        endpoint = connection ? connection->base_url : "(connection " + connectionId + " removed)";
    }
    // The blocker is passed as a function, so the dialog can ask for the state at the moment it
    // needs it instead of keeping an old answer.
    VtAboutDialog dialog(this, appState->GetTheme(), frame_rules::kAppVersion, model, endpoint,
                         ServerManager::GetModelsDir(), [this] { return InstallBlockerText(); });
    if (VtShowModalWithScrim(this, &dialog, false) == VtAboutDialog::kInstallResult)
        InstallUpdateAndQuit(dialog.GetInstallerPath());
}

// The steps go from the easily abandoned to the final: check, save this chat, close the other
// windows, check again, start the installer, close this window. A failure at any of them returns
// with this window still open to show the reason.
void MyFrame::InstallUpdateAndQuit(const std::wstring& installerPath)
{
    const auto notInstalled = [this](const std::string& blocker) {
        chatDisplay->DisplaySystemMessage("Update not installed: " + blocker + " Open About to try again.");
    };
    if (const std::string blocker = InstallBlockerText(); !blocker.empty()) {
        notInstalled(blocker);
        return;
    }
    if (!conversationController->SaveBeforeLeaving(true)) {
        chatDisplay->DisplaySystemMessage("Update paused: this conversation could not be saved, so Vantorell stayed "
                                          "open. Fix the save problem, then open About to try again.");
        return;
    }
    // The windows are gathered first because closing them changes the list being walked. Only
    // other frames without a parent that are not already being deleted are taken, so dialogs and
    // child windows are left out.
    std::vector<wxWindow*> others;
    for (wxWindow* window : wxTopLevelWindows) {
        if (window != this && dynamic_cast<wxFrame*>(window) && !window->GetParent() && !window->IsBeingDeleted())
            others.push_back(window);
    }
    for (wxWindow* window : others) {
        auto* frame = dynamic_cast<MyFrame*>(window);
        // Close(false) lets a frame of another kind refuse. The first refusal ends the update: if
        // the second of three says no, the first is already closed, the third is untouched and no
        // installer has started.
        if (!(frame ? frame->CloseNow() : window->Close(false))) {
            chatDisplay->DisplaySystemMessage("Update paused: another Vantorell window could not close. Close it "
                                              "manually, then open About to try again.");
            return;
        }
    }
    // Asked again because saving and closing windows took place since the first check, and a chat
    // may have started meanwhile.
    if (const std::string blocker = InstallBlockerText(); !blocker.empty()) {
        notInstalled(blocker);
        return;
    }
    std::string error;
    if (!UpdateInstaller::LaunchInstaller(installerPath, error)) {
        chatDisplay->DisplaySystemMessage("Update failed: " + error);
        return;
    }
    // Reached only once the installer has started. The close is forced, so it cannot be vetoed;
    // the chat was saved above.
    Close(true);
}
