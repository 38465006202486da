/*
 * Runs ListDirectory on folders built in a temporary workspace and compares the text body, the
 * chips and the error of the result. The exact column positions matter here, because the second
 * test cuts sizes out of the rows by offset and the third derives byte counts from the row width.
 * A failed listing puts its message in the error and leaves a "failed" chip.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/ls.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

// 2024-03-14 21:05 UTC.
constexpr time_t kStamp = 1710450300;

// Call it after the entry has its final content, since a later write would move the time again. A
// link would get the stamp itself, not its target.
void Stamp(const std::string& path)
{
    const timeval times[2] = {{kStamp, 0}, {kStamp, 0}};
    ::lutimes(path.c_str(), times);
}

class LsTest : public ::testing::Test {
protected:
    vt_test::ChatWorkspace ws;
};

TEST_F(LsTest, RowsAreAlignedFoldersFirst)
{
    const std::string dir = ws.cwd + "/listing";
    std::filesystem::create_directories(dir + "/a");
    Stamp(dir + "/a");
    Stamp(ws.Write("listing/B.txt", std::string(1536, 'b')));
    const LsResult r = ListDirectory("listing", ws.ctx);
    // The name column is 20 wide and the size column 10, right-aligned, with two spaces between
    // columns. "B.txt" takes 5, so 15 pad it, and "1.5 KB" (1536 / 1024) takes 6, so 4 precede it.
    EXPECT_EQ(r.body, "a/" + std::string(18 + 2 + 10 + 2, ' ') + "2024-03-14 21:05\n" +
                      "B.txt" + std::string(15 + 2 + 4, ' ') + "1.5 KB  2024-03-14 21:05\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (Chips{"2 entries"}));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body_language, "");

    const LsResult cwd = ListDirectory("", ws.ctx);
    EXPECT_EQ(cwd.body.substr(0, 10), "listing/  ");
}

TEST_F(LsTest, OrderSizesAndLinks)
{
    const std::string dir = ws.cwd + "/mixed";
    // Sorting ignores case first and settles ties by byte value, so "Ab" comes before "aB".
    for (const char* name : {"b", "a1", "A", "aB", "Ab", ".hidden"})
        ws.Write(std::string("mixed/") + name, "");
    // One byte under 1 MB still counts in KB and rounds up to 1024.0; the unit is chosen before
    // rounding.
    ws.Write("mixed/k.bin", std::string(1048575, 'k'));
    ws.Sparse("mixed/m.bin", 1048576);
    ws.Sparse("mixed/g.bin", 1073741824LL * 3);
    std::filesystem::create_directories(dir + "/z-target");
    ::symlink((dir + "/z-target").c_str(), (dir + "/folder-link").c_str());
    ::symlink("/nonexistent/x", (dir + "/dangling").c_str());
    const LsResult r = ListDirectory("mixed", ws.ctx);
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    for (size_t pos = 0; pos < r.body.size();) {
        const size_t end = r.body.find('\n', pos);
        const std::string row = r.body.substr(pos, end - pos);
        names.push_back(row.substr(0, row.find(' ')));
        // Offset 22 is the 20-wide name plus its two-space gap.
        sizes.push_back(row.substr(22, 10));
        pos = end + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"folder-link/", "z-target/", ".hidden", "A", "a1", "Ab", "aB", "b",
                                               "dangling", "g.bin", "k.bin", "m.bin"}));
    // A dangling link sorts among the files and shows the length of its target text:
    // "/nonexistent/x" is 14 bytes.
    EXPECT_EQ(sizes[8], "      14 B");
    EXPECT_EQ(sizes[9], "   3.00 GB");
    EXPECT_EQ(sizes[10], " 1024.0 KB");
    EXPECT_EQ(sizes[11], "   1.00 MB");
}

TEST_F(LsTest, CapAndBudgetCutTheListing)
{
    // One entry above the cap of 500, with names of equal length.
    for (int i = 0; i < 501; ++i)
        ws.Write("many/f" + std::to_string(1000 + i), "");
    ws.ctx.context_tokens = 200000;
    const LsResult capped = ListDirectory("many", ws.ctx);
    EXPECT_TRUE(capped.body.ends_with("\n\n[... truncated: showing 500 of 501 entries ...]\n")) << capped.body;
    EXPECT_EQ(ChipsBeforeElapsed(capped), (Chips{"501 entries", "truncated"}));

    ws.ctx.context_tokens = 3000;
    const LsResult budget = ListDirectory("many", ws.ctx);
    // Rows are 20 + 2 + 10 + 2 + 16 + 1 = 51 bytes: 80 of them fit 4096 bytes.
    EXPECT_TRUE(budget.body.ends_with("\n\n[... truncated: showing 80 of 501 entries to fit model context "
                                      "(ctx=3000 tokens) ...]\n"))
        << budget.body.substr(budget.body.size() - 120);
    // The match starts at the newline ending row 80, hence the minus one: 4080 - 1 = 4079.
    EXPECT_EQ(budget.body.find("\n\n[..."), 80u * 51u - 1);
}

TEST_F(LsTest, EmptyFoldersAndFailures)
{
    std::filesystem::create_directories(ws.cwd + "/empty");
    const LsResult empty = ListDirectory("empty", ws.ctx);
    const std::string hint_end = "not a clue to where the user's files actually live.\n";
    const size_t hint_size = empty.body.find(hint_end) + hint_end.size();
    EXPECT_EQ(hint_size, 404u);
    EXPECT_TRUE(empty.body.starts_with("HINT: this directory is empty.  If the user"));
    EXPECT_EQ(empty.body.substr(hint_size), "(empty directory: " + ws.cwd + "/empty)\n");
    EXPECT_EQ(ChipsBeforeElapsed(empty), (Chips{"0 entries"}));

    ws.Write("file.txt", "x");
    EXPECT_EQ(ListDirectory("file.txt", ws.ctx).error, "Not a directory (is a file): " + ws.cwd + "/file.txt");
    const LsResult missing = ListDirectory("nope", ws.ctx);
    EXPECT_EQ(missing.error, "Directory not found: " + ws.cwd + "/nope");
    EXPECT_EQ(ChipsBeforeElapsed(missing), (Chips{"failed"}));
    std::filesystem::create_directories(ws.chat + "/Documents");
    EXPECT_EQ(ChipsBeforeElapsed(ListDirectory("Documents", ws.ctx)), (Chips{"conversation lane", "0 entries"}));

    // Root ignores permission bits, so the folder would still be readable.
    if (::geteuid() != 0) {
        std::filesystem::create_directories(ws.cwd + "/locked");
        ::chmod((ws.cwd + "/locked").c_str(), 0);
        EXPECT_EQ(ListDirectory("locked", ws.ctx).error,
                  "Could not read directory: " + ws.cwd + "/locked (access denied)");
        ::chmod((ws.cwd + "/locked").c_str(), 0755);
    }
}

}  // namespace
