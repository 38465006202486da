// Chat-completions request body to Responses request body.
#include "inference/responses_request.h"

#include "app/base/json_write.h"
#include "inference/responses_cache.h"
#include "inference/responses_history.h"
#include "inference/responses_json.h"
#include "inference/responses_tools.h"
#include "app/base/utf8_scrub.h"

#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <stdexcept>

namespace vt_responses {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Builds a Responses request from a chat-completions body in one pass. The body is parsed,
// top-level fields are copied or renamed into a new object, and then the messages are converted in
// order into one shared input array. ConvertMessage handles a message by role: tool results and
// plain messages become single items, tool-calling turns go to AppendAssistantToolTurn, and a plan
// account's leading system prompt goes to the request itself. A field that breaks a rule throws,
// so the caller gets either a whole body or an exception.
Object::Ptr ParseBody(const std::string& body)
{
    Poco::Dynamic::Var parsed;
    try {
        Poco::JSON::Parser parser;
        // Scrubbing comes before parsing so that the parser works on the cleaned text rather than
        // the raw bytes.
        parsed = parser.parse(vt_utf8::Scrub(body));
    } catch (const Poco::JSON::JSONException&) {
        // Syntax errors (a lone surrogate escape among them) read the same as any other body
        // that is not a JSON object: the library's wording means nothing to the user.
        throw std::runtime_error("Invalid chat request.");
    }
    // Valid JSON that is not an object, such as an array or a bare number, gives null here and is
    // refused like a syntax error.
    Object::Ptr obj = AsObject(parsed);
    if (!obj)
        throw std::runtime_error("Invalid chat request.");
    return obj;
}

bool StreamFlag(const Object::Ptr& body)
{
    const Poco::Dynamic::Var* v = FindMember(body, "stream");
    // Streaming is the default: a missing, null or unconvertible value gives true, and only one
    // that converts to false turns it off.
    if (!v || v->isEmpty())
        return true;
    try {
        return v->convert<bool>();
    } catch (const Poco::Exception&) {
        return true;
    }
}

// Builds a new array and leaves the source parts alone. One unsupported part throws and so refuses
// the whole message; images are accepted from the user role only.
Array::Ptr ConvertParts(const Array::Ptr& parts, const std::string& role)
{
    Array::Ptr out = new Array;
    for (const auto& part_value : *parts) {
        const Object::Ptr part = AsObject(part_value);
        const std::string type = RequiredString(part, "type");
        Object::Ptr converted = new Object;
        if (type == "text") {
            converted->set("type", "input_text");
            converted->set("text", RequiredString(part, "text"));
        } else if (type == "image_url" && role == "user") {
            // The nested object is flattened: {"image_url":{"url":"u","detail":"low"}} becomes
            // image_url "u" with detail "low" beside it. A missing object gives null, and
            // RequiredString throws on it.
            const Object::Ptr image = ObjectMember(part, "image_url");
            converted->set("type", "input_image");
            converted->set("image_url", RequiredString(image, "url"));
            // Presence decides here, so an explicit null detail throws instead of being skipped.
            if (image && image->has("detail"))
                converted->set("detail", RequiredString(image, "detail"));
        } else {
            throw std::runtime_error("Unsupported attachment type on this Responses connection.");
        }
        out->add(converted);
    }
    return out;
}

// Appends the input items of one message; sets "instructions" on `request` instead for the
// leading system prompt of a ChatGPT-plan request.
void ConvertMessage(const Poco::Dynamic::Var& message_value, size_t index, bool chatgpt_plan,
                    Array::Ptr input, Object::Ptr request)
{
    // A message that is not an object gives null, which RequiredString rejects on the next line;
    // the code below can therefore dereference message.
    const Object::Ptr message = AsObject(message_value);
    const std::string role = RequiredString(message, "role");
    const Poco::Dynamic::Var* content = FindMember(message, "content");
    const bool string_content = content && content->isString();

    if (role == "tool") {
        std::string call_id = RequiredString(message, "tool_call_id");
        // Array content is refused for tool results, though other roles may use it. An empty
        // string is still a string and passes.
        if (!string_content)
            throw std::runtime_error("Tool result message has no text content.");
        Object::Ptr item = new Object;
        item->set("type", "function_call_output");
        item->set("call_id", std::move(call_id));
        item->set("output", *content);
        input->add(item);
        return;
    }
    if (role != "user" && role != "system" && role != "developer" && role != "assistant")
        throw std::runtime_error("Unsupported message role for this Responses connection: " + role);
    if (message->has("function_call"))
        throw std::runtime_error("Legacy function_call history is not supported on this Responses connection.");
    if (message->has("tool_call_id"))
        throw std::runtime_error("Unexpected tool_call_id on a non-tool message.");

    // This must come before the content check below, because a reply that only calls tools often
    // has null content and would be refused there.
    if (role == "assistant" && HasNonNull(message, "tool_calls")) {
        AppendAssistantToolTurn(input, message, string_content ? content->extract<std::string>() : std::string(),
                                chatgpt_plan);
        return;
    }
    // Only a string prompt at position 0 becomes the instructions. For a plan account, a later
    // system message, or a first one with array content, stays in the input under the developer
    // role.
    if (chatgpt_plan && role == "system" && index == 0 && string_content) {
        request->set("instructions", *content);
        return;
    }

    Object::Ptr item = new Object;
    item->set("role", chatgpt_plan && role == "system" ? std::string("developer") : role);
    // Only absent or null content is refused; an empty string goes through.
    if (!content || content->isEmpty())
        throw std::runtime_error("Chat message has no content.");
    if (string_content) {
        item->set("content", *content);
    } else if (content->type() == typeid(Array::Ptr)) {
        item->set("content", ConvertParts(content->extract<Array::Ptr>(), role));
    } else {
        throw std::runtime_error("Unsupported chat content.");
    }
    input->add(item);
}

}  // namespace

