// The guarded fetch over real sockets against the scripted loopback server, with the test names
// of web_test_names.h.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <Poco/DeflatingStream.h>
#include <zlib.h>

#include "app/base/vt_ssl.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"
#include "tools/shell_web/web_fetch.h"
#include "tools/shell_web/web_guard.h"
#include "tests/tools/shell_web/web_test_names.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vt_test::LocalWebServer;
using vt_test::WebExchange;

struct Outcome {
    std::string body;
    uint32_t status = 0;
    std::string type, final_url, error;
};

Outcome Fetch(const std::string& url, uint64_t timeout = 15000,
              std::shared_ptr<std::atomic<bool>> cancel = nullptr)
{
    Outcome o;
    vt_web::ParsedUrl parsed;
    vt_web::AddressList addresses;
    if (!vt_web::ParseAndValidateUrl(url, parsed, o.error, &addresses)) {
        o.error = "guard: " + o.error;
        return o;
    }
    o.body = vt_web::FetchUrlWithPoco(parsed, addresses, timeout, o.status, o.type, o.final_url, o.error, cancel);
    return o;
}

std::string Gzip(const std::string& data, Poco::DeflatingStreamBuf::StreamType type)
{
    std::ostringstream out;
    Poco::DeflatingOutputStream z(out, type);
    z << data;
    z.close();
    return out.str();
}

// A gzip member that inflates to `megabytes` MB of zeros, built from one compressed megabyte
// repeated (a full flush makes every repetition the same bytes). The trailer is never reached.
std::string GzipBomb(int megabytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string block(deflateBound(&z, zeros.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    for (int i = 0; i < megabytes; ++i)
        out += block;
    out += std::string("\x03\0", 2);           // an empty final block
    out += std::string(8, '\0');                // CRC and size, never checked
    return out;
}

class WebFetch : public ::testing::Test {
protected:
    // Listens on both loopback addresses with one port; only 127.0.0.1 may ever be reached.
    static LocalWebServer::Options BothAddresses()
    {
        LocalWebServer::Options o;
        o.addresses = {"127.0.0.1", "127.0.0.2"};
        return o;
    }

    WebTestNames names_;
};

void Redirect(LocalWebServer& server, const std::string& from, const std::string& location, int status = 302)
{
    server.Route(from, [location, status](WebExchange& ex) { ex.Respond(status, "Location: " + location + "\r\n", ""); });
}

TEST_F(WebFetch, FiveRedirectsInAnyLocationFormSucceedASixthFails)
{
    LocalWebServer server(BothAddresses());
    ASSERT_TRUE(server.Ready());
    const std::string site = "http://site.test:" + std::to_string(server.Port());
    Redirect(server, "/a/start", site + "/a/one", 301);
    Redirect(server, "/a/one", "two?x=1", 302);
    Redirect(server, "/a/two?x=1", "//site.test:" + std::to_string(server.Port()) + "/b/three", 303);
    Redirect(server, "/b/three", "../c/four", 307);
    Redirect(server, "/c/four", "  /d/five  ", 304);
    server.Route("/d/five", [](WebExchange& ex) { ex.Respond(200, "Content-Type: text/plain\r\n", "arrived"); });
    Outcome five = Fetch(site + "/a/start#frag");
    EXPECT_EQ(five.error, "");
    EXPECT_EQ(five.body, "arrived");
    EXPECT_EQ(five.status, 200u);
    EXPECT_EQ(five.type, "text/plain");
    EXPECT_EQ(five.final_url, site + "/d/five");

    Redirect(server, "/d/five", "/e/six");
    Outcome six = Fetch(site + "/a/start");
    EXPECT_EQ(six.error, "Too many redirects while fetching webpage.");
    EXPECT_EQ(six.status, 302u);
    EXPECT_EQ(server.RequestCount("127.0.0.2"), 0);

    server.Route("/nowhere", [](WebExchange& ex) { ex.Respond(302, "", ""); });
    EXPECT_EQ(Fetch(site + "/nowhere").error, "HTTP redirect did not include a Location header.");
}

TEST_F(WebFetch, RedirectsToRefusedAddressesNeverConnect)
{
    LocalWebServer server(BothAddresses());
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.Port());
    const std::string site = "http://site.test:" + port;
    const std::pair<std::string, std::string> cases[] = {
        {"http://[::ffff:10.0.0.1]/", "private/LAN IPs are blocked by the webpage inspector guardrail."},
        {"http://0x0a000001/", "private/LAN IPs are blocked by the webpage inspector guardrail."},
        {"http://private.test:" + port + "/", "local loopback IPs are blocked by the webpage inspector guardrail."},
        {"http://127.0.0.2:" + port + "/", "local loopback IPs are blocked by the webpage inspector guardrail."},
        {"http://localhost:" + port + "/", "localhost is blocked by the webpage inspector guardrail."},
    };
    for (const auto& [location, message] : cases) {
        Redirect(server, "/go", location);
        EXPECT_EQ(Fetch(site + "/go").error, "Redirect blocked: " + message) << location;
    }
    EXPECT_EQ(server.ConnectionCount("127.0.0.2"), 0);

    // Another scheme in Location is a relative path on the current host.
    Redirect(server, "/base/page", "ftp://G/x");
    server.Route("/base/ftp:/G/x", [](WebExchange& ex) { ex.Respond(200, "", "relative"); });
    EXPECT_EQ(Fetch(site + "/base/page").body, "relative");
}

TEST_F(WebFetch, RequestHeadIsExactAndCarriesNoCredentials)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.Port());
    Redirect(server, "/first?a=b", "/second?q=1");
    server.Route("/second?q=1", [](WebExchange& ex) { ex.Respond(200, "", "ok"); });
    Outcome o = Fetch("http://user:secret@site.test:" + port + "/first?a=b#frag");
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.body, "ok");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u) << (seen.empty() ? "" : seen[0].head);
    const std::string rest = "Host: site.test:" + port +
                             "\r\n"
                             "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, "
                             "like Gecko) Chrome/137.0.0.0 Safari/537.36 Vantorell/0.1\r\n"
                             "Accept: text/html, text/plain, application/xhtml+xml, application/json, "
                             "application/xml, */*;q=0.8\r\n"
                             "Accept-Language: en-US,en;q=0.9\r\n"
                             "Accept-Encoding: gzip, deflate\r\n"
                             "Connection: Close\r\n\r\n";
    EXPECT_EQ(seen[0].head, "GET /first?a=b HTTP/1.1\r\n" + rest);
    EXPECT_EQ(seen[1].head, "GET /second?q=1 HTTP/1.1\r\n" + rest);
}

