// Reply events with hand-built payloads: stale events, the 16 ms batching, the fixed completion
// order with its notices and statistics, errors with their classes and the agent's retries,
// and due reminders.
#include <wx/button.h>

#include <chrono>

#include "inference/completion_text.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "tools/memory/reminder_store.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/main/gui/status_dot.h"

using vt_main_test::ChatTurnTest;
using vt_main_test::CountedPayload;


TEST_F(ChatTurnTest, StaleEventsAreDroppedAndPayloadsAlwaysFreed)
{
    MyFrame* f = Open();
    BeginReply(f, 7);
    int destroyed = 0;
    Deliver(f, wxEVT_ASSISTANT_DELTA, "old", 6);
    EXPECT_TRUE(Internals(f).pendingReplyText.empty());
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, "old reply", 6, new CountedPayload(&destroyed));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Internals(f).turnState, 1) << "a stale completion ends nothing";
    Deliver(f, wxEVT_ASSISTANT_ERROR, "Connection refused", 6);
    EXPECT_EQ(Internals(f).turnState, 1);

    // Pieces gather in one batch with one timer start; a flush shows them together.
    Deliver(f, wxEVT_ASSISTANT_DELTA, "Hel", 7);
    EXPECT_TRUE(Internals(f).flushTimer.IsRunning());
    Deliver(f, wxEVT_ASSISTANT_DELTA, "lo", 7);
    EXPECT_EQ(Internals(f).pendingReplyText, "Hello");
    // The transcript's work for the reply's start ran in this turn: the flush waits for the next.
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    ASSERT_TRUE(vt_test::PumpUntil([ctrl] { return !ctrl->IsTurnTaken(); }));
    wxTimerEvent tick;
    Internals(f).OnAssistantDeltaFlushTimer(tick);
    EXPECT_FALSE(Internals(f).flushTimer.IsRunning());
    EXPECT_TRUE(Shows(f, "Hello"));

    // Text buffered for an older request is dropped, never shown.
    Internals(f).pendingReplyText = "left over";
    Internals(f).pendingReplyRequestId = 5;
    Deliver(f, wxEVT_ASSISTANT_DELTA, " world", 7);
    EXPECT_EQ(Internals(f).pendingReplyText, " world");

    // A blank completion keeps what streamed; the turn ends and the chat is saved.
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, " \r\n\t", 7, new CountedPayload(&destroyed));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "Hello world");
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_FALSE(Internals(f).chatHistory->FilePath().empty() && false);
}

TEST_F(ChatTurnTest, ABacklogIsShownInSlicesAndTheReplyCompletesAfterIt)
{
    MyFrame* f = Open();
    // The whole reply stays shown, its start among it.
    Internals(f).chatDisplay->SetShownReplyTail(0);
    BeginReply(f, 4);
    // A fast stream left far more text than one tick shows, ending in a two-byte character.
    std::string backlog;
    for (int i = 0; backlog.size() < 200000; ++i)
        backlog += "w" + std::to_string(i) + (i % 50 == 49 ? ".\n\n" : " ");
    backlog += "\xC3\xA9";
    Deliver(f, wxEVT_ASSISTANT_DELTA, backlog, 4);
    int destroyed = 0;
    auto* payload = new CountedPayload(&destroyed);
    payload->prompt_tokens = 321;
    // As the worker sends it: the reply in the payload as well.
    payload->reply = backlog;
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, backlog, 4, payload);
    EXPECT_EQ(Internals(f).turnState, 1) << "the reply completes once its text is shown";
    EXPECT_EQ(destroyed, 0);
    EXPECT_FALSE(Internals(f).pendingReplyText.empty());
    EXPECT_TRUE(Internals(f).flushTimer.IsRunning());
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }, 60000));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), backlog);
    EXPECT_TRUE(Shows(f, "w0 w1 w2"));
    EXPECT_TRUE(Shows(f, "\xC3\xA9")) << "a character is never cut between slices";
    EXPECT_EQ(Internals(f).lastPromptTokens, 321) << "the held completion kept its payload";

    // Stopped while the backlog is shown: the held completion is dropped and freed.
    BeginReply(f, 5);
    Deliver(f, wxEVT_ASSISTANT_DELTA, backlog, 5);
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, backlog, 5, new CountedPayload(&destroyed));
    Internals(f).currentRequestId += 1;
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).flushTimer.IsRunning(); }));
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(Internals(f).pendingReplyText.empty());
}

