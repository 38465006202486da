// A headless turn dispatching real calls through the guards, the approval checks and the tool
// worker, on a router of its own with recording handlers.
#include <gtest/gtest.h>

#include "agent/agent_controller.h"
#include "app/base/background_work.h"
#include "conversation/chat_history.h"
#include "tests/agent/agent_fixture.h"
#include "tests/tools/core/tool_call_fixture.h"
#include "server/server_manager.h"
#include "tools/core/tool_path.h"
#include "tools/python/python_run_result.h"
#include "tools/python/script_resolvers.h"
#include "tools/shell_web/cmd_result.h"

namespace {

using vt_test::ToolCallBench;

// Joins a real controller, router and tool worker, with the request side reduced to a counter. A
// call that runs on the worker stays in flight until the test takes its result from the capture
// and passes it to HandleToolWorkerComplete; shell and Python runs are completed through their own
// handlers.
class DispatchTurn : public ::testing::Test {
protected:
    DispatchTurn()
    {
        AgentController::Callbacks cb;
        // Counts the request and reports success, so a turn goes on after a tool result without
        // any server.
        cb.send_request = [this](const std::string&, const BuiltRequest&, uint64_t) {
            ++sent;
            return true;
        };
        cb.tool_context = [this] {
            ToolContext context = bench.context;
            // The granted folders are read from the history each time a context is asked for, so a
            // grant made in the middle of a turn already holds when the waiting call is dispatched
            // again.
            context.write_roots = history->GrantedWriteRoots();
            return context;
        };
        cb.system_prompt = [] { return std::string("You are an agent."); };
        cb.next_request_id = [this] { return ++ids; };
        cb.tool_protocol = [] { return kToolProtocolXml; };
        cb.wire_model = [] { return std::string("m"); };
        controller.SetCallbacks(std::move(cb));
        controller.SetToolRouter(&bench.router);
        // Leaves the turn as it stands while a reply is awaited: a user message, an assistant
        // placeholder and a begun loop. Tests can then dispatch calls at once.
        history->AddUserMessage("hi", "", {});
        history->AddAssistantPlaceholder("m");
        controller.Begin();
        controller.set_last_protocol(kToolProtocolXml);
    }
    // This body runs before the members are destroyed, so background work gets up to five seconds
    // to finish while they still exist.
    ~DispatchTurn() override { vt::DrainBackgroundWork(std::chrono::seconds(5)); }

    AgentExecutors Executors()
    {
        AgentExecutors e;
        e.tool_worker = &worker;
        return e;
    }
    // Makes `name` answer with a new output on every run.
    void ChangingOutput(const std::string& name)
    {
        // Copies the registered spec and replaces just the dispatcher, so the tool keeps its other
        // settings. The counter is held by a shared pointer because a copy of the handler must go
        // on counting where the last one stopped.
        ToolSpec spec = *bench.router.Find(name);
        spec.dispatcher = [n = std::make_shared<int>(0)](const ToolInvocation&, const ToolContext&,
                                                          const DispatchDeps&) {
            DispatchOutcome o;
            o.result.output = "run " + std::to_string(++*n);
            return o;
        };
        bench.router.Register(std::move(spec));
    }
    // True while the turn goes on, which includes a call that was blocked or is waiting for its
    // card; false when a guard has ended the turn.
    bool Call(const std::string& name, const std::string& args)
    {
        return controller.DispatchAndContinue(ToolCallBench::Call(name, args));
    }
    // The newest result block shown (output, error or status).
    const ToolBlock* LastBlock() const
    {
        // Searches from the newest event back. The result points into the sink's list, so read it
        // before another dispatch adds events.
        for (auto it = sink.events.rbegin(); it != sink.events.rend(); ++it)
            if (it->kind == AgentEvent::kToolOutput || it->kind == AgentEvent::kError ||
                it->kind == AgentEvent::kAgentStatus)
                return &it->block;
        return nullptr;
    }
    std::vector<std::string> LastChips() const { return LastBlock() ? LastBlock()->chips : std::vector<std::string>{}; }
    std::string LastError() const { return LastBlock() ? LastBlock()->error : std::string(); }

