// A window against the stand-in llama-server over a real socket: a streamed reply with timings,
// a server error and a closed port, each typed into the composer and sent.
#include <sys/stat.h>
#include <unistd.h>

#include "server/server_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "tools/handlers/tool_families.h"

using vt_main_test::ChatTurnTest;

namespace {

class ChatTurnServerTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        requestLog = UseStandInServer(Replies());
    }

    // The stand-in's answers to chat requests, in order; the first one answers the window's
    // tool-protocol probe.
    virtual std::string Replies() const
    {
        return R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["Hel", "lo ", "there"], "finish_reason": "stop", "usage": true,
                        "timings": true, "done": true}},
              {"status": 500, "body_json": {"error": {"message": "boom"}}})";
    }

    void SendAndWait(MyFrame* f, const std::string& text)
    {
        Type(f, text);
        Send(f);
        EXPECT_EQ(Composer(f), "") << text;
        ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    }

    std::string requestLog;
};

}  // namespace

TEST_F(ChatTurnServerTest, StreamedReplyServerErrorAndClosedPort)
{
    StartServer();
    MyFrame* f = Open();
    // The window first learns the model's tool protocol (the scenario's first answer).
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));

    SendAndWait(f, "Say hello");
    EXPECT_TRUE(Shows(f, "Say hello"));
    EXPECT_TRUE(Shows(f, "Hello there")) << Transcript(f);
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "Hello there");
    EXPECT_TRUE(Internals(f).lastTurnStats.server_timings);
    EXPECT_EQ(Internals(f).currentRequestId, 1u);
    const std::string requests = vt_test::ReadFile(requestLog);
    EXPECT_NE(requests.find("Say hello"), std::string::npos);
    EXPECT_NE(requests.find("[Session context: current local date/time is "), std::string::npos);
    // The conversation was saved at the end of the turn (by the background writer).
    ASSERT_FALSE(Internals(f).chatHistory->FilePath().empty());
    Internals(f).conversationController->WaitForPendingSaves();
    EXPECT_NE(vt_test::ReadFile(Internals(f).chatHistory->FilePath()).find("Hello there"), std::string::npos);

    SendAndWait(f, "Again");
    EXPECT_TRUE(Shows(f, "Error: API Error (500)")) << Transcript(f);
    EXPECT_FALSE(Internals(f).chatHistory->HasAssistantPlaceholder());

    // The chat leaves its local model and follows the remote selection.
    ActivateRemote(vt_test::FreePort());
    Internals(f).modelSwitcher->ClearConversationPreference();
    vt_test::PumpEvents(20);
    SendAndWait(f, "Anyone there?");
    EXPECT_TRUE(Shows(f, "Connection to the model endpoint failed (")) << Transcript(f);
    EXPECT_FALSE(Internals(f).topWidgets.statusDot->active);
}

namespace {

// An agent turn in which the model reads a file and the shell lists a folder: both run on the
// window's executors and their results go back to the model in the next request.
class AgentTurnServerTest : public ChatTurnServerTest {
protected:
    // As at start-up: the tool families hand over their handlers before the tool table is built.
    AgentTurnServerTest() { tool_handlers::InstallBuiltinTools(); }

    std::string Replies() const override
    {
        return R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["<tool_call><name>read</name>", "<args>notes.txt</args></tool_call>"],
                        "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["<tool_call><name>shell</name>", "<args>ls</args></tool_call>"],
                        "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["Your notes say hello."], "finish_reason": "stop", "done": true}})";
    }
};

}  // namespace

TEST_F(AgentTurnServerTest, ToolCallsRunOnTheWindowsExecutorsAndFeedTheNextRequest)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    const std::string folder = vt_test::MakeTempDir("agent-folder");
    ASSERT_TRUE(vt_test::WriteFile(folder + "/notes.txt", "hello from the notes file\n"));
    ASSERT_TRUE(vt_test::WriteFile(folder + "/listed-by-shell.txt", "x"));
    Internals(f).HandleSlashCd(folder);  // the user's choice of working folder
    wxCommandEvent click(wxEVT_BUTTON, Internals(f).agentButton->GetId());
    click.SetEventObject(Internals(f).agentButton);
    Internals(f).agentButton->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(Internals(f).agentMode);

    SendAndWait(f, "What do my notes say?");
    EXPECT_TRUE(Shows(f, "Your notes say hello.")) << Transcript(f);
    const std::string requests = vt_test::ReadFile(requestLog);
    EXPECT_NE(requests.find("hello from the notes file"), std::string::npos) << requests;
    EXPECT_NE(requests.find("listed-by-shell.txt"), std::string::npos) << requests;
    EXPECT_FALSE(Internals(f).agentController->running());
}

namespace {

// A local model of 4,096 tokens whose server counts a chat at far more tokens than the window's
// first estimate: the second question is refused, then sent again with the older turn left out.
class ContextRefusalTest : public ChatTurnServerTest {
protected:
    static std::string LongReply()
    {
        std::string text = "LONGREPLY";
        for (int i = 0; text.size() < 6000; ++i)
            text += " w" + std::to_string(i);
        return text;
    }

