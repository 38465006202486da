// The context meter and the statistics logs in a real window against the stand-in llama-server:
// a reply writes both logs and anchors the meter; the chat reopened in a new window gets its
// latest reply and last request back from them; an agent turn sends no more than the context the
// server serves.
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/JSON/Parser.h>
#include <wx/stattext.h>

#include "agent/system_prompt.h"
#include "server/server_manager.h"
#include "conversation/records/turn_stats.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"

using vt_main_test::ChatTurnTest;

namespace {

class ContextMeterWindowTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["Hel", "lo ", "there"], "finish_reason": "stop", "usage": true,
                        "timings": true, "done": true}})");
    }

    static std::string Label(MyFrame* f) { return Internals(f).topWidgets.contextLabel->GetLabel().utf8_string(); }
};

}  // namespace

TEST_F(ContextMeterWindowTest, AReplyIsLoggedAnchorsTheMeterAndComesBackWithTheChat)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    EXPECT_TRUE(Internals(f).topWidgets.contextLabel->IsShown());
    EXPECT_EQ(Label(f).rfind("ctx ~", 0), 0u) << Label(f);

    Type(f, "Say hello");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    ASSERT_TRUE(Shows(f, "Hello there")) << Transcript(f);

    // The server's count: 53 prompt tokens and the 5 of the reply, exact, against the context the
    // server reports it serves (the stand-in's 4,096, not the 8,192 asked for).
    EXPECT_EQ(Label(f), "ctx 58/4.1k");
    const std::string tooltip = Internals(f).topWidgets.contextLabel->GetToolTipText().utf8_string();
    const std::string summary = Internals(f).lastTurnStats.OneLineSummary();
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(tooltip.substr(tooltip.size() - summary.size()), summary);
    // Typing one character marks the count as an estimate; the number stays.
    Type(f, "x");
    Internals(f).RefreshContextMeter();
    EXPECT_EQ(Label(f), "ctx ~58/4.1k");
    Type(f, "");
    Internals(f).RefreshContextMeter();

    // Both logs in the chat folder, written by the chat's background writer.
    Internals(f).conversationController->WaitForPendingSaves();
    const std::string path = Internals(f).chatHistory->FilePath();
    ASSERT_FALSE(path.empty());
    const std::string folder = ChatHistory::GetChatFolder(path);
    const std::string stats = vt_test::ReadFile(folder + "/turn_stats.tsv");
    const std::vector<TurnStats> rows = TurnStats::ParseTsv(stats, 0);
    ASSERT_EQ(rows.size(), 1u) << stats;
    EXPECT_EQ(stats.rfind(TurnStats::TsvHeader() + "\n", 0), 0u);
    EXPECT_EQ(rows[0].prompt_tokens, 53);
    EXPECT_EQ(rows[0].completion_tokens, 5);
    EXPECT_TRUE(rows[0].server_timings);
    EXPECT_EQ(rows[0].model_remote, 0);
    const std::string calibration = vt_test::ReadFile(folder + "/ctx_calibration.tsv");
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = calibration.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(calibration.substr(start, end - start));
        return out;
    }();
    ASSERT_EQ(lines.size(), 2u) << calibration;
    const std::vector<std::string> cells = TurnStats::SplitTabs(lines[1]);
    ASSERT_EQ(cells.size(), 20u);
    EXPECT_EQ(cells[2], std::to_string(Internals(f).chatHistory->LastRequestBytes()));
    EXPECT_EQ(cells[3], "53");

    // Reopened in a new window: the latest reply and the last request come back from the logs.
    const uint64_t requestBytes = Internals(f).chatHistory->LastRequestBytes();
    ASSERT_TRUE(Internals(f).conversationController->AutoSaveConversation(true, true, true));
    EXPECT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    MyFrame* g = Open();
    ASSERT_TRUE(Internals(g).conversationController->LoadConversationFromPath(path));
    vt_test::PumpEvents(20);
    ASSERT_EQ(Internals(g).chatHistory->FilePath(), path);
    EXPECT_EQ(Internals(g).turnStatsList.size(), 1u);
    EXPECT_EQ(Internals(g).lastTurnStats.prompt_tokens, 53);
    EXPECT_TRUE(Internals(g).lastTurnStats.server_timings);
    EXPECT_TRUE(Internals(g).breakdownRestoredFromLog);
    EXPECT_EQ(Internals(g).reportedPromptTokens, 53);
    EXPECT_EQ(Internals(g).lastBreakdown.req_bytes, requestBytes);
    // The count is an estimate again until the next reply; the tooltip keeps the last reply.
    EXPECT_EQ(Label(g).rfind("ctx ~", 0), 0u) << Label(g);
    const std::string reopened = Internals(g).topWidgets.contextLabel->GetToolTipText().utf8_string();
    EXPECT_NE(reopened.find("Last reply: "), std::string::npos);
    const HudModel hud = context_stats::BuildContextHudModel(Internals(g).BuildHudInputs());
    const HudRow& source = hud.sections.front().rows.back();
    EXPECT_EQ(source.label, "Source");
    EXPECT_EQ(source.value.rfind("estimate (chat reopened; exact after the next reply)", 0), 0u) << source.value;
}