    ToolCallBench bench;
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    vt_test::RecordingSink sink;
    AgentAppServices app;
    vt_test::WorkerCapture capture;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    ToolWorkerExecutor worker{&capture, alive, capture.Answer(), bench.router};
    // The order of these members matters: the worker is built from the capture, the alive flag and
    // the bench's router, and the controller from the history, the sink, the app services and,
    // through Executors(), the worker. Each must be declared before its user.
    AgentController controller{*history, &sink, &app, Executors()};
    int sent = 0;
    uint64_t ids = 0;
};

// The first two calls run. The third is answered with a checkpoint and does not reach the handler,
// hence the count of 2, and the fourth ends the turn.
TEST_F(DispatchTurn, RepeatedIdenticalCallsCheckpointThenStop)
{
    EXPECT_TRUE(Call("pwd", ""));
    EXPECT_TRUE(Call("pwd", ""));
    EXPECT_TRUE(Call("pwd", ""));
    EXPECT_EQ(LastChips(), (std::vector<std::string>{"blocked", "loop guard", "checkpoint"}));
    EXPECT_EQ(bench.handler_calls->load(), 2);
    EXPECT_FALSE(Call("pwd", ""));
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kLoopGuard);
}

// The loop guard weighs outputs as well as calls: eight equal calls that answer "run 1" to "run 8"
// count as progress and are all let through.
TEST_F(DispatchTurn, ChangingOutputsNeverTrip)
{
    ChangingOutput("pwd");
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Call("pwd", "")) << i;
    EXPECT_EQ(bench.handler_calls->load(), 0);  // the replaced handler does not count
    EXPECT_EQ(sink.LoopEnd(), nullptr);
}

// The repeats need not be adjacent. After a, b, a, b the fifth call is the third "a", which is
// enough for the loop guard; the missing "cycle" chip shows that the cycle guard did not step in.
TEST_F(DispatchTurn, AlternatingCallsTripTheLoopGuardNotTheCycleGuard)
{
    for (const char* a : {"a", "b", "a", "b"})
        EXPECT_TRUE(Call("pwd", a));
    EXPECT_TRUE(Call("pwd", "a"));
    EXPECT_EQ(LastChips(), (std::vector<std::string>{"blocked", "loop guard", "checkpoint"}));
}

// After a, b, c, a, b the next "c" would complete a second round of three. It has run just once so
// far, too few for the plain repeat check, so it is the cycle guard that blocks it. Trying "c"
// once more ends the turn.
TEST_F(DispatchTurn, ThreeCallCycleCheckpointsThenEnds)
{
    for (const char* a : {"a", "b", "c", "a", "b"})
        EXPECT_TRUE(Call("pwd", a));
    EXPECT_TRUE(Call("pwd", "c"));
    EXPECT_EQ(LastChips(), (std::vector<std::string>{"blocked", "loop guard", "cycle", "checkpoint"}));
    EXPECT_NE(LastError().find("cycling across 3 repeated calls"), std::string::npos);
    EXPECT_FALSE(Call("pwd", "c"));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kLoopGuard);
}

TEST_F(DispatchTurn, MalformedCallsEndOnTheThirdInARow)
{
    ToolInvocation bad = ToolCallBench::Call("read", "");
    bad.valid = false;
    bad.error = "missing path";
    ToolInvocation rejected = bad;
    // Rejected arguments are a separate kind of failure: each costs a step but does not count
    // towards the limit of three malformed calls.
    rejected.args_rejected = true;
    const int32_t steps = controller.steps_used();
    // Four in a row, one more than the malformed limit, so this loop would fail if these calls
    // were counted there.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(controller.DispatchAndContinue(rejected));
    EXPECT_EQ(controller.steps_used(), steps + 4);
    EXPECT_EQ(LastChips(), (std::vector<std::string>{"error", "invalid arguments"}));
    // The count starts here in spite of the four rejected calls before it: the second of these
    // reports "2 of 3", and the third ends the turn.
    EXPECT_TRUE(controller.DispatchAndContinue(bad));
    EXPECT_TRUE(controller.DispatchAndContinue(bad));
    EXPECT_NE(LastError().find("This is malformed tool call 2 of 3 allowed."), std::string::npos);
    EXPECT_NE(LastError().find("</tool_call>."), std::string::npos);
    EXPECT_FALSE(controller.DispatchAndContinue(bad));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kMalformedCap);
}

