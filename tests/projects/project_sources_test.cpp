// A project's Sources: copying in under free names, the flat listing, and the reference resolver.
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;
using project_fixture::MakeProject;
using project_fixture::Names;

// Checks copying, listing and reference lookup on real files, with a project folder of its own for
// each test. MakeProject creates no Sources folder, so that appears only when a test writes into
// it or a copy is made. A copy reports through three outputs, the copied files, the skipped paths
// and an error text, and one bad path does not stop the others. The lookup fills either the file's
// details or the error.
TEST(ProjectSources, CopiesUnderFreeSafeNames)
{
    const std::string root = MakeProject("Copy");
    const std::string sources = root + "/Sources";
    Make(sources, {"report.pdf", "report (2).pdf"});
    const std::string in = vt_test::MakeTempDir("picked");
    Make(in, {"report.pdf", "archive.tar.gz", "a:b.txt", ".env", "folder/"});
    // Replaces the text Make wrote, so the copy, 10 bytes long, can be told apart from the
    // report.pdf already in Sources.
    vt_test::WriteFile(in + "/report.pdf", "new report");

    std::vector<ProjectSourceInfo> copied;
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(ProjectManager::CopyFilesToProjectSources(
        root, {in + "/report.pdf", in + "/archive.tar.gz", in + "/archive.tar.gz", "", in + "/folder", in + "/a:b.txt",
               in + "/.env", in + "/missing.txt"},
        copied, skipped, error))
        << error;
    // Results keep the order of the request. The first two report names are taken, so the copy
    // becomes number 3. The archive was passed twice, and its second copy gets the number before
    // the last extension only. The colon turns into an underscore.
    ASSERT_EQ(Names(copied), (std::vector<std::string> {"report (3).pdf", "archive.tar.gz", "archive.tar (2).gz",
                                                         "a_b.txt", ".env"}));
    EXPECT_EQ(copied.front().path, sources + "/report (3).pdf");
    EXPECT_EQ(copied.front().size_bytes, 10u);
    EXPECT_EQ(vt_test::ReadFile(sources + "/report (3).pdf"), "new report");
    EXPECT_EQ(vt_test::ReadFile(sources + "/report.pdf"), "content of report.pdf");
    // The call still succeeds with these three left out, because other files were copied.
    EXPECT_EQ(skipped, (std::vector<std::string> {"<blank path>", in + "/folder", in + "/missing.txt"}));

    // Hidden files are copied but never listed; the listing is byte-ordered and limited.
    EXPECT_EQ(Names(ProjectManager::ListProjectSources(root, 0)),
              (std::vector<std::string> {"a_b.txt", "archive.tar (2).gz", "archive.tar.gz", "report (2).pdf",
                                         "report (3).pdf", "report.pdf"}));
    // Zero meant no limit above; 2 keeps the first two of the same order. A space sorts before a
    // dot, which puts "archive.tar (2).gz" ahead of "archive.tar.gz".
    EXPECT_EQ(Names(ProjectManager::ListProjectSources(root, 2)),
              (std::vector<std::string> {"a_b.txt", "archive.tar (2).gz"}));
    // No staged leftovers either.
    for (const auto& e : fs::directory_iterator(sources))
        EXPECT_EQ(e.path().filename().string().find(".vantorell-"), std::string::npos);
}