TEST_F(WebFetch, BodyCapsHoldForDeclaredChunkedAndInflatedBodies)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string site = "http://site.test:" + std::to_string(server.Port());
    const std::string cap(vt_web::kWebBodyCap, 'x');
    server.Route("/exact", [&](WebExchange& ex) { ex.Respond(200, "", cap); });
    server.Route("/over", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n");
        ex.WaitForStop(5s);
    });
    server.Route("/chunked", [](WebExchange& ex) {
        if (!ex.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string chunk = "10000\r\n" + std::string(65536, 'c') + "\r\n";
        for (int i = 0; i < 200 && ex.Write(chunk); ++i) {
        }
    });
    Outcome exact = Fetch(site + "/exact");
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(exact.body.size(), vt_web::kWebBodyCap);

    const auto t0 = Clock::now();
    Outcome over = Fetch(site + "/over");
    EXPECT_EQ(over.error, "Response declares Content-Length 10.0 MB, which exceeds the 10 MB webpage inspector limit.");
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(Fetch(site + "/chunked").error, "Download exceeded the 10 MB webpage inspector limit.");

    const std::string bomb = GzipBomb(1024);
    server.Route("/bomb", [&](WebExchange& ex) { ex.Respond(200, "Content-Encoding: gzip\r\n", bomb); });
    const long before = vt_test::PeakResidentKb(true);
    Outcome inflated = Fetch(site + "/bomb");
    EXPECT_EQ(inflated.error, "Download exceeded the 10 MB webpage inspector limit.");
    EXPECT_LT(vt_test::PeakResidentKb(false) - before, 64 * 1024) << "peak resident growth in KiB";
}

TEST_F(WebFetch, ContentCodings)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string site = "http://site.test:" + std::to_string(server.Port());
    const std::string text = "compressed words, compressed words";
    const std::string gz = Gzip(text, Poco::DeflatingStreamBuf::STREAM_GZIP);
    const std::string zl = Gzip(text, Poco::DeflatingStreamBuf::STREAM_ZLIB);
    server.Route("/gzip", [&](WebExchange& ex) { ex.Respond(200, "Content-Encoding: GZIP \r\n", gz); });
    server.Route("/deflate", [&](WebExchange& ex) { ex.Respond(200, "Content-Encoding: deflate\r\n", zl); });
    server.Route("/br", [&](WebExchange& ex) { ex.Respond(200, "Content-Encoding: br\r\n", "xx"); });
    EXPECT_EQ(Fetch(site + "/gzip").body, text);
    EXPECT_EQ(Fetch(site + "/deflate").body, text);
    EXPECT_EQ(Fetch(site + "/br").error, "The server used an unsupported Content-Encoding (br).");
}

