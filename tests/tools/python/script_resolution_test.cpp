// Splitting a python_run_script invocation and resolving its script in the runnable lanes.
#include <gtest/gtest.h>

#include "tests/tools/python/python_test_support.h"
#include "tools/python/script_resolution.h"

namespace {

using python_test::ChatTree;

// Checks how the text of a script call becomes a file to run: the text is split into a reference
// and argument tokens, and the reference is then looked up in the Scripts, Workflows and Skills
// folders. The lookup tests write small scripts into a fresh tree and go through one helper that
// folds path and error into a single string, so found files and refusals are compared in the same
// way. The path comparison at the end works on plain strings and needs no files.
TEST(PythonScriptInvocation, SplitsReferenceAndTokens)
{
    struct Case {
        const char* in;
        const char* reference;
        std::vector<std::string> tokens;
    };
    // With no line break, the reference ends at a ".py" followed by a blank, in either letter
    // case, and the rest stays one token: "Report.PY a b" gives "a b". With line breaks, the whole
    // first line is the reference, so "report.py --year 2024\nx" is not split at ".py", and each
    // later line that is not blank is one token without its CR. The ".py" inside
    // "my.py.files/x.py" ends nothing.
    const Case cases[] = {
        {"report.py --year 2024", "report.py", {"--year 2024"}},
        {"report.py\n--year\n2024", "report.py", {"--year", "2024"}},
        {"report.py\r\n\r\n--year=2024\r\n", "report.py", {"--year=2024"}},
        {"my.py.files/x.py", "my.py.files/x.py", {}},
        {"Report.PY a b", "Report.PY", {"a b"}},
        {"report", "report", {}},
        {"\nreport.py", "", {"report.py"}},
        {"report.py --year 2024\nx", "report.py --year 2024", {"x"}},
        {"   ", "", {}},
    };
    for (const Case& c : cases) {
        // Both outputs start with old content, so the rows that expect an empty reference or no
        // tokens also prove that the call clears them.
        std::string reference = "stale";
        std::vector<std::string> tokens{"stale"};
        SplitPythonRunScriptInvocation(c.in, reference, tokens);
        EXPECT_EQ(reference, c.reference) << c.in;
        EXPECT_EQ(tokens, c.tokens) << c.in;
    }
}

// Holds one script per lane, plus a draft.py that exists only in the Workspace, from which nothing
// may be run.
class ScriptResolutionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = python_test::MakeChatTree();
        resolvers = std::make_unique<python_test::TreeResolvers>(tree);
        vt_test::WriteFile(tree.scripts + "/report.py", "print(1)\n");
        vt_test::WriteFile(tree.workspace + "/draft.py", "print(1)\n");
        vt_test::WriteFile(tree.project + "/Workflows/monthly/run.py", "print(1)\n");
        vt_test::WriteFile(tree.skills + "/summarise/scripts/make.py", "print(1)\n");
        // Lies directly in the Skills folder and not in a skill's own folder, for the lookup by
        // bare name.
        vt_test::WriteFile(tree.skills + "/tool.py", "print(1)\n");
    }

    // The resolved path, or "!" + the error text.
    std::string Resolve(const std::string& reference, bool with_project = true)
    {
        std::string path;
        std::string display;
        std::string error;
        // An empty project root stands for no active project. The display text is filled in but
        // not compared.
        if (!ResolveRunnableScriptPath(reference, tree.workspace, with_project ? tree.project : "", path, display,
                                       error, *resolvers))
            return "!" + error;
        return path;
    }

    ChatTree tree;
    // A pointer because the resolvers are built from the tree, which is only filled in SetUp.
    std::unique_ptr<python_test::TreeResolvers> resolvers;
};

TEST_F(ScriptResolutionTest, FindsScriptsInEachLane)
{
    EXPECT_EQ(Resolve("report.py"), tree.scripts + "/report.py");
    // A reference without an extension gets ".py" before the lookup.
    EXPECT_EQ(Resolve("report"), tree.scripts + "/report.py");
    EXPECT_EQ(Resolve("Scripts/report.py"), tree.scripts + "/report.py");
    // The lane prefix matches in any letter case, but the path returned has the folder's real
    // spelling, "Workflows".
    EXPECT_EQ(Resolve("workflows/monthly/run.py"), tree.project + "/Workflows/monthly/run.py");
    // "Project\" may stand before the lane, and backslashes count as separators here too.
    EXPECT_EQ(Resolve("Project\\Workflows\\monthly\\run"), tree.project + "/Workflows/monthly/run.py");
    EXPECT_EQ(Resolve("Skills\\summarise\\scripts\\make.py"), tree.skills + "/summarise/scripts/make.py");
    // No script of this name is in Scripts or Workflows, so the bare name is found in Skills.
    EXPECT_EQ(Resolve("tool.py"), tree.skills + "/tool.py");
    EXPECT_EQ(Resolve(tree.skills + "/summarise/scripts/make.py"), tree.skills + "/summarise/scripts/make.py");
}

