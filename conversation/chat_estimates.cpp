// Size estimates of the open conversation: request bytes of the stored messages counted without
// serialising JSON, and the next request's prompt tokens from the last measured request.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "conversation/records/marker_search.h"
#include "conversation/records/think_strip.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"

using chat_detail::FindMember;
using chat_detail::FindStringMember;

namespace vt_think {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Would erasing the span before `piece` join the kept bytes `tail` with it into a new tag?
bool JoinMakesTag(std::string_view tail, std::string_view piece)
{
    char joined[16];
    const size_t head = std::min<size_t>(piece.size(), kClose.size() - 1);
    std::memcpy(joined, tail.data(), tail.size());
    std::memcpy(joined + tail.size(), piece.data(), head);
    const std::string_view view(joined, tail.size() + head);
    for (std::string_view tag : {kOpen, kClose}) {
        const size_t at = view.find(tag);
        if (at != std::string_view::npos && at < tail.size())
            return true;
    }
    return false;
}

// The length StripThinkBlocks would return, counted in one pass when the think blocks are
// plain; anything unusual (a lone closing tag, tags formed by erasing) asks the real thing.
uint64_t ThinkStrippedSize(const std::string& text)
{
    if (text.find('<') == std::string::npos)
        return text.size();
    const std::string_view view(text);
    char tail_buf[8];
    size_t tail_len = 0;
    uint64_t counted = 0;
    bool seen_content = false;
    bool found_open = false;
    size_t pos = 0;
    for (;;) {
        const size_t open = vt_text::FindMarker(view, kOpen, pos);
        const std::string_view piece = view.substr(pos, (open == std::string_view::npos ? view.size() : open) - pos);
        if (vt_text::FindMarker(piece, kClose) != std::string_view::npos ||
            (tail_len > 0 && JoinMakesTag(std::string_view(tail_buf, tail_len), piece)))
            return StripThinkBlocks(text).size();
        for (char c : piece) {
            if (!seen_content && IsSpace(c))
                continue;
            seen_content = true;
            ++counted;
        }
        // Keep the last kept bytes (at most 7) for the join test of the next piece.
        char joined[16];
        const size_t from_piece = std::min<size_t>(piece.size(), kClose.size() - 1);
        std::memcpy(joined, tail_buf, tail_len);
        std::memcpy(joined + tail_len, piece.data() + piece.size() - from_piece, from_piece);
        const size_t joined_len = tail_len + from_piece;
        tail_len = std::min<size_t>(joined_len, kClose.size() - 1);
        std::memcpy(tail_buf, joined + joined_len - tail_len, tail_len);
        if (open == std::string_view::npos)
            break;
        found_open = true;
        const size_t close = vt_text::FindMarker(view, kClose, open + kOpen.size());
        if (close == std::string_view::npos)
            break;
        pos = close + kClose.size();
    }
    return found_open ? counted : text.size();
}

}  // namespace
}  // namespace vt_think

namespace {

// Request bytes of the "tool_calls" member: 64 per call plus its function name and arguments;
// 200 when the member cannot be read as a non-empty array.
uint64_t ToolCallBytes(const Poco::Dynamic::Var& value)
{
    try {
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            return 200;
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        if (!array || array->size() == 0)
            return 200;
        uint64_t total = 0;
        for (const Poco::Dynamic::Var& call : *array) {
            total += 64;
            if (call.type() != typeid(Poco::JSON::Object::Ptr))
                continue;
            const auto& call_object = call.extract<Poco::JSON::Object::Ptr>();
            const Poco::Dynamic::Var* function = call_object ? FindMember(*call_object, "function") : nullptr;
            if (!function || function->type() != typeid(Poco::JSON::Object::Ptr))
                continue;
            const auto& fn = function->extract<Poco::JSON::Object::Ptr>();
            if (!fn)
                continue;
            if (const std::string* name = FindStringMember(*fn, "name"))
                total += name->size();
            if (const std::string* args = FindStringMember(*fn, "arguments"))
                total += args->size();
        }
        return total;
    } catch (...) {
        return 200;
    }
}

}  // namespace

uint64_t ChatHistory::EstimateTokensFromBytes(uint64_t bytes)
{
    return static_cast<uint64_t>(static_cast<double>(bytes) / 3.0);
}

double ChatHistory::ElisionBudgetFraction()
{
    return 0.7;
}

