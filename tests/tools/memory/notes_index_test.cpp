// The Notes folder index of the system prompt and the notes guidance text.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/test_env.h"
#include "tools/memory/notes_index.h"
#include "tools/memory/notes_prompt_guidance.h"

namespace {

// Pins the exact wording of the notes block and its guidance, so a changed word in either must be
// changed here too. The first tests work on real files under the test home folder: what they write
// is listed by ListNoteFiles and described by BuildNotesIndexBlock. The size test instead hands
// BuildNotesIndexBlock a made-up listing from Listing, whose paths do not exist, so that the byte
// count of the index can be set exactly. WithoutAFolder expects a home folder that holds no notes
// files when it starts.
std::string NotesDirNotesIndex()
{
    return vt_test::HomeDir() + "/Vantorell/Notes";
}

constexpr const char* kHeader = "User notes (cross-conversation memory; only this index is loaded -- read a file only "
                                "when the task needs it):\n";

TEST(NotesIndex, ListsAndDescribesTheFolder)
{
    const std::string dir = NotesDirNotesIndex();
    // The two-byte é takes bytes 160 and 161. The expected description ends after the 159 letters
    // before it, so shortening must not leave half a character in front of the dots.
    const std::string long_line = std::string(159, 'a') + "\xC3\xA9" + std::string(39, 'b');  // 200 bytes
    // The rows are deliberately out of order. Nine of the fifteen are listed; hidden names and
    // folders, other extensions, a bare ".md" and a file two folders deep are left out. In open.md
    // the frontmatter never closes, so even its body line gives no description, while in rule.md
    // the blank first line makes the "---" an ordinary rule that is skipped.
    const std::pair<const char*, std::string> files[] = {
        {"b.md", "\n# Bee   heading\nmore\n"},
        {"A.md", "---\ndescription: \"Quoted \t text\"\n---\nbody\n"},
        {"a2.MD", "\xEF\xBB\xBF---\r\nDescription: 'single'\r\n---\r\n"},
        {"long.md", "---\ntitle: x\n---\n* " + long_line + "\n"},
        {"open.md", "---\ntitle: never closed\n\nbody line\n"},
        {"rule.md", "\n---\n***\n> - quoted item\n"},
        {".hidden.md", "hidden"},
        {"x.markdown", "no"},
        {"notes.txt", "no"},
        {".md", "no"},
        {"Zeta/z.md", "zeta line"},
        {"Zeta/deep/too.md", "too deep"},
        {"alpha/B.md", ""},
        {"alpha/a.md", "alpha line"},
        {".secret/s.md", "hidden folder"},
    };
    for (const auto& [name, text] : files)
        ASSERT_TRUE(vt_test::WriteFile(dir + "/" + name, text));

    const std::vector<NoteFileInfo> listed = ListNoteFiles();
    std::vector<std::string> names;
    for (const NoteFileInfo& f : listed)
        names.push_back(f.relative_name);
    // Root files come before those in subfolders. File names sort without regard to case (a.md
    // before B.md), but Zeta stands before alpha, as it does in byte order.
    EXPECT_EQ(names, (std::vector<std::string>{"A.md", "a2.MD", "b.md", "long.md", "open.md", "rule.md", "Zeta/z.md",
                                               "alpha/a.md", "alpha/B.md"}));
    // Must stop the test on failure, because the next lines index into the list.
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed[6].full_path, dir + "/Zeta/z.md");
    EXPECT_EQ(listed[6].size_bytes, 9u);

    // Descriptions come from the frontmatter if it has one, else from the first body line with
    // text, with heading, quote and list marks removed and runs of blanks made one space. An empty
    // file such as alpha/B.md is still listed.
    EXPECT_EQ(BuildNotesIndexBlock(), std::string(kHeader) + "  Folder: " + dir +
                                          "\n"
                                          "  Files (name relative to the folder -- description):\n"
                                          "    - A.md -- Quoted text\n"
                                          "    - a2.MD -- single\n"
                                          "    - b.md -- Bee heading\n"
                                          "    - long.md -- " +
                                          std::string(159, 'a') +
                                          "...\n"
                                          "    - open.md -- (no description)\n"
                                          "    - rule.md -- quoted item\n"
                                          "    - Zeta/z.md -- zeta line\n"
                                          "    - alpha/a.md -- alpha line\n"
                                          "    - alpha/B.md -- (no description)\n");
}

TEST(NotesIndex, WithoutAFolder)
{
    const std::string empty = std::string(kHeader) + "  Folder: " + NotesDirNotesIndex() +
                              "\n  (no notes files yet -- notes_append creates paths.md on the first save)\n";
    EXPECT_EQ(BuildNotesIndexBlock(), empty);
    ASSERT_TRUE(vt_test::WriteFile(vt_test::HomeDir() + "/Vantorell/NOTES.md", "old"));
    // The old single file does not count as a notes file: the "no notes files yet" line stays and
    // the legacy line is added after it.
    EXPECT_EQ(BuildNotesIndexBlock(), empty + "  Legacy notes (older single-file notes, not yet sorted into the "
                                              "folder): " + vt_test::HomeDir() +
                                          "/Vantorell/NOTES.md -- read it only when the notes files above do not "
                                          "answer.\n");
}

