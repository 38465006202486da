// vt_process::Run against real children (sh, cat, head, sleep): capture, cap, input, time-out,
// cancel, process groups and inherited descriptors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/base/vt_process.h"
#include "tests/app/base/process_test_helpers.h"
#include "tests/support/test_env.h"

namespace {

using vt_process::Options;
using vt_process::Result;

Options Sh(const std::string& script)
{
    Options o;
    o.argv = {"sh", "-c", script};
    return o;
}

// Generous bound for runs that must end early; only a hang ever reaches it.
constexpr double kPromptSeconds = 10.0;

TEST(ProcessRun, StartFailures)
{
    Options empty;
    Result r = vt_process::Run(empty);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.seconds, 0);

    Options missing;
    missing.argv = {"vt-no-such-program-xyz"};
    r = vt_process::Run(missing);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, ENOENT);

    // A folder that does not exist fails the spawn itself; the error is the spawn's.
    Options badCwd = Sh("true");
    badCwd.cwd = vt_test::HomeDir() + "/no/such/folder";
    r = vt_process::Run(badCwd);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, ENOENT);
}

TEST(ProcessRun, CapturesStreamsExitCodeCwdAndEnvironment)
{
    const std::string dir = vt_test::MakeTempDir("run-cwd");
    setenv("VT_RUN_GONE", "inherited", 1);
    Options o = Sh("echo out; echo err >&2; pwd; echo \"$VT_RUN_ADDED/${VT_RUN_GONE-unset}\"; "
                   "read line; echo \"[$line]\"; exit 3");
    o.cwd = dir;
    o.env = {"VT_RUN_ADDED=added"};
    o.unsetEnv = {"VT_RUN_GONE"};
    Result r = vt_process::Run(o);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.exitCode, 3);
    // Without stdinText, standard input is /dev/null: read gets nothing.
    EXPECT_EQ(r.out, "out\n" + dir + "\nadded/unset\n[]\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timedOut || r.cancelled || r.truncated || r.groupKilled);
    EXPECT_GT(r.seconds, 0);
}

// "./tool" names the tool in the folder the child runs in, whatever folder we run in.
TEST(ProcessRun, RelativeProgramPathIsTakenFromTheChildsFolder)
{
    const std::string dir = vt_test::MakeTempDir("run-rel");
    const std::string script = dir + "/tool";
    ASSERT_TRUE(vt_test::WriteFile(script, "#!/bin/sh\necho from-child-folder\n"));
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    Options o;
    o.argv = {"./tool"};
    o.cwd = dir;
    Result r = vt_process::Run(o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.out, "from-child-folder\n");

    // Our own folder holding a "./tool" does not make one appear in the child's folder.
    const std::string other = vt_test::MakeTempDir("run-rel-empty");
    o.cwd = other;
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    r = vt_process::Run(o);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, ENOENT);
}

TEST(ProcessRun, MergedStderrKeepsOrderInOut)
{
    Options o = Sh("echo a; echo b >&2; echo c");
    o.mergeStderr = true;
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.out, "a\nb\nc\n");
    EXPECT_EQ(r.err, "");
}

TEST(ProcessRun, OutputCapKeepsExactlyTheLimitButDeliversEveryByte)
{
    const size_t total = 300000;
    Options o;
    o.argv = {"head", "-c", std::to_string(total), "/dev/urandom"};
    o.maxOutputBytes = 1000;
    std::string seen;
    o.onOutput = [&](const char* data, size_t len, int stream) {
        EXPECT_EQ(stream, 0);
        seen.append(data, len);
    };
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.truncated);
    ASSERT_EQ(seen.size(), total);
    EXPECT_EQ(r.out, seen.substr(0, 1000));

    // Exactly at the limit is not truncation; the cap is per stream.
    Options exact = Sh("printf 12345; printf abcdefgh >&2");
    exact.maxOutputBytes = 5;
    r = vt_process::Run(exact);
    EXPECT_EQ(r.out, "12345");
    EXPECT_EQ(r.err, "abcde");
    EXPECT_TRUE(r.truncated);
    exact.maxOutputBytes = 8;
    r = vt_process::Run(exact);
    EXPECT_EQ(r.err, "abcdefgh");
    EXPECT_FALSE(r.truncated);
}