// A response sent as given (head lines ending in "\r\n", then body bytes), after which the server
// closes the connection, with the error or the page the fetch must give.
struct ClosedResponse {
    const char* target;
    std::string head;
    std::string sent;
    std::string error;
    std::string body;
};

void ExpectOutcomes(LocalWebServer& server, const std::vector<ClosedResponse>& cases)
{
    const std::string site = "http://site.test:" + std::to_string(server.Port());
    for (const ClosedResponse& c : cases) {
        server.Route(c.target, [&c](WebExchange& ex) {
            ex.Write("HTTP/1.1 200 OK\r\n" + c.head + "Connection: close\r\n\r\n" + c.sent);
        });
        const Outcome o = Fetch(site + c.target);
        EXPECT_EQ(o.error, c.error) << c.target;
        if (c.error.empty())
            EXPECT_EQ(o.body, c.body) << c.target;
    }
}

TEST_F(WebFetch, ABodyShorterThanItsDeclaredLengthIsAnError)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string text(5000, 'w');
    const std::string gz = Gzip(text, Poco::DeflatingStreamBuf::STREAM_GZIP);
    const std::string gzip = "Content-Encoding: gzip\r\n";
    auto length = [](const std::string& payload) {
        return "Content-Length: " + std::to_string(payload.size()) + "\r\n";
    };
    ExpectOutcomes(server, {
        {"/short", length("partial body"), "partial",
         "The server closed the connection after 7 of the 12 bytes it declared; the page arrived incomplete.", ""},
        {"/empty", length("abc"), "",
         "The server closed the connection after 0 of the 3 bytes it declared; the page arrived incomplete.", ""},
        {"/whole", length("abc"), "abc", "", "abc"},
        {"/gzip-short", gzip + length(gz), gz.substr(0, gz.size() / 2),
         "The server closed the connection after " + std::to_string(gz.size() / 2) + " of the " +
             std::to_string(gz.size()) + " bytes it declared; the page arrived incomplete.",
         ""},
        // Bytes after the end of the compressed stream still belong to the declared transfer.
        {"/gzip-trailing", gzip + length(gz + "pad"), gz + "pad", "", text},
    });
}

TEST_F(WebFetch, AChunkedBodyIsCompleteOnlyAtItsLastChunk)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string text(5000, 'c');
    const std::string gz = Gzip(text, Poco::DeflatingStreamBuf::STREAM_GZIP);
    auto hex = [](size_t n) {
        std::ostringstream out;
        out << std::hex << n;
        return out.str();
    };
    const std::string gz_chunks = hex(10) + "\r\n" + gz.substr(0, 10) + "\r\n" + hex(gz.size() - 10) + "\r\n" +
                                  gz.substr(10) + "\r\n0\r\n\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string gzip = "Content-Encoding: gzip\r\n" + chunked;
    ExpectOutcomes(server, {
        {"/whole", chunked, "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n", "", "hello, world"},
        {"/mid-chunk", chunked, "5\r\nhello\r\n9\r\n, wo",
         "The server closed the connection after 9 bytes, before the end of its chunked body; the page arrived "
         "incomplete.",
         ""},
        {"/between", chunked, "5\r\nhello\r\n",
         "The server closed the connection after 5 bytes, before the end of its chunked body; the page arrived "
         "incomplete.",
         ""},
        {"/bad-size", chunked, "5\r\nhello\r\nzz\r\n",
         "Reading the response failed: the server sent a malformed chunked body.", ""},
        {"/gzip", gzip, gz_chunks, "", text},
        {"/gzip-cut", gzip, gz_chunks.substr(0, gz_chunks.size() - 5),
         "The server closed the connection after " + std::to_string(gz.size()) +
             " bytes, before the end of its chunked body; the page arrived incomplete.",
         ""},
    });
}

