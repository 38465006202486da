// The HUD's content: the context section's bar and rows, the breakdown split, the last reply,
// the chat averages, the copy text and the model label.
#include <gtest/gtest.h>

#include "stats/context_hud_model.h"

namespace {

// Builds the HUD model from hand-made inputs and checks sections and rows by their visible titles
// and labels, then tests the pixel and focus rules that place the HUD. The lookup helpers return
// pointers into the model they are given, so that model must outlive the result, and a null result
// means the section or row was left out. The model tests start from a common set of inputs with a
// 70 percent trim budget and change only what a case needs. The layout tests use plain numbers and
// addresses, so they need no real window.
const HudSection* Find(const HudModel& model, const std::string& title)
{
    for (const HudSection& s : model.sections) {
        if (s.title == title)
            return &s;
    }
    return nullptr;
}

const HudRow* Row(const HudSection& section, const std::string& label)
{
    for (const HudRow& r : section.rows) {
        if (r.label == label)
            return &r;
    }
    return nullptr;
}

// The 0.7 budget yields the trim thresholds in the expected texts: 0.7 × 32768 is 22937, shown as
// ~22.9k, and 0.7 × 8192 is 5734, shown as ~5.7k.
HudInputs Window(int64_t used, int64_t window)
{
    HudInputs in;
    in.used_tokens = used;
    in.window_tokens = window;
    in.elision_budget_fraction = 0.7;
    return in;
}

TEST(ContextHudModel, ContextSectionCases)
{
    struct Case {
        const char* name;
        HudInputs in;
        double bar;
        HudRow::Tone bar_tone;
        const char* used;
        HudRow::Tone used_tone;
        const char* trims;  // nullptr: no such row
        const char* source;
    };
    // The trim counts belong to the last request, so the row speaks of what is trimmed now. The
    // drafted case below leaves them at 0 and sets the elided flag instead, which gives "next
    // request will trim".
    HudInputs trimmed = Window(1000, 32768);
    trimmed.last_request.req_bytes = 100;
    trimmed.last_request.elided = 2;
    trimmed.last_request.args_elided = 1;
    // 4000 request bytes over 1000 prompt tokens give the 4.0 bytes/token in the source text.
    HudInputs reopened = Window(1000, 32768);
    reopened.breakdown_from_log = true;
    reopened.last_request.req_bytes = 4000;
    reopened.last_prompt_tokens = 1000;
    HudInputs exact = Window(58, 8192);
    exact.exact = exact.anchored = true;
    HudInputs drafted = Window(60, 8192);
    drafted.anchored = true;
    drafted.elided = true;
    // The bar turns to warning once use passes the budget: 23000 of 32768 is 70.2 percent, while
    // 22000 is 67.1 and stays good. The Used row follows the bar for warning and danger but is
    // normal, not good, below that. With a window of 0 the fraction is 0 rather than a division by
    // zero, and the trim row is left out.
    const Case cases[] = {
        {"danger", Window(30000, 32768), 30000.0 / 32768, HudRow::Danger, "91.6% of the window", HudRow::Danger,
         "~22.9k (70%) \u00b7 nothing trimmed", "estimate (no server count yet)"},
        {"warning", Window(23000, 32768), 23000.0 / 32768, HudRow::Warning, "70.2% of the window", HudRow::Warning,
         "~22.9k (70%) \u00b7 nothing trimmed", "estimate (no server count yet)"},
        {"good", Window(22000, 32768), 22000.0 / 32768, HudRow::Good, "67.1% of the window", HudRow::Normal,
         "~22.9k (70%) \u00b7 nothing trimmed", "estimate (no server count yet)"},
        {"no window", Window(500, 0), 0.0, HudRow::Good, "0.0% of the window", HudRow::Normal, nullptr,
         "estimate (no server count yet)"},
        {"trimmed now", trimmed, 1000.0 / 32768, HudRow::Good, "3.1% of the window", HudRow::Normal,
         "~22.9k (70%) \u00b7 2 tool results, 1 tool call trimmed now", "estimate (no server count yet)"},
        {"reopened", reopened, 1000.0 / 32768, HudRow::Good, "3.1% of the window", HudRow::Normal,
         "~22.9k (70%) \u00b7 nothing trimmed", "estimate (chat reopened; exact after the next reply) \u00b7 4.0 bytes/token"},
        {"exact", exact, 58.0 / 8192, HudRow::Good, "0.7% of the window", HudRow::Normal,
         "~5.7k (70%) \u00b7 nothing trimmed", "exact (server count)"},
        {"anchored with draft", drafted, 60.0 / 8192, HudRow::Good, "0.7% of the window", HudRow::Normal,
         "~5.7k (70%) \u00b7 next request will trim", "server count + estimated draft"},
    };
    for (const Case& c : cases) {
        const HudModel model = context_stats::BuildContextHudModel(c.in);
        const HudSection& s = model.sections.front();
        ASSERT_EQ(s.title, "Context") << c.name;
        EXPECT_NEAR(s.bar_fraction, c.bar, 1e-9) << c.name;
        // The marker stays at the budget fraction even when there is no window to measure against.
        EXPECT_DOUBLE_EQ(s.marker_fraction, 0.7) << c.name;
        EXPECT_EQ(s.bar_tone, c.bar_tone) << c.name;
        EXPECT_EQ(Row(s, "Used")->value, c.used) << c.name;
        EXPECT_EQ(Row(s, "Used")->tone, c.used_tone) << c.name;
        const HudRow* trims = Row(s, "Trims old output at");
        if (c.trims) {
            // Must stop the test here, since the next line reads through the pointer.
            ASSERT_NE(trims, nullptr) << c.name;
            EXPECT_EQ(trims->value, c.trims) << c.name;
        } else {
            EXPECT_EQ(trims, nullptr) << c.name;
        }
        EXPECT_EQ(Row(s, "Source")->value, c.source) << c.name;
    }
    EXPECT_EQ(Row(context_stats::BuildContextHudModel(trimmed).sections[0], "Trims old output at")->tone,
              HudRow::Warning);

    // No request yet and a typed draft: the draft is a row here and nothing is "filled by".
    HudInputs draft = Window(7, 8192);
    draft.draft_tokens = 7;
    const HudModel model = context_stats::BuildContextHudModel(draft);
    EXPECT_EQ(Row(model.sections[0], "Draft (unsent)")->value, "~7");
    // Without request bytes there is nothing to split, so the whole section is absent.
    EXPECT_EQ(Find(model, "Filled by"), nullptr);
}

TEST(ContextHudModel, FilledBySplitsTheLastRequest)
{
    // The three text parts sum to 4000 bytes and the server counted 1000 tokens, a rate of 0.25
    // tokens per byte. Used is 1100, so the 100 tokens beyond the last prompt become the latest
    // reply.
    HudInputs in = Window(1100, 8192);
    in.anchored = true;
    in.last_prompt_tokens = 1000;
    in.last_request.req_bytes = 5000;
    in.last_request.system_bytes = 1000;
    in.last_request.tools_bytes = 2960;
    in.last_request.user_bytes = 40;   // under 1 % of the sum
    in.last_request.image_bytes = 9000;
    in.last_request.image_count = 2;
    // At 3 bytes per token the text alone would come to 1333 tokens, more than the 1000 counted,
    // so the measured rate is used. That leaves no tokens over for the images.
    in.learned_bytes_per_token = 3.0;  // default rate 1/3 above the measured 1000/4000
    in.breakdown_from_log = true;
    const HudModel model = context_stats::BuildContextHudModel(in);
    const HudSection* s = Find(model, "Filled by");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->note, "as of the last request \u00b7 estimated");
    ASSERT_EQ(s->rows.size(), 5u);
    // 1000 bytes × 0.25 is 250 tokens, and 250 / 1100 is 23 percent: shares are of the used
    // tokens, reply included, not of the last prompt. The texts are padded so that numbers and
    // percentages line up between rows.
    EXPECT_EQ(s->rows[0].value, "~250   23%");
    EXPECT_EQ(s->rows[1].value, "~740   67%");
    EXPECT_EQ(s->rows[2].value, " ~10   <1%");
    EXPECT_EQ(s->rows[3].label, "Images");
    EXPECT_EQ(s->rows[3].value, "       not counted separately \u00b7 2 images");
    // The image row has no token figure, so it gets no colour swatch and no segment: five rows,
    // but four segments below.
    EXPECT_EQ(s->rows[3].swatch, -1);
    EXPECT_EQ(s->rows[3].tone, HudRow::Muted);
    EXPECT_EQ(s->rows[4].label, "Latest reply");
    EXPECT_EQ(s->rows[4].value, "~100    9%");
    EXPECT_EQ(s->rows[4].swatch, 7);
    ASSERT_EQ(s->segments.size(), 4u);
    // A segment's index matches the swatch of its row, which ties the reply's bar piece to its
    // legend entry.
    EXPECT_EQ(s->segments[3].index, 7);
    EXPECT_NEAR(s->segments[0].fraction, 250.0 / 1100.0, 1e-9);
    // A negative fraction marks a section without a plain fill bar; this one is drawn from
    // segments.
    EXPECT_LT(s->bar_fraction, 0.0);

