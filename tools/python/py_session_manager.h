// The persistent Python kernels of one window, one per workspace: runs one py exec at a time
// on a background thread and hands its PySessionResult to the window's answer function on the
// window's thread (vt::RunWorker; an exec that throws answers with its error). A kernel
// that times out, is cancelled, dies or breaks the protocol is killed, its partial output
// salvaged, and the next call in its workspace is told that its variables are gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/python/py_session.h"
#include "tools/python/py_session_result.h"

class SecretsStore;
class wxEvtHandler;

// The map key of a working folder: absolute, lexically normalised, no trailing "/".
std::string NormalizeKey(const std::string& key);

// Reads a kernel's answer to the exec request `request_id` into `result` (ok, streams, the
// exception and the truncated flag). False with `error` set when it is unusable.
bool ParseExecReply(std::string payload, uint64_t request_id, PySessionResult& result, std::string& error);

class PythonSessionManager {
public:
    static constexpr size_t kMaxCodeBytes = 524288;
    static constexpr uint64_t kDefaultTimeoutMs = 30000;
    static constexpr uint64_t kIdleLimitMs = 1800000;

    // Runs on the window's thread with each exec's result.
    using Answer = std::function<void(PySessionResult)>;

    PythonSessionManager(wxEvtHandler* window, std::weak_ptr<std::atomic<bool>> alive, Answer answer,
                         PySessionLimits limits = {});
    ~PythonSessionManager();
    PythonSessionManager(const PythonSessionManager&) = delete;
    PythonSessionManager& operator=(const PythonSessionManager&) = delete;

    // The key store whose stored keys no kernel inherits (set once by the window).
    void SetSecretsStore(SecretsStore* secrets) { secrets_ = secrets; }

    // Starts one exec of `code` in the kernel of `key` (time-out 0: 30 s). False when an exec is
    // in flight, the code is over 512 KiB, the manager is shut down or no thread could start.
    bool StartExec(const std::string& code, const std::string& key, uint64_t timeout_ms);
    void Cancel();
    bool IsRunning() const;
    // Kills the kernel of `key` and leaves the note "was reset"; false when it has none.
    bool CloseSessionFor(const std::string& key);
    // Closes every kernel idle for longer than the limit except the one in use; how many.
    size_t ReapIdle(uint64_t idle_limit_ms);
    // Cancels the running exec, refuses later ones and kills every kernel.
    void Shutdown();

    // Process id and folder of each live kernel, in key order.
    std::vector<std::pair<int, std::string>> LiveKernelsForTesting() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    SecretsStore* secrets_ = nullptr;
};
