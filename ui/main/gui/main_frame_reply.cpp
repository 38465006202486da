// The streamed reply: buffered pieces shown at most every 16 ms, the finished reply in its fixed
// order (statistics, notices, hand-over to the agent loop, autosave), request errors turned into a
// delayed retry or a classified message, and the window's periodic timers.
#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/button.h>

#include <chrono>
#include <string_view>

#include "agent/transient_error.h"
#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/utf8_scrub.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_client.h"
#include "inference/chat_events.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "tools/memory/reminder_store.h"
#include "ui/main/completion_text.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/turn_rules.h"
#include "ui/transcript/ascii_animation.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

// Behind a fast stream a turn shows pieces of this many bytes until its write budget is spent:
// what a byte costs to write differs tenfold between prose, lists and code, so the clock, not a
// size, ends the turn. What is left follows on the next turn.
constexpr size_t kFlushPieceBytes = 512;
// A finished reply with more than this still to show completes once the flush has shown it.
constexpr size_t kBacklogBytes = 2 * kFlushPieceBytes;

}  // namespace

void MyFrame::OnAssistantDelta(vt::WorkerEvent& event)
{
    Probe("OnAssistantDelta");
    if (closing || !chatTurn.IsCurrent(EventRequestId(event)))
        return;
    if (!replyFlush.Take(chatTurn.RequestId(), EventText(event)))
        return;
    if (!flushTimer.IsRunning())
        flushTimer.StartOnce(16);
}

void MyFrame::OnAssistantDeltaFlushTimer(wxTimerEvent&)
{
    Probe("OnAssistantDeltaFlushTimer");
    if (std::unique_ptr<vt::WorkerEvent> event = replyFlush.TakeDeferredCompletion()) {
        OnAssistantComplete(*event);
        return;
    }
    FlushReplyTurn();
}

void MyFrame::FlushReplyTurn()
{
    // The transcript did its unit of work in this turn already (a timer due with this one laid
    // out its end): the flush takes the next.
    if (transcriptCtrl && transcriptCtrl->IsTurnTaken()) {
        flushTimer.StartOnce(transcriptCtrl->NextTurnDelayMs());
        return;
    }
    bool cutAwaitsLayout = false;
    if (!closing && replyFlush.IsFor(chatTurn.RequestId()) && !SkillDraftInFlight() &&
        chatDisplay->TrimStreamedReplyIfDue(cutAwaitsLayout)) {
        // A cut of a long reply's oldest text is a turn's work of its own.
        if (transcriptCtrl) transcriptCtrl->TakeTurn();
    }
    // As is the layout of what waited for it, which ending the cut's edits may have done.
    if (transcriptCtrl && transcriptCtrl->IsTurnTaken()) {
        flushTimer.StartOnce(transcriptCtrl->NextTurnDelayMs());
        return;
    }
    // A cut that is due waits, for a while, until what was written is laid out, and nothing is
    // written meanwhile: cut before, all the text that stays would be laid out again at once.
    // Past the wait the text grows on, until the cut is made all the same.
    const auto now = std::chrono::steady_clock::now();
    if (replyFlush.CutWaits(cutAwaitsLayout, now)) {
        flushTimer.StartOnce(1);
        return;
    }
    // Pieces of a fast stream that wait meanwhile would all be taken in one step at the end of a
    // long backlog (a thousand in one of a 4 MB reply): the flush lets the loop go idle first,
    // so that they come a few at a time.
    if (wxTheApp->HasPendingEvents() && replyFlush.LetPiecesIn(now)) {
        flushTimer.StartOnce(5);
        return;
    }
    const auto start = now;
    flushTimer.Stop();
    DropUnshownReplyText();
    {
        const ReplyPieceBatch batch(*chatDisplay);
        size_t shown = 0;
        while (shown < replyFlush.PendingSize()) {
            shown += ShowBufferedReplyPiece(shown, kFlushPieceBytes);
            if (std::chrono::steady_clock::now() - start >= replyFlush.WriteBudget())
                break;
        }
        replyFlush.DropShown(shown);
    }
    ContinueReplyFlush();
    // The next share follows in the next turn, after the events due meanwhile.
    if (flushTimer.IsRunning()) flushTimer.StartOnce(0);
}

void MyFrame::FlushPendingAssistantDelta(size_t limit)
{
    flushTimer.Stop();
    DropUnshownReplyText();
    replyFlush.DropShown(ShowBufferedReplyPiece(0, limit));
    ContinueReplyFlush();
}