TEST(ProcessRun, FlowingOutputGrowsThePipeWithoutLosingOrReorderingBytes)
{
    // A reader that falls behind lets the writer fill the pipe; from then on the pipe is larger
    // and is read in larger pieces. Both streams still deliver every byte in order and keep
    // exactly the cap.
    std::string data(3u << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : data)
        c = static_cast<char>(rng());
    const std::string file = vt_test::MakeTempDir("run-flow") + "/data";
    ASSERT_TRUE(vt_test::WriteFile(file, data));
    Options o = Sh("cat '" + file + "'; cat '" + file + "' >&2");
    o.maxOutputBytes = 1u << 20;
    std::string seen[2];
    size_t largest[2] = {0, 0};
    int slowPieces = 0;
    o.onOutput = [&](const char* d, size_t n, int stream) {
        seen[stream].append(d, n);
        largest[stream] = std::max(largest[stream], n);
        if (slowPieces++ < 12)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.truncated);
    for (int stream : {0, 1})
        EXPECT_TRUE(seen[stream] == data) << "stream " << stream << ": " << seen[stream].size() << " bytes";
    EXPECT_TRUE(r.out == data.substr(0, 1u << 20));
    EXPECT_TRUE(r.err == data.substr(0, 1u << 20));
    EXPECT_GT(largest[0], 65536u);
}

TEST(ProcessRun, LargeCapKeepsWholeStreamsWithoutHoldingSpareRoom)
{
    // Past one read a capped stream is read into room for the whole cap; what a stream ends up
    // not using is given back, and both streams keep every byte in order.
    Options o = Sh("head -c 200000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2");
    o.maxOutputBytes = 8u << 20;
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.out, std::string(200000, 'a'));
    EXPECT_EQ(r.err, std::string(3000000, 'b'));
    EXPECT_LT(r.out.capacity(), 1u << 20);
    EXPECT_LT(r.err.capacity(), 7u << 20);
}

TEST(ProcessRun, SeveralMegabytesThroughStdinWithoutDeadlock)
{
    // cat writes back while we are still writing: both pipes fill many times over.
    std::string input(6 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : input)
        c = static_cast<char>(rng());
    Options o;
    o.argv = {"cat"};
    o.stdinText = input;
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out == input) << "got " << r.out.size() << " of " << input.size() << " bytes";
}

