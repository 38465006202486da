// The Skills folder and the once-per-run move of flat "*.workflow.md" files into folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;
using project_fixture::Tree;
using Files = std::vector<std::string>;

// Each case runs the move on a small tree of files and compares the whole tree afterwards, so
// files that must stay put are checked as strictly as those that move.
TEST(SkillsRoot, MovesFlatFilesIntoFoldersOnce)
{
    struct Case {
        const char* what;
        Files before;  // relative to the user root
        Files after;
    };
    // An existing folder blocks the move only if it holds something: x/keep.txt leaves both x
    // files flat, while the empty y/ is filled. In the legacy case tool.py moves over to Skills,
    // but b.py stays in Workflows because Skills/b.py is already there and must not be
    // overwritten.
    const Case cases[] = {
        {"flat Skill with helper",
         {"Skills/weekly-report.workflow.md", "Skills/weekly-report.py"},
         {"Skills/weekly-report/SKILL.md", "Skills/weekly-report/weekly-report.py"}},
        {"suffix in any case",
         {"Skills/Plan.WORKFLOW.MD", "Skills/Plan.py"},
         {"Skills/Plan/Plan.py", "Skills/Plan/SKILL.md"}},
        {"folder of that name exists",
         {"Skills/x.workflow.md", "Skills/x.py", "Skills/x/keep.txt"},
         {"Skills/x.py", "Skills/x.workflow.md", "Skills/x/keep.txt"}},
        {"an empty folder of that name, left by a move a kill cut short",
         {"Skills/y.workflow.md", "Skills/y.py", "Skills/y/"},
         {"Skills/y/SKILL.md", "Skills/y/y.py"}},
        {"bare suffix and lone helper stay",
         {"Skills/.workflow.md", "Skills/tool.py"},
         {"Skills/.workflow.md", "Skills/tool.py"}},
        {"legacy user-root folder",
         {"Workflows/a.workflow.md", "Workflows/tool.py", "Workflows/notes.txt", "Workflows/b.py", "Skills/b.py",
          "Workflows/chat_1/x.json"},
         {"Skills/a/SKILL.md", "Skills/b.py", "Skills/tool.py", "Workflows/b.py", "Workflows/chat_1/x.json",
          "Workflows/notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home per case: each run of the program migrates a Skills folder once.
        const std::string home = vt_test::MakeTempDir("home");
        ::setenv("HOME", home.c_str(), 1);
        const std::string root = home + "/Vantorell";
        // The flat files have to exist before the first call below, since that call uses up the
        // one move for this home.
        for (const std::string& f : c.before)
            Make(root, {f});
        ASSERT_TRUE(ProjectManager::EnsureSkillsRoot());
        Files after = c.after;
        // Tree gives its paths in sorted order, so the rows of the table may list theirs in any
        // order.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Tree(root), after);
        // Nothing is lost: every file keeps its bytes under its new name.
        if (fs::exists(root + "/Skills/weekly-report/SKILL.md")) {
            // The fixture writes each file's original path as its content, which shows which file
            // ended up here. Only the first case has this file.
            EXPECT_EQ(vt_test::ReadFile(root + "/Skills/weekly-report/SKILL.md"),
                      "content of Skills/weekly-report.workflow.md");
        }

        // Later flat files wait for the next run.
        Make(root, {"Skills/late.workflow.md"});
        // The second call still succeeds, but neither it nor the listing after it may move the
        // late file.
        ASSERT_TRUE(ProjectManager::EnsureSkillsRoot());
        ProjectManager::ListSkills();
        EXPECT_TRUE(fs::exists(root + "/Skills/late.workflow.md"));
    }
}

TEST(SkillsRoot, ProjectWorkflowsMigrateAtFirstUseAfterTheyExist)
{
    const std::string root = project_fixture::MakeProject("Flat");
    // No Workflows folder yet: nothing is claimed.
    EXPECT_TRUE(ProjectManager::ListProjectWorkflows(root).empty());
    // The listing above found no folder and must not have used up the project's one move, or these
    // files would stay flat.
    Make(root, {"Workflows/weekly.workflow.md", "Workflows/weekly.py"});
    // The workflow is still listed under its flat name although the file is now
    // weekly/WORKFLOW.md.
    EXPECT_EQ(project_fixture::Names(ProjectManager::ListProjectWorkflows(root)),
              (Files {"weekly.workflow.md"}));
    EXPECT_EQ(Tree(root + "/Workflows"), (Files {"weekly/WORKFLOW.md", "weekly/weekly.py"}));
    Make(root, {"Workflows/second.workflow.md"});
    // Listing the scripts must not start a second move either, so the new file stays flat.
    ProjectManager::ListProjectWorkflowScripts(root);
    EXPECT_TRUE(fs::exists(root + "/Workflows/second.workflow.md"));
}

TEST(SkillsRoot, ConcurrentFirstUseMigratesEachFolderOnce)
{
    constexpr int kRounds = 40;
    constexpr int kFlat = 12;
    for (int round = 0; round < kRounds; ++round) {
        // A new home gives each round an unmigrated folder to race for. HOME is changed only while
        // no worker thread runs, as setenv is not safe beside threads that read the environment.
        const std::string home = vt_test::MakeTempDir("race");
        ::setenv("HOME", home.c_str(), 1);
        const std::string skills = home + "/Vantorell/Skills";
        for (int i = 0; i < kFlat; ++i)
            Make(skills, {"s" + std::to_string(i) + ".workflow.md", "s" + std::to_string(i) + ".py"});
        // The two threads come in through different calls, so whichever is first does the move and
        // the other must cope with it.
        std::thread gui([] { ProjectManager::EnsureSkillsRoot(); ProjectManager::ListSkills(); });
        std::thread worker([] { ProjectManager::ListSkillScripts(); ProjectManager::ListSkills(); });
        gui.join();
        worker.join();
        Files expected;
        for (int i = 0; i < kFlat; ++i) {
            const std::string s = "s" + std::to_string(i);
            expected.push_back(s + "/SKILL.md");
            expected.push_back(s + "/" + s + ".py");
        }
        // Sorting is needed because the loop counts numerically, while in string order s10 comes
        // before s2.
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Tree(skills), expected) << "round " << round;
        // Twelve Skills must be listed, so none was lost or entered twice by the race.
        ASSERT_EQ(ProjectManager::ListSkills().size(), static_cast<std::size_t>(kFlat));
    }
}

}  // namespace
