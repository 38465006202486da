// The window's model rules without a window: thinking names, the pill's protocol tooltip and the
// order in which a pre-warm is refused.
#include <gtest/gtest.h>

#include "ui/main/model_rules.h"

namespace mr = model_rules;

// Checks the model rules as plain functions, from values to texts. The naming functions turn a
// setting or protocol number into words and have a fallback for numbers they don't know.
// PrewarmRefusal looks at a set of facts and returns the first reason that applies in a fixed
// order, or an empty text when nothing stands in the way.
TEST(ModelRules, ThinkingNamesAndTooltips)
{
    const struct {
        // Numbers outside 0 to 5 fall back to auto, as 9 and -1 show.
        int32_t setting;
        const char* name;
        const char* title;
    } names[] = {{0, "auto", "Auto"}, {1, "on", "On"}, {2, "off", "Off"}, {3, "low", "Low"},
                 {4, "medium", "Medium"}, {5, "high", "High"}, {9, "auto", "Auto"}, {-1, "auto", "Auto"}};
    for (const auto& c : names) {
        EXPECT_EQ(mr::ThinkingName(c.setting), c.name);
        EXPECT_EQ(mr::ThinkingTitle(c.setting), c.title);
    }
    const struct {
        std::string label;
        // Only 1 and 2 add a second line; 0 and 7 leave the label alone, and an empty label
        // becomes "Model".
        int32_t protocol;
        std::string tip;
    } tips[] = {
        {"Alpha-8B", 0, "Alpha-8B"},
        {"Alpha-8B", 1, "Alpha-8B\nTool protocol: XML fallback"},
        {"Alpha-8B", 2, "Alpha-8B\nTool protocol: native"},
        {"", 2, "Model\nTool protocol: native"},
        {"", 7, "Model"},
    };
    for (const auto& c : tips)
        EXPECT_EQ(mr::ProtocolTooltip(c.label, c.protocol), c.tip);
}

TEST(ModelRules, PrewarmRefusalLadder)
{
    // Closing, busy and targetWithoutTools keep their initial values, which must not cause a
    // refusal.
    mr::PrewarmFacts ready;
    ready.agentMode = true;
    ready.hasConversation = true;
    ready.conversationEmpty = true;
    ready.serverReady = true;
    ready.targetActive = true;
    ready.targetLocal = true;
    ready.protocol = 2;
    EXPECT_EQ(mr::PrewarmRefusal(ready), "");

    const struct {
        // Many rows also spoil a fact checked later, which pins the order: closing with agent mode
        // off must still give "window closing". The lambdas can't capture, since they convert to a
        // plain function pointer.
        void (*spoil)(mr::PrewarmFacts&);
        const char* reason;
    } cases[] = {
        {[](mr::PrewarmFacts& f) { f.closing = true; f.agentMode = false; }, "window closing"},
        {[](mr::PrewarmFacts& f) { f.agentMode = false; f.busy = true; }, "Agent mode is off"},
        {[](mr::PrewarmFacts& f) { f.busy = true; f.conversationEmpty = false; }, "this window is busy"},
        {[](mr::PrewarmFacts& f) { f.conversationEmpty = false; f.serverReady = false; },
         "only a new, empty chat is primed (this chat's own KV is saved/restored instead)"},
        {[](mr::PrewarmFacts& f) { f.hasConversation = false; },
         "only a new, empty chat is primed (this chat's own KV is saved/restored instead)"},
        {[](mr::PrewarmFacts& f) { f.serverReady = false; f.targetLocal = false; }, "the model isn't loaded yet"},
        {[](mr::PrewarmFacts& f) { f.targetActive = false; }, "the model isn't loaded yet"},
        {[](mr::PrewarmFacts& f) { f.targetLocal = false; f.targetWithoutTools = true; },
         "remote models cache prompts on the provider side"},
        {[](mr::PrewarmFacts& f) { f.targetWithoutTools = true; f.protocol = 0; }, "this model runs without agent tools"},
        {[](mr::PrewarmFacts& f) { f.protocol = 0; }, "tool protocol not detected yet"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one row's spoiled facts out of the next.
        mr::PrewarmFacts facts = ready;
        c.spoil(facts);
        EXPECT_EQ(mr::PrewarmRefusal(facts), c.reason);
    }
}
