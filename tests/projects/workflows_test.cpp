// Workflows and Skills on disk: the starter files, folder names, exclusive creation and listing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/inotify_watches.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;
using project_fixture::MakeProject;
using project_fixture::Names;
using Files = std::vector<std::string>;

// These tests drive ProjectManager against real folders on disk and compare what it wrote, listed
// or refused with exact expected values. Creation calls fill an info struct and an error string,
// and the tests then read the files back or ask for a fresh listing. Workflows belong to a project
// root that a test makes for itself, while Skills go under the one folder GetSkillsDir names, so
// some Skill tests remove what they made there. The three string constants are the parts of a
// workflow contract that stay the same with or without a helper script.
const std::string kWorkflowHead =
    "# Weekly Report Workflow\n"
    "\n"
    "This file is a reusable project workflow. When the user asks to run or use this workflow, Vantorell should "
    "read this file first, then follow the steps using the active project context, PROJECT.md, Project Sources, "
    "and normal tools/approval rules.\n"
    "\n"
    "## Trigger Phrases\n"
    "\n"
    "- Run the Weekly Report workflow\n"
    "- Use the Weekly Report workflow\n"
    "\n"
    "## Inputs to Ask For\n"
    "\n"
    "- List the details this workflow needs from the user.\n"
    "\n"
    "## Steps\n"
    "\n"
    "1. Confirm the active project and read relevant project sources if needed.\n"
    "2. Use the appropriate Vantorell tools for each step.\n";

// Kept apart from kOutput because a workflow with a helper script has its script section between
// the two.
const std::string kWorkflowTail =
    "## Safety / Approval Notes\n"
    "\n"
    "- Use Vantorell approval cards for writes, edits, deletes, Python runs, or other mutating actions.\n"
    "- Do not modify project files unless the user explicitly asks.\n";

// The leading blank line ends the numbered steps and the trailing one separates whichever section
// comes next, so neither neighbour adds its own.
const std::string kOutput =
    "\n"
    "## Output Expectations\n"
    "\n"
    "- Describe the final artifact or answer this workflow should produce.\n"
    "\n";

