// Browser sign-in: the refusal of this platform, the callback listener (foreign requests, state
// check, cancel), the callback's outcomes up to the ID-token check, and the query helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "app/base/base64url.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_signin.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/support/test_env.h"

namespace {

using vt_chatgpt::Auth;
using vt_chatgpt::SignInAttempt;
using vt_chatgpt::SignInResult;

constexpr const char* kToken = "/api/accounts/oauth/token";
constexpr const char* kStyle =
    "</title><style>body{font-family:'DejaVu Sans Mono',monospace;background:#1e1e1e;color:#e6e6e6;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0}main{max-width:560px;padding:24px;"
    "border:1px solid #444}h1{font-size:18px;margin:0 0 12px}p{line-height:1.5;margin:0}</style></head><body><main>"
    "<h1>&#10007; ";

// Builds the complete expected reply, so headers and page are compared byte for byte and
// Content-Length must match the page. Callers pass the message as it appears in the HTML. Only 200
// and 404 are covered: any status other than 200 gets the "Not Found" phrase.
std::string ExpectedAnswer(int status, const std::string& escaped_message)
{
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                             std::string("Vantorell sign-in didn't finish") + kStyle +
                             "Vantorell sign-in didn't finish</h1><p>" + escaped_message +
                             "</p></main></body></html>";
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

// Plays the browser: sends `request` and reads the answer until the listener closes it.
std::string Browse(int port, const std::string& request)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    // A listener that never answers or closes makes the receive throw after 10 seconds instead of
    // hanging the test run.
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    socket.shutdownSend();  // so a request without its blank line is judged at once
    std::string answer;
    char buffer[4096];
    // The reply's end is the connection's end: receiveBytes returns 0 once the listener has
    // closed, which is the "Connection: close" it announces.
    for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

// Builds a complete request, blank line included, for cases that are about the target and not
// about broken framing.
std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Each test gets its own store and token server. Attempts are used once, since the listener is
// closed when the sign-in ends, so the helpers take or make a new one for every run.
class ChatGptSignIn : public testing::Test {
protected:
    void SetUp() override { impl = vt_test::InitAuth(vt_test::MakeTempDir("signin"), server.BaseUrl(), nullptr); }

    // Fills in by hand what a started sign-in holds. Tests rely on these values: callbacks must
    // carry state "st8", and the client id to match is "acct".
    std::shared_ptr<SignInAttempt> MakeAttempt()
    {
        auto attempt = std::make_shared<SignInAttempt>();
        // Port 0 lets the system pick a free one, so tests can run side by side. The redirect_uri
        // below keeps its fixed port because it is only sent as text and never connected to.
        attempt->listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        attempt->listener.listen();
        attempt->state = "st8";
        attempt->client_id = "acct";
        attempt->code_verifier = "verifier";
        attempt->redirect_uri = "http://127.0.0.1:1455/auth/callback";
        return attempt;
    }
    static int PortOf(const std::shared_ptr<SignInAttempt>& attempt) { return attempt->listener.address().port(); }

    // Runs one sign-in that receives `requests` in turn; the answers to each are returned.
    SignInResult Run(const std::shared_ptr<SignInAttempt>& attempt, const std::vector<std::string>& requests,
                     std::vector<std::string>* answers = nullptr)
    {
        // CompleteSignIn blocks until a callback ends the wait, so it needs its own thread. The
        // listener is already listening, so a browser that connects before the thread has started
        // simply queues. Capturing by reference is fine because get() returns before the locals go
        // away.
        auto done = std::async(std::launch::async, [&] { return Auth::Get().CompleteSignIn(attempt); });
        for (const auto& request : requests) {
            // Requests go one after another: Browse returns only when the listener has closed that
            // connection, so the answers keep the order of the requests.
            const std::string answer = Browse(PortOf(attempt), request);
            if (answers)
                answers->push_back(answer);
        }
        // The last request has to be one that ends the sign-in; after foreign requests alone, the
        // wait would go on here.
        return done.get();
    }

    // One callback with `query`; returns the result's error and checks the page carries it.
    std::string Callback(const std::string& query, bool new_registration = false)
    {
        // The token server is shared between calls in a test, but the attempt is new each time, so
        // one callback cannot affect the next.
        auto attempt = MakeAttempt();
        attempt->new_registration = new_registration;
        std::vector<std::string> answers;
        const SignInResult result = Run(attempt, {Get("/auth/callback?" + query)}, &answers);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        // The page shows the error followed by this sentence, while the result holds the error
        // alone.
        EXPECT_NE(answers.at(0).find(" Return to Vantorell to try again.</p>"), std::string::npos) << answers[0];
        // Even a failed sign-in is served with status 200, as the callback itself was a valid
        // request; 404 is kept for foreign ones.
        EXPECT_EQ(answers[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        return result.error;
    }

    vt_test::AuthStandIn server;
    std::shared_ptr<vt_chatgpt::AuthImpl> impl;
};

TEST(ChatGptSignInRefusal, BeginRefusesAndCompleteNeedsAnAttempt)
{
    // The url starts non-empty to show that a refusal clears it, so a caller cannot open an
    // address left from an earlier try.
    std::string url = "stale", error;
    EXPECT_EQ(Auth::Get().BeginSignIn("", url, error), nullptr);
    EXPECT_EQ(url, "");
    EXPECT_EQ(error, "Sign in with ChatGPT is not available on Linux yet. Use an API key endpoint instead.");

    const SignInResult none = Auth::Get().CompleteSignIn(nullptr);
    EXPECT_EQ(none.error, "No sign-in is in progress.");
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.cancelled);
    // An attempt, but the store is not built.
    EXPECT_EQ(Auth::Get().CompleteSignIn(std::make_shared<SignInAttempt>()).error, "No sign-in is in progress.");
    // Nothing to check but the return itself: cancelling with no attempt must do nothing.
    Auth::Get().CancelSignIn(nullptr);
}

TEST_F(ChatGptSignIn, ForeignRequestsAreRefusedAndTheWaitGoesOn)
{
    // One attempt takes all four requests. The first three must leave it waiting, and only the
    // fourth, which has the right path, ends it.
    auto attempt = MakeAttempt();
    std::vector<std::string> answers;
    const SignInResult result =
        Run(attempt, {Get("/favicon.ico"), "no line end", "POST /auth/callback HTTP/1.1\r\n\r\n",
                      Get("/auth/callback?state=wrong&code=c")},
            &answers);
    ASSERT_EQ(answers.size(), 4u);
    // The apostrophe-free text here needs no escaping. The right path with POST gets this same
    // page, as only GET counts as a callback.
    EXPECT_EQ(answers[0], ExpectedAnswer(404, "This address only accepts the ChatGPT sign-in callback."));
    EXPECT_EQ(answers[1], "");  // closed without an answer
    EXPECT_EQ(answers[2], answers[0]);
    EXPECT_EQ(answers[3],
              ExpectedAnswer(200, "The sign-in response didn't match this request. Return to Vantorell to try again."));
    // A wrong state ends the attempt as a failure, not as a cancel, even though a code was
    // present: without the matching state the code may belong to some other sign-in.
    EXPECT_EQ(result.error, "The sign-in response didn't match this request.");
    EXPECT_FALSE(result.cancelled);
}

TEST_F(ChatGptSignIn, CancelEndsTheWaitWithinAPollInterval)
{
    auto attempt = MakeAttempt();
    auto done = std::async(std::launch::async, [&] { return Auth::Get().CompleteSignIn(attempt); });
    const auto start = std::chrono::steady_clock::now();
    // The cancel may come before or after the other thread begins to wait, and both orders must
    // end the sign-in.
    Auth::Get().CancelSignIn(attempt);
    const SignInResult result = done.get();
    // The bound is loose for slow machines, yet far shorter than a user would take, so it shows
    // that the wait looks for a cancel by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    // A cancel carries no error text, so the caller has to look at the cancelled flag to tell it
    // from a failure.
    EXPECT_EQ(result.error, "");
    // The listener is closed afterwards.
    EXPECT_THROW(Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(
                                                                                   PortOf(attempt)))),
                 Poco::Exception);
}

TEST_F(ChatGptSignIn, CallbackOutcomesBeforeTheCodeExchange)
{
    // A missing state is refused like a wrong one, before the code is looked at.
    EXPECT_EQ(Callback("code=c"), "The sign-in response didn't match this request.");
    // access_denied gets a sentence of its own because it is the user's choice; other error codes
    // are shown by name.
    EXPECT_EQ(Callback("state=st8&error=access_denied"), "Sign-in was cancelled, or ChatGPT plan use wasn't allowed.");
    EXPECT_EQ(Callback("state=st8&error=server_error"), "ChatGPT sign-in failed (server_error).");
    // The description is cut from 500 letters to 200 before it goes into the message and the page.
    EXPECT_EQ(Callback("state=st8&error=server_error&error_description=" + std::string(500, 'd')),
              "ChatGPT sign-in failed (server_error: " + std::string(200, 'd') + ").");
    // Of two states the first one counts: "st8" passes, and the failure comes from the empty code
    // instead.
    EXPECT_EQ(Callback("state=st8&state=other&code="), "The sign-in response had no authorization code.");
    // A new registration has no id until the callback brings one, so it is required here and the
    // placeholder id is not accepted in its place.
    EXPECT_EQ(Callback("state=st8&code=c", true),
              "ChatGPT didn't finish registering Vantorell (no client id was returned).");
    EXPECT_EQ(Callback("state=st8&code=c&client_id=pending_registration", true),
              "ChatGPT didn't finish registering Vantorell (no client id was returned).");
    // For a known account the returned id must equal the attempt's "acct", or the tokens would be
    // stored under the wrong account.
    EXPECT_EQ(Callback("state=st8&code=c&client_id=other"),
              "ChatGPT returned a different registration than the account being signed in.");
    // None of these callbacks may reach the token endpoint: every check so far comes before the
    // code is spent.
    EXPECT_TRUE(server.Requests(kToken).empty());
}

TEST_F(ChatGptSignIn, CodeExchangeOutcomes)
{
    server.Queue(kToken, {400, R"({"error":"invalid_request","error_description":"bad code"})"});
    // The code arrives as c%2B1, is decoded to c+1 and is encoded again on sending, so the server
    // sees c%2B1 exactly once encoded. Being a new registration, it sends the returned new-id and
    // not the attempt's own id.
    EXPECT_EQ(Callback("state=st8&code=c%2B1&client_id=new-id", true),
              "ChatGPT rejected the sign-in (HTTP 400, invalid_request: bad code).");
    const auto sent = server.Requests(kToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "grant_type=authorization_code&client_id=new-id&code=c%2B1&code_verifier=verifier&"
                            "redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&resource=https%3A%2F%2F"
                            "api.openai.com%2Fv1");

    server.Queue(kToken, {502, "gateway"});
    // With no readable OAuth error in the body, the message stops at the status. This callback
    // also leaves out client_id, which a known account may do.
    EXPECT_EQ(Callback("state=st8&code=c"), "ChatGPT rejected the sign-in (HTTP 502).");
    // The reply has status 200 but no id_token, and without it there is nothing to tell who signed
    // in.
    server.Queue(kToken, {200, R"({"access_token":"a","refresh_token":"r"})"});
    EXPECT_EQ(Callback("state=st8&code=c&client_id=acct"), "ChatGPT's token response was incomplete.");

    const std::string header = vt_chatgpt::Base64UrlEncode(std::string(R"({"alg":"RS256","kid":"k1"})"));
    const std::string id_token = header + ".eyJzdWIiOiJzIn0.c2ln";
    server.Queue(kToken, {200, R"({"access_token":"a","refresh_token":"r","id_token":")" + id_token + "\"}"});
    // The served key has the kid named in the token's header, so the lookup succeeds and the
    // failure comes from the signature step.
    server.SetDefault("/.well-known/jwks.json", {200, R"({"keys":[{"kid":"k1","kty":"RSA"}]})"});
    EXPECT_EQ(Callback("state=st8&code=c"), "Sign-in couldn't be verified: the ID token signature did not verify.");
    // The access and refresh tokens had already arrived, but nothing is stored until the ID token
    // has been verified.
    EXPECT_TRUE(Auth::Get().Accounts().empty());

