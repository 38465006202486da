// The metrics report of a conversation export: the chat folder's two statistics logs
// (turn_stats.tsv, one row per reply; ctx_calibration.tsv, one row per request sent) merged into
// one list of requests and written as a summary, the makeup of the largest request, a table of
// every request and footnotes. Pure text processing; missing or malformed values show as "-".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt_export_metrics {

// One log row: column name -> value, only non-empty values.
using Row = std::map<std::string, std::string, std::less<>>;

// One merged request; -1 (or an empty text) means unknown.
struct Request {
    std::string time;
    std::string model;
    int64_t prompt_tokens = -1;
    int64_t cached_tokens = -1;
    int64_t completion_tokens = -1;
    int64_t reasoning_tokens = -1;
    double first_token_ms = -1;
    double total_ms = -1;
    int64_t req_bytes = -1;
    int64_t elided = -1;
    int64_t args_elided = -1;
    int64_t system_bytes = -1;
    int64_t tools_bytes = -1;
    int64_t user_bytes = -1;
    int64_t assistant_bytes = -1;
    int64_t tool_result_bytes = -1;
    int64_t image_bytes = -1;
    int64_t reasoning_replay_bytes = -1;
    int64_t cache_write_tokens = -1;
    int64_t think_bytes = -1;
    int64_t reply_bytes = -1;
    int64_t tool_calls = -1;
    double cost_usd = -1;
    std::string finish_reason;
    std::string prefix_hash;
    std::string stopped_by;
    // 1 sent, 0 not sent, -1 unknown.
    int32_t cache_control = -1;
};

// The report in Markdown, from the full texts of both logs (empty for a missing log).
std::string BuildMetricsMarkdown(const std::string& turnStats, const std::string& calibration);

struct MergedLogs {
    std::vector<Request> requests;
    size_t calibrationOnly = 0;  // requests found only in the calibration log
    bool anyTurns = false;       // whether the turn log had rows
};

// One request per turn row, each joined with the calibration row of equal prompt tokens found
// within the next four unmatched rows, then one per unmatched calibration row, sorted by time
// when both kinds are present. Takes the full texts of both logs.
MergedLogs MergeLogs(std::string_view turnStats, std::string_view calibration);

// The data rows of a log; a header line ("time\t...") names the columns of the rows after it.
// A data row before any header makes the whole result empty.
std::vector<Row> ParseTsv(const std::string& text);

// Column readers: text ("" when absent), non-negative integer and number (-1 when absent,
// malformed or negative).
std::string S(const Row& row, std::string_view column);
int64_t L(const Row& row, std::string_view column);
double D(const Row& row, std::string_view column);

// "1,234,567"; "-" for a negative number.
std::string Thousands(int64_t value);

}  // namespace vt_export_metrics
