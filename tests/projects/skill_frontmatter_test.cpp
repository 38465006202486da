// SKILL.md frontmatter: reading fields, rewriting the name, completing a block, and the write
// that never leaves a truncated file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "projects/skill_frontmatter.h"
#include "tests/support/test_env.h"

namespace {

TEST(SkillFrontmatter, ReadsFields)
{
    // The two-byte character occupies bytes 158 and 159, so a cap of 159 would split it and a cap
    // of 160 ends right after it. The first must fall back to 158 bytes, and in both cases the
    // dots come on top of the cap.
    const std::string long_value = std::string(158, 'a') + "\xC3\xA9" + "tail";
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        // Zero means the value is returned uncut.
        std::size_t cap;
        std::string value;
    };
    // Folded and literal blocks are both flattened to one line, with blank lines dropped and
    // single spaces between the parts. A quoted value loses its outer quotes but keeps its
    // backslashes, and ends on its own line. A block marker counts as one only if nothing but a
    // comment follows it, so ">x" is ordinary text.
    const Case cases[] = {
        {"plain", "---\nname: x\ndescription: Sends the weekly report.\n---\nbody", "description", 0,
         "Sends the weekly report."},
        {"CRLF and BOM", "\xEF\xBB\xBF---\r\nName: x\r\ndescription:  two  words \r\n---\r\n", "description", 0,
         "two words"},
        {"folded over two lines", "---\ndescription: >-\n  first line\n\n  second line\nname: x\n---\n", "description",
         0, "first line second line"},
        {"literal with comment", "---\ndescription: | # note\n  a\n  b\n---\n", "description", 0, "a b"},
        {"header with text is a value", "---\ndescription: >x\n  more\n---\n", "description", 0, ">x more"},
        {"double quotes", "---\ndescription: \"Quoted: \\\"kept\\\"\"\n  not joined\n---\n", "description", 0,
         "Quoted: \\\"kept\\\""},
        {"single quotes", "---\ndescription: 'single'\n---\n", "description", 0, "single"},
        {"continuation", "---\n  description: start\n    more\n\n    again\n  name: x\n---\n", "description", 0,
         "start more again"},
        {"empty value then indented", "---\ndescription:\n  below\n---\n", "description", 0, "below"},
        {"missing key", "---\nname: x\n---\n", "description", 0, ""},
        {"no block", "name: x\n", "name", 0, ""},
        {"four dashes do not close", "---\nname: x\n----\n", "name", 0, ""},
        {"closing line ends the text", "---\nname: x\n---", "name", 0, "x"},
        {"cap before a multi-byte character", "---\ndescription: " + long_value + "\n---\n", "description", 159,
         std::string(158, 'a') + "..."},
        {"cap after it", "---\ndescription: " + long_value + "\n---\n", "description", 160,
         std::string(158, 'a') + "\xC3\xA9..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VtReadFrontmatterFieldFromText(c.text, c.key, c.cap), c.value) << c.what;
}

TEST(SkillFrontmatter, ReadsFromTheFileHead)
{
    const std::string dir = vt_test::MakeTempDir("front");
    vt_test::WriteFile(dir + "/a.md", "---\nname: \"" + std::string(200, 'n') + "\"\ndescription: d\n---\n");
    // The name reader has a built-in cap of 128 bytes, so 200 letters come back as 128 plus the
    // dots, with the quotes already removed.
    EXPECT_EQ(VtReadSkillFrontmatterName(dir + "/a.md"), std::string(128, 'n') + "...");
    EXPECT_EQ(VtReadSkillFrontmatterDescription(dir + "/a.md", 0), "d");
    // A block that closes only after byte 8192 reads as none.
    vt_test::WriteFile(dir + "/late.md", "---\ndescription: d\n" + std::string(8200, 'x') + "\n---\n");
    // The opening line and the key take 19 bytes and the filler 8200, so the closing dashes lie
    // past the part that is read. The description itself is within it, yet a block without a
    // visible end yields nothing.
    EXPECT_EQ(VtReadSkillFrontmatterDescription(dir + "/late.md", 0), "");
    EXPECT_EQ(VtReadSkillFrontmatterDescription(dir + "/missing.md", 0), "");
    // An empty path, a missing file and a missing block all give the same empty string, so a
    // caller cannot tell them apart.
    EXPECT_EQ(VtReadSkillFrontmatterDescription("", 0), "");
    // A pipe named like a note never blocks the reader.
    ASSERT_EQ(::mkfifo((dir + "/fifo.md").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader
    // without that protection would hang the test rather than fail it.
    EXPECT_EQ(VtReadSkillFrontmatterDescription(dir + "/fifo.md", 160), "");
}

TEST(SkillFrontmatter, RewritesTheName)
{
    struct Case {
        std::string text;
        std::string name;
        std::string result;
    };
    // Only the name line may change: CRLF endings survive, and a line whose unquoted value already
    // matches keeps its spelling, indentation and quotes. A missing name is inserted right after
    // the opening dashes. Text without a block, or an empty new name, comes back untouched.
    const Case cases[] = {
        {"---\r\nname: old\r\ndescription: d\r\n---\r\nbody", "new", "---\r\nname: new\r\ndescription: d\r\n---\r\nbody"},
        {"---\n  Name: \"same\"\n---\n", "same", "---\n  Name: \"same\"\n---\n"},
        {"---\ndescription: d\n---\n", "added", "---\nname: added\ndescription: d\n---\n"},
        {"---\n---\n", "x", "---\nname: x\n---\n"},
        {"no block\n", "x", "no block\n"},
        {"---\nname: old\n---\n", "", "---\nname: old\n---\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VtRewriteSkillFrontmatterName(c.text, c.name), c.result) << c.text;
}

TEST(SkillFrontmatter, CompletesTheBlock)
{
    struct Case {
        const char* what;
        std::string text;
        std::string name;
        std::string result;
    };
    // Missing keys go directly under the opening dashes, name before description, and existing
    // values win over the name passed in. The description is the first line of prose, past
    // headings, list items and rules, with runs of spaces collapsed and quotes escaped; without
    // prose a fixed sentence is used. An unclosed block is closed at its first blank line, or at
    // the end of the text.
    const Case cases[] = {
        {"no block",
         "# Title\n\n- item\n* star\n---\nFirst   prose \"line\".\nSecond.\n", "weekly",
         "---\nname: weekly\ndescription: \"First prose \\\"line\\\".\"\n---\n\n"
         "# Title\n\n- item\n* star\n---\nFirst   prose \"line\".\nSecond.\n"},
        {"no prose at all", "# Only a heading\n", "",
         "---\nname: skill\ndescription: \"Reusable Vantorell Skill. Read this SKILL.md and follow its steps when the "
         "user asks to run it.\"\n---\n\n# Only a heading\n"},
        {"unclosed block", "---\nname: x\ndescription: d\n  more\n\n# Heading\nText\n", "y",
         "---\nname: x\ndescription: d\n  more\n---\n\n# Heading\nText\n"},
        {"unclosed block of keys only", "---\nname: x\nkind: y", "z",
         "---\ndescription: \"Reusable Vantorell Skill. Read this SKILL.md and follow its steps when the user asks "
         "to run it.\"\nname: x\nkind: y\n---\n"},
        {"missing name", "---\ndescription: kept\n---\nBody\n", "weekly",
         "---\nname: weekly\ndescription: kept\n---\nBody\n"},
        {"missing description", "---\nname: kept\n---\n\n# H\nUse it weekly.\n", "other",
         "---\ndescription: \"Use it weekly.\"\nname: kept\n---\n\n# H\nUse it weekly.\n"},
        {"both missing", "---\nversion: 2\n---\nDo it.", "n",
         "---\nname: n\ndescription: \"Do it.\"\nversion: 2\n---\nDo it."},
        {"complete", "---\nname: a\ndescription: b\n---\n", "c", "---\nname: a\ndescription: b\n---\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VtEnsureSkillFrontmatter(c.text, c.name), c.result) << c.what;
    // A long first prose line is cut at 400 bytes.
    const std::string long_line = std::string(450, 'w');
    // The closing quote and newline are part of the search, so this also proves that nothing
    // follows the dots.
    EXPECT_NE(VtEnsureSkillFrontmatter(long_line, "x").find("description: \"" + std::string(400, 'w') + "...\"\n"),
              std::string::npos);
}

TEST(SkillFrontmatter, FailedWriteKeepsTheOldFile)
{
    const std::string dir = vt_test::MakeTempDir("write");
    // Neither parent folder exists yet, so the first write also has to create them.
    const std::string path = dir + "/new/deeper/SKILL.md";
    ASSERT_TRUE(VtWriteUtf8TextFile(path, "first version"));
    ::chmod(path.c_str(), 0640);
    // The mode was changed between the writes so that replacing the file must carry over its
    // permissions, not just its content.
    ASSERT_TRUE(VtWriteUtf8TextFile(path, "second version"));
    EXPECT_EQ(vt_test::ReadFile(path), "second version");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permission bits, including setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(VtWriteUtf8TextFile("", "x"));

    // The file-size limit makes the write fail half-way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child process because it would otherwise hamper the test program's own
    // writes. The child reports through its exit status, 0 meaning that the write was refused as
    // expected.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond 4096 bytes returns an error instead of killing the
        // process, so the 100000-byte write fails part of the way through.
        rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(VtWriteUtf8TextFile(path, std::string(100000, 'x')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checking for a normal exit first keeps a child killed by a signal from passing as success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vt_test::ReadFile(path), "second version");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir + "/new/deeper"))
        ++entries;
    // SKILL.md must be the only entry; a second one would be a temporary file left by the failed
    // write.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
