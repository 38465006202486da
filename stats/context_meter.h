// The context meter of a chat window as plain data: how full the model's context will be for the
// next request, the label and its colour level, and the tooltip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "records/turn_stats.h"

class ChatHistory;

namespace context_meter {

struct ContextUsage {
    int32_t window_tokens = 0;
    // Tokens the next request will occupy, the composer's draft included.
    int64_t used_tokens = 0;
    // The server's own count and no draft on top of it.
    bool exact = false;
    // The count rests on the server's count (a draft may be added).
    bool anchored = false;
    int64_t draft_tokens = 0;
};

// What the last reply anchored: the reported prompt tokens (-1 none) and the reply tokens that go
// out again with the next request.
struct ContextAnchor {
    int64_t prompt_tokens = -1;
    int64_t reply_tokens = 0;
    bool set = false;
    int64_t revision = 0;
};

// The size-based estimate of the next request, computed once per conversation revision.
class EstimateCache {
public:
    using Compute = std::function<int64_t(const ChatHistory& history, bool* elided)>;

    // The estimate for `history` at its current revision: cached, or computed now.
    int64_t Get(const ChatHistory* history, const Compute& compute);
    // Computes afresh (or clears without a conversation).
    void Recompute(const ChatHistory* history, const Compute& compute);
    void Clear();
    bool elided() const { return elided_; }
    int64_t computations() const { return computations_; }

private:
    const ChatHistory* history_ = nullptr;
    int64_t revision_ = 0;
    int64_t estimate_ = 0;
    bool elided_ = false;
    int64_t computations_ = 0;
};

// The usage for a window of `window_tokens`: the anchor when there is one, else `estimate`,
// plus the draft of `draft_chars` characters.
ContextUsage ComputeUsage(int32_t window_tokens, const ContextAnchor& anchor, int64_t estimate, int64_t draft_chars);

// Whether an anchor taken at `anchor.revision` still holds for a conversation now at `revision`
// (false without a conversation).
bool AnchorHolds(const ContextAnchor& anchor, bool has_conversation, int64_t revision);

// "ctx ~12.4k/32.8k ·elided".
std::string MeterNumber(int64_t tokens);
std::string MeterLabel(const ContextUsage& usage, bool elided);

enum class MeterLevel { kNormal, kAmber, kRed };
MeterLevel LevelOf(const ContextUsage& usage, double amber_fraction);

// The tooltip: the fixed explanation, then the latest reply's summary when it carries anything.
std::string MeterTooltip(const TurnStats& latest);

// A record worth keeping and logging: it carries a total time, prompt tokens or server timings.
bool CarriesAnything(const TurnStats& stats);

}  // namespace context_meter
