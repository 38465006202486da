// Recording the user turn and starting its request: the session header with an injected clock,
// the tools array by target and protocol, the image-model and reasoning notices, a failed start.
#include <wx/button.h>

#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"

using vt_main_test::ChatTurnTest;

namespace {

class UserTurnTest : public ChatTurnTest {
protected:
    void TearDown() override
    {
        MyFrame::clockHook = nullptr;
        ChatTurnTest::TearDown();
    }

    void ActivateRemoteTarget(int32_t protocol, bool imageOutput, const std::string& model, int32_t dialect)
    {
        InferenceTarget target;
        target.base_url = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
        target.is_local = false;
        target.model = model;
        target.tool_protocol = protocol;
        target.image_output = imageOutput;
        target.reasoning_dialect = dialect;
        service->ActivateRemoteTarget(target, "remote:test/" + model);
    }
};

}  // namespace

TEST_F(UserTurnTest, TheTurnIsRecordedWithItsHeaderAndTheFirstRequestIsOne)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    MyFrame::clockHook = [] { return std::time_t{1780000000}; };
    MyFrame* f = Open();
    ActivateRemoteTarget(kToolProtocolNative, false, "remote-model", 0);
    Type(f, "What time is it?");
    Send(f);
    EXPECT_EQ(Composer(f), "");
    EXPECT_TRUE(Shows(f, "What time is it?"));
    ASSERT_GE(Internals(f).chatHistory->GetMessageCount(), 1u);
    const auto& user = Internals(f).chatHistory->GetMessages().front();
    EXPECT_EQ(user->getValue<std::string>("content"),
              "[Session context: current local date/time is Thursday, May 28, 2026, 08:26 PM. Dates are m/d/yyyy. "
              "Trust this over any internal assumption about today's date.]\n\nWhat time is it?");
    EXPECT_EQ(Internals(f).currentRequestId, 1u);
    EXPECT_FALSE(Internals(f).chatHistory->FilePath().empty());
    // The closed port answers with a connection error, which ends the turn.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }));
}

TEST_F(UserTurnTest, ToolsArrayByTargetAndProtocol)
{
    MyFrame* f = Open();
    Internals(f).agentMode = true;
    const struct {
        const char* name;
        bool remote;
        int32_t remoteProtocol;
        ToolProtocol localProtocol;
        bool imageOutput;
        bool toolsSent;
        const char* notice;
    } cases[] = {
        // Local cases first: a remote selection stays the service's target afterwards.
        {"local xml", false, 0, kToolProtocolXml, false, false, nullptr},
        {"local unknown", false, 0, kToolProtocolUnknown, false, false, nullptr},
        {"local native", false, 0, kToolProtocolNative, false, true, nullptr},
        {"remote without a protocol", true, kToolProtocolUnknown, kToolProtocolUnknown, false, true, nullptr},
        {"remote xml", true, kToolProtocolXml, kToolProtocolUnknown, false, false, nullptr},
        {"remote image model", true, kToolProtocolNative, kToolProtocolUnknown, true, false,
         "image model: agent tools are disabled for this turn."},
    };
    for (const auto& c : cases) {
        if (c.remote)
            ActivateRemoteTarget(c.remoteProtocol, c.imageOutput, "remote-model", 0);
        else
            service->StopLocalServer();
        vt_test::PumpEvents(10);
        Internals(f).chatDisplay->Clear();
        Internals(f).chatHistory->Clear();
        // A remote chat follows whatever the service has selected; a local one is bound to its file.
        if (c.remote)
            Internals(f).modelSwitcher->ClearConversationPreference();
        else
            Internals(f).modelSwitcher->SetConversationPreferredLocalModel(ServerManager::GetModelsDir() +
                                                                           "/absent.gguf");
        Internals(f).toolProtocol = c.localProtocol;
        Internals(f).PrepareAndRecordUserTurn("list the files", false);
        Internals(f).StartAssistantResponseForPreparedTurn();
        EXPECT_EQ(Internals(f).chatHistory->LastRequestBreakdown().tools_bytes > 0, c.toolsSent) << c.name;
        if (c.notice)
            EXPECT_TRUE(Shows(f, c.notice)) << c.name;
        if (!c.remote) {
            // A local model that is not loaded: the request does not start and the turn ends.
            EXPECT_TRUE(Shows(f, "Failed to start chat request")) << c.name << "\n" << Transcript(f);
            EXPECT_FALSE(Internals(f).chatHistory->HasAssistantPlaceholder()) << c.name;
            EXPECT_TRUE(Internals(f).chatHistory->IsLastMessageRole("user")) << c.name;
            EXPECT_FALSE(Internals(f).agentController->running()) << c.name;
            EXPECT_EQ(Internals(f).turnState, 0) << c.name;
        }
        // A remote request fails at the closed port and would be retried: Stop ends the turn.
        wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
        Internals(f).OnStopGeneration(stop);
        ASSERT_TRUE(vt_test::PumpUntil([f] {
            return Internals(f).turnState == 0 && !Internals(f).agentController->running();
        })) << c.name;
    }
}

TEST_F(UserTurnTest, ThinkingOffTurnsLowForTheModelThatRefusesIt)
{
    MyFrame* f = Open();
    ChatHistoryTestAccess::Settings(*Internals(f).chatHistory).thinking = ChatFileSettings::kThinkOff;
    ActivateRemoteTarget(kToolProtocolNative, false, "gpt-6-astra", 1);
    const int64_t before = Internals(f).chatHistory->ChangeCount();
    Type(f, "hello");
    Send(f);
    EXPECT_EQ(Internals(f).chatHistory->Settings().thinking, ChatFileSettings::kThinkLow);
    EXPECT_GT(Internals(f).chatHistory->ChangeCount(), before);
    EXPECT_TRUE(Shows(f, "This model does not support Thinking Off. Changed this conversation to Low, its lowest "
                         "supported reasoning effort."));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }));
    // Saved at once, and again at the end of the turn (by the background writer).
    Internals(f).conversationController->WaitForPendingSaves();
    EXPECT_NE(vt_test::ReadFile(Internals(f).chatHistory->FilePath()).find("hello"), std::string::npos);
}
