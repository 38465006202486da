// Starting a kernel, its watchdog (stderr tail and memory guard) and its teardown.
#include "tools/python/py_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "tools/core/child_environment.h"
#include "tools/python/python_env.h"
#include "tools/python/python_resources.h"

namespace {

// Resets the caller's variable to -1, so closing the same descriptor twice does nothing, even if
// its number has since been reused.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Whole multiples of 1 GiB read as GiB, anything else as MiB rounded down: 2147483648 gives "2
// GiB", 1610612736 gives "1536 MiB".
std::string LimitText(uint64_t bytes)
{
    constexpr uint64_t kGiB = 1ull << 30;
    constexpr uint64_t kMiB = 1ull << 20;
    if (bytes % kGiB == 0)
        return std::to_string(bytes / kGiB) + " GiB";
    return std::to_string(bytes / kMiB) + " MiB";
}

// On failure a partly written file may stay behind; SpawnSession then removes the whole session
// folder.
bool WriteKernelFile(const std::string& path, const char* data, size_t size, std::string& error)
{
    // A new file only: nothing planted at the name, link or not, is written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoString("open(vt_kernel.py)", errno);
        return false;
    }
    size_t done = 0;
    // A write may accept only part of the data, so the loop goes on from `done`.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO. The text is built before
        // close, which could change errno.
        if (n <= 0) {
            error = ErrnoString("write(vt_kernel.py)", n < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

// The order matters. The kernel is killed and collected first, then the watchdog is joined, and
// only then is stderr_fd closed: the watchdog polls that descriptor, and a closed number could be
// reused by another file. The folder goes last, when the kernel has normally ended.
PySession::~PySession()
{
    Kill();
    CloseFd(stdin_fd);
    if (child) {
        // At most about 2 s; a killed kernel is usually collected within a few milliseconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!child->ExitedKillingGroup() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    watchdog_stop = true;
    if (watchdog.joinable())
        watchdog.join();
    CloseFd(stdout_fd);
    CloseFd(stderr_fd);
    CleanupSessionTempDir(dir);
}

// The watchdog and the destructor can both get here. The atomic exchange lets one caller through
// to signal the process group; later callers get false.
bool PySession::Kill()
{
    bool expected = false;
    if (!killed.compare_exchange_strong(expected, true))
        return false;
    if (pid > 0 && child)
        child->KillGroup();
    return true;
}

// Without a child the answer is false and `code` is left alone.
bool PySession::HasExited(int* code)
{
    if (!child)
        return false;
    return child->ExitedKillingGroup(code);
}

// Takes a copy under the lock because the watchdog may be appending. The tail is cut at a byte
// count, possibly inside a UTF-8 sequence, hence the lossy clean-up.
std::string PySession::DrainedStderr()
{
    std::lock_guard lock(stderr_mutex);
    return SanitizeUtf8Lossy(stderr_tail);
}

// The thread uses the bare `this`, which is sound because the destructor joins it. pid, stderr_fd
// and limits must be set before this call.
void PySession::StartWatchdog()
{
    watchdog = std::thread([this] { WatchdogLoop(); });
}

void PySession::WatchdogLoop()
{
    char buffer[4096];
    uint64_t pass = 0;
    while (!watchdog_stop.load()) {
        pollfd pfd{stderr_fd, POLLIN, 0};
        // The time-out bounds how long the thread can miss watchdog_stop, and so how long the
        // destructor's join waits on a silent kernel.
        const int rc = ::poll(&pfd, 1, static_cast<int>(limits.watchdog_pass.count()));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (rc > 0) {
            const ssize_t n = ::read(stderr_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            std::lock_guard lock(stderr_mutex);
            // Keeps the first kPyStderrTailBytes bytes. Later output is still read but dropped,
            // since a full pipe would block the kernel. The inner min keeps the subtraction from
            // wrapping when the memory note has pushed the text past the cap.
            const size_t room = kPyStderrTailBytes - std::min(kPyStderrTailBytes, stderr_tail.size());
            stderr_tail.append(buffer, std::min(room, static_cast<size_t>(n)));
        }
        // Memory is measured on every fifth pass; a pass ends with data or with the poll time-out,
        // so a kernel busy on stderr is measured sooner. After a kill the check is skipped, so the
        // note is added once.
        if (++pass % 5 != 0 || killed.load() || pid <= 0)
            continue;
        uint64_t footprint = 0;
        // A footprint that cannot be read counts as within the limit.
        if (!ReadProcessFootprint(pid, footprint) || footprint <= limits.memory_limit_bytes)
            continue;
        {
            std::lock_guard lock(stderr_mutex);
            if (!stderr_tail.empty() && stderr_tail.back() != '\n')
                stderr_tail += "\n";
            // The note ignores the size cap, so it is kept whole even when stderr is full. It is
            // added before the kill, so the reason is already there when the kernel's death is
            // noticed.
            stderr_tail += "[Vantorell stopped the session: it used more than " + LimitText(limits.memory_limit_bytes) +
                           " of memory]";
        }
        Kill();
    }
}

// Starts a kernel and returns it only once it has answered a ping; otherwise returns null with
// `error` set. Until the session object exists, each failure must remove the temporary folder
// itself. Afterwards dropping the session is enough, as its destructor kills the child and removes
// the folder.
std::shared_ptr<PySession> SpawnSession(const std::string& workdir, const std::string& key,
                                        const std::atomic<bool>& cancel, const PySessionLimits& limits,
                                        const std::vector<std::string>& unset_env, std::string& error)
{
    const std::string interpreter = vt_python::RunInterpreter();
    if (interpreter.empty()) {
        error = vt_python::kPythonNotFoundMessage;
        return nullptr;
    }
    const std::string dir = MakeSessionTempDir(error);
    if (dir.empty())
        return nullptr;
    const char* data = nullptr;
    size_t size = 0;
    const std::string script = dir + "/vt_kernel.py";
    if (!vt_pyres::Load(limits.kernel_resource, &data, &size, error) || !WriteKernelFile(script, data, size, error)) {
        CleanupSessionTempDir(dir);
        return nullptr;
    }

    vt_process::SpawnOptions options;
    // "-X utf8" makes Python use UTF-8 whatever the locale, "-B" writes no .pyc files and "-u"
    // leaves its output streams unbuffered. The script receives the session folder as its
    // argument.
    options.argv = {interpreter, "-X", "utf8", "-B", "-u", script, dir};
    options.cwd = workdir;
    options.env = {vt_python::ChildPathEntry()};
    // A LANG that is set but empty counts as set and is left as it is.
    if (!std::getenv("LANG"))
        options.env.push_back("LANG=C.UTF-8");
    // The shell's environment: the allow-list with no secret-looking name, less the stored keys.
    options.unsetEnv = child_environment::NamesToScrub(environ);
    options.unsetEnv.insert(options.unsetEnv.end(), unset_env.begin(), unset_env.end());
    vt_process::PipeEnds pipes;
    int spawn_error = 0;
    auto child = vt_process::SpawnPiped(options, pipes, spawn_error);
    if (!child) {
        error = "Could not start a Python session with " + interpreter + ": " + std::strerror(spawn_error);
        CleanupSessionTempDir(dir);
        return nullptr;
    }

    auto session = std::make_shared<PySession>();
    session->child = std::move(child);
    session->stdin_fd = pipes.stdinWrite;
    session->stdout_fd = pipes.stdoutRead;
    session->stderr_fd = pipes.stderrRead;
    session->pid = session->child->Pid();
    session->dir = dir;
    session->interpreter = "python3";
    session->key = key;
    session->last_used = PyNowSeconds();
    session->limits = limits;
    // Started before the handshake, so that start-up errors on stderr are collected for the
    // message below.
    session->StartWatchdog();

    std::string reason;
    std::string io_error;
    // A started process is not yet a working kernel: the script may still fail on its first lines.
    // The ping shows that it reads and answers frames.
    if (!WriteFrame(*session, R"({"id":0,"op":"ping"})", io_error)) {
        reason = io_error;
    } else {
        std::string payload;
        const double deadline = PyNowSeconds() + std::chrono::duration<double>(limits.handshake).count();
        const FrameRead outcome = ReadFrame(*session, cancel, deadline, payload, io_error);
        // A cancel gets its own short text, without the interpreter path or stderr.
        if (outcome == FrameRead::kCancelled) {
            error = "cancelled during session startup";
            return nullptr;
        }
        if (outcome == FrameRead::kFrame) {
            Poco::JSON::Object::Ptr object;
            try {
                // JSON that is not an object makes extract throw, so it is reported as a parse
                // error too and `object` stays null.
                object = Poco::JSON::Parser().parse(payload).extract<Poco::JSON::Object::Ptr>();
            } catch (const Poco::Exception& e) {
                reason = "handshake parse error: " + e.displayText();
            } catch (const std::exception& e) {
                reason = std::string("handshake parse error: ") + e.what();
            }
            if (object) {
                bool ok = false;
                try {
                    // Only the JSON boolean true is accepted; 1 or "true" counts as a rejection.
                    ok = object->has("ok") && object->get("ok").isBoolean() && object->getValue<bool>("ok");
                } catch (...) {
                }
                if (ok) {
                    try {
                        // The version is optional: if it is absent or unreadable, the session is
                        // still returned.
                        if (object->has("python"))
                            session->python_version = object->get("python").toString();
                    } catch (...) {
                    }
                    return session;
                }
                reason = "handshake ping was rejected by the kernel";
            }
        } else if (!io_error.empty()) {
            reason = io_error;
        } else {
            reason = outcome == FrameRead::kDeadline ? "handshake timed out" : "handshake failed";
        }
    }
    error = "Could not start a Python session with " + interpreter + ": " + reason;
    // Read while the session is alive; the text goes with it on return.
    const std::string tail = session->DrainedStderr();
    if (!tail.empty())
        error += " | stderr: " + tail;
    return nullptr;
}
