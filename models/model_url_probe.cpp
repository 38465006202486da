// The link probe: the first four bytes and the size of a linked file, through redirects.
#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <charconv>
#include <cstring>

#include "app/base/ascii_case.h"
#include "app/base/https_connect.h"
#include "app/base/utf8_scrub.h"
#include "app/base/vt_ssl.h"
#include "inference/chat_request_control.h"
#include "models/model_download.h"
#include "models/model_get.h"
#include "models/model_transfers.h"
#include "models/model_url.h"

namespace {

constexpr int kMaxRequests = 9;
constexpr const char* kStopped = "The check was stopped.";

// A whole decimal number, or -1.
int64_t ReadSize(const std::string& text)
{
    // Empty text and overflow set `ec`, "12x" stops before the end, and "-5" parses but is
    // negative; all of them give -1.
    int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return -1;
    return value;
}

ModelUrlProbe Probe(const std::string& url, ChatRequestControl& control, int timeoutSeconds)
{
    ModelUrlProbe result;
    std::string current = url;
    const Poco::Timespan timeout(timeoutSeconds, 0);
    // The count is of requests, not redirects: eight redirects can be followed, and a ninth one
    // ends the loop with the error below.
    for (int request = 0; request < kMaxRequests; ++request) {
        const Poco::URI uri(current);
        // Tested on every round, so a redirect to plain http is refused before a connection to it
        // is made.
        if (vt_ascii::Lower(uri.getScheme()) != "https") {
            result.error = "The link redirected to a non-https address; download refused.";
            return result;
        }
        // Each request gets its own ModelGet on the shared control, so one cancel covers the whole
        // chain. The range is inclusive: 0-3 is four bytes.
        vt_model_download::ModelGet get(control);
        if (!get.Send(uri, timeout, "bytes=0-3")) {
            result.error = kStopped;
            return result;
        }
        const Poco::Net::HTTPResponse& response = get.Response();
        const int status = get.Status();
        if (vt_model_download::IsRedirectStatus(status)) {
            if (!response.has("Location")) {
                result.error = "Redirect with no Location header.";
                return result;
            }
            current = vt_model_download::RedirectTarget(current, response.get("Location"));
            continue;
        }
        // A 200 means the range was ignored, so Content-Length is the whole file. In a 206 it
        // would count just the piece, so the total is taken from Content-Range instead.
        if (status == 200 && response.has("Content-Length")) {
            result.totalBytes = ReadSize(response.get("Content-Length"));
        } else if (status == 206 && response.has("Content-Range")) {
            const std::string range = response.get("Content-Range");
            result.totalBytes = ReadSize(range.substr(range.rfind('/') + 1));
        } else if (status != 200 && status != 206) {
            // A reason phrase that is not valid UTF-8 would show as an empty note.
            result.error =
                vt_model_download::HttpFailureMessage(status, vt_utf8::Scrub(response.getReason()), current);
            return result;
        }

        // Only the magic is read: a server that ignores the range and sends the whole file is
        // cut off when the session closes.
        vt_https::BodyReader body(get.Session(), response);
        char magic[4];
        size_t have = 0;
        // A read may bring fewer bytes than asked for, so pieces are gathered until there are
        // four. A body that ends early leaves `have` short.
        while (have < sizeof magic) {
            size_t size = 0;
            if (body.Next(magic + have, sizeof magic - have, size) != vt_https::BodyReader::Status::Piece)
                break;
            have += size;
        }
        // `magic` is not initialised, so the count must be tested before the bytes are compared.
        if (have == sizeof magic && std::memcmp(magic, "GGUF", 4) == 0)
            result.ok = true;
        else
            result.error = vt_model_download::kNotGgufMessage;
        // `totalBytes` may be set even when the magic was wrong, so callers must go by `ok`.
        return result;
    }
    result.error = "Too many redirects.";
    return result;
}

}  // namespace

ModelUrlProbe ProbeModelUrl(const std::string& url, std::shared_ptr<ChatRequestControl> control, int timeoutSeconds)
{
    vt::EnsureSSLInitialized();
    // Without a control from the caller one is made here, so that exit has something to cancel.
    if (!control)
        control = std::make_shared<ChatRequestControl>();
    ModelUrlProbe result;
    // Registered like the downloads, so that exit shuts the connection down instead of waiting
    // out the time-outs.
    if (!RegisterModelTransfer(control)) {
        result.error = kStopped;
        return result;
    }
    try {
        result = Probe(url, *control, timeoutSeconds);
    } catch (const Poco::Exception& e) {
        // Starts from a fresh result, so no size or message from before the exception is left in
        // it.
        result = ModelUrlProbe{};
        result.error = vt_model_download::FriendlyDownloadError(e.displayText());
    } catch (const std::exception& e) {
        result = ModelUrlProbe{};
        result.error = vt_model_download::FriendlyDownloadError(e.what());
    }
    // A cancelled read can surface as a network error or a short body, so the message is replaced.
    // A probe that had already succeeded keeps its result.
    if (control->IsCancelled() && !result.ok)
        result.error = kStopped;
    return result;
}