void MyFrame::DropUnshownReplyText()
{
    // Text of a request that ended is never shown, nor a Skill draft's reply as it streams.
    if (replyFlush.HasPending() && (closing || !replyFlush.IsFor(chatTurn.RequestId()) || SkillDraftInFlight()))
        replyFlush.DropPending();
}

size_t MyFrame::ShowBufferedReplyPiece(size_t from, size_t limit)
{
    const std::string_view rest = replyFlush.PendingFrom(from);
    if (rest.empty())
        return 0;
    const size_t size = rest.size() <= limit ? rest.size() : vt_utf8::CharBoundaryPrefix(rest, limit);
    const std::string text(rest.substr(0, size));
    chatHistory->AppendToLastAssistantMessage(text);
    if (!SkillDraftInFlight())
        JournalReplyPiece(text);
    if (agentController && agentController->running()) {
        chatTurn.Feed(text);
        DisplayNewAgentVisibleProse();
    } else {
        chatDisplay->DisplayAssistantDelta(text);
    }
    return size;
}

void MyFrame::ContinueReplyFlush()
{
    if (replyFlush.HasWork())
        flushTimer.StartOnce(1);
}

void MyFrame::DisplayNewAgentVisibleProse()
{
    // The detector holds only what it released since the last piece shown.
    const std::string& prose = chatTurn.NewProse();
    if (prose.empty())
        return;
    chatDisplay->DisplayAssistantDelta(prose);
    chatTurn.MarkProseShown();
}

