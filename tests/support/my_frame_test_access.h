// Tests' view into a main window's state: the fields the window keeps private, by their own
// names, for cases that set up or read back what no public member function shows, and the private
// member functions tests drive, forwarded under their own names. Only tests and benchmarks include it.
#pragma once

#include "server/gui/model_pill_label.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

#include <string>
#include <utility>
#include <vector>

// A forwarder to the window's private member function `name`, which takes what the function takes.
#define VT_FORWARD(name)                                                                           \
    template <class... Args>                                                                       \
    decltype(auto) name(Args&&... args) const                                                      \
    {                                                                                              \
        return window.name(std::forward<Args>(args)...);                                           \
    }
// Needs no window, so a test can call it on the type alone, as in
// MyFrameTestAccess::WxToUtf8(text), or through an object like the others. Deducing the return
// type with decltype(auto) hands back exactly what the window's function returns: a reference
// stays a reference, a value stays a value, and void works too. A function belongs here only while
// MyFrame declares it static; one that needs an object goes through VT_FORWARD.
#define VT_FORWARD_STATIC(name)                                                                    \
    template <class... Args>                                                                       \
    static decltype(auto) name(Args&&... args)                                                     \
    {                                                                                              \
        return MyFrame::name(std::forward<Args>(args)...);                                         \
    }

// Holds one reference per exposed field and one to the window itself, so nothing is copied: a
// write here changes the window at once, and a later read shows what the window has done since. An
// object of this type must not be used after its window is destroyed. MyFrame has to name this
// struct a friend, because both the fields and the forwarders use its private names. To expose
// another field, add its declaration below and its initialiser in the constructor, at the same
// place in both lists.
struct MyFrameTestAccess {
    // Binds every reference and does nothing else, so building one has no effect on the window and
    // can be repeated freely, even in the middle of a turn. C++ initialises members in the order
    // they are declared, whatever the order of this list; the two are kept alike so that compilers
    // do not warn. Each initialiser reads only from `frame`, never from another member. `explicit`
    // stops a window from turning into an access object unasked.
    explicit MyFrameTestAccess(MyFrame& frame)
    : attachmentManager(frame.attachmentManager),
      chipThumbnails(frame.chipThumbnails),
      contextHud(frame.hudState.contextHud),
      transcriptCtrl(frame.transcriptCtrl),
      transcriptContainer(frame.transcriptContainer),
      transcriptRail(frame.transcriptRail),
      topWidgets(frame.topWidgets),
      bodySizer(frame.bodySizer),
      mainColumn(frame.mainColumn),
      inputWidgets(frame.inputWidgets),
      agentButton(frame.agentButton),
      inputRail(frame.inputRail),
      dragStartNatural(frame.composerSizing.dragStartNatural),
      inputHeightOverride(frame.composerSizing.inputHeightOverride),
      prewarmTimer(frame.promptPrewarm.prewarmTimer),
      pendingPrewarmReason(frame.promptPrewarm.pendingPrewarmReason),
      requestWarmupRunning(frame.requestWarmup.requestWarmupRunning),
      requestWarmupThreadStarter(frame.requestWarmup.threadStarter),
      alive(frame.alive),
      closing(frame.closing),
      currentRequestId(frame.chatTurn.currentRequestId),
      chatClient(frame.chatClient),
      benchController(frame.benchController),
      benchRunning(frame.benchRunning),
      chatDisplay(frame.chatDisplay),
      chatHistory(frame.chatHistory),
      modelService(frame.modelService),
      modelSwitcher(frame.modelSwitcher),
      conversationController(frame.conversationController),
      agentController(frame.agentController),
      pySessions(frame.pySessions),
      toolExecutors(frame.toolExecutors),
      animation(frame.animation),
      lastTurnStats(frame.statsLog.lastTurnStats),
      turnStatsList(frame.statsLog.turnStatsList),
      lastPromptTokens(frame.contextMeter.lastPromptTokens),
      carriedReplyTokens(frame.contextMeter.carriedReplyTokens),
      lastBreakdown(frame.contextMeter.lastBreakdown),
      reportedPromptTokens(frame.contextMeter.reportedPromptTokens),
      breakdownRestoredFromLog(frame.contextMeter.breakdownRestoredFromLog),
      sidebar(frame.sidebar),
      activityStrip(frame.activityStrip),
      toolActivityCounter(frame.toolActivityCounter),
      deferredModelSwitch(frame.deferredModelSwitch),
      agentMode(frame.agentMode),
      sendQueued(frame.queuedSend.sendQueued),
      sendWaitsForProtocol(frame.queuedSend.sendWaitsForProtocol),
      awaitedModelPath(frame.queuedSend.awaitedModelPath),
      protocolWaitTimer(frame.protocolWaitTimer),
      toolProtocol(frame.queuedSend.toolProtocol),
      prewarmSystemPrompt(frame.promptPrewarm.prewarmSystemPrompt),
      retryTimer(frame.retryTimer),
      visibleProseCount(frame.chatTurn.visibleProseCount),
      turnState(frame.chatTurn.turnState),
      animationTimer(frame.animationTimer),
      pySessionReapTimer(frame.pySessionReapTimer),
      flushTimer(frame.flushTimer),
      pendingReplyText(frame.replyFlush.pendingReplyText),
      pendingReplyRequestId(frame.replyFlush.pendingReplyRequestId),
      replyWriteBudget(frame.replyFlush.writeBudget),
      replyPieceTakenAt(frame.replyFlush.pieceTakenAt),
      reminderTimer(frame.reminderTimer),
      projectContext(frame.projectContext),
      projectStrip(frame.projectStrip),
      projectController(frame.projectController),
      window(frame)
    {
    }