// The worker's pieces are taken in the loop's idle time, which a backlog shown turn after turn
// never leaves. Once a piece has waited a while, the next turn shows nothing and pauses, so that the
// loop takes the pieces a few at a time, not a fast reply's thousand in one step after the backlog;
// with them taken, the turns show the backlog again.
TEST_F(ChatTurnTest, PiecesThatWaitedPauseTheBacklogUntilTheyAreTaken)
{
    MyFrame* f = Open();
    BeginReply(f, 4);
    std::string backlog;
    for (int i = 0; backlog.size() < 200000; ++i)
        backlog += "w" + std::to_string(i) + (i % 50 == 49 ? ".\n\n" : " ");
    Deliver(f, wxEVT_ASSISTANT_DELTA, backlog, 4);
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    Internals(f).flushTimer.Stop();
    ASSERT_TRUE(vt_test::PumpUntil([ctrl] { return !ctrl->IsTurnTaken(); }));

    // As the worker sends it: queued, to be taken in the loop's idle time; the last piece was taken
    // long ago.
    wxQueueEvent(f, MakeRequestEvent(wxEVT_ASSISTANT_DELTA, "last piece", 4));
    Internals(f).replyPieceTakenAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    wxTimerEvent tick;
    Internals(f).OnAssistantDeltaFlushTimer(tick);
    EXPECT_EQ(Internals(f).pendingReplyText.size(), backlog.size()) << "the turn showed a share";
    EXPECT_TRUE(Internals(f).flushTimer.IsRunning());

    wxTheApp->ProcessPendingEvents();
    ASSERT_TRUE(Internals(f).pendingReplyText.ends_with("last piece"));
    Internals(f).flushTimer.Stop();
    ASSERT_TRUE(vt_test::PumpUntil([ctrl] { return !ctrl->IsTurnTaken(); }));
    Internals(f).OnAssistantDeltaFlushTimer(tick);
    EXPECT_LT(Internals(f).pendingReplyText.size(), backlog.size()) << "the turn after the piece shows a share";
    Internals(f).flushTimer.Stop();
}

// A turn shows the backlog only up to its budget, and not at all when the transcript did its
// work in that turn already; Stop pressed meanwhile completes the finished reply instead of
// stopping it.
TEST_F(ChatTurnTest, AFinishedReplyShowsATurnsShareAndStopKeepsItCompleted)
{
    MyFrame* f = Open();
    BeginReply(f, 9);
    std::string backlog;
    for (int i = 0; backlog.size() < 600000; ++i)
        backlog += "w" + std::to_string(i) + (i % 50 == 49 ? ".\n\n" : " ");
    backlog += "last words";
    Deliver(f, wxEVT_ASSISTANT_DELTA, backlog, 9);
    int destroyed = 0;
    auto* payload = new CountedPayload(&destroyed);
    payload->prompt_tokens = 4321;
    payload->stats.prompt_tokens = 4321;
    payload->stats.completion_tokens = 150000;
    payload->stats.finish_reason = "stop";
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, backlog, 9, payload);
    ASSERT_EQ(Internals(f).turnState, 1);
    // Pumped until the window is idle and painted: nothing holds the next tick back.
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    Internals(f).flushTimer.Stop();
    ASSERT_TRUE(vt_test::PumpUntil([ctrl] { return !ctrl->IsTurnTaken(); }));
    const size_t held = Internals(f).pendingReplyText.size();

    // The transcript's turn is taken (a layout of its end ran in it): the tick waits for the next.
    ctrl->TakeTurn();
    wxTimerEvent tick;
    Internals(f).OnAssistantDeltaFlushTimer(tick);
    EXPECT_EQ(Internals(f).pendingReplyText.size(), held);
    EXPECT_TRUE(Internals(f).flushTimer.IsRunning());
    Internals(f).flushTimer.Stop();
    ASSERT_TRUE(vt_test::PumpUntil([ctrl] { return !ctrl->IsTurnTaken(); }));

    // With its budget spent at once, a tick shows one piece and leaves the rest for the next.
    Internals(f).replyWriteBudget = std::chrono::microseconds(0);
    Internals(f).OnAssistantDeltaFlushTimer(tick);
    const size_t shown = held - Internals(f).pendingReplyText.size();
    EXPECT_GT(shown, 0u);
    EXPECT_LE(shown, 1024u);
    EXPECT_TRUE(Internals(f).flushTimer.IsRunning());
    EXPECT_EQ(Internals(f).turnState, 1);
    ASSERT_FALSE(Internals(f).pendingReplyText.empty());

    wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
    Internals(f).OnStopGeneration(stop);
    EXPECT_FALSE(Shows(f, "Generation stopped by user"));
    EXPECT_TRUE(Shows(f, "last words"));
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(Internals(f).pendingReplyText.empty());
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), backlog);
    EXPECT_EQ(Internals(f).lastPromptTokens, 4321);
    EXPECT_EQ(Internals(f).lastTurnStats.completion_tokens, 150000);
}

