// Folder listings saved for the next process: what a save holds when read back, that a new
// process takes the saved listings in, and that a damaged save is ignored whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/base/background_work.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using project_store::DirEntry;
using project_store::SavedListing;

SavedListing Listing(std::uint64_t ino, std::vector<DirEntry> entries)
{
    return {{42, ino, 1'700'000'000'123'456'789, -5}, std::make_shared<const std::vector<DirEntry>>(std::move(entries)),
            static_cast<std::uint8_t>(ino)};
}

// Every folder counts as settled at once: the clock pushed two minutes ahead.
void SettleAtOnce()
{
    project_store::SetListingClockForTesting([] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return (static_cast<int64_t>(now.tv_sec) + 120) * 1'000'000'000;
    });
}

bool Kept(const std::string& parent, const std::string& folder)
{
    return project_store::HasKeptListing(project_store::OpenFolder(parent), folder);
}

TEST(SavedFolderListings, ReadBackAsWritten)
{
    const std::vector<SavedListing> listings = {
        Listing(7, {{"SKILL.md", DirEntry::kFile}, {"scripts", DirEntry::kFolder}, {"link", DirEntry::kOther}}),
        Listing(8, {}),
        Listing(9, {{std::string(255, 'n'), DirEntry::kFile}, {"caf\xC3\xA9 \n.py", DirEntry::kFile}}),
    };
    const std::string text = project_store::EncodeListings(listings);
    std::vector<SavedListing> back;
    ASSERT_TRUE(project_store::DecodeListings(text, 10, back));
    ASSERT_EQ(back.size(), listings.size());
    for (std::size_t i = 0; i < listings.size(); ++i) {
        EXPECT_EQ(back[i].stamp, listings[i].stamp);
        EXPECT_EQ(back[i].unseen_saves, listings[i].unseen_saves);
        ASSERT_EQ(back[i].entries->size(), listings[i].entries->size());
        for (std::size_t e = 0; e < back[i].entries->size(); ++e) {
            EXPECT_EQ((*back[i].entries)[e].name, (*listings[i].entries)[e].name);
            EXPECT_EQ((*back[i].entries)[e].kind, (*listings[i].entries)[e].kind);
        }
    }
    // More listings than the reader takes, and every cut short, are refused whole.
    EXPECT_FALSE(project_store::DecodeListings(text, 2, back));
    EXPECT_TRUE(back.empty());
    for (std::size_t size = 0; size < text.size(); ++size)
        EXPECT_FALSE(project_store::DecodeListings(text.substr(0, size), 10, back)) << size;
}

TEST(SavedFolderListings, DamagedSavesAreRefused)
{
    const std::string good = project_store::EncodeListings({Listing(7, {{"run.py", DirEntry::kFile}})});
    const std::size_t name_at = good.find("run.py");
    const std::size_t kind_at = name_at - 3;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"another version", [](std::string& t) { t[19] = '2'; }},
        {"a trailing byte", [](std::string& t) { t += 'x'; }},
        {"an unknown kind", [&](std::string& t) { t[kind_at] = 3; }},
        {"a name with a slash", [&](std::string& t) { t[name_at + 3] = '/'; }},
        {"a name with a NUL", [&](std::string& t) { t[name_at] = '\0'; }},
        {"a hidden name", [&](std::string& t) { t[name_at] = '.'; }},
        {"a name longer than the file", [&](std::string& t) { t[name_at - 1] = 0x7F; }},
        {"an entry count past the file", [&](std::string& t) { t[kind_at - 1] = 0x7F; }},
    };
    std::vector<SavedListing> back;
    ASSERT_TRUE(project_store::DecodeListings(good, 10, back));
    for (const Case& c : cases) {
        std::string text = good;
        c.damage(text);
        EXPECT_FALSE(project_store::DecodeListings(text, 10, back)) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
}

// A pipe in place of the save is not waited on: no listings come back from it.
TEST(SavedFolderListings, ASaveThatIsAPipeIsNotWaitedOn)
{
    const std::string path = project_store::SavedListingsPath();
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [] {
                  std::vector<SavedListing> back;
                  return !project_store::ReadSavedListings(10, back) && back.empty() ? 0 : 1;
              }),
              0);
}

