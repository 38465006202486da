// How the turn flow reads the conversation's model binding: whether its model is ready, where the
// next request goes, the model text saved with it and its context size; queueing a message for a
// model load, switching models and the thinking setting. Kept small and in one place: the model
// binding of the window answers these questions in full.
#include <Poco/Logger.h>
#include <wx/button.h>

#include "app/app_state.h"
#include "conversations/gui/conversation_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/input_parsers.h"
#include "ui/transcript/gui/chat_display.h"

bool MyFrame::TurnServerReady() const
{
    if (!modelService)
        return false;
    if (!TurnUsesLocalServer())
        return true;
    return modelService->IsReady() && modelService->ResolveTarget().is_local;
}

InferenceTarget MyFrame::TurnTarget() const
{
    return modelService ? modelService->ResolveTarget() : appState->GetActiveTarget();
}

std::string MyFrame::TurnModelForSave() const
{
    if (!chatHistory->model_selection.empty())
        return chatHistory->model_selection;
    return appState->GetModel();
}

int32_t MyFrame::TurnContextTokens() const
{
    const int ctx = appState->GetCtxSize();
    return ctx > 0 ? ctx : 8192;
}

bool MyFrame::TurnUsesLocalServer() const
{
    return !modelSwitcher || modelSwitcher->SessionUsesLocalServer();
}

bool MyFrame::TurnMaySend(const InferenceTarget& target) const
{
    if (!TurnUsesLocalServer())
        return true;
    return modelService && modelService->IsReady() && target.is_local;
}

void MyFrame::TurnQueueForModel(const std::string& path, bool startLoad)
{
    sendQueued = true;
    awaitedModelPath = path;
    SetPendingSendUi(true);
    if (startLoad) {
        if (statusDot) {
            statusDot->active = false;
            statusDot->Refresh();
        }
    }
    chatDisplay->DisplaySystemMessage("Loading " + ServerManager::ModelDisplayName(path) +
                                      "… your message will send when it's ready.");
    if (startLoad && modelService)
        modelService->RequestLocalModel(path, appState->MakeServerConfig());
}

void MyFrame::TurnSwitchModel(const std::string& model)
{
    Probe(("SwitchToModel " + model).c_str());
}

void MyFrame::TurnSetThinking(int setting)
{
    const auto value = static_cast<ChatFileSettings::ThinkOverride>(setting);
    if (chatHistory->thinking != value) {
        chatHistory->thinking = value;
        chatHistory->MarkChanged();
    }
    std::string text = std::string("Thinking set to ") + vt_input_parsers::ThinkSettingName(setting) +
                       " for this conversation. Applies to the next message.";
    if (setting == 0)
        text += " Using the model's default.";
    chatDisplay->DisplaySystemMessage(text);
    if (conversationController)
        conversationController->AutoSaveConversation(true, false, true);
}
