// Whole agent turns without a window: the chat client streams each reply from the stand-in
// llama-server over a real socket, the tools really run (the generic worker thread, zsh), their
// completions come back through the result router, and the loop asks the model again.
#include <filesystem>

#include "tests/tools/handlers/live_turn.h"
#include "tools/python/python_env.h"

namespace {

using vt_test::LiveTurn;

TEST_F(LiveTurn, TextProtocolReadRunsOnTheWorkerAndIsFedBack)
{
    RunTurn(Scenario({
        Reply(R"({"content":["<tool_call><name>read</name>","<args>notes.txt</args></tool_call>"],)"
              R"("finish_reason":"stop","done":true})"),
        Reply(R"({"content":["It says hello."],"finish_reason":"stop","done":true})"),
    }));
    const std::string fed = FedBack();
    EXPECT_NE(fed.find("hello"), std::string::npos) << fed;
    EXPECT_NE(fed.find("[agent tool step 1 of 40 this turn]"), std::string::npos) << fed;

    std::vector<uint32_t> kinds;
    for (const AgentEvent& e : sink.events)
        if (e.kind != AgentEvent::kTurnComplete && e.kind != AgentEvent::kError)
            kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{AgentEvent::kLoopBegin, AgentEvent::kToolCall, AgentEvent::kAgentStatus,
                                            AgentEvent::kToolOutput, AgentEvent::kIterationBegin,
                                            AgentEvent::kLoopEnd}));
    const auto calls = sink.OfKind(AgentEvent::kToolCall);
    const auto statuses = sink.OfKind(AgentEvent::kAgentStatus);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(calls[0]->command_echo, "/read notes.txt");
    EXPECT_TRUE(statuses[0]->block.running);
}

TEST_F(LiveTurn, NativeCallIsAnsweredByItsId)
{
    protocol = kToolProtocolNative;
    RunTurn(Scenario({
        Reply(R"({"tool_calls":[[{"index":0,"id":"call_1","type":"function","function":{"name":"read",)"
              R"("arguments":"{\"path\":\"notes.txt\"}"}}]],"finish_reason":"tool_calls","done":true})"),
        Reply(R"({"content":["It says hello."],"finish_reason":"stop","done":true})"),
    }));
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);

    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[0]->has("tools"));
    EXPECT_EQ(requests[0]->getArray("tools")->size(), 41u);
    auto messages = requests[1]->getArray("messages");
    bool call_seen = false;
    bool answer_seen = false;
    for (size_t i = 0; i < messages->size(); ++i) {
        auto m = messages->getObject(static_cast<unsigned>(i));
        if (m->has("tool_calls"))
            call_seen = m->getArray("tool_calls")->getObject(0)->getValue<std::string>("id") == "call_1";
        if (m->optValue<std::string>("tool_call_id", "") == "call_1")
            answer_seen = m->getValue<std::string>("content").find("hello") != std::string::npos;
    }
    EXPECT_TRUE(call_seen);
    EXPECT_TRUE(answer_seen);
}

// A script the user approved on its card runs as the card saw it: rewritten while the card waits,
// it does not run (no marker of either text is written) and the model is told to ask again;
// left alone, the approved bytes run as the script would, beside its own modules.
void RunApprovedScript(LiveTurn& t, bool rewritten)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    const std::string scripts = std::filesystem::path(t.workspace).parent_path().string() + "/Scripts";
    const auto script = [&](const std::string& marker) {
        return "import os, helper\nopen(os.path.join(os.path.dirname(__file__), '" + marker +
               "'), 'w').write(helper.WORD + __name__)\n";
    };
    vt_test::WriteFile(scripts + "/helper.py", "WORD = 'ran as '\n");
    vt_test::WriteFile(scripts + "/swap.py", script("approved.txt"));
    t.on_card = [&] {
        const AgentEvent* card = t.sink.OfKind(AgentEvent::kApprovalRequired).back();
        EXPECT_NE(card->block.output.find("Script that will run: "), std::string::npos)
            << card->block.output;
        if (rewritten)
            vt_test::WriteFile(scripts + "/swap.py", script("swapped.txt"));
        t.controller.ApprovePendingTool(false);
    };
    t.RunTurn(LiveTurn::Scenario({
        LiveTurn::Reply(R"({"content":["<tool_call><name>python_run_script</name><args>swap.py</args></tool_call>"],)"
                        R"("finish_reason":"stop","done":true})"),
        LiveTurn::Reply(R"({"content":["Done."],"finish_reason":"stop","done":true})"),
    }));
    const std::string fed = t.FedBack();
    EXPECT_FALSE(std::filesystem::exists(scripts + "/swapped.txt")) << "the rewritten script never ran";
    if (rewritten) {
        EXPECT_FALSE(std::filesystem::exists(scripts + "/approved.txt"));
        EXPECT_NE(fed.find("changed after its approval card was shown"), std::string::npos) << fed;
    } else {
        EXPECT_EQ(vt_test::ReadFile(scripts + "/approved.txt"), "ran as __main__") << fed;
    }
}

TEST_F(LiveTurn, AScriptRewrittenWhileItsCardWaitsDoesNotRun)
{
    RunApprovedScript(*this, true);
}

TEST_F(LiveTurn, AnApprovedScriptRunsAsItsCardSawIt)
{
    RunApprovedScript(*this, false);
}

TEST_F(LiveTurn, ShellCommandRunsInZshAndReportsItsExit)
{
    RunTurn(Scenario({
        Reply(R"({"content":["<tool_call><name>shell</name><args>@timeout=20\necho hi</args></tool_call>"],)"
              R"("finish_reason":"stop","done":true})"),
        Reply(R"({"content":["Done."],"finish_reason":"stop","done":true})"),
    }));
    const std::string fed = FedBack();
    EXPECT_NE(fed.find("exit 0"), std::string::npos) << fed;
    EXPECT_NE(fed.find("hi"), std::string::npos) << fed;
    const auto outputs = sink.OfKind(AgentEvent::kToolOutput);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0]->block.chips.size(), 2u);
    EXPECT_TRUE(outputs[0]->block.chips[1].ends_with("s"));
    const auto statuses = sink.OfKind(AgentEvent::kAgentStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]->block.timeout_seconds, 20);
}

}  // namespace
