// How a reply ended, judged from the provider's finish reason.
#pragma once

#include <cstddef>
#include <string_view>

namespace vt_completion {

enum StopKind : int {
    kStopNormal = 0,
    kStopOutputLimit = 1,
    kStopContentFilter = 2,
    // This client ended the reply at the most text it keeps for one reply.
    kStopReplySize = 3,
};

// The finish reason the chat worker records for a reply it ended at its size cap.
inline constexpr std::string_view kReplySizeFinishReason = "reply_size_limit";
// That cap, in bytes of reply text (reasoning included), and as the notices word it.
inline constexpr size_t kMaxReplyBytes = 4u * 1024 * 1024;
inline constexpr std::string_view kMaxReplyWords = "4 MB";

// On the ASCII-lower-cased text, nothing trimmed: "length", "max_tokens" and
// "max_output_tokens" are an output limit, "content_filter" a content filter,
// kReplySizeFinishReason the reply-size cap, anything else (the empty text included) normal.
StopKind ClassifyFinishReason(std::string_view finish_reason);

}  // namespace vt_completion
