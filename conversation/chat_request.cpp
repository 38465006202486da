// The turn's request: the stored messages become a wire list (what is sent, which images
// travel), the body is written from it (request_body_writer.cpp), old tool traffic is elided when
// it would not fit the context budget, native tool-call pairs are repaired and the breakdown of
// the request is recorded; a Responses connection gets its own shape from the final wire list
// (responses_body_writer.cpp), the chat-completions body then only measured and never held, and
// the pending images go in last. What the build found comes back
// with the body (BuiltRequest).
#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include <Poco/JSON/Parser.h>

#include "conversation/records/think_strip.h"
#include "app/base/ascii_case.h"
#include "app/base/json_write.h"
#include "app/base/utf8_scrub.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "conversation/chat_request.h"
#include "conversation/request_warmup.h"
#include "conversation/request_wire.h"

using chat_detail::FindMember;
using chat_detail::IsAsciiBlank;
using chat_detail::StringMember;

namespace request_wire {

bool LooksLikeLocalGgufModel(const std::string& model)
{
    return model.size() >= 5 && vt_ascii::EqualsNoCase(std::string_view(model).substr(model.size() - 5), ".gguf");
}

Poco::JSON::Object::Ptr ObjectElement(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return value.extract<Poco::JSON::Object::Ptr>();
    return nullptr;
}

bool IsImageAttachment(const Poco::JSON::Object::Ptr& item)
{
    return item && StringMember(item, "kind") == "image" && !StringMember(item, "storage_path").empty();
}

}  // namespace request_wire

using namespace request_wire;

