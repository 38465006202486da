// The stderr watcher of the window tests: a pipe in place of stderr, read by a thread that
// passes every byte on to the real stderr and keeps the lines that are toolkit complaints.
#include "tests/support/toolkit_complaints.h"

#include <cstdlib>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace vt_test {
namespace {

// Written by Collect: the reader has passed everything before it when it sees the mark.
constexpr char kMark[] = "\x01vt-stderr-mark ";

struct Watch {
    std::mutex mutex;
    std::condition_variable seen;
    long markWritten = 0;
    long markSeen = 0;
    std::vector<std::string> complaints;
    int realStderr = -1;
};

Watch& State()
{
    static Watch* watch = new Watch();  // outlives the reader thread, which is never joined
    return *watch;
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void ReadLines(int fd)
{
    Watch& watch = State();
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0, end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
            const std::string line = pending.substr(start, end - start);
            start = end + 1;
            std::lock_guard lock(watch.mutex);
            if (line.rfind(kMark, 0) == 0) {
                watch.markSeen = std::stol(line.substr(sizeof kMark - 1));
                watch.seen.notify_all();
                continue;
            }
            WriteAll(watch.realStderr, line.data(), line.size());
            WriteAll(watch.realStderr, "\n", 1);
            if (ToolkitComplaints::IsComplaint(line))
                watch.complaints.push_back(line);
        }
        pending.erase(0, start);
    }
}

}  // namespace

bool ToolkitComplaints::IsComplaint(const std::string& line)
{
    return line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos ||
           line.find("Invalid rectangle") != std::string::npos;
}

bool ToolkitComplaints::Start()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    Watch& watch = State();
    watch.realStderr = ::dup(STDERR_FILENO);
    if (watch.realStderr < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::close(fds[1]);
    // Never joined: children started by tests may hold the pipe open past the end of main.
    std::thread(ReadLines, fds[0]).detach();
    return true;
}

std::vector<std::string> ToolkitComplaints::Collect()
{
    Watch& watch = State();
    std::cerr.flush();
    std::fflush(stderr);
    long mark;
    {
        std::lock_guard lock(watch.mutex);
        mark = ++watch.markWritten;
    }
    const std::string line = kMark + std::to_string(mark) + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    std::unique_lock lock(watch.mutex);
    watch.seen.wait_for(lock, std::chrono::seconds(5), [&] { return watch.markSeen >= mark; });
    std::vector<std::string> out;
    out.swap(watch.complaints);
    return out;
}

void ToolkitComplaints::OnTestStart(const ::testing::TestInfo&)
{
    Collect();
}

void ToolkitComplaints::OnTestEnd(const ::testing::TestInfo&)
{
    const std::vector<std::string> complaints = Collect();
    if (complaints.empty())
        return;
    std::string all;
    for (const std::string& c : complaints)
        all += "\n  " + c;
    // VT_TOOLKIT_COMPLAINTS_FAIL=0 only lists them, for a local run that hunts one complaint
    // through a whole program.
    const char* strict = std::getenv("VT_TOOLKIT_COMPLAINTS_FAIL");
    if (strict != nullptr && std::string(strict) == "0")
        std::cout << "[ NOTE     ] " << complaints.size() << " toolkit complaint(s) printed during this test:" << all
                  << std::endl;
    else
        ADD_FAILURE() << complaints.size() << " toolkit complaint(s) printed during this test:" << all;
}

}  // namespace vt_test
