// The streamed reply: buffered pieces shown at most every 16 ms, the finished reply in its fixed
// order (statistics, notices, hand-over to the agent loop, autosave), request errors turned into a
// delayed retry or a classified message, and the window's periodic timers.
#include <Poco/Logger.h>
#include <wx/button.h>

#include <algorithm>
#include <chrono>

#include "agent/tool_call_parser.h"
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

namespace {

// Behind a fast stream, one tick shows slices of this many bytes for at most kFlushBudget: laying
// out more at once would hold the GUI thread. What is left follows on the next tick.
constexpr size_t kFlushSliceBytes = 2048;
// Once the server has finished, nothing else arrives while the backlog is shown: slices up to this
// large drain the finished reply in a few ticks. Each is sized to take about kBacklogSliceMs at
// the rate the last slices were shown (a slice of a long line of short styled runs costs several
// times one of plain text), leaving room for the layout the transcript does in the same turn.
constexpr size_t kBacklogSliceBytes = 32 * 1024;
constexpr double kBacklogSliceMs = 10.0;
constexpr std::chrono::milliseconds kFlushBudget{8};
// The worker ends a reply at its cap; the window takes no more of one reply than that and the
// closing reasoning tag.
constexpr size_t kReplyWindowBytes = vt_completion::kMaxReplyBytes + 64;

}  // namespace

void MyFrame::OnAssistantDelta(vt::WorkerEvent& event)
{
    Probe("OnAssistantDelta");
    if (closing || EventRequestId(event) != currentRequestId)
        return;
    std::string text = EventText(event);
    if (replyTakenRequestId != currentRequestId) {
        replyTakenRequestId = currentRequestId;
        replyTakenBytes = 0;
    }
    const size_t room = kReplyWindowBytes - std::min(replyTakenBytes, kReplyWindowBytes);
    if (text.size() > room)
        text.resize(vt_utf8::CharBoundaryPrefix(text, room));
    if (text.empty())
        return;
    replyTakenBytes += text.size();
    if (!pendingReplyText.empty() && pendingReplyRequestId != currentRequestId)
        pendingReplyText.clear();
    pendingReplyRequestId = currentRequestId;
    pendingReplyText += text;
    if (!flushTimer.IsRunning())
        flushTimer.StartOnce(16);
}

