// The session manager with the real kernel and python3: state kept between calls, errors, child
// processes, time-out, cancel, crashes, idle reaping, reset, shutdown, limits, keys and the
// memory guard; after each, no process, group member or folder of a dead kernel is left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/base/background_work.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "tests/tools/python/py_session_support.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_env.h"

namespace {

using SessionSink = py_test::Sink;

// Runs code through a session manager and looks at both the posted result and the kernel's process
// and folder. Each test gets its own runtime folder, workspace and manager. Exec starts the code
// and then handles wx events on the test's thread until the sink has one more result. Tests that
// interrupt running code call StartExec themselves, find the kernel with Kernel and wait for
// printed text before they act. The pid and folder must be fetched while the kernel lives, because
// the check that it is gone needs both.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the first exec looks for an interpreter; the tests expect the one found
        // to be named python3.
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        root = py_test::UsePrivateRuntimeDir();
        workspace = vt_test::MakeTempDir("ws");
        Make({});
    }
    void Make(PySessionLimits limits)
    {
        // Destroys the old manager first. With the assignment alone, the new one would be built
        // while the old one still lived, both posting to the same handler.
        manager.reset();
        manager = std::make_unique<PythonSessionManager>(&sink.handler, sink.alive, sink.Answer(), limits);
    }
    PySessionResult Exec(const std::string& code, const std::string& key, uint64_t timeout_ms = 20000)
    {
        // Counts from what is already there, so Exec also works after a test has called StartExec
        // directly.
        const size_t before = sink.results.size();
        EXPECT_TRUE(manager->StartExec(code, key, timeout_ms));
        EXPECT_TRUE(sink.WaitFor(before + 1));
        // After a failed wait an empty result is returned, not the previous exec's result or the
        // back of an empty list.
        return sink.results.size() > before ? sink.Last() : PySessionResult{};
    }
    // The single live kernel (waiting until it is in the map).
    std::pair<int, std::string> Kernel()
    {
        std::pair<int, std::string> found{0, ""};
        // StartExec can return before the kernel is in the map, hence the polling. With two live
        // kernels nothing is picked and the check fails after the wait.
        EXPECT_TRUE(SessionSink::Eventually([&] {
            const auto live = manager->LiveKernelsForTesting();
            if (live.size() == 1)
                found = live[0];
            return found.first > 0;
        }));
        return found;
    }
    // Waits until the running code has printed `marker` (it is then inside the exec).
    void WaitForOutput(const std::string& dir, const std::string& marker)
    {
        // Looks into the capture file while the code still runs, so that code has to print with
        // flush=True.
        EXPECT_TRUE(SessionSink::Eventually([&] { return vt_test::ReadFile(dir + "/out.log").find(marker) != std::string::npos; }));
    }

    std::string root;
    std::string workspace;
    SessionSink sink;
    std::unique_ptr<PythonSessionManager> manager;
};