void MyFrame::OnAssistantComplete(vt::WorkerEvent& event)
{
    std::unique_ptr<AssistantCompletePayload> payload = event.TakeClientObject<AssistantCompletePayload>();
    Probe("OnAssistantComplete");
    if (closing || !chatTurn.IsCurrent(EventRequestId(event)))
        return;
    if (replyFlush.PendingSize() > kBacklogBytes && replyFlush.IsFor(chatTurn.RequestId())) {
        // Showing all of a long backlog here would hold the GUI thread: the reply completes
        // after the flush timer has shown it a turn's share at a time. The payload holds the
        // reply: the event's copy of it is not copied along.
        if (payload && payload->reply)
            event.SetString(wxString());
        replyFlush.DeferCompletion(std::unique_ptr<vt::WorkerEvent>(static_cast<vt::WorkerEvent*>(event.Clone())),
                                   std::move(payload));
        if (!flushTimer.IsRunning()) flushTimer.StartOnce(1);
        return;
    }
    FlushPendingAssistantDelta();

    // Taken over from the payload where it is there: the event's text of a reply of megabytes
    // would be copied.
    std::string reply = payload && payload->reply ? std::move(*payload->reply) : EventText(event);
    const bool repetition = payload && payload->stats.stopped_by_repetition;
    const std::string finishReason = payload ? payload->stats.finish_reason : std::string();
    const vt_completion::StopKind stopKind = vt_completion::ClassifyFinishReason(finishReason);
    if (SkillDraftInFlight()) {
        // The Skill draft takes the completion; nothing else of a turn happens.
        const std::string abnormal = SkillDraftAbnormalEndText(repetition, finishReason);
        const bool consumed = abnormal.empty() ? SkillDesign().ConsumeAssistantComplete(reply)
                                               : SkillDesign().ConsumeAssistantError(abnormal);
        if (consumed)
            return;
    }
    const bool abnormal = stopKind != vt_completion::kStopNormal || repetition;
    const bool agentActive = agentController && agentController->running();

    std::string toolCallsJson;
    std::vector<std::string> images;
    // How the reply ended early, shown now and kept with it.
    std::string endNotice;
    if (payload) {
        if (payload->prompt_tokens >= 0) {
            contextMeter.SetAnchor(payload->prompt_tokens,
                                   vt_turn::CarriedReplyTokens(payload->completion_tokens,
                                                               payload->stats.reasoning_tokens, reply,
                                                               payload->tool_calls_json),
                                   chatHistory->ChangeCount());
            chatHistory->LearnFromAnswer(payload->prompt_tokens);
            LogContextCalibration(payload->prompt_tokens);
        }
        statsLog.SetLatest(payload->stats);
        if (repetition) {
            endNotice =
                agentActive ? "Stopped this reply: the model kept repeating the same text. The agent turn was ended "
                              "and no tool call from this reply was run. Send your message again or rephrase it; if "
                              "it keeps happening with this model, try /think off."
                            : "Stopped this reply: the model kept repeating the same text. Send your message again "
                              "or rephrase it; if it keeps happening with this model, try /think off.";
        } else if (stopKind != vt_completion::kStopNormal && !agentActive) {
            endNotice = vt_completion::ChatStopNotice(stopKind, finishReason);
        }
        if (!endNotice.empty())
            chatDisplay->DisplaySystemNotice(endNotice);
        contextMeter.RecordRequest(chatHistory->LastRequestBreakdown(), payload->stats.prompt_tokens);
        statsLog.KeepReply(payload->stats);
        LogTurnStats();
        toolCallsJson = payload->tool_calls_json;
        images = std::move(payload->images);
    }
    if (abnormal)
        toolCallsJson.clear();

    // The completion's own work fills this turn: of what the reply's end leaves to lay out, the
    // first paragraph is laid out now and the rest in the next turns, as while it streamed.
    if (transcriptCtrl)
        transcriptCtrl->TakeTurn();
    if (!agentActive) {
        chatDisplay->DisplayAssistantComplete();
    } else {
        const bool nothingShown = !chatTurn.AnyProseShown();
        const bool withdraw = nothingShown && (chatTurn.ToolCallLatched() ||
                                               (vt_turn::IsBlank(reply) && (!toolCallsJson.empty() || images.empty())));
        if (chatTurn.HoldsShowableProse())
            chatDisplay->DisplayAssistantDelta(chatTurn.HeldText());
        chatTurn.ResetStream();
        if (withdraw)
            chatDisplay->CancelPendingAssistantDisplay();
        else
            chatDisplay->DisplayAssistantComplete();
    }

    Poco::Logger* log = appState->GetLog();
    if (!vt_turn::IsBlank(reply)) {
        // Moved in, unless the agent loop reads the reply below.
        if (agentActive)
            chatHistory->UpdateLastAssistantMessage(reply);
        else
            chatHistory->UpdateLastAssistantMessage(std::move(reply));
    } else if (toolCallsJson.empty() && images.empty() && log) {
        log->warning("Assistant complete event arrived empty; keeping streamed content");
    }
    // The meter counts the reply as stored: counted before, a long reply would be read twice.
    if (payload)
        RefreshContextMeter();
    if (payload && !toolCallsJson.empty() && !payload->responses_output.empty())
        chatHistory->SetLastAssistantResponsesOutput(payload->responses_output);
    if (!images.empty())
        HandleGeneratedImages(std::move(images));
    EndReplyJournal(endNotice);

    if (agentActive) {
        if (abnormal) {
            chatTurn.ResetStream();
            agentController->HandleAssistantError(repetition ? std::string("repetition loop")
                                                             : vt_completion::AgentStopReason(stopKind, finishReason));
        } else {
            if (!toolCallsJson.empty() && log)
                log->information("Structured tool_calls extracted: " + std::to_string(toolCallsJson.size()) +
                                 " bytes JSON");
            if (agentController->HandleAssistantComplete(reply, toolCallsJson))
                return;
        }
    }
    chatClient->ResetStreamingState();
    SetStreamingState(false);
    chatDisplay->ClearFilePersistenceContext();
    conversationController->AutoSaveConversation(true, false, true);
    if (log)
        log->information("Chat response completed");
}