    // Without images the split is measured; a reopened chat says so.
    in.last_request.image_bytes = 0;
    in.last_request.image_count = 0;
    EXPECT_EQ(Find(context_stats::BuildContextHudModel(in), "Filled by")->note, "as of the last request");
}

TEST(ContextHudModel, LastReplyAndChatAveragesWithCopyText)
{
    HudInputs in = Window(58, 8192);
    in.exact = in.anchored = true;
    // Server timings are present, so the rates are taken from them, and the 1234 prompt tokens
    // divide into 1000 cached and 234 processed.
    TurnStats a;
    a.model = "/models/Qwen3-8B-Q4_K_M.GGUF";
    a.model_remote = 0;
    a.prompt_tokens = 1234;
    a.completion_tokens = 10;
    a.server_timings = true;
    a.server_cache_n = 1000;
    a.server_prompt_n = 234;
    a.server_predicted_per_second = 20.0;
    a.server_prompt_per_second = 800.0;
    a.first_token_ms = 250.0;
    a.total_ms = 12500.0;
    TurnStats b;
    b.total_ms = 1000.0;
    b.completion_tokens = 5;
    // A rate read from the log is used as it stands; it is the 35.5 at the top of the range in the
    // copy text.
    b.logged_gen_tok_s = 35.5;
    b.first_token_ms = 750.0;
    // Has neither output nor timings. It counts among the 3 replies but stays out of the averages:
    // (20.0 + 35.5) / 2 is 27.8 and (250 + 750) / 2 ms is 0.50 s.
    TurnStats c;
    c.prompt_tokens = 3;
    in.latest_reply = a;
    in.chat_replies = {a, b, c};
    const HudModel model = context_stats::BuildContextHudModel(in);
    // Compares the whole text, so section order, indentation and the blank line after each section
    // are fixed too. The "Filled by" section is missing because no last request was set.
    EXPECT_EQ(model.copy_text,
              "## Context  (ctx 58 / 8.2k)\n"
              "  Used: 0.7% of the window\n"
              "  Trims old output at: ~5.7k (70%) \u00b7 nothing trimmed\n"
              "  Source: exact (server count)\n"
              "\n"
              "## Last reply\n"
              "  Model: Qwen3-8B-Q4_K_M (local)\n"
              "  Prompt: 1,234 tok (from cache 1,000, processed 234)\n"
              "  Output: 10 tok\n"
              "  First token: 0.25 s\n"
              "  Generation: 20.0 tok/s\n"
              "  Prompt processing: 800 tok/s\n"
              "  Total: 12.5 s\n"
              "  Measured by: llama-server (no network time)\n"
              "\n"
              "## This chat  (3 replies)\n"
              "  Generation: avg 27.8 tok/s \u00b7 20.0\u201335.5\n"
              "  First token: avg 0.50 s\n"
              "  Output total: 15 tok\n"
              "\n");
    EXPECT_EQ(Row(*Find(model, "Last reply"), "Generation")->tone, HudRow::Good);
    // The averages need more than one reply; with a single one they would repeat the last reply,
    // and the section is dropped.
    in.chat_replies.resize(1);
    EXPECT_EQ(Find(context_stats::BuildContextHudModel(in), "This chat"), nullptr);
}

