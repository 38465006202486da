// Tests' view into a main window's state: the fields the window keeps private, by their own
// names, for cases that set up or read back what no member function shows. Only tests include it.
#pragma once

#include "server/gui/model_pill_label.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

struct MyFrameTestAccess {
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
      projectController(frame.projectController)
    {
    }

    decltype(MyFrame::attachmentManager)& attachmentManager;
    decltype(MyFrame::chipThumbnails)& chipThumbnails;
    decltype(MyFrame::ContextHudState::contextHud)& contextHud;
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
    decltype(MyFrame::PromptPrewarm::prewarmTimer)& prewarmTimer;
    decltype(MyFrame::PromptPrewarm::pendingPrewarmReason)& pendingPrewarmReason;
    decltype(MyFrame::RequestWarmupState::requestWarmupRunning)& requestWarmupRunning;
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
    decltype(MyFrame::protocolWaitTimer)& protocolWaitTimer;
    decltype(MyFrame::QueuedSend::toolProtocol)& toolProtocol;
    decltype(MyFrame::PromptPrewarm::prewarmSystemPrompt)& prewarmSystemPrompt;
    decltype(MyFrame::retryTimer)& retryTimer;
    decltype(MyFrame::ChatTurn::visibleProseCount)& visibleProseCount;
    decltype(MyFrame::ChatTurn::turnState)& turnState;
    decltype(MyFrame::animationTimer)& animationTimer;
    decltype(MyFrame::pySessionReapTimer)& pySessionReapTimer;
    decltype(MyFrame::flushTimer)& flushTimer;
    decltype(MyFrame::ReplyFlush::pendingReplyText)& pendingReplyText;
    decltype(MyFrame::ReplyFlush::pendingReplyRequestId)& pendingReplyRequestId;
    decltype(MyFrame::ReplyFlush::writeBudget)& replyWriteBudget;
    decltype(MyFrame::ReplyFlush::pieceTakenAt)& replyPieceTakenAt;
    decltype(MyFrame::reminderTimer)& reminderTimer;
    decltype(MyFrame::projectContext)& projectContext;
    decltype(MyFrame::projectStrip)& projectStrip;
    decltype(MyFrame::projectController)& projectController;
};

inline MyFrameTestAccess Internals(MyFrame& frame) { return MyFrameTestAccess(frame); }
inline MyFrameTestAccess Internals(MyFrame* frame) { return MyFrameTestAccess(*frame); }

// The window's transcript as the user copies it: without the runs that only let a long path or
// name break, and with a long line's pieces joined.
inline wxString CopiedTranscript(MyFrame* frame)
{
    ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
    return ctrl->GetRange(0, ctrl->GetLastPosition());
}
