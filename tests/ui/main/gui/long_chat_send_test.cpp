// Sending in a long chat just opened: the window builds the next request ahead while the chat
// opens, and the first message sent takes that over instead of walking the whole history; sent
// while that build runs, it waits for it. What goes to the stand-in llama-server is byte for byte
// what a walk of the whole history sends after the same request was built in place.
#include "conversations/gui/conversation_controller.h"
#include "server/gui/model_switcher.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "ui/transcript/gui/chat_display.h"

using vt_main_test::ChatTurnTest;

namespace {

class LongChatSendTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        requestLog = UseStandInServer(
            R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
               {"chat": {"content": ["The ridge trail."], "finish_reason": "stop", "done": true}})");
    }

    // Saves `chat` and opens it in `f`, until its request is being built ahead.
    static void SaveAndOpen(MyFrame* f, ChatHistory& chat)
    {
        const std::string path = ChatHistory::GenerateFilePath();
        ASSERT_TRUE(chat.SaveToFile(path, "tiny.gguf", true, false));
        ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
        ASSERT_TRUE(vt_test::PumpUntil(
            [f, &path] {
                return Internals(f).chatHistory->FilePath() == path &&
                       ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).pending_warmup != nullptr;
            },
            60000));
    }

    std::string requestLog;
};

}  // namespace

TEST_F(LongChatSendTest, TheFirstMessageInAnOpenedLongChatTakesOverTheRequestBuiltAhead)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Internals(f).agentMode = true;

    // 24,000 messages, far beyond the stand-in's 4,096-token context.
    ChatHistory chat;
    ChatHistoryTestAccess::Settings(chat).title = "Trails";
    for (int i = 0; chat.GetMessageCount() < 24000; ++i) {
        chat.AddUserMessage("Question " + std::to_string(i) + ": which trail is shortest?", "", {});
        chat.AddAssistantMessage("The **river** trail, by about a mile. Ask again tomorrow " + std::to_string(i) + ".",
                                 "tiny.gguf");
    }
    ASSERT_NO_FATAL_FAILURE(SaveAndOpen(f, chat));
    ASSERT_EQ(Internals(f).chatHistory->GetMessageCount(), 24000u);

    // Send pressed while the request is built ahead again: the message waits for it.
    ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).pending_warmup.reset();
    Internals(f).StartRequestWarmup();
    ASSERT_TRUE(Internals(f).requestWarmupRunning);
    Type(f, "And the trail after the bridge?");
    Send(f);
    EXPECT_EQ(Internals(f).inputWidgets.sendButton->GetLabel(), "Queued");
    EXPECT_EQ(Internals(f).chatHistory->GetMessageCount(), 24000u);
    ASSERT_TRUE(vt_test::PumpUntil(
        [f] {
            return Internals(f).chatHistory->GetMessageCount() > 24001 && Internals(f).turnState == 0 &&
                !Internals(f).agentController->running();
        },
        30000))
        << Transcript(f).substr(0, 2000);
    EXPECT_TRUE(ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).last_request_built_ahead);
    EXPECT_EQ(Internals(f).inputWidgets.sendButton->GetLabel(), "Send");
    EXPECT_EQ(Composer(f), "");
    EXPECT_TRUE(Shows(f, "The ridge trail."));
    const std::vector<std::string> bodies = ChatRequestBodies(requestLog);
    ASSERT_FALSE(bodies.empty());
    const std::string& sent = bodies.back();
    EXPECT_NE(sent.find("oldest messages of this conversation are left out"), std::string::npos);
    EXPECT_NE(sent.find("And the trail after the bridge?"), std::string::npos);

    // The same requests from the chat as it stood, each by a walk of every message.
    const ChatHistory::MessagePtr question = Internals(f).chatHistory->GetMessages()[24000];
    ChatHistory whole(*Internals(f).chatHistory);
    ChatHistoryTestAccess::Messages(whole).resize(24000);
    RequestMemory& remembered = ChatHistoryTestAccess::Requests(whole);
    remembered.left_out_prefix = {};
    remembered.pending_warmup.reset();
    remembered.sticky_calls_shortened = remembered.sticky_results_elided = remembered.sticky_messages_dropped = 0;
    remembered.elision_spool_cache.clear();
    remembered.elision_spool_by_message.clear();
    const InferenceTarget target = Internals(f).modelSwitcher->ResolveTargetForConversation();
    Internals(f).SetRequestTarget(whole, target);
    const RequestShape shape = Internals(f).NextRequestShape(target);
    whole.BuildChatRequestJson(shape);
    ChatHistoryTestAccess::Messages(whole).push_back(question);
    remembered.left_out_prefix = {};
    EXPECT_EQ(whole.BuildChatRequestJson(shape), sent);
    EXPECT_FALSE(remembered.last_request_built_ahead);
}

