// The web fetch executor: one request at a time, cancel before and during a request, and an
// owner that goes away mid-request. Answers are read back through a capturing receiver.
#include <gtest/gtest.h>

#include <thread>

#include "app/base/background_work.h"
#include "tests/support/local_web_server.h"
#include "tests/support/answer_capture.h"
#include "tests/support/test_env.h"
#include "tests/tools/shell_web/web_test_names.h"
#include "tools/shell_web/web_fetch_executor.h"

namespace {

using namespace std::chrono_literals;
using vt_test::LocalWebServer;
using vt_test::WebExchange;

using FetchCapture = vt_test::AnswerCapture<WebFetchResult>;

class WebExecutor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Ready());
        server_.Route("/stall", [](WebExchange& ex) {
            ex.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nabc");
            ex.WaitForStop(20s);
        });
        server_.Route("/ok", [](WebExchange& ex) { ex.Respond(200, "Content-Type: text/plain\r\n", "fine"); });
        context_.cwd = vt_test::MakeTempDir("cwd");
    }
    std::string Url(const std::string& path) const
    {
        return "http://site.test:" + std::to_string(server_.Port()) + path;
    }
    void WaitForRequest(int count)
    {
        for (int i = 0; i < 400 && server_.RequestCount("127.0.0.1") < count; ++i)
            std::this_thread::sleep_for(5ms);
    }

    WebTestNames names_;
    LocalWebServer server_;
    FetchCapture capture_;
    vantorell_ui_event_post::AliveFlag alive_ = vantorell_ui_event_post::MakeAliveFlag();
    ToolContext context_;
};

TEST_F(WebExecutor, RunsOneRequestAtATimeAndCancelsDuringTheDownload)
{
    WebFetchExecutor executor(&capture_, alive_, capture_.Answer(), {});
    EXPECT_FALSE(executor.Start(" \t\n", "web_fetch_url", context_));
    ASSERT_TRUE(executor.Start(Url("/stall"), "web_fetch_url " + Url("/stall"), context_));
    EXPECT_FALSE(executor.Start(Url("/ok"), "web_fetch_url", context_));
    WaitForRequest(1);
    executor.Cancel();
    ASSERT_TRUE(capture_.WaitFor(1, 2s));
    const WebFetchResult r = capture_.Results().at(0);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.chips.at(0), "cancelled");
    EXPECT_EQ(r.error, "Web fetch cancelled by user.");
    EXPECT_EQ(r.command, "web_fetch_url " + Url("/stall"));
    EXPECT_EQ(r.body_language, "markdown");

    for (int i = 0; i < 200 && executor.IsBusy(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(executor.Start(Url("/ok"), "again", context_));
    ASSERT_TRUE(capture_.WaitFor(2));
    const auto all = capture_.Results();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].error, "");
    EXPECT_FALSE(all[1].cancelled);
}

TEST(WebExecutorTimeOut, CappedForTheWorker)
{
    const std::pair<int64_t, int64_t> cases[] = {{0, 15000}, {300000, 15000}, {15001, 15000}, {15000, 15000},
                                                 {5000, 5000}, {1, 1}};
    for (const auto& [given, used] : cases)
        EXPECT_EQ(WebFetchExecutor::EffectiveTimeoutMs(given), used) << given;
}

TEST_F(WebExecutor, CancelBeforeTheWorkerStartsAndALateCancel)
{
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // Run the worker's body on this thread so the flag is certainly set before it is read.
    const WebFetchResult first = WebFetchExecutor::Run(Url("/ok"), "echo", context_, cancel);
    EXPECT_TRUE(first.cancelled);
    EXPECT_EQ(first.chips, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(first.error, "Web fetch cancelled before it started.");
    EXPECT_EQ(first.command, "echo");
    EXPECT_EQ(server_.RequestCount("127.0.0.1"), 0);

    WebFetchResult done;
    done.chips = {"http 200", "txt", "4 B", "0.01s"};
    done.body = "report";
    WebFetchExecutor::MarkCancelled(done);
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.chips, (std::vector<std::string>{"cancelled", "http 200", "txt", "4 B", "0.01s"}));
    EXPECT_EQ(done.body, "report");
    EXPECT_EQ(done.error, "");
    WebFetchResult bare;
    WebFetchExecutor::MarkCancelled(bare);
    EXPECT_EQ(bare.error, "Web fetch cancelled by user.");
}

TEST_F(WebExecutor, DestroyingTheExecutorAbortsAndTheAnswerIsDropped)
{
    {
        WebFetchExecutor executor(&capture_, alive_, capture_.Answer(), {});
        ASSERT_TRUE(executor.Start(Url("/stall"), "web_fetch_url", context_));
        WaitForRequest(1);
        vantorell_ui_event_post::ClearAliveFlag(alive_);
    }
    // The worker holds background work until it ends; the abort lets it end at once.
    EXPECT_EQ(vt::DrainBackgroundWork(2000ms), 0);
    EXPECT_FALSE(capture_.WaitFor(1, 100ms));
}

}  // namespace
