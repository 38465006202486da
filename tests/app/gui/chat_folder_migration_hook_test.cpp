// The start-up step that moves chat folders of the older layout uses the real migration.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/gui/my_app.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_env.h"

TEST(StartupChatFolderMigration, DefaultStepMovesLegacyChatFolders)
{
    vt_app_test::UseVantorellIdentity();
    const std::string legacy = ChatHistory::GetLegacyChatsRootDir();
    // The moved folder is named after the day it was made: the day before or after, near midnight.
    const std::string day_before = TodayYmdLocal();
    std::filesystem::create_directories(legacy + "/chat_abcdef12");
    vt_test::WriteFile(legacy + "/chat_abcdef12/_title.txt", "Budget\n");

    MyApp::MigrationSummary summary = MyApp::Hooks {}.migrateChatFolders();
    EXPECT_EQ(summary.moved, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(std::filesystem::exists(ChatHistory::GetChatsRootDir() + "/" + day_before + "_budget_abcdef12") ||
                std::filesystem::exists(ChatHistory::GetChatsRootDir() + "/" + TodayYmdLocal() + "_budget_abcdef12"));
    EXPECT_FALSE(std::filesystem::exists(legacy));
}
