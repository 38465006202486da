// The link probe against the scripted HTTPS server: the range request, sizes, the magic,
// redirects, failures and the exit's abort.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "inference/chat_request_control.h"
#include "models/model_transfers.h"
#include "models/model_url.h"
#include "tests/models/model_https_fixture.h"

namespace {

using vt_test::WebExchange;

// Each test scripts the server's answers first, then probes a link and checks the ok flag, the
// size and the exact error text. Probes go out under huggingface.co, which the fixture maps to the
// local port, so redirects and host rules run over real TLS. Handlers work while the probe waits,
// so they hand facts back through captured locals or promises that the test reads afterwards.
const std::string kNotGguf = "The server sent something that isn't a GGUF model file (often a web page or an error "
                             "message). Check that the link points to a .gguf file.";

class ModelUrlProbeTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a server.
    void SetUp() override { ASSERT_TRUE(https.Start()); }
    // The host matters: a 403 from huggingface.co gives the gated-model text, while one from
    // another host gives a plain refusal.
    ModelUrlProbe Probe(const std::string& target) { return ProbeModelUrl("https://huggingface.co" + target); }

    vt_models_test::ModelHttps https;
};

TEST_F(ModelUrlProbeTest, SizesFromTheRangeAnswer)
{
    // The handler fills this before it answers, so it is set once the probe has returned.
    std::string range;
    https.Route("/206", [&](WebExchange& ex) {
        range = ex.Header("Range");
        ex.Respond(206, "Content-Range: bytes 0-3/123456789\r\n", "GGUF");
    });
    https.Route("/206-star", [](WebExchange& ex) { ex.Respond(206, "Content-Range: bytes 0-3/*\r\n", "GGUF"); });
    // "12x" must count as an unknown size, not be read as 12.
    https.Route("/206-junk", [](WebExchange& ex) { ex.Respond(206, "Content-Range: bytes 0-3/12x\r\n", "GGUF"); });
    https.Route("/206-none", [](WebExchange& ex) { ex.Respond(206, "", "GGUF"); });
    // The Location is a bare path, so the probe has to resolve it against the current host.
    https.Redirect("/moved", "/206", 308);

    const auto sized = Probe("/206");
    EXPECT_TRUE(sized.ok);
    EXPECT_EQ(sized.totalBytes, 123456789);
    EXPECT_EQ(sized.error, "");
    EXPECT_EQ(range, "bytes=0-3");
    // The magic alone decides ok; a missing or unreadable total only turns the size into -1.
    for (const char* target : {"/206-star", "/206-junk", "/206-none"}) {
        const auto unknown = Probe(target);
        EXPECT_TRUE(unknown.ok) << target;
        EXPECT_EQ(unknown.totalBytes, -1) << target;
    }
    EXPECT_EQ(Probe("/moved").totalBytes, 123456789);
    // The last request is the one made after the redirect, so this shows that a followed request
    // carries the User-Agent too.
    const auto& seen = https.Server().Requests();
    EXPECT_NE(seen.back().head.find("User-Agent: Vantorell/1.0"), std::string::npos);
}

TEST_F(ModelUrlProbeTest, AServerIgnoringTheRangeIsCutOffAfterTheMagic)
{
    // 256 MiB is far more than socket buffers hold, so the handler's writes must start failing
    // once the client leaves.
    constexpr size_t kTotal = 256u << 20;
    std::promise<size_t> written;
    https.Route("/whole.gguf", [&](WebExchange& ex) {
        size_t sent = 0;
        if (ex.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\nGGUF")) {
            sent = 4;
            // A full delivery would count 4 + 4096 * 65536 bytes, which is 4 more than kTotal, and
            // so fail the EXPECT_LT below.
            const std::string piece(1 << 16, 'x');
            while (sent < kTotal && ex.Write(piece))
                sent += piece.size();
        }
        // Set on both paths, even when the first write fails, so the wait below does not run out
        // for want of a value.
        written.set_value(sent);
    });
    const auto probe = Probe("/whole.gguf");
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.totalBytes, static_cast<int64_t>(kTotal));
    auto sent = written.get_future();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(sent.get(), kTotal);  // the client left long before the end
}

TEST_F(ModelUrlProbeTest, Failures)
{
    const std::string gated =
        "This model is gated: Hugging Face requires signing in and accepting its license before downloading, and "
        "Vantorell can't sign in for you. Look for a community upload of the same model (for example from harlowen "
        "or unsloth).";
    // /loop0 needs nine redirects to reach /loop9 and /loop1 needs eight, which puts the limit
    // exactly between them.
    for (int i = 0; i < 9; ++i)
        https.Redirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));
    https.Route("/loop9", [](WebExchange& ex) { ex.Respond(206, "Content-Range: bytes 0-3/10\r\n", "GGUF"); });
    https.Route("/html", [](WebExchange& ex) {
        ex.Respond(200, "Content-Type: text/html\r\n", "<!doctype html><html>Sign in</html>");
    });
    // Two bytes can't hold the four-byte magic, so a truncated answer is refused like a wrong one.
    https.Route("/short", [](WebExchange& ex) { ex.Respond(206, "", "GG"); });
    https.Redirect("/to-http", "http://huggingface.co/x.gguf");
    https.Route("/no-location", [](WebExchange& ex) { ex.Respond(302, "", ""); });
    https.Route("/403", [](WebExchange& ex) { ex.Respond(403, "", ""); });
    // Routes go by path alone and every name reaches the same server, so this runs the /403
    // handler under another host name.
    https.Redirect("/to-cdn", "https://cdn.test/403");
    // \xC3 opens a two-byte UTF-8 sequence that "(" can't complete, so the expected text has
    // U+FFFD in its place and keeps the "(".
    https.Route("/bad-reason", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 503 Bad \xC3(x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });

    struct Case {
        std::string target;
        std::string error;
    };
    const Case cases[] = {
        {"/loop0", "Too many redirects."},
        {"/html", kNotGguf},
        {"/short", kNotGguf},
        {"/to-http", "The link redirected to a non-https address; download refused."},
        {"/no-location", "Redirect with no Location header."},
        {"/403", gated},
        {"/to-cdn", "The server refused access (HTTP 403)."},
        {"/bad-reason", "Server returned HTTP 503 Bad \xEF\xBF\xBD(x"},
    };
    for (const auto& c : cases) {
        const auto probe = Probe(c.target);
        EXPECT_FALSE(probe.ok) << c.target;
        EXPECT_EQ(probe.error, c.error) << c.target;
    }
    // Eight redirects and the answer make nine requests: still within the limit.
    EXPECT_TRUE(Probe("/loop1").ok);
}

TEST_F(ModelUrlProbeTest, ExitCutsAWaitingProbeShort)
{
    std::promise<void> asked;
    https.Route("/stall", [&](WebExchange& ex) {
        // Tells the test that the request has arrived, so the abort hits an open transfer. A
        // promise can be set only once, which is enough because the second probe must not get
        // here.
        asked.set_value();
        // The 60 seconds outlast the 10 the test allows after the abort, so a probe that ends in
        // time was not ended by the server.
        ex.WaitForStop(std::chrono::seconds(60));
    });
    // Without the async policy the call could be deferred, and wait_for would never start it.
    auto probe = std::async(std::launch::async, [] { return ProbeModelUrl("https://huggingface.co/stall"); });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    AbortOpenModelTransfers();
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = probe.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "The check was stopped.");
    // After exit has begun a new probe does not connect at all.
    EXPECT_EQ(ProbeModelUrl("https://huggingface.co/stall").error, "The check was stopped.");
}

}  // namespace