TEST_F(SessionTest, StateSurvivesBetweenCalls)
{
    PySessionResult r = Exec("x = 1", workspace);
    EXPECT_TRUE(r.ok) << r.stderr_text << r.traceback;
    EXPECT_EQ(r.label, "/py x = 1");
    EXPECT_TRUE(r.new_session);
    EXPECT_EQ(r.exec_number, 1);
    EXPECT_EQ(r.interpreter, "python3");
    EXPECT_FALSE(r.python_version.empty());
    EXPECT_EQ(r.stdout_text, "");

    // A bare expression at the end is echoed as in the interactive interpreter and kept in _,
    // which the next exec uses: 1 + 1 prints 2.
    r = Exec("x", workspace);
    EXPECT_EQ(r.stdout_text, "1\n");
    EXPECT_FALSE(r.new_session);
    EXPECT_EQ(r.exec_number, 2);
    r = Exec("import os\nprint(_ + 1, os.getcwd())", workspace);
    EXPECT_EQ(r.label, "/py import os ...");
    EXPECT_EQ(r.stdout_text, "2 " + workspace + "\n");

    // The None at the end keeps the value of subprocess.run from being echoed after the child's
    // own output.
    r = Exec("subprocess = __import__('subprocess')\nsubprocess.run(['echo', 'hi'])\nNone", workspace);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stdout_text, "hi\n") << "a child's output lands in the capture file";
    r = Exec("input()", workspace);
    EXPECT_EQ(r.exc_type, "EOFError") << "the code cannot read the protocol";
    // For a workspace /tmp/ws this spells /tmp/ws/../ws/. Reaching exec number 6 also shows that
    // the failed input() call was counted and did not cost the kernel.
    r = Exec("sorted(ws('*.txt')), peek({'a': 1})", workspace + "/../" + workspace.substr(workspace.rfind('/') + 1) + "/");
    EXPECT_EQ(r.exec_number, 6) << "the same workspace under another spelling shares the kernel";
    EXPECT_TRUE(r.ok) << r.traceback;

    const auto [pid, dir] = Kernel();
    struct stat st{};
    ASSERT_EQ(::lstat((dir + "/vt_kernel.py").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Destroying the manager must end an idle kernel too and remove its folder.
    manager.reset();
    py_test::ExpectKernelGone(pid, dir);
}

TEST_F(SessionTest, AnExceptionGivesItsClassAndTraceback)
{
    // The division fails inside a function after something was printed, so both the early output
    // and the function's frame have to show up in the result.
    const PySessionResult r = Exec("def f():\n    return 1 / 0\nprint('before')\nf()", workspace);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exc_type, "ZeroDivisionError");
    EXPECT_EQ(r.exc_message, "division by zero");
    EXPECT_EQ(r.stdout_text, "before\n");
    EXPECT_NE(r.traceback.find("in f"), std::string::npos) << r.traceback;
    EXPECT_EQ(r.traceback.find("vt_kernel"), std::string::npos) << "no frames of the kernel itself";
    std::string output, error;
    std::vector<std::string> tags;
    BuildPySessionCardParts(r, output, error, tags);
    EXPECT_EQ(tags.front(), "ZeroDivisionError");
    EXPECT_EQ(Exec("1 + 1", workspace).stdout_text, "2\n") << "the kernel goes on";
}

TEST_F(SessionTest, TimeOutKillsAndTheNextCallStartsFresh)
{
    // Sets a variable to be lost and makes the timed-out call exec #2, the number the note further
    // down names.
    Exec("x = 1", workspace);
    const auto [pid, dir] = Kernel();
    // A child of the kernel dies with it.
    PySessionResult r = Exec("import subprocess, time\nsubprocess.Popen(['sleep', '60'])\nprint('waiting', flush=True)\n"
                             "time.sleep(60)", workspace, 1000);
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.state_lost);
    EXPECT_EQ(r.stdout_text, "waiting\n");
    EXPECT_NE(r.stderr_text.find("[partial output above was salvaged"), std::string::npos);
    EXPECT_NE(r.stderr_text.find("[timed out after 1s — the Python session was killed; all session variables are "
                                 "lost. The next py call starts a fresh session.]"),
              std::string::npos)
        << r.stderr_text;
    // Checks the whole process group, so the sleep child started by the code must be dead as well.
    py_test::ExpectKernelGone(pid, dir);

    r = Exec("print('x' in globals())", workspace);
    EXPECT_EQ(r.stdout_text, "False\n");
    EXPECT_TRUE(r.new_session);
    // Searching backwards from position 0 can match only at the start, so the note has to come
    // before any other stderr text.
    EXPECT_EQ(r.stderr_text.rfind("[fresh session — the previous Python session timed out after 1s and was killed at "
                                  "exec #2; variables from earlier py calls are lost]\n",
                                  0),
              0u)
        << r.stderr_text;
    std::string output, error;
    std::vector<std::string> tags;
    BuildPySessionCardParts(r, output, error, tags);
    // The result carries both the new-session flag and a death note; the card must show one tag
    // for them, not two.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "restarted"), 1);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "new session"), 0);
}