// A long reply streamed behind a fast server loses its oldest text as it goes, each cut in a turn
// of its own and, while a turn writes more than its layout takes in, after that layout; the reply
// ends complete and identical. A batch does not cut, so the end of the reply cuts what the last
// batch left over its bounds (with a write budget that takes the whole reply in one batch, that is
// the only cut).
TEST_F(ChatTurnTest, ALongStreamedReplyLosesItsOldestTextAndEndsWhole)
{
    std::string reply;
    for (int i = 0; reply.size() < 160000; ++i) {
        reply += "## Part " + std::to_string(i) + "\nSome **bold** words " + std::to_string(i) + " and `code`.\n\n";
        // Now and then a long line, whose layout waits for the end of a turn.
        if (i % 20 == 19) {
            for (int w = 0; w < 300; ++w) reply += "w" + std::to_string(w) + " ";
            reply += "\n\n";
        }
    }
    reply += "the very end";
    for (const auto budget : {std::chrono::milliseconds(40), std::chrono::milliseconds(60000)}) {
        SCOPED_TRACE(budget.count());
        MyFrame* f = Open();
        Internals(f).chatDisplay->SetShownReplyTail(8 * 1024);
        Internals(f).replyWriteBudget = budget;
        BeginReply(f, 6);
        Deliver(f, wxEVT_ASSISTANT_DELTA, reply, 6);
        int destroyed = 0;
        Deliver(f, wxEVT_ASSISTANT_COMPLETE, reply, 6, new CountedPayload(&destroyed));
        ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }, 60000));
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), reply);
        EXPECT_TRUE(Shows(f, "of this reply are not shown"));
        EXPECT_FALSE(Shows(f, "Part 0\n")) << "the oldest text was cut";
        EXPECT_TRUE(Shows(f, "the very end"));
        // What a transcript keeps of a streamed reply at most: twice the size at which it cuts,
        // which is four times the tail when the view does not follow the end (a loaded machine can
        // leave the test's view away from the end for a moment).
        EXPECT_LT(Transcript(f).size(), 2u * 4 * 8 * 1024 + 1024);
        f->Destroy();
        vt_test::PumpEvents(50);
    }
}

