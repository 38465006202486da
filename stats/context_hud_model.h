// The content of the context HUD: sections of label/value rows with bars, built from the
// window's context state, and the same content as plain text for the clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "records/turn_stats.h"

struct HudRow {
    enum Tone : int32_t { Normal = 0, Muted = 1, Warning = 2, Danger = 3, Good = 4 };
    std::string label;
    std::string value;
    // Segment colour index (0-8) of a square before the label; -1 none.
    int32_t swatch = -1;
    Tone tone = Normal;
};

struct HudSegment {
    int32_t index = 0;
    double fraction = 0.0;
};

struct HudSection {
    std::string title;
    std::string note;
    // Fill of a plain bar (0-1); negative for no bar.
    double bar_fraction = -1.0;
    HudRow::Tone bar_tone = HudRow::Normal;
    std::vector<HudRow> rows;
    // A threshold tick on the bar (0-1); outside that range none.
    double marker_fraction = -1.0;
    // A stacked bar when not empty.
    std::vector<HudSegment> segments;
};

struct HudModel {
    std::vector<HudSection> sections;
    std::string copy_text;
};

struct HudInputs {
    int64_t used_tokens = 0;
    int64_t window_tokens = 0;
    bool exact = false;
    bool anchored = false;
    int64_t draft_tokens = 0;
    double elision_budget_fraction = 0.75;
    bool elided = false;
    RequestBreakdown last_request;
    int64_t last_prompt_tokens = -1;
    bool breakdown_from_log = false;
    double learned_bytes_per_token = 0.0;
    TurnStats latest_reply;
    std::vector<TurnStats> chat_replies;
};

namespace context_stats {

HudModel BuildContextHudModel(const HudInputs& in);

// "Qwen3-8B-Q4_K_M (local)", "gpt-4o (remote)", "Unknown (not recorded)".
std::string ReplyModelLabel(const TurnStats& stats);

// 1234567 as "1,234,567"; "?" below 0.
std::string Thousands(int64_t n);

}  // namespace context_stats
