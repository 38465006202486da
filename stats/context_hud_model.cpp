/*
 * Builds the HUD's sections in display order from one snapshot of inputs, then renders the
 * finished sections as plain text for copying. The context section describes how full the window
 * is, and the next one splits the last request's tokens among its parts by byte size. That split
 * is an estimate scaled to the server's prompt count where one exists. Sections on the latest
 * reply and the whole chat follow when there is something to show. The builders share no state, so
 * each depends only on its arguments.
 */
#include "stats/context_hud_model.h"

#include <algorithm>
#include <cstdio>

#include "app/base/ascii_case.h"
#include "stats/context_meter.h"
#include "records/tsv_table.h"

namespace context_stats {
namespace {

constexpr const char* kDot = " \u00b7 ";

// Two decimals below ten seconds, one from there on: 1234 ms reads "1.23 s" and 12345 ms reads
// "12.3 s".
std::string Seconds(double ms) { return vt_tsv::Fixed(ms / 1000.0, ms < 10000.0 ? 2 : 1) + " s"; }

std::string Plural(int64_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// One row of the "Filled by" breakdown before formatting; `tokens` of 0 means its share is
// unknown, so it gets no percentage and no bar segment.
struct Part {
    int32_t index;
    const char* label;
    double tokens;
    std::string detail;
};

HudSection ContextSection(const HudInputs& in)
{
    HudSection s;
    s.title = "Context";
    s.note = std::string("ctx ") + (in.exact ? "" : "~") + TurnStats::FormatCount(in.used_tokens) + " / " +
             TurnStats::FormatCount(in.window_tokens);
    // Kept unclamped for the percentage and the tone, so an overfull window can read above 100%;
    // only the bar is limited to 0-1. An unknown window counts as 0.
    const double f =
        in.window_tokens >= 1 ? static_cast<double>(in.used_tokens) / static_cast<double>(in.window_tokens) : 0.0;
    s.bar_fraction = std::clamp(f, 0.0, 1.0);
    s.marker_fraction = in.elision_budget_fraction;
    // Danger is tested first, so it wins even when the trimming threshold lies above 0.9. With a
    // threshold of 0.75, a fill of 0.8 gives Warning.
    s.bar_tone = f >= 0.9 ? HudRow::Danger : f >= in.elision_budget_fraction ? HudRow::Warning : HudRow::Good;
    s.rows.push_back({"Used", vt_tsv::Fixed(f * 100.0, 1) + "% of the window", -1,
                      s.bar_tone == HudRow::Good ? HudRow::Normal : s.bar_tone});
    // Shown here only before there is a request breakdown; afterwards FilledBySection lists the
    // draft among its parts.
    if (in.last_request.req_bytes == 0 && in.draft_tokens >= 1)
        s.rows.push_back({"Draft (unsent)", "~" + TurnStats::FormatCount(in.draft_tokens), -1, HudRow::Muted});
    if (in.window_tokens >= 1) {
        const int32_t e = in.last_request.elided;
        const int32_t a = in.last_request.args_elided;
        std::string state;
        // Counts of what the last request really trimmed take precedence over the `elided` flag,
        // which only announces trimming for the next one.
        if (e > 0 || a > 0) {
            if (e > 0)
                state = Plural(e, " tool result", " tool results");
            if (a > 0)
                state += (state.empty() ? "" : ", ") + Plural(a, " tool call", " tool calls");
            state += " trimmed now";
        } else {
            state = in.elided ? "next request will trim" : "nothing trimmed";
        }
        const auto budget = static_cast<int64_t>(in.elision_budget_fraction * static_cast<double>(in.window_tokens));
        s.rows.push_back({"Trims old output at",
                          "~" + TurnStats::FormatCount(budget) + " (" +
                              vt_tsv::Fixed(in.elision_budget_fraction * 100.0, 0) + "%)" + kDot + state,
                          -1, (e > 0 || a > 0 || in.elided) ? HudRow::Warning : HudRow::Muted});
    }
    // The order matters: an exact count can be anchored too, so `exact` must be tested first.
    // Anchored without exact means a draft was added to the server's count.
    std::string source = in.exact         ? "exact (server count)"
                         : in.anchored    ? "server count + estimated draft"
                         : in.breakdown_from_log ? "estimate (chat reopened; exact after the next reply)"
                                               : "estimate (no server count yet)";
    // Requests with images are left out, since their prompt tokens are not from text alone and the
    // ratio would mislead.
    if (in.last_prompt_tokens > 0 && in.last_request.req_bytes != 0 && in.last_request.image_count == 0)
        source += kDot +
                  vt_tsv::Fixed(static_cast<double>(in.last_request.req_bytes) / static_cast<double>(in.last_prompt_tokens),
                                1) +
                  " bytes/token";
    s.rows.push_back({"Source", source, -1, HudRow::Muted});
    return s;
}

// Returns false when there is no request breakdown or no part to list, and the caller then drops
// the section.
bool FilledBySection(const HudInputs& in, HudSection& s)
{
    const RequestBreakdown& b = in.last_request;
    if (b.req_bytes == 0)
        return false;
    s.title = "Filled by";
    const uint64_t text = b.system_bytes + b.tools_bytes + b.user_bytes + b.assistant_bytes + b.tool_result_bytes +
                          b.reasoning_replay_bytes;
    // Tokens per byte, the inverse of the learned ratio; three bytes per token is the fallback.
    const double default_rate = in.learned_bytes_per_token > 0 ? 1.0 / in.learned_bytes_per_token : 1.0 / 3.0;
    double rate = default_rate;
    bool measured_split = false;
    bool separable = true;
    // With images, all prompt tokens over the text bytes is the highest rate the text can have. If
    // the default rate reaches it, the text would use up the whole prompt, so the measured rate is
    // used and the images get no count. With 3000 text bytes at 1/3, a prompt of 2000 leaves 1000
    // tokens for images. A prompt of 900 gives a rate of 0.3 and leaves none.
    if (in.last_prompt_tokens >= 1 && text > 0) {
        const double measured = static_cast<double>(in.last_prompt_tokens) / static_cast<double>(text);
        if (b.image_count == 0) {
            rate = measured;
            measured_split = true;
        } else if (default_rate >= measured) {
            rate = measured;
            separable = false;
        }
    }
    std::vector<Part> parts;
    const std::pair<const char*, uint64_t> bytes[] = {
        {"System prompt", b.system_bytes},   {"Tool definitions", b.tools_bytes}, {"Your messages", b.user_bytes},
        {"Model replies", b.assistant_bytes}, {"Tool results", b.tool_result_bytes},
        {"Reasoning replay", b.reasoning_replay_bytes}};
    for (int32_t i = 0; i < 6; ++i) {
        if (bytes[i].second != 0)
            parts.push_back({i, bytes[i].first, rate * static_cast<double>(bytes[i].second), {}});
    }
    if (b.image_count >= 1) {
        double tokens = 0.0;
        if (separable && in.last_prompt_tokens >= 1) {
            // Images get what the text does not explain; a remainder that would round to 0 is
            // treated as not counted.
            tokens = static_cast<double>(in.last_prompt_tokens) - static_cast<double>(text) * rate;
            if (tokens < 0.5)
                tokens = 0.0;
        }
        std::string detail = b.image_count_exact ? Plural(b.image_count, " image", " images") : "images";
        if (tokens == 0.0)
            detail = std::string("not counted separately") + kDot + detail;
        parts.push_back({6, "Images", tokens, detail});
    }
    if (in.anchored && in.last_prompt_tokens > 0) {
        // What remains of the used tokens after the last prompt and the draft is the reply that
        // the next request will carry: 5300 used, 5000 prompt and 100 draft leave 200.
        const int64_t k = in.used_tokens - in.last_prompt_tokens - in.draft_tokens;
        if (k > 0)
            parts.push_back({7, "Latest reply", static_cast<double>(k), {}});
    }
    if (in.draft_tokens > 0)
        parts.push_back({8, "Draft (unsent)", static_cast<double>(in.draft_tokens), {}});
    double sum = 0.0;
    for (const Part& p : parts)
        sum += p.tokens;

    // A breakdown restored from the log may be older than the chat's present state, so the note
    // says so, and adds "estimated" when the rate was not measured from an image-free prompt.
    if (in.breakdown_from_log)
        s.note = measured_split ? "as of the last request" : std::string("as of the last request") + kDot + "estimated";
    else if (!measured_split)
        s.note = "estimated";

    std::vector<std::string> values;
    size_t width = 0;
    for (const Part& p : parts) {
        // Values are formatted first because the widest sets the padding that right-aligns them; a
        // part without tokens becomes blanks of the same width.
        values.push_back(p.tokens > 0 ? "~" + TurnStats::FormatCount(static_cast<int64_t>(p.tokens + 0.5)) : "");
        width = std::max(width, values.back().size());
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        HudRow row;
        row.label = p.label;
        row.value = std::string(width - values[i].size(), ' ') + values[i];
        const bool share = p.tokens > 0 && sum > 0;
        // Both forms add six characters, "   <1%" or for example "   12%", so details after them
        // line up. Shares refer to the sum of the parts, not to the window.
        if (share) {
            const double pct = p.tokens * 100.0 / sum;
            if (pct < 1.0) {
                row.value += "   <1%";
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "  %3s%%", vt_tsv::Fixed(pct, 0).c_str());
                row.value += buffer;
            }
            s.segments.push_back({p.index, p.tokens / sum});
        }
        if (!p.detail.empty())
            row.value += (p.tokens > 0 ? kDot : "   ") + p.detail;
        // A coloured square appears only on rows that also have a segment in the bar, so the two
        // can be matched.
        row.swatch = share ? p.index : -1;
        row.tone = !share || p.index == 8 ? HudRow::Muted : HudRow::Normal;
        s.rows.push_back(std::move(row));
    }
    return !s.rows.empty();
}

// Negative numbers mean the value was not reported, and their rows are left out rather than shown
// as 0. Model and "Measured by" are always present.
HudSection LastReplySection(const TurnStats& r)
{
    HudSection s;
    s.title = "Last reply";
    s.rows.push_back({"Model", ReplyModelLabel(r)});
    if (r.prompt_tokens >= 0) {
        std::string value = Thousands(r.prompt_tokens) + " tok";
        // The cached count in the reply's usage goes first; the server's own cache figures are
        // used only when that is missing or 0.
        if (r.cached_tokens >= 1)
            value += " (cached " + Thousands(r.cached_tokens) + ")";
        else if (r.server_timings && r.server_cache_n > 0)
            value += " (from cache " + Thousands(r.server_cache_n) + ", processed " + Thousands(r.server_prompt_n) + ")";
        s.rows.push_back({"Prompt", value});
    }
    if (r.completion_tokens >= 0) {
        std::string value = Thousands(r.completion_tokens) + " tok";
        if (r.reasoning_tokens > 0)
            value += " (reasoning " + Thousands(r.reasoning_tokens) + ")";
        s.rows.push_back({"Output", value});
    }
    if (r.first_token_ms >= 0)
        s.rows.push_back({"First token", Seconds(r.first_token_ms)});
    if (const double speed = r.GenerationSpeed(); speed > 0)
        s.rows.push_back({"Generation", vt_tsv::Fixed(speed, 1) + " tok/s", -1, HudRow::Good});
    if (r.server_timings && r.server_prompt_per_second > 0)
        s.rows.push_back({"Prompt processing", vt_tsv::Fixed(r.server_prompt_per_second, 0) + " tok/s"});
    if (r.total_ms >= 0)
        s.rows.push_back({"Total", Seconds(r.total_ms)});
    s.rows.push_back({"Measured by",
                      r.server_timings ? "llama-server (no network time)" : "Vantorell (includes network and provider time)",
                      -1, HudRow::Muted});
    return s;
}

// Each average covers only the replies that have the value, so speed and first token may rest on
// different numbers of replies. The speed is a plain mean per reply, not weighted by length.
HudSection ChatSection(const std::vector<TurnStats>& replies)
{
    HudSection s;
    s.title = "This chat";
    s.note = std::to_string(replies.size()) + " replies";
    double speed_sum = 0.0, lowest = 0.0, highest = 0.0, first_sum = 0.0;
    int speeds = 0, firsts = 0;
    int64_t output = 0;
    for (const TurnStats& r : replies) {
        if (const double speed = r.GenerationSpeed(); speed > 0) {
            // The first measured speed seeds both limits; starting from 0 would leave the lowest
            // stuck at 0.
            lowest = speeds == 0 ? speed : std::min(lowest, speed);
            highest = speeds == 0 ? speed : std::max(highest, speed);
            speed_sum += speed;
            ++speeds;
        }
        if (r.first_token_ms >= 0) {
            first_sum += r.first_token_ms;
            ++firsts;
        }
        if (r.completion_tokens >= 0)
            output += r.completion_tokens;
    }
    if (speeds > 0) {
        std::string value = "avg " + vt_tsv::Fixed(speed_sum / speeds, 1) + " tok/s";
        // A single speed has no range to show.
        if (speeds > 1)
            value += kDot + vt_tsv::Fixed(lowest, 1) + "\u2013" + vt_tsv::Fixed(highest, 1);
        s.rows.push_back({"Generation", value});
    }
    if (firsts > 0)
        s.rows.push_back({"First token", "avg " + Seconds(first_sum / firsts)});
    s.rows.push_back({"Output total", Thousands(output) + " tok"});
    return s;
}

}  // namespace

// The chat section needs at least two replies, as with one it would only repeat the last reply.
// The copied text is made last from the finished sections, so it follows them without separate
// upkeep, but bars and colours are not in it.
HudModel BuildContextHudModel(const HudInputs& in)
{
    HudModel model;
    model.sections.push_back(ContextSection(in));
    HudSection filled;
    if (FilledBySection(in, filled))
        model.sections.push_back(std::move(filled));
    if (context_meter::CarriesAnything(in.latest_reply))
        model.sections.push_back(LastReplySection(in.latest_reply));
    if (in.chat_replies.size() > 1)
        model.sections.push_back(ChatSection(in.chat_replies));
    for (const HudSection& s : model.sections) {
        model.copy_text += "## " + s.title;
        if (!s.note.empty())
            model.copy_text += "  (" + s.note + ")";
        model.copy_text += "\n";
        for (const HudRow& row : s.rows)
            model.copy_text += row.label.empty() ? "  " + row.value + "\n" : "  " + row.label + ": " + row.value + "\n";
        model.copy_text += "\n";
    }
    return model;
}

// Remote names are kept as they are, since a slash can belong to them. Otherwise a name ending in
// .gguf, in any case, loses its folders and extension: "/models/Foo.GGUF" becomes "Foo (local)".
// With the origin unknown, no suffix is added.
std::string ReplyModelLabel(const TurnStats& stats)
{
    if (stats.model.empty())
        return "Unknown (not recorded)";
    if (stats.model_remote == 1)
        return stats.model + " (remote)";
    std::string name = stats.model;
    // Keeps the unsigned subtraction below from wrapping on short names.
    if (name.size() >= 5) {
        if (vt_ascii::EqualsNoCase(std::string_view(name).substr(name.size() - 5), ".gguf")) {
            const size_t slash = name.find_last_of("/\\");
            if (slash != std::string::npos)
                name.erase(0, slash + 1);
            name.resize(name.size() - 5);
        }
    }
    if (stats.model_remote == 0)
        name += " (local)";
    return name;
}

std::string Thousands(int64_t n)
{
    if (n < 0)
        return "?";
    std::string digits = std::to_string(n);
    // Working from the right keeps the positions still to come valid, and stopping above 0 avoids
    // a leading comma: "123456" gets one at 3 only.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

}  // namespace context_stats
