// Dispatch checks and the generic tool worker on a real thread.
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "app/base/background_work.h"
#include "tests/tools/core/tool_call_fixture.h"
#include "tools/core/tool_dispatch.h"

namespace {

using vt_test::ToolCallBench;

// Shared set-up for the worker cases: bench supplies the router and context, capture stands where
// the window would receive answers, and alive says whether that receiver still exists. Handlers
// are swapped with Handle before the call that should use them.
struct Worker : ::testing::Test {
    ToolCallBench bench;
    vt_test::WorkerCapture capture;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();

    // Replaces the handler of `name` (a worker tool).
    void Handle(const std::string& name, ToolHandler handler)
    {
        // Works on a copy of the registered spec, so the safety flags that decide where the tool
        // may run stay as they were and only the handler changes.
        ToolSpec spec = *bench.router.Find(name);
        spec.dispatcher = std::move(handler);
        bench.router.Register(std::move(spec));
    }
};

TEST_F(Worker, OneCallAtATimeAndCancelWhileRunning)
{
    // Two latches fix the order: entered tells the test that the handler is running, and release
    // keeps it there until the busy and cancel steps are done. They are shared pointers because
    // the handler uses them on another thread.
    auto release = std::make_shared<std::latch>(1);
    auto entered = std::make_shared<std::latch>(1);
    Handle("read", [release, entered](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
        entered->count_down();
        release->wait();
        DispatchOutcome outcome;
        outcome.result.output = "done";
        return outcome;
    });
    ToolWorkerExecutor worker(&capture, alive, capture.Answer(), bench.router);
    // Nothing is running yet, so these two refusals are about the tool: grep belongs to an async
    // executor and pwd to neither kind of worker.
    EXPECT_FALSE(worker.Start(ToolCallBench::Call("grep", "x\n."), bench.context));
    EXPECT_FALSE(worker.Start(ToolCallBench::Call("pwd", ""), bench.context));
    ASSERT_TRUE(worker.Start(ToolCallBench::Call("read", "notes.txt"), bench.context));
    entered->wait();
    EXPECT_FALSE(worker.Start(ToolCallBench::Call("read", "notes.txt"), bench.context));
    // Cancelling does not interrupt a handler that has already started. It runs to its end, and
    // the result carries both its output "done" and the cancelled mark.
    worker.Cancel();
    release->count_down();
    ASSERT_TRUE(capture.WaitFor(1));
    const ToolWorkerResult r = capture.Results()[0];
    EXPECT_EQ(r.tool_name, "read");
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.outcome.result.output, "done");
    // The answer can arrive before the background work has fully ended, so it is drained before
    // the busy flag is checked.
    vt::DrainBackgroundWork(std::chrono::seconds(5));
    EXPECT_FALSE(worker.IsBusy());
}

TEST_F(Worker, CancelledBeforeStartExceptionsAndAsyncAnswers)
{
    std::atomic<bool> cancel{true};
    // RunToolWorkerCall is called directly here, without an executor or a second thread. With the
    // flag already set, the result is a cancellation, not the handler's output.
    ToolWorkerResult r = RunToolWorkerCall(bench.router, ToolCallBench::Call("read", "a"), bench.context, cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.outcome.result.error, "Tool cancelled before execution began.");
    EXPECT_EQ(r.outcome.result.chips, std::vector<std::string>{"cancelled"});

    cancel = false;
    Handle("hash", [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) -> DispatchOutcome {
        throw std::runtime_error("disk on fire");
    });
    r = RunToolWorkerCall(bench.router, ToolCallBench::Call("hash", "a"), bench.context, cancel);
    EXPECT_EQ(r.outcome.result.error, "Background tool failed: disk on fire");
    // Throws something that is not a std::exception, so there is no message to pass on. The
    // explicit return type is needed because a body that only throws would be deduced as void.
    Handle("ls", [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) -> DispatchOutcome { throw 7; });
    r = RunToolWorkerCall(bench.router, ToolCallBench::Call("ls", ""), bench.context, cancel);
    EXPECT_EQ(r.outcome.result.error, "Background tool failed with an unknown error.");

    // A synchronous tool answering Async, on either thread.
    Handle("mkdir", [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
        DispatchOutcome o;
        o.kind = DispatchOutcome::kAsync;
        return o;
    });
    r = RunToolWorkerCall(bench.router, ToolCallBench::Call("mkdir", "d"), bench.context, cancel);
    // mkdir is registered as synchronous, so an async answer would leave the caller waiting for a
    // result that nobody sends; the outcome becomes kInvalid instead.
    EXPECT_EQ(r.outcome.kind, DispatchOutcome::kInvalid);
    EXPECT_NE(r.outcome.result.error.find("returned Async but is registered as synchronous"), std::string::npos);
}

