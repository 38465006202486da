// notes_append: the first save, duplicates, limits, "file:" lines and the guarded write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "conversation/records/tool_records.h"
#include "tests/support/test_env.h"
#include "tools/files/mutation_guard.h"
#include "tools/memory/notes_append.h"
#include "tools/memory/notes_text.h"

namespace {

// One default context serves every call in these tests; being const, it carries nothing from one
// test to the next.
const ToolContext kContext;

// Worked out from the home folder on each call. The tests need a home without notes from earlier
// tests, since one of them expects this folder not to exist at all.
std::string NotesDir()
{
    return vt_test::HomeDir() + "/Vantorell/Notes";
}

// Joins the chips with "|" so that one string comparison checks their text, number and order, as
// in "already saved|paths.md".
std::string Chips(const NotesResult& r)
{
    std::string out;
    for (const std::string& c : r.chips)
        out += (out.empty() ? "" : "|") + c;
    return out;
}

// Uses `lstat`, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in the Notes folder other than the notes themselves (staged files left behind).
size_t StrayFiles()
{
    size_t n = 0;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty range instead of an exception,
    // so the count is 0. Subfolders are not searched.
    for (const auto& e : std::filesystem::directory_iterator(NotesDir(), ec))
        n += e.path().filename().string().find(".tmp") != std::string::npos;
    // A clean result is 0: each name containing ".tmp" has added one.
    return n;
}

TEST(NotesAppend, FirstSaveThenAlreadySaved)
{
    const std::string paths = NotesDir() + "/paths.md";
    NotesResult r = NotesAppend("  Music library: ~/Music  \n", kContext);
    EXPECT_EQ(r.error, "");
    // The total covers the whole file: 82 bytes of frontmatter with its blank line, plus 25 for
    // the bullet and its line end, make 107.
    EXPECT_EQ(Chips(r), "saved|paths.md|107 B total");
    EXPECT_EQ(r.body, "- Music library: ~/Music\n");
    EXPECT_EQ(r.body_language, "markdown");
    EXPECT_EQ(vt_test::ReadFile(paths), "---\ndescription: Saved paths, names, handles, and short facts (one per "
                                        "line)\n---\n\n- Music library: ~/Music\n");

    // The same fact without the outer spaces is recognised, because the first save trimmed them
    // before writing the bullet.
    r = NotesAppend("Music library: ~/Music", kContext);
    EXPECT_EQ(Chips(r), "already saved|paths.md");
    EXPECT_EQ(r.body, "- Music library: ~/Music\n");

    // The last line without a final LF is found; a line that merely begins with the bullet is not.
    ASSERT_TRUE(vt_test::WriteFile(paths, "- Repo: ~/src/app (old)\n- Repo: ~/src"));
    EXPECT_EQ(Chips(NotesAppend("Repo: ~/src", kContext)), "already saved|paths.md");
    // The file held 37 bytes without a final line end. One LF to close the last line and 18 bytes
    // for the new bullet give 56; an existing file gets no frontmatter added.
    EXPECT_EQ(Chips(NotesAppend("Repo: ~/src/app", kContext)), "saved|paths.md|56 B total");
    EXPECT_EQ(vt_test::ReadFile(paths), "- Repo: ~/src/app (old)\n- Repo: ~/src\n- Repo: ~/src/app\n");
    EXPECT_EQ(StrayFiles(), 0u);
}

// A notes file as found (frontmatter this program does not read, a byte-order mark, CR LF ends,
// bytes that are not UTF-8, no final line end) keeps every byte: a fact already there writes
// nothing, a new one is added after the bytes as they were.
TEST(NotesAppend, RoundTripKeepsTheFileAsFound)
{
    const std::string paths = NotesDir() + "/paths.md";
    const struct {
        const char* name;
        std::string text;
        std::string separator;  // what goes between the text and a new bullet
    } cases[] = {
        {"unknown frontmatter", "---\ndescription: d\nformat: 99999\n---\n\n- a\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF- a\n", ""},
        {"CRLF", "- a\r\n- b\r\n", ""},
        {"not UTF-8", "- caf\xE9\n- a\n", ""},
        {"no final line end", "- z\n- a", "\n"},
    };
    // Each case rewrites the file first, so the bullet added by the case before is gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vt_test::WriteFile(paths, c.text));
        EXPECT_EQ(Chips(NotesAppend("a", kContext)), "already saved|paths.md");
        // Compares the whole file, so even a normalised line end or a dropped byte-order mark
        // would fail here.
        EXPECT_EQ(vt_test::ReadFile(paths), c.text);
        EXPECT_EQ(NotesAppend("new fact", kContext).error, "");
        // The added bullet ends in a plain LF in every case, including the file whose own lines
        // end in CR LF.
        EXPECT_EQ(vt_test::ReadFile(paths), c.text + c.separator + "- new fact\n");
    }
}