void MyFrame::OnAssistantError(vt::WorkerEvent& event)
{
    Probe("OnAssistantError");
    if (closing || !chatTurn.IsCurrent(EventRequestId(event)))
        return;
    std::string message = EventText(event);
    FlushPendingAssistantDelta();
    if (SkillDraftInFlight() && SkillDesign().ConsumeAssistantError(message))
        return;

    const bool agentActive = agentController && agentController->running();
    if (HandleContextRefusal(message, agentActive))
        return;
    if (agentActive && chatHistory->HasAssistantPlaceholder()) {
        int32_t attempt = 0;
        int64_t delayMs = 0;
        if (agentController->BeginTransientRetry(message, attempt, delayMs)) {
            chatHistory->RemoveLastAssistantMessage();
            EndReplyJournal("");
            chatTurn.ResetStream();
            chatClient->ResetStreamingState();
            chatDisplay->DisplayAssistantComplete();
            chatDisplay->DisplaySystemNotice(vt_turn::RetryNotice(message, delayMs, attempt));
            chatTurn.NoteRetry(agentController->loop_generation());
            retryTimer.StartOnce(static_cast<int>(delayMs));
            return;
        }
    }
    const std::string modelName = ServerManager::ModelDisplayName(modelSwitcher->GetConversationModelForSave());
    bool connection = false;
    const std::string failure =
        vt_turn::FailureMessage(message, modelName, ModelMayStillBeLoading(), &connection);
    if (connection && topWidgets.statusDot) {
        topWidgets.statusDot->active = false;
        topWidgets.statusDot->Refresh();
    }
    // What came of the reply before the failure is shown whole: its last line is held back
    // while it streams, and an agent turn's prose is held until it is known to be no tool call.
    if (chatHistory->IsLastMessageRole("assistant") && !chatHistory->IsLastAssistantMessageBlank()) {
        bool shown = !agentActive || chatTurn.AnyProseShown();
        if (agentActive && chatTurn.HoldsShowableProse()) {
            chatDisplay->DisplayAssistantDelta(chatTurn.HeldText());
            shown = true;
        }
        if (shown)
            chatDisplay->DisplayAssistantComplete();
    }
    if (!agentActive)
        chatDisplay->DisplaySystemMessage(failure);
    if (chatHistory->HasAssistantPlaceholder())
        chatHistory->RemoveLastAssistantMessage();
    // The part of a reply that came before the failure stays, with the failure kept under it
    // (an agent turn stores its own status card).
    EndReplyJournal(agentActive ? std::string() : failure);
    // A turn that ended before any reply keeps its failure with the message it answered, so the
    // reopened chat says why no reply follows (an agent turn stores its own status card).
    if (!agentActive)
        chatHistory->SetUnansweredNotice(failure);
    AnchorMeterAtRefusedCount(message);
    if (agentActive) {
        chatTurn.ResetStream();
        agentController->HandleAssistantError(message);
    }
    chatClient->ResetStreamingState();
    SetStreamingState(false);
    chatDisplay->ClearFilePersistenceContext();
    if (!chatHistory->IsEmpty())
        conversationController->AutoSaveConversation(true, false, true);
    if (Poco::Logger* log = appState->GetLog())
        log->error("Chat error (" + modelName + "): " + message);
}

void MyFrame::OnAgentRetryTimer(wxTimerEvent&)
{
    Probe("OnAgentRetryTimer");
    if (closing)
        return;
    if (agentController && agentController->running() && agentController->retry_pending())
        agentController->ResumeAfterTransientRetry(chatTurn.RetryGeneration());
}

void MyFrame::OnReminderTimer(wxTimerEvent&)
{
    Probe("OnReminderTimer");
    if (closing)
        return;
    // The store hands out at most one reminder, and none while a reminder is on screen in any
    // window; the timer keeps ticking while the question is open.
    vt_reminders::ReminderStore& store = vt_reminders::GetReminderStore();
    const std::vector<vt_reminders::ReminderRecord> due = store.ClaimDue(0);
    if (due.empty())
        return;
    const vt_reminders::ReminderRecord& reminder = due.front();
    VtQuestionRequest question;
    question.message = wxString::FromUTF8(reminder.message + "\n\nDue: " + reminder.due_local);
    question.caption = "Vantorell Reminder";
    question.yesLabel = "Snooze 10 min";
    question.noLabel = "Dismiss";
    question.style = wxICON_INFORMATION;
    question.parent = this;
    const bool saved = VtAskQuestion(question) == wxID_YES ? store.Snooze(reminder.id, 600)
                                                          : store.Complete(reminder.id);
    if (!saved && !closing && chatDisplay) {
        const std::string refusal = store.RefusalText();
        chatDisplay->DisplaySystemMessage("Reminder state could not be saved. It may appear again after restart." +
                                          (refusal.empty() ? std::string() : " " + refusal));
    }
    store.ReleaseClaim();
}

void MyFrame::OnAnimationTimer(wxTimerEvent&)
{
    Probe("OnAnimationTimer");
    if (!animation) {
        animationTimer.Stop();
        return;
    }
    if (!animation->Tick()) {
        animationTimer.Stop();
        animation.reset();
        chatDisplay->ClearAnimation();
        return;
    }
    chatDisplay->BeginAnimationFrame();
    for (const auto& line : animation->GetFrame())
        chatDisplay->WriteAnimationLine(line);
    chatDisplay->EndAnimationFrame();
}