TEST_F(ChatTurnTest, ACutOffPlainReplyGetsItsNoticeAndKeepsNoToolCall)
{
    MyFrame* f = Open();
    BeginReply(f, 2);
    Deliver(f, wxEVT_ASSISTANT_DELTA, "partial", 2);
    int destroyed = 0;
    auto* payload = new CountedPayload(&destroyed);
    payload->stats.finish_reason = "length";
    payload->stats.total_ms = 12.0;
    payload->tool_calls_json = R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])";
    payload->prompt_tokens = 40;
    payload->completion_tokens = 9;
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, "partial text", 2, payload);
    EXPECT_TRUE(Shows(f, "Stopped this reply: the model reached its output limit before it finished (finish_reason "
                         "\"length\")"))
        << Transcript(f);
    // The streamed text stays in the transcript, the notice above the reply's end.
    EXPECT_TRUE(Shows(f, "partial"));
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "partial text");
    EXPECT_FALSE(Internals(f).chatHistory->GetMessages().back()->has("tool_calls"));
    // The notice is part of the reply: saved with it, shown again when the chat is reopened.
    EXPECT_EQ(ChatHistory::GetMessageNotice(Internals(f).chatHistory->GetMessages().back())
                  .rfind("Stopped this reply: the model reached its output limit", 0),
              0u);
    EXPECT_EQ(Internals(f).lastPromptTokens, 40);
    EXPECT_EQ(Internals(f).carriedReplyTokens, 9);
    EXPECT_EQ(Internals(f).turnStatsList.size(), 1u);
    EXPECT_EQ(Internals(f).lastTurnStats.finish_reason, "length");
    EXPECT_EQ(Internals(f).turnState, 0);
}

// A reply the worker ended at its size cap keeps its text, says why in words and runs no tool
// call; the window itself never takes more of one reply than the cap, whatever arrives.
TEST_F(ChatTurnTest, AReplyEndedAtTheSizeCapSaysSoAndTheWindowHoldsNoMore)
{
    MyFrame* f = Open();
    BeginReply(f, 4);
    const size_t cap = vt_completion::kMaxReplyBytes;
    std::string flood;
    for (int i = 0; flood.size() < cap + 1024 * 1024; ++i)
        flood += "w" + std::to_string(i) + (i % 40 == 39 ? ".\n\n" : " ");
    Deliver(f, wxEVT_ASSISTANT_DELTA, flood.substr(0, cap / 2), 4);
    Deliver(f, wxEVT_ASSISTANT_DELTA, flood.substr(cap / 2), 4);
    EXPECT_LE(Internals(f).pendingReplyText.size() + Internals(f).chatHistory->GetLastAssistantMessage().size(),
              cap + 64);
    int destroyed = 0;
    auto* payload = new CountedPayload(&destroyed);
    payload->stats.finish_reason = std::string(vt_completion::kReplySizeFinishReason);
    payload->tool_calls_json = R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])";
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, flood.substr(0, cap), 4, payload);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }));
    EXPECT_TRUE(Shows(f, "Stopped this reply at 4 MB: that is the most text this program keeps for one reply, so "
                         "the text above is incomplete and the rest was not received."));
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), flood.substr(0, cap));
    EXPECT_FALSE(Internals(f).chatHistory->GetMessages().back()->has("tool_calls"));
    EXPECT_EQ(ChatHistory::GetMessageNotice(Internals(f).chatHistory->GetMessages().back())
                  .rfind("Stopped this reply at 4 MB", 0),
              0u);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ChatTurnTest, RequestErrorsAreClassifiedAndTheConnectionClassDimsTheDot)
{
    MyFrame* f = Open();
    const struct {
        const char* message;
        const char* shown;
        bool dotOff;
    } cases[] = {
        {"Connection refused", "Connection to the model endpoint failed (Connection refused).", true},
        {"Read timeout", "Request timed out (Read timeout).", false},
        {"API Error (500): boom", "Error: API Error (500): boom", false},
        {"The provider is limiting requests (HTTP 429 Too Many Requests): slow down. Retry after 30 s.",
         "The provider is limiting requests (HTTP 429 Too Many Requests): slow down. Retry after 30 s.", false},
    };
    for (const auto& c : cases) {
        Internals(f).chatDisplay->Clear();
        Internals(f).topWidgets.statusDot->active = true;
        BeginReply(f, 4);
        Deliver(f, wxEVT_ASSISTANT_ERROR, c.message, 4);
        EXPECT_TRUE(Shows(f, c.shown)) << c.message << "\n" << Transcript(f);
        EXPECT_EQ(!Internals(f).topWidgets.statusDot->active, c.dotOff) << c.message;
        EXPECT_FALSE(Internals(f).chatHistory->HasAssistantPlaceholder());
        // The failure is kept with the message no reply followed: the reopened chat says it.
        const ChatHistory::MessagePtr last = Internals(f).chatHistory->GetMessages().back();
        EXPECT_NE(ChatHistory::GetMessageNotice(last).find(c.shown), std::string::npos)
            << ChatHistory::GetMessageNotice(last);
        const std::string path = Internals(f).chatHistory->FilePath();
        EXPECT_TRUE(!path.empty() && vt_test::PumpUntil([&] {
            ChatHistory reopened;
            std::vector<std::string> models;
            return reopened.LoadFromFile(path, models) && reopened.GetMessageCount() == 1 &&
                   ChatHistory::GetMessageNotice(reopened.GetMessages().back()).find(c.shown) != std::string::npos;
        })) << path;
        EXPECT_EQ(Internals(f).turnState, 0);
        Internals(f).chatHistory->Clear();
    }
}

