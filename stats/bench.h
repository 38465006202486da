// The speed benchmark's plain parts: the "/bench" arguments, the fixed prompt, the run lines, the
// summary of medians and the rows of the benchmark log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/turn_stats.h"

namespace bench {

struct Options {
    int32_t runs = 5;
    bool cold = false;
    bool long_prompt = false;
    int32_t generated_tokens = 128;
};

// 0 cold, 1 warm, 2 unknown.
enum CacheState : int32_t { kCold = 0, kWarm = 1, kUnknown = 2 };

struct Run {
    int32_t number = 0;
    TurnStats stats;
    CacheState cache = kUnknown;
};

// Parses the words after "/bench": runs (1-50), cold, long, stop, help or "?", in any order and
// case. False at the first bad word, with `error` saying why.
bool ParseArgs(std::string_view args, Options& options, bool& stop, bool& help, std::string& error);

// The usage text shown for "help" and after a parse error.
const std::string& UsageText();

// The fixed prompt: 30 (or, long, 240) numbered reference lines and the request for a story.
std::string BuildPrompt(bool long_prompt);

// The cache state of a finished run from its statistics.
CacheState CacheStateOf(const TurnStats& stats);

// "run 2/5 · warm · pp 568 tok · tg 128 tok @ 41.7 tok/s · first token 0.09 s".
std::string RunLine(const Run& run, int32_t total);

// The medians per cache state, the remote note and "Saved: <path>" when `saved_path` is set.
std::string Summary(const std::vector<Run>& runs, const std::string& model_name, bool remote,
                    const std::string& saved_path);

// The median of the values above 0; 0 when there is none.
double Median(std::vector<double> values);

// The benchmark log: "run", "cache", "prompt_size" and the 25 columns of turn_stats.tsv.
const std::string& TsvHeader();
std::string TsvRow(const Run& run, bool long_prompt, const std::string& time_text, const std::string& fallback_model);

// "<stamp>_<name>.tsv": the display name with every byte but ASCII letters, digits, "-", "." and
// "_" replaced by "-", cut to 60 bytes, or "model" when empty.
std::string LogFileName(const std::string& stamp, const std::string& display_name);

}  // namespace bench
