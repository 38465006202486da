// The grep engine: walk order and pruning, binary and size limits, context groups, caps, the
// byte budget, the literal-text hint and objects that are not regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/tool_grep.h"

namespace {

using vt_test::ChipsBeforeElapsed;

// gtest builds a new fixture for each test, so every test starts with its own workspace and may
// change ws_.ctx without affecting the others.
class Grep : public ::testing::Test {
protected:
    // Runs the search to its end on the calling thread, with a fresh flag that stays false
    // throughout. The echo is built from the pattern alone, so it does not show the context count.
    GrepResult Search(const std::string& pattern, const std::string& target, int context = 0)
    {
        return RunGrepSearch(pattern, target, "/grep " + pattern, ws_.ctx, context,
                             std::make_shared<std::atomic<bool>>(false));
    }
    std::string Numbered(int count, const std::map<int, std::string>& special = {})
    {
        std::string text;
        for (int i = 1; i <= count; ++i) {
            auto it = special.find(i);
            text += (it == special.end() ? "line " + std::to_string(i) : it->second) + "\n";
        }
        return text;
    }
    vt_test::ChatWorkspace ws_;
};

TEST_F(Grep, FilesInByteOrderBeforeFoldersAndPrunedFolders)
{
    // The names are chosen to tell byte order from alphabetical order: '.' (0x2e) sorts before 'B'
    // (0x42), which sorts before 'a' (0x61). A dot file is searched although a dot folder is
    // pruned.
    ws_.Write("a.txt", "needle a\n");
    ws_.Write("B.txt", "needle B\r\n");
    ws_.Write("c.txt", "x\nneedle c needle\n");
    ws_.Write("sub/d.txt", "needle d\n");
    ws_.Write(".hidden", "needle hidden\n");
    ws_.Write("node_modules/x.txt", "needle nm\n");
    ws_.Write(".git/y.txt", "needle git\n");
    const GrepResult r = Search("needle", ws_.cwd);
    // The carriage return of B.txt is not shown, and sub/d.txt comes after all the files beside
    // its folder.
    EXPECT_EQ(r.body, ".hidden:1: needle hidden\nB.txt:1: needle B\na.txt:1: needle a\nc.txt:2: needle c needle\n"
                      "sub/d.txt:1: needle d\n\n[2 directories were pruned from the walk and NOT searched: .git, "
                      "node_modules (dot-directories and build/cache names such as node_modules, bin, obj, Debug, "
                      "Release). Point grep at one directly if the target lives there.]\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"5 matches", "5 files searched"}));
    EXPECT_EQ(r.command_echo, "/grep needle");
    EXPECT_EQ(r.error, "");
}

TEST_F(Grep, OnlyPrunedFoldersGiveNoMatchesAndTheNotice)
{
    ws_.Write("node_modules/x.txt", "needle\n");
    ws_.Write(".git/y.txt", "needle\n");
    // The link leads to a folder that holds a match. It must neither be followed nor counted, so
    // the notice still speaks of two directories and no file is searched.
    std::filesystem::create_directory_symlink(ws_.cwd + "/node_modules", ws_.cwd + "/link");
    const GrepResult r = Search("needle", ws_.cwd);
    EXPECT_EQ(r.body, "(no matches)\n\n[2 directories were pruned from the walk and NOT searched: .git, node_modules "
                      "(dot-directories and build/cache names such as node_modules, bin, obj, Debug, Release). Point "
                      "grep at one directly if the target lives there.]\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"0 matches", "0 files searched"}));
}

// The pruned folders are named also when something matched, the first twelve by path.
TEST_F(Grep, PrunedFoldersAreNamedBesideMatches)
{
    ws_.Write("a.txt", "needle\n");
    ws_.Write("src/build/x.txt", "needle\n");
    ws_.Write("src/.cache/y.txt", "needle\n");
    const GrepResult r = Search("needle", ws_.cwd);
    // The paths are relative to the target, and src/.cache precedes src/build because '.' sorts
    // before 'b'.
    EXPECT_EQ(r.body, "a.txt:1: needle\n\n[2 directories were pruned from the walk and NOT searched: src/.cache, "
                      "src/build (dot-directories and build/cache names such as node_modules, bin, obj, Debug, "
                      "Release). Point grep at one directly if the target lives there.]\n");
    for (int i = 0; i < 14; ++i)
        ws_.Write("many/.d" + std::to_string(i + 10) + "/z.txt", "needle\n");
    // The folders are .d10 to .d23; two digits in each name make path order equal number order.
    // The twelve named ones end at .d21, which leaves .d22 and .d23 as the "2 more".
    const GrepResult many = Search("needle", ws_.cwd + "/many");
    EXPECT_NE(many.body.find("14 directories were pruned from the walk and NOT searched: .d10, .d11, "),
              std::string::npos)
        << many.body;
    EXPECT_NE(many.body.find(".d21 and 2 more ("), std::string::npos) << many.body;
}

TEST_F(Grep, BinaryProbeAndSizeLimit)
{
    // A NUL at offset 10 lies inside the 4 KiB probe, so this file is skipped as binary and its
    // needle is not reported.
    std::string early(20, 'x');
    early[10] = '\0';
    ws_.Write("early.bin", early + "\nneedle\n");
    // With the seven bytes of "needle\n" in front, this NUL lands at offset 4104, just past the
    // 4096-byte probe, so the file still counts as text.
    std::string late(5000, 'y');
    late[4097] = '\0';
    ws_.Write("late.txt", "needle\n" + late);
    // The 4096 leading letters fill the whole probe, so the zeros that truncate appends cannot
    // make the file look binary. That leaves size as the one thing tested.
    const std::string exact = ws_.Write("exact.txt", std::string(4096, 'z') + "\nneedle\n");
    ASSERT_EQ(::truncate(exact.c_str(), 10485760), 0);  // text first, then zeros up to the limit
    // One byte more than 10 * 1024 * 1024. The limit itself is still accepted, as exact.txt shows,
    // and this file is the first size refused.
    const std::string over = ws_.Write("over.txt", std::string(4096, 'z') + "\nneedle\n");
    ASSERT_EQ(::truncate(over.c_str(), 10485761), 0);
    // A larger file is read in two steps; a match across the first step's end (32 KiB) is found.
    ws_.Write("wide.txt", std::string(32764, 'w') + "\nneedle\n");
    // In wide.txt the needle starts at offset 32765, so three of its letters lie before offset
    // 32768 and three after it.
    const GrepResult r = Search("needle", ws_.cwd);
    EXPECT_EQ(r.body, "exact.txt:2: needle\nlate.txt:1: needle\nwide.txt:2: needle\n\n[2 files were skipped and NOT "
                      "searched: 1 binary, 1 over the 10 MiB per-file limit. A match count says nothing about skipped "
                      "content.]\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"3 matches", "3 files searched", "2 skipped"}));

    // A skipped file named as the target is reported as an error with an empty body. "(no
    // matches)" would wrongly suggest that its content had been looked at.
    const GrepResult bin = Search("needle", ws_.cwd + "/early.bin");
    EXPECT_EQ(bin.body, "");
    EXPECT_EQ(bin.error, "Nothing was searched: early.bin looks like a binary file (a NUL byte within the first 4 KiB), "
                         "and grep only scans text. This is NOT a \"no matches\" result -- the file was never read. To "
                         "read strings embedded in a binary, run it with a version or help flag through the shell tool "
                         "(or strings), or extract them with py.");
    EXPECT_EQ(ChipsBeforeElapsed(bin), (std::vector<std::string>{"failed", "1 skipped"}));
    const GrepResult big = Search("needle", over);
    EXPECT_EQ(big.error, "Nothing was searched: over.txt is larger than grep's 10 MiB per-file limit, so it was never "
                         "read. Narrow the target or slice it with read_range.");
}

TEST_F(Grep, ContextGroups)
{
    ws_.Write("f.txt", Numbered(30, {{5, "hit five"}, {7, "hit seven"}, {20, "hit twenty"}}));
    ws_.Write("g.txt", Numbered(3, {{1, "hit g"}}));
    // With two context lines the hits at 5 and 7 cover 3..7 and 5..9, which merge into one group,
    // 3..9. The hit at 20 covers 18..22 and so starts a new group after "--". Matched lines carry
    // colons and context lines carry dashes.
    GrepResult r = Search("hit", ws_.cwd + "/f.txt", 2);
    EXPECT_EQ(r.body, "f.txt-3- line 3\nf.txt-4- line 4\nf.txt:5: hit five\nf.txt-6- line 6\nf.txt:7: hit seven\n"
                      "f.txt-8- line 8\nf.txt-9- line 9\n--\nf.txt-18- line 18\nf.txt-19- line 19\nf.txt:20: hit twenty\n"
                      "f.txt-21- line 21\nf.txt-22- line 22\n");
    // When the target is a single file, the chips leave out the count of files searched.
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"3 matches", "2 context lines"}));
    r = Search("hit", ws_.cwd, 1);
    EXPECT_EQ(r.body, "f.txt-4- line 4\nf.txt:5: hit five\nf.txt-6- line 6\nf.txt:7: hit seven\nf.txt-8- line 8\n--\n"
                      "f.txt-19- line 19\nf.txt:20: hit twenty\nf.txt-21- line 21\n--\ng.txt:1: hit g\ng.txt-2- line 2\n");
}

TEST_F(Grep, MatchCapAndByteBudgetKeepWholeGroups)
{
    // 600 matching lines exceed the cap of 500. The notice and the chip both give 500, the number
    // collected, and not the number in the file.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "hit\n";
    ws_.Write("many.txt", many);
    GrepResult r = Search("hit", ws_.cwd + "/many.txt");
    EXPECT_NE(r.body.find("many.txt:500: hit\n\n[... truncated: showing 500 of 500 collected matches (match cap 500 hit) "
                          "...]\n"),
              std::string::npos);
    EXPECT_EQ(r.body.find("many.txt:501:"), std::string::npos);
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"500 matches", "truncated"}));

    // 3000 tokens or fewer: a 4096-byte budget. Groups of 3 lines of about 110 bytes each.
    ws_.ctx.context_tokens = 3000;
    std::string wide;
    // Each block has five lines with the hit on the second. The two gap lines keep neighbouring
    // groups from merging, so there are 100 separate groups. At nearly 350 bytes each, separators
    // included, no more than eleven fit in 4096 bytes.
    for (int i = 0; i < 100; ++i)
        wide += std::string(100, 'a') + "\nhit " + std::to_string(i) + std::string(100, 'b') + "\n" +
                std::string(100, 'c') + "\n" + "gap\ngap\n";
    ws_.Write("wide.txt", wide);
    r = Search("hit", ws_.cwd + "/wide.txt", 1);
    // The notice follows an empty line, and the position found is that line's feed. The text
    // before it therefore keeps the line feed of the last group, which the 101-byte comparison
    // below needs.
    const size_t notice = r.body.find("\n[... truncated: showing ");
    // This must stop the test on failure: with npos, substr would return the whole body and the
    // size check would measure the wrong text.
    ASSERT_NE(notice, std::string::npos);
    const std::string groups = r.body.substr(0, notice);
    EXPECT_LE(groups.size(), 4096u);
    EXPECT_EQ(groups.substr(groups.size() - 101), std::string(100, 'c') + "\n");  // the last group is whole
    // All 100 matches were collected, so the byte budget shortens what is shown and not what is
    // counted. The escaped bytes are a dash in UTF-8.
    EXPECT_NE(r.body.find(" of 100 collected matches (ctx byte cap hit \xe2\x80\x94 ctx=3000 tokens) ...]\n"),
              std::string::npos);
}