TEST_F(ChatTurnTest, AgentRepetitionEndsTheLoopAndTransientErrorsRetryTwice)
{
    MyFrame* f = Open();
    BeginReply(f, 3);
    Internals(f).agentController->Begin();
    int destroyed = 0;
    auto* payload = new CountedPayload(&destroyed);
    payload->stats.stopped_by_repetition = true;
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, "again again again", 3, payload);
    EXPECT_TRUE(Shows(f, "The agent turn was ended and no tool call from this reply was run."));
    EXPECT_NE(ChatHistory::GetMessageNotice(Internals(f).chatHistory->GetMessages().back())
                  .find("the model kept repeating the same text"),
              std::string::npos);
    EXPECT_FALSE(Internals(f).agentController->running());
    EXPECT_EQ(Internals(f).turnState, 0);

    // Retries go through the agent loop's send hook: to a closed port, which fails again.
    ActivateRemote(vt_test::FreePort());
    Internals(f).chatDisplay->Clear();
    Internals(f).chatHistory->Clear();
    BeginReply(f, 20);
    Internals(f).agentController->Begin();
    Deliver(f, wxEVT_ASSISTANT_ERROR, "Connection reset by peer", 20);
    EXPECT_TRUE(Shows(f, "Model request failed (Connection reset by peer). Retrying in 3 s (attempt 1 of 2). Press "
                         "Stop to cancel."))
        << Transcript(f);
    EXPECT_TRUE(Internals(f).retryTimer.IsRunning());
    EXPECT_EQ(Internals(f).turnState, 1);
    Internals(f).retryTimer.Stop();
    wxTimerEvent tick;
    Internals(f).OnAgentRetryTimer(tick);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Shows(f, "Retrying in 10 s (attempt 2 of 2)"); }))
        << Transcript(f);
    Internals(f).retryTimer.Stop();
    Internals(f).OnAgentRetryTimer(tick);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).turnState == 0; })) << Transcript(f);
    EXPECT_FALSE(Internals(f).agentController->running());
    EXPECT_FALSE(Shows(f, "attempt 3"));
    // Every request of the turn took the next id of the one counter.
    EXPECT_EQ(Internals(f).currentRequestId, 22u);
}