TEST(NotesAppend, Limits)
{
    // Builds 300 characters of two bytes each. The 600 bytes are accepted, which shows that the
    // limit counts characters and not bytes.
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "\xD0\x96";
    struct Case {
        std::string entry;
        std::string chips;
        std::string error_start;
    };
    // Blank lines do not count, so "one, two, three" spread over five lines passes as three. Line
    // ends do count as characters: the four-word entry has 15 letters and 3 line ends, which gives
    // 18. An entry holding nothing but a "file:" line is empty once that line is taken off.
    const Case cases[] = {
        {cyrillic, "saved|paths.md|", ""},
        {cyrillic + "\xD0\x96", "too long",
         "notes_append holds short facts only (max 300 characters and 3 lines; this entry has 301 characters, 1 "
         "lines). Nothing was saved.\nIf this is one fact, shorten it. If it is longer material (setup history, "
         "project details, a procedure), put it in its own notes file instead: create it with write under " +
             NotesDir() + " (for example workstation/setup-log.md)"},
        {"one\n\n  two\n\nthree", "saved|paths.md|", ""},
        {"one\ntwo\nthree\nfour", "too long", "notes_append holds short facts only (max 300 characters and 3 lines; "
                                              "this entry has 18 characters, 4 lines)"},
        {" \n\t", "failed", "notes_append requires a non-empty entry"},
        {"file: paths.md\n", "failed", "notes_append requires a non-empty entry"},
    };
    for (const Case& c : cases) {
        const NotesResult r = NotesAppend(c.entry, kContext);
        // Only the beginning is compared, because the total size in the last chip grows with each
        // saved case.
        EXPECT_EQ(Chips(r).substr(0, c.chips.size()), c.chips) << c.entry;
        EXPECT_EQ(r.error.substr(0, c.error_start.size()), c.error_start) << c.entry;
    }
    // Shows the stored form of a multi-line fact: blank lines dropped, and each line after the
    // first indented by two spaces whatever its indent was.
    EXPECT_NE(vt_test::ReadFile(NotesDir() + "/paths.md").find("- one\n  two\n  three\n"), std::string::npos);
}

