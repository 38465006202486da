// One agent turn through a real socket: the chat client streams a reply from the stand-in
// llama-server, the streamed pieces go into the conversation and through the detector as the
// window does, and the finished reply is handed to the controller.
#include "app/base/ascii_trim.h"
#include "agent/tool_call_stream_detector.h"
#include "inference/chat_client.h"
#include "tests/agent/agent_fixture.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"

namespace {

using vt_test::AgentTurnTest;

std::string Piece(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return R"({"sse":{"choices":[{"index":0,"delta":{"content":")" + escaped + R"("},"finish_reason":null}]}},)" +
           R"({"sleep_ms":20},)";
}

TEST_F(AgentTurnTest, StreamedTextCallThroughTheStandIn)
{
    const std::vector<std::string> pieces = {"Let me look.\n", "<tool_ca", "ll><name>read</na",
                                             "me><args>notes.txt</args></tool", "_call>"};
    std::string steps;
    for (const std::string& p : pieces)
        steps += Piece(p);
    steps += R"({"sse":{"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}},{"sse_raw":"[DONE]"})";
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[{"steps":[)" +
                                  steps + "]}]}}");
    ASSERT_TRUE(server.ready());

    StartTurn("What do my notes say?");
    vt_test::EventSink events;
    ChatClient client(&events, events.alive);
    ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), controller.BuildRequest().body, 1));
    ASSERT_TRUE(events.WaitForEnd());
    ASSERT_NE(events.Payload(), nullptr) << events.ErrorText();
    EXPECT_TRUE(server.RequestLog().find("You are an agent.") != std::string::npos);

    // The window's part: every flushed piece goes into the conversation and through the detector,
    // which must never release a byte of the block.
    ToolCallStreamDetector detector;
    const std::vector<std::string> deltas = events.Deltas();
    EXPECT_GE(deltas.size(), 2u);
    for (const std::string& delta : deltas) {
        history->AppendToLastAssistantMessage(delta);
        detector.Feed(delta);
        EXPECT_EQ(detector.visible_prose().find('<'), std::string::npos) << detector.visible_prose();
    }
    EXPECT_TRUE(detector.latched());
    EXPECT_EQ(detector.visible_prose(), "Let me look.\n");
    EXPECT_EQ(detector.call().name, "read");
    history->FlushStreamBuffer();
    client.ResetStreamingState();

    const std::string reply = EventText(*events.Final());
    EXPECT_TRUE(controller.HandleAssistantComplete(reply, events.Payload()->tool_calls_json));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].name, "read");
    EXPECT_EQ(dispatcher.calls[0].args, "notes.txt");
    EXPECT_TRUE(dispatcher.calls[0].valid);
    EXPECT_EQ(Role(Messages().size() - 1), "assistant");
    EXPECT_EQ(TrimAsciiWhitespace(Content(Messages().size() - 1)), "Let me look.");
}

}  // namespace
