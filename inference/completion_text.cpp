// Finish-reason classification.
#include "inference/completion_text.h"

#include <string>

#include "app/base/ascii_case.h"

namespace vt_completion {

StopKind ClassifyFinishReason(std::string_view finish_reason)
{
    const std::string lower = vt_ascii::Lower(finish_reason);
    if (lower == "length" || lower == "max_tokens" || lower == "max_output_tokens")
        return kStopOutputLimit;
    if (lower == "content_filter")
        return kStopContentFilter;
    // The constant is compared with lower-cased text, so it must itself stay in lower case; with a
    // capital letter in it this branch would never match.
    if (lower == kReplySizeFinishReason)
        return kStopReplySize;
    return kStopNormal;
}

}  // namespace vt_completion
