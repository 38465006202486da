// Stand-in kernels that misbehave: each failure gives its text, and no process, group member or
// folder of the kernel is left behind.
#include <gtest/gtest.h>

#include "tests/tools/python/py_session_support.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_env.h"

namespace {

// Answers the handshake, which carries id 0. A body that continues after this reads the first real
// request next, and that one has id 1.
const char* kAnswerPing = R"PY(
req = read_frame()
write_frame({"id": 0, "ok": True, "python": "fake"})
)PY";

// Runs small Python scripts in place of the real kernel. Fake writes the script and the limits
// that select it; Spawn stops after the handshake, while ExecOnce goes through a manager and one
// request.
class FakeKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        // A private folder lets a test look at the whole root: whatever is left in it comes from
        // this test's own kernels.
        root = py_test::UsePrivateRuntimeDir();
        workspace = vt_test::MakeTempDir("ws");
    }
    PySessionLimits Fake(const std::string& name, const std::string& body)
    {
        py_test::WriteFakeKernel(name, body);
        PySessionLimits limits;
        limits.kernel_resource = name;
        // The silent kernel has to use up its whole time, so it gets only one second. The others
        // get 20, so that a slow machine does not turn their own failure into a timeout.
        limits.handshake = std::chrono::seconds(name == "fake_silent" ? 1 : 20);
        return limits;
    }
    // Spawns directly; the kernel's pid is read from a file it writes first.
    std::shared_ptr<PySession> Spawn(const PySessionLimits& limits, std::string& error)
    {
        std::atomic<bool> cancel{false};
        return SpawnSession(workspace, workspace, cancel, limits, {}, error);
    }
    // One exec through a manager that is gone afterwards.
    PySessionResult ExecOnce(const PySessionLimits& limits)
    {
        py_test::Sink sink;
        // Declared after the sink and so destroyed before it. The result is copied out first, and
        // by the time the caller has it the manager is gone.
        PythonSessionManager manager(&sink.handler, sink.alive, sink.Answer(), limits);
        EXPECT_TRUE(manager.StartExec("print(1)", workspace, 20000));
        EXPECT_TRUE(sink.WaitFor(1));
        // If the wait failed there is no last result to take. An empty one lets the caller's
        // checks fail in the normal way.
        return sink.results.empty() ? PySessionResult{} : sink.Last();
    }
    // The stand-ins write their pid and folder into the workspace first.
    int PidFromWorkspace() { return std::atoi(vt_test::ReadFile(workspace + "/pid").c_str()); }
    std::string DirFromWorkspace() { return vt_test::ReadFile(workspace + "/dir"); }
    // Goes in front of the misbehaviour, so the pid and the folder are known however the kernel
    // ends. The bare file names rely on the kernel's working folder being the workspace.
    static std::string WritesPid()
    {
        return "open('pid', 'w').write(str(os.getpid()))\nopen('dir', 'w').write(sys.argv[1])\n";
    }

    std::string root;
    std::string workspace;
};

