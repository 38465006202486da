// Importing a Skill from a folder or a lone SKILL.md: the checks of a candidate, the limits, what
// the copy leaves out (links above all), naming, and the private temporary roots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/projects/skill_zip_fixture.h"
#include "tests/support/leftovers.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;
using project_fixture::Tree;

// The name differs from the source folders used below, so a copy called my-tool shows that the
// frontmatter was used and not the folder. Its length also enters the size arithmetic of the limit
// test.
const std::string kContract = "---\nname: My Tool\ndescription: Tidies the reports folder.\n---\n# My Tool\n";

std::string SkillsDir()
{
    return ProjectManager::GetSkillsDir();
}

TEST(SkillImport, RefusesWhatIsNoSkillFolderOrIsTheSkillsFolder)
{
    ASSERT_TRUE(ProjectManager::EnsureSkillsRoot());
    const std::string base = vt_test::MakeTempDir("candidates");
    // One folder has its contract a level too deep, the other only has a SKILL.md that is a link;
    // neither counts as a Skill folder, even though the link leads to a regular file.
    Make(base, {"nested/inner/SKILL.md", "file.txt", "linked/real.md"});
    fs::create_symlink(base + "/linked/real.md", base + "/linked/SKILL.md");
    // Contracts in the Skills folder and the user root, so only their place refuses them.
    Make(SkillsDir(), {"existing/SKILL.md", "SKILL.md"});
    Make(project_fixture::UserRoot(), {"SKILL.md"});
    const std::string no_skill = "The selected folder has no SKILL.md, so it is not a Skill folder. Pick the folder "
                                 "that contains SKILL.md directly (not its parent).";
    struct Case {
        std::string folder;
        std::string error;
    };
    // The trailing slash on the existing Skill checks that paths are compared as places and not as
    // raw text. The last folder is refused for the opposite reason: it is a parent of the Skills
    // folder, so copying it would mean copying the destination into itself.
    const Case cases[] = {
        {"", "The selected path is not a folder."},
        {base + "/file.txt", "The selected path is not a folder."},
        {base + "/nested", no_skill},
        {base + "/linked", no_skill},
        {SkillsDir(), "That folder is already inside your Vantorell Skills folder."},
        {SkillsDir() + "/existing/", "That folder is already inside your Vantorell Skills folder."},
        {project_fixture::UserRoot(),
         "That folder contains your Vantorell Skills folder; pick the single Skill folder instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ProjectManager::SkillImportProbe probe;
        std::string error;
        // The probe and the import are called separately because a caller may skip the probe; both
        // must refuse the folder with the same words.
        EXPECT_FALSE(ProjectManager::ProbeSkillImportFolder(c.folder, probe, error));
        EXPECT_EQ(error, c.error);
        ProjectWorkflowInfo info;
        EXPECT_FALSE(ProjectManager::ImportSkillFolder(c.folder, info, error));
        EXPECT_EQ(error, c.error);
    }
    // After all the refusals the Skills folder holds just the two contracts planted above.
    EXPECT_EQ(Tree(SkillsDir()), (std::vector<std::string> {"SKILL.md", "existing/SKILL.md"}));
}

TEST(SkillImport, AcceptsATreeAtTheLimitsAndRefusesOneStepBeyond)
{
    // This is 67108864 bytes, and a total of exactly this size is still accepted.
    constexpr std::uintmax_t kLimit = 64u << 20;
    struct Case {
        const char* what;
        int extra_files;          // beside SKILL.md and big.bin
        std::uintmax_t big_size;  // with SKILL.md's few bytes the total is this plus the contract
        int depth;                // folders to nest one more file in (0: none)
        std::string error;
    };
    const std::uintmax_t contract = kContract.size();
    // SKILL.md and big.bin add two files to the extra ones, so 398 gives exactly 400 and 399 gives
    // 401. Each extra file has 8 bytes, 3184 in all for 398, and big.bin is sized to fill what the
    // contract and those leave of the 64 MiB. For depth, the Skill folder itself is level one, so
    // seven nested folders make eight levels.
    const Case cases[] = {
        {"400 files and 64 MiB", 398, kLimit - contract - 398 * 8, 0, ""},
        {"401 files", 399, 1, 0, "Skill folder has more than 400 files; this does not look like a Skill folder."},
        {"one byte more", 398, kLimit - contract - 398 * 8 + 1, 0,
         "Skill folder is larger than 64 MB; this does not look like a Skill folder."},
        {"eight levels", 0, 1, 7, ""},
        {"nine levels", 0, 1, 8, "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy left by an earlier case would push the next one to my-tool-2 and would also break
        // the check that a refused import adds nothing.
        fs::remove_all(SkillsDir());
        const std::string folder = vt_test::MakeTempDir("limits") + "/my-skill";
        vt_test::WriteFile(folder + "/SKILL.md", kContract);
        for (int i = 0; i < c.extra_files; ++i)
            vt_test::WriteFile(folder + "/assets/f" + std::to_string(1000 + i) + ".md", "12345678");
        vt_test::WriteFile(folder + "/big.bin", "");
        fs::resize_file(folder + "/big.bin", c.big_size);  // sparse: no 64 MiB written
        if (c.depth > 0) {
            std::string deep = folder;
            for (int d = 0; d < c.depth; ++d)
                deep += "/d";
            vt_test::WriteFile(deep + "/x.txt", "");
        }
        ProjectManager::SkillImportProbe probe;
        std::string error;
        // The expected error doubles as the expected result: an empty text means that the call
        // must succeed.
        EXPECT_EQ(ProjectManager::ProbeSkillImportFolder(folder, probe, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        ProjectWorkflowInfo info;
        // The import applies the limits on its own and does not rely on the probe having passed.
        EXPECT_EQ(ProjectManager::ImportSkillFolder(folder, info, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        // The accepted depth case has only three files, so these exact totals apply to the case at
        // the file and size limits alone.
        if (c.error.empty() && c.depth == 0) {
            EXPECT_EQ(probe.file_count, 400u);
            EXPECT_EQ(probe.total_bytes, kLimit);
            EXPECT_EQ(fs::file_size(SkillsDir() + "/my-tool/big.bin"), c.big_size);
        }
        if (!c.error.empty()) {
            // Both states are accepted because the case began by deleting the Skills folder, and a
            // refused import need not create it again.
            EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(SkillsDir()) || !fs::exists(SkillsDir()));
        }
    }
}

TEST(SkillImport, LeavesOutLinksHiddenFilesAndToolFolders)
{
    const std::string base = vt_test::MakeTempDir("links");
    const std::string folder = base + "/downloaded";
    vt_test::WriteFile(base + "/secret/id_rsa", "PRIVATE KEY");
    vt_test::WriteFile(base + "/secret/more.txt", "more");
    // Venv and NODE_MODULES are written in unusual case to show that tool folders are recognised
    // regardless of case.
    Make(folder, {"scripts/run.py", ".hidden", ".git/config", "Venv/lib.py", "NODE_MODULES/x.js",
                  "__pycache__/run.pyc", "assets/"});
    vt_test::WriteFile(folder + "/SKILL.md", kContract);
    // One link points to a file and the other, a level down, to a folder. Both targets lie outside
    // the Skill, so following either would copy foreign content into it.
    fs::create_symlink(base + "/secret/id_rsa", folder + "/id_rsa");
    fs::create_symlink(base + "/secret", folder + "/assets/secret");
    // A pipe is neither a regular file nor a folder, and a copy that tried to read it could wait
    // forever.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);

    ProjectManager::SkillImportProbe probe;
    std::string error;
    ASSERT_TRUE(ProjectManager::ProbeSkillImportFolder(folder, probe, error)) << error;
    // The probe counts what would be copied and not what lies in the folder: SKILL.md and
    // scripts/run.py.
    EXPECT_EQ(probe.file_count, 2u);
    EXPECT_EQ(probe.total_bytes, kContract.size() + std::string("content of scripts/run.py").size());

    ProjectWorkflowInfo info;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, info, error)) << error;
    EXPECT_EQ(Tree(SkillsDir() + "/my-tool"), (std::vector<std::string> {"SKILL.md", "scripts/run.py"}));
    // The tree comparison lists only files, so the empty folder, which is copied although the link
    // inside it is not, needs a check of its own.
    EXPECT_TRUE(fs::is_directory(SkillsDir() + "/my-tool/assets"));
}

TEST(SkillImport, NamesTheCopyAfterItsFrontmatterAndNeverTakesAnExistingFolder)
{
    // This occupies the name that the frontmatter leads to, which forces a numbered one.
    Make(SkillsDir(), {"my-tool/SKILL.md"});
    const std::string folder = vt_test::MakeTempDir("named") + "/Downloaded Tool";
    vt_test::WriteFile(folder + "/SKILL.md", kContract);

    ProjectManager::SkillImportProbe probe;
    std::string error;
    ASSERT_TRUE(ProjectManager::ProbeSkillImportFolder(folder, probe, error)) << error;
    // The proposed name is the frontmatter's "My Tool" in lower case with a hyphen, and the unique
    // name is the first free variant of it, starting at 2. The source folder's name plays no part
    // while the contract has one.
    EXPECT_EQ(probe.proposed_name, "my-tool");
    EXPECT_EQ(probe.unique_name, "my-tool-2");
    EXPECT_EQ(probe.description, "Tidies the reports folder.");
    EXPECT_TRUE(probe.has_name_or_description);

    ProjectWorkflowInfo info;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, info, error)) << error;
    const std::string copy = SkillsDir() + "/my-tool-2/SKILL.md";
    // The reported name is built from the Skill's folder plus a fixed ending; it is not the name
    // of the file on disk, which stays SKILL.md as the path shows.
    EXPECT_EQ(info.name, "my-tool-2.workflow.md");
    EXPECT_EQ(info.path, copy);
    // The size has to be taken after the name was rewritten, since the copy is two bytes longer
    // than the source.
    EXPECT_EQ(info.size_bytes, fs::file_size(copy));
    // The name inside the copy follows the folder it finally got, so the two agree; the rest of
    // the contract is unchanged.
    EXPECT_EQ(vt_test::ReadFile(copy),
              "---\nname: my-tool-2\ndescription: Tidies the reports folder.\n---\n# My Tool\n");
    // The rewrite may touch only the copy, never the folder the user picked.
    EXPECT_EQ(vt_test::ReadFile(folder + "/SKILL.md"), kContract);
    EXPECT_EQ(vt_test::ReadFile(SkillsDir() + "/my-tool/SKILL.md"), "content of my-tool/SKILL.md");

    // Without any frontmatter the folder's own name is used and a block is added to the copy.
    const std::string bare = vt_test::MakeTempDir("bare") + "/Weekly Report";
    vt_test::WriteFile(bare + "/SKILL.md", "# Weekly report\n\nCollects the numbers every Friday.\n");
    ASSERT_TRUE(ProjectManager::ProbeSkillImportFolder(bare, probe, error)) << error;
    EXPECT_FALSE(probe.has_name_or_description);
    // The probe reports just what the contract states. A description is made up from the prose
    // only during the import, so it is still empty here.
    EXPECT_EQ(probe.description, "");
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(bare, info, error)) << error;
    EXPECT_EQ(info.path, SkillsDir() + "/weekly-report/SKILL.md");
    const std::string written = vt_test::ReadFile(info.path);
    // Matching at position 0 shows that the new block comes before the heading, with the name
    // taken from the folder "Weekly Report".
    EXPECT_EQ(written.rfind("---\nname: weekly-report\ndescription: ", 0), 0u) << written;
    EXPECT_NE(written.find("Collects the numbers every Friday."), std::string::npos) << written;
    EXPECT_EQ(vt_test::ReadFile(bare + "/SKILL.md"), "# Weekly report\n\nCollects the numbers every Friday.\n");
}

