// URL parsing, redirect resolution and the address guard, as tables. The guard runs with its
// production defaults here (system resolver, strict tables) on numeric spellings only, so no
// name lookup leaves the machine; one case replaces the lookup to give a mixed answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "app/base/text_convert.h"
#include "tools/shell_web/web_guard.h"
#include "tools/shell_web/web_url.h"

namespace {

using vt_web::ParsedUrl;

std::string U(const std::wstring& w) { return vt_utf::WideToUtf8(w); }

struct ParseCase {
    const char* url;
    const char* host;  // nullptr: parse fails with `error`
    int port;
    const char* path;
    const char* query;
    const char* canonical;
    const char* error;
};

TEST(WebUrl, ParseTable)
{
    const ParseCase cases[] = {
        {" \thttp://Example.COM/a \n", "Example.COM", 80, "/a", "", "http://Example.COM/a", ""},
        {"HTTP://EXAMPLE.ORG", "EXAMPLE.ORG", 80, "/", "", "http://EXAMPLE.ORG/", ""},
        {"HTTPS://Ex.com:443/a?b=1#top", "Ex.com", 443, "/a", "?b=1", "https://Ex.com/a?b=1", ""},
        {"http://user:secret@h.example:81/x", "h.example", 81, "/x", "", "http://h.example:81/x", ""},
        {"http://a@b@h.example/", "h.example", 80, "/", "", "http://h.example/", ""},
        {"http://[::1]:8080/", "[::1]", 8080, "/", "", "http://[::1]:8080/", ""},
        {"http://h.example:65535/", "h.example", 65535, "/", "", "http://h.example:65535/", ""},
        {"http://h.example:/p", "h.example", 80, "/p", "", "http://h.example/p", ""},
        {"http://h.example?x=1", "h.example", 80, "/", "?x=1", "http://h.example/?x=1", ""},
        {"http://h.example/a#frag?x", "h.example", 80, "/a", "", "http://h.example/a", ""},
        {"", nullptr, 0, "", "", "", "web_fetch_url requires a URL."},
        {" \t ", nullptr, 0, "", "", "", "web_fetch_url requires a URL."},
        {"http://a.example/\nhttp://b.example/", nullptr, 0, "", "", "", "web_fetch_url accepts one URL only."},
        {"ftp://h/x", nullptr, 0, "", "", "", "Only http:// and https:// URLs are supported. Local files, data URLs, "
                                             "JavaScript URLs, and other schemes are blocked."},
        {"file:///etc/passwd", nullptr, 0, "", "", "", "Only http:// and https:// URLs are supported. Local files, "
                                                      "data URLs, JavaScript URLs, and other schemes are blocked."},
        {"javascript:alert(1)", nullptr, 0, "", "", "", "Only http:// and https:// URLs are supported. Local files, "
                                                       "data URLs, JavaScript URLs, and other schemes are blocked."},
        {"data:text/html,x", nullptr, 0, "", "", "", "Only http:// and https:// URLs are supported. Local files, "
                                                    "data URLs, JavaScript URLs, and other schemes are blocked."},
        {"http://[::1/", nullptr, 0, "", "", "", "Could not parse URL (unterminated IPv6 address)."},
        {"http://[::1]x/", nullptr, 0, "", "", "", "Could not parse URL (bad text after the IPv6 address)."},
        {"http:///x", nullptr, 0, "", "", "", "Could not parse URL (no host)."},
        {"http://[]/", nullptr, 0, "", "", "", "Could not parse URL (no host)."},
        {"http://h:0/", nullptr, 0, "", "", "", "Could not parse URL (invalid port)."},
        {"http://h:65536/", nullptr, 0, "", "", "", "Could not parse URL (invalid port)."},
        {"http://h:123456/", nullptr, 0, "", "", "", "Could not parse URL (invalid port)."},
        {"http://h:8o/", nullptr, 0, "", "", "", "Could not parse URL (invalid port)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ParsedUrl url;
        std::string error;
        const bool ok = vt_web::ParseUrlOnly(c.url, url, error);
        if (!c.host) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(U(url.host), c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(U(url.path), c.path);
        EXPECT_EQ(U(url.query), c.query);
        EXPECT_EQ(vt_web::ParsedUrlToText(url), c.canonical);
    }
    ParsedUrl upper;
    std::string error;
    ASSERT_TRUE(vt_web::ParseUrlOnly("HTTP://EXAMPLE.ORG", upper, error));
    EXPECT_EQ(U(upper.scheme), "HTTP");
    EXPECT_FALSE(upper.https);
}

TEST(WebUrl, RedirectResolutionTable)
{
    ParsedUrl base;
    std::string error;
    ASSERT_TRUE(vt_web::ParseUrlOnly("https://H.example/a/b/c?q=1", base, error));
    const std::pair<const char*, const char*> cases[] = {
        {"d", "https://H.example/a/b/d"},
        {"../d/", "https://H.example/a/d/"},
        {"../../../../d", "https://H.example/d"},
        {"./x/./y", "https://H.example/a/b/x/y"},
        {"?z", "https://H.example/a/b/c?z"},
        {"#f", "https://H.example/a/b/c?q=1"},
        {"//G.example/x", "https://G.example/x"},
        {"/x?y#z", "https://H.example/x?y#z"},
        {"  HTTP://G.example/  ", "HTTP://G.example/"},
        {"ftp://G/x", "https://H.example/a/b/ftp:/G/x"},
        {"   ", ""},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(vt_web::ResolveRedirectUrl(base, location), expected) << location;

    ParsedUrl with_port;
    ASSERT_TRUE(vt_web::ParseUrlOnly("http://H.example:8080", with_port, error));
    EXPECT_EQ(vt_web::ResolveRedirectUrl(with_port, "/x"), "http://H.example:8080/x");
    ParsedUrl v6;
    ASSERT_TRUE(vt_web::ParseUrlOnly("http://[2001:4860::8888]:81/a/", v6, error));
    EXPECT_EQ(vt_web::ResolveRedirectUrl(v6, "b"), "http://[2001:4860::8888]:81/a/b");
    EXPECT_EQ(vt_web::HostForUrlText("::1"), "[::1]");
    EXPECT_EQ(vt_web::HostForUrlText("[::1]"), "[::1]");
    EXPECT_EQ(vt_web::HostForUrlText("h"), "h");
}

const char* const kSuffix = " blocked by the webpage inspector guardrail.";

std::string Msg(const char* what) { return std::string(what) + kSuffix; }

// Every refused class through the spellings the system resolver accepts, with no lookup.
TEST(WebGuard, RefusedLiteralsTable)
{
    const std::string loopback = Msg("local loopback IPs are"), lan = Msg("private/LAN IPs are"),
                      reserved = Msg("reserved/special-purpose IPs are");
    const std::pair<const char*, std::string> cases[] = {
        {"http://localhost/", Msg("localhost is")},
        {"http://localhost./", Msg("localhost is")},
        {"http://LOCALHOST:8384/", Msg("localhost is")},
        {"http://127.0.0.1/", loopback},
        {"http://127.1/", loopback},
        {"http://2130706433/", loopback},
        {"http://0x7f000001/", loopback},
        {"http://0177.0.0.1/", loopback},
        {"http://[::ffff:127.0.0.1]/", loopback},
        {"http://[::127.0.0.1]/", loopback},
        {"http://0.0.0.0/", Msg("0.0.0.0/8 addresses are")},
        {"http://10.1.2.3/", lan},
        {"http://172.31.255.255/", lan},
        {"http://192.168.1.1/", lan},
        {"http://[::ffff:10.0.0.1]/", lan},
        {"http://[2002:c0a8:101::]/", lan},
        {"http://169.254.169.254/", Msg("link-local IPs are")},
        {"http://[64:ff9b::a9fe:1]/", Msg("link-local IPs are")},
        {"http://100.64.0.0/", Msg("carrier-grade NAT IPs are")},
        {"http://100.127.255.255/", Msg("carrier-grade NAT IPs are")},
        {"http://192.0.0.1/", reserved},
        {"http://192.0.2.1/", reserved},
        {"http://198.19.0.1/", reserved},
        {"http://198.51.100.7/", reserved},
        {"http://203.0.113.9/", reserved},
        {"http://192.88.99.1/", reserved},
        {"http://224.0.0.1/", Msg("multicast/reserved IPs are")},
        {"http://240.0.0.1/", Msg("multicast/reserved IPs are")},
        {"http://255.255.255.255/", Msg("multicast/reserved IPs are")},
        {"http://[::]/", Msg("IPv6 unspecified addresses are")},
        {"http://[::1]:8080/", Msg("IPv6 localhost is")},
        {"http://[fe80::1]/", Msg("IPv6 link-local addresses are")},
        {"http://[fec0::1]/", Msg("IPv6 site-local addresses are")},
        {"http://[fd00::1]/", Msg("IPv6 unique-local/private addresses are")},
        {"http://[2001:db8::1]/", Msg("IPv6 documentation addresses are")},
        {"http://[ff02::1]/", Msg("IPv6 multicast addresses are")},
        {"http://[64:ff9b:1::1]/", Msg("local-use NAT64 addresses are")},
    };
    for (const auto& [url, message] : cases) {
        ParsedUrl parsed;
        std::string error;
        vt_web::AddressList accepted;
        EXPECT_FALSE(vt_web::ParseAndValidateUrl(url, parsed, error, &accepted)) << url;
        EXPECT_EQ(error, message) << url;
        EXPECT_TRUE(accepted.empty()) << url;
    }
}

TEST(WebGuard, PublicLiteralsPassAndHandTheirAddressesOn)
{
    for (const char* url : {"http://100.128.0.1/", "http://192.0.1.1/", "http://8.8.8.8/", "http://[2606:4700::1]/",
                            "http://[fe00::1]/", "http://[64:ff9b::808:808]/", "http://[2002:808:808::]/"}) {
        ParsedUrl parsed;
        std::string error;
        vt_web::AddressList accepted;
        EXPECT_TRUE(vt_web::ParseAndValidateUrl(url, parsed, error, &accepted)) << url << ": " << error;
        EXPECT_EQ(accepted.size(), 1u) << url;
    }
    std::string error;
    EXPECT_TRUE(vt_web::IsBlockedHost(L"[]", error));
    EXPECT_EQ(error, "URL host is empty.");
}

TEST(WebGuard, ClassTableEdges)
{
    auto v4 = [](const char* text) {
        uint8_t b[4];
        EXPECT_EQ(inet_pton(AF_INET, text, b), 1);
        return vt_web::ClassifyIPv4(b);
    };
    EXPECT_EQ(v4("172.15.255.255"), "");
    EXPECT_EQ(v4("172.32.0.0"), "");
    EXPECT_EQ(v4("100.63.255.255"), "");
    EXPECT_EQ(v4("198.17.255.255"), "");
    EXPECT_EQ(v4("198.20.0.0"), "");
    EXPECT_EQ(v4("223.255.255.255"), "");
    EXPECT_EQ(v4("192.0.0.255"), Msg("reserved/special-purpose IPs are"));
    auto v6 = [](const char* text) {
        uint8_t b[16];
        EXPECT_EQ(inet_pton(AF_INET6, text, b), 1);
        return vt_web::ClassifyIPv6(b);
    };
    EXPECT_EQ(v6("febf::1"), Msg("IPv6 link-local addresses are"));
    EXPECT_EQ(v6("fc00::1"), Msg("IPv6 unique-local/private addresses are"));
    EXPECT_EQ(v6("64:ff9b:2::1"), "");
    EXPECT_EQ(v6("::8.8.8.8"), "");
}

TEST(WebGuard, OnePrivateAddressAmongPublicOnesRefusesTheName)
{
    vt_web::AddressGuardHooks hooks;
    hooks.resolve = [](const std::string& host, vt_web::AddressList& out, std::string&) {
        out.emplace_back("8.8.8.8");
        out.emplace_back("10.0.0.7");
        return host == "mixed.test";
    };
    vt_web::SetAddressGuardHooks(hooks);
    ParsedUrl parsed;
    std::string error;
    EXPECT_FALSE(vt_web::ParseAndValidateUrl("https://mixed.test/", parsed, error));
    EXPECT_EQ(error, Msg("private/LAN IPs are"));
    vt_web::SetAddressGuardHooks({});
}

TEST(WebGuard, FailedLookupNamesTheSystemError)
{
    std::string error;
    // An empty name fails inside the resolver without any query.
    vt_web::AddressList out;
    EXPECT_FALSE(vt_web::ResolveWithSystem("", out, error));
    EXPECT_EQ(error.rfind("Could not resolve host for webpage guardrail validation: ", 0), 0u) << error;
}

}  // namespace
