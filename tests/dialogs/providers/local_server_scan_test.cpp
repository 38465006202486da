// The local server scan over a port table pointed at stand-ins on free ports, and its naming.
#include <gtest/gtest.h>

#include "dialogs/providers/local_server_scan.h"
#include "tests/inference/standin_server.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"

TEST(LocalServerScan, FindsAnsweringServersInTableOrderAndAsksOnlyLoopback)
{
    vt_test::StandInServer llama;
    ASSERT_TRUE(llama.ready());
    vt_test::LocalWebServer empty;  // answers with no models: its slot is dropped
    empty.Route("/v1/models", [](vt_test::WebExchange& x) { x.Respond(200, "", R"({"data":[]})"); });
    vt_test::LocalWebServer::Options elsewhere;
    elsewhere.addresses = {"127.0.0.2"};
    vt_test::LocalWebServer other(elsewhere);
    ASSERT_TRUE(empty.Ready() && other.Ready());
    const int closed = vt_test::FreePort();
    const std::vector<LocalServerInfo> found = ScanLocalServers({closed, empty.Port(), other.Port(), llama.port()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, llama.port());
    EXPECT_EQ(found[0].base_url, llama.BaseUrl());
    EXPECT_EQ(found[0].name, "llama.cpp server");
    EXPECT_EQ(found[0].model_ids, std::vector<std::string>{"/models/tiny.gguf"});
    EXPECT_EQ(found[0].context_by_model.at("/models/tiny.gguf"), 4096);
    EXPECT_EQ(other.RequestCount("127.0.0.2"), 0);
    EXPECT_TRUE(ScanLocalServers({closed}).empty());
    EXPECT_EQ(LocalServerPorts().size(), 15u);
}

TEST(LocalServerScan, NamesAndSameBases)
{
    // A known owner beats the port: 11434 is Ollama without an owner, but llama.cpp server when
    // the owner is LlamaCpp. An unknown owner leaves the choice to the port, as 1919 shows, and
    // 8080 then gives the general name.
    struct Case {
        int port;
        const char* owner;
        const char* name;
    } cases[] = {{11434, "LlamaCpp", "llama.cpp server"}, {8000, "vllm", "vLLM"},      {11434, "", "Ollama"},
                 {1919, "me", "FreeToken"},                {1234, "x", "LM Studio"},     {8080, "Organization_Owner", "Local server"},
                 {8080, "mistral-ai", "Mistral AI"}};
    for (const Case& c : cases)
        EXPECT_EQ(LocalServerName(c.port, c.owner), c.name) << c.owner;
    EXPECT_TRUE(SameLocalBase("http://LOCALHOST:8080/", "http://127.0.0.1:8080"));
    EXPECT_FALSE(SameLocalBase("http://[::1]:8080", "http://127.0.0.1:8080"));
}