TEST(SkillImport, DescribesEntriesASkillFolderWouldNotHold)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::string counts;  // empty: nothing foreign
        // At most three entries are given as examples, however many were counted.
        std::size_t named;
    };
    // Usual companions of a contract, such as a readme, a licence, scripts and tool folders, are
    // not foreign, and "Assets/" shows that case does not matter. In the last case five foreign
    // entries are counted but three are named.
    const Case cases[] = {
        {"example", {"SKILL.md", "notes.txt", "data/", "report.docx"}, "2 other files and 1 other folder", 3},
        {"a Skill's own entries", {"SKILL.md", "scripts/", "README.md", "LICENSE", "helper.py", "requirements.txt",
                                   "Assets/", "node_modules/"}, "", 0},
        {"hidden file", {"SKILL.md", ".DS_Store"}, "1 other file", 1},
        {"more than three", {"SKILL.md", "a.txt", "b.txt", "c.txt", "d/", "e/"}, "3 other files and 2 other folders",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = vt_test::MakeTempDir("describe");
        for (const std::string& e : c.entries)
            Make(folder, {e});
        std::string text = "unset";
        // The result is true only if something foreign was found.
        EXPECT_EQ(ProjectManager::DescribeNonSkillEntries(folder, text), !c.counts.empty());
        if (c.counts.empty()) {
            EXPECT_EQ(text, "");
            // An ordinary Skill folder must give an empty text, so there are no counts or examples
            // left to compare.
            continue;
        }
        const std::string lead = c.counts + ", e.g. ";
        ASSERT_EQ(text.substr(0, lead.size()), lead);
        const std::string names = text.substr(lead.size());
        // The listing order is up to the file system, so the names are counted and not compared.
        // One more than the number of commas is right because none of the planted names contains
        // one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), ',')) + 1, c.named) << names;
    }
    std::string text;
    // A folder that cannot be listed is reported like one with nothing foreign in it.
    EXPECT_FALSE(ProjectManager::DescribeNonSkillEntries("/no/such/folder", text));
    // With a fixed listing order the example reads exactly as the user will see it.
    const std::string one = vt_test::MakeTempDir("describe");
    Make(one, {"SKILL.md", "notes.txt"});
    ASSERT_TRUE(ProjectManager::DescribeNonSkillEntries(one, text));
    EXPECT_EQ(text, "1 other file, e.g. notes.txt");
}

