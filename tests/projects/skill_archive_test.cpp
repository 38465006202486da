// Unpacking Skill archives: hostile archives written by python3 are refused without writing
// outside the temporary root and without leaving it behind; the layouts a Skill uses unpack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/projects/skill_zip_fixture.h"

namespace {

using skill_zip_fixture::IsEmptyFolder;
using skill_zip_fixture::Python;

// `body` and `after` are Python fragments. `body` fills the archive through `add(name, data,
// mode)`; `after` runs on the finished file at `out`, to patch bytes or replace the file outright.
// Left empty, the archive stays as `body` made it.
struct Refusal {
    const char* what;
    std::string body;
    std::string error;  // the start of the error text
    std::string after = "";
};

// Lets a case give only the start of the error it expects. An error shorter than that comes back
// whole, so the comparison still fails instead of passing on a partial match.
std::string Prefix(const std::string& text, std::size_t size)
{
    return text.substr(0, std::min(size, text.size()));
}

TEST(SkillArchive, RefusesHostileArchivesAndLeavesNothingBehind)
{
    // The refused entry's name follows each of these two prefixes, so the cases also check which
    // entry is blamed and how its name is shown.
    const std::string unsafe = "The archive contains an unsafe entry name: ";
    const std::string special = "The archive contains a link or special file, which a Skill never needs: ";
    const std::string not_one =
        "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single top-level folder).";
    // The limits are met from just outside: `a/b/c/d/e/f/g/h/i.txt` has nine segments, and
    // SKILL.md plus 400 more makes 401 files. The name patch swaps one byte for another, so no
    // offset in the archive moves, and the error shows that byte as U+FFFD. The checksum patch
    // flips the same CRC byte in the central record (offset 16) and the local header (offset 14),
    // so the two headers still agree and only the data contradicts them.
    const Refusal cases[] = {
        {"parent escape", "add('s/SKILL.md')\nadd('../evil.txt')", unsafe + "../evil.txt"},
        {"parent escape inside", "add('s/SKILL.md')\nadd('a/../../b')", unsafe + "a/../../b"},
        {"absolute", "add('s/SKILL.md')\nadd('/etc/x')", unsafe + "/etc/x"},
        {"drive letter", "add('s/SKILL.md')\nadd('C:/x')", unsafe + "C:/x"},
        {"empty segment", "add('s/SKILL.md')\nadd('a//b')", unsafe + "a//b"},
        {"dot segment", "add('./SKILL.md')", unsafe + "./SKILL.md"},
        {"backslash escape", "add('s/SKILL.md')\nadd('a\\\\..\\\\b')", unsafe + "a\\..\\b"},
        {"nine segments", "add('s/SKILL.md')\nadd('a/b/c/d/e/f/g/h/i.txt')", unsafe + "a/b/c/d/e/f/g/h/i.txt"},
        {"name not UTF-8", "add('badXname/SKILL.md')", unsafe + "bad\xEF\xBF\xBDname/SKILL.md",
         "d = open(out, 'rb').read().replace(b'badXname', b'bad\\xffname')\nopen(out, 'wb').write(d)"},
        {"link", "add('s/SKILL.md')\nadd('s/key', b'../../../.ssh/id_rsa', stat.S_IFLNK | 0o777)", special + "s/key"},
        {"device", "add('s/SKILL.md')\nadd('s/dev', b'', stat.S_IFCHR | 0o666)", special + "s/dev"},
        {"fifo", "add('s/SKILL.md')\nadd('s/pipe', b'', stat.S_IFIFO | 0o644)", special + "s/pipe"},
        {"401 files", "add('s/SKILL.md')\nfor i in range(400): add('s/f%d.txt' % i)",
         "The archive has more than 400 files; this does not look like a Skill."},
        {"401 folders", "add('s/SKILL.md')\nfor i in range(401): add('s/d%d/' % i)",
         "The archive has more than 400 folders; this does not look like a Skill."},
        {"bad checksum", "add('s/SKILL.md', b'hello world, a Skill contract')",
         "The archive is damaged; this entry could not be read intact: s/SKILL.md",
         "d = bytearray(open(out, 'rb').read())\ni = d.index(b'PK\\x01\\x02') + 16\nd[i] ^= 0xFF\n"
         "j = d.index(b'PK\\x03\\x04') + 14\nd[j] ^= 0xFF\nopen(out, 'wb').write(d)"},
        {"two Skills", "add('a/SKILL.md')\nadd('b/SKILL.md')", not_one},
        {"SKILL.md two deep", "add('a/b/SKILL.md')", not_one},
        {"folders only", "add('a/')\nadd('a/b/')", "The archive contains no files."},
        {"not an archive", "", "Could not open the .zip file.",
         "open(out, 'wb').write(b'this is not a zip archive at all')"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that anything found in it later was left by this case and
        // not an earlier one.
        const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
        // Kept apart from `tmp`, which has to be empty once the extraction has failed.
        const std::string archive = vt_test::MakeTempDir("zip") + "/skill.zip";
        bool ok = false;
        const std::string log = Python(archive, c.body, ok, c.after);
        ASSERT_TRUE(ok) << log;

        // Both outputs start with a value that is not empty, so the checks below prove that a
        // refused archive clears them.
        std::string root = "unset";
        std::string folder = "unset";
        std::string error;
        EXPECT_FALSE(ProjectManager::ExtractSkillZipToTemp(archive, root, folder, error));
        EXPECT_EQ(Prefix(error, c.error.size()), c.error);
        EXPECT_EQ(root, "");
        EXPECT_EQ(folder, "");
        // The staging folder is gone, nothing went to $TMPDIR, and nothing landed beside it or at
        // an absolute name.
        EXPECT_EQ(skill_zip_fixture::StagingFolders(), std::vector<std::string> {});
        EXPECT_TRUE(IsEmptyFolder(tmp));
        // Tree lists files and not folders, so `tmp` itself, which lies in this parent, does not
        // count as something left behind.
        EXPECT_EQ(project_fixture::Tree(std::filesystem::path(tmp).parent_path().string()),
                  std::vector<std::string> {});
        EXPECT_FALSE(std::filesystem::exists("/etc/x"));
    }
}

// The limit applies to the sum over all entries as unpacked, not to the archive's own size or to a
// single entry: zeros compress to very little, and neither 32 MiB file passes the limit alone.
TEST(SkillArchive, CutsOffAnArchiveThatExpandsWithoutBound)
{
    const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
    const std::string folder = vt_test::MakeTempDir("zip");
    struct Case {
        const char* what;
        std::string body;
        bool accepted;
    };
    // Twice 32 MiB with an empty SKILL.md is exactly 64 MiB (67,108,864 bytes) and is still
    // accepted; the single byte in the last case's SKILL.md tips it over. The first case writes
    // its zeros in 1024 pieces of 1 MiB, so python3 need not hold the whole GiB.
    const Case cases[] = {
        {"1 GiB of zeros", "add('s/SKILL.md', b'')\nwith z.open(zipfile.ZipInfo('s/zeros.bin'), 'w') as f:\n"
                           "    for i in range(1024): f.write(bytes(1 << 20))",
         false},
        {"exactly 64 MiB", "add('s/SKILL.md', b'')\nadd('s/a.bin', bytes(32 << 20))\nadd('s/b.bin', bytes(32 << 20))",
         true},
        {"one byte more", "add('s/SKILL.md', b'x')\nadd('s/a.bin', bytes(32 << 20))\nadd('s/b.bin', bytes(32 << 20))",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = folder + "/" + c.what + ".zip";
        bool ok = false;
        const std::string log = Python(archive, c.body, ok);
        ASSERT_TRUE(ok) << log;
        std::string root;
        std::string skill;
        std::string error;
        EXPECT_EQ(ProjectManager::ExtractSkillZipToTemp(archive, root, skill, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(skill, root + "/s");
            // The last file brings the total right up to the limit, and must still arrive at its
            // full size.
            EXPECT_EQ(std::filesystem::file_size(skill + "/b.bin"), 32u << 20);
            // An accepted archive leaves its root to the caller, who has to remove it; a refused
            // one has no root left to remove.
            std::filesystem::remove_all(root);
        } else {
            EXPECT_EQ(error, "The archive expands past 64 MB; this does not look like a Skill.");
        }
        EXPECT_TRUE(IsEmptyFolder(tmp));
    }
}

TEST(SkillArchive, UnpacksTheLayoutsOfASkill)
{
    struct Case {
        const char* what;
        std::string body;
        std::string skill;  // relative to the root; "" is the root itself
        std::vector<std::string> files;
    };
    // The third case has a path of exactly eight segments, one fewer than the refused one, and an
    // entry for the folder `a/b/`, which holds no SKILL.md and so does not count as a second
    // Skill. Its mode 0o4777 is there for the permission checks below. In the last case the hidden
    // folder is unpacked like the rest, but its SKILL.md is passed over when the Skill is chosen;
    // with two visible folders the archive would be refused.
    const Case cases[] = {
        {"one top-level folder", "add('my-skill/')\nadd('my-skill/SKILL.md')\nadd('my-skill/scripts/run.py')",
         "my-skill", {"my-skill/SKILL.md", "my-skill/scripts/run.py"}},
        {"contract at the top", "add('SKILL.md')\nadd('notes.txt')", "", {"SKILL.md", "notes.txt"}},
        {"eight segments and a folder entry",
         "add('s/SKILL.md', b'x', stat.S_IFREG | 0o4777)\nadd('a/b/')\nadd('s/b/c/d/e/f/g/h.txt')", "s",
         {"s/SKILL.md", "s/b/c/d/e/f/g/h.txt"}},
        {"hidden folder beside the Skill", "add('.meta/SKILL.md')\nadd('s/SKILL.md')", "s",
         {".meta/SKILL.md", "s/SKILL.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
        const std::string archive = vt_test::MakeTempDir("zip") + "/skill.zip";
        bool ok = false;
        const std::string log = Python(archive, c.body, ok);
        ASSERT_TRUE(ok) << log;
        std::string root;
        std::string skill;
        std::string error;
        ASSERT_TRUE(ProjectManager::ExtractSkillZipToTemp(archive, root, skill, error)) << error;
        EXPECT_EQ(error, "");
        // The root is made directly in the staging base and not in $TMPDIR, which is why `tmp`
        // must stay empty on success too.
        EXPECT_EQ(std::filesystem::path(root).parent_path().string(), skill_zip_fixture::StagingBase());
        EXPECT_TRUE(IsEmptyFolder(tmp));
        EXPECT_EQ(skill, c.skill.empty() ? root : root + "/" + c.skill);
        // The folder entry `a/b/` is missing from the expected list because only files are named
        // here.
        EXPECT_EQ(project_fixture::Tree(root), c.files);
        // The root is private to this user and the files take no mode bits from the archive.
        namespace fs = std::filesystem;
        EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
        // Only three bits are looked at, since the others may depend on the umask. They matter
        // most for the SKILL.md archived as 0o4777, which asked for all three.
        const fs::perms kept = fs::status(skill + "/SKILL.md").permissions();
        EXPECT_EQ(kept & (fs::perms::set_uid | fs::perms::owner_exec | fs::perms::others_write), fs::perms::none);
        std::filesystem::remove_all(root);
    }
}

TEST(SkillArchive, ReportsAMissingArchiveAndTemporaryRootsThatCannotBeMade)
{
    const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
    std::string root;
    std::string skill;
    std::string error;
    // `none.zip` was never written, so the call must fail on the missing file before it tries to
    // open an archive.
    EXPECT_FALSE(ProjectManager::ExtractSkillZipToTemp(tmp + "/none.zip", root, skill, error));
    EXPECT_EQ(error, "The selected .zip file does not exist.");

    const std::string archive = vt_test::MakeTempDir("zip") + "/skill.zip";
    bool ok = false;
    // A valid archive, so that the refusal below can only come from the missing temporary root.
    Python(archive, "add('SKILL.md')", ok);
    ASSERT_TRUE(ok);
    // Takes the names numbered 0 to 63 for this process id. The extraction is expected to give up
    // then; if it went on to number 64, it would succeed and the test would fail.
    for (int n = 0; n < 64; ++n)
        std::filesystem::create_directories(skill_zip_fixture::StagingBase() + "/.VtSkillImport-" +
                                            std::to_string(::getpid()) + "-" + std::to_string(n));
    EXPECT_FALSE(ProjectManager::ExtractSkillZipToTemp(archive, root, skill, error));
    EXPECT_EQ(error, "Could not create a temporary extraction folder.");
    // `remove` deletes a folder only when it is empty, and throws otherwise, so this also shows
    // that nothing was unpacked into a folder that was already there.
    for (const std::string& taken : skill_zip_fixture::StagingFolders())
        std::filesystem::remove(taken);
}

}  // namespace