TEST_F(SessionTest, CancelEndsTheExecAndKillsTheKernel)
{
    ASSERT_TRUE(manager->StartExec("import time\nprint('started', flush=True)\ntime.sleep(60)", workspace, 60000));
    // The refused call must leave the running exec alone and post no result, which the count of
    // results near the end confirms.
    EXPECT_FALSE(manager->StartExec("1", workspace, 0)) << "one exec at a time";
    const auto [pid, dir] = Kernel();
    // Without this wait the cancel could land during the start, and the output and state-lost
    // checks below would depend on timing.
    WaitForOutput(dir, "started");
    manager->Cancel();
    ASSERT_TRUE(sink.WaitFor(1));
    const PySessionResult r = sink.Last();
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.state_lost);
    EXPECT_EQ(r.stdout_text, "started\n");
    EXPECT_FALSE(manager->IsRunning());
    py_test::ExpectKernelGone(pid, dir);
    EXPECT_EQ(sink.results.size(), 1u) << "nothing is posted for a refused call";
    EXPECT_NE(Exec("1", workspace).stderr_text.find("was cancelled and killed at exec #1;"), std::string::npos);
}

TEST_F(SessionTest, KernelsThatExit)
{
    Exec("x = 1", workspace);
    auto [pid, dir] = Kernel();
    // os._exit skips the interpreter's normal shutdown, including the flush of buffered output, so
    // "bye" has to be flushed by hand.
    PySessionResult r = Exec("import os\nprint('bye', flush=True)\nos._exit(3)", workspace);
    EXPECT_NE(r.stderr_text.find("[the Python session died (exit 3) — all session variables are lost."), std::string::npos)
        << r.stderr_text;
    EXPECT_TRUE(r.state_lost);
    EXPECT_EQ(r.stdout_text, "bye\n");
    py_test::ExpectKernelGone(pid, dir);
    r = Exec("1", workspace);
    EXPECT_EQ(r.stderr_text.rfind("[fresh session — the previous Python session crashed (exit 3) at exec #2;", 0), 0u)
        << r.stderr_text;

    // Between calls: a timer thread ends the kernel after its exec answered.
    std::tie(pid, dir) = Kernel();
    r = Exec("import os, threading\nthreading.Timer(0.05, os._exit, [3]).start()", workspace);
    EXPECT_TRUE(r.ok);
    // The next call must find the kernel already dead; sent too early, its code could reach a
    // kernel about to exit and be reported as a crash during the exec.
    EXPECT_TRUE(vt_test::ProcessDies(pid));
    r = Exec("print(2)", workspace);
    // A death noticed only at the next call is reported differently from a crash during an exec:
    // the restarted flag and the exit code are set, and the note has its own wording.
    EXPECT_TRUE(r.restarted);
    EXPECT_TRUE(r.new_session);
    EXPECT_EQ(r.previous_exit_code, 3);
    EXPECT_EQ(r.stderr_text, "[the previous Python session had exited (code 3) — a fresh session was started; "
                             "variables from earlier py calls are gone.]\n");
    EXPECT_EQ(r.stdout_text, "2\n");
    py_test::ExpectKernelGone(pid, dir);
}

TEST_F(SessionTest, ReapIdleSparesTheKernelInFlight)
{
    const std::string other = vt_test::MakeTempDir("other");
    Exec("1", other);
    const auto [idle_pid, idle_dir] = Kernel();
    EXPECT_EQ(manager->ReapIdle(60000), 0u) << "not idle long enough";
    // Puts the second kernel into the map before the long exec, so the loop below finds its folder
    // without waiting.
    Exec("1", workspace);
    ASSERT_TRUE(manager->StartExec("import time\nprint('started', flush=True)\ntime.sleep(60)", workspace, 60000));
    std::string busy_dir;
    for (const auto& [pid, dir] : manager->LiveKernelsForTesting())
        if (pid != idle_pid)
            busy_dir = dir;
    WaitForOutput(busy_dir, "started");
    // With a limit of 0 an idle kernel is old enough at once, so only the running exec protects
    // the other one.
    EXPECT_EQ(manager->ReapIdle(0), 1u);
    py_test::ExpectKernelGone(idle_pid, idle_dir);
    EXPECT_EQ(manager->LiveKernelsForTesting().size(), 1u);
    manager->Cancel();
    // Two finished calls and the cancelled one make three results.
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(Exec("1", other).stderr_text.rfind("[fresh session — the previous Python session was closed after 0 "
                                                 "minutes idle; variables from earlier py calls are lost]\n",
                                                 0),
              0u);
}

