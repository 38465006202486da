/*
 * Works out how full the context window is and formats it for the meter's label, colour level and
 * tooltip. EstimateCache saves repeated estimating by remembering which history, at which change
 * count, its figure belongs to. ComputeUsage prefers the server-based anchor over that estimate
 * and adds the unsent draft; its result feeds MeterLabel and LevelOf. AnchorHolds tells whether an
 * anchor still applies, a check that ComputeUsage does not make itself.
 */
#include "stats/context_meter.h"

#include "conversation/chat_history.h"
#include "conversation/records/tsv_table.h"

namespace context_meter {

int64_t EstimateCache::Get(const ChatHistory* history, const Compute& compute)
{
    if (!history) {
        Clear();
        return 0;
    }
    // Only a different history or change count triggers new work. If `compute` depends on anything
    // else, a change there goes unnoticed until Recompute or Clear is called.
    if (history != history_ || history->ChangeCount() != revision_)
        Recompute(history, compute);
    return estimate_;
}

void EstimateCache::Recompute(const ChatHistory* history, const Compute& compute)
{
    if (!history) {
        Clear();
        return;
    }
    bool elided = false;
    estimate_ = compute(*history, &elided);
    elided_ = elided;
    history_ = history;
    revision_ = history->ChangeCount();
    // Counts the runs of `compute`; Clear leaves it alone.
    ++computations_;
}

void EstimateCache::Clear()
{
    // With no history remembered, the next Get for a real one is sure to recompute.
    history_ = nullptr;
    revision_ = 0;
    estimate_ = 0;
    elided_ = false;
}

ContextUsage ComputeUsage(int32_t window_tokens, const ContextAnchor& anchor, int64_t estimate, int64_t draft_chars)
{
    ContextUsage usage;
    usage.window_tokens = window_tokens;
    // The reply is added to the prompt because the next request carries both. A negative prompt
    // count means the server gave none, so the estimate stands in.
    if (anchor.prompt_tokens >= 0) {
        usage.used_tokens = anchor.prompt_tokens + anchor.reply_tokens;
        usage.exact = anchor.set;
        usage.anchored = anchor.set;
    } else {
        usage.used_tokens = estimate;
    }
    if (draft_chars >= 1) {
        usage.draft_tokens = static_cast<int64_t>(ChatHistory::EstimateTokensFromBytes(static_cast<uint64_t>(draft_chars)));
        usage.used_tokens += usage.draft_tokens;
        // The draft's size is only estimated, so the total is no longer exact, but `anchored`
        // stays set to show that its base is the server's count.
        usage.exact = false;
    }
    return usage;
}

bool AnchorHolds(const ContextAnchor& anchor, bool has_conversation, int64_t revision)
{
    // A history may have grown since the anchor was taken, but one with a lower revision, or
    // revision 0, does not match it.
    return has_conversation && anchor.set && revision != 0 && revision >= anchor.revision;
}

std::string MeterNumber(int64_t tokens)
{
    // 999 stays "999" and 1000 becomes "1.0k"; negative counts show as 0.
    if (tokens > 999)
        return vt_tsv::Fixed(static_cast<double>(tokens) / 1000.0, 1) + "k";
    return std::to_string(tokens < 0 ? 0 : tokens);
}

std::string MeterLabel(const ContextUsage& usage, bool elided)
{
    return std::string("ctx ") + (usage.exact ? "" : "~") + MeterNumber(usage.used_tokens) + "/" +
           MeterNumber(usage.window_tokens) + (elided ? " \u00b7elided" : "");
}

MeterLevel LevelOf(const ContextUsage& usage, double amber_fraction)
{
    const double ratio = usage.window_tokens >= 1
                             ? static_cast<double>(usage.used_tokens) / static_cast<double>(usage.window_tokens)
                             : 0.0;
    // Red is tested first, so an amber threshold of 0.9 or more never shows amber. An unknown
    // window gives ratio 0.
    if (ratio >= 0.9)
        return MeterLevel::kRed;
    if (ratio >= amber_fraction)
        return MeterLevel::kAmber;
    return MeterLevel::kNormal;
}

bool CarriesAnything(const TurnStats& stats)
{
    // Default-constructed or empty statistics are recognised by these fields, which keeps the
    // tooltip and the HUD from showing a reply without figures.
    return stats.total_ms >= 0 || stats.prompt_tokens >= 0 || stats.server_timings;
}

std::string MeterTooltip(const TurnStats& latest)
{
    std::string text =
        "Click for context details.\n\nContext window occupancy for the next request.\nExact (from the server's "
        "reported token usage) after each completed turn; \"~\" marks a size-based estimate.\nAmber: past the "
        "elision threshold - older tool-result bodies are being trimmed from what the model sees (\"\u00b7elided\" "
        "appears when the last request was trimmed).\nRed: the window is nearly full - responses may degrade; "
        "consider starting a new chat.\nWindow size is the Context Length in Settings.";
    if (CarriesAnything(latest)) {
        text += "\n\nLast reply: " + latest.OneLineSummary();
        if (!latest.server_timings)
            text += "\n(Measured by Vantorell; includes network and provider time.)";
    }
    return text;
}

}  // namespace context_meter