// The Skills as a new process finds them: the saved listings are taken in (no folder needs reading
// again) unless the save is damaged, and either way the look-ups give the same answers.
TEST(SavedFolderListings, NextProcessTakesThemIn)
{
    const std::string skills = ProjectManager::GetSkillsDir();
    project_fixture::Make(skills, {"saved-a/SKILL.md", "saved-a/scripts/saved-tool.py", "saved-b/SKILL.md",
                                   "saved-b/saved-helper.py"});
    SettleAtOnce();
    const auto resolves = [](const std::string& name) {
        ProjectWorkflowScriptInfo info;
        std::string error;
        return ProjectManager::ResolveSkillScript(name, info, error) ? info.path : error;
    };
    ASSERT_EQ(resolves("saved-tool"), skills + "/saved-a/scripts/saved-tool.py");
    // The save is written in the background; the process's exit waits for it.
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(10)), 0);
    const std::string save = project_store::SavedListingsPath();
    ASSERT_EQ(save, vt_test::HomeDir() + "/.cache/vantorell/folder-listings");
    ASSERT_TRUE(fs::is_regular_file(save));
    EXPECT_EQ(fs::status(save).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = vt_test::ReadFile(save);

    struct Case {
        const char* what;
        std::string save;
        bool taken_in;
    } cases[] = {
        {"as saved", text, true},
        {"cut short", text.substr(0, text.size() - 1), false},
        {"not a save", "plain text\n", false},
    };
    for (const Case& c : cases) {
        // The last case's look-ups saved too; that save ends before this one is put in its place.
        ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(10)), 0);
        ASSERT_TRUE(vt_test::WriteFile(save, c.save));
        project_fixture::AsInANewProcess();
        EXPECT_EQ(Kept(skills, "saved-a/scripts"), c.taken_in) << c.what;
        EXPECT_EQ(Kept(skills, "saved-b"), c.taken_in) << c.what;
        EXPECT_EQ(resolves("saved-helper"), skills + "/saved-b/saved-helper.py") << c.what;
        EXPECT_EQ(resolves("saved-none"), "No matching Skill script found: saved-none.py") << c.what;
    }
    project_store::SetListingClockForTesting(nullptr);
    project_fixture::AsInANewProcess();
    fs::remove_all(skills + "/saved-a");
    fs::remove_all(skills + "/saved-b");
}

// A run that saves listings without using the Skills' (it resolved a project's scripts only) keeps
// theirs in the save for the next runs, up to eight such runs in a row.
TEST(SavedFolderListings, UnusedOnesStayForAFewRuns)
{
    const std::string skills = ProjectManager::GetSkillsDir();
    project_fixture::Make(skills, {"unused-a/SKILL.md", "unused-a/unused-tool.py"});
    const std::string project = project_fixture::MakeProject("Unused");
    project_fixture::Make(project, {"Workflows/W/WORKFLOW.md", "Workflows/W/unused-run.py"});
    SettleAtOnce();
    ProjectWorkflowScriptInfo info;
    std::string error;
    ASSERT_TRUE(ProjectManager::ResolveSkillScript("unused-tool", info, error)) << error;
    for (int run = 1; run <= 8; ++run) {
        project_fixture::AsInANewProcess();
        project_fixture::Make(project, {"Workflows/W" + std::to_string(run) + "/WORKFLOW.md"});
        ASSERT_TRUE(ProjectManager::ResolveProjectWorkflowScript(project, "unused-run", info, error)) << error;
        project_fixture::AsInANewProcess();
        EXPECT_EQ(Kept(skills, "unused-a"), run < 8) << run;
        EXPECT_TRUE(Kept(project + "/Workflows", "W")) << run;
    }
    project_store::SetListingClockForTesting(nullptr);
    project_fixture::AsInANewProcess();
    fs::remove_all(skills + "/unused-a");
    fs::remove_all(project);
}

}  // namespace