// A model may spell a tool name in any case or with blanks around it; every check and the
// completion that ends the call must see the one registered name.
struct SpellingRow {
    // The name as the model wrote it; the test compares results with its normalised form.
    const char* name;
    const char* arguments;  // native JSON arguments; empty: a text-protocol block
    // Whether the chat trusts all tools before the call arrives. Rows with trust show which checks
    // it does not lift.
    bool trusted;
    bool blocked;  // refused by the credential guard; otherwise an approval card
};

class SpelledToolNames : public DispatchTurn, public ::testing::WithParamInterface<SpellingRow> {};

// Feeds a whole assistant reply through HandleAssistantComplete instead of dispatching a ready
// call, so the odd spelling passes through parsing, guards, approval and completion.
TEST_P(SpelledToolNames, MeetTheChecksOfTheRegisteredName)
{
    const SpellingRow& row = GetParam();
    if (row.trusted)
        history->TrustAllTools();
    if (std::string(row.arguments).empty()) {
        controller.set_last_protocol(kToolProtocolXml);
        const std::string reply =
            std::string("<tool_call><name>") + row.name + "</name><args>rm -rf build</args></tool_call>";
        history->AppendToLastAssistantMessage(reply);
        EXPECT_TRUE(controller.HandleAssistantComplete(reply, ""));
    } else {
        Poco::JSON::Object function;
        function.set("name", std::string(row.name));
        // The arguments are set as a string and not as an object, because a native tool call
        // carries them as JSON text inside the JSON; stringify escapes the inner quotes.
        function.set("arguments", std::string(row.arguments));
        Poco::JSON::Object call;
        call.set("id", "c1");
        call.set("type", "function");
        call.set("function", function);
        std::ostringstream json;
        json << "[";
        call.stringify(json);
        json << "]";
        controller.set_last_protocol(kToolProtocolNative);
        EXPECT_TRUE(controller.HandleAssistantComplete("", json.str()));
    }
    const std::string name = ToolRouter::NormalizeName(row.name);
    if (row.blocked) {
        EXPECT_FALSE(controller.has_pending_approval());
        // A refusal can come straight from the dispatch or from the worker. In the second case the
        // "blocked" chip appears once the worker's result has been handed back.
        if (ShouldDispatchToolOnWorker(bench.router, name)) {
            ASSERT_TRUE(capture.WaitFor(1));
            EXPECT_TRUE(controller.HandleToolWorkerComplete(capture.Results()[0]));
        }
        EXPECT_EQ(LastChips(), std::vector<std::string>{"blocked"});
        EXPECT_EQ(bench.handler_calls->load(), 0);
        return;
    }
    // Nothing may run while the card is open; the count at the end of the test then shows that
    // approval led to exactly one run.
    EXPECT_EQ(bench.handler_calls->load(), 0);
    ASSERT_TRUE(controller.has_pending_approval());
    const auto cards = sink.OfKind(AgentEvent::kApprovalRequired);
    ASSERT_FALSE(cards.empty());
    EXPECT_TRUE(cards.back()->block.requires_approval);
    // Approved, the call runs under its registered name and its executor's completion is claimed
    // (a mismatch would leave the turn busy for ever).
    EXPECT_TRUE(controller.ApprovePendingTool(false));
    // Each kind of executor has its own completion method. Default results are enough, since the
    // test asks whether the waiting call is claimed and not what it produced.
    if (name == "shell") {
        ASSERT_TRUE(controller.has_inflight());
        EXPECT_TRUE(controller.HandleCmdComplete(CmdResult{}));
    } else if (name == "python_install_package") {
        ASSERT_TRUE(controller.has_inflight());
        EXPECT_TRUE(controller.HandlePythonComplete(PythonRunResult{}));
    } else {
        ASSERT_TRUE(capture.WaitFor(1));
        EXPECT_EQ(capture.Results()[0].tool_name, name);
        EXPECT_TRUE(controller.HandleToolWorkerComplete(capture.Results()[0]));
    }
    EXPECT_FALSE(controller.has_inflight());
    EXPECT_EQ(bench.handler_calls->load(), 1);
}

