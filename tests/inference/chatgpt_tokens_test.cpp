// Access tokens of plan accounts against a stand-in auth server with a clock the test moves:
// when a renewal is made, what its answers do to the account, and the revocation at sign-out.
#include <gtest/gtest.h>

#include <thread>

#include "app/base/background_work.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_authserver.h"
#include "inference/chatgpt_store.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/inference/log_capture.h"
#include "tests/support/test_env.h"

namespace {

using vt_chatgpt::Auth;
using vt_test::AuthStandIn;

constexpr const char* kTokenChatgptTokens = "/api/accounts/oauth/token";
constexpr const char* kRevoke = "/api/accounts/oauth/revoke";
// It starts with a space because it is appended straight after a finished sentence. The errors
// that carry it are those that a new sign-in can cure.
const std::string kHint = " Open Settings > Connections, edit ChatGPT plan, and choose Continue with ChatGPT.";

// Drives the process-wide Auth object against a local server. Tests put an account in place with
// Seed(), move the clock through Ask(), then check three things: what the caller got, what the
// stored record holds and which requests reached the server.
class ChatGptTokens : public testing::Test {
protected:
    // The clock goes in as a shared pointer, so a later write to *clock is seen by the account
    // code without another InitAuth().
    void SetUp() override
    {
        dir = vt_test::MakeTempDir("tokens");
        impl = vt_test::InitAuth(dir, server.BaseUrl(), clock);
    }

    // Times are seconds on the test clock. Seeding again puts "acct" back to a known state, which
    // lets the loops below reuse one account. An empty access token with expires_at 0 leaves
    // nothing to hand out, so the next Ask() has to renew.
    void Seed(int64_t expires_at, int64_t earliest_refresh_at, const std::string& access = "old-access")
    {
        vt_chatgpt::Record record;
        record.client_id = "acct";
        record.email = "a@example.com";
        // The plan use scope has to be present, because without it a token request fails before
        // any renewal is tried.
        record.scopes = std::string("openid ") + vt_chatgpt::kPlanUseScope;
        record.access_token = access;
        record.refresh_token = "refresh-1";
        record.expires_at = expires_at;
        record.earliest_refresh_at = earliest_refresh_at;
        vt_test::SeedAccount(*impl, record);
    }

    // Asks for a token at `now`; returns whether it succeeded.
    bool Ask(int64_t now, std::string& token, std::string& error)
    {
        *clock = now;
        return Auth::Get().GetAccessToken("acct", token, error);
    }

    // The count runs from the start of the test, so a loop has to compare it with a value taken
    // before the step.
    size_t Renewals() const { return server.Requests(kTokenChatgptTokens).size(); }

