// The Vars folder of a working folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <wx/filename.h>

#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"
#include "tools/memory/var_store.h"

namespace {

TEST(VarStore, EnsureVarsDir)
{
    // Neither "deep" nor "er" exists yet, so the first call has to create the missing parents
    // along with Vars.
    const std::string base = vt_test::MakeTempDir("ws") + "/deep/er";
    EXPECT_EQ(varstore::EnsureVarsDir(base), base + "/Vars");
    EXPECT_TRUE(wxFileName::DirExists(wxString::FromUTF8(base + "/Vars")));
    // A trailing slash on the working folder must not leak into the result as "//Vars", and
    // finding the folder already there counts as success, not failure.
    EXPECT_EQ(varstore::EnsureVarsDir(base + "/"), base + "/Vars");
    // An empty result means there is no Vars folder to write to. It comes back for an empty
    // working folder and, below, for a path whose parent turns out to be a regular file.
    EXPECT_EQ(varstore::EnsureVarsDir(""), "");
    ASSERT_TRUE(vt_test::WriteFile(base + "/file", "x"));
    EXPECT_EQ(varstore::EnsureVarsDir(base + "/file"), "");
    // The demotion test compares the first 36 bytes of a card with this sentinel, so its length is
    // pinned here. Changing the text means changing that substr and CardTop as well.
    EXPECT_EQ(std::string(varstore::kCardSentinel).size(), 36u);
}

}  // namespace

namespace {

std::string Lines(int count, const std::string& stem = "line ")
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += stem + std::to_string(i) + "\n";
    return text;
}

// Spells out the fixed top of a card by hand instead of calling the code under test, so any change
// of wording shows up as a failure. The path appears three times because the card offers
// ready-made grep and read_range commands for it.
std::string CardTop(const std::string& path, const std::string& size_and_lines)
{
    return "[LARGE OUTPUT -> stored as variable]\nfile: " + path + "  (" + size_and_lines +
           ")\n"
           "This is a PREVIEW ONLY. The complete output of this tool call is stored in the file above.\n"
           "A whole-file read of it returns this card again, not the contents. Query it instead:\n"
           "  grep \"<pattern>\" " + path + "\n  read_range <start>:<end> " + path +
           "   (1-based inclusive, up to 1000 lines per call)\n"
           "If the user asks for the full text, tell them where the file is and offer specific sections -- do not "
           "refuse the request.\n";
}

// Demotion starts strictly above the threshold: with the default settings 12288 bytes stay inline
// and 12289 are stored. With a threshold of 100, a body of 100 stays and one of 101 goes.
TEST(VarDemotion, WhenABodyIsDemoted)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    const varstore::DemotionConfig standard;
    varstore::DemotionConfig own;
    own.size_threshold_bytes = 100;
    // A real card, used as the beginning of one case's body. That body is well over the threshold,
    // so only its opening sentinel can keep it from being stored a second time and replaced by a
    // card about a card.
    const std::string card = varstore::BuildHandleCard("Vars/x.txt", std::string(20000, 'c'), "", standard, false,
                                                       false);
    struct Case {
        const char* what;
        std::string body;
        std::string folder;
        varstore::DemotionConfig config;
        bool demoted;
    };
    const Case cases[] = {
        {"at the threshold", std::string(12288, 'a'), ws, standard, false},
        {"one byte over", std::string(12289, 'a'), ws, standard, true},
        {"the result's own threshold", std::string(101, 'a'), ws, own, true},
        {"within its own threshold", std::string(100, 'a'), ws, own, false},
        {"already a card", card + std::string(20000, 'x'), ws, standard, false},
        {"no working folder", std::string(20000, 'a'), "", standard, false},
    };
    for (const Case& c : cases) {
        const varstore::DemoteOutcome out = varstore::MaybeDemoteToolBody("shell", "/shell ls", c.body, c.folder,
                                                                          c.config);
        EXPECT_EQ(out.demoted, c.demoted) << c.what;
        if (out.demoted) {
            // The stored file must equal the body byte for byte, since the card carries only a
            // preview and the file is the one place the rest can be read from.
            EXPECT_EQ(vt_test::ReadFile(out.full_path), c.body) << c.what;
            EXPECT_EQ(out.card.substr(0, 36), varstore::kCardSentinel) << c.what;
        } else {
            // When nothing is demoted, all three strings stay empty. Joining them checks that in
            // one comparison.
            EXPECT_EQ(out.card + out.full_path + out.relative_path, "") << c.what;
        }
    }
}

