// Files a user script produced become cards: named on "artifact:" lines, or found new in the
// chat's folders after the run with a manifest for the model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/base/file_clock.h"
#include "tests/tools/python/python_test_support.h"
#include "tools/python/created_files.h"

namespace {

// Gives each test a chat tree with one file, old.txt, that is certain to be older than any run the
// test makes.
class CreatedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = python_test::MakeChatTree();
        vt_test::WriteFile(tree.workspace + "/old.txt", "old\n");
        // Let the file system's clock move past the file's status-change time: it predates every run.
        struct stat st {};
        ASSERT_EQ(::stat((tree.workspace + "/old.txt").c_str(), &st), 0);
        // Whole nanoseconds since the epoch, the unit NowNs is compared in. The cast comes before
        // the multiplication so that it is done in 64 bits.
        const int64_t changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        // The clock must be strictly past the change time. On a file system with coarse time
        // stamps, old.txt could otherwise carry the same time as the run and count as new.
        ASSERT_TRUE(vt_test::WaitUntil([&] { return vt_file_clock::NowNs(tree.workspace) > changed; }))
            << "the file system's clock never passed the status-change time of " << tree.workspace << "/old.txt";
    }
    // A run that succeeded with the given output; tests of a failed run change the exit code
    // afterwards.
    PythonRunResult Ok(const std::string& out = "")
    {
        PythonRunResult r("python_run_script");
        r.exit_code = 0;
        r.stdout_text = out;
        return r;
    }
    python_test::ChatTree tree;
};

TEST_F(CreatedFilesTest, NewFilesGetCardsAndAManifest)
{
    // The snapshot has to come before the files are written, since whatever it already lists is
    // not new.
    const PythonRunSnapshot before = SnapshotPythonRunArtifactFiles(tree.workspace, "");
    // Starting at 10 keeps all numbers at two digits, so f10 to f24 sort the same by name and by
    // number and the first 12 are f10 to f21.
    for (int i = 0; i < 15; ++i)
        vt_test::WriteFile(tree.chat + "/Documents/f" + std::to_string(10 + i) + ".md", "x\n");
    vt_test::WriteFile(tree.workspace + "/empty.txt", "");
    // Files in these folders must appear neither as cards nor in the manifest's counts.
    for (const char* skipped : {"node_modules", ".git", "__pycache__", "venv", "site-packages", "System"})
        vt_test::WriteFile(tree.workspace + "/" + skipped + "/hidden.txt", "x\n");
    PythonRunResult r = Ok("done");
    AttachNewFilesUnderVantorell(r, before, tree.workspace, "");
    ASSERT_EQ(r.artifacts.size(), 12u);
    EXPECT_EQ(r.artifacts[0].display_name, "f10.md");
    EXPECT_EQ(r.artifacts[0].language, "markdown");
    EXPECT_EQ(r.artifacts[0].line_count, 1);
    // The two counts differ on purpose. Cards go to non-empty files, so 15 - 12 = 3 are left over;
    // the manifest also counts empty.txt, so it has 16 - 12 = 4 more.
    std::string expected = "done\r\n[Vantorell: 3 more created file(s) exist but only the first 12 got artifact "
                           "cards.]\r\n\r\n[workspace changes]\r\n";
    for (int i = 0; i < 12; ++i)
        expected += "created: " + tree.chat + "/Documents/f" + std::to_string(10 + i) + ".md\r\n";
    expected += "...and 4 more created file(s)\r\n";
    EXPECT_EQ(r.stdout_text, expected) << "15 documents and the empty file are new; the empty one is uncarded";
}

TEST_F(CreatedFilesTest, OldFilesAreNeverReportedAsCreated)
{
    const PythonRunSnapshot before = SnapshotPythonRunArtifactFiles(tree.workspace, "");
    // A file missing from the first walk (as when the per-tree cap cut it) but older than the run.
    PythonRunSnapshot partial = before;
    // With the list emptied, old.txt looks unknown, and only its age can keep it from being
    // reported. This is what the wait in SetUp is for.
    partial.Clear();
    PythonRunResult r = Ok();
    AttachNewFilesUnderVantorell(r, partial, tree.workspace, "");
    EXPECT_TRUE(r.artifacts.empty());
    // rfind with position 0 matches at the very start only, so no blank line may come before the
    // heading when the script printed nothing.
    EXPECT_EQ(r.stdout_text.rfind("[workspace changes]\r\nno new files were detected", 0), 0u)
        << "an empty output starts with the manifest";
}

