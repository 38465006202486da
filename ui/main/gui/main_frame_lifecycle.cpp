// New chat, new window, closing and destruction of a main window.
#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/menu.h>

#include "app/app_state.h"
#include "app/base/gui/icons.h"
#include "app/base/gui/native_windows.h"
#include "app/base/test_pause.h"
#include "attachments/attachment_manager.h"
#include "attachments/drop_import.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "inference/chat_client.h"
#include "projects/gui/project_controller.h"
#include "projects/gui/project_status_strip.h"
#include "projects/project_context_builder.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "stats/bench_controller.h"
#include "tools/python/py_session_manager.h"
#include "ui/main/agent_trace.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/main_frame_tools.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

void MyFrame::OnNewChat(wxCommandEvent&)
{
    if (IsBusy())
        return;
    if (!conversationController->SaveBeforeLeaving(true))
        return;
    if (modelService)
        modelService->SaveSlotStateForConversation(this, chatHistory->FilePath());
    chatHistory->Clear();
    const bool wasDesigningSkill = skillDesign && SkillDesign().CancelForChatSwitch();
    if (attachmentManager)
        attachmentManager->Clear();
    app->GetConversationRegistry().SetCurrent(this, std::string());
    ClearPendingSend();
    RefreshProjectStrip();
    chatDisplay->Clear();
    if (wasDesigningSkill)
        chatDisplay->DisplaySystemMessage("Skill design session cancelled because a new chat was started.");
    if (modelSwitcher) {
        modelSwitcher->AdoptActiveTargetForConversation();
        modelSwitcher->OnServiceStateChanged();
    }
    conversationController->UpdateWindowTitle();
    if (sidebar && sidebar->IsVisible())
        sidebar->Refresh(chatHistory->FilePath());
    inputWidgets.input->SetFocus();
    if (appState->IsAgentDefaultOn() != agentMode) {
        agentMode = appState->IsAgentDefaultOn();
        VtIcons::ApplyAgentToggle(agentButton, appState->GetTheme(), agentMode);
    }
    if (Poco::Logger* log = appState->GetLog())
        log->information("New chat started");
    promptPrewarm.Schedule("new chat");
}

void MyFrame::OpenNewWindow()
{
    MyFrame* frame = nullptr;
    try {
        frame = frameFactory ? frameFactory() : new MyFrame();
    } catch (const std::exception& e) {
        if (chatDisplay)
            chatDisplay->DisplaySystemMessage(std::string("Could not open a new window: ") + e.what());
        return;
    }
    // A first guess for the manager; the window takes its place once it has its real size.
    frame->Move(GetPosition() + wxPoint(kCascadeStep, kCascadeStep));
    frame->placement.opener = wxRect(VtFramePosition(this), GetSize());
    frame->Show();
}

void MyFrame::OnClose(wxCloseEvent& event)
{
    if (closing) {
        event.Skip();
        return;
    }
    VtTestPause("window-close");
    if (event.CanVeto() && !closeState.atOnce && CloseInBackground()) {
        event.Veto();
        return;
    }
    // A reply still arriving ends with the window (or the program): it is saved marked as cut off,
    // as a killed program leaves it, never as if it were whole.
    const bool replyArriving = chatClient && chatClient->IsBusy();
    if (replyArriving) {
        FlushPendingAssistantDelta();
        EndReplyJournal(std::string(reply_journal::kCutNotice));
    }
    if (!closeState.saved && !conversationController->SaveBeforeLeaving(event.CanVeto())) {
        if (event.CanVeto()) {
            if (replyArriving)
                chatHistory->ClearLastAssistantNotice();  // the window stays, and the reply goes on
            event.Veto();
            return;
        }
        if (Poco::Logger* log = appState->GetLog())
            log->error("Forced close after conversation save failure.");
        // Nothing could take the copy: the exit status says that work was lost.
        if (conversationController->KeepRecoveryCopyForExit().empty() && app)
            app->ReportLostWork();
    }
    conversationController->SettledForExit();
    vantorell_ui_event_post::ClearAliveFlag(alive);
    if (modelService)
        modelService->DetachFrameSink(this);
    app->GetConversationRegistry().Remove(this);
    animationTimer.Stop();
    if (chatDisplay)
        chatDisplay->ClearAnimation();
    reminderTimer.Stop();
    retryTimer.Stop();
    if (chatClient && chatClient->IsBusy()) {
        FlushPendingAssistantDelta();
        chatClient->StopGeneration();
        if (chatHistory->HasAssistantPlaceholder())
            chatHistory->RemoveLastAssistantMessage();
    }
    pySessionReapTimer.Stop();
    if (pySessions)
        pySessions->Shutdown();
    closing = true;
    appState->SaveWindowState(this);
    if (modelService && modelService->GetFrameSinks().empty())
        modelService->StopLocalServer();
    event.Skip();
}

bool MyFrame::CloseInBackground()
{
    if (closeState.inBackground)
        return true;
    // A turn that runs (a reply, an agent's tools, a pending approval) ends with the close at
    // once, as it always did: nothing more of it may happen behind a window already gone.
    if (IsBusy() || (chatClient && chatClient->IsBusy()))
        return false;
    // Writing a long chat durably takes the GUI thread, and every window with it, for a tenth of
    // a second and more: the window goes from the screen now and closes once it is written.
    const bool started =
        conversationController->SaveBeforeClosingInBackground([this, alive = std::weak_ptr(alive)](bool saved) {
            if (const auto flag = alive.lock(); flag && flag->load())
                CallAfter([this, saved] { FinishClosingInBackground(saved); });
        });
    if (!started)
        return false;
    closeState.inBackground = true;
    Hide();
    return true;
}

void MyFrame::FinishClosingInBackground(bool saved)
{
    if (closing || !closeState.inBackground)
        return;
    closeState.inBackground = false;
    // Not saved as it stands (the write failed, or the chat changed meanwhile): the close saves
    // at once as it always did, with the window back on screen for what it may ask.
    if (!saved)
        Show();
    closeState.saved = saved;
    CloseNow();
    closeState.saved = false;
}

bool MyFrame::CloseNow()
{
    const bool wasAtOnce = closeState.atOnce;
    closeState.atOnce = true;
    const bool closed = Close(false);
    closeState.atOnce = wasAtOnce;
    return closed;
}

std::function<bool()> PrepareForcedExitCopies()
{
    std::vector<std::function<bool()>> copies;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<MyFrame*>(window))
            if (std::function<bool()> copy = frame->PrepareForcedExitCopy())
                copies.push_back(std::move(copy));
    if (copies.empty())
        return {};
    return [copies = std::move(copies)] {
        bool all = true;
        for (const std::function<bool()>& copy : copies)
            all = copy() && all;
        return all;
    };
}

std::function<bool()> MyFrame::PrepareForcedExitCopy()
{
    if (closing || !conversationController)
        return {};
    return conversationController->PrepareForcedExitCopy();
}

MyFrame::~MyFrame()
{
    delete placement.pendingMenuBar;
    vantorell_ui_event_post::ClearAliveFlag(alive);
    if (modelService)
        modelService->DetachFrameSink(this);
    if (app)
        app->GetConversationRegistry().Remove(this);
}