TEST_F(FakeKernelTest, HandshakeFailures)
{
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"fake_silent", WritesPid() + "sys.stderr.write('booting'); sys.stderr.flush(); time.sleep(60)\n",
         ": handshake timed out | stderr: booting"},
        {"fake_rejects", WritesPid() + "read_frame(); write_frame({'id': 0, 'ok': False}); time.sleep(60)\n",
         ": handshake ping was rejected by the kernel"},
        {"fake_notjson", WritesPid() + "read_frame(); write_raw(b'nope'); time.sleep(60)\n", ": handshake parse error: "},
        {"fake_exits", WritesPid() + "sys.exit(4)\n", ": kernel process exited mid-request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((workspace + "/pid").c_str());
        std::string error;
        EXPECT_EQ(Spawn(Fake(c.name, c.body), error), nullptr);
        EXPECT_EQ(error.rfind("Could not start a Python session with ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        py_test::ExpectKernelGone(PidFromWorkspace(), DirFromWorkspace());
        // On common Linux file systems a folder without subfolders has two links, and each
        // subfolder adds one through its "..". A kernel folder left behind would make it 3.
        struct stat st;
        EXPECT_TRUE(py_test::Sink::Eventually([&] {
            // The kernel's folder is gone again.
            return ::lstat(root.c_str(), &st) == 0 && st.st_nlink == 2;
        }));
    }
}

TEST_F(FakeKernelTest, StderrTailKeepsTheFirst64KiB)
{
    // The noise comes before the handshake answer and is more than a Linux pipe holds by default.
    // If nobody drained stderr during the handshake, the kernel would block in the write and never
    // answer.
    const auto limits = Fake("fake_noisy", "sys.stderr.write('e' * 100000); sys.stderr.flush()\n" +
                                               std::string(kAnswerPing) + "time.sleep(60)\n");
    std::string error;
    auto session = Spawn(limits, error);
    ASSERT_NE(session, nullptr) << error;
    EXPECT_EQ(session->python_version, "fake");
    // Draining may still be going on when the handshake ends, hence the wait. Of the 100000 bytes,
    // 65536 are kept and 34464 dropped.
    EXPECT_TRUE(py_test::Sink::Eventually([&] { return session->DrainedStderr().size() == 65536; }));
    EXPECT_EQ(session->DrainedStderr(), std::string(65536, 'e'));
    // Copied now, because the session that holds them is destroyed before the check.
    const int pid = session->pid;
    const std::string dir = session->dir;
    session.reset();
    py_test::ExpectKernelGone(pid, dir);
}

TEST_F(FakeKernelTest, BrokenRepliesKillTheKernel)
{
    struct Case {
        const char* name;
        std::string body;
        std::string ending;  // how stderr_text ends
        bool killed;
    };
    const std::string exec = WritesPid() + kAnswerPing + "req = read_frame()\n";
    // Only the first reply is well formed and carries the right id, so it is an ordinary failure
    // and the session survives. The wrong id is 1 + 5 = 6. In the last case os._exit flushes
    // nothing, but CPython has already closed out.log, so the text is on disk.
    const std::vector<Case> cases = {
        {"fake_okfalse", exec + "write_frame({'id': req['id'], 'ok': False, 'stderr': 'bad'}); time.sleep(60)\n", "bad", false},
        {"fake_badjson", exec + "write_raw(b'{oops'); time.sleep(60)\n", "", true},
        {"fake_wrongid", exec + "write_frame({'id': req['id'] + 5, 'ok': True}); time.sleep(60)\n",
         "\nparse error: response id 6 does not match request id 1",
         true},
        {"fake_garbage", exec + "os.write(1, b'hello there, this is not a frame\\n'); time.sleep(60)\n",
         "session.]\nprotocol desync: bad frame header", true},
        {"fake_exit7", exec + "open(sys.argv[1] + '/out.log', 'w').write('partial')\nos._exit(7)\n",
         "[the Python session died (exit 7) — all session variables are lost. The next py call starts a fresh "
         "session.]\nkernel process exited mid-request",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PySessionResult r = ExecOnce(Fake(c.name, c.body));
        EXPECT_FALSE(r.ok);
        const std::string& ending = c.ending;
        EXPECT_GE(r.stderr_text.size(), ending.size());
        // Compares only the end of the text. The min keeps the subtraction from wrapping below
        // zero when the text is shorter than the ending, and an empty ending matches anything.
        EXPECT_EQ(r.stderr_text.substr(r.stderr_text.size() - std::min(r.stderr_text.size(), ending.size())), ending)
            << r.stderr_text;
        EXPECT_EQ(r.state_lost, c.killed);
        // Each case has a manager of its own, so the count starts again at 1.
        EXPECT_EQ(r.exec_number, 1);
        // A kernel that answered stays until the manager goes; the others died at once.
        if (!c.killed) {
            EXPECT_EQ(r.stderr_text, "bad");
        }
        if (std::string(c.name) == "fake_exit7") {
            EXPECT_EQ(r.stdout_text, "partial") << "salvaged from the capture file";
        }
        // The manager is gone by now, so this also holds for the kernel that had survived its
        // failed request.
        py_test::ExpectKernelGone(PidFromWorkspace(), DirFromWorkspace());
    }
}

}  // namespace
