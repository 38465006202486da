// The chat's ctx_calibration.tsv: one row per reply whose prompt tokens the endpoint reported,
// with the request's size and breakdown, and the reader that restores the last one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversation/chat_history.h"

namespace context_stats {

// The header line (20 column names joined by tabs, no line end).
const std::string& CalibrationHeader();

// The 20 cells of one row, without the line end. `estimate` is the token estimate of the
// request's bytes; `prompt_tokens` must be above 0.
std::string CalibrationRowText(const std::string& time_text, const std::string& model, const RequestBreakdown& request,
                               int64_t prompt_tokens, uint64_t estimate);

struct CalibrationRow {
    bool valid = false;
    std::string model;
    int64_t prompt_tokens = -1;
    RequestBreakdown breakdown;
    // Text bytes per prompt token of the latest image-free row of `model`; 0 none.
    double bytes_per_token = 0.0;
};

// The last valid row of a log's text.
CalibrationRow ParseLastCalibrationRow(std::string_view text);

}  // namespace context_stats
