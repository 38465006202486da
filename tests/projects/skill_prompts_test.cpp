// Texts of a Skill design session: clipping, the brief of the design conversation, and the
// design block and builder prompts against their golden texts.
#include <gtest/gtest.h>

#include "app/base/utf8_scrub.h"
#include "projects/skill_prompts.h"
#include "tests/support/test_env.h"

namespace {

// Spelled out here instead of being taken from the code under test, so a change to the inserted
// text fails these tests. Its 28 bytes count toward the clip limit.
const std::string kMarker = "\n... [middle truncated] ...\n";

std::string Golden(const std::string& name)
{
    return vt_test::ReadFile(vt_test::SourceDir() + "/tests/projects/golden/" + name);
}

// Repeats a whole string; the fill constructor of std::string repeats a single char and could not
// build runs of multi-byte characters.
std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SkillPrompts, ClipsAtCharacterBoundariesAndNeverPastTheLimit)
{
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        const char* what;
        std::string text;
        std::size_t max;
        std::string clipped;
    };
    // A limit of 31 leaves 3 bytes beside the 28-byte marker, two for the head and one for the
    // tail, while 30 still gives a plain head. A limit of 41 leaves 13 bytes, but two-byte
    // characters can fill only 12 of them: four in front and two behind, so the result is 40 bytes
    // long.
    const Case cases[] = {
        {"fits", "abc", 3, "abc"},
        {"short limit cuts the head only", std::string(40, 'a'), 10, std::string(10, 'a')},
        {"short limit backs off a split character", "abcdefghi" + e_acute + "z", 10, "abcdefghi"},
        {"30 bytes still has no marker", std::string(40, 'a'), 30, std::string(30, 'a')},
        {"31 bytes: two head bytes, marker, one tail byte", std::string(10, 'a') + std::string(30, 'b'), 31,
         "aa" + kMarker + "b"},
        {"both cuts move off continuation bytes", Repeat(e_acute, 50), 41,
         Repeat(e_acute, 4) + kMarker + Repeat(e_acute, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VtClipForPrompt(c.text, c.max), c.clipped);
    }
    EXPECT_EQ(kMarker.size(), 28u);
    // Characters of one, two, three and four bytes form a 10-byte group, 400 bytes in all, so the
    // limits from 0 to 400 put the cut at every offset within a character.
    const std::string mixed = Repeat("a" + e_acute + "\xE2\x82\xAC" + "\xF0\x9F\x99\x82", 40);
    for (std::size_t max = 0; max <= mixed.size(); ++max) {
        const std::string out = VtClipForPrompt(mixed, max);
        ASSERT_LE(out.size(), max);
        // The well-formed prefix has to reach the end of the output; half a character left at
        // either cut would stop it early.
        ASSERT_EQ(vt_utf8::WellFormedPrefix(out), out.size()) << max;
    }
}

TEST(SkillPrompts, BriefLabelsTrimsAndClipsTheDesignConversation)
{
    const std::vector<SkillBriefMessage> messages = {
        {"user", "before the session"},
        {"user", "  Collect the weekly numbers.  \n"},
        {"system", "not part of the design"},
        {"assistant", "   "},
        {"tool", "a tool result"},
        {"", ""},
        {"assistant", "Which folder?"},
    };
    // Starting at index 1 drops the first message. Of the rest, only user and assistant messages
    // that still have text after trimming get a label.
    EXPECT_EQ(BuildSkillDesignBrief(messages, 1),
              "User:\nCollect the weekly numbers.\n\nAssistant:\nWhich folder?\n\n");
    // A start index past the end is allowed and gives an empty brief, as do messages that all drop
    // out.
    EXPECT_EQ(BuildSkillDesignBrief(messages, 99), "");
    EXPECT_EQ(BuildSkillDesignBrief({{"assistant", " "}, {"system", "x"}}, 0), "");

    // Each message is clipped to 1800 bytes, the whole brief to 12000.
    const std::string long_message(5000, 'x');
    const std::string one = BuildSkillDesignBrief({{"user", long_message}}, 0);
    EXPECT_EQ(one, "User:\n" + VtClipForPrompt(long_message, 1800) + "\n\n");
    // Each clipped message takes 1808 bytes with its label and blank line, so twenty come to 36160
    // and the limit on the whole brief has to cut.
    const std::vector<SkillBriefMessage> many(20, {"user", long_message});
    const std::string brief = BuildSkillDesignBrief(many, 0);
    EXPECT_EQ(brief.size(), 12000u);
    EXPECT_EQ(brief.substr(0, 6), "User:\n");
    EXPECT_NE(brief.find(kMarker), std::string::npos);
}

TEST(SkillPrompts, DesignBlockAndBuilderPromptsMatchTheirGoldenTexts)
{
    const std::string skill_md = "/home/u/Vantorell/Skills/weekly-report/SKILL.md";
    const std::string helper = "/home/u/Vantorell/Skills/weekly-report/scripts/weekly-report.py";
    // The texts are compared in full, so a wording change in a prompt needs the same change in its
    // golden file.
    EXPECT_EQ(BuildSkillDesignSessionBlock("Weekly Report", skill_md), Golden("skill_design_block.txt"));

    SkillPromptBuilderInput input {"Weekly Report", skill_md, helper, "User:\nCollect the numbers.\n\n"};
    EXPECT_EQ(BuildSkillDraftBuilderSystemPrompt(input), Golden("skill_builder_system_helper.txt"));
    EXPECT_EQ(BuildSkillDraftBuilderUserPrompt(input), Golden("skill_builder_user.txt"));

    input.helper_path.clear();
    EXPECT_EQ(BuildSkillDraftBuilderSystemPrompt(input), Golden("skill_builder_system_no_helper.txt"));
    const std::string user = BuildSkillDraftBuilderUserPrompt(input);
    EXPECT_EQ(user.find("RESERVED PYTHON HELPER"), std::string::npos);
    // With no helper, the conversation heading follows the Skill path after one blank line,
    // leaving no gap where the helper section was.
    EXPECT_NE(user.find("SKILL FILE PATH:\n" + skill_md + "\n\nSKILL DESIGN CONVERSATION"), std::string::npos);

    // Without a folder in the path the typed name goes into the frontmatter rule.
    input.skill_md_path = "SKILL.md";
    EXPECT_NE(BuildSkillDraftBuilderSystemPrompt(input).find("`name: Weekly Report` (use this exact value"),
              std::string::npos);
}

}  // namespace
