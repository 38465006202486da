// Seeding a chat's learned bytes per token from its "ctx_calibration.tsv" log: which rows of the
// log are fed to the estimator, and the bounded window of the file that is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/adaptive_bytes_per_token.h"

namespace vt_elision {

// One usable row of the calibration log.
struct CalibrationRow {
    std::string model;
    uint64_t req_bytes = 0;
    int64_t prompt_tokens = 0;
    bool elided = false;
};

// The rows to feed, oldest first: the usable rows of the model named in the last usable row,
// at most the newest `max_rows` of them. Columns are found by header name.
std::vector<CalibrationRow> SelectCalibrationRows(std::string_view tsv_text, int max_rows);

// Feeds the selected rows to `estimator` (which decides for itself what to learn from them);
// returns how many rows it fed, 0 when none or when anything went wrong.
int32_t SeedFromCalibrationTsv(AdaptiveBytesPerToken& estimator, const std::string& tsv_text, int max_rows);

// The log's header line plus its last 64 KiB of whole rows, as one text; nothing when the
// file cannot be opened. However long the log grows, this is all a load reads of it.
std::optional<std::string> ReadCalibrationLogWindow(const std::string& path);

}  // namespace vt_elision
