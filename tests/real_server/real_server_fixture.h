// A real llama-server (the one scripts/llama-server.sh installs) serving the tiny generated
// model, launched by the program's own server manager with its full command line. The model's
// replies are nonsense words, so tests check shapes and counts, never text. Every test skips
// when this machine has no real server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "server/server_manager.h"
#include "server/slot_files.h"
#include "tests/inference/event_sink.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"
#include "tiny_gguf.h"

namespace vt_real_server {

using namespace std::chrono_literals;

// A chat-completions request as the program streams it, with a reply cap.
inline std::string ChatBody(const std::string& system, const std::string& user, int maxTokens)
{
    Poco::JSON::Array messages;
    for (const auto& [role, content] : {std::pair{"system", system}, std::pair{"user", user}}) {
        if (content.empty())
            continue;
        Poco::JSON::Object message;
        message.set("role", role);
        message.set("content", content);
        messages.add(message);
    }
    Poco::JSON::Object options;
    options.set("include_usage", true);
    Poco::JSON::Object body;
    body.set("model", "tiny");
    body.set("stream", true);
    body.set("stream_options", options);
    body.set("max_tokens", maxTokens);
    body.set("messages", messages);
    std::ostringstream out;
    body.stringify(out);
    return out.str();
}

// About `tokens` tokens of system text: the tiny vocabulary has no merges, so one character of
// plain text is one token.
inline std::string LongSystemText(size_t tokens)
{
    const std::string sentence = "You answer briefly and keep to the facts of this chat. ";
    std::string text;
    while (text.size() + sentence.size() <= tokens)
        text += sentence;
    return text;
}

class RealServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (vt_test::RealServerPath().empty())
            GTEST_SKIP() << "no real llama-server on this machine (scripts/llama-server.sh installs one "
                            "into build/bin/resources)";
        vt_server_test::UseTestFolders();
        ServerManager::EnsureDataDirs();
        const std::string resources = vt_test::MakeTempDir("resources");
        ASSERT_EQ(::symlink(vt_test::RealServerPath().c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        model = ServerManager::GetModelsDir() + "/tiny.gguf";
        std::string error;
        ASSERT_TRUE(tiny_gguf::Write(model, {}, error)) << error;
        config.port = vt_test::FreePort();
        config.contextSize = 4096;
        // One thread: the tiny model gains nothing from more, and a busy machine (other tests run
        // beside these) would stall the server's spinning worker threads.
        config.threads = 1;
        ServerTimings timings;
        timings.pollWaitStepMs = 5;
        manager = std::make_unique<ServerManager>(&sink, sink.alive, log.logger);
        manager->SetTimings(timings);
    }
    void TearDown() override { manager.reset(); }

    // Starts the server (ending a running one) and waits until it is ready.
    void Launch()
    {
        const size_t before = sink.Events().size();
        ASSERT_TRUE(manager->StartServer(model, config));
        ASSERT_TRUE(sink.WaitForCount(before + 1, 60s)) << "no readiness event";
        const auto event = sink.Events()[before];
        ASSERT_EQ(event.type, wxEVT_SERVER_READY) << event.text;
    }

    InferenceTarget LocalTarget() const
    {
        InferenceTarget target;
        target.base_url = manager->GetBaseUrl();
        target.model = model;
        target.is_local = true;
        return target;
    }

    // Runs one request through the chat worker to its final event, on this thread.
    static std::unique_ptr<vt_test::EventSink> Run(const InferenceTarget& target, const std::string& body)
    {
        auto events = std::make_unique<vt_test::EventSink>();
        ChatWorkerThread worker(events.get(), target, body, std::make_shared<ChatRequestControl>(), events->alive, 1);
        worker.Entry();
        return events;
    }

    // The statistics of a request that must complete.
    TurnStats Completed(const std::string& body)
    {
        const auto events = Run(LocalTarget(), body);
        const AssistantCompletePayload* payload = events->Payload();
        EXPECT_NE(payload, nullptr) << events->ErrorText();
        return payload ? payload->stats : TurnStats{};
    }

    // Bounded wait for a log line holding `text`.
    bool WaitForLine(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log.channel->Has(text))
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    vt_server_test::CapturedLog log;
    vt_server_test::ServerEventSink sink;
    std::string model;
    ServerConfig config;
    std::unique_ptr<ServerManager> manager;
};

}  // namespace vt_real_server
