// The benchmark series against the stand-in llama-server: request bodies, run lines, the summary,
// the log, Stop in the middle and an unwritable results folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <Poco/JSON/Parser.h>

#include "app/base/background_work.h"
#include "inference/chat_client.h"
#include "stats/bench_controller.h"
#include "tests/inference/standin_server.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// Runs whole benchmark series over HTTP against a scripted server and checks both sides: the
// request bodies the server logged and the texts the controller reported. Starting a series
// returns at once and the results arrive later as events, so a test has to pump the event loop
// until the expected callback has come. The server hands out its listed replies in order, one per
// request, which lets a test make a chosen run warm, stalled or failing. The recorder is created
// before the controller so that it outlives the callbacks pointing at it.
const char* const kReply = R"({"chat": {"content": ["a", "b"], "finish_reason": "stop", "usage": true,
                                         "timings": true, "done": true}})";

// A reply whose server timings say the prompt came from the cache.
const char* const kWarmReply = R"({"chat": {"content": ["a"], "finish_reason": "stop", "usage": true, "done": true,
    "timings": {"cache_n": 500, "prompt_n": 68, "prompt_ms": 68, "prompt_per_second": 1000,
                "predicted_n": 128, "predicted_ms": 3200, "predicted_per_second": 40}}})";

// The callbacks capture this object's address, so it must stay in place while a controller holds
// them. Finishes are counted, not just stored, so that a second report for the same series is
// noticed.
struct Recorder {
    std::vector<std::string> lines;
    std::string finished;
    int finishedCount = 0;
    BenchController::Callbacks Callbacks()
    {
        return {[this](const std::string& l) { lines.push_back(l); },
                [this](const std::string& t) {
                    finished = t;
                    ++finishedCount;
                }};
    }
};

BenchController::Setup LocalSetup(const vt_test::StandInServer& server, const std::string& folder, int runs)
{
    BenchController::Setup setup;
    setup.target.base_url = server.BaseUrl();
    setup.target.is_local = true;
    setup.target.model = "/models/tiny.gguf";
    setup.model = "/models/tiny.gguf";
    // The blank, slash and colon cannot all stay in a file name; the log name checked later has a
    // dash for each of them.
    setup.display_name = "My Model 7/8B:Q4";
    setup.results_folder = folder;
    setup.options.runs = runs;
    return setup;
}

std::vector<Poco::JSON::Object::Ptr> LoggedBodies(const std::string& log)
{
    std::vector<Poco::JSON::Object::Ptr> bodies;
    size_t start = 0;
    // Only lines ended by a newline are taken, so a last entry still being written is not parsed.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        auto entry = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
        if (!entry->has("body") || entry->getValue<std::string>("target") != "/v1/chat/completions")
            continue;
        // The body is logged as a JSON string inside the entry's JSON, hence the second parse.
        bodies.push_back(
            Poco::JSON::Parser().parse(entry->getValue<std::string>("body")).extract<Poco::JSON::Object::Ptr>());
    }
    return bodies;
}

}  // namespace

