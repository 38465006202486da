// One persistent Python kernel of the py tool: a child of the run interpreter executing the
// built-in kernel script in a private folder, spoken to in length-prefixed JSON frames over its
// standard input and output, watched by a thread that keeps its stderr and guards its memory.
// Also the kernel folder's files: the capture files of the running code, their cap and salvage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/vt_process.h"

// Limits of a kernel; the defaults are the program's, tests lower them.
struct PySessionLimits {
    std::chrono::milliseconds handshake{10000};
    std::chrono::milliseconds frame_write{10000};
    std::chrono::milliseconds watchdog_pass{100};
    // The kernel is killed once its footprint (resident plus swapped) is more than this.
    uint64_t memory_limit_bytes = 2ull << 30;
    // The built-in script the kernel runs; tests name stand-ins of their own.
    std::string kernel_resource = "vt_kernel";
};

constexpr size_t kPyCaptureCapBytes = 4194305;     // 4 MiB and one byte
constexpr size_t kPySalvageCapBytes = 262144;
constexpr size_t kPyStderrTailBytes = 65536;
constexpr size_t kPyMaxFrameBytes = 33554432;

struct PySession {
    PySession() = default;
    PySession(const PySession&) = delete;
    PySession& operator=(const PySession&) = delete;
    // Kills the process group, reaps the kernel, stops the watchdog, closes the pipes and
    // removes the folder.
    ~PySession();

    std::shared_ptr<vt_process::Child> child;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int pid = 0;
    std::thread watchdog;
    std::atomic<bool> watchdog_stop{false};
    std::string stderr_tail;
    std::mutex stderr_mutex;
    std::string dir;
    std::string interpreter;
    std::string python_version;
    std::string key;
    int32_t next_request_id = 1;
    std::atomic<int32_t> exec_count{0};
    std::atomic<double> last_used{0};
    std::atomic<bool> killed{false};
    PySessionLimits limits;

    // A copy of the stderr tail as valid UTF-8.
    std::string DrainedStderr();
    // Sends SIGKILL to the group unless someone already did; true when this call sent it.
    bool Kill();
    // True once the kernel has exited (then `code` is its exit code); false without a process.
    bool HasExited(int* code = nullptr);
    void StartWatchdog();

private:
    void WatchdogLoop();
};

// Steady-clock seconds, the clock of deadlines and `last_used`.
double PyNowSeconds();

// what + " failed: " + the system's text for `err`.
std::string ErrnoString(const std::string& what, int err);

// Frames: "VTPY1 " + decimal payload length + "\n" + payload.
bool WriteFrame(PySession& session, const std::string& payload, std::string& error);
enum class FrameRead { kFrame = 0, kDeadline = 1, kCancelled = 2, kGone = 3, kDesync = 4 };
FrameRead ReadFrame(PySession& session, const std::atomic<bool>& cancel, double deadline, std::string& payload,
                    std::string& error);

// The folder all kernel folders live in, made private (0700, ours, not a link) and checked on
// every call: $XDG_RUNTIME_DIR/Vantorell/PySessions when that is a private folder of ours, else
// ${TMPDIR:-/tmp}/Vantorell-<uid>/PySessions. Empty with `error` set when it cannot be trusted.
std::string PySessionsRoot(std::string& error);
// A new kernel folder "s<pid>_<n>_<ms>" (mode 0700) that did not exist before; empty on failure.
std::string MakeSessionTempDir(std::string& error);
// Removes the kernel's own files and its folder; failures are ignored.
void CleanupSessionTempDir(const std::string& dir);

// Starts and handshakes one kernel in `workdir` (empty: the program's own folder). Null with
// `error` set on failure, leaving nothing behind. `unset_env` names variables the kernel must
// not inherit.
std::shared_ptr<PySession> SpawnSession(const std::string& workdir, const std::string& key,
                                        const std::atomic<bool>& cancel, const PySessionLimits& limits,
                                        const std::vector<std::string>& unset_env, std::string& error);

// Capture files.
void CapCaptureFile(const std::string& path);
void CapCaptureFiles(const std::string& dir);
std::string ReadFileCapped(const std::string& path, bool& truncated);
// Every byte that does not start a complete UTF-8 sequence becomes "?" (not U+FFFD as in
// vt_utf8::Scrub: one byte for one keeps salvaged output within its capture cap).
std::string SanitizeUtf8Lossy(const std::string& text);
// VmRSS plus VmSwap of `pid` in bytes; false when it cannot be read.
bool ReadProcessFootprint(int pid, uint64_t& bytes);