    // Pointing the store at a port without a listener gives a call with no reply, which has its
    // own wording, apart from a rejection.
    impl->auth_base = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
    const std::string error = Callback("state=st8&code=c");
    EXPECT_EQ(error.rfind("Couldn't reach ChatGPT to finish sign-in (", 0), 0u) << error;
}

TEST(ChatGptSignInParsing, RequestLineQueryAndPercentDecoding)
{
    // The map starts with an old entry to show that the parser empties it, even for a callback
    // without a query.
    std::map<std::string, std::string> query{{"stale", "x"}};
    EXPECT_TRUE(vt_chatgpt::ParseCallbackRequestLine("GET /auth/callback HTTP/1.1\r\nHost: x\r\n\r\n", query));
    EXPECT_TRUE(query.empty());
    EXPECT_TRUE(vt_chatgpt::ParseCallbackRequestLine("GET /auth/callback?state=a%20b&code=1 HTTP/1.1", query));
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"code", "1"}, {"state", "a b"}}));
    // The method, path and spacing must match exactly: lower-case "get", a missing HTTP version, a
    // trailing slash, a double space and a longer path are all refused, and so is an empty
    // request.
    for (const std::string bad : {"get /auth/callback HTTP/1.1", "POST /auth/callback HTTP/1.1",
                                  "GET /auth/callback", "GET /auth/callback/ HTTP/1.1", "GET  /auth/callback HTTP/1.1",
                                  "GET /auth/callbackx?state=1 HTTP/1.1", ""}) {
        EXPECT_FALSE(vt_chatgpt::ParseCallbackRequestLine(bad, query)) << bad;
        EXPECT_TRUE(query.empty());
    }

    // The first of two equal names wins, so state stays "1". The empty piece between "&&" is
    // skipped, "flag" gets an empty value, "=v" gets an empty name, and "k%3D=%3d" splits at the
    // bare "=" before decoding, giving "k=" and "=".
    EXPECT_EQ(vt_chatgpt::ParseQuery("state=1&&state=2&flag&=v&k%3D=%3d"),
              (std::map<std::string, std::string>{{"", "v"}, {"flag", ""}, {"k=", "="}, {"state", "1"}}));
    EXPECT_EQ(vt_chatgpt::PercentDecode("a%2Fb%2fc"), "a/b/c");
    EXPECT_EQ(vt_chatgpt::PercentDecode("%C3%A9"), "\xC3\xA9");
    // An escape that is cut short or has non-hex digits is kept as it stands instead of failing
    // the whole query.
    EXPECT_EQ(vt_chatgpt::PercentDecode("50%"), "50%");
    EXPECT_EQ(vt_chatgpt::PercentDecode("x%4"), "x%4");
    EXPECT_EQ(vt_chatgpt::PercentDecode("%G1%zz"), "%G1%zz");
    // A plus sign stays a plus, which matches PercentEncode writing spaces as %20; turning it into
    // a space would damage codes that contain one.
    EXPECT_EQ(vt_chatgpt::PercentDecode("a+b"), "a+b");
}

}  // namespace