TEST(BenchSeries, LocalRunsAreLoggedWithAColdFirstRunAndASummary)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    vt_test::StandInServer server(std::string(R"({"request_log": "@LOG@", "routes": {"POST /v1/chat/completions": [)") +
                                  kReply + "," + kWarmReply + "]}}");
    ASSERT_TRUE(server.ready());
    // The two inner folders do not exist yet; the series has to create them before it can write
    // its log.
    const std::string folder = vt_test::MakeTempDir("bench") + "/Shared/Benchmarks";
    Recorder rec;
    BenchController bench(rec.Callbacks());
    // A fixed clock makes the log's name and its time column predictable. Both use local time,
    // which is why the time zone is set to UTC first.
    bench.clock = [] { return std::time_t{1741356309}; };
    std::string error;
    ASSERT_TRUE(bench.Start(LocalSetup(server, folder, 2), error)) << error;
    EXPECT_TRUE(bench.running());
    // A second start while one runs is refused.
    EXPECT_FALSE(bench.Start(LocalSetup(server, folder, 2), error));
    EXPECT_EQ(error, "A benchmark is already running (/bench stop to cancel).");
    // The runs make progress only while events are pumped, so the refused second start above is
    // certain to meet a running series.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return rec.finishedCount == 1; }));
    EXPECT_FALSE(bench.running());

    const auto bodies = LoggedBodies(server.RequestLog());
    ASSERT_EQ(bodies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The first run turns the prompt cache off to measure a cold start, and the second turns
        // it on.
        EXPECT_EQ(bodies[i]->getValue<bool>("cache_prompt"), i == 1);
        // Ignoring the end token with a fixed limit makes runs generate the same amount, and
        // temperature 0 with a fixed seed keeps the output repeatable, so their speeds can be
        // compared.
        EXPECT_EQ(bodies[i]->getValue<int>("max_tokens"), 128);
        EXPECT_TRUE(bodies[i]->getValue<bool>("ignore_eos"));
        EXPECT_EQ(bodies[i]->getValue<double>("temperature"), 0.0);
        EXPECT_EQ(bodies[i]->getValue<int>("seed"), 42);
    }
    ASSERT_EQ(rec.lines.size(), 2u);
    // The cache state comes from the server's cache_n: none on run 1, 500 tokens on run 2.
    EXPECT_EQ(rec.lines[0].rfind("run 1/2 \xc2\xb7 cold \xc2\xb7 pp 53 tok \xc2\xb7 tg 5 tok", 0), 0u) << rec.lines[0];
    // The token counts come from the reply's usage and the speeds from its timings, which is why
    // 53 is printed although the timings speak of 68 processed tokens.
    EXPECT_EQ(rec.lines[1].rfind("run 2/2 \xc2\xb7 warm \xc2\xb7 pp 53 tok @ 1000 tok/s \xc2\xb7 tg 5 tok @ 40.0 tok/s", 0),
              0u)
        << rec.lines[1];
    const std::string log = folder + "/2025-03-07_140509_My-Model-7-8B-Q4.tsv";
    EXPECT_EQ(bench.log_path(), log);
    EXPECT_EQ(rec.finished.rfind("Benchmark \xc2\xb7 My Model 7/8B:Q4 (local) \xc2\xb7 2 runs\n  cold  (1):", 0), 0u)
        << rec.finished;
    EXPECT_NE(rec.finished.find("\n  warm  (1):  tg 40.0 tok/s  \xc2\xb7  pp 1000 tok/s"), std::string::npos);
    // The summary must end with the path: 7 is the length of "Saved: ".
    EXPECT_EQ(rec.finished.substr(rec.finished.size() - log.size() - 7), "Saved: " + log);
    const std::string text = vt_test::ReadFile(log);
    EXPECT_EQ(text.rfind(bench::TsvHeader() + "\n1\tcold\tshort\t2025-03-07 14:05:09\t", 0), 0u) << text;
    EXPECT_NE(text.find("\n2\twarm\tshort\t"), std::string::npos);

    // "cold" keeps the prompt cache off on every run.
    BenchController::Setup cold = LocalSetup(server, folder, 2);
    cold.options.cold = true;
    ASSERT_TRUE(bench.Start(cold, error));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return rec.finishedCount == 2; }));
    const auto coldBodies = LoggedBodies(server.RequestLog());
    // The server's log still holds the first series, so 2 + 2 bodies are expected. Index 3 is the
    // second run of the cold series, the one that would otherwise use the cache.
    ASSERT_EQ(coldBodies.size(), 4u);
    EXPECT_FALSE(coldBodies[3]->getValue<bool>("cache_prompt"));
}

TEST(BenchSeries, StopDuringAStalledRunReportsTheRunsSoFar)
{
    // The third reply holds back its headers for 30 seconds, far longer than the 10 seconds the
    // test later waits for background work. It passes only if stopping cuts the request short.
    vt_test::StandInServer server(std::string(R"({"routes": {"POST /v1/chat/completions": [)") + kReply + "," + kReply +
                                  R"(, {"head_stall_ms": 30000}]}})");
    ASSERT_TRUE(server.ready());
    Recorder rec;
    BenchController bench(rec.Callbacks());
    std::string error;
    ASSERT_TRUE(bench.Start(LocalSetup(server, vt_test::MakeTempDir("bench2"), 5), error));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return rec.lines.size() == 2; }));
    // Gives the third run time to send its request, so that the stop hits a request in flight and
    // not the pause between two runs.
    vt_test::PumpEvents(50);
    bench.Stop();
    // Checked without pumping: the final report is made inside the stop call itself.
    EXPECT_EQ(rec.finishedCount, 1);
    // The heading counts the 2 finished runs, not the 5 requested.
    EXPECT_EQ(rec.finished.rfind("Benchmark \xc2\xb7 My Model 7/8B:Q4 (local) \xc2\xb7 2 runs\n", 0), 0u);
    EXPECT_EQ(rec.finished.substr(rec.finished.size() - 17), "\nStopped by user.");
    EXPECT_EQ(rec.finished.find("Partly saved"), std::string::npos);
    // The stopped request's worker posts whatever it posts before it ends.
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(10)), 0);
    // Delivers what the worker posted after the stop; such late events must not produce a second
    // report.
    vt_test::PumpEvents(20);
    EXPECT_EQ(rec.finishedCount, 1);
    bench.Stop();  // nothing runs: nothing happens
    EXPECT_EQ(rec.finishedCount, 1);
}

