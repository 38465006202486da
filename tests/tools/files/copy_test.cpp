#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/base/vt_sha256.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/copy.h"

namespace fs = std::filesystem;
using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

struct CopyTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
    std::string Read(const std::string& name) const { return vt_test::ReadFile(ws.cwd + "/" + name); }
};

TEST_F(CopyTest, CopiesNewAndReplacesOnlyWithTheOverwriteWord)
{
    ws.Write("a.txt", "one\ntwo");
    CopyResult copied = CopyFileExact("a.txt\n\n  b.txt ", ws.ctx);
    EXPECT_EQ(copied.error, "");
    EXPECT_EQ(ChipsBeforeElapsed(copied), (Chips{"copied", "7 B", "verified"}));
    EXPECT_EQ(copied.body, "Copied 7 bytes\nFrom: " + ws.cwd + "/a.txt\nTo:   " + ws.cwd + "/b.txt\nSHA-256: " +
                               vt_sha256::HexDigestOf("one\ntwo") +
                               "\nVerified: the destination's SHA-256 matches the source (byte-identical).\n");
    EXPECT_EQ(copied.line_count, 2);
    EXPECT_EQ(copied.presented_name, "b.txt");

    ws.Write("c.txt", "new");
    CopyResult refused = CopyFileExact("c.txt\nb.txt", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(refused), Chips{"exists"});
    EXPECT_EQ(refused.error, "File or directory already exists: " + ws.cwd +
                                 "/b.txt.\nSet overwrite to true (native) or add a third line \"overwrite\" (text form) "
                                 "to replace it.");
    EXPECT_EQ(Read("b.txt"), "one\ntwo");
    EXPECT_EQ(ChipsBeforeElapsed(CopyFileExact("c.txt\nb.txt\nfalse", ws.ctx)), Chips{"exists"});

    CopyResult replaced = CopyFileExact("c.txt\nb.txt\nOverwrite=True", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(replaced), (Chips{"overwritten", "3 B", "verified"}));
    EXPECT_TRUE(replaced.body.starts_with("Replaced 3 bytes\n"));
    EXPECT_EQ(Read("b.txt"), "new");

    // The overwrite word on a new destination is still a plain copy.
    CopyResult fresh = CopyFileExact("c.txt\nd.txt\noverwrite", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(fresh), (Chips{"copied", "3 B", "verified"}));
    EXPECT_TRUE(fresh.body.starts_with("Copied 3 bytes\n"));
}

TEST_F(CopyTest, EmptyBinaryAndCaseDistinctCopies)
{
    ws.Write("empty", "");
    CopyResult empty = CopyFileExact("empty\nempty2", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(empty), (Chips{"copied", "empty", "verified"}));
    EXPECT_TRUE(empty.body.starts_with("Copied 0 bytes\n"));
    EXPECT_EQ(empty.line_count, 0);

    std::string binary;
    for (int i = 0; i < 1000; ++i)
        binary += static_cast<char>(i % 256);
    ws.Write("bin.dat", binary);
    EXPECT_EQ(CopyFileExact("bin.dat\n'copy of bin.dat'", ws.ctx).error, "");
    EXPECT_EQ(Read("copy of bin.dat"), binary);

    EXPECT_EQ(CopyFileExact("bin.dat\n" + ws.cwd + "//bin.dat", ws.ctx).error,
              "Source and destination are the same file: " + ws.cwd + "/bin.dat");
    // Names differ by case on this file system: two files.
    EXPECT_EQ(CopyFileExact("bin.dat\nBIN.dat", ws.ctx).error, "");
}

TEST_F(CopyTest, SourceRefusals)
{
    fs::create_directory(ws.cwd + "/dir");
    const std::string fifo = ws.cwd + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string arg;
        std::string error;
    } cases[] = {
        {"only-one", "copy needs the source path on line 1 and the destination path on line 2 (optional line 3: "
                     "overwrite). Native calls use {source, destination, overwrite}."},
        {"dir\nx", "copy takes one file, not a directory: " + ws.cwd + "/dir"},
        {"missing\nx", "Source file not found: " + ws.cwd + "/missing"},
        {"pipe\nx", "Source is not a regular file (pipe, socket or device): " + fifo},
        {"/dev/zero\nx", "Source is not a regular file (pipe, socket or device): /dev/zero"},
    };
    for (const auto& c : cases) {
        CopyResult r = CopyFileExact(c.arg, ws.ctx);
        EXPECT_EQ(ChipsBeforeElapsed(r), Chips{"failed"}) << c.arg;
        EXPECT_EQ(r.error, c.error) << c.arg;
    }
    EXPECT_FALSE(fs::exists(ws.cwd + "/x"));
}

TEST_F(CopyTest, SixtyFourMebibytesIsTheLimit)
{
    ws.Sparse("exact.bin", 67108864);
    CopyResult exact = CopyFileExact("exact.bin\nexact-copy.bin", ws.ctx);
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(fs::file_size(ws.cwd + "/exact-copy.bin"), 67108864u);
    fs::remove(ws.cwd + "/exact-copy.bin");

    ws.Sparse("over.bin", 67108865);
    CopyResult over = CopyFileExact("over.bin\nover-copy.bin", ws.ctx);
    EXPECT_EQ(over.error, "Source is 64.00 MB, above the copy limit of 64.00 MB. Use cp through the shell tool for "
                          "large files (it needs approval).");
    EXPECT_FALSE(fs::exists(ws.cwd + "/over-copy.bin"));
}

}  // namespace