TEST_F(CreatedFilesTest, SnapshotHoldsEachRegularFileOnce)
{
    const std::string outside = vt_test::MakeTempDir("outside");
    vt_test::WriteFile(outside + "/far.txt", "x\n");
    vt_test::WriteFile(tree.chat + "/Documents/B.md", "x\n");
    vt_test::WriteFile(tree.chat + "/Documents/a.md", "x\n");
    vt_test::WriteFile(tree.workspace + "/deep/er/z.csv", "x\n");
    vt_test::WriteFile(tree.workspace + "/.git/config", "x\n");
    // A linked folder and a linked file, both leading out of the chat. Following either would put
    // far.txt in the snapshot.
    ASSERT_EQ(::symlink(outside.c_str(), (tree.workspace + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/far.txt").c_str(), (tree.workspace + "/far.txt").c_str()), 0);
    // Opening a FIFO for reading can block until a writer appears, so the walk must pick regular
    // files by type.
    ASSERT_EQ(::mkfifo((tree.workspace + "/pipe").c_str(), 0600), 0);

    // The Workspace and the lanes lie inside the chat folder: one walk, no file twice.
    const PythonRunSnapshot s = SnapshotPythonRunArtifactFiles(tree.workspace, "");
    // B.md, a.md, z.csv and old.txt; the .git file, both links and the pipe are left out.
    EXPECT_EQ(s.size(), 4u) << "links, a FIFO and skipped folders are left out";
    for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
             {tree.chat + "/Documents", "B.md"},
             {tree.chat + "/Documents", "a.md"},
             {tree.workspace + "/deep/er", "z.csv"},
             {tree.workspace, "old.txt"}})
        EXPECT_TRUE(s.Contains(folder, name)) << folder << "/" << name;
    // Names must match in full: neither a shortened nor a lengthened one is found. The folder is
    // matched as written too, so a trailing slash makes it a different folder.
    EXPECT_FALSE(s.Contains(tree.workspace, "old.tx"));
    EXPECT_FALSE(s.Contains(tree.workspace, "old.txt2"));
    EXPECT_FALSE(s.Contains(tree.workspace + "/", "old.txt"));
    EXPECT_FALSE(s.Contains(tree.workspace, "far.txt"));
}

TEST_F(CreatedFilesTest, ExplicitArtifactLines)
{
    const std::string csv = tree.workspace + "/export.csv";
    vt_test::WriteFile(csv, "a,b\n1,2\n");
    vt_test::WriteFile(tree.workspace + "/report.md", "# r\n");
    vt_test::WriteFile(tree.workspace + "/empty.md", "");
    const std::string outside = vt_test::MakeTempDir("outside") + "/x.txt";
    vt_test::WriteFile(outside, "x\n");
    const std::string huge = tree.workspace + "/huge.bin";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    // One byte over 25 MiB (25*1024*1024 = 26214400). ftruncate sets the size without writing that
    // much data.
    ASSERT_EQ(::ftruncate(fd, 26214401), 0);
    ::close(fd);

    // Covers the forms a script may print: a capital letter, CR LF, a relative or absolute path,
    // backticks and a remark in brackets. The files that are outside, empty or too large get no
    // card, and the second mention of report.md adds none.
    PythonRunResult r = Ok("Artifact: report.md\r\nartifact: `" + csv + "` (CSV export)\nartifact: " + outside +
                           "\nartifact: empty.md\nartifact: huge.bin\nOutput artifact: report.md (v2)\n");
    ASSERT_TRUE(AttachExplicitPythonRunArtifacts(r, tree.workspace, ""));
    ASSERT_EQ(r.artifacts.size(), 2u);
    // The relative name was resolved against the workspace, and cards keep the order of the lines.
    EXPECT_EQ(r.artifacts[0].disk_path, tree.workspace + "/report.md");
    EXPECT_EQ(r.artifacts[0].language, "markdown");
    EXPECT_EQ(r.artifacts[1].disk_path, csv);
    EXPECT_EQ(r.artifacts[1].language, "csv");

    PythonRunResult failed = Ok("artifact: report.md\n");
    // The line names a valid file, so the exit code alone must stop the card.
    failed.exit_code = 1;
    EXPECT_FALSE(AttachExplicitPythonRunArtifacts(failed, tree.workspace, ""));
    // Lines that match but yield no card count as nothing attached, hence false.
    PythonRunResult only_bad = Ok("artifact: " + outside + "\nartifact: empty.md\n");
    EXPECT_FALSE(AttachExplicitPythonRunArtifacts(only_bad, tree.workspace, ""));
}

}  // namespace
