// The program against a real llama-server: launch with the full command line, streaming chats
// with their statistics, stop, bearer keys and the Responses API.
#include <csignal>

#include "app/base/vt_process.h"
#include "server/local_http.h"
#include "server/server_command_line.h"
#include "tests/real_server/real_server_fixture.h"

namespace {

using namespace std::chrono_literals;
using vt_real_server::ChatBody;
using vt_real_server::RealServerTest;

// These tests send chats to a running llama-server through the program's own worker and check the
// events, counts and error texts that come back. Two tests launch the server through the fixture's
// manager, while the bearer key test spawns it directly to add an argument. Run handles a request
// on the test's own thread up to its final event, so results can be read as soon as it returns.
// Reply caps are small and fixed, which makes exact token counts possible.
TEST_F(RealServerTest, LaunchesWithTheFullCommandLineStreamsAChatAndStopsClean)
{
    Launch();
    // Taken while the server runs, because the check after StopServer needs the old process
    // number.
    const int pid = manager->GetProcessId();
    EXPECT_EQ(manager->GetServerPath(), ServerManager::ResourcesDir() + "/llama-server");
    EXPECT_TRUE(log.channel->Has(" --jinja -ngl -1 --flash-attn on -ctk q8_0 -ctv q8_0 -t 1 --cache-reuse 256 "
                                 "--parallel 1 --slots --slot-save-path "));
    // Waits instead of checking once, as the line may be logged after the readiness event that
    // Launch waits for.
    EXPECT_TRUE(WaitForLine("slotpin: verified single slot (n_slots=1)"));

    const auto events = Run(LocalTarget(), ChatBody("Be brief.", "Say something.", 48));
    const AssistantCompletePayload* payload = events->Payload();
    ASSERT_NE(payload, nullptr) << events->ErrorText();
    EXPECT_GT(events->Count(wxEVT_ASSISTANT_DELTA), 0u);
    std::string streamed;
    for (const std::string& delta : events->Deltas())
        streamed += delta;
    // The pieces joined in order must equal the final text, so no delta is lost, repeated or
    // reordered.
    EXPECT_EQ(streamed, EventText(*events->Final()));
    EXPECT_FALSE(streamed.empty());

    const TurnStats& stats = payload->stats;
    EXPECT_EQ(stats.finish_reason, "length");  // the tiny model never ends a reply itself
    EXPECT_EQ(stats.completion_tokens, 48);
    EXPECT_GT(stats.prompt_tokens, 20);
    EXPECT_EQ(payload->prompt_tokens, stats.prompt_tokens);
    EXPECT_TRUE(stats.server_timings);
    EXPECT_EQ(stats.server_predicted_n, 48);
    // The server counts evaluated and cached prompt tokens separately; only their sum is the whole
    // prompt.
    EXPECT_EQ(stats.server_prompt_n + stats.server_cache_n, stats.prompt_tokens);
    EXPECT_GT(stats.server_predicted_per_second, 0);
    EXPECT_GE(stats.first_content_ms, 0);
    EXPECT_GE(stats.total_ms, stats.last_token_ms);
    // Leading spaces are not counted: for " ab c" the size is 5, the first other character is at
    // 1, and the result is 4.
    EXPECT_EQ(stats.reply_bytes, static_cast<int64_t>(streamed.size() - streamed.find_first_not_of(' ')));

    manager->StopServer();
    EXPECT_FALSE(manager->IsProcessRunning());
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that had
    // not been waited for would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(LocalHttpGet("http://127.0.0.1:" + std::to_string(config.port), "/health", 500).answered);
}

// The server started by hand with the program's command line plus a bearer key.
TEST_F(RealServerTest, BearerKeyStreamsAndAWrongKeyGetsTheServersRefusal)
{
    ServerCommandInputs inputs;
    inputs.serverPath = vt_test::RealServerPath();
    inputs.modelPath = model;
    inputs.config = config;
    inputs.kvSlotDir = ServerManager::GetKvSlotCacheDir();
    std::vector<std::string> argv = BuildServerCommandLine(inputs, nullptr).argv;
    argv.insert(argv.end(), {"--api-key", "secret-1"});
    vt_process::SpawnOptions options;
    options.argv = argv;
    options.logFile = vt_test::HomeDir() + "/server.log";
    int error = 0;
    const auto child = vt_process::Spawn(options, error);
    ASSERT_NE(child, nullptr) << error;
    const std::string url = "http://127.0.0.1:" + std::to_string(config.port);
    // At least 6000 pauses of 10 ms, about a minute, before giving up; a slow probe adds up to its
    // own timeout.
    for (int i = 0; i < 6000 && LocalHttpGet(url, "/health", 500).status != 200; ++i)
        std::this_thread::sleep_for(10ms);

    InferenceTarget target = LocalTarget();
    // The manager did not start this server, so the address is set by hand.
    target.base_url = url;
    target.auth_header_name = "Authorization";
    target.auth_header_value = "Bearer secret-1";
    const std::string body = ChatBody("", "hi", 8);
    const auto accepted = Run(target, body);
    ASSERT_NE(accepted->Payload(), nullptr) << accepted->ErrorText();
    EXPECT_EQ(accepted->Payload()->completion_tokens, 8);

    target.auth_header_value = "Bearer wrong";
    EXPECT_EQ(Run(target, body)->ErrorText(),
              "The provider refused the key (401). Check the key in File \u203a AI Providers.\nInvalid API Key");
    // TearDown only resets the manager, so this child has to be ended here.
    child->Terminate(5000);
}

TEST_F(RealServerTest, ResponsesRequestStreamsToItsCompletion)
{
    Launch();
    InferenceTarget target = LocalTarget();
    // The body is built the same way as for the other chats; only the path selects the Responses
    // API.
    target.api_path = "/v1/responses";
    const auto events = Run(target, ChatBody("Be brief.", "hi", 16));
    const AssistantCompletePayload* payload = events->Payload();
    ASSERT_NE(payload, nullptr) << events->ErrorText();
    EXPECT_FALSE(EventText(*events->Final()).empty());
    EXPECT_GT(events->Count(wxEVT_ASSISTANT_DELTA), 0u);
    EXPECT_EQ(payload->completion_tokens, 16);
    EXPECT_GT(payload->prompt_tokens, 0);
    EXPECT_EQ(payload->stats.finish_reason, "stop");  // the server reports a capped reply as completed
}

}  // namespace