TEST_F(Worker, ClosedWindowDropsTheResult)
{
    auto release = std::make_shared<std::latch>(1);
    Handle("read", [release](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
        release->wait();
        return DispatchOutcome{};
    });
    {
        // The inner scope destroys the executor while its handler is still blocked. Its destructor
        // must not wait for the handler, because release is counted down only afterwards.
        ToolWorkerExecutor worker(&capture, alive, capture.Answer(), bench.router);
        ASSERT_TRUE(worker.Start(ToolCallBench::Call("read", "notes.txt"), bench.context));
    }
    // The flag is cleared before the handler may finish, so the result is certain to find the
    // window gone.
    vantorell_ui_event_post::ClearAliveFlag(alive);
    release->count_down();
    // Without this wait an empty capture could simply mean that the handler had not finished yet.
    vt::DrainBackgroundWork(std::chrono::seconds(5));
    EXPECT_TRUE(capture.Results().empty());
}

TEST(Dispatch, RefusalsBeforeAndAfterTheHandler)
{
    ToolCallBench bench;
    ToolInvocation invalid = ToolCallBench::Call("read", "x");
    // read is a registered tool, so the cleared flag is the only ground for refusal.
    invalid.valid = false;
    EXPECT_EQ(DispatchInvocation(bench.router, invalid, bench.context, nullptr, nullptr, nullptr, nullptr, nullptr)
                  .result.error,
              "Invalid tool invocation.");
    const DispatchOutcome unknown = DispatchInvocation(bench.router, ToolCallBench::Call("zap", ""), bench.context,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(unknown.result.error, "Unknown tool: zap");
    // Call builds the raw text "/zap " with a trailing blank, as the arguments are empty; the echo
    // comes without it.
    EXPECT_EQ(unknown.result.command_echo, "/zap");
    EXPECT_EQ(unknown.result.title, "zap");

    ToolSpec grep = *bench.router.Find("grep");
    // A default outcome counts as completed, which contradicts grep's async registration. This is
    // the reverse of the mkdir case above.
    grep.dispatcher = [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) { return DispatchOutcome{}; };
    bench.router.Register(std::move(grep));
    EXPECT_NE(DispatchInvocation(bench.router, ToolCallBench::Call("grep", "a\n."), bench.context, nullptr, nullptr,
                                 nullptr, nullptr, nullptr)
                  .result.error.find("returned Completed but is registered as asynchronous"),
              std::string::npos);

    // These are the 14 tools that the catalogue flags for the generic worker.
    for (const char* name : {"read", "read_head", "read_range", "ls", "hash", "view_image", "python_create_script",
                             "write", "overwrite_file", "mkdir", "copy", "edit", "delete", "notes_append"})
        EXPECT_TRUE(ShouldDispatchToolOnWorker(bench.router, name)) << name;
    // Async tools, tools that use neither worker and an unknown name all give a plain false.
    for (const char* name : {"grep", "shell", "py", "pwd", "wait", "zap"})
        EXPECT_FALSE(ShouldDispatchToolOnWorker(bench.router, name)) << name;
}

}  // namespace
