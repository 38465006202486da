// Document helper, py and web_fetch_url calls inside an agent turn: the handler starts the
// recording executor, the answer queued to the window is routed back to the loop, and
// the result is shown, stored and fed back; a result nobody waits for is dropped with a notice.
#include "tests/agent/agent_fixture.h"
#include "tests/tools/handlers/executor_fakes.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "app/base/worker_requests.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/python/py_session_result.h"
#include "tools/python/python_run_result.h"
#include "tools/shell_web/web_fetch_executor.h"

namespace {

// Plays the executors' part in a running agent turn: Send feeds the loop a model reply holding one
// tool call, and Answer delivers a hand-made result through the window's event queue to the result
// controller. The controller either passes it to the waiting loop, which stores it and goes on or
// ends, or drops it and tells the view. The tests then read the stored messages, the emitted tool
// blocks, the loop's end event and the view's notices. A call has to be in flight before its
// answer is delivered, otherwise the answer takes the dropping path.
class NoticeView : public ToolResultView {
public:
    void DisplaySystemMessage(const std::string& text) override { lines.push_back(text); }
    void ClearFilePersistenceContext() override {}
    void DisplayToolBlock(const ToolBlock&, bool) override {}
    std::vector<std::string> lines;
};

// Member order matters: the recording executors come before the controller that takes their
// addresses, and the view and controller before the result router that refers to them. The grep
// and shell executors are null because no test here calls those tools.
struct AsyncInTurn : vt_test::InstalledTools, vt_test::AgentTurnTest {
    wxEvtHandler window;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    vt_test::RecordingPython python;
    vt_test::RecordingSession session;
    vt_test::RecordingWebFetch fetch;
    AgentController live{*history, &sink, &app, AgentExecutors{{nullptr, nullptr, &python, &session, &fetch}}};
    NoticeView view;
    ToolResultController results{&view, *history, live};

    // Begins the turn with a user message and an empty assistant message, which is where Send
    // appends the model's reply.
    AsyncInTurn()
    {
        cwd = vt_test::MakeTempDir("data") + "/chats/2026-01-02_docs_1a2b3c4d/Workspace";
        live.SetCallbacks(RecordingCallbacks());
        history->AddUserMessage("look at my files", "", {});
        history->AddAssistantPlaceholder("m");
        live.Begin();
        live.set_last_protocol(protocol);
    }

    // The same text goes into the history and to the loop, as when a streamed reply has finished.
    // The flush moves buffered text into the message before the loop looks at it; the empty second
    // argument means that there are no native tool calls.
    void Send(const std::string& name, const std::string& args)
    {
        const std::string reply = "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
        history->AppendToLastAssistantMessage(reply);
        history->FlushStreamBuffer();
        live.HandleAssistantComplete(reply, "");
    }
    // Hands an answer to the window's thread as an executor does and lets the loop run it.
    template <class Apply>
    void Answer(Apply apply)
    {
        // The queued function runs inside ProcessPendingEvents, before Answer returns. That is why
        // the tests may pass lambdas that capture their local results by reference.
        vt::QueueAnswer(&window, alive, std::move(apply));
        wxTheApp->ProcessPendingEvents();
    }
    // Once a result has been fed back, the last message is the one opened for the model's next
    // reply, so the tool result is the message before it. The history must hold at least two
    // messages.
    std::string LastStored() const { return Content(Messages().size() - 2); }
    const ToolBlock& LastBlock()
    {
        // A static block keeps the returned reference valid when there is no output; the failure
        // is recorded, and the test goes on without reading past the end of a list.
        static const ToolBlock none;
        const auto outputs = sink.OfKind(AgentEvent::kToolOutput);
        if (outputs.empty()) {
            ADD_FAILURE() << "no tool output";
            return none;
        }
        return outputs.back()->block;
    }
};

TEST_F(AsyncInTurn, AHelperRunIsFedBack)
{
    Send("csv_inspect", "data.csv");
    ASSERT_TRUE(live.has_inflight());
    ASSERT_EQ(python.starts.size(), 1u);
    EXPECT_EQ(python.starts[0].input, "data.csv");

    PythonRunResult run("csv_inspect");
    run.command = "/csv_inspect data.csv";
    run.stdout_text = "{\"rows\": 2}";
    run.exit_code = 0;
    run.seconds = 0.5;
    // Counted before the answer, to show that one result leads to exactly one further request to
    // the model.
    const size_t before = sent.size();
    Answer([&] { results.OnPythonComplete(run); });
    EXPECT_FALSE(live.has_inflight());
    EXPECT_EQ(sent.size(), before + 1);
    EXPECT_NE(LastStored().find("{\"rows\": 2}"), std::string::npos) << LastStored();
    // The helper's stdout is shown as JSON, and its exit status comes first among the chips.
    EXPECT_EQ(LastBlock().output_language, "json");
    EXPECT_EQ(LastBlock().chips.front(), "exit 0");

    // The runner could not start its thread: a launch error, and the turn goes on.
    Send("zip_inspect", "a.zip");
    ASSERT_TRUE(live.has_inflight());
    Answer([&] { results.OnPythonError("could not start the worker"); });
    EXPECT_NE(LastStored().find("could not start the worker"), std::string::npos) << LastStored();
    EXPECT_TRUE(live.running());

    // Nobody waits for this one.
    Answer([&] { results.OnPythonComplete(PythonRunResult("zip_extract")); });
    EXPECT_EQ(view.lines.back(), "ZIP Extract finished after its agent turn ended; the result was not added to the chat.");
}

TEST_F(AsyncInTurn, AWorkbookEndsTheTurnWithItsName)
{
    Send("xlsx_create_workbook", "{\"sheets\": []}");
    ASSERT_TRUE(live.has_inflight());
    PythonRunResult run("xlsx_create_workbook");
    run.exit_code = 0;
    // A finished workbook is the result that ends the turn. The test supplies no further model
    // reply, so the closing sentence is built by the loop itself from the artifact's display name.
    PresentedFile book;
    book.display_name = "sales.xlsx";
    book.disk_path = cwd + "/../Spreadsheets/sales.xlsx";
    run.artifacts.push_back(book);
    Answer([&] { results.OnPythonComplete(run); });
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);
    const auto done = sink.OfKind(AgentEvent::kTurnComplete);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back()->text, "I have created the sales.xlsx Excel workbook.");
}

