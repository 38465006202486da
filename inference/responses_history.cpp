// Assistant tool turns of the conversation as Responses input items.
#include "inference/responses_history.h"

#include "inference/responses_json.h"
#include "inference/responses_tools.h"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace vt_responses {

namespace {

// Turns one assistant message that called tools into Responses input items. ReadExecutedCalls
// first reduces tool_calls to an ordered list of ids and function objects, and that list drives
// one of two paths: saved output items are checked against it and replayed, or items are rebuilt
// from it. Both paths append to the caller's array and pass their items through
// NormalizeFunctionCallNamespace, except for the placeholder outputs and the rebuilt text reply.
// The saved path finishes its own comparisons before its first append, so a mismatch leaves the
// array as it was.
struct ExecutedCall {
    std::string id;
    Poco::JSON::Object::Ptr function;
};

std::vector<ExecutedCall> ReadExecutedCalls(const Poco::JSON::Object::Ptr& message)
{
    const Poco::JSON::Array::Ptr tool_calls = ArrayMember(message, "tool_calls");
    if (!tool_calls)
        throw std::runtime_error("Assistant tool_calls is not an array.");
    std::vector<ExecutedCall> calls;
    std::set<std::string> seen;
    for (const auto& entry_value : *tool_calls) {
        const Poco::JSON::Object::Ptr entry = AsObject(entry_value);
        if (!entry)
            throw std::runtime_error("Invalid tool_calls entry.");
        std::string id = RequiredString(entry, "id");
        Poco::JSON::Object::Ptr fn = ObjectMember(entry, "function");
        if (!fn)
            throw std::runtime_error("tool_calls entry has no function object.");
        // Ids must be unique because AppendSavedOutput looks calls up by id; with a repeat, its
        // map would keep just the first function.
        if (id.empty() || !seen.insert(id).second)
            throw std::runtime_error("Assistant tool_calls contains an empty or duplicate call id.");
        calls.push_back({std::move(id), std::move(fn)});
    }
    return calls;
}

void AppendSavedOutput(Poco::JSON::Array::Ptr input, const Poco::JSON::Array::Ptr& saved,
                       const std::vector<ExecutedCall>& executed, bool chatgpt_plan)
{
    std::map<std::string, Poco::JSON::Object::Ptr> executed_by_id;
    for (const auto& call : executed)
        executed_by_id.emplace(call.id, call.function);

    std::set<std::string> saved_ids;
    std::vector<std::string> not_executed;
    std::vector<Poco::JSON::Object::Ptr> items;
    // An entry that is not an object becomes null here, and RequiredString then throws on it, so
    // items holds no null pointers.
    for (const auto& item_value : *saved) {
        Poco::JSON::Object::Ptr item = AsObject(item_value);
        const std::string type = RequiredString(item, "type");
        if (type == "function_call") {
            const std::string call_id = RequiredString(item, "call_id");
            if (call_id.empty() || !saved_ids.insert(call_id).second)
                throw std::runtime_error("Saved Responses output contains an empty or duplicate call id.");
            auto it = executed_by_id.find(call_id);
            if (it != executed_by_id.end()) {
                // Arguments are compared as exact text, not as parsed JSON: {"x":1} and {"x": 1}
                // count as different.
                if (RequiredString(item, "name") != RequiredString(it->second, "name") ||
                    RequiredString(item, "arguments") != RequiredString(it->second, "arguments"))
                    throw std::runtime_error("Saved Responses output does not match the executed tool call.");
            } else {
                // With saved calls a and b but only a in tool_calls, b lands here and later gets a
                // placeholder output instead of failing the turn.
                not_executed.push_back(call_id);
            }
        } else if (type != "reasoning" && type != "message") {
            throw std::runtime_error("Saved Responses output contains an unsupported item.");
        }
        items.push_back(std::move(item));
    }
    // The reverse check: without it, the tool message holding this call's result would become an
    // output whose function_call is absent from the input.
    for (const auto& call : executed) {
        if (!saved_ids.count(call.id))
            throw std::runtime_error("Saved Responses output is missing an executed tool call.");
    }

    for (const auto& item : items)
        input->add(NormalizeFunctionCallNamespace(item, chatgpt_plan));
    // The API expects an output for each function_call it is sent. Executed calls get theirs from
    // the conversation's own tool messages, so only the others are answered here, after the saved
    // items.
    for (const auto& call_id : not_executed) {
        Poco::JSON::Object::Ptr output = new Poco::JSON::Object;
        output->set("type", "function_call_output");
        output->set("call_id", call_id);
        output->set("output", kCallNotExecutedOutput);
        input->add(output);
    }
}

void AppendRebuiltCalls(Poco::JSON::Array::Ptr input, const std::vector<ExecutedCall>& executed,
                        const std::string& text, bool chatgpt_plan)
{
    // The text goes in before the calls; an empty text adds no item.
    if (!text.empty()) {
        Poco::JSON::Object::Ptr reply = new Poco::JSON::Object;
        reply->set("role", "assistant");
        reply->set("content", text);
        input->add(reply);
    }
    for (const auto& call : executed) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        item->set("type", "function_call");
        item->set("call_id", call.id);
        item->set("name", RequiredString(call.function, "name"));
        // Missing or null arguments become an empty JSON object, while a value of another type
        // still throws.
        item->set("arguments",
                  HasNonNull(call.function, "arguments") ? RequiredString(call.function, "arguments") : "{}");
        input->add(NormalizeFunctionCallNamespace(item, chatgpt_plan));
    }
}

}  // namespace

void AppendAssistantToolTurn(Poco::JSON::Array::Ptr input, const Poco::JSON::Object::Ptr& message,
                             const std::string& text, bool chatgpt_plan)
{
    const std::vector<ExecutedCall> executed = ReadExecutedCalls(message);
    // A saved member that is absent, null or not an array leads to the rebuilt path. An empty
    // array still counts as saved, and then fails if a call was executed. Only the rebuilt path
    // uses text, since saved message items carry their own.
    if (const Poco::JSON::Array::Ptr saved = ArrayMember(message, "vt_responses_output"))
        AppendSavedOutput(input, saved, executed, chatgpt_plan);
    else
        AppendRebuiltCalls(input, executed, text, chatgpt_plan);
}

}  // namespace vt_responses