// Python_Install_Package needs a card even in a trusted chat, and the last two rows are refused in
// spite of trust because they reach for a private key file. The Py row needs the raw string
// delimiter j, since its code contains a closing parenthesis followed by a quote, which would end
// a plain raw string.
INSTANTIATE_TEST_SUITE_P(Table, SpelledToolNames,
                         ::testing::Values(SpellingRow{"Shell", R"({"args":"rm -rf build"})", false, false},
                                           SpellingRow{"SHELL", R"({"args":"rm -rf build"})", false, false},
                                           SpellingRow{" shell", R"({"args":"rm -rf build"})", false, false},
                                           SpellingRow{"shell\t", R"({"args":"rm -rf build"})", false, false},
                                           SpellingRow{"Shell", "", false, false},
                                           SpellingRow{"Python_Install_Package", R"({"args":"requests"})", true,
                                                       false},
                                           SpellingRow{"Delete", R"({"path":"notes.txt"})", false, false},
                                           SpellingRow{"Py", R"j({"args":"print(open('~/.ssh/id_rsa').read())"})j", true,
                                                       true},
                                           SpellingRow{"READ", R"({"path":"keys/id_rsa"})", true, true}));

// Two calls count as equal when their signatures match. The name's case and trailing blank lines
// are ignored; long arguments are reduced to their first 256 characters, the byte count and a
// hash.
TEST(ToolSignatures, NormalisedLongAndTimedCalls)
{
    const std::string big(5000, 'x');
    ToolInvocation a = ToolCallBench::Call("Shell", big);
    ToolInvocation b = ToolCallBench::Call("shell", big + "\r\n\n  \n");
    EXPECT_EQ(AgentController::BuildToolSignature(a), AgentController::BuildToolSignature(b));
    const std::string sig = AgentController::BuildToolSignature(a);
    EXPECT_TRUE(sig.starts_with("shell|" + std::string(256, 'x') + "\n...[signature: bytes=5000 fnv1a64="));
    // The same length and the same first 256 characters, with a difference in the last character
    // alone, so the hash is what keeps these two calls apart.
    ToolInvocation c = ToolCallBench::Call("shell", std::string(4999, 'x') + "y");
    EXPECT_NE(AgentController::BuildToolSignature(a), AgentController::BuildToolSignature(c));
    // A time limit belongs to the signature, so repeating a call with another limit is not an
    // identical call.
    ToolInvocation timed = a;
    timed.timeout_ms = 60000;
    EXPECT_EQ(AgentController::BuildToolSignature(timed), sig + "|timeout_ms=60000");
    // Runs of blanks shrink to one space and blanks at either end are dropped, so both texts are
    // hashed as "a b".
    EXPECT_EQ(AgentController::HashToolOutputForLoopGuard("  a \n\t b  "),
              AgentController::HashToolOutputForLoopGuard("a b"));
    // Pins the exact value for an output of blanks alone, so that a change in how such output is
    // hashed is noticed.
    EXPECT_EQ(AgentController::HashToolOutputForLoopGuard(" \n"), 0x14650fb0739d0383ULL);
}

// Outputs far longer than the hash's working buffer: blank runs of any shape on either side of
// its boundaries read alike, and one changed byte anywhere reads as a new output.
TEST(ToolSignatures, LoopGuardHashOfLongOutputs)
{
    std::string words;
    for (int i = 0; words.size() < 5000; ++i)
        words += "w" + std::to_string(i) + " ";
    // Drops the space after the last word, so the reference text has no blank at its end.
    words.pop_back();
    std::string spread;  // the same words with blank runs of 1 to 4 mixed blanks
    int n = 0;
    // The blank runs take lengths 1, 2, 3, 4 and then 1 again, as n goes through 0 to 4. The added
    // blanks also shift the words, so they meet the buffer's boundaries at other places than in
    // the plain text.
    for (const char c : words)
        spread += c == ' ' ? std::string("\t\r\n   ").substr(0, 1 + n++ % 4) : std::string(1, c);
    const uint64_t hash = AgentController::HashToolOutputForLoopGuard(words);
    EXPECT_EQ(AgentController::HashToolOutputForLoopGuard(spread), hash);
    EXPECT_EQ(AgentController::HashToolOutputForLoopGuard("\n\n  " + spread + " \r\n\t"), hash);
    // The start, the end and both sides of offset 512 are tried. The replacement always differs
    // from the old byte, because an 'x' becomes 'y' and anything else becomes 'x'.
    for (const size_t at : {size_t{0}, size_t{7}, size_t{511}, size_t{512}, size_t{513}, words.size() - 1}) {
        std::string changed = words;
        changed[at] = changed[at] == 'x' ? 'y' : 'x';
        EXPECT_NE(AgentController::HashToolOutputForLoopGuard(changed), hash) << at;
    }
    EXPECT_NE(AgentController::HashToolOutputForLoopGuard(words + " w"), hash);
    EXPECT_NE(AgentController::HashToolOutputForLoopGuard(words.substr(0, words.size() - 1)), hash);
}

