// Error and failure events of a Responses stream as messages for the user.
#include "inference/responses_errors.h"

#include "app/base/json_write.h"
#include "inference/chatgpt_errors.h"
#include "inference/responses_json.h"
#include "app/base/utf8_scrub.h"

namespace vt_responses {

namespace {

constexpr size_t kRawEventQuote = 400;

// A string member's text, or a number's decimal text; empty for anything else.
std::string MemberText(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    // A boolean gives empty text, so an event with "error": true does not show "true" as its
    // message.
    if (!v || v->isEmpty() || v->isBoolean() || !(v->isString() || v->isNumeric()))
        return {};
    try {
        return v->convert<std::string>();
    } catch (const Poco::Exception&) {
        return {};
    }
}

// Any non-null member converted to text by the JSON library; empty when that fails.
std::string ConvertedText(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    if (!v || v->isEmpty())
        return {};
    if (v->isString())
        return v->extract<std::string>();
    try {
        // Objects and arrays become compact JSON, so a structured message still reaches the user,
        // where MemberText would give nothing.
        return v->isBoolean() || v->isNumeric() ? v->convert<std::string>() : vt_json::Compact(*v);
    } catch (const Poco::Exception&) {
        return {};
    }
}

std::string WithCode(const std::string& text, const std::string& code)
{
    return code.empty() ? text : text + " [" + code + "]";
}

// Looks for a message and a code separately, at the top level before the "error" object, since the
// two may sit in different places. The "error" member itself serves as the message when it is a
// plain string, and the error's "type" stands in for a missing code.
std::string DescribeErrorEventUnscrubbed(const Poco::JSON::Object::Ptr& event)
{
    const Poco::JSON::Object::Ptr err = ObjectMember(event, "error");
    std::string message = MemberText(event, "message");
    if (message.empty())
        message = MemberText(err, "message");
    if (message.empty())
        message = MemberText(event, "error");
    std::string code = MemberText(event, "code");
    if (code.empty())
        code = MemberText(err, "code");
    if (code.empty())
        code = MemberText(err, "type");

    if (!code.empty()) {
        // A code with a plan text of its own wins over the server's message; any other code is
        // only appended in brackets, as in "Try later [busy]".
        const std::string plan_text = vt_chatgpt::DescribePlanErrorCode(code);
        if (!plan_text.empty())
            return WithCode(plan_text, code);
    }
    if (!message.empty())
        return WithCode(message, code);

    // With neither message nor plan text, the event itself is quoted; if it cannot be written out,
    // the quote stays empty.
    std::string raw;
    try {
        raw = vt_json::Compact(event);
    } catch (const Poco::Exception&) {
    }
    if (raw.size() > kRawEventQuote) {
        // Cut where a character ends, so the quote stays readable text.
        raw.resize(vt_utf8::CharBoundaryPrefix(raw, kRawEventQuote));
        raw += "...";
    }
    return "Responses stream error with no message; raw event: " + raw;
}

}  // namespace

std::string DescribeErrorEvent(const Poco::JSON::Object::Ptr& event)
{
    // Scrubbing the finished text covers every source at once: message, code and raw quote.
    return vt_utf8::Scrub(DescribeErrorEventUnscrubbed(event));
}

std::string DescribeFailureEvent(const Poco::JSON::Object::Ptr& event, const std::string& type)
{
    // Drops the nine characters of "response.", so "response.failed" reads "Responses request
    // failed." The min keeps substr from throwing on a shorter type.
    std::string text = "Responses request " + type.substr(std::min<size_t>(9, type.size())) + ".";
    if (const Poco::JSON::Object::Ptr response = ObjectMember(event, "response")) {
        const Poco::JSON::Object::Ptr error = ObjectMember(response, "error");
        if (error)
            text += " " + ConvertedText(error, "message");
        if (const Poco::JSON::Object::Ptr details = ObjectMember(response, "incomplete_details")) {
            const std::string reason = ConvertedText(details, "reason");
            // Details with a missing or null reason still say "unknown", so the user sees that the
            // reply was cut short.
            text += " Reason: " + (HasNonNull(details, "reason") ? reason : std::string("unknown"));
        }
        if (error) {
            const std::string code = ConvertedText(error, "code");
            const std::string plan_text = vt_chatgpt::DescribePlanErrorCode(code);
            // The plan text replaces everything gathered so far, including the reason, which is
            // why this step comes last.
            if (!plan_text.empty())
                text = WithCode(plan_text, code);
        }
    }
    return vt_utf8::Scrub(text);
}

}  // namespace vt_responses