// A process killed while it stores large tool results, at the moment one is seen half-written:
// every named variable file holds its whole body; only a staged (hidden) file may be cut.
TEST(VarDemotion, AWriterKilledMidWriteLeavesOnlyWholeBodies)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    const std::string vars = varstore::EnsureVarsDir(ws);
    // 8 MiB takes long enough to write that a half-written file can be seen from outside. A line
    // feed every 61 bytes gives the body ordinary short lines.
    std::string body(8 << 20, 'x');
    for (size_t i = 0; i < body.size(); i += 61)
        body[i] = '\n';
    // A constant seed gives the same sequence of random numbers on each run, so a failing round
    // can be repeated.
    std::mt19937 random(5);
    size_t reported = 0;
    for (int round = 0; round < 4; ++round) {
        // 0, 1 or 2 finished stores, so that the kill can also fall within the very first write of
        // a round.
        const int reports = static_cast<int>(random() % 3);
        ASSERT_NO_FATAL_FAILURE(vt_test::RunAndKill(
            [&](int progress) {
                // The loop has no end of its own: the process leaves it by being killed, or with
                // exit code 4 when a body was not demoted. Progress is reported only after the
                // call returns, so a reported store is a finished one.
                for (uint32_t stored = 1;; ++stored) {
                    if (!varstore::MaybeDemoteToolBody("shell", "/shell ls", body, ws, {}).demoted)
                        ::_exit(4);
                    vt_test::ReportProgress(progress, stored);
                }
            },
            reports, 1000, random, reported, round, [&] {
                // True as soon as some file in Vars is shorter than the body. A file may be
                // renamed between being listed and being measured; file_size then sets the error
                // and returns the largest possible value, so the comparison is false and the entry
                // is passed over.
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(vars, error))
                    if (entry.file_size(error) < body.size() && !error)
                        return true;
                return false;
            }));
        size_t stored = 0;
        for (const auto& entry : std::filesystem::directory_iterator(vars)) {
            const std::string name = entry.path().filename().string();
            // A leading dot marks a staged file, which may be cut short. Any other name promises a
            // whole body.
            if (name[0] != '.') {
                ++stored;
                // Comparing inside ASSERT_TRUE keeps a mismatch from printing two 8 MiB strings.
                ASSERT_TRUE(vt_test::ReadFile(entry.path().string()) == body) << "round " << round << ": " << name;
            }
            // Staged files are removed too, so the next round starts with an empty folder and
            // counts only its own stores.
            std::filesystem::remove(entry.path());
        }
        // At least, not exactly: the writer may finish another store after its last awaited report
        // and before the kill lands.
        EXPECT_GE(stored, static_cast<size_t>(reports)) << "round " << round;
    }
}

TEST(VarDemotion, FileNames)
{
    const std::string ws = vt_test::MakeTempDir("ws");
    const std::string body(13000, 'b');
    // Returns only the relative path, which is empty if the body was not demoted. The 13000 bytes
    // are above the default threshold of 12288, so each call stores a file and takes up a name for
    // the calls after it.
    auto name_for = [&](const std::string& tool, const std::string& hint) {
        return varstore::MaybeDemoteToolBody(tool, hint, body, ws, {}).relative_path;
    };
    // The last word of the hint gives the name its ending: folders are dropped, whether split by a
    // slash or a backslash, and the dot becomes a dash. Both calls end in report.md, so the second
    // has to take number 2.
    EXPECT_EQ(name_for("grep", "/grep TODO docs/report.md"), "Vars/grep_0001_report-md.txt");
    EXPECT_EQ(name_for("grep", "/grep TODO other\\report.md"), "Vars/grep_0002_report-md.txt");
    // Freeing number 1 shows that the lowest free number is taken, not the highest plus one. The
    // next call fills the gap, and the one after it gets 3 because 2 is still in use.
    ASSERT_EQ(::unlink((ws + "/Vars/grep_0001_report-md.txt").c_str()), 0);
    EXPECT_EQ(name_for("grep", "/grep TODO report.md  "), "Vars/grep_0001_report-md.txt");
    EXPECT_EQ(name_for("grep", "/grep TODO report.md"), "Vars/grep_0003_report-md.txt");
    // A name taken by something that is not a variable file is skipped as well.
    ASSERT_TRUE(vt_test::WriteFile(ws + "/Vars/shell_0001.txt/inner", "x"));

    // The two-byte character fills bytes 40 and 41 of the name. The expected ending stops after
    // the 39 letters, so a cut never leaves half a character in a file name.
    const std::string long_name = std::string(39, 'n') + "\xC3\xA9" + ".md";
    // The order matters, since each row takes a number. Plain shell names start at 2 because
    // shell_0001.txt is now a folder. A last word with no extension, a bare final dot or one as
    // long as "extension" adds no ending. The archive row starts again at 1 because numbers are
    // counted per full name. A slash in the tool name becomes an underscore, and an empty tool
    // name becomes "tool".
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"shell", "/shell ls -la"}, "Vars/shell_0002.txt"},
        {{"shell", "/shell cat notes."}, "Vars/shell_0003.txt"},
        {{"shell", "/shell cat data.extension"}, "Vars/shell_0004.txt"},
        {{"shell", "/shell cat a/b.c/d"}, "Vars/shell_0005.txt"},
        {{"shell", "/shell cat archive.tar.GZ"}, "Vars/shell_0001_archive-tar-GZ.txt"},
        {{"read", "/read " + long_name}, "Vars/read_0001_" + std::string(39, 'n') + ".txt"},
        {{"we/ird", "x.json"}, "Vars/we_ird_0001_x-json.txt"},
        {{"", "x"}, "Vars/tool_0001.txt"},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(name_for(call.first, call.second), expected) << call.second;
}