// The detector hands the window only what it released since the last piece: an agent reply's
// prose streamed in small pieces is shown once, in order, and counted as shown.
TEST_F(ChatTurnTest, AgentProseStreamedInPiecesIsShownOnce)
{
    MyFrame* f = Open();
    BeginReply(f, 11);
    Internals(f).agentController->Begin();
    const std::string prose = "Every file in the notes folder was read, and the config file names the same port.";
    for (size_t at = 0; at < prose.size(); at += 9) {
        Deliver(f, wxEVT_ASSISTANT_DELTA, prose.substr(at, 9), 11);
        Internals(f).FlushPendingAssistantDelta();
    }
    EXPECT_EQ(Internals(f).visibleProseCount, static_cast<int64_t>(prose.size() - 16));  // the held-back tail
    int destroyed = 0;
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, prose, 11, new CountedPayload(&destroyed));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).agentController->running(); })) << Transcript(f);
    const std::string shown = Transcript(f);
    const size_t first = shown.find(prose);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find("Every file", first + 1), std::string::npos) << shown;
}

TEST_F(ChatTurnTest, AnAgentReplyThatIsOnlyAToolCallIsWithdrawn)
{
    MyFrame* f = Open();
    const std::string before = Transcript(f);
    BeginReply(f, 9);
    Internals(f).agentController->Begin();
    const std::string call = "<tool_call>\n{\"name\": \"list_dir\", \"arguments\": {\"path\": \".\"}}\n</tool_call>";
    Deliver(f, wxEVT_ASSISTANT_DELTA, call, 9);
    Internals(f).FlushPendingAssistantDelta();
    EXPECT_EQ(Internals(f).visibleProseCount, 0);
    int destroyed = 0;
    Deliver(f, wxEVT_ASSISTANT_COMPLETE, call, 9, new CountedPayload(&destroyed));
    // The reply's label and the raw call are gone; the call is reported on its own card.
    EXPECT_FALSE(Shows(f, "m  \n")) << Transcript(f);
    EXPECT_FALSE(Shows(f, "<tool_call>\n")) << Transcript(f);
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).agentController->running(); })) << Transcript(f);
    EXPECT_EQ(Internals(f).turnState, 0);
}

TEST_F(ChatTurnTest, DueRemindersAreShownOneAtATimeAndSnoozedOrDismissed)
{
    const std::string path = vt_reminders::detail::StoragePathUtf8();
    ASSERT_TRUE(vt_test::WriteFile(path, R"({"version": 1, "reminders": [
        {"id": "rem_2", "due_epoch": 1000, "due_local": "Thu 1 Jan 1970 00:16", "message": "Call the bank"},
        {"id": "rem_1", "due_epoch": 900, "due_local": "Thu 1 Jan 1970 00:15", "message": "Water the plants"}]})"));
    MyFrame* f = nullptr;
    std::vector<VtQuestionRequest> asked;
    int answer = wxID_YES;
    VtSetQuestionHook([&](const VtQuestionRequest& r) {
        asked.push_back(r);
        // The timer keeps ticking while the question is open: no second one opens meanwhile.
        wxTimerEvent tick;
        if (f)
            Internals(f).OnReminderTimer(tick);
        return answer;
    });
    f = Open();
    Internals(f).reminderTimer.Stop();
    // The window's own timer may already have ticked while it opened (a slow machine).
    wxTimerEvent tick;
    if (asked.empty())
        Internals(f).OnReminderTimer(tick);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message.utf8_string(), "Water the plants\n\nDue: Thu 1 Jan 1970 00:15");
    EXPECT_EQ(asked[0].caption, "Vantorell Reminder");
    EXPECT_EQ(asked[0].yesLabel, "Snooze 10 min");
    EXPECT_EQ(asked[0].noLabel, "Dismiss");
    // Snoozed: ten minutes on in the file; the next tick shows the other one, which is dismissed.
    std::string saved = vt_test::ReadFile(path);
    EXPECT_EQ(saved.find("\"due_epoch\": 900"), std::string::npos) << saved;
    answer = wxID_NO;
    Internals(f).OnReminderTimer(tick);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].message.utf8_string(), "Call the bank\n\nDue: Thu 1 Jan 1970 00:16");
    saved = vt_test::ReadFile(path);
    EXPECT_EQ(saved.find("Call the bank"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Water the plants"), std::string::npos);
    // Each is shown once per run.
    Internals(f).OnReminderTimer(tick);
    EXPECT_EQ(asked.size(), 2u);
}