TEST(NotesAppend, FileLines)
{
    // A file named in a "file:" line must already exist, so both targets are created first. The
    // default `paths.md` is the exception and is left for the append to create.
    ASSERT_TRUE(vt_test::WriteFile(NotesDir() + "/proj.md", "# Project\n"));
    ASSERT_TRUE(vt_test::WriteFile(NotesDir() + "/sub/x.md", ""));
    const std::string bad = "notes_append: bad 'file:' line -- ";
    struct Case {
        std::string first_line;
        std::string chips_or_error;
    };
    // The accepted forms show what is evened out: the case of the keyword, surrounding quotes or
    // backticks, a leading notes folder, backslashes, spaces around a part and a missing `.md`. In
    // the refused ones depth is checked before the parts themselves: "sub//x.md" has three parts
    // and is reported as too deep, while "../x.md" has two and fails on its first part.
    const Case cases[] = {
        {"file: proj.md", "saved|proj.md"},
        {"File: \"notes/proj.md\"", "saved|proj.md"},
        {"file: `proj`", "saved|proj.md"},
        {"FILE: 'Notes\\proj'", "saved|proj.md"},
        {"file: sub\\x.md", "saved|sub/x.md"},
        {"file: sub/ x ", "saved|sub/x.md"},
        {"file: paths", "saved|paths.md"},
        {"file:", bad + "empty file name."},
        {"file: \"\"", bad + "empty file name."},
        {"file: a/b/c.md", bad + "notes files may be at most one subfolder deep (folder/file.md)."},
        {"file: /home/x.md", bad + "use a name relative to the Notes folder (for example paths.md or "
                                   "workstation/setup-log.md), not an absolute path."},
        {"file: C:proj.md", bad + "use a name relative to the Notes folder (for example paths.md or "
                                  "workstation/setup-log.md), not an absolute path."},
        {"file: ../x.md", bad + "invalid path component in '../x.md'."},
        {"file: sub//x.md", bad + "notes files may be at most one subfolder deep (folder/file.md)."},
        {"file: sub/.x.md", bad + "invalid path component in 'sub/.x.md'."},
        {"file: wh?t.md", bad + "file name contains a character note names may not have (control characters, \" * < > ? |)."},
        {"file: x.txt", bad + "notes files must be .md files."},
        {"file: missing.md", "Notes file 'missing.md' does not exist. Nothing was saved.\nShort facts go to paths.md "
                             "(omit the file: line). To start a new subject file, create it with write under " +
                                 NotesDir() + " with a frontmatter description, then append to it."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The running number makes each fact unique, so no case ends as "already saved", and it
        // also shows in the files which case wrote which line.
        const NotesResult r = NotesAppend(c.first_line + "\nfact " + std::to_string(++n), kContext);
        // A success is compared by the start of its chips, since the size follows; a refusal must
        // match its full message.
        if (r.error.empty())
            EXPECT_EQ(Chips(r).substr(0, c.chips_or_error.size()), c.chips_or_error) << c.first_line;
        else
            EXPECT_EQ(r.error, c.chips_or_error) << c.first_line;
    }
    // The first four cases all resolve to this file, and the next two to `sub/x.md`. The seventh
    // goes to `paths.md`, so fact 7 is in neither.
    EXPECT_EQ(vt_test::ReadFile(NotesDir() + "/proj.md"), "# Project\n- fact 1\n- fact 2\n- fact 3\n- fact 4\n");
    // The file was empty but present, so the bullets start at its first byte without frontmatter
    // or a blank line.
    EXPECT_EQ(vt_test::ReadFile(NotesDir() + "/sub/x.md"), "- fact 5\n- fact 6\n");
    EXPECT_FALSE(Exists(NotesDir() + "/missing.md"));
}

TEST(NotesAppend, AMissingNamedFileCreatesNothing)
{
    const NotesResult r = NotesAppend("file: ideas.md\nsomething", kContext);
    EXPECT_EQ(Chips(r), "failed");
    // The refusal comes before any folder is made, so even the Notes folder itself must be absent.
    EXPECT_FALSE(Exists(NotesDir()));
}

TEST(NotesAppend, KeepsCrlfEndingsAndPermissions)
{
    const std::string path = NotesDir() + "/paths.md";
    ASSERT_TRUE(vt_test::WriteFile(path, "- a\r\n- b"));
    // Sets a mode narrower than the usual default, so a save that replaced the file without
    // carrying its permissions over would show.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The 8 bytes found, one LF to end the open last line and 4 bytes for the new bullet give 13.
    EXPECT_EQ(Chips(NotesAppend("c", kContext)), "saved|paths.md|13 B total");
    EXPECT_EQ(vt_test::ReadFile(path), "- a\r\n- b\n- c\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions alone to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file written with CR LF endings (or stray CR bytes) is searched as if the CR bytes were not
// there: a bullet it holds is not saved twice, one it only begins with is.
TEST(NotesAppend, AlreadySavedInACrlfFile)
{
    const std::string path = NotesDir() + "/paths.md";
    // Without its CR bytes this reads as the lines "- a", "- two", "  lines", "- ab", "- cd" and
    // "- e", the last one without a line end.
    const std::string file = "\r- a\r\n- two\r\n  lines\r\r\n- ab\r\n- c\rd\r\n- e";
    // A match has to cover a whole line from its "- ". So "two" is found although its bullet goes
    // on, while "tw" is not. "lines" is only a continuation line, and "c" fails because the line
    // reads "- cd".
    const struct {
        const char* entry;
        const char* chip;
    } kCases[] = {
        {"a", "already saved"},    {"two\nlines", "already saved"}, {"cd", "already saved"},
        {"e", "already saved"},    {"two", "already saved"},        {"tw", "saved"},  {"b", "saved"},
        {"lines", "saved"},        {"c", "saved"},
    };
    for (const auto& c : kCases) {
        ASSERT_TRUE(vt_test::WriteFile(path, file));
        const NotesResult r = NotesAppend(c.entry, kContext);
        EXPECT_EQ(r.chips.at(0), c.chip) << c.entry;
        const std::string bullet = FormatBullet(c.entry);
        // CR bytes are ignored for the search only: a save keeps all of them, closes the open "-
        // e" line with an LF and then adds the bullet.
        EXPECT_EQ(vt_test::ReadFile(path), std::string(c.chip) == "saved" ? file + "\n" + bullet + "\n" : file)
            << c.entry;
    }
}

TEST(NotesAppend, BusyLockIsBlocked)
{
    ASSERT_TRUE(vt_test::WriteFile(NotesDir() + "/paths.md", "- a\n"));
    // Held until the end of the test, so the lock is still taken when the file is read back below.
    std::lock_guard held(tool_mutation_guard::NativeMutationMutex());
    // Runs on another thread because this one already owns the mutex. `get()` waits for the answer
    // while the lock is held, so the append must give up at once; waiting for the lock would hang
    // the test.
    const NotesResult r = std::async(std::launch::async, [] { return NotesAppend("b", kContext); }).get();
    EXPECT_EQ(Chips(r), "blocked");
    EXPECT_EQ(r.error, std::string(tool_mutation_guard::kBusyText) + "\nNothing was saved.");
    EXPECT_EQ(vt_test::ReadFile(NotesDir() + "/paths.md"), "- a\n");
}

TEST(NotesAppend, ChangeBetweenReadAndWriteIsAConflict)
{
    const std::string path = NotesDir() + "/paths.md";
    ASSERT_TRUE(vt_test::WriteFile(path, "- a\n"));
    // The hook changes the file at the "verify" step, after its contents were read and before the
    // new ones take their place.
    tool_mutation_guard::SetStepHookForTesting([&](std::string_view step, const std::string&) {
        if (step == "verify")
            vt_test::WriteFile(path, "- a\n- changed elsewhere\n");
    });
    const NotesResult r = NotesAppend("b", kContext);
    // The hook is removed before the checks, as it refers to the local `path` and would otherwise
    // stay active for later tests.
    tool_mutation_guard::SetStepHookForTesting(nullptr);
    EXPECT_EQ(Chips(r), "conflict");
    EXPECT_EQ(r.error.substr(0, 14), "File conflict:");
    // The other writer's line survives and "- b" is not added, so a conflict loses nothing that
    // was on disk.
    EXPECT_EQ(vt_test::ReadFile(path), "- a\n- changed elsewhere\n");
    EXPECT_EQ(StrayFiles(), 0u);
}

TEST(NotesAppend, SizeText)
{
    EXPECT_EQ(notes_text::FormatByteSize(1023), "1023 B");
    EXPECT_EQ(notes_text::FormatByteSize(1024), "1.0 KB");
    // The unit is chosen before rounding: one byte below a megabyte is still shown in KB, and
    // 1023.999 rounds up to 1024.0.
    EXPECT_EQ(notes_text::FormatByteSize(1048575), "1024.0 KB");
    EXPECT_EQ(notes_text::FormatByteSize(1048576), "1.0 MB");
}

}  // namespace
