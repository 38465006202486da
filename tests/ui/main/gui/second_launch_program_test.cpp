// Launching the real program a second time: the second launch asks the running instance for a
// new window, the running one opens it and answers, and the second launch ends without a word.
#include <gtest/gtest.h>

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

}  // namespace

TEST(SecondLaunchProgram, ASecondLaunchOpensAWindowInTheRunningInstance)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    ProgramRun first(home);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(first.WaitForLog("Accepted server ready event")) << first.Log();
    ASSERT_TRUE(first.ShowWindow());
    ASSERT_EQ(MainWindows(), 1);

    for (int launch = 2; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        ProgramRun second(home);
        ASSERT_GT(second.Pid(), 0);
        EXPECT_NE(second.WaitExit(), -1) << "the second launch should end by itself";
        ASSERT_TRUE(WaitFor([&] { return MainWindows() == launch; }, std::chrono::seconds(20)))
            << vt_test::WindowTree();
        const std::string tree = vt_test::WindowTree();
        EXPECT_EQ(tree.find("did not respond"), std::string::npos) << tree;
    }
    EXPECT_EQ(::kill(first.Pid(), 0), 0) << "the running instance goes on";
    EXPECT_EQ(home.ServersRunning(), 1) << "one local server for all windows";
}