// A huge newest reply is copied for the build a slice per event-loop turn: the build still
// completes, and when the reply changes before its copy is done, the build is given up.
TEST_F(LongChatSendTest, AHugeNewestReplyIsCopiedForTheBuildInSlices)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));

    ChatHistory chat;
    ChatHistoryTestAccess::Settings(chat).title = "Trails";
    for (int i = 0; chat.GetMessageCount() < 2000; ++i) {
        chat.AddUserMessage("Question " + std::to_string(i) + ": which trail is shortest?", "", {});
        chat.AddAssistantMessage("The **river** trail, by about a mile. Ask again tomorrow " + std::to_string(i) + ".",
                                 "tiny.gguf");
    }
    std::string reply;
    while (reply.size() < (size_t{9} << 20))
        reply += "The ridge trail climbs for a mile and then follows the river down to the bridge.\n";
    chat.AddUserMessage("Describe every trail.", "", {});
    chat.AddAssistantMessage(reply, "tiny.gguf");
    ASSERT_NO_FATAL_FAILURE(SaveAndOpen(f, chat));

    // The reply changes where it is stored while its copy is made: nothing is built ahead. The
    // events queued meanwhile run first: a slice queued by the one before does not run with them.
    ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).pending_warmup.reset();
    Internals(f).StartRequestWarmup();
    ASSERT_TRUE(Internals(f).requestWarmupRunning);
    wxTheApp->ProcessPendingEvents();
    Internals(f).chatHistory->UpdateLastAssistantMessage("The ridge trail.");
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).requestWarmupRunning; }, 30000));
    EXPECT_EQ(ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).pending_warmup, nullptr);
}

// The build ahead needs a thread of its own. When the system gives none, nothing is built ahead
// and a message that waits for the build is sent all the same.
TEST_F(LongChatSendTest, AMessageWaitingForABuildThatGetsNoThreadIsSentWithoutIt)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));

    ChatHistory chat;
    ChatHistoryTestAccess::Settings(chat).title = "Trails";
    std::string reply;
    while (reply.size() < (size_t{5} << 20))
        reply += "The ridge trail climbs for a mile and then follows the river down to the bridge.\n";
    chat.AddUserMessage("Describe every trail.", "", {});
    chat.AddAssistantMessage(reply, "tiny.gguf");
    chat.AddUserMessage("Which is shortest?", "", {});
    chat.AddAssistantMessage("The river trail.", "tiny.gguf");
    ASSERT_NO_FATAL_FAILURE(SaveAndOpen(f, chat));

    Internals(f).requestWarmupThreadStarter = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).pending_warmup.reset();
    Internals(f).StartRequestWarmup();
    ASSERT_TRUE(Internals(f).requestWarmupRunning);
    Type(f, "And the trail after the bridge?");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil(
        [f] { return Internals(f).chatHistory->GetMessageCount() > 5 && Internals(f).turnState == 0; }, 30000))
        << Internals(f).inputWidgets.sendButton->GetLabel();
    EXPECT_FALSE(Internals(f).requestWarmupRunning);
    EXPECT_FALSE(ChatHistoryTestAccess::Requests(*Internals(f).chatHistory).last_request_built_ahead);
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "The ridge trail.");
}