std::string BuildChatRequest(const std::string& body_text, bool chatgpt_plan)
{
    const Object::Ptr body = ParseBody(body_text);
    // The mere presence of either key refuses the request, even when its value is null.
    if (body->has("modalities") || body->has("functions"))
        throw std::runtime_error("This Responses connection supports text chat and function tools only.");

    Object::Ptr request = new Object;
    const std::string model = RequiredString(body, "model");
    request->set("model", model);
    request->set("stream", StreamFlag(body));
    // The server is asked not to keep the response, so each request has to carry the whole
    // conversation itself.
    request->set("store", false);

    const CacheExperiment cache = ParseCacheExperiment(std::getenv("VANTORELL_RESPONSES_CACHE"));
    if (!cache.no_key) {
        const Poco::Dynamic::Var* key = FindMember(body, "prompt_cache_key");
        // A key that is not a string is dropped without an error, unlike the strictly checked
        // fields.
        if (key && key->isString())
            request->set("prompt_cache_key", *key);
    }
    if (cache.implicit) {
        Object::Ptr options = new Object;
        options->set("mode", "implicit");
        request->set("prompt_cache_options", options);
    }

    if (HasNonNull(body, "reasoning_effort")) {
        std::string effort = RequiredString(body, "reasoning_effort");
        // The single effort value that is rewritten; other strings pass through as given, and a
        // non-string throws.
        if (effort == "none" && model == "gpt-6-astra")
            effort = "low";
        Object::Ptr reasoning = new Object;
        reasoning->set("effort", effort);
        request->set("reasoning", reasoning);
    }

    if (!chatgpt_plan) {
        // The newer field wins when both are present: max_completion_tokens 500 with max_tokens
        // 900 sends 500.
        if (const Poco::Dynamic::Var* limit = FindMember(body, "max_completion_tokens"))
            request->set("max_output_tokens", *limit);
        else if (const Poco::Dynamic::Var* legacy = FindMember(body, "max_tokens"))
            request->set("max_output_tokens", *legacy);
    }

    const Array::Ptr tools = ArrayMember(body, "tools");
    // A tools member that is absent, empty or not an array counts as no tools, and then
    // parallel_tool_calls and include are left out too.
    if (tools && tools->size() > 0) {
        Array::Ptr converted = ConvertTools(tools);
        request->set("tools", chatgpt_plan ? WrapToolsInNamespace(converted) : converted);
        if (HasNonNull(body, "parallel_tool_calls"))
            request->set("parallel_tool_calls", *FindMember(body, "parallel_tool_calls"));
        Array::Ptr include = new Array;
        // With store off, reasoning survives between requests only if the client holds it. The
        // encrypted content lets a later tool turn send its saved reasoning items back.
        include->add("reasoning.encrypted_content");
        request->set("include", include);
    }

    const Array::Ptr messages = ArrayMember(body, "messages");
    if (!messages)
        throw std::runtime_error("Chat request has no messages array.");
    Array::Ptr input = new Array;
    // Counts positions in messages, not items in input: one tool turn can add several items, and a
    // leading system prompt may add none.
    size_t index = 0;
    for (const auto& message : *messages)
        ConvertMessage(message, index++, chatgpt_plan, input, request);
    request->set("input", input);
    return vt_json::Compact(request);
}

}  // namespace vt_responses
