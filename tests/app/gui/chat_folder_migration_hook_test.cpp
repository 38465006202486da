// The start-up step that moves chat folders of the older layout uses the real migration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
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
    std::filesystem::create_directories(legacy + "/chat_abcdef12");
    vt_test::WriteFile(legacy + "/chat_abcdef12/_title.txt", "Budget\n");
    // The moved folder is named after the day the file system says it was made, in local time
    // (today where it keeps no birth time), whatever this process's clock says.
    std::string day = TodayYmdLocal();
    struct statx st {};
    if (::statx(AT_FDCWD, (legacy + "/chat_abcdef12").c_str(), 0, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME)) {
        const time_t born = static_cast<time_t>(st.stx_btime.tv_sec);
        std::tm local {};
        char text[16];
        ASSERT_NE(::localtime_r(&born, &local), nullptr);
        ASSERT_NE(std::strftime(text, sizeof text, "%Y-%m-%d", &local), 0u);
        day = text;
    }

    MyApp::MigrationSummary summary = MyApp::Hooks {}.migrateChatFolders();
    EXPECT_EQ(summary.moved, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(std::filesystem::exists(ChatHistory::GetChatsRootDir() + "/" + day + "_budget_abcdef12"));
    EXPECT_FALSE(std::filesystem::exists(legacy));
}
