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

int64_t CountOf(const Poco::JSON::Object::Ptr& error, const char* key)
{
    try {
        if (error && error->has(key))
            return error->getValue<int64_t>(key);
    } catch (...) {
    }
    return 0;
}

std::string WithThousands(int64_t n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// The sentence for a request refused as too long, or empty when the reply is about something else.
std::string ContextTooLong(int status, const std::string& body, size_t quote_bytes)
{
    if (status != 400 && status != 413)
        return {};
    const std::string lower = vt_ascii::Lower(body);
    bool tooLong = false;
    for (const char* phrase : {"exceed_context_size", "context_length_exceeded", "exceeds the available context",
                               "maximum context length", "context length exceeded", "prompt is too long",
                               "too many tokens", "input is too long"})
        tooLong = tooLong || lower.find(phrase) != std::string::npos;
    if (!tooLong)
        return {};
    Poco::JSON::Object::Ptr error;
    if (const Poco::JSON::Object::Ptr root = vt_chatgpt::ParseObject(body))
        error = root->getObject("error");
    const int64_t needed = CountOf(error, "n_prompt_tokens");
    const int64_t holds = CountOf(error, "n_ctx");
    std::string text = kContextTooLongText;
    if (needed > 0 && holds > 0)
        text += ": it needs " + WithThousands(needed) + " tokens and the model's context holds " +
                WithThousands(holds);
    text += ". Start a new chat or shorten the message, or choose a model with a larger context.";
    const std::string server = ServerMessage(body, quote_bytes);
    if (!server.empty())
        text += "\n(The server said: " + server + ")";
    return text;
}

}  // namespace

std::string DescribeStatus(int status, const std::string& reason, const std::string& body, size_t quote_bytes)
{
    if (std::string tooLong = ContextTooLong(status, body, quote_bytes); !tooLong.empty())
        return tooLong;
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
