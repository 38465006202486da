/*
 * Turns one reply's request breakdown into a tab-separated log row, and turns a whole log's text
 * back into its last usable row. The writer fills cells by position, so the column names and the
 * cell list must stay in the same order. The reader instead looks columns up by name in the latest
 * header line it has passed, and so copes with logs whose columns differ. While it scans, it also
 * remembers a bytes-per-token ratio for each model, which it attaches to the result at the end.
 */
#include "stats/context_calibration.h"

#include <array>
#include <cstdio>
#include <map>

#include "app/base/text_lines.h"
#include "records/tsv_table.h"
#include "records/turn_stats.h"

namespace context_stats {
namespace {

// Reordering or renaming a column here needs the same move in the cells of CalibrationRowText and
// the same name in ParseLastCalibrationRow; the compiler checks only the count.
constexpr std::array<const char*, 20> kColumns = {
    "time",         "model",           "req_bytes",   "prompt_tokens",  "est_tokens",
    "bytes_per_token", "est_error_pct", "elided",     "args_elided",    "system_bytes",
    "tools_bytes",  "user_bytes",      "assistant_bytes", "tool_result_bytes", "image_bytes",
    "reasoning_replay_bytes", "prefix_hash", "cache_control", "image_count", "history_bytes"};

// Image bytes are left out, because their size says nothing about how many tokens text takes.
uint64_t TextBytes(const RequestBreakdown& b)
{
    return b.system_bytes + b.tools_bytes + b.user_bytes + b.assistant_bytes + b.tool_result_bytes +
           b.reasoning_replay_bytes;
}

}  // namespace

const std::string& CalibrationHeader()
{
    static const std::string header = vt_tsv::JoinTabs(kColumns);
    return header;
}

// The bytes_per_token cell divides the full request size by the prompt tokens, while the reader
// works out its own ratio from text bytes alone, so the two can differ for the same row. Both
// divisions here rely on prompt_tokens being above 0.
std::string CalibrationRowText(const std::string& time_text, const std::string& model, const RequestBreakdown& b,
                               int64_t prompt_tokens, uint64_t estimate)
{
    const double tokens = static_cast<double>(prompt_tokens);
    const double ratio = static_cast<double>(b.req_bytes) / tokens;
    // Signed percentage by which the estimate misses the reported count: an estimate of 1100
    // against 1000 tokens gives "+10.0", and 900 gives "-10.0".
    const double error = (static_cast<double>(estimate) - tokens) * 100.0 / tokens;
    std::string error_text = vt_tsv::Fixed(error, 1);
    if (error_text.front() != '-')
        error_text.insert(error_text.begin(), '+');
    // A hash of 0 leaves the cell empty; any other is written as eight hex digits of its low 32
    // bits.
    char hash[16] = "";
    if (b.prefix_hash != 0)
        std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(b.prefix_hash));
    // A tab or line break inside the model name would shift the later cells or split the row, so
    // each becomes a space.
    std::string clean_model = model;
    for (char& c : clean_model) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    const std::array<std::string, 20> cells = {
        time_text,
        clean_model,
        std::to_string(b.req_bytes),
        std::to_string(prompt_tokens),
        std::to_string(estimate),
        vt_tsv::Fixed(ratio, 3),
        error_text,
        std::to_string(b.elided),
        std::to_string(b.args_elided),
        std::to_string(b.system_bytes),
        std::to_string(b.tools_bytes),
        std::to_string(b.user_bytes),
        std::to_string(b.assistant_bytes),
        std::to_string(b.tool_result_bytes),
        std::to_string(b.image_bytes),
        std::to_string(b.reasoning_replay_bytes),
        hash,
        b.cache_control ? "1" : "0",
        std::to_string(b.image_count),
        std::to_string(b.history_bytes),
    };
    return vt_tsv::JoinTabs(cells);
}

// Each valid row replaces the result, so the last one wins and a damaged row at the end falls back
// to the one before it. Without any valid row, the result keeps valid = false.
CalibrationRow ParseLastCalibrationRow(std::string_view text)
{
    CalibrationRow result;
    std::map<std::string, double> ratio_of_model;
    std::vector<std::string> header;
    bool have_header = false;
    vt_lines::ForEachLine(text, [&](std::string_view line) {
        if (line.empty())
            return;
        // A header may appear again further down; the rows after it are read by its columns.
        if (vt_tsv::IsHeaderLine(line)) {
            header = TurnStats::SplitTabs(line);
            have_header = true;
            return;
        }
        if (!have_header)
            return;
        const std::vector<std::string> row = TurnStats::SplitTabs(line);
        // Fails on a cell that does not parse or is negative, and leaves `out` untouched then.
        auto read = [&](std::string_view name, uint64_t& out) {
            int64_t value = 0;
            if (!vt_tsv::ParseInt64(vt_tsv::CellAt(row, vt_tsv::FindColumn(header, name)), value) || value < 0)
                return false;
            out = static_cast<uint64_t>(value);
            return true;
        };
        CalibrationRow candidate;
        RequestBreakdown& b = candidate.breakdown;
        uint64_t prompt = 0;
        // These columns are required: a row lacking one, or with a zero request size or prompt
        // count, is skipped whole. The optional ones below fall back to 0.
        if (!read("req_bytes", b.req_bytes) || !read("prompt_tokens", prompt) || !read("system_bytes", b.system_bytes) ||
            !read("tools_bytes", b.tools_bytes) || !read("user_bytes", b.user_bytes) ||
            !read("assistant_bytes", b.assistant_bytes) || !read("tool_result_bytes", b.tool_result_bytes) ||
            b.req_bytes == 0 || prompt == 0)
            return;
        candidate.prompt_tokens = static_cast<int64_t>(prompt);
        uint64_t value = 0;
        b.image_bytes = read("image_bytes", value) ? value : 0;
        b.reasoning_replay_bytes = read("reasoning_replay_bytes", value) ? value : 0;
        b.elided = read("elided", value) ? static_cast<int32_t>(value) : 0;
        b.args_elided = read("args_elided", value) ? static_cast<int32_t>(value) : 0;
        b.history_bytes = read("history_bytes", value) ? value : 0;
        const bool count_read = read("image_count", value);
        // Without a count, nonzero image bytes are taken as one image and marked inexact. With no
        // image bytes, the count of 0 is exact.
        b.image_count = count_read ? static_cast<int32_t>(value) : (b.image_bytes > 0 ? 1 : 0);
        b.image_count_exact = count_read || b.image_bytes == 0;
        const int model_column = vt_tsv::FindColumn(header, "model");
        if (model_column >= 0)
            candidate.model = std::string(vt_tsv::CellAt(row, model_column));
        b.model = candidate.model;
        candidate.valid = true;
        const uint64_t text_bytes = TextBytes(b);
        // Only image-free rows teach a ratio, since image tokens would distort it: 12000 text
        // bytes over 4000 prompt tokens give 3.0. A later row of the same model overwrites it.
        if (b.image_bytes == 0 && text_bytes > 0)
            ratio_of_model[candidate.model] = static_cast<double>(text_bytes) / static_cast<double>(prompt);
        result = std::move(candidate);
    });
    // The last row may itself carry images; its ratio then comes from an earlier image-free row of
    // the same model, or is 0 when there was none.
    if (result.valid) {
        auto it = ratio_of_model.find(result.model);
        result.bytes_per_token = it == ratio_of_model.end() ? 0.0 : it->second;
    }
    return result;
}

}  // namespace context_stats