namespace {

bool HasImageAttachment(const Poco::JSON::Array::Ptr& attachments)
{
    if (!attachments)
        return false;
    for (const Poco::Dynamic::Var& item : *attachments) {
        if (IsImageAttachment(ObjectElement(item)))
            return true;
    }
    return false;
}

// One wire message per stored message from `start` on that goes out: retired goal-continuation
// messages and blank ones (unless they carry native calls or image attachments) are left out,
// and replies lose their reasoning spans.
std::vector<WireMsg> BuildWireList(const ChatHistory::MessageList& messages, size_t start,
                                   const std::string& system_prompt, bool native_tools, bool responses_api)
{
    std::vector<WireMsg> wire;
    wire.reserve(messages.size() - std::min(start, messages.size()) + 2);
    if (!system_prompt.empty()) {
        WireMsg system;
        system.role = "system";
        system.content = system_prompt;
        wire.push_back(std::move(system));
    }
    for (size_t index = start; index < messages.size(); ++index) {
        const ChatHistory::MessagePtr& message = messages[index];
        if (!message)
            continue;
        WireMsg msg;
        msg.role = StringMember(message, "role");
        // A stored reply is stripped where it is stored: one of megabytes that is all reasoning
        // is not copied first.
        const std::string* stored = chat_detail::FindStringMember(*message, "content");
        if (!stored)
            msg.content = StringMember(message, "content");
        const std::string& content = stored ? *stored : msg.content;
        if (chat_detail::IsRetiredGoalContinuationMessage(msg.role, content))
            continue;
        const bool user = msg.role == "user";
        if (msg.role == "assistant" && vt_think::HasThinkTag(content))
            msg.content = vt_think::StripThinkBlocks(content);
        else if (stored)
            msg.content = *stored;
        if (stored && msg.content.size() == stored->size())
            msg.source_content = stored;
        msg.source = message;
        Poco::JSON::Array::Ptr attachments = user ? message->getArray("attachments") : nullptr;
        if (IsAsciiBlank(msg.content)) {
            const bool keep = (native_tools && message->has("tool_calls")) || (user && HasImageAttachment(attachments));
            if (!keep)
                continue;
        }
        msg.is_tool_block = user && msg.content.compare(0, 7, "[tool: ") == 0;
        msg.tool_call_id = StringMember(message, "tool_call_id");
        msg.tool_calls = message->getArray("tool_calls");
        if (responses_api)
            msg.responses_output = message->getArray("vt_responses_output");
        if (user) {
            msg.tool_images = message->getArray("tool_images");
            if (msg.tool_images && msg.tool_images->size() == 0)
                msg.tool_images = nullptr;
            if (!msg.is_tool_block)
                msg.attachments = attachments;
        }
        wire.push_back(std::move(msg));
    }
    return wire;
}

// The newest real user message sends its image attachments; tool results after it send their
// images, newest first, while the budget of eight lasts (a result that does not fit is skipped).
void SelectImagesToSend(std::vector<WireMsg>& wire)
{
    size_t newest_user = wire.size();
    for (size_t i = wire.size(); i-- > 0;) {
        if (wire[i].role == "user" && !wire[i].is_tool_block && wire[i].tool_call_id.empty()) {
            newest_user = i;
            wire[i].send_attachment_images = HasImageAttachment(wire[i].attachments);
            break;
        }
    }
    int budget = kMaxImagesPerRequest;
    const size_t stop = newest_user == wire.size() ? 0 : newest_user + 1;
    for (size_t i = wire.size(); i-- > stop && budget > 0;) {
        if (!wire[i].tool_images)
            continue;
        const int n = static_cast<int>(wire[i].tool_images->size());
        if (n >= 1 && n <= budget) {
            wire[i].send_tool_images = true;
            budget -= n;
        }
    }
}

// Makes native tool calls and their results pair up: a call message keeps its "tool_calls" only
// when exactly its results follow it; every other result becomes a plain user message. Results
// are matched by position, not by id alone: ids repeat across turns with some servers, and a
// "tool" message without its call in front of it is refused by the endpoint. Answers the first
// position changed (npos for none).
size_t RepairToolCallPairs(std::vector<WireMsg>& wire)
{
    size_t changed = std::string::npos;
    std::vector<bool> answered(wire.size(), false);
    for (size_t i = 0; i < wire.size(); ++i) {
        WireMsg& msg = wire[i];
        if (msg.role != "assistant" || !msg.tool_calls)
            continue;
        std::vector<std::string> ids;
        for (const Poco::Dynamic::Var& element : *msg.tool_calls) {
            Poco::JSON::Object::Ptr call = ObjectElement(element);
            const std::string id = call ? StringMember(call, "id") : std::string();
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        bool ok = !ids.empty() && i + ids.size() < wire.size();
        std::vector<std::string> used;
        for (size_t k = 0; ok && k < ids.size(); ++k) {
            const WireMsg& result = wire[i + 1 + k];
            ok = result.role == "user" && !result.tool_call_id.empty() &&
                 std::find(ids.begin(), ids.end(), result.tool_call_id) != ids.end() &&
                 std::find(used.begin(), used.end(), result.tool_call_id) == used.end();
            used.push_back(result.tool_call_id);
        }
        if (ok) {
            std::fill(answered.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      answered.begin() + static_cast<std::ptrdiff_t>(i + 1 + ids.size()), true);
        } else {
            msg.tool_calls = nullptr;
            changed = std::min(changed, i);
        }
    }
    const auto blank = [](const WireMsg& m) {
        return m.role == "assistant" && !m.tool_calls && IsAsciiBlank(m.content);
    };
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i].role == "user" && !wire[i].tool_call_id.empty() && !answered[i]) {
            wire[i].tool_call_id.clear();
            changed = std::min(changed, i);
        }
        if (blank(wire[i]))
            changed = std::min(changed, i);
    }
    wire.erase(std::remove_if(wire.begin(), wire.end(), blank), wire.end());
    return changed;
}

bool IsJsonArrayText(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text).type() == typeid(Poco::JSON::Array::Ptr);
    } catch (...) {
        return false;
    }
}

// The breakdown of a body of `body_bytes` whose listed images are `listed` (ListedImages).
RequestBreakdown ComputeBreakdown(const std::vector<WireMsg>& wire, uint64_t body_bytes,
                                  std::pair<uint64_t, uint64_t> listed, const std::string& tools_json, bool has_tools,
                                  bool native_tools)
{
    RequestBreakdown b;
    for (const WireMsg& msg : wire) {
        if (msg.role == "system") {
            b.system_bytes += msg.content.size();
        } else if (msg.role == "assistant") {
            b.assistant_bytes += msg.content.size();
            if (native_tools && msg.tool_calls)
                b.assistant_bytes += msg.written_calls == msg.tool_calls.get() ? msg.written_calls_bytes
                                                                               : vt_json::Compact(msg.tool_calls).size();
            if (msg.responses_output) {
                for (const Poco::Dynamic::Var& item : *msg.responses_output) {
                    try {
                        Poco::JSON::Object::Ptr object = ObjectElement(item);
                        if (object && StringMember(object, "type") == "reasoning")
                            b.reasoning_replay_bytes += vt_json::Compact(item).size();
                    } catch (...) {
                    }
                }
            }
        } else if (msg.is_tool_block || !msg.tool_call_id.empty()) {
            b.tool_result_bytes += msg.content.size();
        } else {
            b.user_bytes += msg.content.size();
        }
    }
    b.image_count = static_cast<decltype(b.image_count)>(listed.first);
    b.image_bytes = static_cast<decltype(b.image_bytes)>(listed.second);
    std::string prefix = !wire.empty() && wire[0].role == "system" ? wire[0].content : std::string();
    prefix += '\x1f';
    if (has_tools)
        prefix += tools_json;
    b.prefix_hash = static_cast<uint32_t>(chat_detail::Fnv1a64(prefix));
    b.req_bytes = static_cast<decltype(b.req_bytes)>(body_bytes);
    b.tools_bytes = has_tools ? tools_json.size() : 0;
    b.message_count = static_cast<int32_t>(wire.size());
    b.image_count_exact = true;
    return b;
}