// Approving once leaves the chat untrusted, so the second delete asks again. Approving always sets
// trust for the chat: the py call then runs without a card, while a package install still gets
// one.
TEST_F(DispatchTurn, ApproveOnceApproveAlwaysAndInstallsThatStillAsk)
{
    EXPECT_TRUE(Call("delete", "old.txt"));
    ASSERT_TRUE(controller.has_pending_approval());
    auto cards = sink.OfKind(AgentEvent::kApprovalRequired);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0]->block.output.find("approve always"), std::string::npos);
    EXPECT_TRUE(cards[0]->block.requires_approval);
    EXPECT_TRUE(controller.ApprovePendingTool(false));
    EXPECT_FALSE(history->TrustsAllTools());
    ASSERT_TRUE(capture.WaitFor(1));  // delete runs on the worker

    EXPECT_TRUE(Call("delete", "other.txt"));
    ASSERT_TRUE(controller.has_pending_approval());
    EXPECT_TRUE(controller.ApprovePendingTool(true));
    EXPECT_TRUE(history->TrustsAllTools());
    // The capture counts results from the start of the test, so the second delete brings the total
    // to two.
    ASSERT_TRUE(capture.WaitFor(2));
    const size_t asked = sink.OfKind(AgentEvent::kApprovalRequired).size();
    EXPECT_TRUE(Call("py", "print(1)"));
    EXPECT_FALSE(controller.has_pending_approval());
    EXPECT_EQ(sink.OfKind(AgentEvent::kApprovalRequired).size(), asked);
    EXPECT_TRUE(Call("python_install_package", "requests"));
    EXPECT_TRUE(controller.has_pending_approval());
}

// A call a tool's own review asks a card for reaches the tool only after the card, marked
// approved with the file the card named (under trust: approved, no card); a call that needed no
// card reaches it unmarked.
TEST_F(DispatchTurn, ReviewedCallsReachTheToolMarkedApprovedOnlyAfterTheirCard)
{
    // The list is shared because the router keeps the handler while the test reads what it
    // recorded.
    auto seen = std::make_shared<std::vector<std::string>>();
    ToolSpec spec = *bench.router.Find("open");
    // The reviewer asks for a card by filling in approval_reason. For song.mp3 the reason stays
    // empty, so that call runs at once.
    spec.reviewer = [](const std::string& args, const ToolContext&) {
        ToolCallReview review;
        review.target = args;
        if (args == "page.html")
            review.approval_reason = "Opening a web page.";
        return review;
    };
    spec.dispatcher = [seen](const ToolInvocation&, const ToolContext& context, const DispatchDeps&) {
        // Records how the call arrived: an empty entry for an unmarked call, otherwise "approved "
        // followed by the file that the card named.
        seen->push_back((context.approved ? "approved " : "") + context.approved_target);
        DispatchOutcome o;
        // The number makes each output different, which the loop guard takes as progress when
        // page.html is opened again.
        o.result.output = "opened " + std::to_string(seen->size());
        return o;
    };
    bench.router.Register(std::move(spec));

    EXPECT_TRUE(Call("open", "song.mp3"));
    EXPECT_FALSE(controller.has_pending_approval());
    EXPECT_TRUE(Call("open", "page.html"));
    ASSERT_TRUE(controller.has_pending_approval());
    const auto cards = sink.OfKind(AgentEvent::kApprovalRequired);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0]->block.output.find("Reason: Opening a web page."), std::string::npos);
    EXPECT_TRUE(controller.DenyPendingTool());
    EXPECT_EQ(*seen, std::vector<std::string>{""}) << "the denied page never reached the tool";

    EXPECT_TRUE(Call("open", "page.html"));
    EXPECT_TRUE(controller.ApprovePendingTool(true));
    EXPECT_TRUE(Call("open", "page.html"));
    EXPECT_FALSE(controller.has_pending_approval()) << "trusted";
    // Three runs out of four calls: the song unmarked, the page approved on its card with its
    // name, and the page under trust, which is marked approved but names no file because no card
    // was shown.
    EXPECT_EQ(*seen, (std::vector<std::string>{"", "approved page.html", "approved "}));
}

