// The shell executor against a capturing handler: refusals, one completion per command, the
// owner's alive flag, cancel, and the command's process group when the executor or the program
// goes away.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/base/background_work.h"
#include "tests/support/taken_event.h"
#include "tests/support/test_env.h"
#include "tools/shell_web/cmd_executor.h"
#include "tools/shell_web/shell_policy.h"

namespace {

using namespace std::chrono_literals;

// Takes queued events as they are posted (no event loop needed).
class Capture : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        auto* cmd = dynamic_cast<vt::WorkerEvent*>(event);
        {
            std::lock_guard lock(mutex_);
            if (event->GetEventType() == wxEVT_CMD_COMPLETE) {
                auto* data = dynamic_cast<CmdResultClientData*>(cmd->GetClientObject());
                results_.push_back(data ? data->result : CmdResult{});
            } else if (event->GetEventType() == wxEVT_CMD_OUTPUT) {
                lines_.push_back(cmd->GetString().utf8_string());
            }
        }
        vt_test::DeleteTakenEvent(event);
        cv_.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = vt_test::kPatience)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return results_.size() >= count; });
    }
    std::vector<CmdResult> Results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CmdResult> results_;
    std::vector<std::string> lines_;
};

bool WaitIdle(const CmdExecutor& executor)
{
    return vt_test::WaitUntil([&] { return !executor.IsBusy(); });
}

int WaitForPid(const std::string& file)
{
    int pid = 0;
    vt_test::WaitUntil([&] {
        std::ifstream in(file);
        return in >> pid && pid > 0;
    });
    return pid;
}

bool GroupGone(int pgid)
{
    return vt_test::WaitUntil([pgid] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; });
}

class ShellExecutor : public ::testing::Test {
protected:
    void SetUp() override { cwd_ = vt_test::MakeTempDir("cwd"); }
    std::string cwd_;
    Capture capture_;
    vantorell_ui_event_post::AliveFlag alive_ = vantorell_ui_event_post::MakeAliveFlag();
};

TEST_F(ShellExecutor, RefusesBlankAndBusyAndPostsOneCompletion)
{
    CmdExecutor executor(&capture_, alive_);
    EXPECT_FALSE(executor.Start(" \t\n\r", cwd_, 0, "", {}, true));
    EXPECT_FALSE(executor.IsBusy());
    ASSERT_TRUE(executor.Start("sleep 0.3; echo first", cwd_, 0, "", {}, true));
    EXPECT_FALSE(executor.Start("echo second", cwd_, 0, "", {}, true));
    ASSERT_TRUE(capture_.WaitFor(1));
    ASSERT_TRUE(WaitIdle(executor));
    // Once the worker has ended, everything it would post has been posted.
    ASSERT_EQ(vt::DrainBackgroundWork(vt_test::kPatience), 0);
    const auto results = capture_.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].command, "sleep 0.3; echo first");
    EXPECT_EQ(results[0].stdout, "first");
    EXPECT_EQ(results[0].exit_code, 0);
    EXPECT_GT(results[0].seconds, 0.2);
    EXPECT_EQ(capture_.Lines(), std::vector<std::string>{"first"});

    EXPECT_EQ(CmdExecutor::EffectiveTimeoutMs(0), 300000u);
    EXPECT_EQ(CmdExecutor::EffectiveTimeoutMs(-5), 300000u);
    EXPECT_EQ(CmdExecutor::EffectiveTimeoutMs(1500), 1500u);
}

TEST_F(ShellExecutor, IdleCancelSparesTheNextCommandAndCancelStopsARunningOne)
{
    CmdExecutor executor(&capture_, alive_);
    executor.Cancel();
    ASSERT_TRUE(executor.Start("echo ok", cwd_, 0, "", {}, true));
    ASSERT_TRUE(capture_.WaitFor(1));
    EXPECT_FALSE(capture_.Results()[0].cancelled);
    ASSERT_TRUE(WaitIdle(executor));

    // Longer than any wait here: only the cancel ends it in time.
    ASSERT_TRUE(executor.Start("print $$ > pid; sleep 600", cwd_, 0, "", {}, true));
    ASSERT_GT(WaitForPid(cwd_ + "/pid"), 0) << "the command never started";
    executor.Cancel();
    ASSERT_TRUE(capture_.WaitFor(2));
    EXPECT_TRUE(capture_.Results()[1].cancelled);
    EXPECT_EQ(capture_.Results()[1].stderr, "[cancelled by user]\n");
}

TEST_F(ShellExecutor, NothingReachesAClosedOwnerAndItsGroupIsKilled)
{
    int pgid = 0;
    {
        CmdExecutor executor(&capture_, alive_);
        ASSERT_TRUE(executor.Start("print $$ > pid; sleep 600", cwd_, 0, "", {}, true));
        pgid = WaitForPid(cwd_ + "/pid");
        ASSERT_GT(pgid, 0);
        EXPECT_EQ(::kill(-pgid, 0), 0);
        vantorell_ui_event_post::ClearAliveFlag(alive_);
    }  // the executor goes away mid-command
    EXPECT_TRUE(GroupGone(pgid));
    // The worker would post its completion before it ends.
    ASSERT_EQ(vt::DrainBackgroundWork(vt_test::kPatience), 0);
    EXPECT_TRUE(capture_.Results().empty());
}

// The policy is asked again as a command starts, and a glob or a link it reads may have changed
// since the call went through without a card: a command the user did not approve runs in the
// sandbox whatever the policy says then, and only an approved one runs outside.
TEST_F(ShellExecutor, OnlyAnApprovedCommandRunsOutsideTheSandbox)
{
    const std::string private_file = vt_test::HomeDir() + "/Documents/private.txt";
    ASSERT_TRUE(vt_test::WriteFile(private_file, "private-marker\n"));
    const std::string read_glob = "cat " + cwd_ + "/note*";
    ASSERT_TRUE(EvaluatePowerShellCommand(read_glob, {cwd_}).auto_run);  // as the call went through
    std::filesystem::create_symlink(private_file, cwd_ + "/note-link");
    ASSERT_TRUE(EvaluatePowerShellCommand(read_glob, {cwd_}).needs_review);  // as the command starts
    struct Row {
        std::string command;
        bool approved;
        bool reaches;  // prints the private file, or writes the marker
    };
    const Row rows[] = {
        {read_glob, false, false},
        {"touch MARK", false, false},
        {read_glob, true, true},
        {"touch MARK", true, true},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(cwd_ + "/MARK");
        Capture capture;
        CmdExecutor executor(&capture, alive_);
        ASSERT_TRUE(executor.Start(row.command, cwd_, 0, "", {}, row.approved)) << row.command;
        ASSERT_TRUE(capture.WaitFor(1)) << row.command;
        ASSERT_TRUE(WaitIdle(executor));
        const CmdResult result = capture.Results()[0];
        const bool reached = result.stdout.find("private-marker") != std::string::npos ||
                             std::filesystem::exists(cwd_ + "/MARK");
        EXPECT_EQ(reached, row.reaches) << row.command << " approved " << row.approved << "\n" << result.stderr;
    }
}

TEST(ShellExit, AProgramThatExitsLeavesNoneOfTheGroupAlive)
{
    const std::string dir = vt_test::MakeTempDir("exit");
    const std::string pidFile = dir + "/pid";
    const std::string cmd = vt_test::BinDir() + "/shell-exit '" + pidFile + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(pidFile);
    int pgid = 0;
    ASSERT_TRUE(in >> pgid);
    ASSERT_GT(pgid, 0);
    EXPECT_EQ(::kill(-pgid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
