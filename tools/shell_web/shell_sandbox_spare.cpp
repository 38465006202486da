#include "tools/shell_web/shell_sandbox_spare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// Reads the line in blocks (zsh's own `read` takes a byte at a time), drops the one character
// added after it, and runs it in its place; $0 and the options are those of a zsh started with the
// line directly. A stub that finds no line (the program went away) runs nothing.
constexpr const char* kStub =
    "if zmodload zsh/system 2>/dev/null; then c=; while sysread -i 0 -s 65536 b; do c+=$b; done; "
    "else IFS= read -r -d '' c; fi; "
    "[[ -n $c ]] || exit 125; "
    "exec \"$@\" \"${c%?}\" </dev/null";

// How long a take waits for a spare's bubblewrap to finish setting its sandbox up: a fresh start
// would wait as long for its own, and more.
constexpr auto kSetUpWait = std::chrono::seconds(2);

// The first line of a small file of /proc; empty when it cannot be read.
std::string ProcLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The places bubblewrap mounts something at, as its `argv` names them (up to the command).
std::vector<std::string> MountedPlaces(const std::vector<std::string>& argv)
{
    std::vector<std::string> places;
    for (size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) {
        const std::string& arg = argv[i];
        if (arg == "--ro-bind" || arg == "--bind" || arg == "--symlink") {
            if (arg != "--symlink" && i + 2 < argv.size())
                places.push_back(argv[i + 2]);
            i += 2;
        } else if (arg == "--tmpfs" || arg == "--dev" || arg == "--proc") {
            if (i + 1 < argv.size())
                places.push_back(argv[i + 1]);
            i += 1;
        } else if (arg == "--dir" || arg == "--perms" || arg == "--remount-ro" || arg == "--chdir" ||
                   arg == "--cap-drop" || arg == "--seccomp") {
            i += 1;
        }
    }
    return places;
}

}  // namespace

bool EveryMountHolds(pid_t bwrap, const std::vector<std::string>& argv)
{
    // The sandbox's first process is bubblewrap's one child; its mounts are in place once it has
    // started the command (no longer bubblewrap itself).
    const std::string task = "/proc/" + std::to_string(bwrap) + "/task/" + std::to_string(bwrap);
    const auto until = std::chrono::steady_clock::now() + kSetUpWait;
    pid_t inside = 0;
    for (;;) {
        inside = std::atoi(ProcLine(task + "/children").c_str());
        if (inside > 0 && ProcLine("/proc/" + std::to_string(inside) + "/comm") != "bwrap")
            break;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> points;
    for (Mount& mount : MountTable(inside))
        points.push_back(std::move(mount.point));
    if (points.empty())
        return false;
    std::sort(points.begin(), points.end());
    const std::vector<std::string> places = MountedPlaces(argv);
    return std::all_of(places.begin(), places.end(),
                       [&](const std::string& place) { return std::binary_search(points.begin(), points.end(), place); });
}

std::vector<std::string> HandedCommandArgv()
{
    return {"/bin/zsh", "-f", "-c", kStub, "zsh", "/bin/zsh", "-f", "-c"};
}

std::string HandedCommandInput(const std::string& line) { return line + "\n"; }

SpareSandbox::SpareSandbox() = default;

SpareSandbox::~SpareSandbox()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SpareSandbox::Prepare(vt_process::Options options)
{
    std::unique_ptr<Waiting> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(waiting_);
        request_ = std::make_unique<vt_process::Options>(std::move(options));
        if (!thread_.joinable())
            thread_ = std::thread([this] { Starter(); });
    }
    changed_.notify_all();
}

std::unique_ptr<vt_process::StartedRun> SpareSandbox::Take(const vt_process::Options& options)
{
    std::unique_ptr<Waiting> waiting;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !request_ && !starting_; });
        waiting = std::move(waiting_);
    }
    if (!waiting || !SameStart(waiting->options, options) || NamedFiles(options) != waiting->files
        || !waiting->run->Running() || !EveryMountHolds(waiting->run->Pid(), options.argv))
        return nullptr;
    ++handed_;
    return std::move(waiting->run);
}

void SpareSandbox::Starter()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || request_; });
        if (stop_)
            break;
        auto waiting = std::make_unique<Waiting>();
        waiting->options = std::move(*request_);
        request_.reset();
        starting_ = true;
        lock.unlock();
        // The files are looked at before the start: one replaced meanwhile differs at the take.
        waiting->files = NamedFiles(waiting->options);
        const SocketFilterFile filter;  // read by bubblewrap as it starts
        int error = 0;
        if (filter.Fd() >= 0) {
            waiting->options.passAsFd3 = filter.Fd();
            waiting->run = vt_process::StartedRun::Start(waiting->options, error);
            waiting->options.passAsFd3 = -1;
        }
        lock.lock();
        starting_ = false;
        if (waiting->run && !request_ && !stop_)
            waiting_ = std::move(waiting);
        changed_.notify_all();
        if (waiting) {  // not kept: dropped without holding the lock
            lock.unlock();
            waiting.reset();
            lock.lock();
        }
    }
    std::unique_ptr<Waiting> dropped = std::move(waiting_);
    lock.unlock();
}

std::vector<SpareSandbox::FileId> SpareSandbox::NamedFiles(const vt_process::Options& options)
{
    std::vector<FileId> files;
    const auto look = [&](const std::string& path) {
        FileId id;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            id.error = errno;
        else
            id = {0, st.st_dev, st.st_ino, st.st_mode};
        files.push_back(id);
    };
    for (const std::string& arg : options.argv)
        if (arg.starts_with('/'))
            look(arg);
    look(options.cwd);
    return files;
}

bool SpareSandbox::SameStart(const vt_process::Options& a, const vt_process::Options& b)
{
    return a.argv == b.argv && a.cwd == b.cwd && a.env == b.env && a.unsetEnv == b.unsetEnv;
}

}  // namespace shell_sandbox