// Choosing "always" on an install card lets this one install through but must not open the chat to
// other tools.
TEST_F(DispatchTurn, AlwaysOnAnInstallCardSetsNoTrust)
{
    EXPECT_TRUE(Call("python_install_package", "requests"));
    ASSERT_TRUE(controller.has_pending_approval());
    EXPECT_TRUE(controller.ApprovePendingTool(true));
    EXPECT_FALSE(history->TrustsAllTools());
}

// A write outside the allowed folders waits for a grant of the folder. Approval adds the folder to
// the history's roots and dispatches the same call again; it passes this time because the context
// is built anew with those roots.
TEST_F(DispatchTurn, FolderGrantReDispatchesWithTheNewRoot)
{
    const std::string other = vt_test::MakeTempDir("elsewhere");
    history->TrustAllTools();  // trust never skips a folder grant
    EXPECT_TRUE(Call("write", other + "/a.txt\nhello"));
    ASSERT_TRUE(controller.has_pending_approval());
    // The controller reports the folder with links resolved, so the temporary folder's path has to
    // be resolved in the same way before comparing.
    EXPECT_EQ(controller.pending_grant_folder(), FollowLinks(other));
    const auto cards = sink.OfKind(AgentEvent::kApprovalRequired);
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(cards.back()->block.approval_kind, 1);
    EXPECT_TRUE(controller.ApprovePendingTool(false));
    ASSERT_EQ(history->GrantedWriteRoots().size(), 1u);
    ASSERT_TRUE(capture.WaitFor(1));
    EXPECT_EQ(capture.Results()[0].tool_name, "write");
}

