/*
 * Turns a failed HTTP reply into text for the user, and reads numbers back out of such text.
 * DescribeStatus tries the context-length refusal first, then the 429 and 401 texts, and falls
 * back to a plain status line; the first three quote the server through ServerMessage.
 * RetryAfterInText and ContextRefusalCounts parse the finished sentences, so they depend on the
 * same phrase constants the writers use. No state is kept between calls, and the remaining
 * functions judge or describe a reply by its headers.
 */
#include "inference/http_error_text.h"

#include <algorithm>
#include <regex>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/utf8_scrub.h"
#include "inference/chatgpt_errors.h"

namespace vt_http_errors {
namespace {

// The "error.message" (or "message") of a JSON error body, else the body's start.
std::string ServerMessage(const std::string& body, size_t quote_bytes)
{
    // Tries an "error" object's message, then "error" itself as a string, then a top-level
    // "message". JSON with none of these falls through to the quoted start of the body.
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
    // The cut falls on a character boundary, so the limit does not split a multi-byte character.
    std::string start = vt_utf8::Scrub(body.substr(0, vt_utf8::CharBoundaryPrefix(body, quote_bytes)));
    while (!start.empty() && (start.back() == '\n' || start.back() == '\r' || start.back() == ' '))
        start.pop_back();
    return start;
}

int64_t CountOf(const Poco::JSON::Object::Ptr& error, const char* key)
{
    // A count that is missing or does not convert reads as 0, which the caller treats as not
    // given.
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
    // Works from the right so that earlier positions stay valid: 1234567 becomes "1234,567" at 4,
    // then "1,234,567" at 1.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// These phrases are both written and searched for in this file. Changing the wording in only one
// place would stop the waits and token counts from being read back.
constexpr std::string_view kRetryAfter = " Retry after ";
constexpr std::string_view kNeeds = ": it needs ";
constexpr std::string_view kHolds = " tokens and the model's context holds ";

// The sentence for a request refused as too long, or empty when the reply is about something else.
std::string ContextTooLong(int status, const std::string& body, size_t quote_bytes)
{
    // The phrases are looked for only under these two statuses, so another error that happens to
    // mention them keeps its own text.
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
    // Both counts or neither: a sentence with one number would be incomplete, and
    // ContextRefusalCounts needs the pair.
    if (needed > 0 && holds > 0)
        text += std::string(kNeeds) + WithThousands(needed) + std::string(kHolds) + WithThousands(holds);
    text += ". Start a new chat or shorten the message, or choose a model with a larger context.";
    const std::string server = ServerMessage(body, quote_bytes);
    if (!server.empty())
        text += "\n(The server said: " + server + ")";
    return text;
}

}  // namespace

std::string DescribeStatus(int status, const std::string& reason, const std::string& body, size_t quote_bytes,
                           const std::string& retry_after)
{
    // Comes before the status cases, since a refusal for length has its own advice for the user.
    if (std::string tooLong = ContextTooLong(status, body, quote_bytes); !tooLong.empty())
        return tooLong;
    if (status == 429) {
        std::string text = "The provider is limiting requests (HTTP 429";
        if (!reason.empty())
            text += " " + vt_utf8::Scrub(reason);
        text += ")";
        if (const std::string server = ServerMessage(body, quote_bytes); !server.empty())
            text += ": " + server;
        // The server's message may already end in a full stop; without this check the retry
        // sentence would follow a double one.
        if (!text.ends_with("."))
            text += ".";
        const int64_t wait = RetryAfterSeconds(retry_after);
        text += wait >= 0 ? std::string(kRetryAfter) + std::to_string(wait) + " s." : " Wait a moment and try again.";
        return text;
    }
    if (status != 401)
        return "API Error (" + std::to_string(status) + "): " + reason + " - " + body;
    std::string text = kRefusedKeyText;
    const std::string server = ServerMessage(body, quote_bytes);
    if (!server.empty())
        text += "\n" + server;
    return text;
}

int64_t RetryAfterSeconds(const std::string& value)
{
    const std::string text(TrimSpaceTabView(value));
    if (text.empty())
        return -1;
    // At most nine digits are converted, so stoll cannot overflow; a longer count is treated as no
    // usable value.
    if (text.find_first_not_of("0123456789") == std::string::npos)
        return text.size() > 9 ? -1 : std::stoll(text);
    // Only the fixed date form ("Sun, 06 Nov 1994 08:49:37 GMT"): the parser takes almost anything.
    static const std::regex kFixDate(R"(^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$)");
    Poco::DateTime when;
    int zone = 0;
    if (!std::regex_match(text, kFixDate) ||
        !Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::HTTP_FORMAT, text, when, zone))
        return -1;
    // The date is in its own zone; `zone` is that zone's offset from UTC in seconds.
    const Poco::Timestamp::TimeDiff left = when.timestamp() - Poco::Timestamp() -
                                           static_cast<Poco::Timestamp::TimeDiff>(zone) * Poco::Timestamp::resolution();
    // Rounds up so the wait never ends early: 1.2 s left gives 2. A date already past gives 0, not
    // -1, because the header did name a time.
    return std::max<int64_t>(0, (left + Poco::Timestamp::resolution() - 1) / Poco::Timestamp::resolution());
}

int64_t RetryAfterInText(std::string_view message)
{
    const size_t at = message.find(kRetryAfter);
    // Both marks are required, so an unrelated message that merely contains "Retry after" is not
    // taken for a 429 text.
    if (at == std::string_view::npos || message.find("(HTTP 429") == std::string_view::npos)
        return -1;
    int64_t seconds = 0;
    size_t i = at + kRetryAfter.size();
    const size_t first = i;
    // Stops after ten digits, which keeps the sum far from overflow; a longer number then fails
    // the " s." test below and gives -1.
    for (; i < message.size() && i - first < 10 && message[i] >= '0' && message[i] <= '9'; ++i)
        seconds = seconds * 10 + (message[i] - '0');
    return i > first && message.substr(i, 3) == " s." ? seconds : -1;
}

bool ContextRefusalCounts(std::string_view message, int64_t& needed, int64_t& holds)
{
    // rfind with position 0 tests only the start of the message, so it acts as a prefix check.
    if (message.rfind(kContextTooLongText, 0) != 0)
        return false;
    message.remove_prefix(std::string_view(kContextTooLongText).size());
    // Digits with thousands separators, up to the first other character.
    auto count = [](std::string_view text, int64_t& out) {
        out = 0;
        size_t digits = 0;
        for (const char c : text) {
            if (c == ',')
                continue;
            if (c < '0' || c > '9')
                break;
            // Leaves room for one more digit: up to this bound, out * 10 + 9 still fits in
            // int64_t.
            if (out > (INT64_MAX - 9) / 10)
                return false;
            out = out * 10 + (c - '0');
            ++digits;
        }
        return digits > 0;
    };
    // For ": it needs 12,345 tokens and the model's context holds 8,192. Start" the first count
    // stops at the space with 12345 and the second at the full stop with 8192. The outputs may
    // have been written even when the result is false.
    if (message.rfind(kNeeds, 0) != 0 || !count(message.substr(kNeeds.size()), needed))
        return false;
    const size_t at = message.find(kHolds);
    return at != std::string_view::npos && count(message.substr(at + kHolds.size()), holds);
}

bool IsCompressed(const std::string& content_encoding)
{
    return !content_encoding.empty() && vt_ascii::Lower(content_encoding) != "identity";
}

std::string CompressedText(const std::string& what, const std::string& content_encoding)
{
    return "The server sent its " + what + " compressed (Content-Encoding: " + vt_utf8::Scrub(content_encoding) +
           "), which this program does not read. Turn compression off for this server, or for the proxy in front "
           "of it.";
}

bool IsWebPage(const std::string& content_type)
{
    // Only the start is compared, so parameters such as "; charset=utf-8" do not matter.
    return vt_ascii::Lower(content_type).rfind("text/html", 0) == 0;
}

}  // namespace vt_http_errors