TEST(ProjectSources, CopyFailures)
{
    std::vector<ProjectSourceInfo> copied;
    std::vector<std::string> skipped;
    std::string error;
    EXPECT_FALSE(ProjectManager::CopyFilesToProjectSources(vt_test::HomeDir() + "/nowhere", {"x"}, copied, skipped,
                                                           error));
    EXPECT_EQ(error, "The active project folder does not exist.");

    const std::string root = MakeProject("Failures");
    // The project root is a folder, so neither path can be copied; a request that yields no file
    // at all is a failure.
    EXPECT_FALSE(ProjectManager::CopyFilesToProjectSources(root, {"", root}, copied, skipped, error));
    EXPECT_EQ(error, "No files were copied into the project Sources folder.");
    EXPECT_EQ(skipped, (std::vector<std::string> {"<blank path>", root}));
    // The copy creates Sources; the listing never does.
    EXPECT_TRUE(fs::is_directory(root + "/Sources"));
    const std::string bare = MakeProject("Bare");
    EXPECT_TRUE(ProjectManager::ListProjectSources(bare, 0).empty());
    EXPECT_FALSE(fs::exists(bare + "/Sources"));
    // An empty request is a success, and it clears the paths the call before had left in skipped.
    EXPECT_TRUE(ProjectManager::CopyFilesToProjectSources(bare, {}, copied, skipped, error));
    EXPECT_TRUE(copied.empty() && skipped.empty() && error.empty());
}

TEST(ProjectSources, ResolvesLooseReferences)
{
    const std::string root = MakeProject("Refs");
    const std::string sources = root + "/Sources";
    // A.txt and a.txt must be two files, so this needs a file system that tells case apart.
    Make(sources, {"report.pdf", "reply.txt", "notes.md", "notes.txt", "A.txt", "a.txt", ".secret.txt", "sub/a.txt"});
    const std::string outside = vt_test::MakeTempDir("outside");
    vt_test::WriteFile(outside + "/linked.txt", "outside");
    fs::create_symlink(outside + "/linked.txt", sources + "/linked.txt");

    struct Case {
        std::string reference;
        std::string resolved;  // file name in Sources, or the error
    };
    // An exact name wins, so a.txt and A.txt each find their own file, while A.TXT fits both only
    // without regard to case. Then part of a name is enough if it is unique: "port" occurs only in
    // report.pdf, but "rep" also in reply.txt. Leading folder words, "./" and quotes are stripped;
    // "../" is not. Hidden, linked and nested files are no candidates.
    const Case cases[] = {
        {"Sources/Report.PDF", "report.pdf"},
        {"sources\\report.pdf", "report.pdf"},
        {"./report.pdf", "report.pdf"},
        {"  \"report.pdf\" ", "report.pdf"},
        {"'report.pdf'", "report.pdf"},
        {"project sources/source/report.pdf", "report.pdf"},
        {"REPORT", "report.pdf"},
        {"port", "report.pdf"},
        {"rep", "Project source reference is ambiguous: rep"},
        {"notes", "Project source reference is ambiguous: notes"},
        {"notes.md", "notes.md"},
        {"a.txt", "a.txt"},
        {"A.txt", "A.txt"},
        {"A.TXT", "Project source reference is ambiguous: A.TXT"},
        {"sub/a.txt", "No matching project source found in Sources/: sub/a.txt"},
        {"../report.pdf", "No matching project source found in Sources/: ../report.pdf"},
        {"secret", "No matching project source found in Sources/: secret"},
        {"linked", "No matching project source found in Sources/: linked"},
        {"C:\\report.pdf", "Not a project source reference."},
        {"https://x/report.pdf", "Not a project source reference."},
        {"/report.pdf", "Not a project source reference."},
        {"sources/", "Project source reference is blank."},
        {" '' ", "Project source reference is blank."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        ProjectSourceInfo info;
        std::string error;
        const bool ok = ProjectManager::ResolveProjectSource(root, c.reference, info, error);
        // One field holds either the file name or the error text, so a row that ends the wrong way
        // fails in both branches.
        if (ok) {
            EXPECT_EQ(info.name, c.resolved);
            EXPECT_EQ(info.path, sources + "/" + c.resolved);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(error, c.resolved);
            EXPECT_TRUE(info.path.empty());
        }
    }
    ProjectSourceInfo info;
    std::string error;
    // With nothing to search, the error speaks of the empty project and not of the reference.
    EXPECT_FALSE(ProjectManager::ResolveProjectSource(MakeProject("Empty"), "x", info, error));
    EXPECT_EQ(error, "This project has no source files in Sources/.");
}

}  // namespace
