// Folders of the local model server and the scan of model files.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdlib>
#include <sys/stat.h>

#include "app/settings_file.h"
#include "app/user_folders.h"
#include "server/server_manager.h"
#include "tests/support/test_env.h"

namespace {

class ServerFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtUseXdgFileLayout();
        wxTheApp->SetAppName("Vantorell");
        home = vt_test::HomeDir();
    }

    static void SetOverride(const char* key, const std::string& value)
    {
        auto config = VtOpenSettingsFile();
        config->Write(key, wxString::FromUTF8(value));
        config->Flush();
    }

    std::string home;
};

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

    ServerManager::EnsureDataDirs();
    for (const std::string& dir : {data, data + "/models", data + "/logs", data + "/config", data + "/conversations",
                                   data + "/cache/kvslots", home + "/Vantorell/Shared/Workspace"})
        EXPECT_TRUE(IsDir(dir)) << dir;
}

TEST_F(ServerFoldersTest, HomeAtTheRootGetsNoDoubledSeparator)
{
    ::setenv("HOME", "/", 1);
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
    EXPECT_FALSE(IsDir(ServerManager::GetDefaultModelsDir()));
    EXPECT_FALSE(IsDir(ServerManager::GetDefaultWorkspaceDir()));

    SetOverride("ModelsFolderOverride", "");
    EXPECT_EQ(ServerManager::GetModelsDir(), ServerManager::GetDefaultModelsDir());
}

TEST_F(ServerFoldersTest, ScanListsLooseModelFilesByDisplayName)
{
    EXPECT_TRUE(ServerManager::ScanModelPaths().empty());  // no models folder yet
    const std::string models = ServerManager::GetModelsDir();
    for (const char* name : {"zeta.gguf", "Alpha-7B.Q4.gguf", "beta.gguf", "beta-mmproj-f16.gguf",
                             "notes.txt", "UPPER.GGUF", ".hidden.gguf", "sub/inner.gguf"})
        ASSERT_TRUE(vt_test::WriteFile(models + "/" + name, "GGUF"));
    EXPECT_EQ(ServerManager::ScanModelPaths(),
              (std::vector<std::string>{models + "/Alpha-7B.Q4.gguf", models + "/beta.gguf", models + "/zeta.gguf"}));
}
