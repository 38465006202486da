// Writing the Responses body from the final wire list, in that connection's own shape: the
// top-level members, the tools as flat functions (in the program's namespace for a ChatGPT
// plan), and the replayed tool turns. Members go out in key order, as the connection's converter
// of chat-completions bodies writes them; whatever that converter would refuse is left to it.
#include <algorithm>
#include <set>

#include <Poco/JSON/Parser.h>

#include "app/base/json_write.h"
#include "conversation/chat_history_internal.h"
#include "conversation/records/responses_texts.h"
#include "conversation/request_wire.h"

namespace request_wire {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// A null object counts as having no members, so lookups can be chained without checks between
// them. The answer points to a value held elsewhere and must not be used after the object is gone.
const Poco::Dynamic::Var* Member(const Object::Ptr& object, const std::string& key)
{
    return object ? chat_detail::FindMember(*object, key) : nullptr;
}

// The member's text when it is a string; null otherwise (absent, null or another type).
const std::string* StringOf(const Object::Ptr& object, const std::string& key)
{
    return object ? chat_detail::FindStringMember(*object, key) : nullptr;
}

// An absent member and a JSON null both give false. Together with a null from StringOf this tells
// a member of the wrong type, which is refused, from one that is merely missing, which is
// tolerated.
bool NonNull(const Object::Ptr& object, const std::string& key)
{
    const Poco::Dynamic::Var* value = Member(object, key);
    return value && !value->isEmpty();
}

// Declared ahead because objects and values write each other in turn, down to any depth.
void AppendSorted(std::string& out, const Poco::Dynamic::Var& value);

// An object's members in key order, with members replaced or left out as `set` and `drop` say.
void AppendObjectSorted(std::string& out, const Object::Ptr& object,
                        const std::vector<std::pair<std::string, std::string>>& set = {},
                        const std::string& drop = {})
{
    // Holds pointers to the values, so nothing is copied for the sort; `object` must not be null
    // or change meanwhile.
    std::vector<std::pair<std::string, const Poco::Dynamic::Var*>> members;
    for (const auto& [key, value] : *object) {
        // A key named in `set` is skipped here and added below, so it appears once even when the
        // object has it already.
        if (key != drop && std::none_of(set.begin(), set.end(), [&](const auto& s) { return s.first == key; }))
            members.emplace_back(key, &value);
    }
    // The null value marks a member whose text is looked up in `set` when it is written.
    for (const auto& [key, text] : set)
        members.emplace_back(key, nullptr);
    // Plain byte order of the keys, so "name" comes before "namespace" and "namespace" before
    // "type".
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        vt_json::AppendString(out, members[i].first);
        out += ':';
        if (members[i].second) {
            AppendSorted(out, *members[i].second);
        } else {
            const auto it =
                std::find_if(set.begin(), set.end(), [&](const auto& s) { return s.first == members[i].first; });
            vt_json::AppendString(out, it->second);
        }
    }
    out += '}';
}

// Only object keys are sorted; array elements keep their order, since it carries meaning.
// {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}. A null object or array pointer
// falls through to the plain value writer at the end.
void AppendSorted(std::string& out, const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Object::Ptr)) {
        const Object::Ptr object = value.extract<Object::Ptr>();
        if (object) {
            AppendObjectSorted(out, object);
            return;
        }
    } else if (value.type() == typeid(Array::Ptr)) {
        const Array::Ptr array = value.extract<Array::Ptr>();
        if (array) {
            out += '[';
            for (size_t i = 0; i < array->size(); ++i) {
                if (i > 0)
                    out += ',';
                AppendSorted(out, array->get(static_cast<unsigned>(i)));
            }
            out += ']';
            return;
        }
    }
    vt_json::AppendValue(out, value);
}

