/*
 * Exercises EditFile, which replaces one exact occurrence of the OLD text in a file with the NEW
 * text and returns chips, a diff preview and an error. Tests write a file, run an edit through the
 * fixture's helper or a raw argument, then compare the result and the bytes on disk. They go from
 * argument parsing through matching, line endings and limits to a file that changes during the
 * edit. The step hook is shared beyond the fixture, whose destructor clears it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/edit.h"
#include "tools/files/mutation_guard.h"

namespace fs = std::filesystem;
using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

struct EditTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
    ~EditTest() override { tool_mutation_guard::SetStepHookForTesting({}); }

    // The line break before <<<NEW>>> belongs to the marker, not to OLD. To match a trailing line
    // break, old_text must end in its own "\n", which leaves a blank line before the marker.
    EditResult Edit(const std::string& path, const std::string& old_text, const std::string& new_text)
    {
        return EditFile(path + "\n<<<OLD>>>\n" + old_text + "\n<<<NEW>>>\n" + new_text, ws.ctx);
    }
    std::string Read(const std::string& name) const { return vt_test::ReadFile(ws.cwd + "/" + name); }
};

TEST_F(EditTest, GrammarRefusals)
{
    const std::string kGrammar = "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text "
                                 "being replaced\n  <<<NEW>>>\n  text replacing it\n  </args>";
    // No a.txt is created, so these errors also show that the argument is parsed before the file
    // is looked up. The cases follow the order of parsing: path, OLD marker, NEW marker, then an
    // empty OLD block.
    const struct {
        std::string arg;
        std::string error;
    } cases[] = {
        {"", "edit args are empty."},
        {"a.txt", "edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks."},
        {"  \t\r\n<<<OLD>>>\nx\n<<<NEW>>>\ny", "edit requires a path on the first line of <args>."},
        {"a.txt\nx\ny", kGrammar},
        // A marker that shares its line (with spaces, text or the path) is named as such.
        {"a.txt\n<<<OLD>>>  \nx\n<<<NEW>>>\ny", "<<<OLD>>> must be on its own line."},
        {"a.txt\nkeep <<<OLD>>>\nx\n<<<NEW>>>\ny", "<<<OLD>>> must be on its own line."},
        {"a.txt <<<OLD>>>\nx\n<<<NEW>>>\ny", "<<<OLD>>> must be on its own line."},
        {"a.txt\n<<<OLD>>>", "missing <<<NEW>>> sentinel after <<<OLD>>>."},
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>> \ny", "<<<NEW>>> must be on its own line."},
        {"a.txt\n<<<OLD>>>\nx <<<NEW>>>y", "<<<NEW>>> must be on its own line."},
        {"a.txt\n<<<OLD>>>\nx\ny", "missing <<<NEW>>> sentinel."},
        {"a.txt\n<<<OLD>>>\n<<<NEW>>>\ny",
         "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding context that it "
         "appears exactly once in the file. To prepend, include the file's first line as OLD and your-prepended-text "
         "+ that line as NEW."},
    };
    for (const auto& c : cases) {
        EditResult r = EditFile(c.arg, ws.ctx);
        EXPECT_EQ(ChipsBeforeElapsed(r), Chips{"failed"}) << c.arg;
        EXPECT_EQ(r.error, c.error) << c.arg;
    }
}

TEST_F(EditTest, GoldenPreviewAndChips)
{
    ws.Write("f.txt", "a\nb\nold\nc\n");
    EditResult r = Edit("f.txt", "old", "new");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(ChipsBeforeElapsed(r), (Chips{"edited", "1-", "1+"}));
    EXPECT_EQ(r.body, " a\n b\n-old\n+new\n c\n");
    EXPECT_EQ(r.body_language, "diff");
    EXPECT_EQ(Read("f.txt"), "a\nb\nnew\nc\n");

    // The preview keeps at most three unchanged lines on either side: "five" is dropped here, and
    // "1" in the next case.
    ws.Write("first.txt", "one\ntwo\nthree\nfour\nfive\n");
    EXPECT_EQ(Edit("first.txt", "one", "ONE").body, "-one\n+ONE\n two\n three\n four\n");
    ws.Write("last.txt", "1\n2\n3\n4\nend");
    EXPECT_EQ(Edit("last.txt", "end", "END").body, " 2\n 3\n 4\n-end\n+END\n");
    // The preview ends its last line with a break, but the file still has none after END.
    EXPECT_EQ(Read("last.txt"), "1\n2\n3\n4\nEND");

    // Long runs are shortened in the middle: of 30 added lines the first 10 and last 10 stay,
    // leaving 30 - 20 = 10 omitted. The chip still counts all 30.
    std::string thirty;
    for (int i = 1; i <= 30; ++i)
        thirty += "n" + std::to_string(i) + "\n";
    ws.Write("long.txt", "x\ntarget\ny\n");
    EditResult longer = Edit("long.txt", "target\n", thirty);
    EXPECT_EQ(ChipsBeforeElapsed(longer), (Chips{"edited", "1-", "30+"}));
    std::string expected = " x\n-target\n";
    for (int i = 1; i <= 10; ++i)
        expected += "+n" + std::to_string(i) + "\n";
    expected += "+[... 10 more lines omitted ...]\n";
    for (int i = 21; i <= 30; ++i)
        expected += "+n" + std::to_string(i) + "\n";
    expected += " y\n";
    EXPECT_EQ(longer.body, expected);
}

TEST_F(EditTest, LineEndingsFollowTheNeighbourhood)
{
    // OLD is written with LF yet matches CR LF in the file, and the breaks in NEW, including the
    // added one, are written as CR LF.
    ws.Write("crlf.txt", "a\r\nb\r\nc\r\nd\r\n");
    EditResult r = Edit("crlf.txt", "b\nc", "B\nC\nX");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(Read("crlf.txt"), "a\r\nB\r\nC\r\nX\r\nd\r\n");

    // Three line breaks in the span: two CR LF makes CR LF, one makes LF.
    ws.Write("two.txt", "a\r\nb\r\nc\nd");
    // The majority decides for the whole replacement: y gets CR LF although the c line it replaces
    // ended in LF.
    Edit("two.txt", "a\nb\nc\n", "x\ny\n");
    EXPECT_EQ(Read("two.txt"), "x\r\ny\r\nd");
    ws.Write("one.txt", "a\r\nb\nc\nd");
    // Here the first break was CR LF but x still ends in LF, so the first line does not decide.
    Edit("one.txt", "a\nb\nc\n", "x\ny\n");
    EXPECT_EQ(Read("one.txt"), "x\ny\nd");

    // A lone CR stays and cannot be matched as a line break.
    ws.Write("cr.txt", "a\rb\nc\n");
    EXPECT_EQ(ChipsBeforeElapsed(Edit("cr.txt", "a\nb", "z")), Chips{"not found"});
    EXPECT_EQ(Edit("cr.txt", "c", "C").error, "");
    EXPECT_EQ(Read("cr.txt"), "a\rb\nC\n");
}

TEST_F(EditTest, SeveralOccurrencesAreAmbiguous)
{
    ws.Write("aaa.txt", "aaa");
    EditResult two = Edit("aaa.txt", "aa", "b");
    EXPECT_EQ(ChipsBeforeElapsed(two), (Chips{"ambiguous", "2x"}));
    EXPECT_EQ(two.error, "OLD string matches 2 places in " + ws.cwd +
                             "/aaa.txt (lines 1, 1).\nAdd more surrounding context to your OLD block so it identifies "
                             "exactly one location.");
    // Both the count and the list of lines stop at 16 of the 20 matches, and the file must stay
    // untouched.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "dup\n";
    ws.Write("many.txt", many);
    EditResult twenty = Edit("many.txt", "dup", "x");
    EXPECT_EQ(ChipsBeforeElapsed(twenty), (Chips{"ambiguous", "16+x"}));
    EXPECT_NE(twenty.error.find("matches 16 or more places"), std::string::npos);
    EXPECT_NE(twenty.error.find("(lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)."), std::string::npos);
    EXPECT_EQ(Read("many.txt"), many);
}

TEST_F(EditTest, SizeBinaryAndTypeLimits)
{
    // 1048576 bytes is exactly 1 MB. Swapping six characters for six keeps that size, so a file at
    // the cap can still be edited.
    std::string full(1048576, 'a');
    full.replace(100, 6, "needle");
    ws.Write("full.txt", full);
    EXPECT_EQ(Edit("full.txt", "needle", "NEEDLE").error, "");
    // One more character makes 1048577 bytes, which is over the cap although it still rounds to
    // 1.00 MB in the message.
    EditResult grows = Edit("full.txt", "NEEDLE", "NEEDLE+");
    EXPECT_EQ(ChipsBeforeElapsed(grows), Chips{"too large"});
    EXPECT_EQ(grows.error, "Result of edit would exceed cap: 1.00 MB (max 1.00 MB).");
    // The size is checked on input too: this edit would shrink the file to 1048572 bytes, below
    // the cap, but it is refused for its current size.
    ws.Write("over.txt", full + "x");
    EditResult over = Edit("over.txt", "needle", "x");
    EXPECT_EQ(over.error, "File too large to edit: 1.00 MB (max 1.00 MB).");

    // The explicit length 9 keeps the final NUL; built from the bare literal, the string would end
    // before it.
    ws.Write("zero.txt", std::string("abc\ndef\n\0", 9));
    EXPECT_EQ(Edit("zero.txt", "abc", "x").error,
              "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " + ws.cwd +
                  "/zero.txt");

    // Editing allows .ps1, in any letter case, although deleting refuses it; .bat is blocked for
    // both.
    ws.Write("notes.PS1", "Write-Host hi\n");
    EXPECT_EQ(Edit("notes.PS1", "hi", "there").error, "");
    ws.Write("run.bat", "echo hi\n");
    EXPECT_EQ(ChipsBeforeElapsed(Edit("run.bat", "hi", "x")), Chips{"blocked"});
    EXPECT_EQ(Read("run.bat"), "echo hi\n");
    EXPECT_EQ(Edit("nothing.txt", "a", "b").error,
              "File does not exist: " + ws.cwd + "/nothing.txt.\nUse write to create new files.");
}

TEST_F(EditTest, ConflictKeepsTheOtherProgramsContent)
{
    ws.Write("t.txt", "alpha beta\n");
    // Another program is simulated by rewriting the target at the "verify" step, after the edit
    // has worked out its result from "alpha beta".
    tool_mutation_guard::SetStepHookForTesting([](std::string_view step, const std::string& target) {
        if (step == "verify")
            vt_test::WriteFile(target, "alpha gamma\n");
    });
    EditResult r = Edit("t.txt", "beta", "delta");
    EXPECT_EQ(ChipsBeforeElapsed(r), Chips{"conflict"});
    const std::string marker = "\nThe attempted edit is preserved at: ";
    // The path must be the last thing in the error, since everything after the marker is used as a
    // file name. The assertion stops the test before a failed search could feed substr a bad
    // offset.
    const size_t at = r.error.find(marker);
    ASSERT_NE(at, std::string::npos) << r.error;
    // Neither version is lost: the side file holds the edit of the original text, and the target
    // keeps what the other program wrote.
    EXPECT_EQ(vt_test::ReadFile(r.error.substr(at + marker.size())), "alpha delta\n");
    EXPECT_EQ(Read("t.txt"), "alpha gamma\n");
    EXPECT_EQ(r.body_language, "diff");
}

TEST_F(EditTest, PipesAreRefusedAtOnce)
{
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here.
    // An edit that opened it that way before checking its type would hang the test instead of
    // failing it.
    const std::string fifo = ws.cwd + "/pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EditResult r = Edit("pipe.txt", "a", "b");
    EXPECT_EQ(r.error, "Not a regular file (pipe, socket or device): " + fifo);
}

}  // namespace
