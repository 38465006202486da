// The application log: line format, the level, rotation and a logs folder that cannot be written.
#include <gtest/gtest.h>
#include <Poco/Logger.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "server/server_manager.h"
#include "tests/app/app_test_support.h"

namespace {

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override { vt_app_test::UseVantorellIdentity(); }
    static std::string LogPath() { return ServerManager::GetLogsDir() + "/vantorell.log"; }
};

off_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST_F(AppLogTest, FreshAccountOpensTheLogWithItsPathAndEndsWithTheShutdownLine)
{
    {
        AppState state;
        state.InitializeLogger();
        ASSERT_NE(state.GetLog(), nullptr);
        EXPECT_EQ(state.GetLog(), &Poco::Logger::get("Vantorell"));
        state.GetLog()->debug("Window state saved");  // below the level: never reaches the file
    }
    const std::string text = vt_test::ReadFile(LogPath());
    const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} Vantorell: ");
    const std::regex expected("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} Vantorell: )"
                              "Vantorell log opened: (.*)\n"
                              "(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} Vantorell: )"
                              "Application shutting down\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, expected)) << text;
    EXPECT_EQ(m[2].str(), vt_test::HomeDir() + "/.local/share/Vantorell/logs/vantorell.log");
    EXPECT_TRUE(std::regex_match(m[1].str(), stamp));
}

TEST_F(AppLogTest, RotatesAtFiveMegabytesKeepingThreeArchives)
{
    AppState state;
    state.InitializeLogger();
    const std::string filler(1000, 'x');
    const off_t limit = 5 * 1024 * 1024;
    // Enough for five rotations: the fourth and fifth archive push the oldest ones out.
    for (int i = 0; i < 27000; ++i)
        state.GetLog()->information(filler);
    for (int n = 0; n < 3; ++n) {
        const off_t size = FileSize(LogPath() + "." + std::to_string(n));
        EXPECT_GE(size, limit) << n;
        EXPECT_LT(size, limit + 1100) << n;
    }
    EXPECT_EQ(FileSize(LogPath() + ".3"), -1);
    EXPECT_GT(FileSize(LogPath()), 0);
    EXPECT_LT(FileSize(LogPath()), limit);
}

TEST_F(AppLogTest, UnwritableLogsFolderNeverThrowsIntoACaller)
{
    ServerManager::EnsureDataDirs();
    const std::string logs = ServerManager::GetLogsDir();
    // A folder in place of the file fails the open even for root, whom permissions do not stop.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(LogPath().c_str(), 0555), 0);
    }
    ASSERT_EQ(::chmod(logs.c_str(), 0555), 0);
    {
        AppState state;
        EXPECT_NO_THROW(state.InitializeLogger());
        ASSERT_NE(state.GetLog(), nullptr);
        EXPECT_NO_THROW(state.GetLog()->error("still running"));
        // Said in words, naming the file; the log is kept in memory instead.
        const std::string& said = state.LogFileProblem();
        EXPECT_EQ(said.rfind("Vantorell cannot write its log file " + LogPath() + " (", 0), 0u) << said;
        EXPECT_NE(said.find("This session's log is kept in memory only"), std::string::npos) << said;
        EXPECT_NO_THROW(state.SetCtxSize(9000));
        EXPECT_EQ(state.GetCtxSize(), 9000);
    }
    ::chmod(logs.c_str(), 0755);
    struct stat st {};
    ASSERT_EQ(::stat(LogPath().c_str(), &st), ::geteuid() == 0 ? 0 : -1);
    if (::geteuid() == 0) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}