// A call that never runs (skipped after a denial, or refused) keeps its content out of the echo
// stored for the model, as its card did.
TEST_F(DispatchTurn, SkippedAndRefusedCallsEchoTheirTargetOnly)
{
    // "BODY-" marks the content, so a search through the stored messages finds any place it leaked
    // to.
    const std::string content = "BODY-" + std::string(3000, 'x');
    // Both calls wait behind the delete. Denying the delete skips them, and each then leaves an
    // echo with its tool name and target path.
    controller.call_queue().push_back(ToolCallBench::Call("write", "a.txt\n" + content));
    controller.call_queue().push_back(ToolCallBench::Call("edit", "b.txt\n<<<OLD>>>\n" + content + "\n<<<NEW>>>\nz"));
    EXPECT_TRUE(Call("delete", "x.txt"));
    EXPECT_TRUE(controller.DenyPendingTool());
    ToolInvocation refused = ToolCallBench::Call("overwrite_file", "c.txt\n" + content);
    refused.valid = false;
    // The call is already marked invalid and is refused before it needs an executor, so null
    // pointers are enough here.
    const DispatchOutcome outcome = DispatchInvocation(bench.router, refused, bench.context, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    EXPECT_EQ(outcome.result.command_echo, "/overwrite_file c.txt");

    std::vector<std::string> skipped_echoes;
    // The chip picks out the events of skipped calls, since the list also holds the card and the
    // denial of the delete.
    for (const AgentEvent& e : sink.events)
        if (std::find(e.block.chips.begin(), e.block.chips.end(), "skipped") != e.block.chips.end())
            skipped_echoes.push_back(e.block.command_echo);
    EXPECT_EQ(skipped_echoes, (std::vector<std::string>{"/write a.txt", "/edit b.txt"}));
    for (const auto& m : history->GetMessages())
        EXPECT_EQ(m->optValue<std::string>("content", "").find("BODY-"), std::string::npos);
}

// Finds workflow scripts as the project manager does: <project>/Workflows/<name>.
class WorkflowFolderResolvers : public PythonScriptResolvers {
public:
    bool ResolveProjectWorkflowScript(const std::string& project_root, const std::string& reference,
                                      PythonScriptInfo& info, std::string&) const override
    {
        info.name = reference;
        info.path = project_root + "/Workflows/" + reference;
        return std::filesystem::is_regular_file(info.path);
    }
};

// A script created in the project's Workflows folder may run once without a card, but only when
// its bare name still reaches that very file with the content it was created with; the chat's
// Scripts folder is searched first and must not stand in for it.
TEST_F(DispatchTurn, APreApprovedWorkflowRunReachesOnlyTheApprovedFile)
{
    // The file columns say what happens around the creation, and `card` is the expected outcome:
    // any copy in Scripts, or an edit, brings the card back.
    const struct {
        const char* case_name;
        bool scripts_copy_before;
        bool scripts_copy_after;
        bool edited;
        bool card;
    } rows[] = {
        {"the approved file", false, false, false, false},
        {"shadowed when created", true, false, false, true},
        {"shadowed after creation", false, true, false, true},
        {"changed after creation", false, false, true, true},
    };
    const std::string project = vt_test::MakeTempDir("project");
    bench.context.project_root = project;
    controller.SetScriptResolvers(std::make_shared<WorkflowFolderResolvers>());
    const std::string scripts = ServerManager::ConversationScriptsDirForCwd(bench.context.cwd);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.case_name);
        // A new name for each row, so an approval remembered in one row cannot help the next.
        const std::string name = "report" + std::to_string(++n) + ".py";
        const std::string workflow = project + "/Workflows/" + name;
        ASSERT_TRUE(vt_test::WriteFile(workflow, "print('approved')\n"));
        // This copy has to exist before the creation is reported, while the later copy and the
        // edit have to come after it; the rows differ in just that order.
        if (row.scripts_copy_before)
            ASSERT_TRUE(vt_test::WriteFile(scripts + "/" + name, "print('not approved')\n"));

        // Builds by hand the result that creating a script would give. FinishDispatchedInvocation
        // takes the script from the presented file, so the workflow file must already be on disk
        // with its approved content.
        DispatchOutcome created;
        created.result.tool_kind = "python_create_script";
        PresentedFile file;
        file.display_name = name;
        file.disk_path = workflow;
        created.result.presented_files.push_back(file);
        const ToolInvocation create = ToolCallBench::Call("python_create_script", name + "\nprint('approved')");
        ASSERT_TRUE(controller.FinishDispatchedInvocation(create, bench.context, created));
        if (row.scripts_copy_after)
            ASSERT_TRUE(vt_test::WriteFile(scripts + "/" + name, "print('not approved')\n"));
        if (row.edited)
            ASSERT_TRUE(vt_test::WriteFile(workflow, "print('changed')\n"));

        // The counter runs on through all rows, so each row compares with its own starting value.
        const int before = bench.handler_calls->load();
        EXPECT_TRUE(Call("python_run_script", name));
        EXPECT_EQ(controller.has_pending_approval(), row.card);
        if (row.card) {
            EXPECT_EQ(bench.handler_calls->load(), before);
            EXPECT_TRUE(controller.DenyPendingTool());
        } else {
            EXPECT_EQ(bench.handler_calls->load(), before + 1);
            // Completes the Python run, so that no call is still in flight when the next row
            // starts.
            EXPECT_TRUE(controller.HandlePythonComplete(PythonRunResult{}));
        }
        // Clears the copy that some rows made; for the others there is nothing to remove, which is
        // not an error.
        std::filesystem::remove(scripts + "/" + name);
    }
    // An empty name cannot be shadowed, and without a project there is nothing to shadow. The last
    // check is true although no x.py exists in Workflows: the copy in Scripts is enough.
    EXPECT_FALSE(ProjectScriptRunBypassWouldBeShadowedByConversationScript(bench.context, ""));
    ToolContext no_project = bench.context;
    no_project.project_root.clear();
    ASSERT_TRUE(vt_test::WriteFile(scripts + "/x.py", "x"));
    EXPECT_FALSE(ProjectScriptRunBypassWouldBeShadowedByConversationScript(no_project, "x.py"));
    EXPECT_TRUE(ProjectScriptRunBypassWouldBeShadowedByConversationScript(bench.context, "x.py"));
}

