// Requests to the provider's auth server: token and revocation form posts, the signing-key set.
#include "inference/chatgpt_authserver.h"

#include <istream>
#include <memory>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "app/base/percent_encoding.h"
#include "app/base/vt_ssl.h"
#include "inference/chatgpt_errors.h"

namespace vt_chatgpt {
namespace {

// Does the blocking HTTP exchanges of the account store and shapes the text that goes in and out.
// PostForm turns its fields into a body with BuildQuery, which runs PercentEncode on both halves
// of a pair, and hands it to HttpCall. HttpCall opens a fresh session per call and reports by
// value, so nothing is shared between callers here. ReadOAuthError is a separate step that a
// caller applies to a body it has judged to be a failure.
constexpr int kTimeoutSeconds = 20;
constexpr size_t kReadPiece = 8192;
constexpr size_t kMaxDescription = 300;

}  // namespace

HttpResult HttpCall(const std::string& method, const std::string& url, const std::string& content_type,
                    const std::string& body, const FormFields& headers, size_t body_cap)
{
    HttpResult result;
    try {
        const Poco::URI uri(url);
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (uri.getScheme() == "https") {
            vt::EnsureSSLInitialized();
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort());
        } else {
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        }
        // The 20 seconds limit a single connect, send or receive, not the whole call, so a server
        // that keeps trickling data can hold the caller for longer.
        session->setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
        std::string target = uri.getPathAndQuery();
        if (target.empty())
            target = "/";
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("User-Agent", "Vantorell/1.0");
        request.set("Accept", "application/json");
        // Setting a header replaces an earlier one of the same name, so a caller can override the
        // two defaults above, while a POST's content type and length are set afterwards and win.
        for (const auto& [name, value] : headers)
            request.set(name, value);
        if (method == Poco::Net::HTTPRequest::HTTP_POST) {
            request.setContentType(content_type);
            request.setContentLength(static_cast<std::streamsize>(body.size()));
            session->sendRequest(request) << body;
        } else {
            session->sendRequest(request);
        }
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        result.status = static_cast<int>(response.getStatus());
        char piece[kReadPiece];
        // The cap is tested before a piece is read, so the body can pass it by almost one piece: a
        // cap of 10000 can yield 8192 + 8192 = 16384 bytes.
        while (in.good() && result.body.size() < body_cap) {
            in.read(piece, sizeof piece);
            result.body.append(piece, static_cast<size_t>(in.gcount()));
        }
        session->reset();
    } catch (const Poco::Exception& e) {
        // The status may already be set when a later step throws, so it goes back to 0 to mark the
        // call as failed. This handler must precede the std::exception one, its base class, to
        // keep Poco's fuller text.
        result.status = 0;
        result.error = e.displayText();
    } catch (const std::exception& e) {
        result.status = 0;
        result.error = e.what();
    }
    return result;
}

HttpResult PostForm(const std::string& url, const FormFields& fields)
{
    return HttpCall(Poco::Net::HTTPRequest::HTTP_POST, url, "application/x-www-form-urlencoded",
                    BuildQuery(fields), {}, kAuthBodyCap);
}

std::string PercentEncode(const std::string& text)
{
    return vt_percent::Encode(text, "-._~");
}

std::string BuildQuery(const FormFields& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        // A pair adds at least "=", so a non-empty result means a pair came before. Encoding
        // before joining keeps separators inside values apart from real ones: a="1 2", b="x&y"
        // becomes a=1%202&b=x%26y.
        if (!out.empty())
            out += '&';
        out += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return out;
}

void ReadOAuthError(const std::string& body, std::string& code, std::string& description)
{
    code.clear();
    description.clear();
    const auto object = ParseObject(body);
    if (!object)
        return;
    code = OptString(object, "error");
    description = OptString(object, "error_description");
    // An "error" that is an object reads as an empty text above and is opened here. Its "type"
    // stands in for a missing "code", and its "message" replaces the top-level description, even
    // when empty.
    if (code.empty()) {
        try {
            if (const auto nested = object->getObject("error")) {
                code = OptString(nested, "code");
                if (code.empty())
                    code = OptString(nested, "type");
                description = OptString(nested, "message");
            }
        } catch (...) {
            // A nested error that cannot be read leaves what the top level gave.
        }
    }
    if (description.size() > kMaxDescription)
        description.resize(kMaxDescription);
}

}  // namespace vt_chatgpt