void MyFrame::OnAssistantDeltaFlushTimer(wxTimerEvent&)
{
    Probe("OnAssistantDeltaFlushTimer");
    if (pendingReplyText.empty() && deferredCompletion) {
        std::unique_ptr<vt::WorkerEvent> event = std::move(deferredCompletion);
        event->SetClientObject(deferredCompletionPayload.release());
        OnAssistantComplete(*event);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    do {
        FlushReplySlice(deferredCompletion != nullptr);
    } while (!pendingReplyText.empty() && std::chrono::steady_clock::now() - start < kFlushBudget);
}

void MyFrame::FlushReplySlice(bool backlog)
{
    size_t limit = kFlushSliceBytes;
    if (backlog && replyBytesPerMs > 0) {
        limit = std::clamp(static_cast<size_t>(replyBytesPerMs * kBacklogSliceMs), kFlushSliceBytes,
                           kBacklogSliceBytes);
    }
    const size_t before = pendingReplyText.size();
    const auto start = std::chrono::steady_clock::now();
    FlushPendingAssistantDelta(limit);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const size_t shown = before - std::min(before, pendingReplyText.size());
    // Only a slice that left text behind was a full one; a short rest costs mostly its turn's
    // fixed part, and says little about a byte.
    if (!pendingReplyText.empty() && shown > 0 && ms > 0) {
        const double rate = static_cast<double>(shown) / ms;
        replyBytesPerMs = replyBytesPerMs > 0 ? (replyBytesPerMs + rate) / 2 : rate;
    }
}

void MyFrame::FlushPendingAssistantDelta(size_t limit)
{
    flushTimer.Stop();
    // Text of a request that ended is never shown, nor a Skill draft's reply as it streams.
    if (!pendingReplyText.empty() && (closing || pendingReplyRequestId != currentRequestId || SkillDraftInFlight()))
        pendingReplyText.clear();
    if (!pendingReplyText.empty()) {
        std::string text;
        if (pendingReplyText.size() <= limit) {
            text.swap(pendingReplyText);
        } else {
            const size_t cut = vt_utf8::CharBoundaryPrefix(pendingReplyText, limit);
            text = pendingReplyText.substr(0, cut);
            pendingReplyText.erase(0, cut);
        }
        chatHistory->AppendToLastAssistantMessage(text);
        if (agentController && agentController->running()) {
            streamDetector.Feed(text);
            DisplayNewAgentVisibleProse();
        } else {
            chatDisplay->DisplayAssistantDelta(text);
        }
    }
    // Behind a fast stream: the next slice (or the finished reply) follows as soon as the
    // events waiting meanwhile have run.
    if (!pendingReplyText.empty() || deferredCompletion)
        flushTimer.StartOnce(1);
}

void MyFrame::DisplayNewAgentVisibleProse()
{
    const std::string& prose = streamDetector.visible_prose();
    if (static_cast<int64_t>(prose.size()) <= visibleProseCount)
        return;
    chatDisplay->DisplayAssistantDelta(prose.substr(static_cast<size_t>(visibleProseCount)));
    visibleProseCount = static_cast<int64_t>(prose.size());
}

void MyFrame::OnAssistantComplete(vt::WorkerEvent& event)
{
    std::unique_ptr<AssistantCompletePayload> payload = event.TakeClientObject<AssistantCompletePayload>();
    Probe("OnAssistantComplete");
    if (closing || EventRequestId(event) != currentRequestId)
        return;
    if (pendingReplyText.size() > kBacklogSliceBytes && pendingReplyRequestId == currentRequestId) {
        // Showing all of a long backlog here would hold the GUI thread: the reply completes
        // after the flush timer has shown it slice by slice.
        deferredCompletion.reset(static_cast<vt::WorkerEvent*>(event.Clone()));
        deferredCompletionPayload = std::move(payload);
        FlushReplySlice(true);
        return;
    }
    FlushPendingAssistantDelta();

    const std::string reply = EventText(event);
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
    if (payload) {
        if (payload->prompt_tokens >= 0) {
            lastPromptTokens = payload->prompt_tokens;
            carriedReplyTokens = vt_turn::CarriedReplyTokens(payload->completion_tokens,
                                                             payload->stats.reasoning_tokens, reply,
                                                             payload->tool_calls_json);
            contextAnchorExact = true;
            contextAnchorChangeCounter = chatHistory->change_counter;
            const RequestBreakdown& last = chatHistory->last_request_breakdown;
            chatHistory->calibration.Observe(chatHistory->last_request_model, chatHistory->last_request_bytes,
                                             payload->prompt_tokens, last.elided > 0 || last.args_elided > 0);
            LogContextCalibration(payload->prompt_tokens);
        }
        lastTurnStats = payload->stats;
        if (repetition) {
            chatDisplay->DisplaySystemNotice(
                agentActive ? "Stopped this reply: the model kept repeating the same text. The agent turn was ended "
                              "and no tool call from this reply was run. Send your message again or rephrase it; if "
                              "it keeps happening with this model, try /think off."
                            : "Stopped this reply: the model kept repeating the same text. Send your message again "
                              "or rephrase it; if it keeps happening with this model, try /think off.");
        } else if (stopKind != vt_completion::kStopNormal && !agentActive) {
            chatDisplay->DisplaySystemNotice(vt_completion::ChatStopNotice(stopKind, finishReason));
        }
        lastBreakdown = chatHistory->last_request_breakdown;
        reportedPromptTokens = payload->stats.prompt_tokens;
        breakdownRestoredFromLog = false;
        const RequestBreakdown& b = lastBreakdown;
        const uint64_t sum = b.system_bytes + b.tools_bytes + b.user_bytes + b.assistant_bytes + b.tool_result_bytes +
                             b.reasoning_replay_bytes;
        if (b.image_count == 0 && sum != 0 && payload->stats.prompt_tokens > 0) {
            measuredBytesPerToken = static_cast<double>(sum) / static_cast<double>(payload->stats.prompt_tokens);
            measuredBytesPerTokenModel = b.model;
        }
        if (vt_turn::HasTurnStatsWorthKeeping(payload->stats))
            vt_turn::KeepTurnStats(turnStatsList, payload->stats);
        LogTurnStats();
        RefreshContextMeter();
        toolCallsJson = payload->tool_calls_json;
        images = std::move(payload->images);
    }
    if (abnormal)
        toolCallsJson.clear();

    if (!agentActive) {
        chatDisplay->DisplayAssistantComplete();
    } else {
        const bool nothingShown = visibleProseCount == 0;
        const bool withdraw = nothingShown && (streamDetector.latched() ||
                                               (vt_turn::IsBlank(reply) && (!toolCallsJson.empty() || images.empty())));
        const std::string& tail = streamDetector.pending_text();
        if (!streamDetector.latched() && !tail.empty() && !ContainsToolCallOpenMarker(tail))
            chatDisplay->DisplayAssistantDelta(tail);
        streamDetector.Reset();
        visibleProseCount = 0;
        if (withdraw)
            chatDisplay->CancelPendingAssistantDisplay();
        else
            chatDisplay->DisplayAssistantComplete();
    }

    Poco::Logger* log = appState->GetLog();
    if (!vt_turn::IsBlank(reply)) {
        chatHistory->UpdateLastAssistantMessage(reply);
    } else if (toolCallsJson.empty() && images.empty() && log) {
        log->warning("Assistant complete event arrived empty; keeping streamed content");
    }
    if (payload && !toolCallsJson.empty() && !payload->responses_output.empty())
        chatHistory->SetLastAssistantResponsesOutput(payload->responses_output);
    if (!images.empty())
        HandleGeneratedImages(std::move(images));

    if (agentActive) {
        if (abnormal) {
            streamDetector.Reset();
            visibleProseCount = 0;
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
    if (closing || EventRequestId(event) != currentRequestId)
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
            streamDetector.Reset();
            visibleProseCount = 0;
            chatClient->ResetStreamingState();
            chatDisplay->DisplayAssistantComplete();
            chatDisplay->DisplaySystemNotice(vt_turn::RetryNotice(message, delayMs, attempt));
            retryGeneration = static_cast<int64_t>(agentController->loop_generation());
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
    if (!agentActive)
        chatDisplay->DisplaySystemMessage(failure);
    if (chatHistory->HasAssistantPlaceholder())
        chatHistory->RemoveLastAssistantMessage();
    AnchorMeterAtRefusedCount(message);
    if (agentActive) {
        streamDetector.Reset();
        visibleProseCount = 0;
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
        agentController->ResumeAfterTransientRetry(static_cast<uint64_t>(retryGeneration));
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
    if (!saved && !closing && chatDisplay)
        chatDisplay->DisplaySystemMessage("Reminder state could not be saved. It may appear again after restart.");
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

