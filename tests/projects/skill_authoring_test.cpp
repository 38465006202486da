// Skill design-session phrases, the Skill Draft Builder's reply split, and SKILL.md path names.
#include <gtest/gtest.h>

#include "projects/skill_authoring.h"

namespace {

// Each input goes through all three questions, so a phrase meant for one must not answer another
// as well; no row has more than one true.
TEST(SkillAuthoring, ControlPhrases)
{
    // Holds both phrases that a short yes depends on, "draft this Skill" and "write the Skill
    // files". The escaped bytes are a curly apostrophe in UTF-8.
    const std::string offer = "This design sounds ready. Say `Draft this Skill` and I\xE2\x80\x99ll write the Skill files.";
    struct Case {
        std::string input;
        bool cancels;
        bool drafts;
        bool confirms;  // against `offer`
    };
    // Letter case, outer spaces and closing punctuation do not matter, and one polite opening such
    // as "please" or "could you" may come first. Two openings in a row, a comma inside the phrase
    // or extra words after it make it an ordinary message: "please cancel" cancels, "cancel the
    // skill now" does not.
    const Case cases[] = {
        {"  Draft This Skill. ", false, true, false},
        {"DRAFT THE SKILL?!", false, true, false},
        {"please draft this skill", false, true, false},
        {"Could you build the skill?", false, true, false},
        {"please can you draft this skill", false, false, false},
        {"please, draft this skill", false, false, false},
        {"draft, this skill", false, false, false},
        {"let's draft this skill", false, true, false},
        {"", false, false, false},
        {"Cancel!", true, false, false},
        {"never mind.", true, false, false},
        {"please cancel", true, false, false},
        {"cancel the skill now", false, false, false},
        {" Sounds good! ", false, false, true},
        {"yes", false, false, true},
        {"yes please", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(VtSkillAuthoringInputCancelsSetup(c.input), c.cancels);
        EXPECT_EQ(VtSkillAuthoringInputRequestsDraft(c.input), c.drafts);
        EXPECT_EQ(VtSkillAuthoringInputConfirmsDraftPrompt(c.input, offer), c.confirms);
    }
    // Both offer phrases must be there, in any order; no assistant text never confirms.
    EXPECT_TRUE(VtSkillAuthoringInputConfirmsDraftPrompt("ok", "I'll WRITE THE SKILL FILES if you say draft this skill"));
    // One phrase of the two is not an offer, so the "ok" has nothing to confirm.
    EXPECT_FALSE(VtSkillAuthoringInputConfirmsDraftPrompt("ok", "Say draft this skill."));
    EXPECT_FALSE(VtSkillAuthoringInputConfirmsDraftPrompt("ok", ""));
}

TEST(SkillAuthoring, BuilderReplySplit)
{
    const std::string begin = kSkillPythonHelperBeginMarker;
    const std::string end = kSkillPythonHelperEndMarker;
    // Pins the marker lengths, so that a change to either marker shows up here.
    EXPECT_EQ(begin.size(), 41u);
    EXPECT_EQ(end.size(), 39u);
    struct Case {
        std::string reply;
        std::string skill_md;
        std::string helper;
        bool malformed;
    };
    // A fence comes off only when the reply, or the part before the helper, both opens and closes
    // with one; a sentence after the closing fence keeps everything as it was. In the `trailing`
    // case only the final fence goes. The end marker counts only after a begin marker, so the last
    // case is malformed and keeps the stray marker in its text. Whatever follows a proper end
    // marker is dropped.
    const Case cases[] = {
        {"  # Skill\nbody\n", "# Skill\nbody", "", false},
        {"```markdown\n# Skill\n```\n", "# Skill", "", false},
        {"```\n# Skill\n```", "# Skill", "", false},
        {"```\n# Skill\n```\nThat is the draft.", "```\n# Skill\n```\nThat is the draft.", "", false},
        {"```md\n# Skill\n```trailing```", "# Skill\n```trailing", "", false},
        {"# Skill\n" + begin + "\n```python\nprint(1)\n```\n" + end + "\nignored", "# Skill", "print(1)", false},
        {"```\n# Skill\n```\n" + begin + "\nprint(2)\n" + end, "# Skill", "print(2)", false},
        {"# Skill\n" + begin + "\nprint(3)\n", "# Skill", "", true},
        {"# Skill\n" + end + "\n" + begin, "# Skill\n" + end, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const VtSkillDraftBuilderPayload p = VtParseSkillDraftBuilderPayload(c.reply);
        EXPECT_EQ(p.skill_md, c.skill_md);
        EXPECT_EQ(p.python_helper, c.helper);
        EXPECT_EQ(p.malformed, c.malformed);
    }
}

TEST(SkillAuthoring, ShapeTests)
{
    // Headings alone are enough, with nothing under them, and their letter case is ignored. The
    // next check leaves out only "Inputs to Ask For", which is enough to fail.
    const std::string contract = "# X\n## Trigger Phrases\n## Inputs to Ask For\n## STEPS\n## Output Expectations\n";
    EXPECT_TRUE(VtLooksLikeSkillMarkdown(contract));
    EXPECT_FALSE(VtLooksLikeSkillMarkdown("# X\n## Trigger Phrases\n## Steps\n## Output Expectations\n"));
    EXPECT_FALSE(VtSkillMarkdownRequestsPythonHelper(contract));
    EXPECT_TRUE(VtSkillMarkdownRequestsPythonHelper(contract + "## Optional Python Script\n"));
}

TEST(SkillAuthoring, ContractPathNames)
{
    struct Case {
        std::string path;
        std::string folder;
        std::string helper;
    };
    // The helper is named after the Skill's folder and its path keeps the separator of the path it
    // came from, slash or backslash. Without a folder name both results are empty; that includes
    // `a//SKILL.md`, where the segment just before the file is empty.
    const Case cases[] = {
        {"/home/u/Vantorell/Skills/weekly-report/SKILL.md", "weekly-report",
         "/home/u/Vantorell/Skills/weekly-report/scripts/weekly-report.py"},
        {"C:\\Skills\\weekly-report\\SKILL.md", "weekly-report", "C:\\Skills\\weekly-report\\scripts\\weekly-report.py"},
        {"weekly-report/SKILL.md", "weekly-report", "weekly-report/scripts/weekly-report.py"},
        {"SKILL.md", "", ""},
        {"/SKILL.md", "", ""},
        {"", "", ""},
        {"a//SKILL.md", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(VtSkillFolderNameFromContractPath(c.path), c.folder);
        EXPECT_EQ(VtSkillPythonHelperPathFromContractPath(c.path), c.helper);
    }
}

}  // namespace
