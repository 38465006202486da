// How a reply ended, judged from the provider's finish reason.
#pragma once

#include <string_view>

namespace vt_completion {

enum StopKind : int {
    kStopNormal = 0,
    kStopOutputLimit = 1,
    kStopContentFilter = 2,
};

// On the ASCII-lower-cased text, nothing trimmed: "length", "max_tokens" and
// "max_output_tokens" are an output limit, "content_filter" a content filter, anything else
// (the empty text included) normal.
StopKind ClassifyFinishReason(std::string_view finish_reason);

}  // namespace vt_completion