TEST(SkillImport, StagesALoneContractInAPrivateFolderBesideTheSkills)
{
    // With a temporary folder of its own, the test can later prove from its emptiness that nothing
    // was staged there.
    const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
    const std::string base = skill_zip_fixture::StagingBase();
    // The base has to exist before the first staging, because a link is planted in it below.
    fs::create_directories(base);
    const std::string picked = vt_test::MakeTempDir("picked") + "/SKILL.md";
    vt_test::WriteFile(picked, "# Lonely\n\nDoes one thing.\n");
    // This neighbour of the picked file must not come along; only the contract itself is staged.
    Make(fs::path(picked).parent_path().string(), {"unrelated.docx"});
    const std::string pid = std::to_string(::getpid());
    // Names already taken, even by a link planted to redirect the copy, are passed over.
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    // The link takes number 0 for this process, so staging must move on to number 1.
    fs::create_symlink(elsewhere, base + "/.VtSkillImport-" + pid + "-0");

    // Each round deletes its staging root, so number 1 is free again, while the first imported
    // Skill stays and pushes the second to the suffix 2. The picked text has no name of its own,
    // so the name comes from the staged folder.
    for (const std::string expected : {"imported-skill", "imported-skill-2"}) {
        std::string root;
        std::string staged;
        std::string error;
        ASSERT_TRUE(ProjectManager::StageSkillDocOnlyToTemp(picked, root, staged, error)) << error;
        EXPECT_EQ(root, base + "/.VtSkillImport-" + pid + "-1");
        EXPECT_EQ(staged, root + "/imported-skill");
        // The mask keeps all permission bits, so this demands exactly full access for the owner
        // and none for group or others.
        EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(Tree(root), std::vector<std::string> {"imported-skill/SKILL.md"});
        ProjectWorkflowInfo info;
        ASSERT_TRUE(ProjectManager::ImportSkillFolder(staged, info, error)) << error;
        EXPECT_EQ(info.path, SkillsDir() + "/" + expected + "/SKILL.md");
        fs::remove_all(root);
    }
    // An empty target shows that the planted link was passed over and not written through.
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(elsewhere));
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(tmp));

    std::string root;
    std::string staged;
    std::string error;
    EXPECT_FALSE(ProjectManager::StageSkillDocOnlyToTemp(picked + ".missing", root, staged, error));
    EXPECT_EQ(error, "The selected SKILL.md does not exist.");
    // Together with the link at number 0, these folders take all 64 numbers that staging tries, so
    // it has to give up instead of reusing one.
    for (int n = 1; n < 64; ++n)
        fs::create_directory(base + "/.VtSkillImport-" + pid + "-" + std::to_string(n));
    EXPECT_FALSE(ProjectManager::StageSkillDocOnlyToTemp(picked, root, staged, error));
    EXPECT_EQ(error, "Could not create a temporary staging folder.");
    // Both paths are empty after the failure, so a caller has no staging folder to delete.
    EXPECT_EQ(root, "");
    EXPECT_EQ(staged, "");
    // Plain removal is enough: the folders are empty, and for a link it deletes the link and not
    // what it points to.
    for (const std::string& taken : skill_zip_fixture::StagingFolders())
        fs::remove(taken);
}

