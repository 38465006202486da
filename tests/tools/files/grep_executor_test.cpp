// The grep executor against a capturing receiver: refusals, one answer, cancel and an owner that
// has gone.
#include <gtest/gtest.h>

#include <thread>

#include "app/base/background_work.h"
#include "tests/support/answer_capture.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/grep_executor.h"

namespace {

using namespace std::chrono_literals;

using GrepCapture = vt_test::AnswerCapture<GrepResult>;

bool WaitIdle(const GrepExecutor& executor)
{
    for (int i = 0; i < 500 && executor.IsBusy(); ++i)
        std::this_thread::sleep_for(10ms);
    return !executor.IsBusy();
}

class GrepExecutorTest : public ::testing::Test {
protected:
    // Some files, so that a cancel raised right after the start meets the walk.
    void BigTree()
    {
        for (int i = 0; i < 200; ++i)
            ws_.Write("big/f" + std::to_string(i) + ".txt", std::string(1000, 'x') + "\n");
    }
    vt_test::ChatWorkspace ws_;
    GrepCapture capture_;
    vantorell_ui_event_post::AliveFlag alive_ = vantorell_ui_event_post::MakeAliveFlag();
};

TEST_F(GrepExecutorTest, RefusalsAndOneCompletion)
{
    ws_.Write("a.txt", "needle\n");
    GrepExecutor executor(&capture_, alive_, capture_.Answer());
    EXPECT_FALSE(executor.Start("needle", ws_.cwd, "/grep needle", ws_.ctx, 51));
    EXPECT_FALSE(executor.Start("", ws_.cwd, "/grep", ws_.ctx, 0));
    EXPECT_FALSE(executor.IsBusy());
    ASSERT_TRUE(executor.Start("needle", ws_.cwd, "/grep -C 50 needle", ws_.ctx, 50));
    ASSERT_TRUE(capture_.WaitFor(1));
    ASSERT_TRUE(WaitIdle(executor));
    const GrepResult r = capture_.Results()[0];
    EXPECT_EQ(r.command_echo, "/grep -C 50 needle");
    EXPECT_EQ(r.body, "a.txt:1: needle\n");
    EXPECT_EQ(r.body_language, "");
    EXPECT_EQ(vt_test::ChipsBeforeElapsed(r),
              (std::vector<std::string>{"1 match", "50 context lines", "1 file searched"}));
}

TEST_F(GrepExecutorTest, BusyThenCancelledWithoutNoMatches)
{
    BigTree();
    GrepExecutor executor(&capture_, alive_, capture_.Answer());
    ASSERT_TRUE(executor.Start("needle", ws_.cwd, "/grep needle", ws_.ctx, 0));
    EXPECT_FALSE(executor.Start("needle", ws_.cwd, "/grep needle", ws_.ctx, 0));
    executor.Cancel();
    ASSERT_TRUE(capture_.WaitFor(1));
    const GrepResult r = capture_.Results()[0];
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.body.find("(no matches)"), std::string::npos);
    const auto chips = vt_test::ChipsBeforeElapsed(r);
    EXPECT_EQ(chips.back(), "cancelled");
    ASSERT_TRUE(WaitIdle(executor));
    ASSERT_TRUE(executor.Start("needle", ws_.cwd + "/gone", "/grep needle gone", ws_.ctx, 0));
    ASSERT_TRUE(capture_.WaitFor(2));
    EXPECT_EQ(capture_.Results()[1].body, "(no matches)\n");
    EXPECT_EQ(vt_test::ChipsBeforeElapsed(capture_.Results()[1]), std::vector<std::string>{"0 matches"});
}

TEST_F(GrepExecutorTest, NothingReachesAClosedOwner)
{
    BigTree();
    {
        // The flag is read when the result is posted, so an owner closed at any moment before
        // that gets nothing; closing it before the start makes that moment certain on a loaded
        // machine, where a small search can end before the next statement runs.
        GrepExecutor executor(&capture_, alive_, capture_.Answer());
        vantorell_ui_event_post::ClearAliveFlag(alive_);
        ASSERT_TRUE(executor.Start("needle", ws_.cwd, "/grep needle", ws_.ctx, 0));
    }
    EXPECT_EQ(vt::DrainBackgroundWork(10s), 0);
    EXPECT_TRUE(capture_.Results().empty());
}

}  // namespace
