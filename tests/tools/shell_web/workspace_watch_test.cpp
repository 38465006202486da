// The workspace manifest of commands run outside the sandbox, now built from change notifications:
// each way a command can create, rewrite, replace, move or merely touch a file gives the manifest
// a pair of full scans would give, and a command that changed nothing, in a folder larger than
// the old scan cap, gets no text at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/tools/shell_web/shell_run.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/workspace_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace workspace_delta;

// A working folder of `filler` files beside the ones the rows act on, and a file outside it.
std::string MakeWorkspace(int filler = 10)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    for (int i = 0; i < filler; ++i)
        EXPECT_TRUE(vt_test::WriteFile(ws + "/many/f" + std::to_string(i) + ".txt", "x"));
    for (const char* file : {"old.txt", "keep/k.txt", "dir1/f.txt", "node_modules/m.js", ".git/HEAD"})
        EXPECT_TRUE(vt_test::WriteFile(ws + "/" + file, "a\n"));
    // An old time, so that a write in the same clock tick still moves it.
    fs::last_write_time(ws + "/old.txt", fs::last_write_time(ws + "/old.txt") - std::chrono::hours(1));
    EXPECT_TRUE(vt_test::WriteFile(ws + "/../outside-" + fs::path(ws).filename().string(), "o\n"));
    return ws;
}

CmdResult RunOutside(const std::string& command, const std::string& cwd,
                     std::shared_ptr<FolderWatch> watch = nullptr)
{
    return vt_test::RunShellIn(command, cwd, ShellSandbox::kNever, std::move(watch));
}

TEST(WorkspaceWatch, ManifestFollowsWhatTheCommandChanged)
{
    struct Row {
        std::string command;
        std::string manifest;
        int filler = 10;
    };
    const std::string kHead = "[workspace changes]\n";
    const std::vector<Row> rows = {
        // Past the old scan cap of 2,000 files.
        {"true", "", 2500},
        {"cat old.txt many/f1.txt > /dev/null; ls -R > /dev/null", "", 2500},
        {"echo x > new.txt", kHead + "created: new.txt (2 B)\n", 2500},
        {"echo x >> old.txt", kHead + "modified: old.txt\n"},
        {": >> old.txt", ""},  // opened for writing, nothing written
        {"chmod 600 old.txt", ""},
        {"touch old.txt", kHead + "modified: old.txt\n"},
        // Only the time set back, like a change of mode: the data is as it was.
        {"touch -d 2000-01-01 old.txt", ""},
        {"sed -i s/a/b/ old.txt", kHead + "modified: old.txt\n"},  // a new file renamed over it
        {"rm old.txt && echo y > old.txt", kHead + "modified: old.txt\n"},
        {"mkdir -p sub/deep && echo x > sub/deep/f.txt && echo y > sub/g.txt",
         kHead + "created: sub/deep/f.txt (2 B)\ncreated: sub/g.txt (2 B)\n"},
        {"mv dir1 dir2", kHead + "created: dir2/f.txt (2 B)\n"},
        {"mv ../outside-$(basename $PWD) in.txt", kHead + "created: in.txt (2 B)\n"},
        {"echo x > keep/new.txt && echo y > many/f7.txt",
         kHead + "created: keep/new.txt (2 B)\nmodified: many/f7.txt\n"},
        {"echo x > node_modules/n.js && echo x > .git/x && ln -s old.txt link && mkfifo pipe", ""},
        {"rm many/f3.txt", ""},  // files that disappeared are not reported
        {"for i in {1..20}; do echo $i > n$i.log; done",
         kHead + "created: n1.log (2 B)\ncreated: n10.log (3 B)\ncreated: n11.log (3 B)\ncreated: n12.log (3 B)\n"
             "created: n13.log (3 B)\ncreated: n14.log (3 B)\ncreated: n15.log (3 B)\ncreated: n16.log (3 B)\n"
             "created: n17.log (3 B)\ncreated: n18.log (3 B)\ncreated: n19.log (3 B)\ncreated: n2.log (2 B)\n"
             "...and 8 more created file(s)\n"},
    };
    for (const Row& row : rows) {
        const std::string ws = MakeWorkspace(row.filler);
        const CmdResult r = RunOutside(row.command, ws);
        EXPECT_EQ(r.exit_code, 0) << row.command << "\n" << r.stderr;
        EXPECT_EQ(r.stdout, row.manifest) << row.command;
        // A card for each created file, as before.
        const size_t created = row.manifest.find("created:") == std::string::npos ? 0 : 1;
        EXPECT_EQ(r.presented_files.empty(), created == 0) << row.command;
    }
}