// A function-call item with the namespace member a plan wants (kept when it has one) or none.
void AppendFunctionCallItem(std::string& out, const Object::Ptr& item, bool plan)
{
    // A namespace that is null counts as missing: `set` replaces it, so the key is not written
    // twice.
    if (plan && !NonNull(item, "namespace"))
        AppendObjectSorted(out, item, {{"namespace", vt_responses::kToolNamespace}});
    else
        AppendObjectSorted(out, item, {}, plan ? std::string() : std::string("namespace"));
}

// One call from the message's tool_calls. The id is borrowed from that array, which must outlive
// this; the function object is shared.
struct ExecutedCall {
    const std::string* id = nullptr;
    Object::Ptr function;
};

// Gives false for an entry without a function object, with a missing or empty id, or with an id
// seen before, since results are matched to calls by id alone. `calls` may then be partly filled
// and is not to be used. `tool_calls` must not be null.
bool ReadExecutedCalls(const Array::Ptr& tool_calls, std::vector<ExecutedCall>& calls)
{
    std::set<std::string> seen;
    for (const Poco::Dynamic::Var& element : *tool_calls) {
        const Object::Ptr entry = ObjectElement(element);
        const std::string* id = StringOf(entry, "id");
        const Poco::Dynamic::Var* function = Member(entry, "function");
        const Object::Ptr fn = function ? ObjectElement(*function) : nullptr;
        if (!id || !fn || id->empty() || !seen.insert(*id).second)
            return false;
        calls.push_back({id, fn});
    }
    return true;
}

// Stands in for the result of a saved call that the chat has no executed call for, so that the
// replayed call does not go out unanswered. The members are spelled out in key order.
void AppendCallNotExecuted(std::string& out, const std::string& call_id)
{
    out += "{\"call_id\":";
    vt_json::AppendString(out, call_id);
    out += ",\"output\":";
    vt_json::AppendString(out, vt_responses::kCallNotExecutedOutput);
    out += ",\"type\":\"function_call_output\"}";
}

// Checks everything before writing anything, so a false leaves `out` as it was. Saved items keep
// their order. With reasoning, call A and call B saved but only A executed, it writes reasoning,
// A, B and then a not-executed output for B; A's own result is not written here.
bool AppendSavedOutput(std::string& out, const Array::Ptr& saved, const std::vector<ExecutedCall>& executed, bool plan)
{
    std::set<std::string> saved_ids;
    std::vector<std::string> not_executed;
    std::vector<Object::Ptr> items;
    for (const Poco::Dynamic::Var& element : *saved) {
        Object::Ptr item = ObjectElement(element);
        const std::string* type = StringOf(item, "type");
        if (!type)
            return false;
        if (*type == "function_call") {
            const std::string* call_id = StringOf(item, "call_id");
            if (!call_id || call_id->empty() || !saved_ids.insert(*call_id).second)
                return false;
            // A call present on both sides must agree in name and in the exact argument text, or
            // the replay would show a different call from the one in the wire list. Differing
            // whitespace in the arguments is enough to fail.
            const auto run = std::find_if(executed.begin(), executed.end(),
                                          [&](const ExecutedCall& call) { return *call.id == *call_id; });
            if (run != executed.end()) {
                const std::string* name = StringOf(item, "name");
                const std::string* arguments = StringOf(item, "arguments");
                const std::string* run_name = StringOf(run->function, "name");
                const std::string* run_arguments = StringOf(run->function, "arguments");
                if (!name || !arguments || !run_name || !run_arguments || *name != *run_name ||
                    *arguments != *run_arguments)
                    return false;
            } else {
                not_executed.push_back(*call_id);
            }
        } else if (*type != "reasoning" && *type != "message") {
            return false;
        }
        items.push_back(std::move(item));
    }
    // The other direction: an executed call that is absent from the saved items would leave its
    // result without a call. An empty saved array fails here too.
    for (const ExecutedCall& call : executed) {
        if (!saved_ids.count(*call.id))
            return false;
    }
    bool first = true;
    const auto comma = [&] {
        if (!first)
            out += ',';
        first = false;
    };
    for (const Object::Ptr& item : items) {
        comma();
        // The type was checked to be a string when the item was collected, so it is dereferenced
        // without a test.
        if (*StringOf(item, "type") == "function_call")
            AppendFunctionCallItem(out, item, plan);
        else
            AppendObjectSorted(out, item);
    }
    // Written after all the saved items, so each output follows its call without splitting the
    // saved sequence.
    for (const std::string& call_id : not_executed) {
        comma();
        AppendCallNotExecuted(out, call_id);
    }
    return true;
}