TEST(BenchSeries, UnwritableFolderAndRequestErrorsEndWithTheirTexts)
{
    vt_test::StandInServer server(std::string(R"({"routes": {"POST /v1/chat/completions": [)") + kReply +
                                  R"(, {"status": 500, "body": "boom"}]}})");
    ASSERT_TRUE(server.ready());
    // A plain file takes the place of the parent folder, so creating a folder below it fails
    // whatever the user's permissions are.
    const std::string blocked = vt_test::MakeTempDir("bench3") + "/file";
    ASSERT_TRUE(vt_test::WriteFile(blocked, "x"));
    Recorder rec;
    BenchController bench(rec.Callbacks());
    std::string error;
    // A folder that cannot be written is no reason to refuse the start: the runs go ahead and the
    // problem is told at the end.
    ASSERT_TRUE(bench.Start(LocalSetup(server, blocked + "/Benchmarks", 3), error));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return rec.finishedCount == 1; }));
    // The second request gets status 500 and ends the series, so only the first of 3 runs has a
    // line.
    EXPECT_EQ(rec.lines.size(), 1u);
    // The path is reported even though the file was never opened. The error text after "Stopped: "
    // is left open.
    EXPECT_NE(rec.finished.find("Results were not saved (could not open the file): " + bench.log_path() +
                                "\nStopped: "),
              std::string::npos)
        << rec.finished;
}

TEST(BenchSeries, AControllerDestroyedMidRunReceivesNothing)
{
    vt_test::StandInServer server(R"({"routes": {"POST /v1/chat/completions": [{"head_stall_ms": 300}]}})");
    ASSERT_TRUE(server.ready());
    Recorder rec;
    {
        // Leaving this block destroys the controller while its request is still waiting, 300 ms
        // before the reply.
        BenchController bench(rec.Callbacks());
        std::string error;
        ASSERT_TRUE(bench.Start(LocalSetup(server, "", 1), error));
    }
    // The request's worker answers after the stall and ends: its events are posted by then.
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(10)), 0);
    // Without this pump the test would prove nothing, since undelivered events could not reach the
    // recorder anyway.
    vt_test::PumpEvents(20);
    EXPECT_EQ(rec.finishedCount, 0);
    EXPECT_TRUE(rec.lines.empty());
}

TEST(BenchSeries, ARemoteTargetGetsTheConversationBodyUnchanged)
{
    vt_test::StandInServer server(std::string(R"({"request_log": "@LOG@", "routes": {"POST /v1/chat/completions": [)") +
                                  kReply + "]}}");
    ASSERT_TRUE(server.ready());
    Recorder rec;
    BenchController bench(rec.Callbacks());
    BenchController::Setup setup = LocalSetup(server, "", 1);
    // Still the same local server; the flag alone decides that the request is treated as remote.
    setup.target.is_local = false;
    setup.target.model = setup.model = "remote-model";
    setup.display_name = "Remote";
    std::string error;
    ASSERT_TRUE(bench.Start(setup, error)) << error;
    ASSERT_TRUE(vt_test::PumpUntil([&] { return rec.finishedCount == 1; }));
    const auto bodies = LoggedBodies(server.RequestLog());
    ASSERT_EQ(bodies.size(), 1u);
    // These members are added for local runs only; a remote service might reject fields it does
    // not know.
    for (const char* member : {"cache_prompt", "ignore_eos", "seed", "temperature"})
        EXPECT_FALSE(bodies[0]->has(member)) << member;
    EXPECT_EQ(bodies[0]->getValue<std::string>("model"), "remote-model");
    // A single run is written in the singular, and the label follows the flag, not the address.
    EXPECT_EQ(rec.finished.rfind("Benchmark \xc2\xb7 Remote (remote) \xc2\xb7 1 run\n", 0), 0u) << rec.finished;
    EXPECT_NE(rec.finished.find("(medians; remote speeds include network and provider time)"), std::string::npos);
    // Without a results folder nothing is logged and nothing is said about saving.
    EXPECT_TRUE(bench.log_path().empty());
    EXPECT_EQ(rec.finished.find("Saved"), std::string::npos);
}