TEST(ProcessRun, ChildClosingStdinEarlyDoesNotKillUs)
{
    // The default action makes a stray SIGPIPE fatal, as it is in a process that never
    // ignored it.
    struct sigaction dfl {}, saved {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &saved);
    Options o;
    o.argv = {"head", "-c", "10"};
    o.stdinText = std::string(4 << 20, 'x');
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(10, 'x'));

    // Nothing pending either, for the next write of this thread.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ProcessRun, TimeOutStopsWithSigterm)
{
    Options o;
    o.argv = {"sleep", "60"};
    o.timeoutMs = 50;
    Result r = vt_process::Run(o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(r.groupKilled);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_LT(r.seconds, kPromptSeconds);
}

TEST(ProcessRun, TimeOutKillsAChildThatIgnoresSigterm)
{
    // The trap is inherited by sleep, so nothing in the group yields to SIGTERM. The time-out
    // leaves a loaded machine room to start the shell and set the trap before it strikes.
    Options o = Sh("trap '' TERM; echo partial; sleep 60");
    o.timeoutMs = 1000;
    o.termGraceMs = 150;
    Result r = vt_process::Run(o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    EXPECT_EQ(r.out, "partial\n");
    EXPECT_LT(r.seconds, kPromptSeconds);
}

TEST(ProcessRun, CancelFlag)
{
    // Already set: stopped on the first pass, reported as cancelled even though the time-out
    // has passed as well.
    Options pre;
    pre.argv = {"sleep", "60"};
    pre.cancel = std::make_shared<std::atomic<bool>>(true);
    pre.timeoutMs = 1;
    Result r = vt_process::Run(pre);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);

    // Set from another thread while the child runs.
    Options o = Sh("echo ready; exec sleep 60");
    o.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller;
    o.onOutput = [&](const char*, size_t, int) {
        if (!canceller.joinable())
            canceller = std::thread([flag = o.cancel] { flag->store(true, std::memory_order_release); });
    };
    r = vt_process::Run(o);
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_LT(r.seconds, kPromptSeconds);
}

TEST(ProcessRun, BackgroundGrandchildHoldingTheOutputIsKilled)
{
    Options o = Sh("sleep 60 & echo $!");
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.groupKilled);
    EXPECT_LT(r.seconds, kPromptSeconds);
    const int grandchild = std::atoi(r.out.c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(vt_test::ProcessDies(grandchild));
}

TEST(ProcessRun, OnlyLiveMembersLeftInTheGroupCountAsStopped)
{
    const std::pair<const char*, bool> cases[] = {
        {"sleep 60 >/dev/null 2>&1 &", true},  // holds no pipe, still a live member
        {"true & exec sleep 0.3", false},      // a finished child never reaped is no member
        {"echo done", false},
    };
    for (const auto& [script, killed] : cases) {
        Result r = vt_process::Run(Sh(script));
        EXPECT_EQ(r.exitCode, 0) << script;
        EXPECT_EQ(r.groupKilled, killed) << script;
    }
}

TEST(ProcessRun, ProcessThatLeftTheGroupCannotHoldTheCallForEver)
{
    // setsid puts the sleeper beyond the group kill; it keeps the output pipe open.
    const std::string pidFile = vt_test::MakeTempDir("escaped") + "/pid";
    Options o = Sh("setsid sh -c 'echo $$ > " + pidFile + "; exec sleep 60' & "
                   "while [ ! -s " + pidFile + " ]; do :; done; cat " + pidFile);
    o.drainAfterExitMs = 100;
    Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_LT(r.seconds, kPromptSeconds);
    const int escaped = std::atoi(r.out.c_str());
    ASSERT_GT(escaped, 0) << r.out;
    kill(escaped, SIGKILL);
}

TEST(ProcessRun, ChildInheritsOnlyStandardDescriptors)
{
    const vt_test::HeldOpenFile held;
    ASSERT_TRUE(held.Held());
    Result r = vt_process::Run(Sh("ls -l /proc/$$/fd"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Beyond 0-2 neither the held file nor a pipe or socket (this call's own, or the test
    // runner's) may show; the shell's own start-up may open files of its own.
    std::set<int> standard;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const int fd = std::atoi(line.c_str() + line.rfind(' ', arrow - 1) + 1);
        const std::string target = line.substr(arrow + 4);
        if (fd <= 2)
            standard.insert(fd);
        else
            EXPECT_TRUE(target != held.Path() && target.rfind("pipe:", 0) != 0 && target.rfind("socket:", 0) != 0)
                << line;
    }
    EXPECT_EQ(standard, (std::set<int>{0, 1, 2})) << r.out;
}

TEST(ProcessRun, ConcurrentRunsOnSeveralThreads)
{
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            Options o;
            o.argv = {"head", "-c", "5"};
            o.stdinText = std::string(1 << 20, static_cast<char>('a' + i));
            results[i] = vt_process::Run(o);
        });
    }
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].out, std::string(5, static_cast<char>('a' + i)));
}

// A child started ahead of its input: what it wrote before counts, the input is handed at Finish
// and the time-out counts from there; one never finished is killed with its group.
TEST(ProcessRun, AStartedRunTakesItsInputLaterAndDiesWithItsGroupWhenDropped)
{
    Options start = Sh("echo early; read line; sleep 0.1; echo \"got $line\"");
    int error = 0;
    std::unique_ptr<vt_process::StartedRun> run = vt_process::StartedRun::Start(start, error);
    ASSERT_TRUE(run) << error;
    EXPECT_TRUE(run->Running());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Options handed;
    handed.stdinText = "hello\n";
    handed.timeoutMs = 300;
    const Result r = run->Finish(handed);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "early\ngot hello\n");
    EXPECT_FALSE(run->Running());
    EXPECT_FALSE(run->Finish(handed).started);

    const std::string pidFile = vt_test::MakeTempDir("started") + "/pid";
    run = vt_process::StartedRun::Start(Sh("sleep 30 & echo $! > " + pidFile + "; read line"), error);
    ASSERT_TRUE(run) << error;
    ASSERT_TRUE(vt_test::WaitUntil([&] { return !vt_test::ReadFile(pidFile).empty(); }));
    const int sleeper = std::atoi(vt_test::ReadFile(pidFile).c_str());
    run.reset();
    EXPECT_TRUE(vt_test::ProcessDies(sleeper));
}

}  // namespace
