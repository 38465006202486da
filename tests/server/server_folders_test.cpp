// Folders of the local model server and the scan of model files.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdlib>
#include <sys/stat.h>

#include "app/base/settings_file.h"
#include "app/base/user_folders.h"
#include "server/server_manager.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

// Every test starts with the XDG layout switched on and the app name set, because the expected
// paths contain both, as in ".local/share/Vantorell". The home folder comes from the test
// environment, so no path is fixed here.
class ServerFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtUseXdgFileLayout();
        wxTheApp->SetAppName("Vantorell");
        home = vt_test::HomeDir();
    }

    // Writes the entry straight into the settings file, not through ServerManager's own setter, so
    // the getters are tested on what they read from disk.
    static void SetOverride(const char* key, const std::string& value)
    {
        auto config = VtOpenSettingsFile();
        config->Write(key, wxString::FromUTF8(value));
        // Writes the entry out now, so that whoever opens the settings file afresh finds it.
        config->Flush();
    }

    std::string home;
};

// False for a missing path and for a plain file alike, so a false result does not prove that
// nothing is there. stat follows links, so a link to a folder counts as one.
bool IsDir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST_F(ServerFoldersTest, DefaultFolders)
{
    const std::string data = home + "/.local/share/Vantorell";
    EXPECT_EQ(ServerManager::GetDataDir(), data);
    EXPECT_EQ(ServerManager::GetModelsDir(), data + "/models");
    EXPECT_EQ(ServerManager::GetLogsDir(), data + "/logs");
    EXPECT_EQ(ServerManager::GetConfigDir(), data + "/config");
    EXPECT_EQ(ServerManager::GetConversationsDir(), data + "/conversations");
    EXPECT_EQ(ServerManager::GetKvSlotCacheDir(), data + "/cache/kvslots");
    EXPECT_EQ(ServerManager::GetVantorellRootDir(), home + "/Vantorell");
    EXPECT_EQ(ServerManager::GetWorkspaceDir(), home + "/Vantorell/Shared/Workspace");

    // The checks above compare text only. From here on the folders must exist, nested ones such as
    // cache/kvslots included.
    ServerManager::EnsureDataDirs();
    for (const std::string& dir : {data, data + "/models", data + "/logs", data + "/config", data + "/conversations",
                                   data + "/cache/kvslots", home + "/Vantorell/Shared/Workspace"})
        EXPECT_TRUE(IsDir(dir)) << dir;
}

TEST_F(ServerFoldersTest, HomeAtTheRootGetsNoDoubledSeparator)
{
    ::setenv("HOME", "/", 1);
    // Joining "/" and "/Vantorell" as they stand would give "//Vantorell". An EXPECT lets the test
    // go on after a failure, so HOME, which belongs to the whole process, is still put back.
    EXPECT_EQ(ServerManager::GetVantorellRootDir(), "/Vantorell");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ServerFoldersTest, OverridesReplaceModelsAndWorkspaceFolders)
{
    const std::string models = home + "/ext/models";
    const std::string ws = home + "/elsewhere/ws";
    SetOverride("ModelsFolderOverride", models);
    SetOverride("WorkspaceFolderOverride", ws);
    EXPECT_EQ(ServerManager::GetModelsDir(), models);
    EXPECT_EQ(ServerManager::GetWorkspaceDir(), ws);
    ServerManager::EnsureDataDirs();
    EXPECT_TRUE(IsDir(models));
    EXPECT_TRUE(IsDir(ws));
    // With overrides in force, the default folders must not be created beside them.
    EXPECT_FALSE(IsDir(ServerManager::GetDefaultModelsDir()));
    EXPECT_FALSE(IsDir(ServerManager::GetDefaultWorkspaceDir()));

    EXPECT_FALSE(ServerManager::IsCasualMode());

    // An empty override counts as none. The workspace override is still set here, so it does not
    // by itself keep casual mode off.
    ServerManager::SetModelsDirOverride("");
    EXPECT_EQ(ServerManager::GetModelsDir(), ServerManager::GetDefaultModelsDir());
    EXPECT_TRUE(ServerManager::IsCasualMode());
    EXPECT_TRUE(VtOpenSettingsFile()->HasEntry("ModelsFolderOverride"));  // kept, empty
    ServerManager::SetModelsDirOverride(models);
    EXPECT_EQ(ServerManager::GetModelsDirOverride(), models);
}