TEST_F(SessionTest, CloseSessionForLeavesAResetNote)
{
    // With no kernel for this workspace there is nothing to close, and the call says so.
    EXPECT_FALSE(manager->CloseSessionFor(workspace));
    Exec("x = 1", workspace);
    const auto [pid, dir] = Kernel();
    // The trailing slash has to lead to the same kernel as the plain path.
    EXPECT_TRUE(manager->CloseSessionFor(workspace + "/"));
    py_test::ExpectKernelGone(pid, dir);
    const PySessionResult r = Exec("print('x' in globals())", workspace);
    EXPECT_EQ(r.stderr_text, "[fresh session — the previous Python session was reset; variables from earlier py calls "
                             "are lost]\n");
    EXPECT_EQ(r.death_note, "was reset");
}

TEST_F(SessionTest, ShutdownCancelsTheRunningExecAndRefusesMore)
{
    ASSERT_TRUE(manager->StartExec("import time\nprint('started', flush=True)\ntime.sleep(60)", workspace, 60000));
    const auto [pid, dir] = Kernel();
    WaitForOutput(dir, "started");
    manager->Shutdown();
    // The cancelled exec still gets its answer after the shutdown; only new calls are refused.
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_TRUE(sink.Last().cancelled);
    EXPECT_FALSE(manager->StartExec("1", workspace, 0));
    py_test::ExpectKernelGone(pid, dir);
}

TEST_F(SessionTest, DestroyingTheManagerMidExecLeavesNothing)
{
    ASSERT_TRUE(manager->StartExec("import time\nprint('started', flush=True)\ntime.sleep(60)", workspace, 60000));
    const auto [pid, dir] = Kernel();
    WaitForOutput(dir, "started");
    vantorell_ui_event_post::ClearAliveFlag(sink.alive);  // the window is gone
    manager.reset();
    // Lets the background work finish before the kernel and its folder are looked for.
    EXPECT_EQ(vt::DrainBackgroundWork(std::chrono::milliseconds(20000)), 0);
    py_test::ExpectKernelGone(pid, dir);
    // Handles whatever is still queued; without this the empty list below would prove nothing.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(sink.results.empty()) << "a result for a closed window is dropped";
}

TEST_F(SessionTest, CodeSizeLimit)
{
    // The number sign and the filler are exactly kMaxCodeBytes long, and being a comment the code
    // does nothing when run. One more byte is refused.
    const std::string largest = "#" + std::string(PythonSessionManager::kMaxCodeBytes - 1, 'x');
    EXPECT_FALSE(manager->StartExec(largest + "x", workspace, 0));
    const PySessionResult r = Exec(largest, workspace);
    EXPECT_TRUE(r.ok) << r.stderr_text;
    // The label keeps at most 120 bytes of the first line: the number sign and 119 letters.
    EXPECT_EQ(r.label, "/py #" + std::string(119, 'x'));

    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    std::string cut;
    // The quote and 59 two-byte letters make 119 bytes. A 60th letter would end at byte 121, past
    // the limit of 120, so it is left out whole.
    for (int i = 0; i < 59; ++i)
        cut += "\xC3\xA9";
    EXPECT_EQ(Exec("'" + accents + "'", workspace).label, "/py '" + cut) << "a cut never splits a character";
    // The first line is empty, so nothing stands between the blank after /py and the " ..." that
    // marks further lines.
    EXPECT_EQ(Exec("\nx = 2", workspace).label, "/py  ...");
}