    static std::string Refusal()
    {
        return R"({"status": 400, "body_json": {"error": {"code": 400, "type": "exceed_context_size_error",
                   "message": "the request exceeds the available context size, try increasing it",
                   "n_prompt_tokens": 5200, "n_ctx": 4096}}})";
    }

    std::string Replies() const override
    {
        return R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": [")" + LongReply() + R"("], "finish_reason": "stop", "done": true}},
              )" + Refusal() + R"(,
              {"chat": {"content": ["fits now"], "finish_reason": "stop", "done": true}})";
    }
};

class NewestAloneTest : public ContextRefusalTest {
protected:
    std::string Replies() const override
    {
        return R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},)" + Refusal();
    }
};

}  // namespace

TEST_F(ContextRefusalTest, ARefusedTurnIsSentAgainWithMoreLeftOut)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    ASSERT_EQ(Internals(f).ContextWindowTokens(), 4096);
    SendAndWait(f, "first question");
    ASSERT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), LongReply());
    SendAndWait(f, "second question");

    EXPECT_TRUE(Shows(f, "The model's server counted this request at 5,200 tokens, more than the 4,096 its context "
                         "holds: sending it again with more of the oldest messages left out."))
        << Transcript(f);
    EXPECT_TRUE(Shows(f, "fits now"));
    const std::vector<std::string> bodies = ChatRequestBodies(requestLog);
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_NE(bodies[2].find("LONGREPLY"), std::string::npos);
    EXPECT_EQ(bodies[3].find("LONGREPLY"), std::string::npos);
    EXPECT_NE(bodies[3].find("oldest messages of this conversation are left out"), std::string::npos);
    EXPECT_NE(bodies[3].find("second question"), std::string::npos);
    // Nothing of the chat is lost: it holds every turn, on disk as in the window.
    Internals(f).conversationController->WaitForPendingSaves();
    const std::string saved = vt_test::ReadFile(Internals(f).chatHistory->FilePath());
    for (const char* text : {"first question", "LONGREPLY", "second question", "fits now"})
        EXPECT_NE(saved.find(text), std::string::npos) << text;
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "fits now");
}

TEST_F(NewestAloneTest, ANewestTurnTooLongAloneIsSaidInWordsAndTheMeterAgrees)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    SendAndWait(f, "only question");
    EXPECT_TRUE(Shows(f, "The request is too long for the model's context window: it needs 5,200 tokens and the "
                         "model's context holds 4,096. Nothing older was sent with it, so this message alone, with "
                         "the chat's instructions, is more than the context holds."))
        << Transcript(f);
    EXPECT_EQ(ChatRequestBodies(requestLog).size(), 2u);
    const context_meter::ContextUsage usage = Internals(f).ComputeContextUsage();
    EXPECT_EQ(usage.used_tokens, 5200);
    EXPECT_TRUE(usage.exact);
    EXPECT_EQ(context_meter::MeterLabel(usage, false), "ctx 5.2k/4.1k");
}

namespace {

// A reply that streams a part and then pauses without ending.
class PausedReplyTest : public ChatTurnServerTest {
protected:
    std::string Replies() const override
    {
        return R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["The first part, ", "and no more."], "done": false},
               "steps": [{"stall_ms": 120000}]})";
    }
};

}  // namespace

// A window closed while its reply pauses saves the part that arrived marked as cut off, as a
// killed program leaves it, and the reopened chat shows the mark.
TEST_F(PausedReplyTest, AWindowClosedMidReplySavesItMarkedAsCutOff)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Type(f, "Tell me more");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Shows(f, "The first part, and no more."); })) << Transcript(f);
    const std::string path = Internals(f).chatHistory->FilePath();
    const std::weak_ptr<std::atomic<bool>> alive = Internals(f).alive;
    EXPECT_TRUE(f->Close(false));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !alive.lock() || !alive.lock()->load(); }));

    ChatHistory saved;
    std::vector<std::string> models;
    ASSERT_TRUE(saved.LoadFromFile(path, models)) << vt_test::ReadFile(path);
    ASSERT_EQ(saved.GetMessageCount(), 2u) << vt_test::ReadFile(path);
    EXPECT_EQ(saved.GetLastAssistantMessage(), "The first part, and no more.");
    const std::string cut(reply_journal::kCutNotice);
    EXPECT_EQ(ChatHistory::GetMessageNotice(saved.GetMessages().back()), cut);
    MyFrame* g = Open();
    ASSERT_TRUE(Internals(g).conversationController->LoadConversationFromPath(path));
    vt_test::PumpUntil([g] { return !Internals(g).chatDisplay->IsReplayPending(); }, 10000);
    EXPECT_TRUE(Shows(g, cut)) << Transcript(g);
}
