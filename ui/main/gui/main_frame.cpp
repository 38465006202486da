// Construction of a main window: its per-window services and timers, then the phases that build
// the widgets, controllers and bindings in a fixed order, and the deferred start-up step.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/main_frame_tools.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include <stdexcept>

#include "app/app_state.h"
#include "app/base/background_work.h"
#include "app/base/gui/native_controls.h"
#include "app/base/gui/native_windows.h"
#include "app/base/vt_ssl.h"
#include "attachments/attachment_manager.h"
#include "attachments/drop_import.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "inference/chat_client.h"
#include "models/model_catalog_version.h"
#include "projects/gui/project_controller.h"
#include "projects/gui/project_status_strip.h"
#include "projects/project_context_builder.h"
#include "projects/python_script_resolvers.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_events.h"
#include "stats/bench_controller.h"
#include "tools/core/tool_path_safety.h"
#include "tools/python/py_session_manager.h"
#include "ui/main/agent_trace.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

// Builds a main window and ties its parts together. The constructor obtains the application's
// services and runs the phases in order, since later ones use objects made by earlier ones; a step
// deferred to the event loop then starts the model server or catches up with its state.
// Controllers hold references to the current chat, and SwitchChat moves them together to another
// one. Callbacks connect transcript, activity strip, model switcher and conversation controller
// through the frame. The alive flag lets posted events find out whether the window still exists.
std::function<void(const std::string&)> MyFrame::handlerProbe;
std::function<void(const std::string&)> MyFrame::browserHook;
std::function<MyFrame*()> MyFrame::frameFactory;