// More changes than the notification queue holds: the folders are listed again, nothing is lost.
TEST(WorkspaceWatch, LostNotificationsFallBackToAListing)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    ASSERT_TRUE(vt_test::WriteFile(ws + "/old.txt", "a\n"));
    const CmdResult r = RunOutside("for i in {1..20000}; do : > f$i; done && echo x >> old.txt", ws);
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_NE(r.stdout.find("...and 19988 more created file(s)\nmodified: old.txt\n"), std::string::npos) << r.stdout;
    EXPECT_EQ(r.stdout.find("capped"), std::string::npos) << r.stdout;
}

// A tree past the cap: the notice comes with changes only, and names the cap in force.
TEST(WorkspaceWatch, CapNoticeOnlyWithChanges)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(vt_test::WriteFile(ws + "/deep/f" + std::to_string(i), "x"));
    ASSERT_TRUE(vt_test::WriteFile(ws + "/top.txt", "x"));
    FolderWatch watch(5);
    ASSERT_TRUE(watch.Begin(ws));
    Changes changes = watch.Collect();
    EXPECT_EQ(FormatManifest(changes.delta, changes.after, ws, 5), "");
    ASSERT_TRUE(watch.Begin(ws));
    ASSERT_TRUE(vt_test::WriteFile(ws + "/new.txt", "xy"));
    changes = watch.Collect();
    EXPECT_EQ(FormatManifest(changes.delta, changes.after, ws, 5),
              "[workspace changes]\ncreated: new.txt (2 B)\n"
              "(workspace scan capped at 5 entries; changes beyond the cap may be missing)\n");
}

// One watch kept from command to command, as a window keeps it, while the folder also changes
// between commands: each command reports what it did, and only that.
TEST(WorkspaceWatch, AKeptWatchFollowsChangesBetweenCommands)
{
    const std::string ws = MakeWorkspace();
    struct Step {
        std::string between;  // done outside any command
        std::string command;
        std::string manifest;
    };
    const std::string kHead = "[workspace changes]\n";
    const std::vector<Step> steps = {
        {"", "true", ""},
        {"echo y >> old.txt; echo z > between.txt", "true", ""},
        {"", "echo x >> between.txt", kHead + "modified: between.txt\n"},
        {"mkdir -p made/inner && echo a > made/inner/a.txt", "echo b > made/inner/b.txt && echo c >> made/inner/a.txt",
         kHead + "created: made/inner/b.txt (2 B)\nmodified: made/inner/a.txt\n"},
        {"rm -r made && mv keep kept", "echo d > kept/k.txt && echo e > kept/new.txt",
         kHead + "created: kept/new.txt (2 B)\nmodified: kept/k.txt\n"},
        {"rm between.txt", "echo f > between.txt", kHead + "created: between.txt (2 B)\n"},
        {"", "mkdir node_modules/deeper && echo g > node_modules/deeper/x.js", ""},
    };
    const auto watch = std::make_shared<FolderWatch>();
    for (const Step& step : steps) {
        if (!step.between.empty())
            ASSERT_EQ(std::system(("cd '" + ws + "' && " + step.between).c_str()), 0) << step.between;
        const CmdResult r = RunOutside(step.command, ws, watch);
        EXPECT_EQ(r.exit_code, 0) << step.command << "\n" << r.stderr;
        EXPECT_EQ(r.stdout, step.manifest) << step.between << " / " << step.command;
    }
}

}  // namespace
