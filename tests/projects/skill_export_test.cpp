// Exporting a Skill as a .zip: the archive as python3 reads it, the round trip through the
// extraction and the import, and failures that leave the destination as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/projects/skill_zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;
using project_fixture::Tree;

// The text starts with a space because it is appended directly to the first sentence of an export
// error in the table of failures below.
const char* const kNothingWritten = " Nothing was written; any existing file at the destination was left unchanged.";

// Files in `folder` whose names start with `prefix`.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& prefix)
{
    // The names come back in whatever order the directory iterator yields, so a caller expecting
    // several should sort them; the tests here compare only against an empty list.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // starts-with test.
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path().filename().string());
    }
    return found;
}

std::string MakeSkill(const std::string& name)
{
    // The Skill sits one level below the temporary folder so that its own folder carries the
    // wanted name, which the archive entries then begin with.
    const std::string folder = vt_test::MakeTempDir("export") + "/" + name;
    vt_test::WriteFile(folder + "/SKILL.md", "---\nname: " + name + "\ndescription: Round trip.\n---\n# X\n");
    // The trailing slash asks for a folder with no file in it, so the tests also cover an empty
    // directory.
    Make(folder, {"scripts/run.py", "assets/"});
    return folder;
}

TEST(SkillExport, WritesAnArchiveThatImportsBackAsTheSameSkill)
{
    skill_zip_fixture::UsePrivateTmpDir();
    const std::string folder = MakeSkill("my-skill");
    // A link inside the Skill is never followed into the archive.
    vt_test::WriteFile(vt_test::HomeDir() + "/.ssh/id_rsa", "PRIVATE KEY");
    // The link resolves to a real file, so an export that followed it would add an entry the
    // listing below does not expect.
    fs::create_symlink(vt_test::HomeDir() + "/.ssh/id_rsa", folder + "/id_rsa");
    const std::string destination = vt_test::MakeTempDir("out") + "/my-skill-skill.zip";
    // Starting from a non-empty text shows that a successful export clears the error.
    std::string error = "unset";
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(folder + "/SKILL.md", destination, error)) << error;
    EXPECT_EQ(error, "");
    // The list is printed unsorted, so SKILL.md must come first; the empty assets folder gets no
    // entry, and testzip() prints None when no member fails its checksum.
    EXPECT_EQ(skill_zip_fixture::Inspect(destination, "z = zipfile.ZipFile(sys.argv[1])\n"
                                                      "print(z.namelist(), z.testzip())"),
              "['my-skill/SKILL.md', 'my-skill/scripts/run.py'] None\n");

    std::string root;
    std::string skill;
    ASSERT_TRUE(ProjectManager::ExtractSkillZipToTemp(destination, root, skill, error)) << error;
    // Extraction hands back two paths: the temporary root, which the caller has to delete, and the
    // Skill folder inside it, which is what the import takes.
    EXPECT_EQ(skill, root + "/my-skill");
    ProjectWorkflowInfo info;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, info, error)) << error;
    // Removing the extraction before the comparison proves that the imported Skill no longer
    // depends on it.
    fs::remove_all(root);
    const std::string imported = fs::path(info.path).parent_path().string();
    EXPECT_EQ(Tree(imported), (std::vector<std::string> {"SKILL.md", "scripts/run.py"}));
    // The contents can match byte for byte because the contract already has a description and a
    // name equal to the new folder's, so the import has nothing to rewrite.
    for (const std::string file : {"SKILL.md", "scripts/run.py"})
        EXPECT_EQ(vt_test::ReadFile(imported + "/" + file), vt_test::ReadFile(folder + "/" + file)) << file;
}

TEST(SkillExport, LeavesAnEarlierExportInsideTheSkillOutOfTheArchive)
{
    const std::string folder = MakeSkill("weekly-report");
    // The destination lies inside the folder being packed, so the export must skip its own output.
    const std::string destination = folder + "/weekly-report-skill.zip";
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(folder + "/SKILL.md", destination, error)) << error;
    // The second run finds the first archive already in place; if it were packed, the listing
    // below would hold a third name.
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(folder + "/SKILL.md", destination, error)) << error;
    EXPECT_EQ(skill_zip_fixture::Inspect(destination, "print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))"),
              "['weekly-report/SKILL.md', 'weekly-report/scripts/run.py']\n");
    // The archive is built under a hidden temporary name next to the destination, and that name
    // must be gone after success.
    EXPECT_EQ(Leftovers(folder, ".weekly-report-skill.export-"), std::vector<std::string> {});
}

TEST(SkillExport, FailuresLeaveTheDestinationAsItWas)
{
    const std::string big = MakeSkill("big");
    // These 400 files plus SKILL.md and scripts/run.py make 402, just over the limit of 400.
    for (int i = 0; i < 400; ++i)
        vt_test::WriteFile(big + "/assets/f" + std::to_string(i) + ".md", "x");
    const std::string out = vt_test::MakeTempDir("out");
    const std::string destination = out + "/big-skill.zip";
    // The content is deliberately no zip, so any replacement or partial write shows up in a plain
    // comparison.
    vt_test::WriteFile(destination, "the earlier archive");
    const std::string plain = vt_test::MakeTempDir("plain");

    struct Case {
        const char* what;
        std::string contract;
        std::string destination;
        std::string error;
    };
    // The cases fail at different stages: some on the arguments alone, one while counting files,
    // one on creating the temporary file, and the last only when the finished archive should
    // replace a folder.
    const Case cases[] = {
        {"too many files", big + "/SKILL.md", destination,
         std::string("Skill folder has more than 400 files; this does not look like a Skill folder.") + kNothingWritten},
        {"no destination", big + "/SKILL.md", "", "No destination .zip path was given."},
        {"no folder part", "SKILL.md", destination, "Not a Skill contract path."},
        {"no SKILL.md", plain + "/SKILL.md", destination, "The Skill folder or its SKILL.md could not be found."},
        {"missing destination folder", MakeSkill("small") + "/SKILL.md", out + "/missing/x.zip",
         "Could not create a temporary file next to: " + out + "/missing/x.zip"},
        {"destination is a folder", MakeSkill("small") + "/SKILL.md", plain,
         "Could not replace " + plain + " (is it open in another program?). The existing file was left unchanged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(ProjectManager::ExportSkillToZip(c.contract, c.destination, error));
        EXPECT_EQ(error, c.error);
        // This holds for each case, including those aimed at another destination.
        EXPECT_EQ(vt_test::ReadFile(destination), "the earlier archive");
        EXPECT_EQ(Leftovers(out, ".big-skill.export-"), std::vector<std::string> {});
        // For a destination that is itself a folder, the temporary file takes that folder's name
        // and sits beside it, so this second place has to be searched too.
        EXPECT_EQ(Leftovers(vt_test::HomeDir() + "/tmp", ".plain.export-"), std::vector<std::string> {});
    }
}

}  // namespace