// A turn starts in `wire` after position `first` (the agent loop's note at the end, which rides
// like a user message, aside): the oldest turns can be left out.
bool TurnStartsAfterFirst(const std::vector<WireMsg>& wire, size_t first, bool loop_note)
{
    const size_t end = loop_note && !wire.empty() ? wire.size() - 1 : wire.size();
    for (size_t i = end; i-- > first + 1;) {
        if (StartsTurn(wire[i]))
            return true;
    }
    return false;
}

// Builds the messages after `prefix` (empty for all of them): the wire list, the body, the
// elision and the dropping of old turns. Stops with `build.walk.broken` when the prefix turns
// out not to be left out by this request. With `build.measured_only` no body is held, not even
// the final one: only its measure is kept (a request sent in another shape needs no more).
void BuildMessages(MessagesBuild& build, const ChatHistory& history, RequestMemory& memory, const BodyInputs& in,
                   const std::string& system_prompt, const LeftOutPrefix& prefix, const std::string& model,
                   int32_t context_tokens)
{
    PrefixWalk& walk = build.walk;
    walk.prefix = &prefix;
    std::vector<WireMsg>& wire = build.wire;
    const size_t start = prefix.messages.size();
    wire = BuildWireList(history.GetMessages(), start, system_prompt, in.native_tools, in.responses_api);
    SelectImagesToSend(wire);
    if (!history.LoopNote().empty()) {
        WireMsg note;
        note.role = "user";
        note.content = history.LoopNote();
        wire.push_back(std::move(note));
    }
    // What follows the left-out messages starts a turn, as in the request that left them out.
    const size_t first = system_prompt.empty() ? 0 : 1;
    if (start > 0 && (wire.size() <= first || wire[first].source.get() != history.GetMessages()[start].get() ||
                      !StartsTurn(wire[first]))) {
        walk.broken = true;
        return;
    }

    // A body far beyond the budget, with turns to leave out, is sure to be shortened or to lose
    // its oldest turns and be written again: until then it is only measured, never held whole (a
    // long chat's would be hundreds of megabytes, each page of them fresh memory). A build after
    // messages left out unbuilt writes about what it sends and keeps to whole bodies.
    const uint64_t budget = context_tokens >= 1 && start == 0 ? ContextBudgetBytes(history, model, context_tokens) : 0;
    const bool droppable = budget > 0 && TurnStartsAfterFirst(wire, first, !history.LoopNote().empty());
    const auto far_beyond = [budget, droppable](uint64_t bytes) { return droppable && bytes / 2 > budget; };
    const bool hold = !build.measured_only;
    bool written = hold && !far_beyond(MessagesRoom(wire, in));
    BodySize size;
    build.body = WriteRequestBody(wire, in, build.had_image_parts, &build.first_starts, &build.last_user,
                                  written ? nullptr : &size);
    bool changed = false;
    if (context_tokens >= 1) {
        if (written)
            size = SizeOfBody(build.body);
        changed = ApplyContextElision(history, memory, wire, size, model, context_tokens, in.native_tools, walk);
        if (walk.broken)
            return;
    }
    build.first_sources.reserve(wire.size());
    build.first_turn_starts.reserve(wire.size());
    for (const WireMsg& msg : wire) {
        build.first_sources.push_back(msg.source.get());
        build.first_turn_starts.push_back(StartsTurn(msg));
    }
    if (in.native_tools) {
        build.first_repair = RepairToolCallPairs(wire);
        changed = changed || build.first_repair != std::string::npos || prefix.repaired;
        build.final_sources.reserve(wire.size());
        for (const WireMsg& msg : wire)
            build.final_sources.push_back(msg.source.get());
    } else {
        build.final_sources = build.first_sources;
    }
    if (changed) {
        written = hold && !far_beyond(walk.shortened_size);
        build.body = WriteRequestBody(wire, in, build.had_image_parts, &build.final_starts, &build.last_user,
                                      written ? nullptr : &size);
        if (written && context_tokens >= 1)
            size = SizeOfBody(build.body);
    } else {
        build.final_starts = build.first_starts;
    }
    // A history far beyond the context still does not fit after shortening: its oldest turns stay out.
    if (context_tokens >= 1 &&
        DropOldestTurnsToFit(history, memory, wire, size, build.final_starts, model, context_tokens, walk)) {
        if (in.native_tools)
            RepairToolCallPairs(wire);
        build.body = WriteRequestBody(wire, in, build.had_image_parts, nullptr, &build.last_user,
                                      hold ? nullptr : &size);
    } else if (!written && hold) {
        build.body = WriteRequestBody(wire, in, build.had_image_parts, nullptr, &build.last_user);
    }
    if (!hold)
        build.size = std::move(size);
}

