// Default answers of the stand-in for the prompt-prewarm paths.
#include "prewarm_paths.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cstdlib>
#include <sstream>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace standin {
namespace {

// Gives null for a variable that is set but empty as well as for an unset one, so callers test a
// single condition. Any other text counts as set, "0" included.
const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string Compact(const Object::Ptr& object)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::condense(object, out);
    return out.str();
}

// Turns a message's "content" into prompt text. A string goes in as it is; an array of content
// parts goes in as its compact JSON.
std::string ContentText(const Poco::Dynamic::Var& content)
{
    // Absent and null content both arrive here as an empty Var. Without this case the condense
    // call below would put the word null into the prompt.
    if (content.isEmpty())
        return {};
    if (content.isString())
        return content.convert<std::string>();
    std::ostringstream out;
    Poco::JSON::Stringifier::condense(content, out);
    return out.str();
}

Reply ApplyTemplate(const Request& request)
{
    if (Env("VT_STANDIN_NO_APPLY_TEMPLATE"))
        return JsonReply(404, R"({"error":{"message":"File Not Found","type":"not_found_error","code":404}})");
    Object::Ptr body;
    try {
        Poco::JSON::Parser parser;
        // The extract throws when the JSON root is not an object, so a body such as [1] ends in
        // the same error reply as broken JSON.
        body = parser.parse(request.body).extract<Object::Ptr>();
    } catch (...) {
        return ParseErrorReply();
    }
    std::string prompt;
    // Without a "messages" array the loop is skipped and the prompt is just the assistant header
    // added below.
    if (const Array::Ptr messages = body ? body->getArray("messages") : nullptr) {
        for (size_t i = 0; i < messages->size(); ++i) {
            const Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
            if (!message)
                continue;
            // One message {"role":"user","content":"Hi"} adds "<|im_start|>user\nHi<|im_end|>\n";
            // a message without a role is rendered as the user's.
            prompt += "<|im_start|>" + message->optValue<std::string>("role", "user") + "\n" +
                      ContentText(message->get("content")) + "<|im_end|>\n";
        }
    }
    prompt += "<|im_start|>assistant\n";
    Object::Ptr reply = new Object;
    reply->set("prompt", prompt);
    return JsonReply(200, Compact(reply));
}

Reply Completion(const Request& request, const Options& options)
{
    std::string prompt;
    try {
        Poco::JSON::Parser parser;
        prompt = parser.parse(request.body).extract<Object::Ptr>()->optValue<std::string>("prompt", "");
    } catch (...) {
        return ParseErrorReply();
    }
    // Integer division on bytes: a 10-byte prompt counts as 2 tokens, and a 3-byte or empty one is
    // raised from 0 to 1.
    const long tokens = std::max<long>(1, static_cast<long>(prompt.size() / 4));
    Object::Ptr timings = new Object;
    timings->set("cache_n", 0);
    timings->set("prompt_n", tokens);
    timings->set("prompt_ms", 1.665);
    timings->set("predicted_n", 1);
    timings->set("predicted_ms", 0.001);
    Object::Ptr reply = new Object;
    reply->set("index", 0);
    reply->set("content", "r");
    reply->set("id_slot", 0);
    reply->set("stop", true);
    reply->set("model", options.model);
    reply->set("tokens_predicted", 1);
    reply->set("tokens_evaluated", tokens);
    reply->set("stop_type", "limit");
    reply->set("tokens_cached", tokens);
    reply->set("timings", timings);
    Reply out = JsonReply(200, Compact(reply));
    // The delay travels in the reply as its head stall, so this function returns at once and the
    // waiting is left to whoever writes the reply.
    if (const char* stall = Env("VT_STANDIN_COMPLETION_STALL_MS"))
        out.head_stall_ms = std::atoi(stall);
    return out;
}

}  // namespace

// Returns nullopt for any other method or path, which lets DefaultReply go on to its 404. The path
// is compared without its query.
std::optional<Reply> PrewarmPathReply(const Request& request, const Options& options)
{
    if (request.method != "POST")
        return std::nullopt;
    const std::string path = request.Path();
    if (path == "/apply-template")
        return ApplyTemplate(request);
    if (path == "/completion")
        return Completion(request, options);
    return std::nullopt;
}

}  // namespace standin