    // The window's private member functions that tests drive, grouped as the window declares them.

    // Busy test
    VT_FORWARD(IsBusy)
    VT_FORWARD(BusyKind)

    // Composer sizing
    VT_FORWARD(ApplyInputHeightOverride)
    VT_FORWARD(ApplyInputDragHeight)
    VT_FORWARD(NotifyComposerChanged)

    // New chat, new window, closing
    VT_FORWARD(OnNewChat)
    VT_FORWARD(OpenNewWindow)
    VT_FORWARD(IsClosingInBackground)

    // Menus, keys, toggles
    VT_FORWARD(OnToggleSidebar)
    VT_FORWARD(UpdateStripEjectIcon)

    // Handlers the turn flow, model binding and later features fill
    VT_FORWARD(OnSendMessage)
    VT_FORWARD(OnStopGeneration)
    VT_FORWARD(OnAnimationTimer)
    VT_FORWARD(OnAssistantDeltaFlushTimer)
    VT_FORWARD(OnReminderTimer)
    VT_FORWARD(OnPendingSendProtocolTimeout)
    VT_FORWARD(OnAgentRetryTimer)
    VT_FORWARD(OnModelServiceStateChanged)
    VT_FORWARD(OnServerReady)
    VT_FORWARD(OnServerError)
    VT_FORWARD(OnCommandOutput)
    VT_FORWARD(TryPromptPrewarm)
    VT_FORWARD(RefreshContextMeter)
    VT_FORWARD(ApplyThemeToUI)
    VT_FORWARD(FlushPendingAssistantDelta)

    // Settings, about and update (main_frame_settings*.cpp)
    VT_FORWARD(InstallBlockerText)

