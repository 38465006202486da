// Browser sign-in: waits for the browser's callback on the attempt's listener, answers it with a
// small page, exchanges the code for tokens and checks the ID token. On this platform BeginSignIn
// refuses, and a completed exchange still fails at the ID-token check.
#include "inference/chatgpt_signin.h"

#include <chrono>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_authserver.h"
#include "inference/chatgpt_errors.h"
#include "inference/chatgpt_store.h"

namespace vt_chatgpt {
namespace {

// Carries one sign-in attempt from the browser's callback to its outcome, blocking the calling
// thread in CompleteSignIn. That method polls the listener, reads requests until one is the
// callback, then checks state, error, code and client id in turn before it spends the code at the
// token endpoint. The accepted connection stays open meanwhile, so the browser page and the
// returned result tell the same story. CancelSignIn reaches the waiting thread through the
// attempt's atomic flag, and the text helpers decode the request and escape what goes into the
// page.
constexpr auto kSignInTimeout = std::chrono::seconds(600);
// A quarter of a second per poll: while no browser connects, this bounds how long a cancel or the
// time limit goes unnoticed.
constexpr long kPollMicroseconds = 250000;
constexpr int kReceiveTimeoutSeconds = 5;
constexpr size_t kSigninReadPiece = 2048;
// Tested before a read, so the text can end up to one piece larger: at 16383 bytes another 2048
// may still be added, giving 18431.
constexpr size_t kRequestCap = 16384;
constexpr size_t kMaxErrorDescription = 200;
constexpr const char* kTitle = "Vantorell sign-in didn't finish";

// Messages can carry text from the callback's query or the server's answer, so markup in it must
// show as text: "a<b" becomes "a&lt;b". A single quote passes unchanged, which suits text between
// tags but not a single-quoted attribute.
std::string EscapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void SendPage(Poco::Net::StreamSocket& connection, int status, const std::string& message)
{
    const std::string title = EscapeHtml(kTitle);
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
        "</title><style>body{font-family:'DejaVu Sans Mono',monospace;background:#1e1e1e;color:#e6e6e6;display:flex;"
        "align-items:center;justify-content:center;height:100vh;margin:0}main{max-width:560px;padding:24px;"
        "border:1px solid #444}h1{font-size:18px;margin:0 0 12px}p{line-height:1.5;margin:0}</style></head>"
        "<body><main><h1>&#10007; " +
        title + "</h1><p>" + EscapeHtml(message) + "</p></main></body></html>";
    // The response is written by hand on the raw socket. Content-Length counts the bytes of the
    // finished page, so it must be taken after escaping. A status other than 200 is worded "Not
    // Found", so a new status needs its own phrase here.
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\n\r\n" + page;
    try {
        connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
        connection.shutdownSend();
    } catch (...) {
        // The browser may have gone; the outcome is decided already.
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A missing key and an empty value look the same to the caller; where presence itself matters,
// CompleteSignIn uses count() instead.
std::string Lookup(const std::map<std::string, std::string>& query, const std::string& key)
{
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// Reads one request: until its header ends, the peer closes, a read fails or times out, or the cap.
std::string ReadRequest(Poco::Net::StreamSocket& connection)
{
    std::string text;
    char piece[kSigninReadPiece];
    // The search covers the whole text instead of the last piece, because the blank line that ends
    // the headers may be split between two reads.
    while (text.find("\r\n\r\n") == std::string::npos && text.size() < kRequestCap) {
        int n = 0;
        try {
            n = connection.receiveBytes(piece, sizeof piece);
        } catch (...) {
            break;  // judged on what arrived
        }
        if (n <= 0)
            break;
        text.append(piece, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. For
        // "%41" the digits give 4 * 16 + 1 = 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Together with the loop's own step this passes the whole escape. Decoded bytes
                // are not looked at again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& text)
{
    std::map<std::string, std::string> result;
    size_t start = 0;
    // With no further "&", end is the text's size and start moves one past it, which stops the
    // loop. The "<=" allows a last empty piece after a trailing "&", which is skipped: "a=1&&b&"
    // gives a="1" and b="".
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            // The split comes before the decoding, so an encoded "%3D" stays part of its key or
            // value. Just the first "=" separates: "a=b=c" gives the value "b=c".
            const size_t eq = piece.find('=');
            const std::string key = PercentDecode(piece.substr(0, eq));
            const std::string value = eq == std::string::npos ? std::string() : PercentDecode(piece.substr(eq + 1));
            result.emplace(key, value);  // a repeated key keeps its first value
        }
        start = end + 1;
    }
    return result;
}

bool ParseCallbackRequestLine(const std::string& request, std::map<std::string, std::string>& query)
{
    // CompleteSignIn passes the same map for request after request, so a refused one must not
    // leave old values behind.
    query.clear();
    const std::string line = request.substr(0, request.find("\r\n"));
    if (line.rfind("GET ", 0) != 0)
        return false;
    // Searching from index 4 skips "GET " and finds the space that ends the target. "GET
    // /auth/callback?code=x HTTP/1.1" gives the target "/auth/callback?code=x", whose path must
    // then match exactly, case included.
    const size_t space = line.find(' ', 4);
    if (space == std::string::npos)
        return false;
    const std::string target = line.substr(4, space - 4);
    const size_t question = target.find('?');
    if (target.substr(0, question) != "/auth/callback")
        return false;
    if (question != std::string::npos)
        query = ParseQuery(target.substr(question + 1));
    return true;
}

std::string Auth::SignInUnavailableReason()
{
    return "Sign in with ChatGPT is not available on Linux yet. Use an API key endpoint instead.";
}

// Reports the refusal through error and the null result. That null can be passed on: CancelSignIn
// ignores it and CompleteSignIn answers that no sign-in is in progress.
std::shared_ptr<SignInAttempt> Auth::BeginSignIn(const std::string& /*account_id*/, std::string& auth_url,
                                                 std::string& error)
{
    auth_url.clear();
    error = SignInUnavailableReason();
    return nullptr;
}

void Auth::CancelSignIn(const std::shared_ptr<SignInAttempt>& attempt)
{
    // Only raises the flag; the waiting thread closes the listener itself. CompleteSignIn last
    // reads the flag right after its wait, so a cancel during the token exchange changes nothing.
    if (attempt)
        attempt->cancelled.store(true);
}

SignInResult Auth::CompleteSignIn(const std::shared_ptr<SignInAttempt>& attempt)
{
    SignInResult result;
    // Holding the shared pointer keeps the store alive through the long wait, even if Forget drops
    // it meanwhile.
    const auto impl = Impl();
    if (!attempt || !impl) {
        result.error = "No sign-in is in progress.";
        return result;
    }

    std::optional<Poco::Net::StreamSocket> callback;
    std::map<std::string, std::string> query;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The steady clock keeps the limit independent of changes to the system time.
        while (!attempt->cancelled.load() && std::chrono::steady_clock::now() - start <= kSignInTimeout) {
            if (!attempt->listener.poll(Poco::Timespan(kPollMicroseconds), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket connection = attempt->listener.acceptConnection();
            connection.setReceiveTimeout(Poco::Timespan(kReceiveTimeoutSeconds, 0));
            const std::string request = ReadRequest(connection);
            // A connection that closed, stalled or hit the cap without one complete line is
            // dropped unanswered, and the wait goes on for the real callback.
            if (request.find("\r\n") == std::string::npos) {
                connection.close();
                continue;
            }
            if (!ParseCallbackRequestLine(request, query)) {
                SendPage(connection, 404, "This address only accepts the ChatGPT sign-in callback.");
                connection.close();
                continue;
            }
            // Copies of a Poco socket share one underlying connection, so it outlives the loop
            // body and can carry the final page once the outcome is known.
            callback = connection;
            break;
        }
    } catch (const Poco::Exception& e) {
        result.error = "The sign-in callback listener failed: " + e.displayText();
    }
    // Reached after a callback, a timeout, a cancel or a Poco exception alike. The port is
    // released before the token exchange, and the attempt cannot be waited on a second time.
    attempt->listener.close();

    // A cancel outranks a callback that arrived at the same moment: its code is not exchanged, but
    // the browser still gets an answer.
    if (attempt->cancelled.load()) {
        result.cancelled = true;
        if (callback)
            SendPage(*callback, 200, "Sign-in was cancelled in Vantorell. You can close this tab.");
        return result;
    }
    if (!callback) {
        // An error already set here comes from the listener and must not be overwritten by the
        // timeout text.
        if (result.error.empty())
            result.error = "Sign-in timed out. Choose Continue with ChatGPT to try again.";
        return result;
    }

    // Records the message, shows it in the browser and returns a copy of the result. It
    // dereferences callback, so it may be used only below the check above. Status 200 is sent even
    // for failures, as the page itself carries the news.
    const auto fail = [&](const std::string& message) {
        result.error = message;
        SendPage(*callback, 200, message + " Return to Vantorell to try again.");
        return result;
    };

    // State comes first because it ties the callback to this attempt; nothing else in the query is
    // acted on before it matches. A missing state reads as empty. A mismatch ends the attempt
    // instead of resuming the wait.
    if (Lookup(query, "state") != attempt->state)
        return fail("The sign-in response didn't match this request.");
    if (query.count("error")) {
        const std::string code = query.at("error");
        if (code == "access_denied")
            return fail("Sign-in was cancelled, or ChatGPT plan use wasn't allowed.");
        // For error=server_error with the description Busy the message reads "ChatGPT sign-in
        // failed (server_error: Busy)."; without a description the colon goes too.
        const std::string description = Lookup(query, "error_description").substr(0, kMaxErrorDescription);
        return fail("ChatGPT sign-in failed (" + code + (description.empty() ? "" : ": " + description) + ").");
    }
    const std::string code = Lookup(query, "code");
    if (code.empty())
        return fail("The sign-in response had no authorization code.");

    const std::string returned_id = Lookup(query, "client_id");
    std::string client_id;
    // A new registration learns its client id from the callback, so a missing id or the
    // placeholder is a failure. A known account keeps its own id: the callback may omit it, but a
    // different one is refused.
    if (attempt->new_registration) {
        if (returned_id.empty() || returned_id == kPlaceholderClientId)
            return fail("ChatGPT didn't finish registering Vantorell (no client id was returned).");
        client_id = returned_id;
    } else {
        client_id = attempt->client_id;
        if (!returned_id.empty() && returned_id != client_id)
            return fail("ChatGPT returned a different registration than the account being signed in.");
    }

    // OAuth wants the redirect address of the original authorization request repeated here, and
    // the verifier proves that the same client started the flow. The post blocks this thread while
    // the browser waits for its page.
    const HttpResult answer = PostForm(impl->auth_base + "/api/accounts/oauth/token",
                                       {{"grant_type", "authorization_code"},
                                        {"client_id", client_id},
                                        {"code", code},
                                        {"code_verifier", attempt->code_verifier},
                                        {"redirect_uri", attempt->redirect_uri},
                                        {"resource", kOpenAiApiResource}});
    if (answer.status != 200) {
        std::string error_code, description;
        // With status 0 the parts normally stay empty and the transport error is used instead. A
        // 400 with invalid_grant and "expired" reads "ChatGPT rejected the sign-in (HTTP 400,
        // invalid_grant: expired)."
        ReadOAuthError(answer.body, error_code, description);
        if (answer.status == 0)
            return fail("Couldn't reach ChatGPT to finish sign-in (" + answer.error + ").");
        return fail("ChatGPT rejected the sign-in (HTTP " + std::to_string(answer.status) +
                    (error_code.empty() ? "" : ", " + error_code) +
                    (description.empty() ? "" : ": " + description) + ").");
    }
    // An unparsable body gives null, which OptString reads as empty texts, so it ends in the same
    // "incomplete" message as a missing token.
    const auto tokens = ParseObject(answer.body);
    const std::string id_token = OptString(tokens, "id_token");
    if (OptString(tokens, "access_token").empty() || OptString(tokens, "refresh_token").empty() || id_token.empty())
        return fail("ChatGPT's token response was incomplete.");

    // No ID token verifies on this platform, so the sign-in ends here and no account is stored.
    std::string check_error;
    // The return value is not needed: VerifyIdToken fails on every path and sets check_error each
    // time, without a final full stop, so the sentence below adds one. The received tokens are
    // dropped on return.
    VerifyIdToken(*impl, id_token, check_error);
    return fail("Sign-in couldn't be verified: " + check_error + ".");
}

}  // namespace vt_chatgpt
