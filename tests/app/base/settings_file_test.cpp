// The settings file: every save replaces it in one step (never removed first), only changes are
// written, a reader never overwrites what another writer saved meanwhile, and start-up removes the
// temporaries a killed save left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "app/base/settings_file.h"
#include "tests/app/app_test_support.h"
#include "tests/support/leftovers.h"

namespace fs = std::filesystem;

namespace {

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SettingsFile, SavesReplaceTheFileWholeAndOnlyWhenSomethingChanged)
{
    vt_app_test::UseVantorellIdentity();
    const std::string path = vt_app_test::SettingsPath();
    const std::string folder = fs::path(path).parent_path().string();
    fs::remove(path);
    {
        auto config = VtOpenSettingsFile();
        config->Write("Model", "/models/first.gguf");
        EXPECT_TRUE(config->Flush());
    }
    EXPECT_EQ(vt_test::ReadFile(path), "Model=/models/first.gguf\n");
    const ino_t first = InodeOf(path);

    // Read only: the file is not written again.
    EXPECT_EQ(VtReadSettingsText("Model"), "/models/first.gguf");
    EXPECT_EQ(InodeOf(path), first);

    // A reader opened before another writer saved leaves that save alone when it ends.
    {
        auto reader = VtOpenSettingsFile();
        EXPECT_EQ(reader->Read("Model", wxString()), "/models/first.gguf");
        auto writer = VtOpenSettingsFile();
        writer->Write("Theme", "dark");
    }
    EXPECT_EQ(vt_test::ReadFile(path), "Model=/models/first.gguf\nTheme=dark\n");
    // The change was saved when its object ended, under a new file renamed over the old one.
    const ino_t second = InodeOf(path);
    EXPECT_NE(second, first);
    // Nothing but the settings file is left in the folder: no temporary of this save or the toolkit's.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string> {"Vantorell.conf"});

    // Unchanged content is not rewritten, even when asked to flush.
    {
        auto config = VtOpenSettingsFile();
        config->Write("Theme", "dark");
        EXPECT_TRUE(config->Flush());
    }
    EXPECT_EQ(InodeOf(path), second);
}

TEST(SettingsFile, StartUpRemovesOnlyTheTemporariesOfSavesThatDied)
{
    using vt_test::Before;
    using vt_test::During;
    vt_app_test::UseVantorellIdentity();
    const std::string folder = fs::path(vt_app_test::SettingsPath()).parent_path().string();
    const std::vector<vt_test::Leftover> cases = {
        {folder + "/Vantorell.conf.tmp-" + vt_test::kDeadWriter + "-aB3xY9", During(), true},
        {folder + "/Vantorell.conf.tmp-" + vt_test::LiveWriter() + "-aB3xY9", During(), false},  // a save going on
        {folder + "/Vantorell.conf.tmp-aB3xY9", Before(), true},  // older versions' names
        {folder + "/VantorellQ3fZ0a", Before(), true},
        {folder + "/Vantorellk2LmN8", During(), false},
        {folder + "/Vantorell-backup", Before(), false},
        {folder + "/VantorellQ3fZ0ab", Before(), false},
        {folder + "/Other.conf.tmp-aB3xY9", Before(), false},  // another program's
    };
    for (const vt_test::Leftover& c : cases)
        ASSERT_TRUE(vt_test::Plant(c));
    EXPECT_EQ(VtRemoveAbandonedSettingsFiles(std::time(nullptr)), 3u);
    for (const vt_test::Leftover& c : cases) {
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
        fs::remove(c.path);
    }
}
