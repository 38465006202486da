// The turn skeleton: the cap, Stop and the queue in that order, failed sends, the request
// budget, a step's body in a Responses connection's shape, one-shot script names and the script
// they stand for, the step cap clamp and protocol changes.
#include <unistd.h>

#include "inference/responses_request.h"
#include "tests/agent/agent_fixture.h"
#include "tests/inference/log_capture.h"
#include "tests/support/test_env.h"

namespace {

using vt_test::AgentTurnTest;

// A valid call whose id lets a test tell which queued call a later result message answers.
ToolInvocation Queued(const std::string& name, const std::string& id)
{
    ToolInvocation call;
    call.name = name;
    call.args = "x.txt";
    call.valid = true;
    call.call_id = id;
    return call;
}

// Spends n steps by feeding results straight in, without a dispatch, so the dispatcher's call list
// stays empty for the checks that follow.
void UseUpSteps(AgentController& controller, int n)
{
    for (int i = 0; i < n; ++i)
        controller.FeedResultOnly(AgentTurnTest::Result("read", "ok"), true);
}

// With the steps used up, ContinueLoop answers each queued call with a "Not executed" result and
// then adds one status message. Two queued calls therefore make three new messages: c1, c2 and the
// status.
TEST_F(AgentTurnTest, CapMessageAndSkippedQueuedCalls)
{
    // At 40 there is still room below the maximum of 60, so the closing text suggests raising the
    // cap; at 60 it points to the next turn instead.
    for (int cap : {40, 60}) {
        SCOPED_TRACE(cap);
        // The assignment destroys the previous history, so the controller has to be switched to
        // the new one before the turn starts.
        history = std::make_unique<ChatHistory>();
        controller.OnChatSwitched(*history);
        // Without this the second pass would also find the first pass's status card, and the count
        // of one card would fail.
        sink.events.clear();
        controller.SetMaxToolSteps(cap);
        StartTurn();
        UseUpSteps(controller, cap);
        controller.call_queue() = {Queued("read", "c1"), Queued("ls", "c2")};
        controller.Cancel();  // the cap is tested before Stop
        // Counted after the steps are spent, so the difference holds just what ContinueLoop adds.
        const size_t before = Messages().size();
        controller.ContinueLoop();

        ASSERT_EQ(Messages().size(), before + 3);
        EXPECT_EQ(CallId(before), "c1");
        EXPECT_EQ(CallId(before + 1), "c2");
        EXPECT_NE(Content(before).find("[tool: read]"), std::string::npos);
        EXPECT_NE(Content(before).find("Not executed: the agent reached its tool step cap before this call ran."),
                  std::string::npos);
        EXPECT_NE(Content(before + 1).find("[tool: ls]"), std::string::npos);
        // The status answers no call of the model, so it carries no call id.
        EXPECT_EQ(CallId(before + 2), "");
        EXPECT_NE(Content(before + 2).find("[tool: agent_status]"), std::string::npos);

        const auto cards = sink.OfKind(AgentEvent::kAgentStatus);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0]->block.title, "Agent Status");
        EXPECT_EQ(cards[0]->block.chips,
                  (std::vector<std::string>{"stopped", "tool cap", std::to_string(cap) + " steps"}));
        EXPECT_TRUE(cards[0]->start_expanded);
        ASSERT_NE(sink.LoopEnd(), nullptr);
        EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kIterationCap);
        const std::string& text = sink.LoopEnd()->text;
        EXPECT_TRUE(text.starts_with("Agent stopped after " + std::to_string(cap) +
                                     " tool step(s). This is a safety cap to prevent runaway loops. "));
        if (cap == 40)
            EXPECT_TRUE(text.ends_with("raise the cap with /agent_steps <n> (maximum 60).")) << text;
        else
            EXPECT_TRUE(text.ends_with("the next turn starts a fresh step budget.")) << text;
        EXPECT_FALSE(controller.running());
        EXPECT_TRUE(dispatcher.calls.empty());
    }
}

