// Which stored keys a user script may receive: the owning SKILL.md or WORKFLOW.md and its
// "Connections" declaration.
#include <gtest/gtest.h>

#include "tests/tools/python/python_test_support.h"
#include "tools/python/declared_connections.h"

namespace {

using vt_skill_connections::ParseDeclaredConnections;

TEST(DeclaredConnections, ParsesFrontmatterAndSections)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V names;
    };
    // Names come out in lower case, without backticks, bold marks or trailing remarks. A byte
    // order mark and CR LF are accepted. An unindented item ends a frontmatter list, and a new
    // heading ends a section, while a blank line does not. A fenced section, a heading with extra
    // text and frontmatter that is never closed declare nothing.
    const Case cases[] = {
        {"# Report\n\n## Connections\n- OpenAI\n", {"openai"}},
        {"---\nconnections: [openai, github]\n---\nbody\n", {"openai", "github"}},
        {"\xEF\xBB\xBF---\r\nconnections:\r\n  - openai\r\n  - github\r\n---\r\n", {"openai", "github"}},
        {"---\nconnections:\n  - openai\n- github\n---\n", {"openai"}},
        {"## Connections\n- `OPENAI_API_KEY` (for the summary)\n", {"openai_api_key"}},
        {"```\n## Connections\n- openai\n```\n", {}},
        {"### connections\n1. **GitHub** token\n\n* openai\n# Next\n- slack\n", {"github", "openai"}},
        {"## Connections:\n- openai\n", {}},
        {"## Service connections\n- openai\n", {}},
        {"---\nconnections: openai\nno closing line\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDeclaredConnections(c.text), c.names) << c.text;
    // A declaration may name the variable instead of the service, but it then covers that variable
    // only, not others of the same service.
    EXPECT_TRUE(vt_skill_connections::IsDeclared({"openai_api_key"}, "openai", "OPENAI_API_KEY"));
    EXPECT_FALSE(vt_skill_connections::IsDeclared({"openai_api_key"}, "openai", "OPENAI_ORG"));
    // Lower case, with dots and dashes turned into underscores, so different spellings of one key
    // compare equal.
    EXPECT_EQ(vt_skill_connections::KeyForm("openai.api-KEY"), "openai_api_key");
}

TEST(DeclaredConnections, OwningInstructionFile)
{
    const python_test::ChatTree tree = python_test::MakeChatTree();
    vt_test::WriteFile(tree.skills + "/report/SKILL.md", "## Connections\n- openai\n");
    // Placed so that a search reaching the root itself would find it and give loose.py an owner.
    vt_test::WriteFile(tree.skills + "/SKILL.md", "root file is never searched\n");
    vt_test::WriteFile(tree.project + "/Workflows/monthly/WORKFLOW.md", "x\n");
    const std::vector<std::string> roots{tree.skills, tree.project + "/Workflows"};
    using vt_skill_connections::FindOwningInstructionDoc;
    // The script is never created: the owner is found from its path alone, here one folder above
    // "scripts".
    EXPECT_EQ(FindOwningInstructionDoc(tree.skills + "/report/scripts/make.py", roots),
              tree.skills + "/report/SKILL.md");
    EXPECT_EQ(FindOwningInstructionDoc(tree.project + "/Workflows/monthly/run.py", roots),
              tree.project + "/Workflows/monthly/WORKFLOW.md");
    EXPECT_EQ(FindOwningInstructionDoc(tree.skills + "/loose.py", roots), "");
    EXPECT_EQ(FindOwningInstructionDoc(tree.project + "/Workflows/loose.py", roots), "");
    // A script outside both roots has no owner.
    EXPECT_EQ(FindOwningInstructionDoc(tree.scripts + "/x.py", roots), "");
}

}  // namespace