TEST_F(AsyncInTurn, WebPagesAndSessionsAreFedBack)
{
    Send("web_fetch_url", "https://127.0.0.1/guide");
    ASSERT_TRUE(live.has_inflight());
    ASSERT_EQ(fetch.starts.size(), 1u);
    WebFetchResult page;
    // The executor received the echo when it was started and hands it back with the page; the
    // block's command line below comes from there.
    page.command = fetch.starts[0].extra;
    page.body = "# Guide\nStep one.";
    page.chips = {"200", "1.2 KB"};
    page.text_artifact_path = cwd + "/../Web Pages/guide.md";
    // These match the body: "# Guide" is 7 bytes, the line feed 1 and "Step one." 9, which makes
    // 17 bytes on two lines.
    page.text_artifact_bytes = 17;
    page.text_artifact_lines = 2;
    page.raw_artifact_path = cwd + "/../Web Pages/guide.html";
    Answer([&] { results.OnWebFetchComplete(page); });
    EXPECT_NE(LastStored().find("Step one."), std::string::npos) << LastStored();
    const ToolBlock& block = LastBlock();
    EXPECT_EQ(block.command_echo, "/web_fetch_url https://127.0.0.1/guide");
    // The two saved files become two presented files, text first. They appear under fixed names
    // rather than the guide.* names on disk, and the line count is taken over from the result.
    ASSERT_EQ(block.presented_files.size(), 2u);
    EXPECT_EQ(block.presented_files[0].display_name, "webpage_text.md");
    EXPECT_EQ(block.presented_files[0].line_count, 2);
    EXPECT_EQ(block.presented_files[1].display_name, "webpage_raw.html");
    EXPECT_EQ(block.presented_files[1].language, "html");

    Send("web_fetch_url", "https://127.0.0.1/other");
    // A fetch that could not start is fed back as well; the py call that follows needs the loop to
    // be still running.
    Answer([&] { results.OnWebFetchError("no thread"); });
    EXPECT_NE(LastStored().find("no thread"), std::string::npos);

    Send("py", "print(6 * 7)");
    // The py call may first stop at an approval card, and the session starts only once that is
    // answered. Both cases meet at the in-flight check below.
    if (live.has_pending_approval())
        ASSERT_TRUE(live.ApprovePendingTool(false));
    ASSERT_TRUE(live.has_inflight());
    ASSERT_EQ(session.starts.size(), 1u);
    PySessionResult exec;
    // Only the label is filled in, which is enough for the block's echo and for the loop to go on.
    exec.label = "/py print(6 * 7)";
    Answer([&] { results.OnPySessionComplete(exec); });
    EXPECT_FALSE(live.has_inflight());
    EXPECT_EQ(LastBlock().command_echo, "/py print(6 * 7)");
    EXPECT_TRUE(live.running());
}

// The user stops a turn while a page loads: the executor's cancelled answer ends the turn as
// stopped, and an answer that comes after it is not added to the chat.
TEST_F(AsyncInTurn, AStoppedCallEndsOnItsCancelledAnswerAndALaterOneIsDropped)
{
    Send("web_fetch_url", "https://127.0.0.1/slow");
    ASSERT_TRUE(live.has_inflight());
    // Cancelling does not clear the call at once. The loop ends as kCancelled only when the
    // executor's own answer arrives with its cancelled flag set.
    live.Cancel();
    EXPECT_TRUE(live.has_inflight()) << "the turn waits for the executor's answer";
    WebFetchResult cancelled;
    cancelled.cancelled = true;
    cancelled.chips = {"cancelled"};
    cancelled.error = "Web fetch cancelled by user.";
    Answer([&] { results.OnWebFetchComplete(cancelled); });
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    // Taken after the cancelled answer, so whatever that one stored is already counted and only
    // the late page could change the number.
    const size_t stored = Messages().size();

    WebFetchResult late;
    late.body = "# Late page";
    Answer([&] { results.OnWebFetchComplete(late); });
    EXPECT_EQ(Messages().size(), stored);
    EXPECT_EQ(view.lines.back(),
              "Web Page Inspect finished after its agent turn ended; the result was not added to the chat.");
}

}  // namespace