TEST_F(Grep, LiteralTextHints)
{
    ws_.Write("a.txt", "nothing here\n");
    // The common part stops before the closing bracket, because each case below adds its own
    // ending.
    const std::string head = "(no matches)\n[grep matches literal text only; regex syntax is not interpreted, so '|' "
                             "is not alternation and an escape like '\\(' searches for a backslash. This \"(no "
                             "matches)\" applies only to that exact text.";
    EXPECT_EQ(Search("foo|bar", ws_.cwd + "/a.txt").body, head + " Search the terms separately: 'foo', 'bar'.]\n");
    // The anchors are removed to offer a form that can be searched for literally.
    EXPECT_EQ(Search("^main$", ws_.cwd + "/a.txt").body, head + " Literal form: 'main'.]\n");
    // Empty text between the bars yields no list of terms, just the general hint.
    EXPECT_EQ(Search("a||b", ws_.cwd + "/a.txt").body, head + "]\n");
    // An escaped bar stands for the character itself, so the pattern is offered as one literal and
    // is not split into two terms.
    EXPECT_EQ(Search("a\\|b", ws_.cwd + "/a.txt").body, head + " Literal form: 'a|b'.]\n");
    EXPECT_EQ(Search("plain", ws_.cwd + "/a.txt").body, "(no matches)\n");
}

