// vt_process::Run: one child run to completion with its output captured, its input fed in
// non-blocking pieces, a time-out, a cancel flag and an output cap.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "app/base/vt_process.h"
#include "app/base/vt_process_internal.h"

namespace vt_process {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;
// One read while output trickles in: the default pipe size, on the stack.
constexpr size_t kChunk = 65536;
// Once a read finds a full default pipe, output is flowing: the pipe grows to this size and is
// read in larger pieces, so a fast writer and this loop wake each other far less often.
constexpr int kFlowingPipeBytes = 1 << 20;
constexpr size_t kFlowingRead = 256u << 10;
// A child that writes as fast as we read must not starve the time-out check and the input
// writes: one pass reads at most this much per stream (many times a full pipe).
constexpr size_t kMaxReadPerPass = 1 << 20;
// The most a capped stream reserves up front; larger caps grow beyond it as needed.
constexpr uint64_t kMaxReserve = 64u << 20;

// Keeps SIGPIPE blocked for the calling thread during a run and takes back the SIGPIPE that a
// write to a closed input raises. The process-wide action is never touched, so overlapping
// runs on other threads cannot undo each other's protection.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &saved_);
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    // After EPIPE the signal is pending for this thread; consume it before it is unblocked.
    void Discard()
    {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly_, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeOnly_;
    sigset_t saved_;
};

// SIGTERM to the group, then SIGKILL once the grace time has passed with members still alive.
// Called only while the leader is not yet reaped, so the group id is still ours.
void StopGroup(pid_t pgid, uint64_t graceMs)
{
    kill(-pgid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (GroupHasLiveMembers(pgid)) {
        const auto now = Clock::now();
        if (now >= deadline) {
            kill(-pgid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now));
    }
}

// The watch loop of one started child. The leader is never reaped before the end: as a zombie
// it keeps its pid, the group id, from being reused by an unrelated process while the group is
// still being signalled.
class Runner {
public:
    Runner(const Options& options, Result& result, Clock::time_point start)
        : o_(options), r_(result), start_(start)
    {
    }

    void Watch(pid_t pid, UniqueFd out, UniqueFd err, UniqueFd in);

private:
    bool StopRequested();
    void Drain(UniqueFd& fd, std::string& text, int stream);
    void FeedInput(UniqueFd& in);
    void StartFlowing(UniqueFd& fd, int stream);

    const Options& o_;
    Result& r_;
    const Clock::time_point start_;
    SigpipeBlock sigpipe_;
    size_t inputPos_ = 0;
    bool flowing_[2] = {false, false};
    std::unique_ptr<char[]> flowBuffer_;  // shared by both streams: each read is handed on at once
};

bool Runner::StopRequested()
{
    if (o_.cancel && o_.cancel->load(std::memory_order_acquire)) {
        r_.cancelled = true;
        return true;
    }
    if (o_.timeoutMs == 0 || Clock::now() - start_ < std::chrono::milliseconds(o_.timeoutMs))
        return false;
    r_.timedOut = true;
    return true;
}

void Runner::StartFlowing(UniqueFd& fd, int stream)
{
    flowing_[stream] = true;
#ifdef F_SETPIPE_SZ
    // Refused past the system's pipe limits; the default size then stays, which only costs wakeups.
    fcntl(fd.Get(), F_SETPIPE_SZ, kFlowingPipeBytes);
#endif
    if (!flowBuffer_)
        flowBuffer_ = std::make_unique_for_overwrite<char[]>(kFlowingRead);
}

void Runner::Drain(UniqueFd& fd, std::string& text, int stream)
{
    char small[kChunk];
    for (size_t total = 0; total < kMaxReadPerPass;) {
        char* const buf = flowing_[stream] ? flowBuffer_.get() : small;
        const ssize_t n = read(fd.Get(), buf, flowing_[stream] ? kFlowingRead : kChunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            fd.Reset();
            return;
        }
        const auto len = static_cast<size_t>(n);
        total += len;
        // Output beyond one read goes straight into a buffer of the cap's size: growing by
        // doubling copies it again at every step, each time into fresh pages that fault in.
        if (o_.maxOutputBytes != 0 && text.size() + len > kChunk && text.capacity() < o_.maxOutputBytes
            && text.size() < o_.maxOutputBytes)
            text.reserve(static_cast<size_t>(std::min<uint64_t>(o_.maxOutputBytes, kMaxReserve)));
        if (o_.maxOutputBytes != 0 && text.size() + len > o_.maxOutputBytes) {
            r_.truncated = true;
            text.append(buf, o_.maxOutputBytes - std::min<uint64_t>(text.size(), o_.maxOutputBytes));
        } else {
            text.append(buf, len);
        }
        if (o_.onOutput)
            o_.onOutput(buf, len, stream);
        if (len == kChunk && !flowing_[stream])
            StartFlowing(fd, stream);
    }
}

void Runner::FeedInput(UniqueFd& in)
{
    const std::string& data = o_.stdinText;
    while (inputPos_ < data.size()) {
        const ssize_t n = write(in.Get(), data.data() + inputPos_, data.size() - inputPos_);
        if (n > 0) {
            inputPos_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n < 0 && errno == EPIPE)
            sigpipe_.Discard();
        break;  // the child stopped reading: the rest is dropped
    }
    in.Reset();  // everything written (or refused): the child sees end of input
}

void Runner::Watch(pid_t pid, UniqueFd out, UniqueFd err, UniqueFd in)
{
    bool ended = false;
    bool gone = false;  // collected by someone else: the group id is no longer ours
    bool stopped = false;
    Clock::time_point endedAt;
    // Readable once the child has ended, so that the wait after its output closed ends at its
    // exit rather than at the next poll interval. Without pidfd support the interval remains.
    UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    for (;;) {
        if (!ended && HasEnded(pid, gone)) {
            ended = true;
            endedAt = Clock::now();
            // Processes it started may still hold the output pipes: end the whole group.
            if (!gone) {
                if (!stopped && GroupHasLiveMembers(pid))
                    r_.groupKilled = true;
                kill(-pid, SIGKILL);
            }
        }
        if (!ended && !stopped && StopRequested()) {
            stopped = true;
            StopGroup(pid, o_.termGraceMs);
            continue;
        }
        // A process that left the group (setsid) can hold the pipes for ever; it gets a
        // bounded time to finish writing once the program itself has ended.
        if (ended && ((!out.IsOpen() && !err.IsOpen()) || Clock::now() - endedAt >= std::chrono::milliseconds(o_.drainAfterExitMs)))
            break;

        pollfd fds[4];
        nfds_t count = 0;
        UniqueFd* owners[4];
        for (UniqueFd* fd : {&out, &err}) {
            if (fd->IsOpen()) {
                fds[count] = {fd->Get(), POLLIN, 0};
                owners[count++] = fd;
            }
        }
        if (in.IsOpen()) {
            fds[count] = {in.Get(), POLLOUT, 0};
            owners[count++] = &in;
        }
        if (!ended && exitFd.IsOpen()) {
            fds[count] = {exitFd.Get(), POLLIN, 0};
            owners[count++] = &exitFd;
        }
        // With nothing left to watch (the child closed its output but runs on) this is the
        // wait between checks of its end, the time-out and the cancel flag.
        if (poll(fds, count, kPollMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0 || owners[i] == &exitFd)
                continue;  // the child's end is taken up at the top of the loop
            if (owners[i] == &out)
                Drain(out, r_.out, 0);
            else if (owners[i] == &err)
                Drain(err, r_.err, 1);
            else
                FeedInput(in);
        }
    }

    in.Reset();
    out.Reset();
    err.Reset();
    if (gone)
        return;
    // Not ended only when poll failed. In every case no process of the group survives the run;
    // the leader is still unreaped here, so the group id cannot name anyone else.
    kill(-pid, SIGKILL);
    r_.exitCode = Reap(pid);
}

}  // namespace

// A started child: its pid (the group id) and the parent ends of its pipes.
struct detail::Launched {
    pid_t pid = -1;
    UniqueFd out, err, in;
};

namespace {

// Starts the child of `options`; its standard input is a pipe when `inputPipe`, else /dev/null.
// Returns 0 or errno.
int Launch(const Options& options, bool inputPipe, Launched& child)
{
    std::string program;
    if (const int rc = ResolveProgram(options.argv, options.cwd, program); rc != 0)
        return rc;
    UniqueFd outWrite, errWrite, inRead;
    int rc = MakePipe(child.out, outWrite);
    if (rc == 0 && !options.mergeStderr)
        rc = MakePipe(child.err, errWrite);
    if (rc == 0 && inputPipe)
        rc = MakePipe(inRead, child.in);
    if (rc != 0)
        return rc;

    SpawnSetup setup;
    if (inRead.IsOpen())
        setup.Dup(inRead.Get(), 0);
    else
        setup.Open(0, "/dev/null", O_RDONLY, 0);
    setup.Dup(outWrite.Get(), 1);
    setup.Dup(options.mergeStderr ? outWrite.Get() : errWrite.Get(), 2);
    if (options.passAsFd3 >= 0)
        setup.PassAsFd3(options.passAsFd3);
    const std::vector<std::string> env = BuildEnv(options.env, options.unsetEnv);
    if ((rc = setup.Spawn(program, options.argv, options.cwd, &env, child.pid)) != 0)
        return rc;
    for (const UniqueFd* fd : {&child.out, &child.err, &child.in}) {
        if (fd->IsOpen())
            SetCloexecNonblock(fd->Get(), true);
    }
    return 0;
}

// Watches a launched child to its end as Run does, the time-out counted from `start`.
void WatchToEnd(const Options& options, Launched& child, Result& result, Clock::time_point start)
{
    result.started = true;
    Runner(options, result, start).Watch(child.pid, std::move(child.out), std::move(child.err), std::move(child.in));
    child.pid = -1;
    // A stream that ended far below its reservation gives the rest back.
    for (std::string* text : {&result.out, &result.err}) {
        if (text->capacity() > 2 * text->size() + kChunk)
            text->shrink_to_fit();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Result Run(const Options& options)
{
    Result result;
    const auto start = Clock::now();
    Launched child;
    if ((result.error = Launch(options, !options.stdinText.empty(), child)) != 0)
        return result;
    WatchToEnd(options, child, result, start);
    return result;
}

struct StartedRun::State {
    Launched child;
};

std::unique_ptr<StartedRun> StartedRun::Start(const Options& options, int& error)
{
    auto state = std::make_unique<State>();
    if ((error = Launch(options, true, state->child)) != 0)
        return nullptr;
    return std::unique_ptr<StartedRun>(new StartedRun(std::move(state)));
}

StartedRun::StartedRun(std::unique_ptr<State> state) : state_(std::move(state)) {}

StartedRun::~StartedRun()
{
    if (state_->child.pid < 0)
        return;
    // Never handed its work: nothing of its group outlives it.
    bool gone = false;
    if (!HasEnded(state_->child.pid, gone) || !gone) {
        kill(-state_->child.pid, SIGKILL);
        Reap(state_->child.pid);
    }
}

bool StartedRun::Running()
{
    bool gone = false;
    return state_->child.pid >= 0 && !HasEnded(state_->child.pid, gone);
}

pid_t StartedRun::Pid() const { return state_->child.pid; }

Result StartedRun::Finish(const Options& options)
{
    Result result;
    if (state_->child.pid < 0) {
        result.error = ECHILD;
        return result;
    }
    WatchToEnd(options, state_->child, result, Clock::now());
    return result;
}

}  // namespace vt_process
