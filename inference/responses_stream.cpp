// Responses stream events to reply pieces: dispatch, text parts, function calls and their
// arguments. The completion check lives in responses_completion.cpp.
#include "inference/responses_stream.h"

#include "app/base/json_write.h"
#include "inference/responses_errors.h"
#include "inference/responses_json.h"

#include <string_view>

namespace vt_responses {

namespace {

using Poco::JSON::Object;

// Turns Responses stream events, passed one at a time to ChatStream::Consume, into updates that
// hold just the newly arrived text, tool activity or error. Each event is tied to an output
// position, by its index or by an item id announced earlier, and then feeds a text part, a
// function call or a finished item kept as text. Deltas append, while final events carry the full
// value, which must extend what was streamed. Shared counters cap the memory used. Broken protocol
// rules throw; once closed_ is set, a further event throws as well.
bool NamesProviderTool(const std::string& type)
{
    static const char* const kProviderTools[] = {"custom_tool_call", "web_search_call", "file_search_call",
                                                 "mcp_call",         "computer_call",   "code_interpreter_call"};
    // A substring match covers the whole family of events: response.web_search_call.searching
    // matches through web_search_call.
    for (const char* tool : kProviderTools) {
        if (type.find(tool) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

int ChatStream::Index(const Object::Ptr& event, const std::string& member)
{
    const Poco::Dynamic::Var* v = FindMember(event, member);
    // Poco reports a boolean as an integer, so true would otherwise be read as index 1.
    if (!v || !v->isInteger() || v->isBoolean())
        throw std::runtime_error("Responses event is missing its output index.");
    const int index = v->convert<int>();  // beyond 32 bits: Poco::RangeException
    if (index < 0 || index > kMaxIndex)
        throw std::runtime_error("Responses output index is out of range.");
    return index;
}

int ChatStream::ItemIndex(const Object::Ptr& event)
{
    // An index that is present decides alone: if it is malformed, Index throws and the item id is
    // not tried.
    if (FindMember(event, "output_index"))
        return Index(event, "output_index");
    // Some servers (llama-server among them) leave the indexes out and name the item instead.
    const Poco::Dynamic::Var* id = FindMember(event, "item_id");
    if (id && id->isString()) {
        auto it = announced_.find(id->extract<std::string>());
        if (it != announced_.end())
            return it->second;
    }
    throw std::runtime_error("Responses event is missing its output index.");
}

// Finds the position of an added or finished item and records it under the item's id for
// ItemIndex. Without indexes, items a and b announced in turn get 0 and 1, and b's finished event
// finds 1 again. A result of -1 means no position could be found; ConsumeOutputItem decides
// whether that matters.
int ChatStream::AnnouncedItemIndex(const Object::Ptr& event, const Object::Ptr& item, bool done)
{
    const Poco::Dynamic::Var* idv = FindMember(item, "id");
    const std::string id = idv && idv->isString() ? idv->extract<std::string>() : std::string();
    int index;
    if (FindMember(event, "output_index")) {
        // An explicit index is used even if the id was announced before.
        index = Index(event, "output_index");
    } else if (auto it = announced_.find(id); !id.empty() && it != announced_.end()) {
        index = it->second;
    } else if (!done && !id.empty()) {
        // Announced without an index: items take their positions in the order they arrive.
        index = static_cast<int>(announced_.size());
        if (index > kMaxIndex)
            throw std::runtime_error("Responses output index is out of range.");
    } else {
        // Reached by an item without an id, or by a finished item whose id was not announced.
        return -1;
    }
    // The size test bounds the map when a server sends indexes with endless new ids. emplace keeps
    // the first index recorded for an id.
    if (!done && !id.empty() && announced_.size() <= static_cast<size_t>(kMaxIndex))
        announced_.emplace(id, index);
    return index;
}

// The first non-empty value sticks. After "c1", an empty value or another "c1" changes nothing,
// while "c2" throws.
void ChatStream::Adopt(std::string& field, const std::string& value, const std::string& name)
{
    if (value.empty() || value == field)
        return;
    if (!field.empty())
        throw std::runtime_error("Responses function call " + name + " changed mid-stream.");
    field = value;
}

void ChatStream::CheckItem(const Object::Ptr& item)
{
    const std::string type = RequiredString(item, "type");
    if (type != "message" && type != "function_call" && type != "reasoning")
        throw std::runtime_error(
            "This Responses connection supports function tools only; received an unsupported output item: " + type);
}

StreamUpdate ChatStream::Consume(const Object::Ptr& event)
{
    StreamUpdate update;
    // Checked before the type is read, so even an event that would be ignored is refused once the
    // stream is closed.
    if (closed_)
        throw std::runtime_error("Responses event arrived after completion.");
    const std::string type = RequiredString(event, "type");

    if (type == "response.output_text.delta" || type == "response.refusal.delta") {
        // Refusal text takes the same route as answer text, so the user sees it as the reply.
        ConsumeTextPart(event, false, false, "delta", update);
    } else if (type == "response.reasoning_summary_text.delta") {
        ConsumeTextPart(event, true, false, "delta", update);
    } else if (type == "response.function_call_arguments.delta") {
        Call& call = ArgumentEventCall(event);
        // Without this check, a late delta would alter arguments already accepted as final.
        if (call.arguments_ended)
            throw std::runtime_error("Responses function arguments continued after they ended.");
        AppendArgumentSuffix(call, RequiredString(event, "delta"), 0);
        update.tool_activity = true;
    } else if (type == "response.output_text.done") {
        ConsumeTextPart(event, false, true, "text", update);
    } else if (type == "response.refusal.done") {
        ConsumeTextPart(event, false, true, "refusal", update);
    } else if (type == "response.reasoning_summary_text.done") {
        ConsumeTextPart(event, true, true, "text", update);
    } else if (type == "response.function_call_arguments.done") {
        // The final event may add a missing tail to the arguments, but it does not report tool
        // activity.
        SetFinalArguments(ArgumentEventCall(event), RequiredString(event, "arguments"));
    } else if (type == "response.output_item.added" || type == "response.output_item.done") {
        ConsumeOutputItem(event, type == "response.output_item.done", update);
    } else if (type == "response.completed") {
        Complete(event, update);
    } else if (type == "error") {
        update.error = DescribeErrorEvent(event);
        closed_ = true;
    } else if (type == "response.failed" || type == "response.incomplete" || type == "response.cancelled") {
        update.error = DescribeFailureEvent(event, type);
        // Comes last, after the supported types. Event types that match nothing, such as
        // response.created, fall through and return an empty update.
        closed_ = true;
    } else if (NamesProviderTool(type)) {
        throw std::runtime_error("This Responses connection supports function tools only; received: " + type);
    }
    return update;
}

void ChatStream::ConsumeTextPart(const Object::Ptr& event, bool summary, bool final, const char* value_member,
                                 StreamUpdate& update)
{
    // Tells the two addressing styles apart: with output_index present, the part index is required
    // as well.
    const bool indexed = FindMember(event, "output_index") != nullptr;
    const int output_index = ItemIndex(event);
    const char* part_member = summary ? "summary_index" : "content_index";
    // An event found through its item id may leave the part index out too: its first part.
    const int content_index = !indexed && !FindMember(event, part_member) ? 0 : Index(event, part_member);
    std::string added = AddPart(output_index, summary, content_index, RequiredString(event, value_member), final);
    (summary ? update.reasoning_delta : update.text_delta) = std::move(added);
}

ChatStream::Call& ChatStream::ArgumentEventCall(const Object::Ptr& event)
{
    // The slot is created if needed, so arguments may arrive before the item is announced. The
    // event's item_id must then agree with the one the slot already holds.
    Call& call = CallSlot(ItemIndex(event));
    Adopt(call.item_id, RequiredString(event, "item_id"), "id");
    return call;
}

void ChatStream::ConsumeOutputItem(const Object::Ptr& event, bool done, StreamUpdate& update)
{
    const Object::Ptr item = ObjectMember(event, "item");
    // A missing item is null here, and CheckItem throws on it through RequiredString.
    CheckItem(item);
    const int output_index = AnnouncedItemIndex(event, item, done);
    const bool is_call = RequiredString(item, "type") == "function_call";
    // Only an announced message or reasoning item may lack a position, since nothing is stored for
    // it yet. A call needs its slot, and a finished item its key in items_.
    if (output_index < 0 && (is_call || done))
        throw std::runtime_error("Responses event is missing its output index.");
    if (is_call) {
        RecordCall(CallSlot(output_index), item, done);
        if (!done)
            update.tool_activity = true;
    }
    if (!done)
        return;
    auto kept = items_.find(output_index);
    // Replacing an item already kept is allowed at the limit, because the count does not grow.
    if (kept == items_.end() && items_.size() >= kMaxItems)
        throw std::runtime_error("Responses stream contains too many output items.");
    // Kept as compact text, which costs a fraction of the parsed tree, and counted against the
    // same cap as the reply's text.
    std::string text = vt_json::Compact(item);
    // A repeated finished event replaces the earlier text, so the old size is taken off first: 100
    // bytes held, 30 replaced by 50, gives 120. Subtracting from the cap instead of adding to the
    // size keeps the unsigned sum from wrapping.
    const size_t replaced = kept == items_.end() ? 0 : kept->second.size();
    if (text.size() > kMaxTotalBytes - (item_bytes_ - replaced))
        throw std::runtime_error("Responses output items exceeded the size limit.");
    item_bytes_ = item_bytes_ - replaced + text.size();
    items_[output_index] = std::move(text);
}

// Returns only the text that is new to the caller. With "Hel" streamed, a final "Hello" returns
// "lo"; a final with no deltas before it returns everything, and a repeat of the same final
// returns an empty string.
std::string ChatStream::AddPart(int output_index, bool summary, int content_index, const std::string& text,
                                bool final)
{
    if (output_index < 0 || output_index > kMaxIndex || content_index < 0 || content_index > kMaxIndex)
        throw std::runtime_error("Responses content index is out of range.");
    const PartKey key{output_index, summary, content_index};
    auto it = parts_.find(key);
    if (it == parts_.end()) {
        if (parts_.size() >= kMaxParts)
            throw std::runtime_error("Responses stream contains too many content parts.");
        it = parts_.emplace(key, Part{}).first;
    }
    Part& part = it->second;

    std::string_view added(text);
    if (final) {
        // The final text must start with what was streamed, because pieces already handed out
        // cannot be taken back.
        if (text.size() < part.text.size() || text.compare(0, part.text.size(), part.text) != 0)
            throw std::runtime_error("Responses final text did not match the streamed answer.");
        added.remove_prefix(part.text.size());
        part.ended = true;
    } else if (part.ended) {
        throw std::runtime_error("Responses text continued after its content part ended.");
    }

    // total_bytes_ never exceeds the cap, as each addition is checked first, so this subtraction
    // cannot wrap. Call arguments draw on the same counter.
    if (added.size() > kMaxTotalBytes - total_bytes_)
        throw std::runtime_error("Responses answer exceeded the text size limit.");
    total_bytes_ += added.size();
    part.text.append(added);
    // Reasoning summaries and empty pieces do not count as an answer.
    if (!summary && !added.empty())
        saw_answer_ = true;
    return std::string(added);
}

ChatStream::Call& ChatStream::CallSlot(int output_index)
{
    auto it = calls_.find(output_index);
    if (it != calls_.end())
        return it->second;
    // Checked only for a new position, so existing calls go on working at the limit.
    if (calls_.size() >= kMaxCalls)
        throw std::runtime_error("Responses stream contains too many function calls.");
    return calls_[output_index];
}

// Merges an announced or finished item into its call. Identifiers go through Adopt, so the two
// events may each fill gaps left by the other but may not disagree.
void ChatStream::RecordCall(Call& call, const Object::Ptr& item, bool final)
{
    if (HasNonNull(item, "id"))
        Adopt(call.item_id, RequiredString(item, "id"), "id");
    Adopt(call.call_id, RequiredString(item, "call_id"), "call_id");
    Adopt(call.name, RequiredString(item, "name"), "name");
    if (!final) {
        // An "added" item may seed the arguments; later pieces come as argument events.
        if (HasNonNull(item, "arguments")) {
            const std::string arguments = RequiredString(item, "arguments");
            // The seed is used only while the call has no arguments; text already streamed would
            // otherwise be doubled.
            if (!arguments.empty() && call.arguments.text.empty())
                AppendArgumentSuffix(call, arguments, 0);
        }
    } else {
        // A missing or null status is accepted; only an explicit other value refuses the call.
        if (HasNonNull(item, "status") && RequiredString(item, "status") != "completed")
            throw std::runtime_error("Responses final function call is not completed.");
        SetFinalArguments(call, RequiredString(item, "arguments"));
    }
    // Adopt ignores empty values, so the merged call is tested here, not the item: a finished item
    // with an empty name passes if the announcement gave one.
    if (call.call_id.empty())
        throw std::runtime_error("Responses function call has no call_id.");
    if (call.name.empty())
        throw std::runtime_error("Responses function call has no name.");
}

void ChatStream::SetFinalArguments(Call& call, const std::string& final_arguments)
{
    // The arguments event and the finished item both bring the full text. Whichever comes second
    // must match exactly and adds nothing, so the bytes are counted once.
    if (call.arguments_ended) {
        if (final_arguments != call.arguments.text)
            throw std::runtime_error("Responses function arguments changed after they ended.");
        return;
    }
    const std::string& streamed = call.arguments.text;
    if (final_arguments.size() < streamed.size() || final_arguments.compare(0, streamed.size(), streamed) != 0)
        throw std::runtime_error("Responses final function arguments did not match the streamed arguments.");
    // Only the missing tail is appended: with {"a": streamed and {"a":1} final, start is 5 and 1}
    // is added.
    AppendArgumentSuffix(call, final_arguments, streamed.size());
    call.arguments_ended = true;
}

// start must not exceed the text's size, or the subtraction wraps; callers pass 0 or the length of
// a prefix they have just verified.
void ChatStream::AppendArgumentSuffix(Call& call, const std::string& text, size_t start)
{
    const size_t n = text.size() - start;
    // Both limits are tested before anything is counted or stored, so a refused piece leaves the
    // call's text and the total unchanged.
    if (n > kMaxArgumentBytes - call.arguments.text.size())
        throw std::runtime_error(
            "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in a "
            "loop. The tool call was not run.");
    if (n > kMaxTotalBytes - total_bytes_)
        throw std::runtime_error("Responses answer exceeded the text size limit.");
    total_bytes_ += n;

    // The guard checks at every 512 bytes of growth, however the server splits its pieces.
    bool looping = false;
    vt_stream_guards::AppendArguments(call.arguments, std::string_view(text).substr(start), looping);
    if (looping) {
        // Closed before the throw, so that a caller who catches it cannot feed the stream further
        // events.
        closed_ = true;
        throw ToolArgumentRepetition();
    }
}

}  // namespace vt_responses