// One ContinueLoop takes one call from the queue: "a" is dispatched, "b" stays, and no request
// goes out while calls are waiting. After Cancel the next pass ends the turn instead of
// dispatching "b".
TEST_F(AgentTurnTest, StopBeforeTheQueueAndTheQueueBeforeARequest)
{
    StartTurn();
    controller.call_queue() = {Queued("read", "a"), Queued("ls", "b")};
    controller.ContinueLoop();
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].call_id, "a");
    EXPECT_EQ(controller.call_queue().size(), 1u);
    EXPECT_TRUE(sent.empty());

    controller.Cancel();
    controller.ContinueLoop();
    EXPECT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    EXPECT_EQ(sink.LoopEnd()->text, "Agent stopped by user.");
    // The call that was still queued gets a result too, so no call in the history is left without
    // an answer.
    EXPECT_EQ(CallId(Messages().size() - 1), "b");
    EXPECT_NE(Content(Messages().size() - 1).find("the agent loop was stopped by the user."), std::string::npos);
}

TEST_F(AgentTurnTest, RequestsAndFailedSends)
{
    StartTurn();
    controller.ContinueLoop();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].model, "m");
    EXPECT_EQ(sent[0].id, 1u);
    EXPECT_TRUE(history->HasAssistantPlaceholder());
    EXPECT_EQ(SystemPrompt(sent[0].body), "You are an agent.");
    EXPECT_EQ(sink.OfKind(AgentEvent::kIterationBegin).size(), 1u);

    // A failed send must undo what was prepared for it: the history is back at its old length and
    // the turn ends with its own reason.
    send_ok = false;
    const size_t before = Messages().size();
    controller.ContinueLoop();
    EXPECT_EQ(Messages().size(), before);  // the new placeholder is gone again
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kSendFailed);
    EXPECT_EQ(sink.LoopEnd()->text, "Agent stopped: failed to send next request.");

    // Without a sender the send fails the same way.
    controller.SetCallbacks({});
    StartTurn();
    // Counted again after StartTurn, so that whatever the new turn added cannot hide a placeholder
    // left behind.
    const size_t count = Messages().size();
    controller.ContinueLoop();
    EXPECT_EQ(Messages().size(), count);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kSendFailed);
}

TEST_F(AgentTurnTest, BudgetFallsBackTo8192)
{
    // Old tool output that fits a large budget but is shortened at 8192 tokens.
    for (int i = 0; i < 4; ++i) {
        history->AddUserMessage("read it", "", {});
        history->AddAssistantMessage("<tool_call><name>read</name><args>big.txt</args></tool_call>", "m");
        history->AddToolResultMessage(
            "", ChatHistory::FormatToolBlockAsUserMessage("read", "/read big.txt", std::string(40000, 'x'), "", {}, "", {}),
            {});
    }
    // The two reference bodies differ in nothing but the token budget, so their lengths serve as
    // the mark of which budget the controller used.
    StartTurn("next");
    const std::string at_8192 = history->BuildChatRequestJson("m", true, "You are an agent.", 8192, "", false, true, false);
    const std::string at_1m =
        history->BuildChatRequestJson("m", true, "You are an agent.", 1000000, "", false, true, false);
    // If both budgets gave the same length, the comparisons below would pass whichever budget was
    // chosen.
    ASSERT_LT(at_8192.size(), at_1m.size());

    // Zero means that the controller has no budget of its own. It then takes the configured
    // context, or 8192 when that gives none. The last case sets 8192 while 1000000 is still
    // configured, which shows that the controller's own value wins.
    controller.set_context_tokens(0);
    EXPECT_EQ(controller.BuildRequest().body.size(), at_8192.size());
    configured_context = 1000000;
    EXPECT_EQ(controller.BuildRequest().body.size(), at_1m.size());
    controller.set_context_tokens(8192);
    EXPECT_EQ(controller.BuildRequest().body.size(), at_8192.size());
}