TEST(ContextHudModel, ModelLabelAndThousands)
{
    TurnStats s;
    EXPECT_EQ(context_stats::ReplyModelLabel(s), "Unknown (not recorded)");
    s.model = "/models/Qwen3-8B-Q4_K_M.GGUF";
    // 0 means local, 1 remote and -1 not known, which adds no suffix. The folder and the extension
    // are cut from the name, and the extension matches in upper case as well.
    s.model_remote = 0;
    EXPECT_EQ(context_stats::ReplyModelLabel(s), "Qwen3-8B-Q4_K_M (local)");
    s.model_remote = -1;
    EXPECT_EQ(context_stats::ReplyModelLabel(s), "Qwen3-8B-Q4_K_M");
    s.model = "gpt-4o";
    s.model_remote = 1;
    EXPECT_EQ(context_stats::ReplyModelLabel(s), "gpt-4o (remote)");
    EXPECT_EQ(context_stats::Thousands(1234567), "1,234,567");
    EXPECT_EQ(context_stats::Thousands(999), "999");
    EXPECT_EQ(context_stats::Thousands(1000), "1,000");
    // A negative count means no value, so it is shown as a question mark instead of a number.
    EXPECT_EQ(context_stats::Thousands(-1), "?");
}

}  // namespace

#include "stats/context_hud_layout.h"

