// The wait timer on its own and the wait tool inside an agent turn: budget, results, guards.
#include "tests/agent/agent_fixture.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/wait_executor.h"

namespace {

class WaitCapture : public wxEvtHandler {
public:
    WaitExecutor::Answer Answer()
    {
        return [this](WaitResult result) { results.push_back(std::move(result)); };
    }
    std::vector<WaitResult> results;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
};

TEST(WaitTimer, StartCancelAndLateTimerEvents)
{
    WaitCapture capture;
    int64_t now_ms = 1000;
    WaitExecutor wait(&capture, capture.alive, capture.Answer(), 1000, [&] { return now_ms; });
    EXPECT_FALSE(wait.Start(0, "nothing"));
    EXPECT_FALSE(wait.Start(-5, "nothing"));
    ASSERT_TRUE(wait.Start(15, "build"));
    EXPECT_FALSE(wait.Start(20, "other"));
    now_ms += 3250;
    wait.Cancel();
    // Right after the post, before the result is handled, the timer can start again.
    EXPECT_FALSE(wait.IsRunning());
    ASSERT_TRUE(wait.Start(15, "again"));
    wait.Cancel();
    wait.Cancel();  // idle: nothing
    wxTimerEvent late;
    wait.OnTimer(late);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(capture.results.size(), 2u);
    EXPECT_TRUE(capture.results[0].cancelled);
    EXPECT_EQ(capture.results[0].seconds, 15);
    EXPECT_EQ(capture.results[0].reason, "build");
    EXPECT_DOUBLE_EQ(capture.results[0].elapsed_seconds, 3.25);
    EXPECT_EQ(capture.results[1].reason, "again");
}

TEST(WaitTimer, AWaitEndsOnTheTimer)
{
    WaitCapture capture;
    WaitExecutor wait(&capture, capture.alive, capture.Answer(), 1);  // a second lasts one millisecond
    ASSERT_TRUE(wait.Start(15, "quick"));
    ASSERT_TRUE(vt_test::RunLoopUntil([&] { return !capture.results.empty(); }));
    EXPECT_FALSE(capture.results[0].cancelled);
    EXPECT_GE(capture.results[0].elapsed_seconds, 15.0);
    // A window that has gone gets nothing.
    vantorell_ui_event_post::ClearAliveFlag(capture.alive);
    ASSERT_TRUE(wait.Start(15, "gone"));
    wait.Cancel();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(capture.results.size(), 1u);
}

TEST(WaitArguments, LoopGrammar)
{
    struct Case {
        std::string args;
        int32_t seconds;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"15", 15, ""},
        {"600 build", 600, "build"},
        {"  30   deploy to staging \n", 30, "deploy to staging"},
        {"14", 0, ""},
        {"601", 0, ""},
        {"0", 0, ""},
        {"", 0, ""},
        {"ten", 0, ""},
        {"30s", 0, ""},
        {"100001", 0, ""},
    };
    for (const Case& c : cases) {
        int32_t seconds = -1;
        std::string reason = "x";
        EXPECT_EQ(AgentController::ParseWaitArgs(c.args, seconds, reason), c.seconds != 0) << c.args;
        EXPECT_EQ(seconds, c.seconds) << c.args;
        EXPECT_EQ(reason, c.reason) << c.args;
    }
}

// A turn whose tools really run: the generic worker and the wait timer queue their answers to the
// window, where the result router hands them back to the loop.
struct WaitInTurn : vt_test::InstalledTools, vt_test::AgentTurnTest {
    wxEvtHandler window;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    ToolWorkerExecutor worker{&window, alive,
                              [this](ToolWorkerResult result) { results.OnToolWorkerComplete(result); }};
    WaitExecutor wait{&window, alive, [this](WaitResult result) { results.OnWaitComplete(result); }, 1};
    AgentController live{*history, &sink, &app, AgentExecutors{{}, &worker, &wait}};
    ToolResultController results{nullptr, *history, live};

    WaitInTurn()
    {
        cwd = vt_test::MakeTempDir("data") + "/chats/2026-01-02_wait_1a2b3c4d/Workspace";
        vt_test::WriteFile(cwd + "/status.txt", "still building\n");
        live.SetCallbacks(RecordingCallbacks());
        results.BindTo(window);
        history->AddUserMessage("watch the build", "", {});
        history->AddAssistantPlaceholder("m");
        live.Begin();
        live.set_last_protocol(protocol);
    }
    ~WaitInTurn() override { vantorell_ui_event_post::ClearAliveFlag(alive); }

