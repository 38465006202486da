#include "inference/http_error_text.h"

#include "app/base/ascii_case.h"
#include "app/base/utf8_scrub.h"
#include "inference/chatgpt_errors.h"

namespace vt_http_errors {
namespace {

// The "error.message" (or "message") of a JSON error body, else the body's start.
std::string ServerMessage(const std::string& body, size_t quote_bytes)
{
    if (const Poco::JSON::Object::Ptr root = vt_chatgpt::ParseObject(body)) {
        std::string message;
        if (const Poco::JSON::Object::Ptr error = root->getObject("error"))
            message = vt_chatgpt::OptString(error, "message");
        if (message.empty())
            message = vt_chatgpt::OptString(root, "error");
        if (message.empty())
            message = vt_chatgpt::OptString(root, "message");
        if (!message.empty())
            return vt_utf8::Scrub(message);
    }
    std::string start = vt_utf8::Scrub(body.substr(0, vt_utf8::CharBoundaryPrefix(body, quote_bytes)));
    while (!start.empty() && (start.back() == '\n' || start.back() == '\r' || start.back() == ' '))
        start.pop_back();
    return start;
}

}  // namespace

std::string DescribeStatus(int status, const std::string& reason, const std::string& body, size_t quote_bytes)
{
    if (status != 401)
        return "API Error (" + std::to_string(status) + "): " + reason + " - " + body;
    std::string text = kRefusedKeyText;
    const std::string server = ServerMessage(body, quote_bytes);
    if (!server.empty())
        text += "\n" + server;
    return text;
}

bool IsWebPage(const std::string& content_type)
{
    return vt_ascii::Lower(content_type).rfind("text/html", 0) == 0;
}

}  // namespace vt_http_errors