TEST_F(ServerFoldersTest, LaneFoldersOfAChatOrTheSharedRoot)
{
    const std::string chat = home + "/Vantorell/Chats/2026-01-05_plans_0a1b2c3d";
    // Lanes are siblings of the chat's Workspace: the last part of the path is exchanged, so
    // ".../Workspace" gives ".../Scripts".
    EXPECT_EQ(ServerManager::ConversationScriptsDirForCwd(chat + "/Workspace"), chat + "/Scripts");
    EXPECT_EQ(ServerManager::ConversationLaneDirForCwd(chat + "/Workspace", "PDFs"), chat + "/PDFs");
    // A working folder outside the chats has no chat folder, which is reported as an empty string,
    // and its lanes fall back to Shared.
    EXPECT_EQ(ServerManager::ConversationScriptsDirForCwd(home + "/somewhere"), home + "/Vantorell/Shared/Scripts");
    EXPECT_EQ(ServerManager::ChatFolderFromCwd(home + "/somewhere"), "");
}

// One tree holds all the cases: lanes found only at the root move, a lane present on both sides
// stays, an unknown folder is left alone, and an empty Downloads is removed.
TEST_F(ServerFoldersTest, MigrationMovesRootLanesIntoShared)
{
    const std::string root = home + "/Vantorell";
    ASSERT_TRUE(vt_test::WriteFile(root + "/Scripts/a.py", "print(1)"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/Web Pages/p.html", "<p>"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/Documents/old.txt", "root copy"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/Shared/Documents/new.txt", "shared copy"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/Unknown/x.txt", "stays"));
    ASSERT_EQ(::mkdir((root + "/Downloads").c_str(), 0700), 0);

    // The migration is expected to run as part of this call, without being asked for separately.
    ServerManager::EnsureDataDirs();
    EXPECT_EQ(vt_test::ReadFile(root + "/Shared/Scripts/a.py"), "print(1)");
    EXPECT_FALSE(IsDir(root + "/Scripts"));
    EXPECT_EQ(vt_test::ReadFile(root + "/Shared/Web Pages/p.html"), "<p>");
    // Both copies of a lane stay where they are.
    EXPECT_EQ(vt_test::ReadFile(root + "/Documents/old.txt"), "root copy");
    EXPECT_EQ(vt_test::ReadFile(root + "/Shared/Documents/new.txt"), "shared copy");
    EXPECT_TRUE(IsDir(root + "/Unknown"));
    EXPECT_FALSE(IsDir(root + "/Downloads"));
    EXPECT_TRUE(IsDir(root + "/Shared/Workspace"));
}

TEST_F(ServerFoldersTest, DownloadsHoldingAHiddenFileStays)
{
    const std::string root = home + "/Vantorell";
    // The file is empty and its name starts with a dot, so a test for emptiness that goes by size
    // or skips hidden entries would wrongly remove the folder.
    ASSERT_TRUE(vt_test::WriteFile(root + "/Downloads/.partial", ""));
    ServerManager::MigrateRootLanesToShared();
    EXPECT_TRUE(IsDir(root + "/Downloads"));
}

TEST_F(ServerFoldersTest, NoMigrationWithAWorkspaceOverride)
{
    const std::string root = home + "/Vantorell";
    ASSERT_TRUE(vt_test::WriteFile(root + "/Scripts/a.py", "x"));
    ASSERT_EQ(::mkdir((root + "/Downloads").c_str(), 0700), 0);
    // The override has to be in the settings before EnsureDataDirs runs. Then even the empty
    // Downloads, which the migration would remove, stays, and Shared is not created.
    SetOverride("WorkspaceFolderOverride", home + "/ws");
    ServerManager::EnsureDataDirs();
    EXPECT_TRUE(IsDir(root + "/Scripts"));
    EXPECT_TRUE(IsDir(root + "/Downloads"));
    EXPECT_FALSE(IsDir(root + "/Shared"));
}