    // Model binding: readiness, queued sends, protocol, thinking (main_frame_model*.cpp)
    VT_FORWARD(PrepareModelForSend)
    VT_FORWARD(JoinRunningLoad)
    VT_FORWARD(ClearPendingSend)
    VT_FORWARD(ConversationModelAllowsRequest)
    VT_FORWARD(OnToolProtocolDetected)
    VT_FORWARD(UpdateProtocolChip)
    VT_FORWARD(BuildThinkingMenu)
    VT_FORWARD(SetConversationThinking)
    VT_FORWARD(ModelRequiresReasoning)
    VT_FORWARD(SchedulePromptPrewarm)
    VT_FORWARD(StartRequestWarmup)
    VT_FORWARD(RebuildAttachmentChips)
    VT_FORWARD(RefreshProjectStrip)
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor,
                                    const wxPoint& at = wxDefaultPosition) const
    {
        // Written out because a forwarding template cannot deduce its arguments from a braced
        // list: with the parameter types spelled here, a test can pass {path} for `paths`. `at` is
        // always handed on, so a call that leaves it out sends wxDefaultPosition from this
        // signature, whatever default the window's own function may have.
        window.ShowSidebarChatContextMenu(paths, anchor, at);
    }

    // Skills commands and the Skill design session (main_frame_skills.cpp)
    VT_FORWARD(SkillDesignActive)

    // Attachments: intake, chips, viewer, send (main_frame_attachments*.cpp)
    VT_FORWARD(EnsureConversationChatFolder)
    VT_FORWARD(OpenPendingImageViewer)
    VT_FORWARD(GetChipThumbnail)
    VT_FORWARD_STATIC(ChipThumbKey)
    VT_FORWARD_STATIC(MakeChipThumbnail)

    // Chat turn: Send, typed commands and Stop (main_frame_send.cpp)
    VT_FORWARD(HandleSlashCd)
    VT_FORWARD(HandleBenchCommand)
    VT_FORWARD(ClearComposer)
    VT_FORWARD_STATIC(WxToUtf8)

    // Chat turn: the user turn and its request (main_frame_turn.cpp)
    VT_FORWARD(PrepareAndRecordUserTurn)
    VT_FORWARD(StartAssistantResponseForPreparedTurn)

    // A request refused as longer than the context (main_frame_context_fit.cpp)
    VT_FORWARD(NextRequestShape)
    VT_FORWARD(SetRequestTarget)
    VT_FORWARD(BuildNormalSystemPrompt)

    // Chat turn: the reply (main_frame_reply.cpp)
    VT_FORWARD(LogTurnStats)
    void HandleGeneratedImages(std::vector<std::string> images) const
    {
        // The parameter types are spelled out for the same reason, so that a test can write
        // HandleGeneratedImages({first, second}). `images` is this function's own vector: a test
        // that passes a named vector keeps its contents, and the move only gives up the copy made
        // for the call.
        window.HandleGeneratedImages(std::move(images));
    }

    // Chat turn: agent observer, approvals, wiring (main_frame_agent.cpp)
    VT_FORWARD(SetStreamingState)
    VT_FORWARD(SetApprovalState)
    VT_FORWARD(NewAgentTracePath)
    VT_FORWARD(BuildToolContext)
    VT_FORWARD(BuildAgentSystemPrompt)
    VT_FORWARD(ResolveCurrentCwd)
    VT_FORWARD(OnConversationChanged)
    VT_FORWARD(CancelQueuedSendForChatSwitch)

    // Context usage and statistics logs (main_frame_context.cpp)
    VT_FORWARD(ContextWindowTokens)
    VT_FORWARD(ComputeContextUsage)
    VT_FORWARD(BuildHudInputs)
    VT_FORWARD(RunConnectionSetup)

    decltype(MyFrame::attachmentManager)& attachmentManager;
    // decltype of a member gives its declared type, so each of these follows the window when a
    // field's type changes. The reference is to the field itself: where a field is a pointer, a
    // test sees the pointer, and sees the new one if the window replaces it.
    decltype(MyFrame::chipThumbnails)& chipThumbnails;
    // For a field inside one of the window's state groups, decltype names the group's type
    // (ContextHudState) while the constructor names the group's member (hudState). Both must
    // change when a field moves to another group. If the window assigns a whole new value to a
    // group, the reference stays valid and shows the new value, since the group's object stays
    // where it is.
    decltype(MyFrame::ContextHudState::contextHud)& contextHud;
    // CopiedTranscript below reads the transcript through this field and needs it to convert to a
    // ChatDisplayCtrl pointer.
    decltype(MyFrame::transcriptCtrl)& transcriptCtrl;
    decltype(MyFrame::transcriptContainer)& transcriptContainer;
    decltype(MyFrame::transcriptRail)& transcriptRail;
    decltype(MyFrame::topWidgets)& topWidgets;
    decltype(MyFrame::bodySizer)& bodySizer;
    decltype(MyFrame::mainColumn)& mainColumn;
    decltype(MyFrame::inputWidgets)& inputWidgets;
    decltype(MyFrame::agentButton)& agentButton;
    decltype(MyFrame::inputRail)& inputRail;
    decltype(MyFrame::ComposerSizingState::dragStartNatural)& dragStartNatural;
    decltype(MyFrame::ComposerSizingState::inputHeightOverride)& inputHeightOverride;
    // This timer is part of the PromptPrewarm group, whereas the protocol wait, retry, animation,
    // session reap, flush and reminder timers further down are fields of the window itself.
    decltype(MyFrame::PromptPrewarm::prewarmTimer)& prewarmTimer;
    decltype(MyFrame::PromptPrewarm::pendingPrewarmReason)& pendingPrewarmReason;
    decltype(MyFrame::RequestWarmupState::requestWarmupRunning)& requestWarmupRunning;
    // Called `threadStarter` in the window; the longer name here tells which group it comes from,
    // now that the groups' fields stand side by side.
    decltype(MyFrame::RequestWarmupState::threadStarter)& requestWarmupThreadStarter;
    decltype(MyFrame::alive)& alive;
    decltype(MyFrame::closing)& closing;
    decltype(MyFrame::ChatTurn::currentRequestId)& currentRequestId;
    decltype(MyFrame::chatClient)& chatClient;
    decltype(MyFrame::benchController)& benchController;
    decltype(MyFrame::benchRunning)& benchRunning;
    decltype(MyFrame::chatDisplay)& chatDisplay;
    decltype(MyFrame::chatHistory)& chatHistory;
    decltype(MyFrame::modelService)& modelService;
    decltype(MyFrame::modelSwitcher)& modelSwitcher;
    decltype(MyFrame::conversationController)& conversationController;
    decltype(MyFrame::agentController)& agentController;
    decltype(MyFrame::pySessions)& pySessions;
    decltype(MyFrame::toolExecutors)& toolExecutors;
    decltype(MyFrame::animation)& animation;
    decltype(MyFrame::StatsLog::lastTurnStats)& lastTurnStats;
    decltype(MyFrame::StatsLog::turnStatsList)& turnStatsList;
    decltype(MyFrame::ContextMeter::lastPromptTokens)& lastPromptTokens;
    decltype(MyFrame::ContextMeter::carriedReplyTokens)& carriedReplyTokens;
    decltype(MyFrame::ContextMeter::lastBreakdown)& lastBreakdown;
    decltype(MyFrame::ContextMeter::reportedPromptTokens)& reportedPromptTokens;
    decltype(MyFrame::ContextMeter::breakdownRestoredFromLog)& breakdownRestoredFromLog;
    decltype(MyFrame::sidebar)& sidebar;
    decltype(MyFrame::activityStrip)& activityStrip;
    decltype(MyFrame::toolActivityCounter)& toolActivityCounter;
    decltype(MyFrame::deferredModelSwitch)& deferredModelSwitch;
    decltype(MyFrame::agentMode)& agentMode;
    decltype(MyFrame::QueuedSend::sendQueued)& sendQueued;
    decltype(MyFrame::QueuedSend::sendWaitsForProtocol)& sendWaitsForProtocol;
    decltype(MyFrame::QueuedSend::awaitedModelPath)& awaitedModelPath;
    // Not part of QueuedSend, though it stands among that group's fields: assigning a fresh
    // QueuedSend resets the four fields around it but leaves this timer as it was.
    decltype(MyFrame::protocolWaitTimer)& protocolWaitTimer;
    decltype(MyFrame::QueuedSend::toolProtocol)& toolProtocol;
    // Belongs with prewarmTimer and pendingPrewarmReason above: all three live in the window's one
    // PromptPrewarm object.
    decltype(MyFrame::PromptPrewarm::prewarmSystemPrompt)& prewarmSystemPrompt;
    decltype(MyFrame::retryTimer)& retryTimer;
    decltype(MyFrame::ChatTurn::visibleProseCount)& visibleProseCount;
    decltype(MyFrame::ChatTurn::turnState)& turnState;
    decltype(MyFrame::animationTimer)& animationTimer;
    decltype(MyFrame::pySessionReapTimer)& pySessionReapTimer;
    // A field of the window, while the text and request id below are in ReplyFlush. A test that
    // sets up pending text by hand therefore does not touch the timer.
    decltype(MyFrame::flushTimer)& flushTimer;
    decltype(MyFrame::ReplyFlush::pendingReplyText)& pendingReplyText;
    decltype(MyFrame::ReplyFlush::pendingReplyRequestId)& pendingReplyRequestId;
    // Called `writeBudget` in the window's ReplyFlush group.
    decltype(MyFrame::ReplyFlush::writeBudget)& replyWriteBudget;
    // Called `pieceTakenAt` in the window's ReplyFlush group.
    decltype(MyFrame::ReplyFlush::pieceTakenAt)& replyPieceTakenAt;
    decltype(MyFrame::reminderTimer)& reminderTimer;
    decltype(MyFrame::projectContext)& projectContext;
    decltype(MyFrame::projectStrip)& projectStrip;
    decltype(MyFrame::projectController)& projectController;