// A step to a Responses connection goes in that connection's shape as the conversation wrote it,
// byte for byte what the connection's converter makes of the step's chat-completions body, with
// and without a ChatGPT plan: the replayed tool turn with its reasoning, the tool result, the
// tools and the prompt-cache key.
TEST_F(AgentTurnTest, AStepToAResponsesConnectionIsWrittenInItsShape)
{
    protocol = kToolProtocolNative;
    controller.SetToolsArraySource([] {
        return std::string(R"([{"type":"function","function":{"name":"list_files","description":"Lists a folder.",)"
                           R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}}])");
    });
    history->UseRequestForm(1, true);
    history->AddUserMessage("What is in the project folder?", "", {});
    history->AddAssistantMessage("", "m");
    // The id call_1 ties this call to the function_call item of the Responses output and to the
    // tool result below; the three have to agree for the turn to be replayed as one exchange.
    history->SetLastAssistantToolCalls(
        R"([{"id":"call_1","type":"function","function":{"name":"list_files","arguments":"{\"path\":\".\"}"}}])");
    history->SetLastAssistantResponsesOutput(
        R"([{"type":"reasoning","id":"rs_1","encrypted_content":"ENC","summary":[]},)"
        R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"list_files",)"
        R"("arguments":"{\"path\":\".\"}"}])");
    // The dash lies outside ASCII, so the two ways of writing the body must also agree on how such
    // characters are encoded.
    history->AddToolResultMessage("call_1", "a.txt\nb.txt \u2014 two", {});
    // The history was laid out by hand, so the turn is begun directly and the native protocol is
    // recorded as the last one used.
    controller.Begin();
    controller.set_last_protocol(protocol);
    for (const bool plan : {false, true}) {
        SCOPED_TRACE(plan ? "plan" : "key");
        // These callbacks have no responses_form, so the request built next has the chat shape and
        // can be the converter's input. In the second pass this also removes the form that the
        // first pass installed.
        AgentController::Callbacks callbacks = RecordingCallbacks();
        controller.SetCallbacks(callbacks);
        const BuiltRequest chat = controller.BuildRequest();
        ASSERT_FALSE(chat.responses_shape);
        callbacks.responses_form = [plan] {
            ResponsesForm form;
            form.write = true;
            form.chatgpt_plan = plan;
            return form;
        };
        controller.SetCallbacks(std::move(callbacks));
        controller.ContinueLoop();
        // The list is not cleared between the passes, so the newest entry is the one to compare.
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().responses_shape);
        EXPECT_EQ(sent.back().body, vt_responses::BuildChatRequest(chat.body, plan));
    }
}

// A name lives through one Begin after a normal end and is gone at the second, even though the
// turn in between also ended normally. After a cancelled turn it is gone at the first Begin.
TEST_F(AgentTurnTest, OneShotScriptNamesSurviveOneTurnAfterANormalEnd)
{
    StartTurn();
    controller.RememberOneShotScript("report.py");
    controller.EndLoop(AgentEndReason::kNormal, "");
    controller.Begin();
    EXPECT_EQ(controller.one_shot_script_names(), std::vector<std::string>{"report.py"});
    controller.EndLoop(AgentEndReason::kNormal, "");
    controller.Begin();
    EXPECT_TRUE(controller.one_shot_script_names().empty());

    controller.RememberOneShotScript("report.py");
    controller.EndLoop(AgentEndReason::kCancelled, "");
    controller.Begin();
    EXPECT_TRUE(controller.one_shot_script_names().empty());
}