// Used when no Responses output was saved: the message text, if there is any, goes first as an
// assistant item, then one item per call. Unlike the saved path it checks while writing, so a
// false can leave `out` part-written.
bool AppendRebuiltCalls(std::string& out, const std::vector<ExecutedCall>& executed, const std::string& text, bool plan)
{
    bool first = true;
    if (!text.empty()) {
        out += "{\"content\":";
        vt_json::AppendString(out, text);
        out += ",\"role\":\"assistant\"}";
        first = false;
    }
    for (const ExecutedCall& call : executed) {
        const std::string* name = StringOf(call.function, "name");
        const std::string* arguments = StringOf(call.function, "arguments");
        // Absent or null arguments are written as the string "{}"; arguments given as an object or
        // number are refused rather than converted.
        if (!name || (!arguments && NonNull(call.function, "arguments")))
            return false;
        if (!first)
            out += ',';
        first = false;
        out += "{\"arguments\":";
        vt_json::AppendString(out, arguments ? *arguments : std::string("{}"));
        out += ",\"call_id\":";
        vt_json::AppendString(out, *call.id);
        out += ",\"name\":";
        vt_json::AppendString(out, *name);
        if (plan) {
            out += ",\"namespace\":";
            vt_json::AppendString(out, vt_responses::kToolNamespace);
        }
        out += ",\"type\":\"function_call\"}";
    }
    return true;
}

// The tools as Responses function tools, in order; false for an entry the connection refuses.
bool AppendTools(std::string& out, const std::string& tools_json, bool plan)
{
    Array::Ptr tools;
    // Catches malformed JSON as well as valid JSON that is not an array, where the extract throws.
    try {
        Poco::JSON::Parser parser;
        tools = parser.parse(tools_json).extract<Array::Ptr>();
    } catch (...) {
        return false;
    }
    // A plan gets a single namespace tool that holds the functions,
    // [{...,"tools":[f1,f2],"type":"namespace"}], where others get [f1,f2]. The wrapper opened
    // here is closed after the loop under the same condition.
    if (plan) {
        out += "[{\"description\":";
        vt_json::AppendString(out, vt_responses::kToolNamespaceDescription);
        out += ",\"name\":";
        vt_json::AppendString(out, vt_responses::kToolNamespace);
        out += ",\"tools\":";
    }
    out += '[';
    for (size_t i = 0; i < tools->size(); ++i) {
        const Object::Ptr entry = ObjectElement(tools->get(static_cast<unsigned>(i)));
        const std::string* type = StringOf(entry, "type");
        const Poco::Dynamic::Var* function = Member(entry, "function");
        const Object::Ptr fn = function ? ObjectElement(*function) : nullptr;
        const std::string* name = StringOf(fn, "name");
        const std::string* description = StringOf(fn, "description");
        // One bad entry refuses the whole list instead of being skipped, so the model is never
        // offered fewer tools than the turn asked for. A null description passes and is left out.
        if (!type || *type != "function" || !fn || !name || (!description && NonNull(fn, "description")))
            return false;
        if (i > 0)
            out += ',';
        out += '{';
        if (description) {
            out += "\"description\":";
            vt_json::AppendString(out, *description);
            out += ',';
        }
        out += "\"name\":";
        vt_json::AppendString(out, *name);
        // Null parameters are left out. The schema's keys are sorted at every level, as in the
        // rest of the body.
        if (NonNull(fn, "parameters")) {
            out += ",\"parameters\":";
            AppendSorted(out, *Member(fn, "parameters"));
        }
        out += ",\"strict\":false,\"type\":\"function\"}";
    }
    out += ']';
    if (plan)
        out += ",\"type\":\"namespace\"}]";
    return true;
}

