// Statistics of one model reply: who answered, timings, token counts, the local server's own
// timings, cost, finish reason and a few byte counts. One row of the chat's turn_stats.tsv.
#pragma once

#include <cstdint>
#include <string>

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
};