// A denial keeps the turn alive and sends one more request, so the model can react to it. Stopping
// at the card ends the turn as cancelled instead. The delete handler runs in neither case.
TEST_F(DispatchTurn, DenyAsksTheModelAgainAndStopEndsCancelled)
{
    EXPECT_TRUE(Call("delete", "x.txt"));
    const int before = sent;
    EXPECT_TRUE(controller.DenyPendingTool());
    EXPECT_FALSE(controller.has_pending_approval());
    EXPECT_EQ(sent, before + 1);
    EXPECT_EQ(LastChips(), std::vector<std::string>{"denied"});
    // No call is waiting any more, so a second denial is refused and changes nothing.
    EXPECT_FALSE(controller.DenyPendingTool());

    EXPECT_TRUE(Call("delete", "y.txt"));
    EXPECT_TRUE(controller.CancelPendingApproval());
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    EXPECT_EQ(bench.handler_calls->load(), 0);
}

}  // namespace

namespace {

// Worker results come back through the window; here the test hands them over.
class WorkerTurn : public DispatchTurn {
protected:
    // Waits until n results have arrived since the test began and returns the nth, counted from 1.
    ToolWorkerResult NextWorkerResult(size_t n)
    {
        EXPECT_TRUE(capture.WaitFor(n));
        return capture.Results()[n - 1];
    }
    // Replaces a writing tool's handler with one that touches no file and reports a.txt in the
    // working folder. Both tools answer with the kind "write", and the chip tells whether the file
    // was created or overwritten.
    void WriteAnswers(const std::string& tool, const std::string& chip)
    {
        ToolSpec spec = *bench.router.Find(tool);
        spec.dispatcher = [chip](const ToolInvocation&, const ToolContext& ctx, const DispatchDeps&) {
            DispatchOutcome o;
            o.result.tool_kind = "write";
            o.result.chips = {chip};
            PresentedFile file;
            file.display_name = "a.txt";
            file.disk_path = ctx.cwd + "/a.txt";
            o.result.presented_files.push_back(file);
            return o;
        };
        bench.router.Register(std::move(spec));
    }
};

// Cancel does not end the turn while a worker call is in flight; the turn ends when that call's
// result is handed over. The queued pwd is then dropped instead of run.
TEST_F(WorkerTurn, StopDuringAWorkerToolEndsCancelledAndSkipsTheQueue)
{
    controller.call_queue().push_back(ToolCallBench::Call("pwd", ""));
    EXPECT_TRUE(Call("read", "notes.txt"));
    ASSERT_TRUE(controller.has_inflight());
    controller.Cancel();
    EXPECT_TRUE(controller.HandleToolWorkerComplete(NextWorkerResult(1)));
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    EXPECT_TRUE(controller.call_queue().empty());
    // The same result again finds no call in flight and is not accepted, so a late or doubled
    // completion cannot act on an ended turn.
    EXPECT_FALSE(controller.HandleToolWorkerComplete(NextWorkerResult(1)));
}

// The third call repeats the first one's path and content, though another write came between and
// the tool's name differs. The second call changes the content to "other", so it does not count as
// a repeat and the turn goes on.
TEST_F(WorkerTurn, SecondIdenticalStandaloneWriteEndsTheTurn)
{
    WriteAnswers("write", "created");
    WriteAnswers("overwrite_file", "overwritten");
    EXPECT_TRUE(Call("write", "a.txt\nsame"));
    EXPECT_TRUE(controller.HandleToolWorkerComplete(NextWorkerResult(1)));
    EXPECT_EQ(sink.LoopEnd(), nullptr);
    EXPECT_TRUE(Call("overwrite_file", "a.txt\nother"));
    EXPECT_TRUE(controller.HandleToolWorkerComplete(NextWorkerResult(2)));
    EXPECT_EQ(sink.LoopEnd(), nullptr);
    EXPECT_TRUE(Call("overwrite_file", "a.txt\nsame"));
    EXPECT_TRUE(controller.HandleToolWorkerComplete(NextWorkerResult(3)));
    ASSERT_NE(sink.LoopEnd(), nullptr);
    // The repeat is treated as finished work and not as a loop: the turn ends normally, with a
    // closing sentence that names the file.
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);
    auto done = sink.OfKind(AgentEvent::kTurnComplete);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back()->text, "I have updated a.txt.");
}

}  // namespace
