// Stop notices of cut-off replies and think-span removal.
#include "ui/main/completion_text.h"

namespace vt_completion {

namespace {

// Words why a reply ended early, and removes think spans from reply text. The two notice functions
// take the same stop kind and finish reason but phrase them for different readers: full sentences
// for the chat, a lower-case clause for the agent loop. StripThinkBlocks and StrippedThinkSize
// share one walk over the text, so the counted size always matches the stripped text.
std::string ShownReason(std::string_view finish_reason)
{
    return "\"" + std::string(finish_reason.empty() ? std::string_view("length") : finish_reason) + "\"";
}

}  // namespace

// The reply-size notice leaves out the finish reason, since the program itself stopped the reply.
// Any kind other than the two tested is worded as the model's output limit, so a new kind needs
// its own branch.
std::string ChatStopNotice(StopKind kind, std::string_view finish_reason)
{
    if (kind == kStopReplySize)
        return "Stopped this reply at " + std::string(kMaxReplyWords) +
               ": that is the most text this program keeps for one reply, so the text above is incomplete and "
               "the rest was not received. Ask for a shorter answer, or for the rest in parts.";
    if (kind == kStopContentFilter)
        return "Stopped this reply: the provider's content filter ended it before it finished (finish_reason " +
               ShownReason(finish_reason) + "), so the text above is incomplete.";
    return "Stopped this reply: the model reached its output limit before it finished (finish_reason " +
           ShownReason(finish_reason) +
           "), so the text above is incomplete. If the context meter is nearly full, start a new chat or raise the "
           "context length; otherwise ask it to continue.";
}

// Tests the kinds in the same order as ChatStopNotice and has the same fallback; a kind added to
// one needs adding to the other.
std::string AgentStopReason(StopKind kind, std::string_view finish_reason)
{
    if (kind == kStopReplySize)
        return "the reply was stopped at " + std::string(kMaxReplyWords) +
               ", the most text this program keeps for one reply; no tool call from it was run";
    if (kind == kStopContentFilter)
        return "the provider's content filter stopped the reply before it finished (finish_reason " +
               ShownReason(finish_reason) + ")";
    return "the reply was cut off at the model's output limit before it finished (finish_reason " +
           ShownReason(finish_reason) + "). If the context meter is nearly full, start a new chat or raise the "
                                        "context length";
}

}  // namespace vt_completion

namespace answer_receipts {

namespace {

// Calls `keep` with each part of the text that stands outside a think span, in order.
template <typename Keep>
void ForEachKeptPart(std::string_view text, Keep keep)
{
    static constexpr std::string_view kOpen = "<think>";
    static constexpr std::string_view kClose = "</think>";
    size_t at = 0;
    for (;;) {
        const size_t open = text.find(kOpen, at);
        // With no further opening tag the remainder is kept whole, including any stray closing
        // tag.
        if (open == std::string_view::npos) {
            keep(text.substr(at));
            return;
        }
        keep(text.substr(at, open - at));
        // The first closing tag ends the span, whatever opening tags lie inside it:
        // "a<think>b<think>c</think>d" gives the parts "a" and "d".
        const size_t close = text.find(kClose, open);
        if (close == std::string_view::npos)
            return;
        at = close + kClose.size();
    }
}

}  // namespace

std::string StripThinkBlocks(std::string_view text)
{
    std::string out;
    // The result is never longer than the input, so one reservation is enough.
    out.reserve(text.size());
    ForEachKeptPart(text, [&out](std::string_view part) { out.append(part); });
    return out;
}

// For "a<think>b</think>c" the parts are "a" and "c", so the size is 2.
size_t StrippedThinkSize(std::string_view text)
{
    size_t size = 0;
    ForEachKeptPart(text, [&size](std::string_view part) { size += part.size(); });
    return size;
}

}  // namespace answer_receipts
