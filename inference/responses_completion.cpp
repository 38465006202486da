// The end of a Responses reply: "response.completed" is merged with the items already
// received, cross-checked against everything streamed, and turned into the completion
// (unstreamed text, chat-completions tool calls, raw output items, token usage).
#include "app/base/json_write.h"
#include "inference/responses_json.h"
#include "inference/responses_stream.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <set>

namespace vt_responses {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The part types whose text can be taken from a finished item; Complete throws on others.
bool IsTextPartType(const std::string& type)
{
    return type == "output_text" || type == "refusal" || type == "summary_text";
}

// A kept item's text as an object; null for anything else (a bare value, say).
Object::Ptr ParseItem(Poco::JSON::Parser& parser, const std::string& text)
{
    // The parser is shared by all items of a completion, so it is reset before each one.
    try {
        parser.reset();
        return AsObject(parser.parse(text));
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

}  // namespace

// Gives -1 for a count that is absent, null, negative or not convertible, so that a reported 0
// stays distinct from no report.
int64_t ChatStream::ReadTokens(const Object::Ptr& obj, const std::string& member)
{
    const Poco::Dynamic::Var* v = FindMember(obj, member);
    if (!v || v->isEmpty())
        return -1;
    try {
        const auto n = v->convert<Poco::Int64>();
        return n < 0 ? -1 : n;
    } catch (const Poco::Exception&) {
        return -1;
    }
}

// Merges the items, checks and records each one, compares the result with what was streamed, and
// only then marks the stream closed. A late check can throw after `items_` was emptied and
// `update` partly filled, so only `completed` tells that everything passed.
void ChatStream::Complete(const Object::Ptr& event, StreamUpdate& update)
{
    const Object::Ptr response = ObjectMember(event, "response");
    if (!response || RequiredString(response, "status") != "completed")
        throw std::runtime_error("Responses completion has no completed response.");
    const Array::Ptr output = ArrayMember(response, "output");
    // A missing output array is acceptable when earlier events already delivered items, as those
    // can stand in for it.
    if (!output && items_.empty())
        throw std::runtime_error("Responses completion has no output array.");

    // Items of the final output replace those of "output_item.done" events at the same index.
    // Kept items are compact text: each is parsed only while it is checked.
    std::map<int, std::string> merged = std::move(items_);
    // A moved-from map has no guaranteed content, so it is cleared explicitly, along with the byte
    // count that belongs to it.
    items_.clear();
    item_bytes_ = 0;
    const bool final_output = output && output->size() > 0;
    if (final_output) {
        int index = 0;
        for (const auto& item : *output)
            merged[index++] = vt_json::Compact(item);
    }

    std::set<PartKey> final_parts;
    std::set<int> call_indexes;
    std::set<std::string> call_ids;
    std::set<std::string> item_ids;
    Array::Ptr tool_calls = new Array;
    Poco::JSON::Parser parser;
    for (const auto& [index, text] : merged) {
        const Object::Ptr item = ParseItem(parser, text);
        CheckItem(item);
        const std::string type = RequiredString(item, "type");
        if (type == "function_call") {
            Call& call = CallSlot(index);
            RecordCall(call, item, true);
            // Call ids must be unique across the reply. An item id may be absent, so only a
            // non-empty one is checked for repeats.
            if (!call_ids.insert(call.call_id).second ||
                (!call.item_id.empty() && !item_ids.insert(call.item_id).second))
                throw std::runtime_error("Responses completion contains duplicate function call ids.");
            call_indexes.insert(index);
            Object::Ptr function = new Object;
            function->set("name", call.name);
            // The arguments go in as a string, not as parsed JSON, which is the form
            // chat-completions tool calls use.
            function->set("arguments", call.arguments.text);
            Object::Ptr entry = new Object;
            entry->set("id", call.call_id);
            entry->set("type", "function");
            entry->set("function", function);
            tool_calls->add(entry);
            continue;
        }

        const bool reasoning = type == "reasoning";
        const Array::Ptr parts = ArrayMember(item, reasoning ? "summary" : "content");
        if (!parts) {
            // A reasoning item may come without a summary and then adds nothing; a message without
            // content is an error.
            if (reasoning)
                continue;
            throw std::runtime_error("Responses message has no content array.");
        }
        int position = 0;
        for (const auto& part_value : *parts) {
            const Object::Ptr part = AsObject(part_value);
            const std::string part_type = RequiredString(part, "type");
            if (!IsTextPartType(part_type))
                throw std::runtime_error("Unsupported Responses output content.");
            // Remembers each part the completion names, even an empty one, for the comparison with
            // the streamed parts below.
            final_parts.insert({index, reasoning, position});
            // A refusal keeps its text under its own member name, but is added to the answer text
            // like ordinary output.
            const std::string value = RequiredString(part, part_type == "refusal" ? "refusal" : "text");
            (reasoning ? update.reasoning_delta : update.text_delta) += AddPart(index, reasoning, position, value, true);
            ++position;
        }
    }

    // Skipped when the final output was missing or empty, because there is then no complete list
    // to hold the streamed parts against. Parts that never received text may be absent.
    if (final_output) {
        for (const auto& [key, part] : parts_) {
            if (!part.text.empty() && !final_parts.count(key))
                throw std::runtime_error("Responses completion omitted streamed content.");
        }
    }
    // Unlike the text check, this one also runs without a final output: each recorded call must
    // appear among the merged items.
    for (const auto& [index, call] : calls_) {
        if (!call_indexes.count(index))
            throw std::runtime_error("Responses completion omitted a streamed function call.");
    }

    // Without a usage object the token fields of `update` are left as they were.
    if (const Object::Ptr usage = ObjectMember(response, "usage")) {
        update.prompt_tokens = ReadTokens(usage, "input_tokens");
        update.completion_tokens = ReadTokens(usage, "output_tokens");
        update.cached_tokens = ReadTokens(ObjectMember(usage, "input_tokens_details"), "cached_tokens");
        update.reasoning_tokens = ReadTokens(ObjectMember(usage, "output_tokens_details"), "reasoning_tokens");
    }

    if (tool_calls->size() > 0) {
        update.tool_calls_json = vt_json::Compact(tool_calls);
        // The raw items are handed on only when there are tool calls. Their stored text is joined
        // directly, in index order, with no second parse.
        std::string& items = update.responses_output;
        items = "[";
        for (const auto& [index, text] : merged) {
            // A size above 1 means something follows the opening bracket, so a comma is due.
            if (items.size() > 1)
                items += ',';
            items += text;
        }
        items += ']';
    } else if (!saw_answer_) {
        // A reply with neither a tool call nor an answer is an error, even if reasoning arrived.
        throw std::runtime_error("Responses completed without an answer. Try Low or resend the message.");
    }
    closed_ = true;
    update.completed = true;
}

}  // namespace vt_responses
