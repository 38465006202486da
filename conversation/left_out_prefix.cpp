// Remembering the oldest messages that requests leave out (left_out_prefix.h) and checking that
// the history still starts with them.
#include "conversation/left_out_prefix.h"

#include <algorithm>

#include "conversation/chat_history.h"
#include "conversation/request_wire.h"

namespace {

// Adds the elements [from, to) of a body, which begin at `starts`, and the image data among them
// to `share`.
void AddShare(BodyShare& share, const std::vector<size_t>& starts, size_t from, size_t to,
              const std::vector<std::pair<size_t, uint64_t>>& images)
{
    share.bytes += starts[to] - starts[from];
    for (const auto& [at, bytes] : images) {
        if (at >= starts[from] && at < starts[to]) {
            share.image_bytes += bytes;
            ++share.images;
        }
    }
}

}  // namespace

namespace request_wire {

bool StartsHistory(const LeftOutPrefix& prefix, const ChatHistory& history)
{
    if (prefix.messages.empty() || prefix.messages.size() >= history.GetMessages().size())
        return false;
    // Only the newest message is ever changed where it is stored, and a left-out message is never
    // the newest: the same objects in the same places are the same messages. No message is
    // replaced by another where it stands, each has its own object, and the prefix holds its
    // objects so that no new message takes one of their addresses: a message put in or taken out
    // before the end of the prefix moves its last one, and a chat cleared or loaded replaces both
    // ends. Checking the two ends keeps a step of a long chat from costing its length.
    const size_t last = prefix.messages.size() - 1;
    return prefix.messages.front().get() == history.GetMessages().front().get() &&
           prefix.messages[last].get() == history.GetMessages()[last].get();
}

bool LeftOutPrefixHolds(const ChatHistory& history, const RequestMemory& memory, bool native_tools,
                        bool responses_api)
{
    const LeftOutPrefix& prefix = memory.left_out_prefix;
    return prefix.native_tools == native_tools && prefix.responses_api == responses_api &&
           prefix.spool_workspace == memory.elision_spool_workspace && StartsHistory(prefix, history);
}

void RememberLeftOutPrefix(const ChatHistory& history, RequestMemory& memory, const MessagesBuild& build,
                           bool native_tools, bool responses_api)
{
    const LeftOutPrefix& used = *build.walk.prefix;
    const auto dropped = static_cast<size_t>(std::max(memory.last_request_messages_dropped, 0));
    const std::vector<WireMsg>& wire = build.wire;
    const size_t first = !wire.empty() && wire[0].role == "system" ? 1 : 0;
    // Nothing more left out; or a stored message stands where the system prompt goes.
    if (dropped <= used.wire_messages || (first == 1 && wire[0].source) || wire.size() <= first ||
        !wire[first].source || build.first_starts.size() != build.first_sources.size() ||
        build.final_starts.size() != build.final_sources.size())
        return;
    // The new prefix ends where a turn starts, at the first message kept at the latest, and before
    // any tool result or call the elision did not shorten (the newest two results may lie in the
    // turns left out).
    size_t before_repair = first;
    while (before_repair < build.first_sources.size() && build.first_sources[before_repair] != wire[first].source.get())
        ++before_repair;
    before_repair = std::min(before_repair, build.walk.handled_to);
    const auto starts_turn = [&build](size_t i) {
        return i < build.first_turn_starts.size() && build.first_turn_starts[i];
    };
    while (before_repair > first && !starts_turn(before_repair))
        --before_repair;
    if (before_repair == first)
        return;
    const ChatMessage* boundary = build.first_sources[before_repair];
    const size_t start = used.messages.size();
    size_t end = start;
    while (end < history.GetMessages().size() && history.GetMessages()[end].get() != boundary)
        ++end;
    size_t before_drop = first;
    while (before_drop < build.final_sources.size() && build.final_sources[before_drop] != boundary)
        ++before_drop;
    if (end == history.GetMessages().size() || before_drop == build.final_sources.size())
        return;

    LeftOutPrefix& prefix = memory.left_out_prefix;
    if (&used != &prefix)
        prefix = LeftOutPrefix{};
    prefix.native_tools = native_tools;
    prefix.responses_api = responses_api;
    prefix.spool_workspace = memory.elision_spool_workspace;
    prefix.messages.insert(prefix.messages.end(), history.GetMessages().begin() + static_cast<std::ptrdiff_t>(start),
                           history.GetMessages().begin() + static_cast<std::ptrdiff_t>(end));
    prefix.wire_before_repair += before_repair - first;
    prefix.wire_messages += before_drop - first;
    AddShare(prefix.first_body, build.first_starts, first, before_repair, build.walk.first_images);
    AddShare(prefix.final_body, build.final_starts, first, before_drop, build.walk.final_images);
    for (const ShortenedItem& item : build.walk.results) {
        if (item.index < before_repair) {
            ++prefix.results;
            prefix.results_saved += item.saved;
            prefix.results_elided += item.counted ? 1 : 0;
        }
    }
    for (const ShortenedItem& item : build.walk.calls) {
        if (item.index < before_repair) {
            ++prefix.calls;
            prefix.calls_saved += item.saved;
            prefix.calls_shortened += item.counted ? 1 : 0;
        }
    }
    prefix.repaired = prefix.repaired || build.first_repair < before_repair;
}

}  // namespace request_wire
