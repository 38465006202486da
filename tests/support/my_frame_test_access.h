// Tests' view into a main window's state: the fields the window keeps private, by their own
// names, for cases that set up or read back what no member function shows. Only tests include it.
#pragma once

#include "ui/main/gui/main_frame.h"

struct MyFrameTestAccess {
    explicit MyFrameTestAccess(MyFrame& frame)
    : attachmentManager(frame.attachmentManager),
      chipThumbnails(frame.chipThumbnails),
      contextHud(frame.contextHud),
      transcriptCtrl(frame.transcriptCtrl),
      transcriptContainer(frame.transcriptContainer),
      transcriptRail(frame.transcriptRail),
      topWidgets(frame.topWidgets),
      bodySizer(frame.bodySizer),
      mainColumn(frame.mainColumn),
      inputWidgets(frame.inputWidgets),
      agentButton(frame.agentButton),
      inputRail(frame.inputRail),
      dragStartNatural(frame.dragStartNatural),
      inputHeightOverride(frame.inputHeightOverride),
      prewarmTimer(frame.prewarmTimer),
      pendingPrewarmReason(frame.pendingPrewarmReason),
      requestWarmupRunning(frame.requestWarmupRunning),
      alive(frame.alive),
      closing(frame.closing),
      currentRequestId(frame.currentRequestId),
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
      lastTurnStats(frame.lastTurnStats),
      turnStatsList(frame.turnStatsList),
      lastPromptTokens(frame.lastPromptTokens),
      carriedReplyTokens(frame.carriedReplyTokens),
      lastBreakdown(frame.lastBreakdown),
      reportedPromptTokens(frame.reportedPromptTokens),
      breakdownRestoredFromLog(frame.breakdownRestoredFromLog),
      sidebar(frame.sidebar),
      activityStrip(frame.activityStrip),
      toolActivityCounter(frame.toolActivityCounter),
      deferredModelSwitch(frame.deferredModelSwitch),
      agentMode(frame.agentMode),
      sendQueued(frame.sendQueued),
      sendWaitsForProtocol(frame.sendWaitsForProtocol),
      awaitedModelPath(frame.awaitedModelPath),
      protocolWaitTimer(frame.protocolWaitTimer),
      toolProtocol(frame.toolProtocol),
      prewarmSystemPrompt(frame.prewarmSystemPrompt),
      retryTimer(frame.retryTimer),
      visibleProseCount(frame.visibleProseCount),
      turnState(frame.turnState),
      animationTimer(frame.animationTimer),
      pySessionReapTimer(frame.pySessionReapTimer),
      flushTimer(frame.flushTimer),
      pendingReplyText(frame.pendingReplyText),
      pendingReplyRequestId(frame.pendingReplyRequestId),
      replyBytesPerMs(frame.replyBytesPerMs),
      reminderTimer(frame.reminderTimer),
      projectContext(frame.projectContext),
      projectStrip(frame.projectStrip),
      projectController(frame.projectController)
    {
    }

    decltype(MyFrame::attachmentManager)& attachmentManager;
    decltype(MyFrame::chipThumbnails)& chipThumbnails;
    decltype(MyFrame::contextHud)& contextHud;
    decltype(MyFrame::transcriptCtrl)& transcriptCtrl;
    decltype(MyFrame::transcriptContainer)& transcriptContainer;
    decltype(MyFrame::transcriptRail)& transcriptRail;
    decltype(MyFrame::topWidgets)& topWidgets;
    decltype(MyFrame::bodySizer)& bodySizer;
    decltype(MyFrame::mainColumn)& mainColumn;
    decltype(MyFrame::inputWidgets)& inputWidgets;
    decltype(MyFrame::agentButton)& agentButton;
    decltype(MyFrame::inputRail)& inputRail;
    decltype(MyFrame::dragStartNatural)& dragStartNatural;
    decltype(MyFrame::inputHeightOverride)& inputHeightOverride;
    decltype(MyFrame::prewarmTimer)& prewarmTimer;
    decltype(MyFrame::pendingPrewarmReason)& pendingPrewarmReason;
    decltype(MyFrame::requestWarmupRunning)& requestWarmupRunning;
    decltype(MyFrame::alive)& alive;
    decltype(MyFrame::closing)& closing;
    decltype(MyFrame::currentRequestId)& currentRequestId;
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
    decltype(MyFrame::lastTurnStats)& lastTurnStats;
    decltype(MyFrame::turnStatsList)& turnStatsList;
    decltype(MyFrame::lastPromptTokens)& lastPromptTokens;
    decltype(MyFrame::carriedReplyTokens)& carriedReplyTokens;
    decltype(MyFrame::lastBreakdown)& lastBreakdown;
    decltype(MyFrame::reportedPromptTokens)& reportedPromptTokens;
    decltype(MyFrame::breakdownRestoredFromLog)& breakdownRestoredFromLog;
    decltype(MyFrame::sidebar)& sidebar;
    decltype(MyFrame::activityStrip)& activityStrip;
    decltype(MyFrame::toolActivityCounter)& toolActivityCounter;
    decltype(MyFrame::deferredModelSwitch)& deferredModelSwitch;
    decltype(MyFrame::agentMode)& agentMode;
    decltype(MyFrame::sendQueued)& sendQueued;
    decltype(MyFrame::sendWaitsForProtocol)& sendWaitsForProtocol;
    decltype(MyFrame::awaitedModelPath)& awaitedModelPath;
    decltype(MyFrame::protocolWaitTimer)& protocolWaitTimer;
    decltype(MyFrame::toolProtocol)& toolProtocol;
    decltype(MyFrame::prewarmSystemPrompt)& prewarmSystemPrompt;
    decltype(MyFrame::retryTimer)& retryTimer;
    decltype(MyFrame::visibleProseCount)& visibleProseCount;
    decltype(MyFrame::turnState)& turnState;
    decltype(MyFrame::animationTimer)& animationTimer;
    decltype(MyFrame::pySessionReapTimer)& pySessionReapTimer;
    decltype(MyFrame::flushTimer)& flushTimer;
    decltype(MyFrame::pendingReplyText)& pendingReplyText;
    decltype(MyFrame::pendingReplyRequestId)& pendingReplyRequestId;
    decltype(MyFrame::replyBytesPerMs)& replyBytesPerMs;
    decltype(MyFrame::reminderTimer)& reminderTimer;
    decltype(MyFrame::projectContext)& projectContext;
    decltype(MyFrame::projectStrip)& projectStrip;
    decltype(MyFrame::projectController)& projectController;
};

inline MyFrameTestAccess Internals(MyFrame& frame) { return MyFrameTestAccess(frame); }
inline MyFrameTestAccess Internals(MyFrame* frame) { return MyFrameTestAccess(*frame); }
