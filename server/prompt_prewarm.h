// Prompt prewarm: priming the server's KV slot with the stable prefix of a coming prompt (the
// rendered system prompt up to the working-context heading) through a one-token completion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/slot_action_queue.h"

namespace prompt_prewarm {

struct Outcome {
    bool primed = false;
    bool skipped = false;  // gave way to other slot work; not a failure
    std::string reason;
    int64_t prefix_tokens = -1;
    int64_t reused_tokens = -1;
    int64_t processed_tokens = -1;
    double prompt_ms = -1;
    double total_ms = -1;
};

enum CutResult { kCut = 0, kHeadingNotFound = 1, kHeadingRepeated = 2, kPrefixTooShort = 3 };

// Prefix of `rendered` that ends with the blank line before `heading` (found exactly once);
// shorter than 2048 bytes is not worth priming.
int CutStablePrefix(const std::string& rendered, const std::string& heading, std::string& prefix);

std::string Describe(const Outcome& outcome);

// Appends `text` as a JSON string; bytes of multi-byte characters pass unchanged.
void AppendJsonString(std::string& target, const std::string& text);

// 1234567 -> "1,234,567".
std::string WithCommas(int64_t value);

// The prompt up to (not including) the first "\n\n" followed by `marker`; the whole prompt when
// there is none.
std::string StablePart(const std::string& prompt, const std::string& marker);

// Names a prewarmed prefix: the program's FNV-1a over the five texts with the byte 0x1f between
// two of them, as 16 lower-case hexadecimal digits.
std::string MakeKey(const std::string& model, const std::string& protocol, const std::string& thinking,
                    const std::string& stablePart, const std::string& tools);

// The prewarm procedure of a "prewarm" action, on the slot worker; logs its outcome.
void Run(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue);

}  // namespace prompt_prewarm
