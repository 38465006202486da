// The learned bytes per token of one model, kept by each open conversation and used to size
// the context budget of its requests.
#pragma once

#include <cstdint>
#include <string>

namespace vt_elision {

struct AdaptiveBytesPerToken {
    // The model the value belongs to; one learner holds one model.
    std::string model;
    // Learned bytes per token (0.9 x the measured ratio, within 1 .. 6); 0 until learned.
    double value = 0.0;
    // Request bytes / prompt tokens of the last accepted observation.
    double last_ratio = 0.0;

    // Offers one measurement; true when the learned value was (re)set. The value falls on any
    // observation more than 5 % below it and rises only on unelided ones more than 10 % above.
    bool Observe(const std::string& model_id, uint64_t request_bytes, int64_t prompt_tokens, bool elided);

    // Offers the count of a request the server refused as longer than its context: of any size,
    // since a small context refuses small requests. The value only falls on it (or is set when
    // the model is new); true when it changed.
    bool ObserveRefused(const std::string& model_id, uint64_t request_bytes, int64_t prompt_tokens);
};

}  // namespace vt_elision