TEST_F(Grep, ClampMatchLine)
{
    // A line of exactly 200 bytes is left alone. A longer one keeps 197 bytes and gets three dots,
    // which makes 200 again.
    EXPECT_EQ(ClampMatchLine(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(ClampMatchLine(std::string(300, 'a')), std::string(197, 'a') + "...");
    // A three-byte character at offsets 196..198 is not split.
    const std::string euro = std::string(196, 'a') + "\xe2\x82\xac" + std::string(50, 'b');
    // Cutting at 197 would keep one byte of the character, so the cut moves back to 196 and the
    // result has 199 bytes.
    EXPECT_EQ(ClampMatchLine(euro), std::string(196, 'a') + "...");
    // Here the character takes offsets 194..196 and ends exactly at the cut, so it stays.
    const std::string fits = std::string(194, 'a') + "\xe2\x82\xac" + std::string(50, 'b');
    EXPECT_EQ(ClampMatchLine(fits), std::string(194, 'a') + "\xe2\x82\xac" + "...");
}

// A match past byte 197 of a long line is shown with the text around it.
TEST_F(Grep, LongLinesAreClippedAroundTheMatch)
{
    const std::string tail = std::string(300, 'b');
    // The expected texts share one budget of 200 bytes, dots included. In the middle case that is
    // 3 + 94 + 6 + 94 + 3. Near the end of a line the room not needed after the match goes to the
    // text before it: 3 + 189 + 6 + 2. In the last case the window would open at 396 - 94 = 302,
    // the final byte of the three-byte character, so it opens at 303 and shows 93 letters.
    const struct {
        const char* name;
        std::string line;
        size_t at;
        size_t length;
        std::string shown;
    } cases[] = {
        {"early match keeps the start", std::string(100, 'a') + "NEEDLE" + tail, 100, 6,
         std::string(100, 'a') + "NEEDLE" + std::string(91, 'b') + "..."},
        {"middle match", std::string(400, 'a') + "NEEDLE" + tail, 400, 6,
         "..." + std::string(94, 'a') + "NEEDLE" + std::string(94, 'b') + "..."},
        {"match near the end", std::string(400, 'a') + "NEEDLE" + "cc", 400, 6,
         "..." + std::string(189, 'a') + "NEEDLEcc"},
        {"characters are not split", std::string(300, 'a') + "\xe2\x82\xac" + std::string(93, 'e') + "NEEDLE" + tail,
         396, 6, "..." + std::string(93, 'e') + "NEEDLE" + std::string(94, 'b') + "..."},
    };
    for (const auto& c : cases) {
        // Guards the table itself: a wrong offset would make the clipping check compare text
        // around something other than the match.
        ASSERT_EQ(c.line.substr(c.at, c.length), "NEEDLE") << c.name;
        const std::string shown = ClampMatchLineAround(c.line, c.at, c.length);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(shown.size(), 200u) << c.name;
    }
    // The same clipping seen through the engine, which has to pass on where in the line the match
    // was found. The short first line makes the match's line number differ from 1.
    ws_.Write("long.txt", "short\n" + std::string(5000, 'x') + "NEEDLE" + tail + "\n");
    const GrepResult r = Search("NEEDLE", ws_.cwd + "/long.txt");
    EXPECT_EQ(r.body, "long.txt:2: ..." + std::string(94, 'x') + "NEEDLE" + std::string(94, 'b') + "...\n");
    // Output with context lines must clip a matched line around its match too.
    const GrepResult around = Search("NEEDLE", ws_.cwd + "/long.txt", 1);
    EXPECT_NE(around.body.find("long.txt:2: ..." + std::string(94, 'x') + "NEEDLE"), std::string::npos) << around.body;
}

// Literals whose scanned byte is common in the text, or that sit at the buffer's ends, are found
// as often as they occur, once per line.
TEST_F(Grep, LiteralsAreFoundWhateverTheirBytes)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += (i % 700 == 5 ? "eeeeeeeeeeeeZeee" : i == 2000 ? "eeeeeeeeeeeeeeeeeeee" : "eeeeeeeeeeeeeeee") +
                std::string("\n");
    ws_.Write("common.txt", text);
    EXPECT_EQ(ChipsBeforeElapsed(Search("eeeZ", ws_.cwd + "/common.txt")), (std::vector<std::string>{"5 matches"}));
    // Every byte is a candidate for this one, and only one line holds it.
    EXPECT_EQ(Search(std::string(18, 'e'), ws_.cwd + "/common.txt").body,
              "common.txt:2001: " + std::string(20, 'e') + "\n");
    // Every one of the 3000 lines matches, several times over, yet each counts once and the cap of
    // 500 lines applies.
    EXPECT_EQ(ChipsBeforeElapsed(Search("eeee", ws_.cwd + "/common.txt")), (std::vector<std::string>{"500 matches",
                                                                                                    "truncated"}));
    // The text begins and ends with Z and has no final line feed, so a match can start at the
    // first byte or finish at the last one.
    ws_.Write("ends.txt", "Zab\nxx\nabZ");
    EXPECT_EQ(Search("Zab", ws_.cwd + "/ends.txt").body, "ends.txt:1: Zab\n");
    EXPECT_EQ(Search("abZ", ws_.cwd + "/ends.txt").body, "ends.txt:3: abZ\n");
    EXPECT_EQ(Search("Z", ws_.cwd + "/ends.txt").body, "ends.txt:1: Zab\nends.txt:3: abZ\n");
    // The first three letters fit the end of the text, but the fourth would lie beyond it, so this
    // must not match.
    EXPECT_EQ(Search("abZx", ws_.cwd + "/ends.txt").body, "(no matches)\n");
}

// A large file is read in blocks: every line is found once, with its number, wherever a block
// ends, a line longer than a block included, and a last line without a line feed.
TEST_F(Grep, LargeFilesAreSearchedInBlocksOfWholeLines)
{
    // About 360 KB of lines of uneven length, so blocks end inside lines; every eighth holds the
    // literal (its first bytes: the shown text starts with it).
    std::string text;
    constexpr int kLines = 400, kEvery = 8;
    for (int i = 1; i <= kLines; ++i)
        text += (i % kEvery == 1 ? "needle " : "thread ") + std::to_string(i) + " " +
                std::string(700 + (i * 37) % 400, 'x') + "\n";
    ws_.Write("lines.txt", text);
    const GrepResult r = Search("needle", ws_.cwd + "/lines.txt");
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{std::to_string(kLines / kEvery) + " matches"}));
    std::istringstream body(r.body);
    std::string line;
    // Each output line is paired with the next expected number. The loop also ends when the output
    // runs out, so the chip check above is what proves that all 50 are there.
    for (int i = 1; i <= kLines && std::getline(body, line); i += kEvery)
        ASSERT_TRUE(line.starts_with("lines.txt:" + std::to_string(i) + ": needle " + std::to_string(i) + " ")) << line;

    ws_.Write("long.txt", "start\n" + std::string(300000, 'x') + "needle\nneedle at the end");
    const GrepResult longLine = Search("needle", ws_.cwd + "/long.txt");
    // The second line shows 3 + 191 + 6 = 200 bytes, as nothing follows its match. The third line
    // must still be numbered 3 after the very long one.
    EXPECT_EQ(longLine.body, "long.txt:2: ..." + std::string(191, 'x') + "needle\nlong.txt:3: needle at the end\n");
    EXPECT_EQ(Search("start", ws_.cwd + "/long.txt").body, "long.txt:1: start\n");
    // With no match to stop at, the search has to get past the long line and reach the end of the
    // file.
    EXPECT_EQ(Search("absent", ws_.cwd + "/long.txt").body, "(no matches)\n");
}