// Whole files are compared, so any wording, numbering or blank-line change in a starter template
// has to be made here as well.
TEST(Workflows, StarterFilesAreExact)
{
    ProjectWorkflowInfo skill;
    std::string error;
    // The outer spaces must not survive: the heading below reads "Weekly Report", and the folder
    // takes the lower-case, hyphenated form "weekly-report".
    ASSERT_TRUE(ProjectManager::CreateSkill(" Weekly Report ", skill, error)) << error;
    // The reported name is the folder name plus ".workflow.md", even though the file itself is
    // SKILL.md.
    EXPECT_EQ(skill.name, "weekly-report.workflow.md");
    EXPECT_EQ(skill.path, ProjectManager::GetSkillsDir() + "/weekly-report/SKILL.md");
    const std::string skill_text = vt_test::ReadFile(skill.path);
    EXPECT_EQ(skill.size_bytes, skill_text.size());
    EXPECT_EQ(skill_text,
              "---\n"
              "name: weekly-report\n"
              "description: Starter contract for the weekly-report Skill. Not yet designed; the description is "
              "filled in when the Skill is drafted.\n"
              "---\n"
              "\n"
              "# Weekly Report Skill\n"
              "\n"
              "This file defines a reusable Vantorell Skill. A Skill is available across all conversations whether "
              "or not a project is attached. When the user asks to run or use this Skill, Vantorell should read "
              "this file first, then follow the steps using normal tools/approval rules. If a project is attached "
              "and that project has a project workflow with the same name, the project workflow takes precedence.\n"
              "\n"
              "## Trigger Phrases\n"
              "\n"
              "- Run the Weekly Report skill\n"
              "- Use the Weekly Report skill\n"
              "\n"
              "## Inputs to Ask For\n"
              "\n"
              "- List the details this Skill needs from the user.\n"
              "\n"
              "## Steps\n"
              "\n"
              "1. Read this Skill file before doing anything else.\n"
              "2. Use the appropriate Vantorell tools for each step.\n"
              "3. Present generated files as artifact cards.\n"
              "4. Summarize what was created and where it was saved.\n"
              "\n"
              "## Output Expectations\n"
              "\n"
              "- Describe the final artifact or answer this Skill should produce.\n"
              "\n"
              "## Safety / Approval Notes\n"
              "\n"
              "- Use Vantorell approval cards for writes, edits, deletes, Python runs, or other mutating actions.\n"
              "- Do not modify project files unless the user explicitly asks. Treat any active project as read-only "
              "unless the Skill explicitly says otherwise.\n");

    const std::string root = MakeProject("Golden");
    ProjectWorkflowInfo plain;
    ASSERT_TRUE(ProjectManager::CreateProjectWorkflow(root, "Weekly Report", plain, error)) << error;
    // Without a script the closing steps are numbered 3 and 4, straight after the two steps in
    // kWorkflowHead. With a script they move to 4 and 5.
    EXPECT_EQ(vt_test::ReadFile(plain.path),
              kWorkflowHead +
                  "3. Present generated files as artifact cards.\n"
                  "4. Summarize what was created and where it was saved.\n" +
                  kOutput + kWorkflowTail);

    ProjectWorkflowInfo with;
    ProjectWorkflowScriptInfo script;
    // The same name in the same project, so this has to run after the plain creation. "Weekly
    // Report" is taken, and the suffix " (2)" must reach the folder, the script file and each
    // mention of the script in the contract.
    ASSERT_TRUE(ProjectManager::CreateProjectWorkflowWithScript(root, "Weekly Report", with, script, error));
    EXPECT_EQ(with.path, root + "/Workflows/Weekly Report (2)/WORKFLOW.md");
    EXPECT_EQ(script.name, "Weekly Report (2).py");
    EXPECT_EQ(script.path, root + "/Workflows/Weekly Report (2)/Weekly Report (2).py");
    // The run step comes in as number 3, and the script section stands between the output and
    // safety sections.
    std::string expected = kWorkflowHead +
                           "3. If the helper script is needed, run `python_run_script Weekly Report (2).py`.\n"
                           "4. Present generated files as artifact cards.\n"
                           "5. Summarize what was created and where it was saved.\n" +
                           kOutput +
                           "## Optional Python Script\n"
                           "\n"
                           "- Helper script: `Weekly Report (2).py`\n"
                           "- Read this workflow before running the script.\n"
                           "- Run it only when the workflow steps call for it or the user asks to run this "
                           "workflow.\n"
                           "- The script runs from the current conversation workspace. It can infer the project "
                           "root from its own file path.\n"
                           "- Normal Vantorell safety and approval rules still apply.\n"
                           "\n" +
                           kWorkflowTail;
    EXPECT_EQ(vt_test::ReadFile(with.path), expected);
    // The script finds its folders by counting parents: from Workflows/<folder>/<script>, one
    // parent up is the workflow folder, two the Workflows root and three the project root. Moving
    // scripts to another depth would break each path derived from these.
    EXPECT_EQ(vt_test::ReadFile(script.path),
              "\"\"\"Reusable helper script for this project workflow.\n"
              "\n"
              "Vantorell runs project workflow scripts from the current conversation workspace.\n"
              "This script can infer its workflow folder, the project Workflows root, and\n"
              "the project root from its own file location.\n"
              "Edit this file to implement the repeatable workflow action.\n"
              "\"\"\"\n"
              "\n"
              "from pathlib import Path\n"
              "\n"
              "SCRIPT_PATH = Path(__file__).resolve()\n"
              "WORKFLOW_DIR = SCRIPT_PATH.parent\n"
              "WORKFLOWS_ROOT = WORKFLOW_DIR.parent\n"
              "PROJECT_ROOT = WORKFLOWS_ROOT.parent\n"
              "SOURCES_DIR = PROJECT_ROOT / \"Sources\"\n"
              "TEMPLATES_DIR = PROJECT_ROOT / \"Templates\"\n"
              "OUTPUTS_DIR = PROJECT_ROOT / \"Outputs\"\n"
              "CHAT_WORKSPACE = Path.cwd()\n"
              "\n"
              "def main() -> None:\n"
              "    print(\"Workflow helper script placeholder\")\n"
              "    print(f\"Workflow folder: {WORKFLOW_DIR}\")\n"
              "    print(f\"Project root: {PROJECT_ROOT}\")\n"
              "    print(f\"Sources folder: {SOURCES_DIR}\")\n"
              "    print(f\"Templates folder: {TEMPLATES_DIR}\")\n"
              "    print(f\"Outputs folder: {OUTPUTS_DIR}\")\n"
              "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")\n"
              "    print(\"Edit this script to implement the workflow.\")\n"
              "\n"
              "if __name__ == \"__main__\":\n"
              "    main()\n");
}