// Looks for any character besides brackets and whitespace, which tells an empty list without
// parsing it: "[ ]" gives false, "[{" gives true.
bool HasTools(const BodyInputs& in)
{
    return in.tools_json && in.tools_json->find_first_not_of("[ \t\r\n]") != std::string::npos;
}

}  // namespace

bool AppendToolTurnItems(std::string& out, const WireMsg& msg, bool plan)
{
    std::vector<ExecutedCall> executed;
    // A turn without calls would add no item: the converter judges it.
    if (!ReadExecutedCalls(msg.tool_calls, executed) || executed.empty())
        return false;
    // Saved output is preferred because it also holds the reasoning and message items, which the
    // calls alone cannot bring back. When it disagrees with the calls there is no falling back to
    // rebuilding them.
    if (msg.responses_output)
        return AppendSavedOutput(out, msg.responses_output, executed, plan);
    return AppendRebuiltCalls(out, executed, msg.content, plan);
}

// Members are appended in key order, from "include" to "tools", so a new one belongs at its
// alphabetical place. An empty return means refused, and `last_user` may have been set by then, so
// the text decides. `in.model` must not be null.
std::string WriteResponsesBody(const std::vector<WireMsg>& wire, const BodyInputs& in, UserContentSpan& last_user)
{
    const ResponsesForm& form = in.responses_form;
    // Asked-for images as output, a kind of request this connection does not take.
    if (in.image_output)
        return {};
    // Built first although it goes last in the body: a refused tool ends the work before the
    // messages are written, and whether `tools` is empty decides three other members below.
    std::string tools;
    if (HasTools(in) && !AppendTools(tools, *in.tools_json, form.chatgpt_plan))
        return {};

    std::string body;
    body.reserve(256 + tools.size() + MessagesRoom(wire, in));
    body += '{';
    // With "store" false the server keeps no reasoning between requests, so it is asked for in
    // encrypted form, which the chat can send back with the tool calls it led to.
    if (!tools.empty())
        body += "\"include\":[\"reasoning.encrypted_content\"],";
    body += "\"input\":";
    ResponsesInput input;
    input.plan = form.chatgpt_plan;
    // Writes straight into `body`, so the offsets in `last_user` count from the start of the final
    // text. They hold because everything after this is appended; inserting anything earlier in the
    // body would shift them.
    AppendMessages(body, wire, in, nullptr, last_user, &input);
    if (input.refused)
        return {};
    // Set while the input was written, when the leading system prompt is to go here instead of
    // among the input items.
    if (input.instructions) {
        body += ",\"instructions\":";
        vt_json::AppendString(body, *input.instructions);
    }
    body += ",\"model\":";
    vt_json::AppendString(body, *in.model);
    if (!tools.empty())
        body += ",\"parallel_tool_calls\":true";
    if (in.responses_api && form.send_cache_key)
        body += ",\"prompt_cache_key\":\"" + in.prompt_cache_key + "\"";
    if (form.implicit_cache)
        body += ",\"prompt_cache_options\":{\"mode\":\"implicit\"}";
    // An empty effort leaves the whole "reasoning" member out, so the model's own default applies.
    const std::string effort = ReasoningEffort(in);
    if (!effort.empty())
        body += ",\"reasoning\":{\"effort\":\"" + effort + "\"}";
    body += ",\"store\":false";
    body += in.stream ? ",\"stream\":true" : ",\"stream\":false";
    if (!tools.empty()) {
        body += ",\"tools\":";
        body += tools;
    }
    body += '}';
    return body;
}

}  // namespace request_wire