private:
    // What the forwarders call through. They are const and can still call functions that change
    // the window, because constness of this object does not reach through a reference; a test may
    // therefore keep its access object const. It is private so that tests use the forwarders, and
    // it is declared last to match its place at the end of the constructor's list.
    MyFrame& window;
};

#undef VT_FORWARD
#undef VT_FORWARD_STATIC

// Returns the access object by value, which is cheap as it holds only references. A test can use
// it for one expression, as in Internals(frame).IsBusy(), or keep it for as long as the window
// lives.
inline MyFrameTestAccess Internals(MyFrame& frame) { return MyFrameTestAccess(frame); }
// Lets tests that hold a pointer write the same call. The pointer is dereferenced at once, so it
// must not be null.
inline MyFrameTestAccess Internals(MyFrame* frame) { return MyFrameTestAccess(*frame); }

// The window's transcript as the user copies it: without the runs that only let a long path or
// name break, and with a long line's pieces joined.
inline wxString CopiedTranscript(MyFrame* frame)
{
    // The access object is gone at the end of this statement, but the pointer copied out of it is
    // the window's own and stays good. The window must have created its transcript control by now,
    // as the next line uses it without a null test. Position 0 to the last position covers the
    // whole text in one call.
    ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
    return ctrl->GetRange(0, ctrl->GetLastPosition());
}