TEST(Workflows, GeneratedHelperRunsUnderPython)
{
    // The script resolves links in its own path before printing it. Without canonical here, a
    // temporary folder reached through a link would print differently from root.
    const std::string root = fs::canonical(MakeProject("Runs")).string();
    ProjectWorkflowInfo info;
    ProjectWorkflowScriptInfo script;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProjectWorkflowWithScript(root, "Report", info, script, error)) << error;
    const std::string folder = root + "/Workflows/Report";
    // The script reports its current directory as the conversation workspace, so the cd is what
    // makes that line equal folder. With && a failed cd also gives a nonzero status instead of
    // running Python elsewhere.
    const std::string command = "cd '" + folder + "' && python3 Report.py";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    // Reads to end of file before pclose, so the script is not cut off while still printing. The
    // pipe carries standard output only; Python errors go to the test's own error stream.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    // pclose returns the shell's wait status, which is 0 only after a normal exit with code 0.
    ASSERT_EQ(::pclose(pipe), 0) << out;
    EXPECT_EQ(out, "Workflow helper script placeholder\n"
                   "Workflow folder: " + folder + "\n"
                   "Project root: " + root + "\n"
                   "Sources folder: " + root + "/Sources\n"
                   "Templates folder: " + root + "/Templates\n"
                   "Outputs folder: " + root + "/Outputs\n"
                   "Conversation workspace: " + folder + "\n"
                   "Edit this script to implement the workflow.\n");
}

TEST(Workflows, FolderNames)
{
    const std::string root = MakeProject("Names");
    // The last field has two meanings: the expected folder name when ok is true, the expected
    // error text when it is false.
    struct Case {
        bool skill;
        std::string name;
        bool ok;
        std::string folder_or_error;
    };
    // Row order matters: the second "Weekly Report" of each kind gets a number only because the
    // row before took the plain name. Workflows keep case and spaces but lose ".summary"; Skills
    // are lowered and hyphenated, with the double underscore giving one hyphen. A Skill name with
    // no ASCII letter or digit falls back to "skill".
    const Case cases[] = {
        {false, "Weekly Report", true, "Weekly Report"},
        {false, "Weekly Report", true, "Weekly Report (2)"},
        {true, "Weekly Report", true, "weekly-report"},
        {true, "Weekly Report", true, "weekly-report-2"},
        {false, "Q3.summary", true, "Q3"},
        {true, "\xC3\x84\xC3\xB6\xC3\xBC!", true, "skill"},
        {true, "Data__Cleanup v2", true, "data-cleanup-v2"},
        {false, "   ", false, "Workflow name cannot be blank."},
        {true, "\t", false, "Skill name cannot be blank."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectWorkflowInfo info;
        std::string error;
        const bool ok = c.skill ? ProjectManager::CreateSkill(c.name, info, error)
                                : ProjectManager::CreateProjectWorkflow(root, c.name, info, error);
        if (!c.ok) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.folder_or_error);
            continue;
        }
        // Stops the whole test, since later rows and the checks after the loop count on the
        // folders made by earlier rows.
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(info.name, c.folder_or_error + ".workflow.md");
        // The contract's parent is the created folder: for ".../Workflows/Q3/WORKFLOW.md" this
        // gives "Q3".
        EXPECT_EQ(fs::path(info.path).parent_path().filename().string(), c.folder_or_error);
    }
    // Only the folder name is shortened; the heading keeps the name as it was typed.
    EXPECT_NE(vt_test::ReadFile(root + "/Workflows/Q3/WORKFLOW.md").find("# Q3.summary Workflow\n"),
              std::string::npos);
    // Sixteen characters cover exactly the first two lines: 4 for the dashes and their newline, 12
    // for "name: skill" and its newline.
    EXPECT_EQ(vt_test::ReadFile(ProjectManager::GetSkillsDir() + "/skill/SKILL.md").substr(0, 16),
              "---\nname: skill\n");
    // Blank names created nothing.
    EXPECT_EQ(project_fixture::Tree(root + "/Workflows").size(), 3u);
}

