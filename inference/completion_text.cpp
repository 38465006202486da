// Finish-reason classification.
#include "inference/completion_text.h"

#include <string>

namespace vt_completion {

StopKind ClassifyFinishReason(std::string_view finish_reason)
{
    std::string lower(finish_reason);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "length" || lower == "max_tokens" || lower == "max_output_tokens")
        return kStopOutputLimit;
    if (lower == "content_filter")
        return kStopContentFilter;
    return kStopNormal;
}

}  // namespace vt_completion
