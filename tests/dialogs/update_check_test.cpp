// The update check: version comparison, trusted addresses, digests, and the real check against
// the vendor's site played by the scripted HTTPS server.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include <sstream>

#include "dialogs/update_checker.h"
#include "dialogs/update_installer.h"
#include "tests/models/model_https_fixture.h"

namespace {

using UpdateChecker::CheckBlocking;
using UpdateChecker::IsNewer;

// Checks the update path from single version strings up to a complete request. The first three
// tests call plain functions directly: version comparison, the address rule, and the installer's
// answers on this platform. The later ones share the UpdateCheckServer fixture, which arms connect
// overrides and starts a scripted HTTPS server, so that CheckBlocking's request for the vendor's
// host ends at the local server. Each of them scripts an answer or a dead port first, then calls
// CheckBlocking with "0.1.30" as the running version and examines the returned info.
TEST(UpdateVersions, IsNewerComparesCoresThenPreReleases)
{
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Numeric pieces compare as numbers: 10 beats 9 in "1.10.0", although "1.9.0" sorts later as
    // text. IsNewer is strict, so false can mean older or equal; that is why several equal pairs
    // appear twice with the sides swapped.
    const Case cases[] = {
        {"1.10.0", "1.9.0", true},
        {"1.9.0", "1.10.0", false},
        {"1.0.0", "1.0.0-rc.1", true},
        {"1.0.0-rc.1", "1.0.0", false},
        {"1.0.0-beta", "1.0.0-alpha", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha", "1.0.0-alpha.1", false},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // non-numeric beats numeric
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", false},
        {"1.0.0-rc.02", "1.0.0-rc.2", false},  // equal both ways
        {"1.0.0-rc.2", "1.0.0-rc.02", false},
        {"1.0.0-rc.10", "1.0.0-rc.9", true},
        {"v2.0", "2.0.0", false},  // equal both ways
        {"2.0.0", "V2.0", false},
        {"1.0.0+build.7", "1.0.0", false},
        {"1.0.0", "1.0.0+build.7", false},
        {"1.0", "1.0.0", false},
        {"1..2", "1.0.1", true},  // the empty piece counts as 0
        {"1.2x3", "1.22", true},  // non-digits are dropped: 1.23
        {"", "0", false},
        {"0.0.1", "", true},
        {"99999999999", "9999999999", true},  // beyond 32 bits, compared exactly
        {"9999999999", "99999999999", false},
        {"12345678901234567890", "12345678901234567889", true},
        {"1.012345678901234567890", "1.12345678901234567890", false},  // leading zeros dropped: equal
        {"0.1.30", "0.1.30", false},
        {"0.1.31", "0.1.30", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, TrustedAddressesAreHttpsOnTheVendorsHosts)
{
    // The host has to match as a whole, without regard to case. "beta" shows that a subdomain is
    // not accepted just for its ending, and "vantorell.invalid.example.com" that a matching
    // beginning is not enough either.
    const std::pair<const char*, bool> cases[] = {
        {"https://vantorell.invalid/download", true},
        {"https://www.vantorell.invalid/", true},
        {"https://downloads.vantorell.invalid/Vantorell-2.0.tar.gz", true},
        {"HTTPS://WWW.VANTORELL.INVALID/Download", true},
        {"https://vantorell.invalid:8443/x", true},  // the port is not examined
        {"http://vantorell.invalid/download", false},
        {"https://beta.vantorell.invalid/", false},
        {"https://vantorell.invalid.example.com/", false},
        {"https://example.com/vantorell.invalid", false},
        {"https://vantorell.invalid:notaport/", false},  // cannot be parsed
        {"", false},
    };
    for (const auto& [url, trusted] : cases)
        EXPECT_EQ(VtIsTrustedUpdateUrl(url), trusted) << url;
    EXPECT_EQ(VtUpdateFallbackUrl(), "https://vantorell.invalid");
    // The fallback has to satisfy the address rule itself, so moving it to a host outside the
    // accepted ones fails here even if the text above is changed along with it.
    EXPECT_TRUE(VtIsTrustedUpdateUrl(VtUpdateFallbackUrl()));
}

TEST(UpdateInstallerTest, DigestsAndTheAnswersOfThisPlatform)
{
    // 22 characters (ten digits, six lower-case and six upper-case letters) twice, then the first
    // 20 of them again: 22 + 22 + 20 = 64.
    const std::string mixed = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCD";
    ASSERT_EQ(mixed.size(), 64u);
    EXPECT_TRUE(UpdateInstaller::IsValidSha256Hex(mixed));
    EXPECT_FALSE(UpdateInstaller::IsValidSha256Hex(mixed.substr(1)));
    EXPECT_FALSE(UpdateInstaller::IsValidSha256Hex(mixed + "a"));
    // 63 digits plus "g" has the right length, so the letter alone must cause the refusal.
    EXPECT_FALSE(UpdateInstaller::IsValidSha256Hex(mixed.substr(1) + "g"));
    EXPECT_FALSE(UpdateInstaller::IsValidSha256Hex(""));

    bool progressed = false;
    // The address is on an accepted host and the digest is well formed, so the refusal comes from
    // the platform and not from the arguments. The cancel flag starts as false, and the result
    // must report a failure, not a cancellation.
    const auto result = UpdateInstaller::DownloadAndVerify(
        "https://downloads.vantorell.invalid/x", mixed, "9.9.9", [&](uint64_t, uint64_t) { progressed = true; },
        std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.error,
              "In-app install is not available on Linux yet. Download the new version from vantorell.invalid.");
    EXPECT_FALSE(progressed);
    std::string error;
    EXPECT_FALSE(UpdateInstaller::LaunchInstaller(L"/tmp/installer", error));
    EXPECT_EQ(error, "In-app install is not available on Linux yet.");
}

// ---- the check against the scripted server ----

class UpdateCheckServer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, but GoogleTest still calls TearDown,
    // so the overrides are cleared in either case.
    void SetUp() override
    {
        vt_https::ArmConnectOverrides();
        ASSERT_TRUE(https.Start());
    }
    void TearDown() override { vt_https::ClearConnectOverrides(); }

    // The lambda copies status, headers and body because it runs later, during CheckBlocking, when
    // the parameters of this call are gone. The tests that loop over cases call Serve repeatedly
    // and rely on the latest answer replacing the one before.
    void Serve(int status, std::string body, std::string headers = "Content-Type: application/json\r\n")
    {
        https.Route("/version.json", [=](vt_test::WebExchange& ex) { ex.Respond(status, headers, body); });
    }

    vt_models_test::ModelHttps https;
};

TEST_F(UpdateCheckServer, ReadsTheLinuxKeysWithOnlyTheUserAgentHeader)
{
    // The mac version 9.0.0 and the plain version 7.0 are both higher than 0.2.0, so picking the
    // wrong key would show up in info.version. The digest comes back in lower case, and its ten
    // characters show that CheckBlocking passes on a digest of the wrong length.
    Serve(200, R"({"mac_version":"9.0.0","mac_url":"https://vantorell.invalid/mac",
                   "linux_version":"0.2.0","linux_url":"https://vantorell.invalid/linux",
                   "linux_notes":"Faster.","linux_sha256":"ABCDEF0123","version":"7.0"})");
    const auto info = CheckBlocking("0.1.30");
    EXPECT_TRUE(info.ok) << info.error;
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.version, "0.2.0");
    EXPECT_EQ(info.url, "https://vantorell.invalid/linux");
    EXPECT_EQ(info.notes, "Faster.");
    EXPECT_EQ(info.sha256, "abcdef0123");
    EXPECT_TRUE(info.downloadUrl.empty());

    const auto seen = https.Server().Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The head is split at line feeds, so each line keeps its carriage return. That is why the
    // expected texts end in "\r" and the blank line closing the head reads as "\r".
    std::istringstream head(seen[0].head);
    std::string line;
    std::getline(head, line);
    EXPECT_EQ(line, "GET /version.json HTTP/1.1\r");
    std::vector<std::string> headers;
    while (std::getline(head, line) && line != "\r" && !line.empty()) {
        // Host and Connection belong to HTTP/1.1 itself.
        if (line.rfind("Host:", 0) == 0 || line.rfind("Connection:", 0) == 0)
            continue;
        headers.push_back(line);
    }
    // Comparing the whole list, and not just looking for one entry, makes any further header the
    // client starts to send fail the test.
    EXPECT_EQ(headers, (std::vector<std::string>{"User-Agent: Vantorell-UpdateCheck\r"}));
}

TEST_F(UpdateCheckServer, ManifestsWithoutThisPlatformOrWithOddValues)
{
    struct Case {
        const char* body;
        bool available;
        const char* version;
    };
    // Without a usable linux_version the result carries the running version, here "0.1.30"; null
    // counts as absent. The number 2 is taken as the text "2" and is newer than 0.1.30. The last
    // row puts a byte order mark and white space before the JSON, and both are skipped.
    const Case cases[] = {
        {R"({"mac_version":"9.0.0","mac_url":"https://x","version":"9.0","url":"u","notes":"n"})", false, "0.1.30"},
        {R"({"linux_version":2})", true, "2"},
        {R"({"linux_version":null,"linux_url":"https://vantorell.invalid/"})", false, "0.1.30"},
        {R"({"linux_version":"0.1.30"})", false, "0.1.30"},
        {"\xEF\xBB\xBF \t\r\n {\"linux_version\":\"0.1.31\"}", true, "0.1.31"},
    };
    for (const auto& c : cases) {
        Serve(200, c.body);
        const auto info = CheckBlocking("0.1.30");
        EXPECT_TRUE(info.ok) << c.body << ": " << info.error;
        EXPECT_EQ(info.updateAvailable, c.available) << c.body;
        EXPECT_EQ(info.version, c.version) << c.body;
        // Details must not leak out when there is no update: the third row sends a linux_url next
        // to a null version, and info.url still has to be empty.
        if (!c.available) {
            EXPECT_TRUE(info.url.empty() && info.notes.empty() && info.sha256.empty()) << c.body;
        }
    }
}

TEST_F(UpdateCheckServer, FailuresComeBackAsTexts)
{
    const std::string page = "<!doctype html><html><body>Not here</body></html>";
    struct Case {
        int status;
        std::string body;
        std::string error;  // exact, or the start when it ends in "*"
    };
    // The status is judged before the body: the same page gives the web page text under 200 but
    // the plain HTTP text under 404. "[1, 2]" is valid JSON and still refused, because the
    // manifest has to be an object.
    const Case cases[] = {
        {200, "  \n" + page, "vantorell.invalid/version.json returned a web page, not JSON (is version.json deployed "
                             "at the site root?)."},
        {404, page, "Update server returned HTTP 404."},
        {500, "{}", "Update server returned HTTP 500."},
        {200, " \t\r\n ", "Update manifest was empty."},
        {200, "", "Update manifest was empty."},
        {200, "{\"linux_version\": ", "Could not parse update manifest: *"},
        {200, "[1, 2]", "Could not parse update manifest*"},
    };
    for (const auto& c : cases) {
        Serve(c.status, c.body);
        const auto info = CheckBlocking("0.1.30");
        EXPECT_FALSE(info.ok) << c.body;
        EXPECT_FALSE(info.updateAvailable);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It leaves the parser's own wording after the prefix open.
        if (c.error.back() == '*')
            EXPECT_EQ(info.error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << info.error;
        else
            EXPECT_EQ(info.error, c.error);
    }
}

TEST_F(UpdateCheckServer, RedirectsAreReportedNotFollowed)
{
    // The target is itself an accepted host, so what is tested is that no redirect is followed at
    // all, not that a foreign host is refused. The request counts per host below confirm that the
    // second request was never sent.
    https.Redirect("/version.json", "https://www.vantorell.invalid/version.json", 301);
    const auto info = CheckBlocking("0.1.30");
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.error, "Update server returned HTTP 301.");
    EXPECT_EQ(https.Server().RequestCountForHost("www.vantorell.invalid"), 0);
    EXPECT_EQ(https.Server().RequestCountForHost("vantorell.invalid"), 1);
}

TEST_F(UpdateCheckServer, ManifestSizeLimit)
{
    const std::string start = R"({"linux_version":"0.1.31","pad":")";
    const std::string end = "\"}";
    // The start takes 33 bytes and the end 2, so 262109 letters fill the manifest up to exactly
    // the limit, which is still accepted.
    std::string exact = start + std::string(UpdateChecker::kMaxManifestBytes - start.size() - end.size(), 'x') + end;
    ASSERT_EQ(exact.size(), 262144u);
    Serve(200, exact);
    auto info = CheckBlocking("0.1.30");
    EXPECT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.version, "0.1.31");

    // One letter more makes 262145 bytes. The text is still valid JSON with a newer version, so
    // the size alone must cause the refusal.
    std::string over = start + std::string(UpdateChecker::kMaxManifestBytes - start.size() - end.size() + 1, 'x') + end;
    Serve(200, over);
    info = CheckBlocking("0.1.30");
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.error, "Update manifest is unexpectedly large.");
}

TEST_F(UpdateCheckServer, UnreachableServer)
{
    uint16_t closed = 0;
    {
        // Port 0 lets the system pick a free port. The inner block closes the socket again, which
        // leaves a port number without a listener; if the socket stayed open, the connection would
        // be accepted and the test would not see a refusal.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closed = socket.address().port();
    }
    vt_https::SetConnectOverride("vantorell.invalid", 443, closed);
    const auto info = CheckBlocking("0.1.30");
    EXPECT_FALSE(info.ok);
    // The text in the brackets is the reason for the failed connection, which can differ between
    // systems, so just the beginning and the end are compared.
    EXPECT_EQ(info.error.rfind("Could not reach the update server (", 0), 0u) << info.error;
    EXPECT_EQ(info.error.substr(info.error.size() - 2), ").");
}

}  // namespace