TEST(Workflows, CreationNeverWritesIntoATakenFolder)
{
    // Ten thousand folders: kept in memory where the machine has such a file system.
    std::string home = "/dev/shm/vt-skills-XXXXXX";
    // mkdtemp replaces the X characters inside home itself, so afterwards home holds the real
    // path. HOME has to be set before GetSkillsDir is called below, because the skills path is
    // taken once and used throughout.
    if (fs::is_directory("/dev/shm") && ::mkdtemp(home.data()) != nullptr)
        ::setenv("HOME", home.c_str(), 1);
    else
        home.clear();
    // A destructor does the removal because a failing ASSERT returns from the test early. An empty
    // dir means no folder was made here, and the error_code form of remove_all reports failure
    // without throwing from the destructor.
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            std::error_code ec;
            if (!dir.empty())
                fs::remove_all(dir, ec);
        }
    } cleanup {home};
    const std::string skills = ProjectManager::GetSkillsDir();
    ASSERT_TRUE(ProjectManager::EnsureSkillsRoot());
    // A file takes the plain name; a folder holding someone's SKILL.md takes "-2".
    vt_test::WriteFile(skills + "/notes", "a file");
    vt_test::WriteFile(skills + "/notes-2/SKILL.md", "mine");
    ProjectWorkflowInfo info;
    std::string error;
    // "Notes" becomes "notes". The plain file blocks that name as much as a folder would and
    // "notes-2" is occupied, so 3 is the first free number.
    ASSERT_TRUE(ProjectManager::CreateSkill("Notes", info, error)) << error;
    EXPECT_EQ(info.path, skills + "/notes-3/SKILL.md");
    EXPECT_EQ(vt_test::ReadFile(skills + "/notes-2/SKILL.md"), "mine");

    // Every numbered name taken: the creation fails instead of reusing one.
    fs::create_directories(skills + "/full");
    // With "full" itself this makes 1 + 9998 = 9999 folders, taking the plain name and each number
    // from 2 to 9999.
    for (int n = 2; n <= 9999; ++n)
        fs::create_directory(skills + "/full-" + std::to_string(n));
    EXPECT_FALSE(ProjectManager::CreateSkill("Full", info, error));
    EXPECT_EQ(error, "Could not create the Skill folder.");
    // info still held the path of the "Notes" Skill before this call, so an empty path shows that
    // a failed creation clears the old result.
    EXPECT_TRUE(info.path.empty());
    // "full" is an empty folder without a contract, yet it counts as taken and must stay
    // untouched.
    EXPECT_FALSE(fs::exists(skills + "/full/SKILL.md"));
    // Pins 9999 as the last number tried: the search gives up rather than going on to five digits.
    EXPECT_FALSE(fs::exists(skills + "/full-10000"));

    // A missing project root is refused with its own message, before any question of the
    // workflow's name.
    EXPECT_FALSE(ProjectManager::CreateProjectWorkflow(vt_test::HomeDir() + "/none", "X", info, error));
    EXPECT_EQ(error, "The active project folder does not exist.");
}