TEST_F(Grep, PipesAndDevicesAreNeverOpened)
{
    ws_.Write("a.txt", "needle\n");
    // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero never ends.
    // Both therefore have to be recognised by their kind before any open or read.
    const std::string fifo = ws_.cwd + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", ws_.cwd + "/zero");
    // Bounds the damage if an object is opened after all; the timed_out check below shows that the
    // refusal did not come from this limit.
    ws_.ctx.timeout_ms = 5000;
    const GrepResult walk = Search("needle", ws_.cwd);
    EXPECT_EQ(walk.body, "a.txt:1: needle\n");
    // The walk passes over the pipe and the link without a "skipped" chip, unlike binary and
    // oversized files.
    EXPECT_EQ(ChipsBeforeElapsed(walk), (std::vector<std::string>{"1 match", "1 file searched"}));
    const GrepResult target = Search("needle", fifo);
    EXPECT_EQ(target.error, "Nothing was searched: pipe is not a regular file (pipe, socket or device), so it was "
                            "never read.");
    EXPECT_FALSE(target.timed_out);
    EXPECT_EQ(Search("needle", "/dev/zero").error,
              "Nothing was searched: zero is not a regular file (pipe, socket or device), so it was never read.");
}

TEST_F(Grep, CredentialStoresAreNeverRead)
{
    // The workspace sets HOME to this same directory, which makes this file the user's own login
    // file for the search.
    const std::string netrc = vt_test::HomeDir() + "/.netrc";
    // The needle is in the store on purpose: any route that reads it would show up as an extra
    // match.
    ASSERT_TRUE(vt_test::WriteFile(netrc, "machine x login me password needle\n"));
    ws_.Write("a.txt", "needle\n");
    // Every other name for a store file the walk meets: a link, a hard link (the file the walk
    // opened is the store), a hard link one folder down. A key's name with a second name is read
    // for what it holds, as neither of its names is refused.
    std::filesystem::create_symlink(netrc, ws_.cwd + "/login");
    std::filesystem::create_hard_link(netrc, ws_.cwd + "/notes.txt");
    std::filesystem::create_directory(ws_.cwd + "/sub");
    std::filesystem::create_hard_link(netrc, ws_.cwd + "/sub/plain.txt");
    ws_.Write("key-source", "needle in a key\n");
    std::filesystem::create_hard_link(ws_.cwd + "/key-source", ws_.cwd + "/sub/id_ed25519");
    const GrepResult walk = Search("needle", ws_.cwd);
    // The link and both hard links leave no line in the body, and no notice mentions them. The key
    // text appears under both of its names, since the two names are one file.
    EXPECT_EQ(walk.body, "a.txt:1: needle\nkey-source:1: needle in a key\nsub/id_ed25519:1: needle in a key\n");
    const GrepResult target = Search("needle", netrc);
    // A store named as the target gets an error that states the reason, where the walk passes over
    // it silently.
    EXPECT_EQ(target.error, "Nothing was searched: searching .netrc reads the netrc login file (`.netrc`), and "
                            "Vantorell never lets tools read stored credentials, tokens or passwords.");
    EXPECT_EQ(target.body, "");
}

TEST_F(Grep, ATargetGoneBeforeTheSearch)
{
    // The file was never created. A missing target is an ordinary empty result and not an error,
    // and like other single-file searches its chips carry no count of files.
    const GrepResult r = Search("needle", ws_.cwd + "/gone.txt");
    EXPECT_EQ(r.body, "(no matches)\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (std::vector<std::string>{"0 matches"}));
}

}  // namespace