// A walk of a whole long chat frees its copies of the messages in the middle of the heap, where
// the allocator keeps them until some later small request happens to let it give them back, and
// that request pays for all of them (20 ms on the first step after a 230 MB chat opened). Past
// the most the allocator ever keeps (twice its largest mapping threshold of 32 MiB), they go back
// with the walk that made them, once the walk's own objects are gone.
class ReleaseAfterLongWalk {
public:
    ReleaseAfterLongWalk() = default;
    ReleaseAfterLongWalk(const ReleaseAfterLongWalk&) = delete;
    ReleaseAfterLongWalk& operator=(const ReleaseAfterLongWalk&) = delete;
    ~ReleaseAfterLongWalk()
    {
#ifdef __GLIBC__
        if (walked_bytes >= kKeptAtMost)
            malloc_trim(0);
#endif
    }

    uint64_t walked_bytes = 0;

private:
    static constexpr uint64_t kKeptAtMost = uint64_t{64} << 20;
};

}  // namespace

BuiltRequest ChatHistory::BuildRequest(const TurnRequest& turn)
{
    const RequestShape& shape = turn.shape;
    const std::string& model = shape.model;
    const std::string& system_prompt = shape.system_prompt;
    const std::string& tools_json = shape.tools_json;
    const int32_t context_tokens = shape.context_tokens;
    const bool native_tools = shape.native_tools;
    const bool stream = turn.stream;
    BuiltRequest built;
    last_request_results_elided = 0;
    last_request_calls_shortened = 0;
    last_request_had_image_parts = false;
    FlushStreamBuffer();

    BodyInputs in;
    in.model = &model;
    in.stream = stream;
    in.native_tools = native_tools;
    in.agent_mode = shape.agent_mode;
    in.image_output = shape.image_output;
    in.thinking = thinking;
    in.dialect = request_reasoning_dialect;
    in.responses_api = request_uses_responses_api;
    // The same tools text arrives with every request of a process: it is parsed once, then only
    // compared, and written into the body without being rebuilt.
    if (!tools_json.empty() && (tools_json == last_checked_tools_json || IsJsonArrayText(tools_json))) {
        if (tools_json != last_checked_tools_json) {
            last_checked_tools_json = tools_json;
            last_checked_tools_text = vt_utf8::Scrub(tools_json);
        }
        in.tools_json = &last_checked_tools_text;
    }
    in.pending_images = turn.pending_images;
    in.responses_form = turn.responses;

    if (!file_path.empty())
        in.chat_folder = GetChatFolder(file_path);
    in.working_folder = UsableToolCwd();
    std::string bare_model = model;
    if (!bare_model.empty() && bare_model[0] == '~')
        bare_model.erase(0, 1);
    in.cache_markers = request_reasoning_dialect == 0 && !request_uses_responses_api &&
                       !LooksLikeLocalGgufModel(model) && bare_model.size() >= 11 &&
                       vt_ascii::EqualsNoCase(std::string_view(bare_model).substr(0, 10), "anthropic/");
    if (in.cache_markers || request_uses_responses_api) {
        if (created_at.empty())
            created_at = CurrentTimestamp();
        char key[32];
        std::snprintf(key, sizeof key, "vt-%016llx",
                      static_cast<unsigned long long>(chat_detail::Fnv1a64(created_at)));
        in.prompt_cache_key = key;
    }

    // The oldest messages that earlier requests left out are not built again while this one
    // leaves them out too; when it turns out not to, everything is built. A request built ahead
    // for this one counts as an earlier request.
    last_request_built_ahead = stream && context_tokens >= 1 && request_warmup::TakeOver(*this, Memory(), shape);
    built.built_ahead = last_request_built_ahead;
    pending_warmup.reset();
    ++requests_built;
    const LeftOutPrefix everything;
    const bool reuse =
        context_tokens >= 1 && LeftOutPrefixHolds(*this, Memory(), native_tools, request_uses_responses_api);
    if (!reuse)
        left_out_prefix = {};
    const int32_t sticky[] = {sticky_calls_shortened, sticky_results_elided, sticky_messages_dropped};
    ReleaseAfterLongWalk release;  // after `build`
    MessagesBuild build;
    // A Responses connection gets its own shape, written from the final wire list: the
    // chat-completions body is then only measured, for the budget and the breakdown.
    build.measured_only = turn.responses.write;
    BuildMessages(build, *this, Memory(), in, system_prompt, reuse ? left_out_prefix : everything, model,
                  context_tokens);
    if (build.walk.broken) {
        sticky_calls_shortened = sticky[0];
        sticky_results_elided = sticky[1];
        sticky_messages_dropped = sticky[2];
        last_request_results_elided = 0;
        last_request_calls_shortened = 0;
        left_out_prefix = {};
        build = MessagesBuild{};
        build.measured_only = turn.responses.write;
        BuildMessages(build, *this, Memory(), in, system_prompt, everything, model, context_tokens);
    }
    if (context_tokens >= 1 && last_request_messages_dropped > 0)
        RememberLeftOutPrefix(*this, Memory(), build, native_tools, request_uses_responses_api);
    const std::vector<WireMsg>& wire = build.wire;
    std::string& body = build.body;
    last_request_newest_turn_only =
        std::count_if(wire.begin(), wire.end(), [](const WireMsg& m) { return StartsTurn(m); }) <= 1;
    const bool measured = build.measured_only;
    if (context_tokens >= 1)
        built.estimated_tokens = TokensBeyondContext(*this, wire, measured ? build.size : SizeOfBody(body), model,
                                                     context_tokens, in.tools_json ? in.tools_json->size() : 0);
    built.too_large = built.estimated_tokens > 0;
    last_request_had_image_parts = build.had_image_parts;

    last_request_bytes = measured ? build.size.bytes : body.size();
    last_request_model = model;
    RequestBreakdown breakdown =
        ComputeBreakdown(wire, last_request_bytes,
                         measured ? std::pair{build.size.listed_images, build.size.listed_image_bytes}
                                  : ListedImages(body),
                         tools_json, in.tools_json != nullptr, native_tools);
    breakdown.elided = last_request_results_elided;
    breakdown.args_elided = last_request_calls_shortened;
    breakdown.cache_control = in.cache_markers;
    breakdown.history_bytes = EstimateHistoryBytes(messages.size());
    if (!reuse || build.walk.broken)
        release.walked_bytes = breakdown.history_bytes;
    breakdown.model = model;
    last_request_breakdown = std::move(breakdown);
    // The measures above are of the chat-completions body. A Responses connection gets its own
    // shape, written from the same final wire list; the pending images go in last.
    if (measured) {
        UserContentSpan last_user;
        body = WriteResponsesBody(build.wire, in, last_user);
        built.responses_shape = !body.empty();
        if (built.responses_shape)
            build.last_user = last_user;
        else  // something that connection may refuse: the chat-completions body goes, for its converter to judge
            body = WriteRequestBody(build.wire, in, build.had_image_parts, nullptr, &build.last_user);
    }
    built.unsaved_images_sent = PutPendingImages(body, build.last_user, in.pending_images, built.responses_shape);
    built.messages_dropped = last_request_messages_dropped;
    built.results_elided = last_request_results_elided;
    built.calls_shortened = last_request_calls_shortened;
    built.body = std::move(body);
    return built;
}

std::string ChatHistory::BuildChatRequestJson(const std::string& model, bool stream, const std::string& system_prompt,
                                              int32_t context_tokens, const std::string& tools_json,
                                              bool native_tools, bool agent_mode, bool image_output)
{
    TurnRequest turn;
    turn.shape = RequestShape{model, system_prompt, context_tokens, tools_json, native_tools, agent_mode, image_output};
    turn.stream = stream;
    return BuildRequest(turn).body;
}

std::string ChatHistory::BuildChatRequestJson(const RequestShape& shape)
{
    TurnRequest turn;
    turn.shape = shape;
    return BuildRequest(turn).body;
}
