// The chat client with real worker threads against the stand-in: busy refusal, unusable
// targets, stop, a vanished window and the destructor. Waits use deadlines, never sleeps.
#include <gtest/gtest.h>

#include "inference/chat_client.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"

namespace {

const std::string kBody = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";
const std::string kStalledScenario =
    R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[{"head_stall_ms":60000,"chat":{"content":["late"]}}]}})";

TEST(ChatClient, RunsOneRequestToCompletion)
{
    vt_test::StandInServer server;
    ASSERT_TRUE(server.ready());
    vt_test::EventSink sink;
    ChatClient client(&sink, sink.alive);
    ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), kBody, 9));
    EXPECT_TRUE(client.IsBusy());
    ASSERT_TRUE(sink.WaitForEnd());
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    EXPECT_EQ(EventText(*sink.Final()), " Hello from the stand-in.");
    EXPECT_EQ(EventRequestId(*sink.Final()), 9u);
    EXPECT_TRUE(client.IsBusy());  // until the owner has handled the final event
    client.ResetStreamingState();
    EXPECT_FALSE(client.IsBusy());
}

TEST(ChatClient, UnusableTargetsBecomeErrorEvents)
{
    struct Case {
        std::string error;
        std::string base_url;
        std::string text;
    };
    const Case cases[] = {
        {"X", "http://127.0.0.1:1", "X"},
        {"", "", "Selected AI connection has no server address. No request was sent."},
    };
    for (const Case& c : cases) {
        vt_test::EventSink sink;
        ChatClient client(&sink, sink.alive);
        InferenceTarget target;
        target.error = c.error;
        target.base_url = c.base_url;
        EXPECT_TRUE(client.SendMessage(target, kBody, 5));
        ASSERT_EQ(sink.Total(), 1u);
        EXPECT_EQ(sink.ErrorText(), c.text);
        EXPECT_EQ(EventRequestId(*sink.Final()), 5u);
        EXPECT_TRUE(client.IsBusy());
        EXPECT_FALSE(client.SendMessage(target, kBody, 6));  // busy until reset
        client.ResetStreamingState();
        EXPECT_FALSE(client.IsBusy());
    }

    vt_test::EventSink gone;
    vantorell_ui_event_post::ClearAliveFlag(gone.alive);
    ChatClient client(&gone, gone.alive);
    InferenceTarget target;
    target.error = "X";
    EXPECT_FALSE(client.SendMessage(target, kBody, 1));
    EXPECT_FALSE(client.IsBusy());
    EXPECT_EQ(gone.Total(), 0u);
}

TEST(ChatClient, BusyRefusalAndStopDuringTheFirstByteWait)
{
    vt_test::StandInServer server(kStalledScenario);
    ASSERT_TRUE(server.ready());
    vt_test::EventSink sink;
    ChatClient client(&sink, sink.alive);
    ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), kBody, 1));
    EXPECT_FALSE(client.SendMessage("m", server.BaseUrl(), kBody, 2));
    ASSERT_TRUE(server.WaitForLog(R"("target":"/v1/chat/completions")"));

    client.StopGeneration();
    EXPECT_FALSE(client.IsBusy());
    // The worker's socket is shut down at once: the server sees the client leave long before
    // its 60 s stall ends, and nothing is posted for the stopped request.
    EXPECT_TRUE(server.WaitForLog("client_gone", std::chrono::seconds(10)));
    EXPECT_EQ(sink.Total(), 0u);
    client.StopGeneration();  // idle: nothing happens
}

TEST(ChatClient, DestroyingABusyClientCancelsItsRequest)
{
    vt_test::StandInServer server(kStalledScenario);
    ASSERT_TRUE(server.ready());
    vt_test::EventSink sink;
    {
        ChatClient client(&sink, sink.alive);
        ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), kBody, 1));
        ASSERT_TRUE(server.WaitForLog(R"("target":"/v1/chat/completions")"));
    }
    EXPECT_TRUE(server.WaitForLog("client_gone", std::chrono::seconds(10)));
    EXPECT_EQ(sink.Total(), 0u);
}

TEST(ChatClient, WindowClosingMidStreamEndsTheWorkerSilently)
{
    // Text keeps trickling in; once the window is gone the next delta cannot be delivered.
    vt_test::StandInServer server(
        R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[{"chat":{"content":["first"],"done":false},)"
        R"("steps":[{"repeat":500,"steps":[{"sleep_ms":20},{"sse":{"choices":[{"delta":{"content":"x"},"index":0}]}}]},{"stall_ms":60000}]}]}})");
    ASSERT_TRUE(server.ready());
    vt_test::EventSink sink;
    ChatClient client(&sink, sink.alive);
    ChatWorkerOptions options;
    options.delta_interval = std::chrono::milliseconds(0);  // every piece is posted at once
    client.SetWorkerOptions(options);
    ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), kBody, 1));
    ASSERT_TRUE(sink.WaitFor(wxEVT_ASSISTANT_DELTA));
    vantorell_ui_event_post::ClearAliveFlag(sink.alive);
    EXPECT_TRUE(server.WaitForLog("client_gone", std::chrono::seconds(10)));
    EXPECT_EQ(sink.Count(wxEVT_ASSISTANT_COMPLETE) + sink.Count(wxEVT_ASSISTANT_ERROR), 0u);
}

}  // namespace