namespace {

// Called from the initialiser list, before the constructor's try block: a throw here happens
// before the window is registered with the model service, so there is nothing to detach.
AppServices& RequireAppServices()
{
    AppServices* services = VtGetAppServices();
    if (!services || !services->GetAppState())
        throw std::runtime_error("the application's settings are not available");
    return *services;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// appState is read through app, and chatClient is given alive, so app and alive must be declared
// before them.
MyFrame::MyFrame()
    : wxFrame(nullptr, wxID_ANY, "Vantorell", wxDefaultPosition, wxSize(1100, 700), wxDEFAULT_FRAME_STYLE,
              "frame"),
      alive(vantorell_ui_event_post::MakeAliveFlag()),
      app(&RequireAppServices()),
      appState(app->GetAppState()),
      chatClient(std::make_unique<ChatClient>(this, alive)),
      chatHistory(std::make_unique<ChatHistory>()),
      protocolWaitTimer(this, kProtocolWaitTimerId),
      retryTimer(this, kRetryTimerId),
      animationTimer(this, kAnimationTimerId),
      pySessionReapTimer(this, kPySessionReapTimerId),
      flushTimer(this, kFlushTimerId),
      reminderTimer(this, kReminderTimerId)
{
    SetModelCatalogAppVersion(frame_rules::kAppVersion);
    // The order matters: the chat display phase uses the transcript and input widgets without
    // testing them, and the controller phase is handed the finished chat display. FinishStartup
    // comes last because it posts work that expects a complete window.
    try {
        InitializeCoreServices();
        BindMenuCommands();
        BuildMainLayout();
        InitializeChatDisplayAndDropImports();
        CreateControllersAndCallbacks();
        BindFrameEvents();
        InstallInputIntegrations();
        FinishStartup();
    } catch (...) {
        // The model service must not keep asking a window that never came to be.
        vantorell_ui_event_post::ClearAliveFlag(alive);
        // A constructor that throws does not get its own destructor run, so the registration made
        // in InitializeCoreServices has to be undone here.
        if (modelService)
            modelService->DetachFrameSink(this);
        throw;
    }
}

void MyFrame::InitializeCoreServices()
{
    agentMode = appState->IsAgentDefaultOn();
    modelService = app->GetModelService();
    if (modelService) {
        // A weak reference, so that the registration does not itself keep the flag alive.
        std::weak_ptr<std::atomic<bool>> weak = alive;
        // The service can ask for the busy kind from now on, before the controllers exist. The
        // cast needs FrameBusyKind to use the numbers 0, 1 and 2 as frame_rules::BusyKind returns
        // them.
        modelService->AttachFrameSink(this, weak, [this] { return static_cast<FrameBusyKind>(BusyKind()); });
    }
    VtMatchToolkitTheme(appState->GetTheme());
    VtKeepFramesOfHiddenWindows();
    SetBackgroundColour(appState->GetTheme().background);
}

void MyFrame::InitializeChatDisplayAndDropImports()
{
    const wxFont font = appState->CreateMonospaceFont(appState->GetFontSize());
    transcriptCtrl->SetFont(font);
    inputWidgets.input->SetFont(font);
    chatDisplay = std::make_unique<ChatDisplay>(transcriptCtrl);
    chatDisplay->SetFont(font);
    chatDisplay->ApplyTheme(appState->GetTheme());
    // A Markdown image the model names by a relative path lies where its tools worked: the chat's
    // saved working folder, also when a reopened chat's tools may no longer work there (or the
    // attached project's root). Drawing a reply never adds a notice into it.
    chatDisplay->SetPathResolver([this](const std::string& target) {
        // Without a chat there is no folder to resolve against, so the path goes back unchanged.
        if (!chatHistory)
            return target;
        return tool_path_safety::ResolveReadOnlyToolPath(target, tool_path_safety::PictureFolder(*chatHistory),
                                                         chatHistory->Settings().project_root);
    });
    chatDisplay->SetPendingToolCallbacks(
        [this](const ToolBlock& block) {
            if (!activityStrip)
                return;
            ++toolActivityCounter;
            // A wait of at least one second marks a waiting call; anything less is an ordinary run
            // with its time-out. No wait and a time-out of 30 shows "Running" plus the title with
            // limit 30; a wait of 20 labelled "build" shows "Waiting  ·  build" with limit 20.
            if (block.wait_seconds < 1) {
                activityStrip->Begin("Running " + block.title, block.timeout_seconds, false);
                return;
            }
            std::string label = "Waiting";
            if (!block.wait_label.empty())
                label += "  ·  " + block.wait_label;
            activityStrip->Begin(label, block.wait_seconds, true);
        },
        [this] {
            ++toolActivityCounter;
            if (activityStrip)
                activityStrip->End();
        });
    chatDisplay->SetApprovalCallback([this](ChatDisplay::ApprovalChoice choice) {
        // The first argument is the permission, the second whether it is to last, so only
        // AllowAlways passes true twice.
        switch (choice) {
        case ChatDisplay::ApprovalChoice::AllowOnce:
            HandleApprovalCommand(true, false);
            break;
        case ChatDisplay::ApprovalChoice::AllowAlways:
            HandleApprovalCommand(true, true);
            break;
        case ChatDisplay::ApprovalChoice::Deny:
            HandleApprovalCommand(false, false);
            break;
        }
    });
    InitializeAttachments();
}

// Creates the objects in the order in which they need each other. The agent controller takes the
// finished executors, the conversation controller takes plain pointers to the display, sidebar and
// model switcher, and the callbacks are set once their targets exist. Moving a block up can hand
// over a null pointer.
void MyFrame::CreateControllersAndCallbacks()
{
    const ThemeData& theme = appState->GetTheme();
    topWidgets.statusDot->activeColour = theme.accent;
    topWidgets.statusDot->idleColour = theme.textSecondary;
    topWidgets.statusDot->Refresh();

    CreateProjectContext();
    // These are functions, not copied values, so a setting changed later is seen at the next call.
    agentServices.configured_model = [this] { return appState->GetModel(); };
    agentServices.configured_context_tokens = [this] { return static_cast<int32_t>(appState->GetCtxSize()); };
    agentServices.logger = [this] { return appState->GetLog(); };
    CreatePythonSessions();
    AgentExecutors executors = CreateToolExecutors();
    AddPythonAndWebExecutors(executors);
    agentController = std::make_unique<AgentController>(*chatHistory, this, &agentServices, executors);
    agentController->SetScriptResolvers(std::make_shared<ProjectPythonScriptResolvers>());
    agentController->SetMaxToolSteps(appState->GetAgentMaxToolSteps());
    WireAgentCallbacks();
    RouteToolResults();

    // Without a model service the switcher stays null. Code that can run in such a window has to
    // test it, as the callers below do.
    if (modelService)
        modelSwitcher = std::make_unique<ModelSwitcher>(*modelService, *appState, modelService->Server(),
                                                        *chatHistory, nullptr, topWidgets.statusDot,
                                                        topWidgets.modelLabel, this);
    conversationController = std::make_unique<ConversationController>(
        this, appState, *chatHistory, chatDisplay.get(), attachmentManager.get(), sidebar.get(),
        modelService ? &modelService->Server() : nullptr, modelSwitcher.get(), topWidgets.statusDot, alive);
    conversationController->AttachApplication(&app->GetConversationRegistry(), modelService);

    if (modelSwitcher) {
        ModelSwitcher::Callbacks callbacks;
        callbacks.isBusy = [this] { return IsBusy(); };
        callbacks.autosaveConversation = [this] { conversationController->AutoSaveConversation(true, false, true); };
        callbacks.updateWindowTitle = [this] { conversationController->UpdateWindowTitle(); };
        callbacks.setToolProtocol = [this](ToolProtocol protocol) {
            // The queued send gets the protocol even when there is no chip to update.
            queuedSend.SetProtocol(protocol);
            if (topWidgets.protocolChip)
                UpdateProtocolChip(protocol);
        };
        callbacks.appendThinkingMenu = [this](wxMenu& menu) { AppendThinkingItem(menu); };
        callbacks.addProvider = [this] { AddProviderFromPicker(); };
        callbacks.downloadModels = [this] { DownloadModelsFromPicker(); };
        modelSwitcher->SetCallbacks(std::move(callbacks));
        modelSwitcher->SetTranscriptLines(
            {[this](const std::string& text) { chatDisplay->DisplaySystemMessage(text); },
             [this](const std::string& text) { chatDisplay->DisplaySystemNotice(text); },
             [this](const std::string& title, const std::string& text) {
                 ToolBlock block;
                 block.title = title;
                 block.output = text;
                 chatDisplay->DisplayToolBlock(block, false);
             },
             [this] { chatDisplay->Clear(); }});
    }
    ConversationController::Callbacks conversationCallbacks;
    conversationCallbacks.is_busy = [this] { return IsBusy(); };
    conversationCallbacks.flush_buffered_reply = [this] { FlushPendingAssistantDelta(); };
    conversationCallbacks.conversation_changed = [this] { OnConversationChanged(); };
    conversationCallbacks.cancel_for_chat_switch = [this] {
        CancelQueuedSendForChatSwitch();
        // Tested first so that a chat switch calls SkillDesign() only when a design exists.
        if (skillDesign)
            SkillDesign().CancelForChatSwitch();
        // This callback cancels what is pending but does not itself refuse the switch.
        return true;
    };
    conversationCallbacks.switch_chat = [this](std::unique_ptr<ChatHistory> next) {
        return SwitchChat(std::move(next));
    };
    conversationController->SetCallbacks(std::move(conversationCallbacks));
    CreateProjectController();
    RefreshProjectStrip();
}

// Takes ownership of the new chat and returns ownership of the old one. After the swap, next holds
// the old chat, which therefore stays alive while each holder moves its reference over; releasing
// it earlier would leave the holders not yet told with a dangling reference. A new object that
// keeps a reference to the chat must be added to this list.
std::unique_ptr<ChatHistory> MyFrame::SwitchChat(std::unique_ptr<ChatHistory> next)
{
    std::swap(chatHistory, next);
    ChatHistory& chat = *chatHistory;
    agentController->OnChatSwitched(chat);
    toolResults->OnChatSwitched(chat);
    if (modelSwitcher)
        modelSwitcher->OnChatSwitched(chat);
    conversationController->OnChatSwitched(chat);
    projectContext->OnChatSwitched(chat);
    projectController->OnChatSwitched(chat);
    return next;
}

void MyFrame::FinishStartup()
{
    // Reading the system trust store takes a good part of a start: it runs beside the first
    // paint. Every connection makes the same call first, so none goes out before it is done
    // (and one does it without a thread to spare).
    vt::StartBackgroundThread([log = appState->GetLog()] {
        // The thread captures the log pointer and not the window, so it does not depend on the
        // window staying open.
        vt::EnsureSSLInitialized();
        // The initialisation above is needed even without a log; only the report is left out.
        if (!log)
            return;
        if (vt::SSLVerificationEnabled())
            log->information(vt::SSLInitSummary());
        else
            log->warning(vt::SSLInitSummary());
    });
    appState->LoadApplicationIcon(this, "app_icon.ico");
    if (modelSwitcher)
        modelSwitcher->UpdateModelLabel();
    appState->RestoreWindowState(this);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    Bind(wxEVT_PAINT, &MyFrame::OnFirstPaint, this);
    if (!reminderTimer.IsRunning())
        reminderTimer.Start(1000, wxTIMER_CONTINUOUS);
    // Under a window manager a new window has its real size only a moment after it is shown: the
    // start-up step may open a dialog (the first-run downloader), which centres on the window.
    CallAfter([this] {
        // While the size is still pending this only sets a flag and leaves RunDeferredStartup to
        // be called later; otherwise the step runs at once.
        if (placement.pendingMenuBar && IsShown())
            placement.startupWaitsForSize = true;
        else
            RunDeferredStartup();
    });
}

void MyFrame::OnFirstPaint(wxPaintEvent& event)
{
    // Lets normal painting go on, since this handler only observes.
    event.Skip();
    // Removes itself, so the message is logged once per window.
    Unbind(wxEVT_PAINT, &MyFrame::OnFirstPaint, this);
    if (Poco::Logger* log = appState->GetLog())
        log->information("Main window first painted");
}

void MyFrame::RunDeferredStartup()
{
    // The step comes from the event loop, so the window may have begun to close since it was
    // posted.
    if (closing)
        return;
    if (inputWidgets.input)
        inputWidgets.input->SetFocus();
    NotifyComposerChanged();
    if (!modelService)
        return;
    // The old value must be read before it is set, because it tells the first window from later
    // ones. The first reads false and starts the server; a second reads true and goes on to catch
    // up with the current state below.
    const bool wasStarted = modelService->IsInitialServerStarted();
    // Set before the start itself, so a window opened while the server is still loading does not
    // start it again.
    modelService->SetInitialServerStarted();
    if (!wasStarted) {
        if (modelSwitcher)
            modelSwitcher->StartInitialServer();
        // What an earlier run could not save is offered by the first window.
        CallAfter([this] {
            // Checked again because this runs in a later turn of the event loop.
            if (!closing && conversationController)
                conversationController->OfferRecoveryCopies();
        });
        return;
    }
    // A later window was not there when the server's earlier events went out, so the present state
    // is queued to it alone.
    modelService->QueueCurrentStateTo(this, alive);
    ServerManager& server = modelService->Server();
    // Readiness alone is not enough: the target must be local and its process running, or a window
    // on a remote target would get a ready event for a local server.
    if (modelService->IsReady() && modelService->ResolveTarget().is_local && server.IsProcessRunning()) {
        auto* ready = new vt::WorkerEvent(wxEVT_SERVER_READY);
        // The event carries the launch generation in its extra long and the Jinja flag in its int;
        // handlers must read them from the same places.
        ready->SetExtraLong(static_cast<long>(server.GetLaunchGeneration()));
        ready->SetInt(server.LaunchUsesJinja() ? 1 : 0);
        vantorell_ui_event_post::QueueIfAlive(this, alive, ready);
    }
}

// Any one of four activities makes the window busy. The controllers are tested for null because
// the model service holds a callback that leads here from before they are created.
bool MyFrame::IsBusy() const
{
    return chatTurn.IsActive() || benchRunning ||
           (conversationController && conversationController->IsSavingBeforeLeaving()) ||
           (agentController && agentController->running());
}

int MyFrame::BusyKind() const
{
    // The null test comes first, so a window without a switcher passes false and counts as local
    // when busy. A busy window whose session runs on a remote target gives 2.
    return frame_rules::BusyKind(IsBusy(), modelSwitcher != nullptr,
                                 modelSwitcher && modelSwitcher->SessionUsesLocalServer());
}

void MyFrame::Probe(const char* handler)
{
    // Without a probe installed the call does nothing, so handlers can report unconditionally.
    if (handlerProbe)
        handlerProbe(handler);
}

// The window has no parent, and like other wxWidgets top-level windows it is to be closed through
// Destroy(), not deleted by the caller.
MyFrame* CreateMainFrame()
{
    // When the constructor throws, `new` releases the half-made window and the exception goes on
    // to the caller, which reports it.
    return new MyFrame();
}