    // Declared first so that it is destroyed after the other members, when nothing in the fixture
    // refers to its address any more.
    AuthStandIn server;
    std::shared_ptr<int64_t> clock = std::make_shared<int64_t>(0);
    std::string dir;
    std::shared_ptr<vt_chatgpt::AuthImpl> impl;
};

// Written without the fixture because the first call must come before the store is set up, and the
// fixture's SetUp() would already have done that.
TEST(ChatGptTokensStore, NotReadyAndNotSignedInTexts)
{
    // The old value shows that a failed call clears the caller's token instead of leaving it as it
    // was.
    std::string token = "stale", error;
    EXPECT_FALSE(Auth::Get().GetAccessToken("acct", token, error));
    EXPECT_EQ(token, "");
    EXPECT_EQ(error, "ChatGPT sign-in storage is not ready. Restart Vantorell and try again.");

    Auth::Get().Init(vt_test::MakeTempDir("tokens"));
    EXPECT_FALSE(Auth::Get().GetAccessToken("acct", token, error));
    EXPECT_EQ(error, "This connection isn't signed in to ChatGPT." + kHint);
}

// The token expires at 1000 and its window opens 120 s earlier: at 879 the old token is returned,
// at 880 it is renewed. An earliest time of 950 holds the renewal back at 900, although the window
// is open, and lets it through at 950.
TEST_F(ChatGptTokens, RenewsOnlyInsideTheRenewalWindow)
{
    // A default answer serves any number of requests, which this needs because four of the six
    // cases renew.
    server.SetDefault(kTokenChatgptTokens, {200, R"({"access_token":"new-access","expires_in":3600})"});
    const struct {
        int64_t earliest, now;
        bool renews;
    } cases[] = {
        {0, 879, false}, {0, 880, true}, {0, 995, true}, {950, 900, false}, {950, 950, true}, {950, 996, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "earliest " << c.earliest << " now " << c.now);
        Seed(1000, c.earliest);
        // Earlier cases have already sent renewals, so only the difference tells what this one
        // did.
        const size_t before = Renewals();
        std::string token, error;
        ASSERT_TRUE(Ask(c.now, token, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(Renewals() - before, c.renews ? 1u : 0u);
        EXPECT_EQ(token, c.renews ? "new-access" : "old-access");
    }
    const auto renewals = server.Requests(kTokenChatgptTokens);
    ASSERT_FALSE(renewals.empty());
    // The last case renews, so this is its request. The body is form-encoded, which turns the ":"
    // and "/" of the resource into %3A and %2F.
    const auto sent = renewals.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&client_id=acct&refresh_token=refresh-1&resource=https%3A%2F%2F"
                         "api.openai.com%2Fv1");
    EXPECT_EQ(sent.user_agent, "Vantorell/1.0");
    EXPECT_EQ(sent.accept, "application/json");
}

// All answers arrive at 2000. A life of 30 s is raised to 60, giving 2060; a missing one counts as
// 3600, giving 5600; the string "7200" is read as a number, giving 9200. An earliest time of
// 1700000000123 is taken as milliseconds and cut to 1700000000, while 1700000000 is kept as
// seconds.
TEST_F(ChatGptTokens, RenewalAnswerSetsTokensAndTimes)
{
    const struct {
        std::string answer;
        int64_t expires_at, earliest;
    } cases[] = {
        {R"({"access_token":"n","expires_in":30})", 2060, 0},
        {R"({"access_token":"n"})", 5600, 0},
        {R"({"access_token":"n","expires_in":"7200","earliest_refresh_at":1700000000123})", 9200, 1700000000},
        {R"({"access_token":"n","earliest_refresh_at":1700000000})", 5600, 1700000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Seed(0, 0, "");
        server.Queue(kTokenChatgptTokens, {200, c.answer});
        std::string token, error;
        ASSERT_TRUE(Ask(2000, token, error)) << error;
        const auto record = vt_test::RecordOf(*impl, "acct");
        EXPECT_EQ(record.access_token, "n");
        EXPECT_EQ(record.refresh_token, "refresh-1");  // kept when the answer gives none
        EXPECT_EQ(record.saved_at, 2000);
        EXPECT_EQ(record.expires_at, c.expires_at);
        EXPECT_EQ(record.earliest_refresh_at, c.earliest);
    }
    // A renewal saves the file, still without tokens.
    const std::string file = vt_test::ReadFile(dir + "/chatgpt_accounts.json");
    EXPECT_NE(file.find("\"saved_at\": 2000"), std::string::npos) << file;
    EXPECT_EQ(file.find("refresh-1"), std::string::npos);
}

TEST_F(ChatGptTokens, NewRefreshTokenAndScopeReplaceTheOldOnes)
{
    Seed(0, 0, "");
    // The id token has two parts where a signed JWT has three, so it cannot verify. The renewal
    // still succeeds and the rest of the answer is stored.
    server.Queue(kTokenChatgptTokens, {200, R"({"access_token":"n","refresh_token":"refresh-2","scope":"openid )" +
                                   std::string(vt_chatgpt::kPlanUseScope) + R"(","id_token":"a.b"})"});
    std::string token, error;
    ASSERT_TRUE(Ask(100, token, error)) << error;
    const auto record = vt_test::RecordOf(*impl, "acct");
    EXPECT_EQ(record.refresh_token, "refresh-2");
    EXPECT_EQ(record.id_token, "");  // a token that does not verify is not stored
}

// At 900 the token has 100 s left but is inside the renewal window, so the refresh token is tried.
// Each of these codes means it is dead, and the access token is then dropped with it.
TEST_F(ChatGptTokens, DeadRefreshTokenSignsOut)
{
    for (const char* code : {"invalid_grant", "refresh_token_reused", "token_expired"}) {
        SCOPED_TRACE(code);
        Seed(1000, 0);
        server.Queue(kTokenChatgptTokens, {400, std::string(R"({"error":")") + code + "\"}"});
        std::string token, error;
        EXPECT_FALSE(Ask(900, token, error));  // the old token was still good
        EXPECT_EQ(token, "");
        EXPECT_EQ(error, "Your ChatGPT sign-in has expired." + kHint);
        const auto record = vt_test::RecordOf(*impl, "acct");
        EXPECT_EQ(record.refresh_token, "");
        EXPECT_EQ(record.access_token, "");
        EXPECT_EQ(record.expires_at, 0);
        vt_chatgpt::AccountSummary summary;
        // The account itself stays listed, so the connection can show that it is signed out.
        ASSERT_TRUE(Auth::Get().FindAccount("acct", summary));
        EXPECT_FALSE(summary.signed_in);
    }
}

// A failed renewal never costs the refresh token here, so a later call can try again. Whether the
// caller gets a token depends on how long the old one still lasts.
TEST_F(ChatGptTokens, FailedRenewalKeepsAGoodOldTokenOnly)
{
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
    std::string token, error;

    // Unreachable server: the old token while it is good for more than 5 s, then the reach text.
    impl->auth_base = unreachable;
    Seed(1000, 0);
    EXPECT_TRUE(Ask(900, token, error));
    EXPECT_EQ(token, "old-access");
    EXPECT_EQ(error, "");
    // Only 4 s are left at 996, too few to hand the old token out.
    EXPECT_FALSE(Ask(996, token, error));
    EXPECT_EQ(token, "");
    EXPECT_EQ(error.rfind("Couldn't reach ChatGPT to renew the sign-in (", 0), 0u) << error;
    // The comparison text has empty brackets, so a longer error proves that a reason was put
    // between them.
    ASSERT_GT(error.size(), std::string("Couldn't reach ChatGPT to renew the sign-in ().").size());
    EXPECT_EQ(error.back(), '.');

    impl->auth_base = server.BaseUrl();
    // The error code is read from a plain string or from the "type" of an error object, and is
    // left out when the body has neither, as with "oops". A 200 without an access token is a
    // failure too, and its refresh token "x" is not stored.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {500, "oops", "ChatGPT couldn't renew the sign-in (HTTP 500). Try again in a minute."},
        {429, R"({"error":{"type":"rate_limited","message":"slow"}})",
         "ChatGPT couldn't renew the sign-in (HTTP 429, rate_limited). Try again in a minute."},
        {401, R"({"error":"invalid_client"})",
         "ChatGPT no longer recognizes this Vantorell registration (invalid_client). Sign out of the ChatGPT plan "
         "connection and sign in again."},
        {200, R"({"refresh_token":"x"})", "ChatGPT's token renewal response had no access token. Try again."},
        {200, "not json", "ChatGPT's token renewal response had no access token. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Seed(0, 0, "");
        server.Queue(kTokenChatgptTokens, {c.status, c.body});
        EXPECT_FALSE(Ask(2000, token, error));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(vt_test::RecordOf(*impl, "acct").refresh_token, "refresh-1");
    }
}

TEST_F(ChatGptTokens, ScopeLostAfterRenewalStoresTokensButFails)
{
    Seed(0, 0, "");
    server.Queue(kTokenChatgptTokens, {200, R"({"access_token":"n","scope":"openid profile"})"});
    std::string token, error;
    EXPECT_FALSE(Ask(100, token, error));
    EXPECT_EQ(token, "");
    EXPECT_EQ(error, "ChatGPT plan use is no longer allowed for Vantorell." + kHint);
    const auto record = vt_test::RecordOf(*impl, "acct");
    // The answer is stored before the scope check fails the call, so the record shows what the
    // server now allows.
    EXPECT_EQ(record.access_token, "n");
    EXPECT_EQ(record.scopes, "openid profile");

    // Without the scope no renewal is even tried.
    EXPECT_FALSE(Ask(100, token, error));
    // The text differs from the first one because this time the stored scopes already lack plan
    // use and the call stops there.
    EXPECT_EQ(error, "ChatGPT plan use wasn't allowed when you signed in, so Vantorell can't use your plan." + kHint);
    EXPECT_EQ(Renewals(), 1u);
}

TEST_F(ChatGptTokens, ConcurrentCallersShareOneRenewal)
{
    // A second renewal would send the same refresh token twice, which the server treats as reuse.
    Seed(0, 0, "");
    server.Queue(kTokenChatgptTokens, {200, R"({"access_token":"once","refresh_token":"refresh-2"})"});
    // Any second request gets the reuse error, so a duplicate renewal would show in the tokens as
    // well as in the count.
    server.SetDefault(kTokenChatgptTokens, {400, R"({"error":"refresh_token_reused"})"});
    *clock = 100;
    std::vector<std::thread> callers;
    // Sized before the threads start and not resized after, because each thread writes through a
    // reference to its own element.
    std::vector<std::string> tokens(4);
    for (auto& token : tokens)
        callers.emplace_back([&token] {
            std::string error;
            Auth::Get().GetAccessToken("acct", token, error);
        });
    // The tokens may be read only after the joins, since the threads write them without a lock.
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(Renewals(), 1u);
    for (const auto& token : tokens)
        EXPECT_EQ(token, "once");
}

// The renewal at 10 is far before both the window, which opens at 880, and the earliest time of
// 950. It goes ahead because invalidating clears the access token and both times but keeps the
// refresh token.
TEST_F(ChatGptTokens, InvalidateForcesTheNextRenewal)
{
    Seed(1000, 950);
    server.SetDefault(kTokenChatgptTokens, {200, R"({"access_token":"renewed"})"});
    Auth::Get().InvalidateAccessToken("acct");
    // An unknown account is ignored and leaves "acct" untouched.
    Auth::Get().InvalidateAccessToken("someone-else");
    auto record = vt_test::RecordOf(*impl, "acct");
    EXPECT_EQ(record.access_token, "");
    EXPECT_EQ(record.expires_at, 0);
    EXPECT_EQ(record.earliest_refresh_at, 0);
    EXPECT_EQ(record.refresh_token, "refresh-1");
    std::string token, error;
    ASSERT_TRUE(Ask(10, token, error));
    EXPECT_EQ(token, "renewed");
}

TEST_F(ChatGptTokens, SignOutWithoutRefreshTokenSavesAndStartsNoRevocation)
{
    Seed(1000, 0);
    {
        // The records are edited directly here, so the test takes their mutex itself.
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->records[0].refresh_token.clear();
    }
    Auth::Get().SignOut("acct");
    Auth::Get().SignOut("unknown");
    // With no time allowed for waiting, 0 shows that sign-out left no background work behind.
    EXPECT_EQ(vt::DrainBackgroundWork(std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(vt_test::ReadFile(dir + "/chatgpt_accounts.json").find("\"acct\"") != std::string::npos);
    EXPECT_TRUE(server.Requests(kRevoke).empty());
}

TEST_F(ChatGptTokens, RevocationTriesThreeTimesThenGivesUp)
{
    // The real waits are checked first and then cut to 1 ms, as they add up to 14 s.
    EXPECT_EQ(impl->revoke_waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2),
                                                                          std::chrono::seconds(4),
                                                                          std::chrono::seconds(8)}));
    impl->revoke_waits.assign(3, std::chrono::milliseconds(1));
    server.SetDefault(kRevoke, {503, ""});
    Seed(1000, 0);
    vt_test::LogCapture log;
    Auth::Get().SignOut("acct");
    // Read before the background work is drained: the tokens go at once, whatever the server
    // answers, and the email stays.
    const auto record = vt_test::RecordOf(*impl, "acct");
    EXPECT_EQ(record.refresh_token, "");
    EXPECT_EQ(record.access_token, "");
    EXPECT_EQ(record.email, "a@example.com");
    // Revocation runs in the background, so the requests can be counted only after this.
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(20)), 0);
    const auto sent = server.Requests(kRevoke);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, "token=refresh-1&token_type_hint=refresh_token&client_id=acct");
    EXPECT_EQ(log.All().find("refresh-1"), std::string::npos);
}

// The 500 uses up the first try and the 200 ends the series, so the third try is not made.
TEST_F(ChatGptTokens, RevocationStopsAtTheFirstSuccess)
{
    impl->revoke_waits.assign(3, std::chrono::milliseconds(1));
    server.Queue(kRevoke, {500, ""});
    server.SetDefault(kRevoke, {200, "{}"});
    Seed(1000, 0);
    Auth::Get().SignOut("acct");
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(20)), 0);
    EXPECT_EQ(server.Requests(kRevoke).size(), 2u);
}

}  // namespace