TEST_F(SessionTest, StoredKeysDoNotReachTheKernel)
{
    auto backend = secrets_backend::MakeMemoryBackend();
    SecretsStore secrets(vt_test::MakeTempDir("secrets") + "/secrets.json", *backend);
    ::setenv("VT_TEST_SESSION_SECRET", "from-the-environment", 1);
    // Stores the name of the variable as the token's source, not the value, so it is this name
    // that must be missing in the kernel.
    secrets.SetSecretEnvRef("slack", "token", "VT_TEST_SESSION_SECRET");
    manager->SetSecretsStore(&secrets);
    const PySessionResult r = Exec("import os\nos.environ.get('VT_TEST_SESSION_SECRET', '<absent>')", workspace);
    EXPECT_EQ(r.stdout_text, "'<absent>'\n");
    ::unsetenv("VT_TEST_SESSION_SECRET");
}

// The kernel gets the shell's environment: no secret-looking or unlisted name, however it asks.
TEST_F(SessionTest, TheKernelSeesNoSecretOfTheProgramsEnvironment)
{
    ::setenv("OPENAI_API_KEY", "sk-env-marker-40c7", 1);
    ::setenv("VT_UNLISTED_SECRET", "unlisted-env-marker-40c7", 1);
    // Asks in two ways: os.environ is Python's own copy, while /proc/self/environ shows the block
    // the process was started with, where a variable removed later by Python code would still
    // appear.
    const PySessionResult r =
        Exec("import os\nprint(sorted(os.environ.items()), open('/proc/self/environ').read())", workspace);
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("VT_UNLISTED_SECRET");
    // Finding HOME shows that the listing was really printed, so the missing marker below means
    // something. Both planted values contain that marker, and one search covers them.
    EXPECT_NE(r.stdout_text.find("'HOME'"), std::string::npos) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(r.stdout_text.find("env-marker-40c7"), std::string::npos) << r.stdout_text;
}

TEST_F(SessionTest, MemoryGuardKillsAKernelPastItsLimit)
{
    PySessionLimits limits;
    limits.memory_limit_bytes = 100ull << 20;
    // Short passes let the guard notice the growth soon, long before the 60 second sleep is over.
    limits.watchdog_pass = std::chrono::milliseconds(10);
    Make(limits);
    Exec("1", workspace);
    const auto [pid, dir] = Kernel();
    // Allocates 300 MiB against a limit of 100 MiB, then sleeps so that the kernel is still there
    // when the guard looks.
    const PySessionResult r = Exec("import time\nblock = b'x' * (300 << 20)\ntime.sleep(60)", workspace, 60000);
    EXPECT_TRUE(r.state_lost);
    EXPECT_NE(r.stderr_text.find("\n[kernel stderr] [Vantorell stopped the session: it used more than 100 MiB of memory]"),
              std::string::npos)
        << r.stderr_text;
    py_test::ExpectKernelGone(pid, dir);
}

TEST_F(SessionTest, CancelBeforeTheKernelStarts)
{
    ASSERT_TRUE(manager->StartExec("1", workspace, 0));
    // Nothing is waited for on purpose, so the cancel can meet the exec at different stages and
    // the checks below accept each of them.
    manager->Cancel();
    ASSERT_TRUE(sink.WaitFor(1));
    const PySessionResult& r = sink.Last();
    EXPECT_TRUE(r.cancelled);
    // The cancel lands before or during the start, or (rarely) during the exec.
    const bool before_start = r.stderr_text == "cancelled before the session could start" ||
                              r.stderr_text == "cancelled during session startup";
    EXPECT_TRUE(before_start || r.state_lost) << r.stderr_text;
    if (before_start)
        EXPECT_EQ(r.exec_number, 0);
    // Cancelled this early, no interpreter has been recorded yet.
    if (r.stderr_text == "cancelled before the session could start")
        EXPECT_EQ(r.interpreter, "");
}

}  // namespace
