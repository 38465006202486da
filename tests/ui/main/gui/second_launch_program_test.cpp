// Launching the real program a second time: the second launch asks the running instance for a
// new window, the running one opens it and answers, and the second launch ends without a word.
// A running instance that ends while it is asked leaves the second launch to start on its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

int MainWindows()
{
    const std::string tree = vt_test::WindowTree();
    static const std::regex window("\"Vantorell\": \\(\"vantorell\"");
    return static_cast<int>(std::distance(std::sregex_iterator(tree.begin(), tree.end(), window), std::sregex_iterator()));
}

// Whether process `pid` sleeps in poll (the second launch waiting for the answer).
bool WaitsInPoll(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string wchan;
    std::getline(in, wchan);
    return wchan.find("poll") != std::string::npos;
}

class SecondLaunchProgram : public ::testing::Test {
protected:
    // The first launch, with its window shown.
    void SetUp() override
    {
        ASSERT_TRUE(home.Prepare());
        ASSERT_TRUE(home.SetScenario("{}"));
        first = std::make_unique<ProgramRun>(home);
        ASSERT_GT(first->Pid(), 0);
        ASSERT_TRUE(first->WaitForLog("Accepted server ready event")) << first->Log();
        ASSERT_TRUE(first->ShowWindow());
    }

    ProgramHome home;
    std::unique_ptr<ProgramRun> first;
};

}  // namespace

TEST_F(SecondLaunchProgram, ALaunchWhileTheRunningInstanceEndsStartsOnItsOwn)
{
    // Stopped, it takes the request but never answers; it ends while the second launch waits.
    ASSERT_EQ(::kill(first->Pid(), SIGSTOP), 0);
    ProgramRun second(home);
    ASSERT_GT(second.Pid(), 0);
    ASSERT_TRUE(WaitFor([&] { return WaitsInPoll(second.Pid()); }, std::chrono::seconds(20)));
    first->Kill();
    ASSERT_TRUE(second.WaitForLog("Accepted server ready event")) << second.Log();
    ASSERT_TRUE(second.ShowWindow());
    EXPECT_EQ(MainWindows(), 1);
    const std::string tree = vt_test::WindowTree();
    EXPECT_EQ(tree.find("did not respond"), std::string::npos) << tree;
    EXPECT_EQ(::kill(second.Pid(), 0), 0) << "the second launch runs as the instance";
}

TEST_F(SecondLaunchProgram, ASecondLaunchOpensAWindowInTheRunningInstance)
{
    ASSERT_EQ(MainWindows(), 1);
    // The single-instance lock is in the data folder; the home folder holds nothing of it.
    EXPECT_TRUE(std::filesystem::exists(home.data + "/instance.lock"));
    for (const auto& entry : std::filesystem::directory_iterator(home.home))
        EXPECT_EQ(entry.path().filename().string().rfind("Vantorell-", 0), std::string::npos) << entry.path();

    for (int launch = 2; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        ProgramRun second(home);
        ASSERT_GT(second.Pid(), 0);
        const int status = second.WaitExit();
        ASSERT_NE(status, -1) << "the second launch should end by itself";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a hand-over that worked ends well: " << status;
        ASSERT_TRUE(WaitFor([&] { return MainWindows() == launch; }, std::chrono::seconds(20)))
            << vt_test::WindowTree();
        const std::string tree = vt_test::WindowTree();
        EXPECT_EQ(tree.find("did not respond"), std::string::npos) << tree;
    }
    EXPECT_EQ(::kill(first->Pid(), 0), 0) << "the running instance goes on";
    EXPECT_EQ(home.ServersRunning(), 1) << "one local server for all windows";
}