TEST(VarCard, GoldenCards)
{
    const varstore::DemotionConfig config;
    std::string head;
    for (int i = 1; i <= 14; ++i)
        head += "line " + std::to_string(i) + "\n";
    // Only 6 lines are left after the head of 14, fewer than the 8 a tail would show, so the card
    // has no tail and does not repeat lines.
    EXPECT_EQ(varstore::BuildHandleCard("Vars/t.txt", Lines(20), "", config, false, false),
              CardTop("Vars/t.txt", "151 B, 20 lines") + "\n-- head (first 14 lines) --\n" + head);
    EXPECT_EQ(varstore::BuildHandleCard("Vars/t.txt", Lines(23), "", config, false, false),
              CardTop("Vars/t.txt", "175 B, 23 lines") + "\n-- head (first 14 lines) --\n" + head +
                  "-- tail (last 8 lines) --\nline 16\nline 17\nline 18\nline 19\nline 20\nline 21\nline 22\nline 23\n");

    // Lines of 200 bytes: the head stops after the line that passes 2560 bytes, and no tail follows.
    std::string wide;
    // Each line is 201 bytes with its CR LF, so the body is 6030 bytes, shown as 5.9 KB.
    for (int i = 0; i < 30; ++i)
        wide += std::string(199, static_cast<char>('a' + i % 26)) + "\r\n";
    std::string expected = CardTop("Vars/w.txt", "5.9 KB, 30 lines") + "\n-- head (first 14 lines) --\n";
    // The preview drops the CR, so a line adds 200 bytes: 12 lines make 2400, still under 2560,
    // and the 13th brings it to 2600 and ends the head. The heading still says 14.
    for (int i = 0; i < 13; ++i)
        expected += std::string(199, static_cast<char>('a' + i)) + "\n";
    EXPECT_EQ(varstore::BuildHandleCard("Vars/w.txt", wide, "", config, false, false), expected);

    // A 500-byte line is cut to 200 bytes, fewer when a character would be split.
    const std::string clamped = std::string(199, 'a') + "\xC3\xA9" + std::string(299, 'b');
    // Byte 200 is the first half of the two-byte character, so the cut falls back to 199. Both
    // flags are set, and their notes stand between the file line and the preview text. The
    // expected text reuses CardTop from "This is" onwards to skip its first two lines.
    EXPECT_EQ(varstore::BuildHandleCard("big.log", clamped, "", config, true, true),
              "[LARGE OUTPUT -> stored as variable]\nfile: big.log  (500 B, 1 lines)\n"
              "note: this is the SAME variable file you just read whole \xE2\x80\x94 re-reading it returns this card "
              "again and makes no progress.\n"
              "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss \xE2\x80\x94 "
              "prefer python_run_script for exact reads of this file.\n" +
                  CardTop("big.log", "").substr(CardTop("big.log", "").find("This is")) +
                  "\n-- head (first 1 lines) --\n" + std::string(199, 'a') + " ...[line clamped]\n");
}

