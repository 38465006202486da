// Remembering the oldest messages that requests leave out (left_out_prefix.h) and checking that
// the history still starts with them.
#include "conversation/left_out_prefix.h"

#include <algorithm>

#include "conversation/chat_history.h"
#include "conversation/request_wire.h"

namespace request_wire {

bool LeftOutPrefixHolds(const ChatHistory& history, bool native_tools, bool responses_api)
{
    const LeftOutPrefix& prefix = history.left_out_prefix;
    if (prefix.messages.empty() || prefix.native_tools != native_tools || prefix.responses_api != responses_api ||
        prefix.spool_workspace != history.elision_spool_workspace ||
        prefix.messages.size() >= history.messages.size())
        return false;
    // Only the newest message is ever changed where it is stored, and a left-out message is never
    // the newest: the same objects in the same places are the same messages.
    for (size_t i = 0; i < prefix.messages.size(); ++i) {
        if (prefix.messages[i].get() != history.messages[i].get())
            return false;
    }
    return true;
}

void RememberLeftOutPrefix(ChatHistory& history, const MessagesBuild& build, bool native_tools, bool responses_api)
{
    const LeftOutPrefix& used = *build.walk.prefix;
    const auto dropped = static_cast<size_t>(std::max(history.last_request_messages_dropped, 0));
    const std::vector<WireMsg>& wire = build.wire;
    const size_t first = !wire.empty() && wire[0].role == "system" ? 1 : 0;
    // Nothing more left out; or a stored message stands where the system prompt goes.
    if (dropped <= used.wire_messages || (first == 1 && wire[0].source) || wire.size() <= first || !wire[first].source)
        return;
    const Poco::JSON::Object* kept = wire[first].source.get();
    const size_t start = used.messages.size();
    size_t end = start;
    while (end < history.messages.size() && history.messages[end].get() != kept)
        ++end;
    // The first kept message's positions before the repair and before the dropping.
    size_t before_repair = first;
    while (before_repair < build.first_sources.size() && build.first_sources[before_repair] != kept)
        ++before_repair;
    const size_t before_drop = first + dropped - used.wire_messages;
    if (end == history.messages.size() || before_repair == build.first_sources.size() ||
        before_repair > build.walk.handled_to || before_drop >= build.final_starts.size() ||
        build.first_starts.size() != build.first_sources.size())
        return;
    // The size measure discounts image data: the figures hold only for messages without any.
    if (build.walk.first_image_at < build.first_starts[before_repair] ||
        build.walk.final_image_at < build.final_starts[before_drop])
        return;

    LeftOutPrefix& prefix = history.left_out_prefix;
    if (&used != &prefix)
        prefix = LeftOutPrefix{};
    prefix.native_tools = native_tools;
    prefix.responses_api = responses_api;
    prefix.spool_workspace = history.elision_spool_workspace;
    prefix.messages.insert(prefix.messages.end(), history.messages.begin() + static_cast<std::ptrdiff_t>(start),
                           history.messages.begin() + static_cast<std::ptrdiff_t>(end));
    prefix.wire_before_repair += before_repair - first;
    prefix.wire_messages = dropped;
    prefix.first_body_bytes += build.first_starts[before_repair] - build.first_starts[first];
    prefix.final_body_bytes += build.final_starts[before_drop] - build.final_starts[first];
    prefix.wire_bytes = build.walk.dropped_bytes;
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