TEST_F(WebFetch, CancelBudgetAndReceiveLimits)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string site = "http://site.test:" + std::to_string(server.Port());
    server.Route("/stall", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        ex.WaitForStop(20s);
    });
    server.Route("/trickle", [](WebExchange& ex) {
        if (!ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
            return;
        for (int i = 0; i < 1000 && ex.Write("x"); ++i)
            if (ex.WaitForStop(5ms))
                return;
    });

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancelled_at = Clock::now();
        vt_web::CancelActiveRequest(cancel);
    });
    Outcome stalled = Fetch(site + "/stall", 15000, cancel);
    const auto ended = Clock::now();
    canceller.join();
    EXPECT_EQ(stalled.error, "Web fetch cancelled by user.");
    EXPECT_LT(ended - cancelled_at, 1s);

    auto preset = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(Fetch(site + "/stall", 15000, preset).error, "Web fetch cancelled by user.");

    Outcome slow = Fetch(site + "/trickle", 100);
    EXPECT_EQ(slow.error, "Web fetch exceeded its overall time budget (0s); the server was responding too slowly.");

    vt_test::SilentListener silent;
    const auto t1 = Clock::now();
    Outcome mute = Fetch("http://site.test:" + std::to_string(silent.Port()) + "/", 300);
    EXPECT_EQ(mute.error.rfind("HTTP request failed: ", 0), 0u) << mute.error;
    // The receive limit is 300 ms and the budget 1.2 s; the rest is slack for a loaded machine.
    EXPECT_LT(Clock::now() - t1, 2s);

    const vt_web::FetchLimits one = vt_web::LimitsForTimeout(1);
    EXPECT_EQ(one.connect_ms, 1u);
    EXPECT_EQ(one.receive_ms, 1u);
    EXPECT_EQ(one.budget_ms, 4u);
    EXPECT_EQ(one.budget_seconds, 0u);
    const vt_web::FetchLimits none = vt_web::LimitsForTimeout(0);
    EXPECT_EQ(none.budget_seconds, 60u);
    EXPECT_EQ(vt_web::LimitsForTimeout(5000).connect_ms, 5000u);
    EXPECT_EQ(vt_web::LimitsForTimeout(15000).budget_seconds, 60u);
}

TEST_F(WebFetch, ARebindingAnswerNeverReachesTheSecondAddress)
{
    names_.rebinding = true;
    LocalWebServer server(BothAddresses());
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.Port());
    server.Route("/page", [](WebExchange& ex) { ex.Respond(200, "", "host " + ex.Header("Host")); });
    Redirect(server, "/again", "/page");
    Outcome first = Fetch("http://site.test:" + port + "/page");
    EXPECT_EQ(first.body, "host site.test:" + port);
    names_.lookups = 0;
    // The redirect's own lookup answers 127.0.0.2 now: refused, and nothing connects there.
    Outcome second = Fetch("http://site.test:" + port + "/again");
    EXPECT_EQ(second.error, "Redirect blocked: local loopback IPs are blocked by the webpage inspector guardrail.");
    EXPECT_EQ(server.ConnectionCount("127.0.0.2"), 0);
    EXPECT_EQ(server.RequestCount("127.0.0.1"), 2);
}

TEST_F(WebFetch, TlsVerifiesTheUrlNameAgainstTheCheckedAddress)
{
    vt_test::TestCertificates certs;
    ASSERT_TRUE(certs.Make({"site.test", "other.test"}));
    // As if an earlier test of this process had set TLS up already.
    vt::EnsureSSLInitialized();
    ASSERT_TRUE(certs.Trust());
    names_.rebinding = true;
    LocalWebServer::Options tls = BothAddresses();
    tls.cert_file = certs.Cert("site.test");
    tls.key_file = certs.Key("site.test");
    LocalWebServer server(tls);
    LocalWebServer plain;
    ASSERT_TRUE(server.Ready() && plain.Ready());
    const std::string port = std::to_string(server.Port());
    server.Route("/page", [](WebExchange& ex) { ex.Respond(200, "", "secure " + ex.Header("Host")); });
    Redirect(server, "/down", "http://other.test:" + std::to_string(plain.Port()) + "/plain");
    plain.Route("/plain", [](WebExchange& ex) { ex.Respond(200, "", "plain"); });

    Outcome ok = Fetch("https://site.test:" + port + "/page");
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.body, "secure site.test:" + port);
    // https to http is followed when the target passes the guard.
    names_.rebinding = false;
    Outcome down = Fetch("https://site.test:" + port + "/down");
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(down.body, "plain");
    EXPECT_EQ(server.ConnectionCount("127.0.0.2"), 0);

    // A certificate made out for another name fails the handshake.
    LocalWebServer::Options wrong;
    wrong.cert_file = certs.Cert("other.test");
    wrong.key_file = certs.Key("other.test");
    LocalWebServer impostor(wrong);
    ASSERT_TRUE(impostor.Ready());
    impostor.Route("/page", [](WebExchange& ex) { ex.Respond(200, "", "impostor"); });
    Outcome bad = Fetch("https://site.test:" + std::to_string(impostor.Port()) + "/page");
    EXPECT_EQ(bad.error.rfind("HTTP request failed: ", 0), 0u) << bad.error;
    EXPECT_EQ(bad.body, "");
}

}  // namespace
