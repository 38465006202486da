// Learning bytes per token from measured requests: small requests and implausible ratios are
// ignored, and elided requests may only lower the value (they under-state the true ratio).
#include "records/adaptive_bytes_per_token.h"

#include <algorithm>

namespace vt_elision {

bool AdaptiveBytesPerToken::Observe(const std::string& model_id, uint64_t request_bytes, int64_t prompt_tokens,
                                    bool elided)
{
    // A missing count or an unnamed model is dropped before the division, and the size limit is
    // inclusive, so a request of exactly 32768 bytes still counts.
    if (request_bytes < 32768 || prompt_tokens < 1 || model_id.empty())
        return false;
    const double ratio = static_cast<double>(request_bytes) / static_cast<double>(prompt_tokens);
    if (ratio < 0.5 || ratio > 8.0)
        return false;
    last_ratio = ratio;
    // A measured 4.0 becomes 3.6; the clamp turns 0.45 (from 0.5) into 1.0 and 7.2 (from 8.0) into
    // 6.0.
    const double candidate = std::clamp(ratio * 0.9, 1.0, 6.0);
    if (model_id != model || value <= 0.0) {
        model = model_id;
        value = candidate;
        return true;
    }
    // With a value of 3.6, candidates below 3.42 lower it and those above 3.96 raise it; between
    // them only last_ratio has changed.
    if (candidate < 0.95 * value) {
        value = candidate;
        return true;
    }
    if (elided)
        return false;
    if (candidate > 1.1 * value) {
        value = candidate;
        return true;
    }
    return false;
}

bool AdaptiveBytesPerToken::ObserveRefused(const std::string& model_id, uint64_t request_bytes,
                                           int64_t prompt_tokens)
{
    if (request_bytes == 0 || prompt_tokens < 1 || model_id.empty())
        return false;
    const double ratio = static_cast<double>(request_bytes) / static_cast<double>(prompt_tokens);
    if (ratio < 0.5 || ratio > 8.0)
        return false;
    const double candidate = std::clamp(ratio * 0.9, 1.0, 6.0);
    // Unlike Observe there is no 5 % margin, and a rejected count leaves last_ratio untouched as
    // well.
    if (model_id == model && value > 0.0 && candidate >= value)
        return false;
    model = model_id;
    value = candidate;
    last_ratio = ratio;
    return true;
}

}  // namespace vt_elision