TEST(SkillImport, AFailedRewriteOfTheCopiedContractLeavesNoSkillBehind)
{
    ASSERT_TRUE(ProjectManager::EnsureSkillsRoot());
    const std::string folder = vt_test::MakeTempDir("rewrite") + "/Short";
    // This contract is 47 bytes long. The added frontmatter repeats its 37-byte sentence as the
    // description, which takes the completed file well beyond the limit of 64.
    vt_test::WriteFile(folder + "/SKILL.md", "# Short\n\nDoes one small thing for the reports.\n");
    // Writes past 64 bytes fail: the copy fits, the completed frontmatter does not.
    ProjectWorkflowInfo info;
    std::string error;
    const bool imported = project_fixture::WithFileSizeLimit(
        64, [&] { return ProjectManager::ImportSkillFolder(folder, info, error); });
    EXPECT_FALSE(imported);
    EXPECT_EQ(error, "Could not update SKILL.md in the imported Skill.");
    // The failure comes after the copy was made, so the import has to take back the whole new
    // Skill folder and not just report an error.
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(SkillsDir()));
    EXPECT_EQ(skill_zip_fixture::StagingFolders(), std::vector<std::string> {});
    // The source was readable all along, and the failed rewrite must not have reached it.
    EXPECT_EQ(vt_test::ReadFile(folder + "/SKILL.md"), "# Short\n\nDoes one small thing for the reports.\n");
}

