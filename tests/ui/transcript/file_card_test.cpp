/*
 * Checks the card that shows a file in the transcript: its labels, its text layout, and what
 * saving or opening it does. The label and layout tests work on PresentedFile values in memory,
 * where an empty disk path and empty content decide which actions a card offers. The saving tests
 * use temporary folders and pass one counter through successive calls, since it becomes part of
 * each file name. The last test writes real files, because the rule for opening looks at their
 * content and permissions as well as their names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"
#include "ui/transcript/file_card.h"

namespace {

// Leaves the disk path and the content empty, so a card made from this alone has no actions until
// a test sets one of them.
PresentedFile Named(const std::string& name, const std::string& language = "")
{
    PresentedFile f;
    f.display_name = name;
    f.language = language;
    return f;
}

TEST(FileCard, KindLabelsAndTopTags)
{
    // Kind and tag are chosen separately: PowerShell has its own kind but the general tag "Code
    // File", while Python has its own tag too. The language decides when the name has no
    // extension, an unknown extension such as zip gives "zip file", and with neither both texts
    // are "File".
    struct Case {
        std::string name, language, kind, tag;
    } cases[] = {
        {"a.cpp", "", "C++ source", "Code File"},
        {"a", "C++", "C++ source", "Code File"},
        {"a.hpp", "", "C/C++ header", "Code File"},
        {"a.py", "", "Python script", "Python Script"},
        {"a", "python", "Python script", "Python Script"},
        {"a.ps1", "", "PowerShell script", "Code File"},
        {"a.js", "", "JavaScript file", "Code File"},
        {"a.tsx", "", "TypeScript file", "Code File"},
        {"a.json", "", "JSON file", "Code File"},
        {"a.MD", "", "Markdown document", "Markdown Document"},
        {"notes", "markdown", "Markdown document", "Markdown Document"},
        {"a.txt", "", "Text document", "Text Document"},
        {"a", "text", "text file", "Text Document"},
        {"a.pdf", "", "PDF document", "PDF"},
        {"a.docx", "", "Word document", "Word Document"},
        {"a.xlsx", "", "Excel workbook", "Spreadsheet"},
        {"a.csv", "", "CSV spreadsheet", "Spreadsheet"},
        {"a.webp", "", "Image file", "Image"},
        {"a.go", "Go", "Go file", "Code File"},
        {"a.zip", "", "zip file", "File"},
        {"README", "", "File", "File"},
    };
    for (const Case& c : cases) {
        const PresentedFile f = Named(c.name, c.language);
        EXPECT_EQ(file_card::KindLabel(f), c.kind) << c.name << "/" << c.language;
        EXPECT_EQ(file_card::TopTag(f), c.tag) << c.name << "/" << c.language;
    }
    PresentedFile unnamed;
    // With no display name the last part of the disk path is used, and "file" when that is missing
    // too. The extension is then taken from the chosen name, in lower case.
    EXPECT_EQ(GetBestFileName(unnamed), "file");
    unnamed.disk_path = "/tmp/x/Report.PDF";
    EXPECT_EQ(GetBestFileName(unnamed), "Report.PDF");
    EXPECT_EQ(GetFileExtensionLower(unnamed), "pdf");
}

TEST(FileCard, DetailsAndSizes)
{
    // For a script the line count comes before the size, and for a PDF the size comes first. So
    // 1023 bytes and 9 lines give "1023 B", and the lines show only when the size is 0. One
    // decimal is shown below 10 units: 5000 / 1024 gives "4.9 KB" but 10240 gives "10 KB". The
    // unit is picked before rounding, so 1048575 reads "1024 KB".
    struct Case {
        std::string name;
        uint64_t size;
        int lines;
        std::string detail;
    } cases[] = {
        {"a.py", 5000, 12, "12 lines"}, {"a.py", 5000, 1, "1 line"},  {"a.py", 5000, 0, "4.9 KB"},
        {"a.pdf", 0, 3, "3 lines"},     {"a.pdf", 0, 0, ""},          {"a.pdf", 1023, 9, "1023 B"},
        {"a.pdf", 1024, 0, "1.0 KB"},   {"a.pdf", 10240, 0, "10 KB"}, {"a.pdf", 1048575, 0, "1024 KB"},
        {"a.pdf", 1048576, 0, "1.0 MB"},
    };
    for (const Case& c : cases) {
        PresentedFile f = Named(c.name);
        f.size_bytes = c.size;
        f.line_count = c.lines;
        EXPECT_EQ(file_card::Detail(f), c.detail) << c.name << " " << c.size << " " << c.lines;
    }
}

TEST(FileCard, LayoutLinesActionsAndWidth)
{
    PresentedFile script = Named("tool.py");
    script.disk_path = "/tmp/tool.py";
    script.line_count = 12;
    const file_card::Layout card = file_card::MakeLayout(script);
    // The name line needs only 38 columns (7 + 5 + 13 + 5 + 8), so 44 is the least width of a card
    // that has room.
    EXPECT_EQ(card.width, 44u);
    // The frame adds a bar and a space on each side, 4 columns in all: the corner, the tag and its
    // spaces take 16, then 31 dashes and a corner make 48.
    EXPECT_EQ(card.top, wxString(L"\u250C Python Script ") + wxString(L'\u2500', 31) + wxString(L"\u2510"));
    ASSERT_EQ(card.names.size(), 1u);
    EXPECT_EQ(card.names[0], wxString(L"\u2502 tool.py  \u2022  Python script  \u2022  12 lines") +
                             wxString(' ', 44 - 38) + wxString(L" \u2502"));
    // Action rows have no frame, so they are padded to 44 and not 48. The two labels and the gap
    // take 12 + 2 + 13 = 27.
    EXPECT_EQ(card.actionRows, std::vector<wxString>{wxString("[Save As...]  [Open Folder]") + wxString(' ', 44 - 27)});
    ASSERT_EQ(card.actions.size(), 2u);
    EXPECT_EQ(card.actions[0].action, file_card::Action::SaveAs);
    EXPECT_EQ(card.actions[1].action, file_card::Action::OpenFolder);
    // The offset counts from the start of the row: 12 columns of "[Save As...]" and 2 of gap. A
    // wrong offset would place the action away from its label.
    EXPECT_EQ(card.actions[1].offset, 14u);
    for (const wxString& line : {card.top, card.names[0], card.blank, card.bottom})
        EXPECT_EQ(line.length(), 48u) << line;

    PresentedFile wide = Named(std::string(60, 'n') + ".txt");
    // Content without a disk path makes an inline file, which has no folder to open.
    wide.content = "x";
    const file_card::Layout big = file_card::MakeLayout(wide);
    // The name has 64 characters, the separator 5 and "Text document" 13. No detail follows, as
    // both the size and the line count are 0.
    EXPECT_EQ(big.width, 64u + 5 + 13);  // the name line decides
    ASSERT_EQ(big.actions.size(), 1u);  // inline only: Save As
    EXPECT_EQ(big.actions[0].label, "[Save As...]");
    EXPECT_EQ(big.top.length(), big.width + 4);

    // With neither a path nor content there is nothing to act on, so the blank line above the
    // actions is left out as well.
    const file_card::Layout bare = file_card::MakeLayout(Named("x.bin"));
    EXPECT_TRUE(bare.actions.empty());
    EXPECT_TRUE(bare.blank.empty());
    EXPECT_EQ(bare.bottom.length(), 48u);

    PresentedFile longTag = Named("a.md");
    longTag.disk_path = "/tmp/a.md";
    // A Markdown file on disk gets Open as its first action, unlike the Python script above, whose
    // first action is Save As.
    EXPECT_EQ(file_card::MakeLayout(longTag).actions[0].action, file_card::Action::Open);
}

// A card narrower than its lines carries them on more lines: every line as wide as the card and
// no wider than the room, the name line's words all there in order, each action whole on a row.
TEST(FileCard, ANarrowCardWrapsInsideItsFrame)
{
    PresentedFile file = Named("quarterly-report-final-version.pdf");
    file.disk_path = "/tmp/quarterly-report-final-version.pdf";
    // 123456 / 1024 is 120.56, shown as "121 KB".
    file.size_bytes = 123456;
    const wxString nameLine = wxString::FromUTF8("quarterly-report-final-version.pdf  \xE2\x80\xA2  PDF document  \xE2\x80\xA2  121 KB");
    // The room includes the 4 frame columns, so 44 leaves a width of 40 and 30 leaves 26. The name
    // line is 62 columns long and still fits on one line in a room of exactly 66. SIZE_MAX stands
    // for no limit.
    const struct {
        size_t room;
        size_t width;
        size_t nameLines;
        size_t actionRows;
    } cases[] = {
        {SIZE_MAX, nameLine.length(), 1, 1},
        {nameLine.length() + 4, nameLine.length(), 1, 1},
        {44, 40, 2, 1},
        {30, 26, 3, 2},
        {10, file_card::kLeastWidth, 6, 3},  // never narrower than an action label
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        const file_card::Layout card = file_card::MakeLayout(file, c.room);
        EXPECT_EQ(card.width, c.width);
        // The natural width stays that of the unwrapped line, whatever the room.
        EXPECT_EQ(card.naturalWidth, nameLine.length());
        EXPECT_EQ(card.names.size(), c.nameLines);
        EXPECT_EQ(card.actionRows.size(), c.actionRows);
        wxString joined;
        for (const wxString& line : card.names) {
            EXPECT_EQ(line.length(), c.width + 4) << line;
            // Skips the left bar and its space. The padding on the right is then trimmed, so that
            // the pieces can be joined with single spaces.
            wxString inner = line.Mid(2, c.width);
            joined += inner.Trim(true) + " ";
        }
        for (const wxString& line : {card.top, card.blank, card.bottom})
            EXPECT_EQ(line.length(), c.width + 4) << line;
        // The words are those of the one-line name, in order (broken only at spaces here).
        wxString words = nameLine;
        // The separators have two spaces on each side of the bullet, while a wrapped line has lost
        // some of them. Both texts are reduced to single spaces before they are compared; the
        // second pass catches longer runs.
        words.Replace("  ", " ");
        words.Replace("  ", " ");
        joined.Trim(true);
        joined.Replace("  ", " ");
        joined.Replace("  ", " ");
        // The file name alone has 34 characters. In a narrower card the name itself is broken, and
        // joining its pieces with spaces would not give it back.
        if (c.width >= 34)
            EXPECT_EQ(joined, words);
        ASSERT_EQ(card.actions.size(), 3u);
        for (const file_card::CardAction& action : card.actions) {
            // Checked with ASSERT because the row is used as an index right after.
            ASSERT_LT(action.row, card.actionRows.size());
            EXPECT_EQ(card.actionRows[action.row].Mid(action.offset, action.label.length()), action.label);
            EXPECT_EQ(card.actionRows[action.row].length(), c.width);
        }
    }
    // 700 / 8.5 is 82.35, and only whole columns count. A negative width gives 0 instead of
    // wrapping round to a huge unsigned number.
    EXPECT_EQ(file_card::ColumnsFor(700, 8.5), 82u);
    EXPECT_EQ(file_card::ColumnsFor(-4, 8.5), 0u);
}

// In a card too narrow for its name, the name breaks only after a separator, its extension
// staying with the word before it, and a name with no such place is shortened in its middle; a
// title too long for the card keeps its first words.
TEST(FileCard, ANarrowCardBreaksANameAtASeparatorAndKeepsItsTitleWhole)
{
    // A room of 22 leaves 18 columns, so the first name breaks after "the_"; a room of 26 leaves
    // 22, and the 21 characters up to "design_" fit. The last name has no separator, so 8
    // characters, the ellipsis and 9 characters fill the 18 columns, with the extension kept.
    const struct {
        std::string name;
        size_t room;
        std::vector<std::string> nameLines;  // the lines the name takes, as shown
        std::string title;
    } cases[] = {
        {"notes_for_the_design_team.md", 22, {"notes_for_the_", "design_team.md"}, "Markdown"},
        {"notes_for_the_design_team.md", 26, {"notes_for_the_design_", "team.md"}, "Markdown Document"},
        {"quarterly-report.md", 24, {"quarterly-report.md"}, "Markdown Document"},
        {"a very long name for.md", 17, {"a very long", "name for.md"}, "Markdown"},
        {"averyveryverylongnotesname.md", 22, {"averyver\u2026esname.md"}, "Markdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + std::to_string(c.room));
        const file_card::Layout card = file_card::MakeLayout(Named(c.name), c.room);
        const size_t w = card.width;
        ASSERT_LE(w + 4, c.room);
        for (size_t i = 0; i < c.nameLines.size(); ++i) {
            ASSERT_LT(i, card.names.size());
            const wxString inner = card.names[i].Mid(2, w);
            // Only the start is compared, since the kind may follow the name on its last line.
            EXPECT_TRUE(inner.StartsWith(wxString::FromUTF8(c.nameLines[i]))) << inner;
            // A line before the last must hold its piece of the name and nothing else. The trim
            // also drops the space at which a name was broken.
            if (i + 1 < c.nameLines.size())
                EXPECT_EQ(wxString(inner).Trim(true), wxString::FromUTF8(c.nameLines[i]).Trim(true));
        }
        // The dash after the title proves that it ends there; otherwise "Markdown" would also
        // match a card titled "Markdown Document".
        EXPECT_TRUE(card.top.Mid(2).StartsWith(wxString::FromUTF8(c.title) + " \u2500")) << card.top;
        for (const wxString& line : card.names)
            EXPECT_EQ(line.length(), w + 4) << line;
    }
}

TEST(FileCard, InlineFilesAreSavedWithACountingName)
{
    // Neither of the two lower folders exists yet, so the first save has to create both.
    const std::string folder = vt_test::MakeTempDir("persist") + "/generated/deep";
    uint64_t counter = 0;
    PresentedFile f = Named("my report?.txt");
    f.content = "hello";
    const std::string first = file_card::SaveInline(folder, 7, counter, f);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(vt_test::ReadFile(first), "hello");
    // The name is built from the number passed in, the counter and the file's own name. Only the
    // prefix is compared, because the question mark need not survive in a file name.
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("7_0_", 0), 0u);
    // Saving the same file again gives a second file, as the counter moved on after the first
    // save.
    const std::string second = file_card::SaveInline(folder, 7, counter, f);
    EXPECT_EQ(std::filesystem::path(second).filename().string().rfind("7_1_", 0), 0u);
    EXPECT_EQ(counter, 2u);
    // An empty name becomes "file", and empty content is still saved.
    EXPECT_EQ(std::filesystem::path(file_card::SaveInline(folder, 7, counter, Named(""))).filename(), "7_2_file");

    // A plain file stands where the folder should be, so the save cannot succeed. It returns an
    // empty path and leaves the counter at 3, so no number is used up.
    const std::string blocker = vt_test::MakeTempDir("blocked") + "/plain";
    vt_test::WriteFile(blocker, "file, not folder");
    EXPECT_EQ(file_card::SaveInline(blocker, 1, counter, f), "");
    EXPECT_EQ(counter, 3u);
}

// A file of the inline file's name is replaced in one step, never written through when it is a
// link; the user's Save As replaces its target the same way. A write that a full disk cuts short
// leaves the old file whole (in place, the target was emptied first and then cut).
TEST(FileCard, SavesReplaceInOneStepAndAFailedOneKeepsTheOldFile)
{
    const std::string folder = vt_test::MakeTempDir("replace");
    const std::string outside = vt_test::MakeTempDir("outside") + "/victim.txt";
    ASSERT_TRUE(vt_test::WriteFile(outside, "keep"));
    // The link is placed at the very name the save will use: number 3, counter 0. Writing through
    // it would change the file outside the folder.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/3_0_notes.txt").c_str()), 0);
    uint64_t counter = 0;
    PresentedFile inline_file = Named("notes.txt");
    inline_file.content = "new notes";
    const std::string saved = file_card::SaveInline(folder, 3, counter, inline_file);
    ASSERT_EQ(saved, folder + "/3_0_notes.txt");
    EXPECT_EQ(vt_test::ReadFile(saved), "new notes");
    EXPECT_EQ(vt_test::ReadFile(outside), "keep");
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(saved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Save As of content and of a file on disk over a file the user had.
    const std::string target = folder + "/chosen.txt";
    ASSERT_TRUE(vt_test::WriteFile(target, "the user's old file"));
    ::chmod(target.c_str(), 0600);
    EXPECT_TRUE(file_card::SaveCopyAs(inline_file, target));
    EXPECT_EQ(vt_test::ReadFile(target), "new notes");
    // This copy is read from the disk path, so the target ends up with "keep", the text of the
    // outside file.
    PresentedFile on_disk = Named("victim.txt");
    on_disk.disk_path = outside;
    EXPECT_TRUE(file_card::SaveCopyAs(on_disk, target));
    EXPECT_EQ(vt_test::ReadFile(target), "keep");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The new file must take over the mode of the one it replaced, here after two replacements, or
    // a private file would become readable by others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PresentedFile large = Named("notes.txt");
    large.content = std::string(100000, 'x');
    // Going back to 0 makes the next save aim at the existing 3_0_notes.txt, so the failed write
    // has an old file to preserve.
    counter = 0;
    // The content is 100000 bytes and the limit 4096, so the write breaks off partway, as it would
    // on a full disk.
    EXPECT_EQ(vt_test::WithFileSizeLimit(4096, [&] { return file_card::SaveInline(folder, 3, counter, large); }), "");
    EXPECT_EQ(vt_test::ReadFile(saved), "new notes");
    EXPECT_FALSE(vt_test::WithFileSizeLimit(4096, [&] { return file_card::SaveCopyAs(large, target); }));
    EXPECT_EQ(vt_test::ReadFile(target), "keep");
    // Nothing is left beside them.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    // The two entries are the inline file and chosen.txt; a leftover temporary file would raise
    // the count.
    EXPECT_EQ(entries, 2u);
}

TEST(FileCard, OpenRule)
{
    const std::string dir = vt_test::MakeTempDir("open");
    // Writes the file and returns its path, so that the table can create its files while it is
    // being filled.
    auto make = [&](const std::string& name, const std::string& content, bool executable = false) {
        const std::string path = dir + "/" + name;
        vt_test::WriteFile(path, content);
        if (executable)
            ::chmod(path.c_str(), 0755);
        return path;
    };
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    std::string elf("\x7f" "ELF\x02\x01\x01", 7);
    const std::string script = make("tool.sh", "echo hi\n");
    ::symlink(script.c_str(), (dir + "/linked.pdf").c_str());
    // Refusal can come from any one property. The type refuses main.py, the execute bit
    // holiday.jpg, the first bytes readme.txt and chart.png, and the link linked.pdf. The same
    // report.pdf passes under its own name and is refused when shown as "a:b.pdf". An empty path
    // is refused whatever the display name says.
    struct Case {
        std::string path;
        std::string displayName;
        bool allowed;
    } cases[] = {
        {make("report.pdf", "%PDF"), "", true},
        {make("notes.md", "# hi"), "", true},
        {make("photo.png", "png"), "", true},
        {make("main.py", "print(1)"), "", false},
        {make("data.json", "{}"), "", false},
        {make("setup.exe", "MZ"), "", false},
        {make("old.xlsb", "x"), "", false},
        {make("letter.DOC ", "x"), "", false},
        {make("report.pdf", "%PDF"), "a:b.pdf", false},
        {make("Open.desktop", "[Desktop Entry]\n"), "", false},
        {make("holiday.jpg", "jpg", true), "", false},
        {make("readme.txt", "#!/bin/sh\nrm -rf ~\n"), "", false},
        {make("chart.png", elf), "", false},
        {dir + "/linked.pdf", "", false},
        {"", "x.pdf", false},
    };
    for (const Case& c : cases) {
        PresentedFile f;
        f.disk_path = c.path;
        f.display_name = c.displayName;
        EXPECT_EQ(ChipOpenAllowed(f), c.allowed) << c.path << " as " << c.displayName;
    }
    // This check sees only the name. Upper case and a trailing space do not hide the DOC
    // extension, names made of dots or ending in a slash are blocked, and a plain name without an
    // extension passes.
    EXPECT_TRUE(IsShellOpenBlockedName("Letter.DOC "));
    EXPECT_TRUE(IsShellOpenBlockedName("..."));
    EXPECT_TRUE(IsShellOpenBlockedName("dir/"));
    EXPECT_FALSE(IsShellOpenBlockedName("README"));
}

}  // namespace