// A contract that a full disk refuses leaves no empty folder behind: the next try gets the plain
// name, not a numbered one beside a folder that is listed nowhere.
TEST(Workflows, ACreationStoppedByAFullDiskTakesItsFolderBack)
{
    const std::string root = MakeProject("Plans");
    using Create = std::function<bool(ProjectWorkflowInfo&, std::string&)>;
    // Each row pairs a creation call with its error under the limit and the plain path it must get
    // afterwards. std::function gives the two different lambdas one field type.
    const struct {
        const char* what;
        Create create;
        std::string error;
        std::string path;
    } cases[] = {
        {"workflow", [&](ProjectWorkflowInfo& i, std::string& e) { return ProjectManager::CreateProjectWorkflow(root, "Weekly", i, e); },
         "Could not write workflow file.", root + "/Workflows/Weekly/WORKFLOW.md"},
        {"skill", [](ProjectWorkflowInfo& i, std::string& e) { return ProjectManager::CreateSkill("Weekly", i, e); },
         "Could not write Skill file.", ProjectManager::GetSkillsDir() + "/weekly/SKILL.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectWorkflowInfo info;
        std::string error;
        // Sixteen bytes is less than either contract needs: a Skill's opening "---" and "name:
        // weekly" lines alone take 17. The folder can therefore be made while the contract cannot
        // be finished.
        EXPECT_FALSE(vt_test::WithFileSizeLimit(16, [&] { return c.create(info, error); }));
        EXPECT_EQ(error, c.error);
        // Checks the folder, not just the file, since a leftover folder is what would block the
        // name.
        EXPECT_FALSE(fs::exists(fs::path(c.path).parent_path()));
        // The same call without the limit. Had the folder stayed, the path would carry a number,
        // such as "weekly-2" for the Skill.
        ASSERT_TRUE(c.create(info, error)) << error;
        EXPECT_EQ(info.path, c.path);
    }
}

TEST(Workflows, ListingRules)
{
    const std::string root = MakeProject("Listing");
    const std::string wf = root + "/Workflows";
    // Each entry tests one rule: extension case, hidden names, a folder named like a script,
    // nesting depth, a folder without a contract and a script lying directly in Workflows.
    Make(wf, {"F/WORKFLOW.md", "F/run.py", "F/Run.PY", "F/notes.txt", "F/x.py/inner.py", "F/scripts/tool.py",
              "F/scripts/sub/deep.py", "F/.hidden.py", "NoContract/x.py", "loose.py", "Zeta/WORKFLOW.md",
              "alpha/WORKFLOW.md", "Dir/WORKFLOW.md/", "weekly report/WORKFLOW.md", ".Hidden/WORKFLOW.md"});
    const std::string outside = vt_test::MakeTempDir("outside");
    Make(outside, {"WORKFLOW.md", "evil.py"});
    // The link's target holds a proper WORKFLOW.md, so being a link is the only reason for
    // "Linked" to be left out. The script link below tests the same for files.
    fs::create_directory_symlink(outside, wf + "/Linked");
    fs::create_symlink(outside + "/evil.py", wf + "/F/evil.py");

    // The order is by byte value, so capitals come first and "Zeta" precedes "alpha".
    EXPECT_EQ(Names(ProjectManager::ListProjectWorkflows(root)),
              (Files {"Dir.workflow.md", "F.workflow.md", "Zeta.workflow.md", "alpha.workflow.md",
                      "weekly report.workflow.md"}));
    // The limit applies to the sorted list: the result is the first two names in order, not
    // whichever two folders the disk returns first.
    EXPECT_EQ(Names(ProjectManager::ListProjectWorkflows(root, 2)), (Files {"Dir.workflow.md", "F.workflow.md"}));
    const auto scripts = ProjectManager::ListProjectWorkflowScripts(root);
    // ".PY" counts as a script, and so do files directly in Workflows or in a workflow's scripts
    // folder. The sub folder below scripts is too deep, and NoContract's script is dropped because
    // its folder is no workflow.
    ASSERT_EQ(Names(scripts), (Files {"Run.PY", "loose.py", "run.py", "tool.py"}));
    EXPECT_EQ(scripts.back().path, wf + "/F/scripts/tool.py");
    // Make writes "content of " plus the relative path, here 11 + 17 = 28 bytes.
    EXPECT_EQ(scripts.back().size_bytes, std::string("content of F/scripts/tool.py").size());
    const auto workflows = ProjectManager::ListProjectWorkflows(root);
    ASSERT_FALSE(workflows.empty());
    EXPECT_EQ(workflows.back().path, wf + "/weekly report/WORKFLOW.md");
}

// The Skills listing is kept between calls; every change to a Skill shows in the next call.
TEST(Workflows, SkillListingFollowsEveryChange)
{
    const std::string skills = ProjectManager::GetSkillsDir();
    Make(skills, {"alpha/SKILL.md", "beta/SKILL.md", "plain/notes.txt"});
    // Name and size go into one string, so an edit that changes only the length still makes the
    // lists differ.
    auto listed = [] {
        std::vector<std::string> out;
        for (const ProjectWorkflowInfo& s : ProjectManager::ListSkills())
            out.push_back(s.name + " " + std::to_string(s.size_bytes));
        return out;
    };
    // A Skill as listed: its name and the size of the contract Make wrote for it.
    auto made = [](const std::string& name) {
        // For "beta" the text is "content of beta/SKILL.md", 11 + 13 = 24 bytes, giving
        // "beta.workflow.md 24".
        return name + ".workflow.md " + std::to_string(("content of " + name + "/SKILL.md").size());
    };
    // "plain" has a folder but no SKILL.md yet, so it is left out until a later step adds one.
    EXPECT_EQ(listed(), (Files {made("alpha"), made("beta")}));
    ASSERT_EQ(listed(), listed());  // the kept listing

    struct Step {
        const char* what;
        std::function<void()> change;
        Files expected;
    };
    // Each step starts from the state the one before left and expects the full listing, so steps
    // cannot be reordered or dropped alone. Literal sizes stand where made would be wrong: the
    // edited beta is 15 + 13 = 28 bytes, and zeta keeps the 25 bytes written when its folder was
    // called "plain".
    const Step steps[] = {
        {"added", [&] { Make(skills, {"gamma/SKILL.md"}); }, {made("alpha"), made("beta"), made("gamma")}},
        {"edited in place", [&] { vt_test::WriteFile(skills + "/beta/SKILL.md", "longer text of beta/SKILL.md"); },
         {made("alpha"), "beta.workflow.md 28", made("gamma")}},
        {"contract removed", [&] { fs::remove(skills + "/alpha/SKILL.md"); }, {"beta.workflow.md 28", made("gamma")}},
        {"contract added to a folder", [&] { Make(skills, {"plain/SKILL.md"}); },
         {"beta.workflow.md 28", made("gamma"), made("plain")}},
        {"folder removed", [&] { fs::remove_all(skills + "/gamma"); }, {"beta.workflow.md 28", made("plain")}},
        {"renamed", [&] { fs::rename(skills + "/plain", skills + "/zeta"); },
         {"beta.workflow.md 28", "zeta.workflow.md 25"}},
        {"folder replaced by a link",
         [&] {
             Make(skills + "-outside", {"zeta/SKILL.md"});
             // The real folder has to go first, as a link cannot be created over an existing name.
             fs::remove_all(skills + "/zeta");
             fs::create_directory_symlink(skills + "-outside/zeta", skills + "/zeta");
         },
         {"beta.workflow.md 28"}},
        {"the Skills folder replaced",
         [&] {
             // The path stays the same but now names a different directory. A listing still tied
             // to the old one would show beta at 28 bytes instead of the new 24, and the step
             // after this checks that later changes are followed in the new directory too.
             fs::rename(skills, skills + "-before");
             Make(skills, {"beta/SKILL.md", "omega/SKILL.md"});
         },
         {made("beta"), made("omega")}},
        {"a Skill added to the new folder", [&] { Make(skills, {"psi/SKILL.md"}); },
         {made("beta"), made("omega"), made("psi")}},
    };
    for (const Step& step : steps) {
        step.change();
        // EXPECT lets the remaining steps run after a mismatch, and the label tells which change
        // was missed.
        EXPECT_EQ(listed(), step.expected) << step.what;
    }
    // A touch that keeps the size still gives the new time; a lookup sees the edited contract.
    ASSERT_FALSE(ProjectManager::ListSkills().empty());
    const auto before = ProjectManager::ListSkills().front().mtime_ns;
    // An hour ahead is far enough from the recorded time to differ whatever the file system's time
    // resolution. beta sorts first, so front() is the touched Skill.
    fs::last_write_time(skills + "/beta/SKILL.md", fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_NE(ProjectManager::ListSkills().front().mtime_ns, before);
    // No listing is requested between this write and the lookup, so ResolveSkill has to notice the
    // new size by itself.
    vt_test::WriteFile(skills + "/beta/SKILL.md", "x");
    ProjectWorkflowInfo info;
    std::string error;
    ASSERT_TRUE(ProjectManager::ResolveSkill("beta", info, error)) << error;
    EXPECT_EQ(info.size_bytes, 1u);
    for (const char* folder : {"beta", "omega", "psi"})
        fs::remove_all(skills + "/" + folder);
    // The zeta link moved here with the old Skills folder. remove_all deletes a link without
    // following it, so its target is removed separately below.
    fs::remove_all(skills + "-before");
    fs::remove_all(skills + "-outside");
}

// Watches are a per-user resource that other programs need too: however many Skills there are,
// listing them keeps the same watches.
TEST(Workflows, SkillListingWatchesNoMoreForMoreSkills)
{
    const std::string skills = ProjectManager::GetSkillsDir();
    Make(skills, {"watched-0/SKILL.md"});
    // Listing first lets any watches be set up before they are counted. The size is kept as a
    // baseline, so Skills already present do not upset the sum below.
    const size_t listed = ProjectManager::ListSkills().size();
    const int few = vt_test::InotifyWatches();
    for (int i = 1; i < 40; ++i)
        Make(skills, {"watched-" + std::to_string(i) + "/SKILL.md"});
    // The loop added numbers 1 to 39. This listing must come before the second count, because
    // listing is what could add watches.
    EXPECT_EQ(ProjectManager::ListSkills().size(), listed + 39);
    EXPECT_EQ(vt_test::InotifyWatches(), few);
    for (int i = 0; i < 40; ++i)
        fs::remove_all(skills + "/watched-" + std::to_string(i));
}

}  // namespace