namespace {

class ServedContextAgentTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        // After the protocol probe, llama-server's refusal of a prompt longer than its context.
        requestLog = UseStandInServer(
            R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
               {"status": 400, "body": "{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, try increasing it\",\"type\":\"exceed_context_size_error\",\"n_prompt_tokens\":13020,\"n_ctx\":4096}}"})");
    }

    std::vector<std::string> ChatRequestBodies() const { return ChatTurnTest::ChatRequestBodies(requestLog); }

    std::string requestLog;
};

}  // namespace

// An agent turn on the local model measures against the context its server reports (the
// stand-in's 4,096, half of the 8,192 asked for): a long chat leaves its oldest turns out, a
// message too long to fit on its own is not sent, and the server's refusal of a prompt still too
// long (the agent's instructions alone are about 11,000 tokens) is said in words.
TEST_F(ServedContextAgentTest, AnAgentTurnSendsNoMoreThanTheServedContext)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    ASSERT_EQ(Internals(f).modelSwitcher->ConversationContextTokens(), 4096);
    Internals(f).agentMode = true;
    const struct {
        const char* name;
        int oldTurns;         // earlier turns of 4 KB each in the chat
        size_t messageBytes;  // the new message's length
        bool sent;
    } rows[] = {
        {"a chat of about 13,000 tokens", 10, 100, true},
        {"a message of about 13,000 tokens", 0, 40000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Internals(f).chatDisplay->Clear();
        Internals(f).chatHistory->Clear();
        for (int i = 0; i < row.oldTurns; ++i) {
            Internals(f).chatHistory->AddUserMessage(
                "old-question-" + std::to_string(100 + i) + " " + std::string(2000, 'q'), "", {});
            Internals(f).chatHistory->AddAssistantMessage("old-answer " + std::string(2000, 'a'), "tiny.gguf");
        }
        const size_t before = ChatRequestBodies().size();
        Type(f, "newest question " + std::string(row.messageBytes, 'n'));
        Send(f);
        ASSERT_TRUE(vt_test::PumpUntil([f] {
            return Internals(f).turnState == 0 && !Internals(f).agentController->running();
        })) << Transcript(f).substr(0, 2000);
        const std::vector<std::string> bodies = ChatRequestBodies();
        if (!row.sent) {
            EXPECT_EQ(bodies.size(), before);
            EXPECT_TRUE(Shows(f, "Nothing was sent: with agent mode's instructions, this request is too long for the "
                                 "model's context window"))
                << Transcript(f).substr(0, 2000);
            EXPECT_TRUE(Shows(f, kAgentContextAdvice));
            continue;
        }
        ASSERT_EQ(bodies.size(), before + 1) << Transcript(f).substr(0, 2000);
        const std::string& body = bodies.back();
        EXPECT_NE(body.find("newest question"), std::string::npos);
        EXPECT_NE(body.find("oldest messages of this conversation are left out of this request to fit the model's "
                            "context window."),
                  std::string::npos);
        for (int i = 0; i < row.oldTurns; ++i)
            EXPECT_EQ(body.find("old-question-" + std::to_string(100 + i) + " "), std::string::npos) << i;
        EXPECT_TRUE(Shows(f, "The request is too long for the model's context window: it needs 13,020 tokens and "
                             "the model's context holds 4,096."))
            << Transcript(f).substr(0, 2000);
        EXPECT_TRUE(Shows(f, kAgentContextAdvice));
        EXPECT_FALSE(Shows(f, "exceed_context_size_error"));
        EXPECT_FALSE(Shows(f, "API Error (400)"));
    }
}