// Whole messages are compared, so a change of wording in the resolver has to be made here as well.
TEST_F(ScriptResolutionTest, RefusalsNameTheProblem)
{
    const std::string no_lane =
        "!python_run_script only runs .py files from the conversation Scripts folder, the active project Workflows "
        "folder, or the Vantorell Skills folder. Use the bare filename (e.g. report.py), or pin a lane with "
        "Scripts/name.py, Workflows/name.py (active project), or Skills/name.py.";
    // The same in each lane; the bare filename adds a further sentence to it.
    const std::string reserved_tail =
        ". Built-in helpers are run through their tool names, not through python_run_script.";
    struct Case {
        std::string reference;
        bool with_project;
        std::string expected;
    };
    // The rows also fix the order of the checks. None of the reserved names exists in the tree,
    // yet they are reported as reserved and not as missing, and "Skills\x.sh" is refused for its
    // extension before anything is looked up. "Workflows\missing" is reported as missing.py
    // because the extension is added first. "CSV_Report.py" shows that reserved names match in any
    // letter case while the message keeps the spelling given. An absolute path inside Skills gets
    // "not found at", one outside the lanes gets the general lane message.
    const std::vector<Case> cases = {
        {"  ", true, "!python_run_script requires a script filename or script path."},
        {"Workflows\\x.py", false, "!python_run_script Workflows/... paths require an active project."},
        {"Workflows\\ ", true, "!python_run_script Workflows/... path must include a script filename."},
        {"Workflows\\C:\\x.py", true,
         "!python_run_script Workflows/... does not accept ':' in the path. Use Workflows/<script>.py, "
         "Workflows/<folder>/<script>.py, or the script's absolute path."},
        {"Workflows\\monthly\\", true, "!python_run_script Workflows/... path must end in a script filename."},
        {"Workflows\\x.txt", true, "!python_run_script Workflows/... paths must point to a .py file."},
        {"Workflows\\csv_report.py", true, "!Reserved Python helper filename: csv_report.py" + reserved_tail},
        {"Workflows\\missing", true, "!Python project workflow script not found: missing.py"},
        {"Skills/", true, "!python_run_script Skills/... path must include a script filename."},
        {"Skills\\a:b.py", true,
         "!python_run_script Skills/... does not accept ':' in the path. Use Skills/<skill>/<script>.py, "
         "Skills/<script>.py, or the script's absolute path."},
        {"Skills\\\\x.py", true,
         "!python_run_script Skills/... path must end in a script filename, e.g. Skills/<skill>/<script>.py."},
        {"Skills\\x.sh", true, "!python_run_script Skills/... paths must point to a .py file."},
        {"Skills\\pdf_fill_form.py", true, "!Reserved Python helper filename: pdf_fill_form.py" + reserved_tail},
        {"Skills\\nope", true, "!Python skill script not found: nope.py"},
        {"Scripts\\", true, "!python_run_script Scripts/... path must include a script filename."},
        {"Scripts/sub/x.py", true,
         "!python_run_script Scripts/... takes one filename (Scripts/<script>.py) \xE2\x80\x94 the conversation "
         "Scripts folder is flat. For a script elsewhere on disk, pass its absolute path."},
        {"Scripts\\x.txt", true, "!python_run_script Scripts/... paths must point to a .py file."},
        {"Scripts\\CSV_Report.py", true, "!Reserved Python helper filename: CSV_Report.py" + reserved_tail},
        {"Scripts\\gone.py", true, "!Python script not found in the conversation Scripts folder: gone.py"},
        {"notes.txt", true, no_lane},
        {"csv_report.py", true,
         "!Reserved Python helper filename: csv_report.py" + reserved_tail +
             " Use a project-specific filename such as custom_csv_report.py for user scripts."},
        {"draft.py", true,
         "!Python script not found in runnable script lanes. A file named draft.py exists in the conversation "
         "Workspace, but python_run_script does not run Workspace files created by write/overwrite_file. Recreate "
         "the runnable script with python_create_script draft.py, then run python_run_script with that filename. "
         "Workspace path: " + tree.workspace + "/draft.py. Conversation Scripts path checked: " + tree.scripts +
             "/draft.py"},
        {"absent", true,
         "!Python script not found in this conversation's Scripts folder, the active project Workflows folder, or "
         "the Vantorell Skills folder. Conversation Scripts path checked: " + tree.scripts + "/absent.py"},
        {"sub/x.txt", true, "!python_run_script path arguments must point to a .py file."},
        {tree.skills + "/gone.py", true, "!Python script not found at: " + tree.skills + "/gone.py"},
        {tree.workspace + "/draft.py", true,
         "!Python script exists in the conversation Workspace, but python_run_script does not run Workspace files "
         "created by write/overwrite_file. Recreate the runnable script with python_create_script, then run "
         "python_run_script with that script filename. Workspace path: " + tree.workspace + "/draft.py"},
        {vt_test::HomeDir() + "/elsewhere.py", true, no_lane},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(c.reference, c.with_project), c.expected) << c.reference;
}

TEST(PythonPathCompare, UnderRoot)
{
    // A shared beginning is not enough: "/a/bc" starts with "/a/b", but the match must end at a
    // separator.
    EXPECT_FALSE(IsPathUnderRootForCompare("/a/bc", "/a/b"));
    EXPECT_TRUE(IsPathUnderRootForCompare("/a/b/c", "/a/b/"));
    // The root counts as being under itself.
    EXPECT_TRUE(IsPathUnderRootForCompare("/a/b", "/a/b"));
    // Dot segments are resolved first, which gives "/a/c/x.py".
    EXPECT_TRUE(IsPathUnderRootForCompare("/a/./b/../c/x.py", "/a/c"));
    EXPECT_FALSE(IsPathUnderRootForCompare("/A/b/c", "/a/b"));
    EXPECT_FALSE(IsPathUnderRootForCompare("", "/a"));
    // The slash that is ignored at the end of "/a/b/" has to stay when it is the whole path.
    EXPECT_EQ(NormalizePathForCompare("/"), "/");
}

}  // namespace