// Each line is "    - " + name + " -- (no description)\n": 27 bytes plus the name.
std::vector<NoteFileInfo> Listing(size_t total_bytes)
{
    // Builds a listing whose index lines add up to exactly total_bytes, which must be at least
    // 163: 105 for the nested files and 58 for the last two lines without the z name. Less would
    // wrap the unsigned subtractions.
    std::vector<NoteFileInfo> files;
    for (const char* nested : {"one/a.md", "two/a.md", "two/b.md"})
        files.push_back({nested, "/nonexistent/" + std::string(nested), 0});
    size_t used = 3 * (27 + 8);
    // Each r line is 27 + 101 = 128 bytes. For 2048 the loop adds 14 of them and stops with 151
    // bytes left, enough for the two closing lines.
    while (total_bytes - used > 2 * 128) {
        files.push_back({std::string(101, 'r'), "/nonexistent/r", 0});
        used += 128;
    }
    const size_t rest = total_bytes - used - 27 - 27 - 4;
    files.push_back({std::string(rest, 'z'), "/nonexistent/z", 0});
    files.push_back({"s.md", "/nonexistent/s.md", 0});  // short enough to fit after one left out
    return files;
}

TEST(NotesIndex, LargeFoldersAreSummarised)
{
    // 2048 bytes of file lines is the largest index still written in full; one byte more switches
    // to the summary below.
    const std::string full = BuildNotesIndexBlock(Listing(2048));
    EXPECT_NE(full.find("  Files (name relative to the folder -- description):\n"), std::string::npos);
    EXPECT_NE(full.find("    - two/b.md -- (no description)\n"), std::string::npos);

    const std::string summary = BuildNotesIndexBlock(Listing(2049));
    const std::string root_line = "    - " + std::string(101, 'r') + " -- (no description)\n";
    // The summary has 1200 bytes for root files: nine r lines take 1152. The z line of 121 bytes
    // no longer fits and is passed over, but s.md with 31 brings the total to 1183 and is still
    // written.
    const size_t written = 1200 / root_line.size();
    std::string expected = std::string(kHeader) + "  Folder: " + NotesDirNotesIndex() +
                           "\n  Files (index is large, so subfolders are summarized -- ls a subfolder to see its "
                           "files):\n";
    for (size_t i = 0; i < written; ++i)
        expected += root_line;
    expected += "    - s.md -- (no description)\n";
    // The listing has 19 files, 3 of them nested, which leaves 16 in the root. With nine r lines
    // and s.md written, 6 are reported as more files.
    const size_t root_count = Listing(2049).size() - 3;
    expected += "    - (" + std::to_string(root_count - written - 1) +
                " more files in the folder root -- ls the folder)\n"
                "    - one/ (1 file)\n"
                "    - two/ (2 files)\n";
    EXPECT_EQ(summary, expected);
}

TEST(NotesIndex, GuidanceText)
{
    EXPECT_EQ(
        NotesAgentPromptGuidance(),
        "Notes (cross-conversation memory):\n"
        "  The user's notes are small markdown files in their Notes folder, one subject per file. The folder path and "
        "a one-line index of every file are in the 'User notes' section at the end of this prompt. Only the index is "
        "loaded: open a notes file with read, using its full path (folder + file name), only when the task needs "
        "it.\n"
        "  Check notes first when: the user references their notes or asks whether you remember something; the user "
        "uses a possessive handle you have no context for (\"my LISA workflow\", \"the mac mini share\", \"my work "
        "folder\"); or the user asks about their code, projects, or saved locations (\"my repo\", \"my movies "
        "folder\") -- read the matching file (usually paths.md) before ls or guessing paths. Also check notes once "
        "when ls/read comes back empty for a likely path, before asking the user. Skip notes for greetings and casual "
        "chat.\n"
        "  Save ONLY when the user explicitly asks (\"save this to notes\", \"remember that\", \"from now on my X is "
        "Y\"). notes_append saves one short fact (at most 300 characters, 3 lines) -- a path, name, handle, or "
        "preference -- to paths.md, or to another existing notes file named on a first args line 'file: <name>.md'. "
        "It refuses longer text. Longer material (setup history, project details, procedures) goes in its own notes "
        "file, at most one subfolder deep (for example workstation/setup-log.md or projects/<project>.md), created "
        "with write and starting with a frontmatter block: a line ---, a line description: <one line saying what the "
        "file covers>, then a line ---. The index picks up new files and descriptions automatically.\n"
        "  To correct or remove a saved fact, edit that line in its file -- never append a correction. Never save "
        "conversation summaries or session reports. Repeatable multi-step procedures belong in a Skill, not in "
        "notes.\n");
}

}  // namespace
