// The auth-server client: form encoding, the request it sends, capped bodies, failures as status
// 0, and OAuth error answers.
#include <gtest/gtest.h>

#include "inference/chatgpt_authserver.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/support/test_env.h"

namespace {

using namespace vt_chatgpt;

TEST(ChatGptAuthServer, PercentEncodingAndQuery)
{
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b/c"), "a%20b%2Fc");
    // Encoding works on bytes, not characters: the two UTF-8 bytes of one letter become two
    // escapes.
    EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(PercentEncode("+&="), "%2B%26%3D");
    EXPECT_EQ(BuildQuery({{"grant_type", "refresh_token"}, {"client_id", "a b"}}),
              "grant_type=refresh_token&client_id=a%20b");
    EXPECT_EQ(BuildQuery({}), "");
}

TEST(ChatGptAuthServer, ReadOAuthErrorForms)
{
    // Both outputs start with junk, and are reused from call to call, so values left over from an
    // earlier call would show.
    std::string code = "x", description = "y";
    ReadOAuthError(R"({"error":"invalid_grant","error_description":"gone"})", code, description);
    EXPECT_EQ(code, "invalid_grant");
    EXPECT_EQ(description, "gone");
    ReadOAuthError(R"({"error":{"type":"rate_limited","message":"slow down"}})", code, description);
    EXPECT_EQ(code, "rate_limited");
    EXPECT_EQ(description, "slow down");
    // When the error object has both, "code" wins over "type"; the call above falls back to
    // "type".
    ReadOAuthError(R"({"error":{"code":"c1","type":"t1","message":"m"}})", code, description);
    EXPECT_EQ(code, "c1");
    ReadOAuthError("<html>502</html>", code, description);
    // A body that is not JSON clears both outputs instead of leaving "c1" and "m" in place.
    EXPECT_EQ(code, "");
    EXPECT_EQ(description, "");
    // The description is 400 letters long and comes back as 300, which bounds what a server can
    // put into a message.
    ReadOAuthError(R"({"error":"e","error_description":")" + std::string(400, 'd') + "\"}", code, description);
    EXPECT_EQ(description, std::string(300, 'd'));
}

TEST(ChatGptAuthServer, CallSendsHeadersAndRequestsSlashForEmptyPath)
{
    vt_test::AuthStandIn server;
    server.SetDefault("/", {200, "root"});
    // BaseUrl has no path of its own, yet the request must arrive as "/", since an HTTP request
    // line cannot have an empty target.
    const HttpResult result = HttpCall("GET", server.BaseUrl(), "", "", {{"Accept", "text/plain"}}, kAuthBodyCap);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "root");
    EXPECT_EQ(result.error, "");
    const auto seen = server.Requests("/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].user_agent, "Vantorell/1.0");
    EXPECT_EQ(seen[0].accept, "text/plain");  // an extra header replaces the default

    server.SetDefault("/form", {401, R"({"error":"invalid_client"})"});
    const HttpResult posted = PostForm(server.BaseUrl() + "/form", {{"a", "1 2"}});
    EXPECT_EQ(posted.status, 401);  // any status comes back as it is
    EXPECT_EQ(posted.body, R"({"error":"invalid_client"})");
    const auto forms = server.Requests("/form");
    ASSERT_EQ(forms.size(), 1u);
    // The space in "1 2" travels as %20, not as the plus sign that browsers use in forms.
    EXPECT_EQ(forms[0].body, "a=1%202");
    EXPECT_EQ(forms[0].accept, "application/json");
}

TEST(ChatGptAuthServer, LongBodyIsCutJustPastTheCap)
{
    vt_test::AuthStandIn server;
    server.SetDefault("/big", {200, std::string(1500000, 'x')});
    const HttpResult result = HttpCall("GET", server.BaseUrl() + "/big", "", "", {}, kAuthBodyCap);
    EXPECT_EQ(result.status, 200);
    // The cap is a stopping point, not an exact length: the body may run past it by less than 8192
    // bytes. The status is still 200, so a cut body is not reported as an error.
    EXPECT_GE(result.body.size(), kAuthBodyCap);
    EXPECT_LT(result.body.size(), kAuthBodyCap + 8192);
}

TEST(ChatGptAuthServer, FailuresComeBackAsStatusZero)
{
    // Three ways to get no reply: a port where nothing listens, an address that does not parse,
    // and an empty one. None may escape as an exception.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(vt_test::FreePort()) + "/x",
                                  std::string("http://[bad"), std::string("")}) {
        SCOPED_TRACE(url);
        const HttpResult result = PostForm(url, {{"a", "b"}});
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.error.empty());
    }
}

}  // namespace