namespace {

TEST(ContextHudLayout, SegmentsSizesScrollAndCorner)
{
    // Two pixels go to the gap between two segments: 90 + 268 is 358 of 360. A tiny share still
    // gets 3 pixels, taken from the larger one. At a width of 5 two such minimums and the gap do
    // not fit, so the result is empty.
    EXPECT_EQ(hud_layout::SegmentWidths({0.25, 0.75}, 360), (std::vector<int>{90, 268}));
    EXPECT_EQ(hud_layout::SegmentWidths({0.001, 0.999}, 100), (std::vector<int>{3, 95}));
    EXPECT_TRUE(hud_layout::SegmentWidths({0.5, 0.5}, 5).empty());

    // Both results lie 24 below the second argument, and the first argument is the upper limit.
    EXPECT_EQ(hud_layout::FittedWidth(400, 264), 240);
    EXPECT_EQ(hud_layout::FittedWidth(400, 265), 241);
    EXPECT_EQ(hud_layout::FittedWidth(400, 1600), 400);
    // The same margin of 24 applies: 500 gives 476. A small second argument meets a floor of 118,
    // which equals 30 + 2 × 14 + 3 × 20, and the first argument caps the result.
    EXPECT_EQ(hud_layout::FittedHeight(900, 500, 30, 14, 20), 476);
    EXPECT_EQ(hud_layout::FittedHeight(900, 50, 30, 14, 20), 118);
    EXPECT_EQ(hud_layout::FittedHeight(300, 1000, 30, 14, 20), 300);

    // The furthest position is content minus view, 400 - 300 = 100. Content shorter than the view
    // cannot scroll, so the limit becomes 0 and not -100.
    EXPECT_EQ(hud_layout::ClampScroll(-5, 400, 300), 0);
    EXPECT_EQ(hud_layout::ClampScroll(500, 400, 300), 100);
    EXPECT_EQ(hud_layout::ClampScroll(50, 200, 300), 0);
    // One notch down with the default settings scrolls three lines.
    EXPECT_EQ(hud_layout::WheelScroll(0, -120, 0, 0, 20, 400, 300), 60);
    // A positive delta scrolls up. Three lines of 20 move the position by 60, and the result is
    // clamped: 90 + 60 would be 150 but ends at 100.
    EXPECT_EQ(hud_layout::WheelScroll(60, 120, 3, 120, 20, 400, 300), 0);
    EXPECT_EQ(hud_layout::WheelScroll(90, -120, 3, 120, 20, 400, 300), 100);

    // The HUD hangs from the lower right corner at (900, 700), moved in by 13 pixels and,
    // sideways, by the extra 15.
    const hud_layout::Point p = hud_layout::Reposition(300, 200, 0, 0, 1600, 1000, 900, 700, 15);
    EXPECT_EQ(p.x, 900 - 300 - 15 - 13);
    EXPECT_EQ(p.y, 700 - 200 - 13);
    // The corner lies outside the area: x is held one pixel inside the right edge, and y, which
    // would be 100 - 200 - 13 = -113, is held at 0.
    const hud_layout::Point clamped = hud_layout::Reposition(300, 200, 0, 0, 1600, 1000, 2000, 100, 0);
    EXPECT_EQ(clamped.x, 1600 - 300 - 1);
    EXPECT_EQ(clamped.y, 0);

    EXPECT_EQ(hud_layout::Mix({0, 0, 0}, {100, 200, 10}, 0.5), (hud_layout::Rgb{50, 100, 5}));
    // The background picks between two shades of the same entry, one for dark and one for light.
    EXPECT_EQ(hud_layout::SegmentPalette(0, {0, 0, 0}), (hud_layout::Rgb{57, 135, 229}));
    EXPECT_EQ(hud_layout::SegmentPalette(0, {255, 255, 255}), (hud_layout::Rgb{42, 120, 214}));
}

// After the window lost the activation: only the window itself, the HUD or one of the window's
// popups holding the focus keep the HUD.
TEST(ContextHudLayout, StaysAfterDeactivationOnlyForItsOwnWindows)
{
    // Only the addresses matter: each variable stands for a window's identity, so the equal values
    // are harmless.
    const int frame = 0, hud = 0, control = 0, popup = 0, dialog = 0, other = 0, hudChild = 0;
    using Chain = std::vector<hud_layout::FocusLink>;
    struct Case {
        const char* name;
        bool active;
        Chain chain;
        bool stays;
    };
    // A chain runs from the focused window outwards. The flag ends the search: the first flagged
    // window must be the frame itself. That is why a dialog closes the HUD although the frame
    // follows it in the chain, while an unflagged popup is passed through. Finding the HUD
    // anywhere before that keeps it.
    const Case cases[] = {
        {"window active again", true, {}, true},
        {"no focus in this program", false, {}, false},
        {"the HUD", false, {{&hud, false}}, true},
        {"inside the HUD", false, {{&hudChild, false}, {&hud, false}}, true},
        {"a popup of the window", false, {{&popup, false}, {&control, false}, {&frame, true}}, true},
        {"a dialog of the window", false, {{&control, false}, {&dialog, true}, {&frame, true}}, false},
        {"another main window", false, {{&control, false}, {&other, true}}, false},
        {"a popup of a dialog", false, {{&popup, false}, {&dialog, true}, {&frame, true}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hud_layout::HudStaysAfterDeactivation(c.active, &frame, &hud, c.chain), c.stays) << c.name;
}

}  // namespace