uint64_t ChatHistory::EstimateHistoryBytes(size_t max_messages) const
{
    const size_t count = std::min(max_messages, messages.size());
    const EstimatedHistory asked{change_counter, messages.size(), count,
                                 messages.empty() ? nullptr : messages.back().get(),
                                 stream_unflushed_bytes + stream_buffer.size(), 0};
    const EstimatedHistory& known_history = estimated_history_;
    if (known_history.change_counter == asked.change_counter && known_history.messages == asked.messages &&
        known_history.max_messages == asked.max_messages && known_history.last == asked.last &&
        known_history.stream_bytes == asked.stream_bytes)
        return known_history.total;
    // Fewer messages than were counted: some were taken out, so no position is known to hold
    // what it held.
    if (estimated_messages_.size() > messages.size())
        estimated_unchanged_below_ = 0;
    if (estimated_messages_.size() != messages.size()) {
        // Room for half as many again, taken while the whole history is counted anyway: the steps
        // that follow add a message or two each, and the first of them would otherwise move the
        // whole table (27 ms at 160,000 messages).
        if (estimated_messages_.capacity() < messages.size())
            estimated_messages_.reserve(messages.size() + messages.size() / 2);
        estimated_messages_.resize(messages.size());
    }
    // The prefix's total stands as counted, so a long chat's estimate costs what changed, not its
    // length. The newest message is always counted afresh.
    size_t trusted = std::min({estimated_unchanged_below_, count, messages.size() - 1});
    if (trusted > 0 && estimated_messages_[trusted - 1].message != messages[trusted - 1].get())
        trusted = 0;
    uint64_t total = trusted > 0 ? estimated_messages_[trusted - 1].running : 0;
    for (size_t i = trusted; i < count; ++i) {
        const ChatMessage* message = messages[i].get();
        if (!message) {
            estimated_messages_[i] = {};
            estimated_messages_[i].running = total;
            continue;
        }
        const bool last = i + 1 == messages.size();
        const std::string* content = FindStringMember(*message, "content");
        const Poco::Dynamic::Var* tool_calls = message->Find("tool_calls");
        EstimatedMessage& known = estimated_messages_[i];
        // The last message changes while a reply streams: it is always counted afresh.
        if (!last && known.message == message && known.tool_calls == tool_calls &&
            known.content == (content ? content->data() : nullptr) && known.content_size == (content ? content->size() : 0)) {
            total += known.bytes;
            known.running = total;
            continue;
        }
        const std::string* role_text = FindStringMember(*message, "role");
        const std::string role = role_text ? *role_text : std::string();
        const bool assistant = role == "assistant";
        const std::string* counted = assistant && last && stream_unflushed_bytes != 0 ? &stream_buffer : content;
        uint64_t bytes = 0;
        if (!(counted && chat_detail::IsRetiredGoalContinuationMessage(role, *counted))) {
            const uint64_t content_bytes =
                counted ? (assistant ? vt_think::ThinkStrippedSize(*counted) : counted->size()) : 0;
            const uint64_t call_bytes = tool_calls ? ToolCallBytes(*tool_calls) : 0;
            if (!assistant || content_bytes != 0 || call_bytes != 0)
                bytes = content_bytes + call_bytes + 40;
        }
        total += bytes;
        known = {message, content ? content->data() : nullptr, content ? content->size() : 0, tool_calls, bytes, total};
    }
    estimated_unchanged_below_ = std::max(estimated_unchanged_below_, count);
    estimated_history_ = asked;
    estimated_history_.total = total;
    return total;
}

uint64_t ChatHistory::EstimateHistoryBytesBeforeLastReply() const
{
    for (size_t i = messages.size(); i-- > 0;) {
        if (chat_detail::StringMember(messages[i], "role") == "assistant")
            return EstimateHistoryBytes(i);
    }
    return EstimateHistoryBytes(messages.size());
}

uint64_t ChatHistory::EstimateNextRequestTokens(const std::string& model, int32_t context_tokens, bool* will_elide,
                                                const RequestBreakdown& breakdown, int64_t last_prompt_tokens,
                                                double learned_bytes_per_token) const
{
    double bytes_per_token = 3.0;
    double budget = 3.0 * context_tokens * 0.7;
    if (calibration.value > 0.0 && calibration.model == model) {
        bytes_per_token = calibration.last_ratio > 0.0 ? calibration.last_ratio : 3.0;
        budget = calibration.value * context_tokens * 0.7;
    }
    const uint64_t budget_bytes = context_tokens > 0 ? static_cast<uint64_t>(budget) : 0;
    const uint64_t budget_tokens = static_cast<uint64_t>(static_cast<double>(budget_bytes) / bytes_per_token);
    const uint64_t history = EstimateHistoryBytes(messages.size());

    if (last_prompt_tokens > 0 && breakdown.history_bytes != 0 && !breakdown.model.empty() &&
        breakdown.model == model) {
        const uint64_t text_bytes = breakdown.system_bytes + breakdown.tools_bytes + breakdown.user_bytes +
                                    breakdown.assistant_bytes + breakdown.tool_result_bytes +
                                    breakdown.reasoning_replay_bytes;
        double tokens_per_byte = learned_bytes_per_token > 0.0 ? 1.0 / learned_bytes_per_token : 1.0 / 3.0;
        if (text_bytes > 0) {
            const double measured = static_cast<double>(last_prompt_tokens) / static_cast<double>(text_bytes);
            tokens_per_byte = breakdown.image_count == 0 ? measured : std::min(tokens_per_byte, measured);
        }
        const double estimate =
            static_cast<double>(last_prompt_tokens) +
            (static_cast<double>(history) - static_cast<double>(breakdown.history_bytes)) * tokens_per_byte;
        const uint64_t tokens = estimate > 0.0 ? static_cast<uint64_t>(estimate + 0.5) : 0;
        if (will_elide) {
            *will_elide = breakdown.elided > 0 || breakdown.args_elided > 0 ||
                          (budget_bytes > 0 && tokens > budget_tokens);
        }
        return budget_bytes > 0 && tokens >= budget_tokens ? budget_tokens : tokens;
    }

    uint64_t size = history + breakdown.system_bytes + breakdown.tools_bytes + breakdown.reasoning_replay_bytes;
    const bool elide = budget_bytes > 0 && size > budget_bytes;
    if (elide)
        size = budget_bytes;
    if (will_elide)
        *will_elide = elide;
    return static_cast<uint64_t>(static_cast<double>(size) / bytes_per_token);
}