    // One reply with one call; true once the loop asked the model again (or the turn ended).
    bool Step(const std::string& name, const std::string& args)
    {
        const size_t before = sent.size();
        Send(name, args);
        return vt_test::RunLoopUntil([&] { return sent.size() > before || !live.running(); });
    }
    void Send(const std::string& name, const std::string& args)
    {
        const std::string reply = "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
        history->AppendToLastAssistantMessage(reply);
        history->FlushStreamBuffer();
        live.HandleAssistantComplete(reply, "");
    }
    std::string LastStored() const { return Content(Messages().size() - 2); }
};

TEST_F(WaitInTurn, BudgetResultsAndTheGuardAfterAWait)
{
    ASSERT_TRUE(Step("read", "status.txt"));
    ASSERT_TRUE(Step("read", "status.txt"));
    ASSERT_TRUE(Step("read", "status.txt"));
    EXPECT_NE(LastStored().find("Loop-guard checkpoint"), std::string::npos) << LastStored();

    ASSERT_TRUE(Step("wait", "600 build"));
    EXPECT_NE(LastStored().find("Waited 600 seconds (build). Wait budget this turn: 600s used of 1800s."),
              std::string::npos)
        << LastStored();
    EXPECT_EQ(live.steps_used(), 2);  // the two reads; checkpoints and waits count no step
    // The checkpointed status check runs again after the wait.
    ASSERT_TRUE(Step("read", "status.txt"));
    EXPECT_NE(LastStored().find("still building"), std::string::npos) << LastStored();
    EXPECT_TRUE(live.running());

    ASSERT_TRUE(Step("wait", "600"));
    ASSERT_TRUE(Step("wait", "600"));
    EXPECT_EQ(live.wait_seconds_used(), 1800);
    ASSERT_TRUE(Step("wait", "15"));
    EXPECT_NE(LastStored().find("Wait budget exhausted for this turn (1800s used of 1800s; 0s remaining, 15s "
                                "requested)."),
              std::string::npos)
        << LastStored();
    // The validator refuses a bad length before the loop sees it.
    ASSERT_TRUE(Step("wait", "14"));
    EXPECT_NE(LastStored().find("wait seconds must be an integer 15-600; got '14'"), std::string::npos);
    EXPECT_TRUE(live.running());
}

TEST_F(WaitInTurn, ChipsAndACancelledWait)
{
    // 600 after 1500 used is refused with 300 remaining.
    ASSERT_TRUE(Step("wait", "600"));
    ASSERT_TRUE(Step("wait", "600"));
    ASSERT_TRUE(Step("wait", "300"));
    ASSERT_TRUE(Step("wait", "600"));
    EXPECT_NE(LastStored().find("(1500s used of 1800s; 300s remaining, 600s requested)"), std::string::npos)
        << LastStored();

    struct Chip {
        double elapsed;
        const char* text;
    };
    for (const Chip& c : {Chip{3.456, "3.46s"}, Chip{61.7, "62s"}}) {
        sink.events.clear();
        Send("wait", "15");
        ASSERT_TRUE(live.has_inflight());
        wait.Cancel();  // the timer's own (cancelled) result finds nothing in flight later
        WaitResult r;
        r.seconds = 15;
        r.elapsed_seconds = c.elapsed;
        EXPECT_TRUE(live.HandleWaitComplete(r));
        const auto outputs = sink.OfKind(AgentEvent::kToolOutput);
        ASSERT_FALSE(outputs.empty());
        EXPECT_EQ(outputs.back()->block.chips, (std::vector<std::string>{"waited", c.text}));
    }
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(live.running());

    // Stop while waiting: the result names the requested seconds and ends the turn.
    Send("wait", "20 deploy");
    ASSERT_TRUE(live.has_inflight());
    live.Cancel();
    ASSERT_TRUE(vt_test::RunLoopUntil([&] { return !live.running(); }));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    const std::string stored = Content(Messages().size() - 1);
    EXPECT_NE(stored.find("Waited 20 seconds (deploy)."), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Wait budget"), std::string::npos);
}

}  // namespace
