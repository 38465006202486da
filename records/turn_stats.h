// Statistics of one model reply: who answered, timings, token counts, the local server's own
// timings, cost, finish reason and a few byte counts. One row of the chat's turn_stats.tsv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TurnStats {
    std::string model;
    // 1 remote target, 0 the local server, -1 unknown.
    int32_t model_remote = -1;
    // Milliseconds since the request was sent; -1 unset.
    double first_byte_ms = -1.0;
    double first_token_ms = -1.0;
    // First answer text, tool call or image (reasoning does not count).
    double first_content_ms = -1.0;
    double last_token_ms = -1.0;
    double total_ms = -1.0;
    int64_t prompt_tokens = -1;
    int64_t completion_tokens = -1;
    int64_t cached_tokens = -1;
    int64_t reasoning_tokens = -1;
    int64_t cache_write_tokens = -1;
    double cost_usd = -1.0;
    std::string finish_reason;
    int64_t think_bytes = -1;
    int64_t reply_bytes = -1;
    int32_t tool_calls = -1;
    // The local server's "timings" object was received; the server_* fields below come from it.
    bool server_timings = false;
    int64_t server_prompt_n = -1;
    int64_t server_cache_n = -1;
    int64_t server_predicted_n = -1;
    double server_prompt_ms = -1.0;
    double server_predicted_ms = -1.0;
    double server_prompt_per_second = -1.0;
    double server_predicted_per_second = -1.0;
    // The stream worker's repetition guard ended the reply.
    bool stopped_by_repetition = false;
    // Only in records read back from a log row without server timings: that row's gen_tok_s.
    double logged_gen_tok_s = -1.0;

    // The header line of turn_stats.tsv (25 column names joined by tabs, no line end).
    static const std::string& TsvHeader();

    // Tokens per second of the answer: the server's own figure, else measured from the stream,
    // else the speed a log row carried; -1 when there is none.
    double GenerationSpeed() const;
    // The 25 cells of one turn_stats.tsv row joined by tabs, without the line end. `fallback_model`
    // stands in for an empty model.
    std::string TsvRow(const std::string& time_text, const std::string& fallback_model) const;
    // Splits at every tab; CR and LF are dropped. An empty line gives one empty cell.
    static std::vector<std::string> SplitTabs(std::string_view line);
    // Fills `out` from one data row under `header`; false when the row carries nothing.
    static bool FromTsvRow(const std::vector<std::string>& header, std::string_view line, TurnStats& out);
    // Every record of a whole log's text, oldest first; only the newest `max_rows` when that is
    // above 0. A text whose first line is not a header gives nothing.
    static std::vector<TurnStats> ParseTsv(std::string_view text, size_t max_rows);
    // "42.3 tok/s · prompt 812 tok/s · first token 0.35 s · 3.12 s total · 128 out / 1.2k in"
    // with only the parts that are known; empty when none is.
    std::string OneLineSummary() const;
    // Compact count: "?" below 0, "999", "1.0k", "1.00M".
    static std::string FormatCount(int64_t count);
};
