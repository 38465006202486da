// Plan error code table and HTTP failure wording.
#include "inference/chatgpt_errors.h"

#include <Poco/JSON/Parser.h>

#include "app/base/utf8_scrub.h"

namespace vt_chatgpt {
namespace {

// Turns a failed plan response into one message. DescribePlanHttpError reads the "error" object of
// the body through ParseObject and OptString, asks DescribePlanErrorCode for a sentence, falls
// back to the HTTP status when that is empty, and appends the server's details. The two JSON
// helpers answer with null or an empty text instead of an error for unsuitable input, so callers
// can chain them without checking every step.
constexpr size_t kMaxDetails = 400;

}  // namespace

Poco::JSON::Object::Ptr ParseObject(const std::string& json)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(json);
        // Valid JSON of another kind, such as [1] or "text", parses without an exception and must
        // be sorted out by type before the extraction.
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        // Anything unparsable is "no object".
    }
    return nullptr;
}

std::string OptString(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (!object || !object->has(key))
        return {};
    const Poco::Dynamic::Var value = object->get(key);
    // A JSON null is an empty value, and extracting a std::string from another type would throw.
    // Nothing is converted, so {"code": 429} gives an empty text, not "429".
    if (value.isEmpty() || !value.isString())
        return {};
    return value.extract<std::string>();
}

std::string DescribePlanErrorCode(const std::string& code)
{
    static const std::string kSignInAgain =
        "ChatGPT didn't accept Vantorell's sign-in for plan usage. Open Settings > Connections, edit "
        "ChatGPT plan, and choose Continue with ChatGPT again.";
    static const std::string kUnavailable =
        "ChatGPT plan usage is temporarily unavailable. Try again in a minute.";
    if (code == "subscription_sharing_usage_limit_exceeded")
        return "You've reached the ChatGPT plan usage limit for Vantorell. Check usage under ChatGPT "
               "Settings > Usage, then try again later.";
    if (code == "subscription_sharing_usage_unavailable" || code == "subscription_sharing_user_unavailable")
        return kUnavailable;
    if (code == "subscription_sharing_user_not_eligible")
        return "This ChatGPT account or workspace isn't eligible to use its plan in other apps (Plus or "
               "Pro is required, and workspace policy can block it).";
    if (code == "subscription_sharing_unsupported_capability")
        return "The ChatGPT plan route doesn't support part of this request (model, input type or "
               "feature).";
    if (code == "subscription_sharing_route_not_supported")
        return "The ChatGPT plan route rejected this request type.";
    // These three codes share one remedy, signing in again. An unlisted code falls through to the
    // empty text, which tells DescribePlanHttpError to word the failure by its status.
    if (code == "subscription_sharing_invalid_user" || code == "chatpass_v2_scope_not_authorized" ||
        code == "chatpass_v2_invalid_authorization_context")
        return kSignInAgain;
    return {};
}

std::string DescribePlanHttpError(int status, const std::string& body)
{
    std::string code, message, param;
    const Poco::JSON::Object::Ptr root = ParseObject(body);
    if (root) {
        // An "error" that is absent or not an object gives null, so code, message and param stay
        // empty and the status alone decides the sentence.
        const Poco::JSON::Object::Ptr error = root->getObject("error");
        if (error) {
            code = OptString(error, "code");
            message = OptString(error, "message");
            param = OptString(error, "param");
        }
    }

    // The code outranks the status because it is more specific: a 429 with
    // subscription_sharing_usage_limit_exceeded speaks of the plan's usage limit, while a 429
    // without a known code speaks of the rate limit.
    std::string result = DescribePlanErrorCode(code);
    if (result.empty()) {
        switch (status) {
        case 401:
            result = "ChatGPT sign-in was not accepted. Open Settings > Connections, edit ChatGPT "
                     "plan, and choose Continue with ChatGPT again.";
            break;
        case 403:
            result = "ChatGPT plan usage was blocked by an account, workspace or region policy.";
            break;
        case 429:
            result = "ChatGPT plan rate limit reached. Wait a moment and try again.";
            break;
        case 503:
            result = "ChatGPT plan usage is temporarily unavailable. Try again in a minute.";
            break;
        default:
            result = "ChatGPT plan request failed (HTTP " + std::to_string(status) + ").";
        }
    }

    // Details are joined as message, code, parameter: "Bad", "x1" and "model" give "Bad [x1]
    // (param: model)". The 400-byte cut below applies to the joined text, so a long message can
    // push out the parts after it. The leading sentence does not count towards it.
    std::string details = message;
    if (!code.empty()) {
        if (!details.empty())
            details += ' ';
        details += "[" + code + "]";
    }
    if (!param.empty())
        details += " (param: " + param + ")";
    // Cut at a character boundary so the sentence stays valid UTF-8.
    details.resize(vt_utf8::CharBoundaryPrefix(details, kMaxDetails));
    if (!details.empty())
        result += " Details: " + details;
    return result;
}

}  // namespace vt_chatgpt