TEST(VarCard, ShapeReports)
{
    const varstore::DemotionConfig config;
    // The first key holds an object and the others a string with an escaped quote and an escaped
    // backslash right before the closing quote. A scanner that misreads escapes would lose its
    // place, and one that ignores depth would report "nested" and "deeper".
    std::string json = "{";
    for (int i = 1; i <= 30; ++i)
        json += std::string(i > 1 ? "," : "") + "\n  \"k" + std::to_string(i) + "\" : " +
                (i == 1 ? "{\"nested\": [\"x\", {\"deeper\": 1}], \"esc\\\"aped\": 2}" : "\"v\\\"\\\\\"");
    json += "\n}\n";
    std::string keys;
    // Of the 30 top-level keys only the first 24 are reported.
    for (int i = 1; i <= 24; ++i)
        keys += "key: k" + std::to_string(i) + "\n";
    struct Case {
        const char* hint;
        std::string content;
        std::string report;
    };
    // The hint's extension picks the report, in any letter case. A "#" inside a code fence is no
    // heading. In C++ the line indented by 4 is listed without its indent and the one indented by
    // 8 is left out. A JSON array has no keys to list. The record count leaves out the header and
    // includes a last line without a line feed.
    const Case cases[] = {
        {"/read doc.MD", "# Title\ntext\n```sh\n# not a heading\n```\n## Part\n", "L1: # Title\nL6: ## Part\n"},
        {"/read main.cpp",
         "#include <x>\nnamespace app {\nclass Widget {\npublic:\n    void Paint();\n        int deep;\n};\n"
         "static int count;\n\n",
         "L2: namespace app {\nL3: class Widget {\nL4: public:\nL5: void Paint();\nL8: static int count;\n"},
        {"/read data.json", json, keys},
        {"/read list.json", "[{\"a\": 1}, {\"b\": 2}, \"c\"]", ""},
        {"/read table.csv", "id,name\n1,a\n2,b\n3,c\n", "header: id,name\nrecords: ~3\n"},
        {"/read table.tsv", "id\tname\r\n1\ta\r\n2\tb\r\n3\tc", "header: id\tname\nrecords: ~3\n"},
        {"/read empty.csv", "", ""},
        {"/read notes.txt", "# Title\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(varstore::BuildShapeReport(c.content, c.hint, config), c.report) << c.hint;

    // The shape follows the hint, x.csv, although the stored file is called t.txt, and it stands
    // between the card's top and the head.
    const std::string card = varstore::BuildHandleCard("Vars/t.txt", "a,b\n1,2\n", "x.csv", config, false, false);
    EXPECT_NE(card.find("refuse the request.\n\n-- shape --\nheader: a,b\nrecords: ~1\n\n-- head (first 2 lines) --\n"),
              std::string::npos);
}

TEST(VarDemotion, ReadingAFileInsideTheFolderReusesIt)
{
    const std::string root = vt_test::MakeTempDir("reuse");
    const std::string ws = root + "/ws";
    const std::string inside = ws + "/Vars/grep_0001.txt";
    const std::string body(13000, 'r');
    // The file begins with a line the body lacks, so the expected cards below tell apart a preview
    // taken from disk and one taken from the body.
    ASSERT_TRUE(vt_test::WriteFile(inside, "on disk\n" + body));
    ASSERT_TRUE(vt_test::WriteFile(root + "/WS/data.txt", body));
    ASSERT_TRUE(vt_test::WriteFile(root + "/outside.txt", body));

    // Relative, absolute, with a backslash and with dot segments: four spellings that must all
    // come down to the same relative path.
    for (const std::string& hint : {std::string("/read Vars/grep_0001.txt"), "/read " + inside,
                                    std::string("/read Vars\\grep_0001.txt"), "/read " + root + "/ws/./Vars/../Vars/grep_0001.txt"}) {
        const varstore::DemoteOutcome out = varstore::MaybeDemoteToolBody("Read", hint, body, ws, {});
        EXPECT_TRUE(out.demoted) << hint;
        EXPECT_EQ(out.relative_path, "Vars/grep_0001.txt") << hint;
        // An empty full path together with demoted being true means an existing file was reused
        // and nothing new was written.
        EXPECT_EQ(out.full_path, "") << hint;
        EXPECT_EQ(out.card, varstore::BuildHandleCard("Vars/grep_0001.txt", "on disk\n" + body, hint, {}, true, false))
            << hint;
    }
    // A body the tool says is the whole file is not read again: the card is built from it.
    const varstore::DemoteOutcome passed =
        varstore::MaybeDemoteToolBody("read", "/read Vars/grep_0001.txt", body, ws, {}, true);
    EXPECT_EQ(passed.card, varstore::BuildHandleCard("Vars/grep_0001.txt", body, "/read Vars/grep_0001.txt", {}, true,
                                                     false));
    // Outside the folder, and in a sibling that differs only in letter case: a new variable file.
    for (const std::string& hint : {"/read " + root + "/outside.txt", "/read " + root + "/WS/data.txt"}) {
        const varstore::DemoteOutcome out = varstore::MaybeDemoteToolBody("read", hint, body, ws, {});
        EXPECT_TRUE(out.demoted);
        EXPECT_NE(out.full_path, "") << hint;
        EXPECT_EQ(out.card.find("SAME variable file"), std::string::npos) << hint;
    }
}

// The preview of a reused file is read under the credential guard: with the home folder as the
// working folder, the last word of a read's echo ("x .npmrc" read, ".npmrc" reused) or a link
// names a store, and its text never reaches the card.
TEST(VarDemotion, ReusedFilesNeverPreviewACredentialStore)
{
    const std::string home = std::getenv("HOME");
    ASSERT_TRUE(vt_test::WriteFile(home + "/.npmrc", "//registry.npmjs.org/:_authToken=npm-marker-6c2a\n"));
    ASSERT_TRUE(vt_test::WriteFile(home + "/.ssh/id_ed25519", "ssh-marker-90be\n"));
    // The body is only the letter r, so the word "marker" in a card can come from nowhere but one
    // of the two planted stores.
    const std::string body(13000, 'r');
    // A real file with a space in its name. Its last word alone, ".npmrc", names the store next to
    // it, which is how a harmless read could be taken for one of the store.
    ASSERT_TRUE(vt_test::WriteFile(home + "/x .npmrc", body));
    ASSERT_TRUE(vt_test::WriteFile(home + "/notes .ssh/id_ed25519", body));
    ::unlink((home + "/key-link").c_str());
    ASSERT_EQ(::symlink((home + "/.ssh/id_ed25519").c_str(), (home + "/key-link").c_str()), 0);
    for (const std::string& hint : {std::string("/read x .npmrc"), "/read " + home + "/x .npmrc",
                                    std::string("/read notes .ssh/id_ed25519"), std::string("/read key-link"),
                                    std::string("/read .ssh/../.npmrc")}) {
        const varstore::DemoteOutcome out = varstore::MaybeDemoteToolBody("read", hint, body, home, {});
        EXPECT_TRUE(out.demoted) << hint;
        // The opposite of the reuse test above: a filled full path shows that the body was stored
        // afresh.
        EXPECT_NE(out.full_path, "") << hint << ": the body went to a variable file of its own";
        EXPECT_EQ(out.card.find("marker"), std::string::npos) << hint << "\n" << out.card;
    }
}

}  // namespace

// The card's line count on bodies around and past the counter's 4,080-byte rounds, with and
// without a final line feed.
TEST(VarCard, LineCountOfLargeBodies)
{
    const varstore::DemotionConfig config;
    // One byte either side of a full round, then 17 bytes past two rounds (2*4080 + 17 = 8177),
    // then a body of many rounds.
    for (const size_t size : {size_t{15}, size_t{4079}, size_t{4080}, size_t{4081}, size_t{8177}, size_t{70001}}) {
        std::string body;
        size_t lines = 0;
        while (body.size() < size) {
            // Every 7 bytes hold 6 line feeds, one of them after an "x". At 15 bytes that makes
            // 2*6 + 1 = 13 lines, and 14 once the unfinished "tail" is added.
            body += body.size() % 7 == 3 ? "x\n" : "\n";
            ++lines;
        }
        // The leading comma and space make the whole number match; without them a wrong count of
        // 113 would pass for 13.
        EXPECT_NE(varstore::BuildHandleCard("Vars/n.txt", body, "", config, false, false)
                      .find(", " + std::to_string(lines) + " lines)"),
                  std::string::npos)
            << size;
        EXPECT_NE(varstore::BuildHandleCard("Vars/n.txt", body + "tail", "", config, false, false)
                      .find(", " + std::to_string(lines + 1) + " lines)"),
                  std::string::npos)
            << size;
    }
}
