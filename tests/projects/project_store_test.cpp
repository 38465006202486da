// Projects on disk: the exact project.json and PROJECT.md, creation, loading and listing,
// deletion refusals, and the contract read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "projects/project_manager.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::MakeProject;

// Pins down how projects live on disk by calling ProjectManager against real folders and then
// reading back what it left there. The tests share one path: a project is created or planted under
// GetProjectsDir(), loaded or listed into ProjectInfo, and then deleted through that ProjectInfo's
// root_path. Expected texts are compared byte for byte, so a change in the wording or layout of a
// written file has to be made here too. Within a test the order of calls counts, as later checks
// build on folders that earlier ones made or removed.
std::string EscapeSlashes(const std::string& path)
{
    std::string out;
    // The expected JSON has "/" written as "\/", so "/a/b" becomes "\/a\/b". Quotes and
    // backslashes are passed through as they are, so the paths given here must hold none.
    for (const char c : path)
        out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

TEST(ProjectStore, WritesExactProjectJsonAndContract)
{
    ProjectInfo info;
    std::string error;
    // The literal is split after \x9C because a hex escape takes in as many hex digits as follow,
    // and the "b" and "e" of "bersicht" are hex digits too.
    ASSERT_TRUE(ProjectManager::CreateProject("  \xC3\x9C" "bersicht 2 ", info, error)) << error;
    // The outer blanks of the given name are gone from the folder name, while the inner one and
    // the two UTF-8 bytes of the umlaut stay.
    const std::string root = ProjectManager::GetProjectsDir() + "/\xC3\x9C" "bersicht 2";
    EXPECT_EQ(info.root_path, root);
    // The clock decides the value, so only the shape is checked: a UTC time to the second, such as
    // 2001-02-03T04:05:06Z. regex_match has to cover the whole string, so nothing may follow the
    // Z.
    EXPECT_TRUE(std::regex_match(info.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << info.created_at;
    // Here the id starts at "bersicht": the umlaut leaves no character and no leading underscore
    // behind, and the blank becomes "_". updated_at equals created_at on a new project, and the
    // file ends at the brace without a line break.
    EXPECT_EQ(vt_test::ReadFile(root + "/project.json"),
              "{\n"
              "  \"version\": 1,\n"
              "  \"id\": \"bersicht_2\",\n"
              "  \"name\": \"\xC3\x9C" "bersicht 2\",\n"
              "  \"root_path\": \"" + EscapeSlashes(root) + "\",\n"
              "  \"created_at\": \"" + info.created_at + "\",\n"
              "  \"updated_at\": \"" + info.created_at + "\"\n"
              "}");
    for (const char* sub : {"Sources", "Workflows", "Outputs"})
        EXPECT_TRUE(fs::is_directory(root + "/" + sub)) << sub;

    // A plain ASCII name keeps the contract comparison simple. The call fills info anew, so from
    // here on it describes "My Project", while root still names the first project.
    ASSERT_TRUE(ProjectManager::CreateProject("My Project", info, error));
    EXPECT_EQ(vt_test::ReadFile(info.root_path + "/PROJECT.md"),
              "# My Project\n\n"
              "This file is the project contract. While this project is attached to a chat, Vantorell loads it "
              "into the model context on every request and treats it as the source of truth for project-related "
              "work.\n\n"
              "> New project: replace the placeholder below. Tell Vantorell what this project is for and ask it "
              "to fill in PROJECT.md, or edit this file directly.\n\n"
              "## Purpose\n\n"
              "_Replace this line with what the project is for, who it serves, and what a good result looks "
              "like._\n\n"
              "## Project Rules\n\n"
              "- Answer normal unrelated questions normally; do not force every request into this project.\n"
              "- Follow these instructions when the user's request is related to this project.\n"
              "- Do not invent sources, policies, or workflows that are not provided.\n"
              "- Do not modify project files unless the user explicitly asks.\n\n"
              "## Layout\n\n"
              "Reference files live in `Sources/` (add them with Project \u203A Add Source Files... in the "
              "project strip while this project is attached). Reusable instruction plans live in `Workflows/`. Durable notes about this project "
              "belong in the Vantorell Notes folder (`projects/` subfolder), not here. Deliverables can be "
              "written to `Outputs/` when a request asks for it.\n");
    // Loading reads back exactly what was written.
    ProjectInfo loaded;
    // Goes through the file rather than the ProjectInfo that creation filled, so a field that was
    // written but not read back would show up here.
    ASSERT_TRUE(ProjectManager::LoadProjectByRoot(info.root_path, loaded));
    EXPECT_EQ(loaded.name, "My Project");
    EXPECT_EQ(loaded.id, "my_project");
    EXPECT_EQ(loaded.created_at, info.created_at);
}

TEST(ProjectStore, CreateProjectCases)
{
    // For a row that succeeds, folder_or_error is the folder name below the projects folder; for
    // one that fails it is the error text.
    struct Case {
        std::string name;
        bool ok;
        std::string folder_or_error;
        std::string id;
    };
    // The rows run in order against one projects folder. The second "My Project" fails only
    // because the first one made its folder, and "my-project" then succeeds because its folder
    // name differs although its id does not. "***" shows the two fallbacks: each character becomes
    // "_" in the folder, and an id with nothing left in it becomes "project".
    const Case cases[] = {
        {" \t ", false, "Project name cannot be blank.", ""},
        {"  Spaced  ", true, "Spaced", "spaced"},
        {"My Project", true, "My Project", "my_project"},
        {"***", true, "___", "project"},
        {"\xC3\x9C" "bersicht 2", true, "\xC3\x9C" "bersicht 2", "bersicht_2"},
        {"My Project", false, "A project folder with that name already exists.", ""},
        {"my-project", true, "my-project", "my_project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo info;
        std::string error;
        // Stops the whole test on a mismatch, since the rows after it depend on which folders
        // exist.
        ASSERT_EQ(ProjectManager::CreateProject(c.name, info, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(info.root_path, ProjectManager::GetProjectsDir() + "/" + c.folder_or_error);
            EXPECT_EQ(info.id, c.id);
            // Works out the name without its outer blanks. For "  Spaced  " the first other
            // character is at 2 and the last at 7, so 7 - 2 + 1 = 6 characters are taken. The
            // stored name is the trimmed input and not the folder name: "***" stays "***" although
            // its folder is "___".
            EXPECT_EQ(info.name, c.name.substr(c.name.find_first_not_of(' '),
                                               c.name.find_last_not_of(' ') - c.name.find_first_not_of(' ') + 1));
        } else {
            EXPECT_EQ(error, c.folder_or_error);
            // A refused creation must not hand back a half-filled project that a caller could take
            // for a real one.
            EXPECT_TRUE(info.root_path.empty() && info.id.empty());
        }
    }
    // Two projects share the id; the one whose name sorts first is found.
    ProjectInfo found;
    // Names are ordered by their bytes, so the capital "M" of "My Project" comes before the "m" of
    // "my-project".
    ASSERT_TRUE(ProjectManager::LoadProjectById("my_project", found));
    EXPECT_EQ(found.name, "My Project");
    // A file in the way counts as a taken name as well.
    vt_test::WriteFile(ProjectManager::GetProjectsDir() + "/Taken", "x");
    ProjectInfo info;
    std::string error;
    EXPECT_FALSE(ProjectManager::CreateProject("Taken", info, error));
    EXPECT_EQ(error, "A project folder with that name already exists.");
}

// A creation that a full disk stops at either file takes back what it made, and what a kill leaves
// is taken over, so the name is free for the next try (a folder left without project.json would
// be listed nowhere, yet refuse the name).
TEST(ProjectStore, ACreationCutShortLeavesTheNameFree)
{
    struct Case {
        const char* name;
        // True when the size limit lets project.json through, so that the failure falls on
        // PROJECT.md instead.
        bool record_fits;
        const char* error;
    } cases[] = {
        {"Record", false, "Could not write project.json."},
        {"Contract", true, "Could not write PROJECT.md."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo info;
        std::string error;
        // The files' sizes for this name, from a creation that is deleted again.
        ASSERT_TRUE(ProjectManager::CreateProject(c.name, info, error)) << error;
        // The size depends on the name and the path but not on the moment of creation, because the
        // timestamps have a fixed length. The next creation under this name therefore writes
        // exactly as many bytes.
        const auto record = fs::file_size(info.root_path + "/project.json");
        // The second case needs this: a limit that just fits project.json stops PROJECT.md only if
        // that file is larger.
        ASSERT_LT(record, fs::file_size(info.root_path + "/PROJECT.md"));
        ASSERT_TRUE(ProjectManager::DeleteProject(info, error)) << error;

        // With a record of, say, 200 bytes, a limit of 199 stops project.json, and a limit of 200
        // lets it through and stops the larger PROJECT.md.
        EXPECT_FALSE(vt_test::WithFileSizeLimit(c.record_fits ? record : record - 1, [&] {
            return ProjectManager::CreateProject(c.name, info, error);
        }));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(fs::exists(ProjectManager::GetProjectsDir() + "/" + c.name));
        // Tries again without the limit. The root path checked next shows that the project gets
        // the plain name and not some variant of it.
        ASSERT_TRUE(ProjectManager::CreateProject(c.name, info, error)) << error;
        EXPECT_EQ(info.root_path, ProjectManager::GetProjectsDir() + "/" + c.name);
    }
    // Each name appears once, so neither the deleted trial run nor the failed attempt left a
    // second entry. The order is by name, not by creation.
    EXPECT_EQ(project_fixture::Names(ProjectManager::ListProjects()), (std::vector<std::string>{"Contract", "Record"}));

    // What a creation that a kill cut short leaves (empty subfolders, no project.json) does not hold
    // the name; a folder with anything else in it does.
    const std::string projects = ProjectManager::GetProjectsDir();
    // An entry ending in "/" becomes an empty folder, any other a file whose content names its own
    // path. "Other/x/" holds no file at all, yet it counts as in use because a creation makes no
    // subfolder called "x".
    project_fixture::Make(projects, {"Cut/Sources/", "Cut/Workflows/", "Empty/", "Used/Sources/a.txt", "Other/x/"});
    for (const auto& [name, free] : std::vector<std::pair<std::string, bool>>{
             {"Cut", true}, {"Empty", true}, {"Used", false}, {"Other", false}}) {
        SCOPED_TRACE(name);
        ProjectInfo info;
        std::string error;
        EXPECT_EQ(ProjectManager::CreateProject(name, info, error), free) << error;
        // Where the name was free, the takeover has to end in a full project; where it was
        // refused, no project.json may have been put into the folder.
        EXPECT_EQ(fs::exists(projects + "/" + name + "/project.json"), free);
    }
    EXPECT_EQ(vt_test::ReadFile(projects + "/Used/Sources/a.txt"), "content of Used/Sources/a.txt");
}

TEST(ProjectStore, LoadingAndListingRules)
{
    const std::string dir = ProjectManager::GetProjectsDir();
    struct Folder {
        std::string name;
        std::string json;
    };
    // Each folder tests one reading rule. Without a name the folder name up to its extension is
    // used, so "Gamma.v2" gives "Gamma"; without an id one is made from the name, so "Delta Force"
    // gives "delta_force". Numbers and booleans are taken as text. A null id, a trailing comma, an
    // empty file, a top-level array and a folder starting with a dot each keep the project out of
    // the list.
    const Folder folders[] = {
        {"beta", R"({"id": "b", "name": "beta"})"},
        {"alpha1", R"({"id": "a1", "name": "alpha"})"},
        {"Alpha2", R"({"id": "a2", "name": "Alpha"})"},
        {"Gamma.v2", R"({"id": "g"})"},
        {"NoId", R"({"name": "Delta Force"})"},
        {"Scalars", R"({"id": 42, "name": true, "version": "x", "extra": [1]})"},
        {"NullId", R"({"id": null, "name": "Null"})"},
        {"Syntax", R"({"id": "s", "name": "Syntax",})"},
        {"Empty", ""},
        {"TopArray", R"(["name"])"},
        {".hidden", R"({"id": "h", "name": "Hidden"})"},
    };
    for (const Folder& f : folders)
        vt_test::WriteFile(dir + "/" + f.name + "/project.json", f.json);
    fs::create_directories(dir + "/NoJson");
    vt_test::WriteFile(dir + "/loose.json", R"({"name": "loose"})");

    std::vector<std::pair<std::string, std::string>> listed;
    // Copies the pairs in the order ListProjects returns them, so the comparison below checks the
    // sorting as well.
    for (const ProjectInfo& p : ProjectManager::ListProjects())
        listed.emplace_back(p.name, p.id);
    // Six of the eleven folders remain. Sorting by bytes puts capitals first, which is why "Gamma"
    // stands before "alpha".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Alpha", "a2"}, {"Delta Force", "delta_force"}, {"Gamma", "g"}, {"alpha", "a1"}, {"beta", "b"},
        {"true", "42"}};
    EXPECT_EQ(listed, expected);
}

TEST(ProjectStore, StoredRootPathRedirectsNothing)
{
    ProjectInfo acme;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Acme", acme, error));
    // The file manager's copy keeps Acme's project.json, root_path included.
    const std::string copy = ProjectManager::GetProjectsDir() + "/Acme copy";
    // The recursive option brings the subfolders along, so the copy is a complete project that
    // differs from Acme only in where it stands.
    fs::copy(acme.root_path, copy, fs::copy_options::recursive);
    // And an edited project.json names a folder elsewhere.
    const std::string outside = vt_test::MakeTempDir("outside");
    const std::string edited = MakeProject("Edited");
    // With a project.json of its own the outside folder would pass for a project, so a deletion
    // that followed the stored root_path would have something to remove.
    vt_test::WriteFile(outside + "/project.json", "{}");
    vt_test::WriteFile(edited + "/project.json", R"({"name": "Edited", "root_path": ")" + outside + R"("})");

    ProjectInfo loaded;
    ASSERT_TRUE(ProjectManager::LoadProjectByRoot(copy, loaded));
    // The root is the folder that was asked for. The root_path inside the copied file still names
    // Acme, and deleting by that value would remove the original.
    EXPECT_EQ(loaded.root_path, copy);
    ASSERT_TRUE(ProjectManager::LoadProjectByRoot(edited, loaded));
    EXPECT_EQ(loaded.root_path, edited);
    ASSERT_TRUE(ProjectManager::DeleteProject(loaded, error)) << error;
    EXPECT_TRUE(fs::exists(outside + "/project.json"));

    // loaded still describes the deleted "Edited" project, so the copy has to be loaded again
    // before it can be deleted.
    ASSERT_TRUE(ProjectManager::LoadProjectByRoot(copy, loaded));
    ASSERT_TRUE(ProjectManager::DeleteProject(loaded, error)) << error;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(acme.root_path + "/PROJECT.md"));
    EXPECT_TRUE(fs::exists(acme.root_path + "/project.json"));
}

// A project.json that is a pipe leaves its folder out of the list, and listing never waits on it.
TEST(ProjectStore, AProjectFileThatIsAPipeIsSkippedWithoutWaiting)
{
    MakeProject("Kept");
    const std::string piped = ProjectManager::GetProjectsDir() + "/Piped";
    ASSERT_TRUE(fs::create_directories(piped));
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo((piped + "/project.json").c_str(), 0600), 0);
    // Runs in a child process so that a read that hangs would fail this check instead of stalling
    // the whole run. The child reports through its exit code: 0 when both the list and the direct
    // load behave, 1 otherwise.
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [] {
                  const std::vector<ProjectInfo> list = ProjectManager::ListProjects();
                  ProjectInfo info;
                  // The size is tested first, so list[0] is not touched when the list is empty.
                  return list.size() == 1 && list[0].name == "Kept" &&
                                 !ProjectManager::LoadProjectByRoot(ProjectManager::GetProjectsDir() + "/Piped", info)
                             ? 0
                             : 1;
              }),
              0);
}

TEST(ProjectStore, DeleteRefusesAnythingButAProjectFolderDirectlyInProjects)
{
    const std::string dir = ProjectManager::GetProjectsDir();
    // Shared by every row whose path exists but does not lie exactly one level below the projects
    // folder.
    const std::string not_child =
        "Refusing to delete project because its folder is not a direct child of the Vantorell Projects folder.";
    MakeProject("Keep");
    // A real project nested in another one: it has a project.json, so only its depth can be the
    // reason for refusing it.
    MakeProject("Keep/Inner");
    fs::create_directories(dir + "/NoJson");
    const std::string outside = vt_test::HomeDir() + "/Vantorell/Outside";
    vt_test::WriteFile(outside + "/project.json", "{}");
    // "Hop/../Target" looks like Projects/Target, but the link makes ".." land outside.
    vt_test::WriteFile(outside + "/deep/Target/project.json", "{}");
    fs::create_directory_symlink(outside + "/deep/sub", dir + "/Hop");
    // The link may be made before its target, but the target must exist for "Hop/.." to resolve.
    // The system then follows Hop to deep/sub and goes up to deep, so "Hop/../Target" is the
    // deep/Target outside.
    fs::create_directories(outside + "/deep/sub");
    // A real project under the name that the "~" row would reach if the tilde were expanded. That
    // row expects a missing folder, so "~" is taken literally.
    MakeProject("Tilde");

    struct Case {
        std::string root;
        std::string error;
    };
    // The rows refused as no direct child all name folders that exist, whereas the "~" path, no
    // child either, is reported as missing. So a missing folder is reported ahead of a misplaced
    // one.
    const Case cases[] = {
        {"", "Project root path is blank."},
        {dir, not_child},
        {dir + "/", not_child},
        {dir + "/Keep/Inner", not_child},
        {dir + "/../Outside", not_child},
        {dir + "/Hop/../Target", not_child},
        {dir + "/Missing", "Project folder no longer exists."},
        {dir + "/NoJson", "Refusing to delete this folder because it does not contain project.json."},
        {"~/Vantorell/Projects/Tilde", "Project folder no longer exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        ProjectInfo info;
        // Only root_path is filled in, so the refusal has to come from the path and what is on
        // disk, not from the id or name.
        info.root_path = c.root;
        std::string error;
        EXPECT_FALSE(ProjectManager::DeleteProject(info, error));
        EXPECT_EQ(error, c.error);
    }
    // The refused folders must still be whole: an error message alone would not show that nothing
    // was removed before it.
    for (const char* kept : {"/Keep/Inner/project.json", "/NoJson", "/Tilde/project.json"})
        EXPECT_TRUE(fs::exists(dir + kept)) << kept;
    EXPECT_TRUE(fs::exists(outside + "/project.json"));
    EXPECT_TRUE(fs::exists(outside + "/deep/Target/project.json"));

    ProjectInfo keep;
    // A trailing slash does not stop a direct child from being recognised. This deletion comes
    // last because it takes Keep/Inner with it, which the rows above need.
    keep.root_path = dir + "/Keep/";
    std::string error;
    EXPECT_TRUE(ProjectManager::DeleteProject(keep, error)) << error;
    EXPECT_FALSE(fs::exists(dir + "/Keep"));
}

TEST(ProjectStore, DeleteLeavesWhatALinkInsideItPointsTo)
{
    const std::string outside = vt_test::MakeTempDir("linked");
    vt_test::WriteFile(outside + "/precious.txt", "keep me");
    ProjectInfo info;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Linked", info, error));
    // Deletion has to remove the link itself. Following it would empty the outside folder along
    // with the project.
    fs::create_directory_symlink(outside, info.root_path + "/Sources/outside");
    ASSERT_TRUE(ProjectManager::DeleteProject(info, error)) << error;
    EXPECT_FALSE(fs::exists(info.root_path));
    EXPECT_EQ(vt_test::ReadFile(outside + "/precious.txt"), "keep me");
}

TEST(ProjectStore, ReadsTheContractWithinItsLimit)
{
    const std::string root = MakeProject("Contract");
    // 7999 one-byte letters put the two bytes of the accented letter at offsets 7999 and 8000,
    // across the limit.
    const std::string multibyte = std::string(7999, 'a') + "\xC3\xA9" + std::string(100, 'b');
    struct Case {
        std::string file;
        bool ok;
        std::string text;
        std::string note;
    };
    // The limit counts bytes, and a character it would split is dropped whole, so the multibyte
    // row ends at 7999. Exactly 8000 bytes pass without a note. A leading byte order mark and the
    // surrounding white space are removed first, and a file with nothing left after that counts as
    // blank and fails.
    const Case cases[] = {
        {std::string(9000, 'x'), true, std::string(8000, 'x'), "PROJECT.md was truncated to the first 8000 characters."},
        {std::string(8000, 'y'), true, std::string(8000, 'y'), ""},
        {"\xEF\xBB\xBF\n \r\n\t\n", false, "", "PROJECT.md is blank."},
        {multibyte, true, std::string(7999, 'a'), "PROJECT.md was truncated to the first 8000 characters."},
        {"\xEF\xBB\xBF  # Title\n\n", true, "# Title", ""},
    };
    for (const Case& c : cases) {
        vt_test::WriteFile(root + "/PROJECT.md", c.file);
        std::string text;
        std::string note;
        // With 0 as the last argument the limit in force is the 8000 that the rows expect.
        EXPECT_EQ(ProjectManager::ReadProjectInstructions(root, text, note, 0), c.ok);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(note, c.note);
    }
    fs::remove(root + "/PROJECT.md");
    // Starts with old text to show that a failed read clears it, so a caller cannot go on using
    // the contract of an earlier read.
    std::string text = "stale";
    std::string note;
    EXPECT_FALSE(ProjectManager::ReadProjectInstructions(root, text, note, 0));
    EXPECT_EQ(note, "PROJECT.md is missing.");
    EXPECT_TRUE(text.empty());
}

}  // namespace
