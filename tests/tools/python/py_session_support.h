// Fixtures of the persistent-session tests: a receiver of the exec results, a private
// runtime folder for the kernel folders, stand-in kernels and the check that a kernel is gone.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/event.h>

#include "app/base/ui_event_post.h"
#include "server/server_manager.h"
#include "tests/app/base/process_test_helpers.h"
#include "tests/support/test_env.h"
#include "tools/python/py_session_result.h"

namespace py_test {

class Sink {
public:
    // The answer function a session manager is given.
    std::function<void(PySessionResult)> Answer()
    {
        return [this](PySessionResult result) { results.push_back(std::move(result)); };
    }
    // Handles queued answers until the `n`th result (the deadline only guards against hangs).
    bool WaitFor(size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (results.size() < n && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return results.size() >= n;
    }
    // Waits for a predicate (bounded the same way).
    template <typename F>
    static bool Eventually(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    }
    const PySessionResult& Last() const { return results.back(); }

    wxEvtHandler handler;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    std::vector<PySessionResult> results;
};

// Points XDG_RUNTIME_DIR at a new private folder; returns the folder kernels are made in.
inline std::string UsePrivateRuntimeDir()
{
    const std::string dir = vt_test::MakeTempDir("runtime");
    ::chmod(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir + "/Vantorell/PySessions";
}

// A stand-in kernel script "<name>.py" in the resources folder, sharing a small frame library.
inline void WriteFakeKernel(const std::string& name, const std::string& body)
{
    static const std::string prelude = R"PY(import json, os, sys, time
def read_frame():
    header = b""
    while not header.endswith(b"\n"):
        c = os.read(0, 1)
        if not c:
            sys.exit(0)
        header += c
    n = int(header[6:])
    data = b""
    while len(data) < n:
        data += os.read(0, n - len(data))
    return json.loads(data)
def write_raw(payload):
    os.write(1, b"VTPY1 %d\n" % len(payload) + payload)
def write_frame(obj):
    write_raw(json.dumps(obj).encode())
)PY";
    vt_test::WriteFile(ServerManager::ResourcesDir() + "/python/" + name + ".py", prelude + body);
}

// The kernel has died, its process group is empty and its folder is gone.
inline void ExpectKernelGone(int pid, const std::string& dir)
{
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vt_test::ProcessDies(pid));
    EXPECT_TRUE(Sink::Eventually([&] { return ::kill(-pid, 0) != 0 && errno == ESRCH; }))
        << "a process of the kernel's group survived";
    struct stat st;
    EXPECT_TRUE(Sink::Eventually([&] { return ::lstat(dir.c_str(), &st) != 0; })) << dir;
}

}  // namespace py_test