// Start-up removes the staging of imports whose process died (beside the Skills folder, and under
// $TMPDIR where older versions staged), never a running import's, nor what merely looks alike.
TEST(SkillImport, StartUpRemovesOnlyTheStagingOfImportsWhoseProcessIsGone)
{
    using vt_test::Before;
    using vt_test::During;
    const std::string tmp = skill_zip_fixture::UsePrivateTmpDir();
    const std::string base = skill_zip_fixture::StagingBase();
    const std::string live = vt_test::LiveWriter();
    const std::string dead = vt_test::kDeadWriter;
    // Each a staging folder, timed as a whole, with a Skill's contract inside.
    const std::vector<vt_test::Leftover> cases = {
        {base + "/.VtSkillImport-" + dead + "-0", During(), true},
        {base + "/.VtSkillImport-" + live + "-0", During(), false},  // an import running now
        {base + "/.VtSkillImport-" + live + "-1", Before(), true},   // older than this start: a reused id
        {tmp + "/VtSkillImport-" + dead + "-3", During(), true},
        {tmp + "/VtSkillImport-" + live + "-3", During(), false},
        {base + "/.VtSkillImport-" + dead, Before(), false},  // not a staging name
        {base + "/VtSkillImport-" + dead + "-0", Before(), false},  // the old name is only swept in $TMPDIR
        {tmp + "/.VtSkillImport-" + dead + "-0", Before(), false},
        {base + "/.VtSkillImport-" + dead + "-0x", Before(), false},
    };
    for (const vt_test::Leftover& c : cases)
        ASSERT_TRUE(vt_test::Plant({c.path + "/big-skill/SKILL.md", c.written, c.removed}, c.path));
    // A link named like staging is neither followed nor removed.
    const std::string target = vt_test::MakeTempDir("linked");
    vt_test::WriteFile(target + "/keep.txt", "keep");
    // The name has the right form and a dead process's id, so only its being a link keeps it from
    // being swept.
    fs::create_symlink(target, base + "/.VtSkillImport-" + dead + "-9");

    // The count covers just the three entries marked for removal, so neither the link nor the near
    // misses may add to it.
    EXPECT_EQ(ProjectManager::RemoveAbandonedSkillImports(std::time(nullptr)), 3u);
    // Looking for the contract deep inside shows that spared folders kept their content and were
    // not merely left as empty shells.
    for (const vt_test::Leftover& c : cases)
        EXPECT_EQ(fs::exists(c.path + "/big-skill/SKILL.md"), !c.removed) << c.path;
    // The target and the link are checked separately, because a sweep could empty the one while
    // leaving the other in place.
    EXPECT_EQ(vt_test::ReadFile(target + "/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(base + "/.VtSkillImport-" + dead + "-9"));
    // The spared folders would otherwise remain in the staging base, where the import tests expect
    // to find no leftovers.
    for (const vt_test::Leftover& c : cases)
        fs::remove_all(c.path);
    // The link is removed by itself, which leaves its target alone.
    fs::remove(base + "/.VtSkillImport-" + dead + "-9");
}

}  // namespace