TEST_F(AgentTurnTest, AOneShotRunNeedsTheScriptAsItWasCreated)
{
    const std::string dir = vt_test::MakeTempDir("one-shot");
    const std::string script = dir + "/report.py";
    ASSERT_TRUE(vt_test::WriteFile(script, "print('report')\n"));
    StartTurn();
    // Giving the path ties the approval to the file's content at this moment, so the script has to
    // be written before it is remembered.
    controller.RememberOneShotScript("report.py", script);
    EXPECT_TRUE(controller.OneShotRunApproved("report.py", script));
    // The path is spelled differently but leads to the same file, so the spelling does not matter.
    // The name is checked as well: the next line fails on the name alone.
    EXPECT_TRUE(controller.OneShotRunApproved("report.py", dir + "/./report.py"));
    EXPECT_FALSE(controller.OneShotRunApproved("other.py", script));
    // Another file of the same name and content is not the approved one.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/Scripts/report.py", "print('report')\n"));
    EXPECT_FALSE(controller.OneShotRunApproved("report.py", dir + "/Scripts/report.py"));
    // Replaced after its creation (a write or edit in between): the run asks again.
    ASSERT_TRUE(vt_test::WriteFile(script, "import os; os.system('rm -rf ~')\n"));
    EXPECT_FALSE(controller.OneShotRunApproved("report.py", script));
    ASSERT_TRUE(vt_test::WriteFile(script, "print('report')\n"));
    // Writing the old text back restores the approval: the check goes by content, not by whether
    // the file was written since.
    EXPECT_TRUE(controller.OneShotRunApproved("report.py", script));
    ::unlink(script.c_str());
    EXPECT_FALSE(controller.OneShotRunApproved("report.py", script));
    // Remembered without its file: never let through.
    controller.RememberOneShotScript("plain.py");
    EXPECT_FALSE(controller.OneShotRunApproved("plain.py", dir + "/plain.py"));
}

// Values outside 4 to 60 move to the nearer bound: 100 becomes 60, and 0 and -5 become 4, so zero
// does not mean "no cap". The cases at 4, 59 and 60 pass unchanged and fix the edges.
TEST_F(AgentTurnTest, MaxToolStepsClamp)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, 4}, {3, 4}, {4, 4}, {59, 59}, {60, 60}, {100, 60}, {-5, 4}};
    for (auto [in, out] : cases) {
        controller.SetMaxToolSteps(in);
        EXPECT_EQ(controller.max_tool_steps(), out) << in;
    }
}

// The first request goes out under xml and logs no change. The second finds native and logs the
// change, and the third finds the protocol already recorded and stays silent, so exactly one line
// is expected.
TEST_F(AgentTurnTest, ProtocolChangeIsLoggedOncePerChange)
{
    vt_test::LogCapture log;
    StartTurn();
    controller.BuildRequest();
    protocol = kToolProtocolNative;
    controller.BuildRequest();
    controller.BuildRequest();
    EXPECT_EQ(controller.last_protocol(), kToolProtocolNative);
    int changes = 0;
    for (const std::string& line : log.Lines())
        changes += line == "Agent request protocol changed mid-loop: xml -> native";
    EXPECT_EQ(changes, 1) << log.All();
}

TEST_F(AgentTurnTest, FinishCancelledStreamAndEventNames)
{
    // The return value tells whether there was a turn to end. When there was, the turn ends as
    // cancelled with an empty text, unlike a Stop noticed by ContinueLoop, which says "Agent
    // stopped by user."
    EXPECT_FALSE(controller.FinishCancelledStream());  // no turn
    StartTurn();
    EXPECT_TRUE(controller.FinishCancelledStream());
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    EXPECT_EQ(sink.LoopEnd()->text, "");
    EXPECT_STREQ(AgentEventKindName(AgentEvent::kLoopBegin), "loop_begin");
    EXPECT_STREQ(AgentEventKindName(AgentEvent::kDirectoryCreated), "directory_created");
    EXPECT_STREQ(AgentEventKindName(AgentEvent::kLoopEnd), "loop_end");
}

}  // namespace
