// Background-work count and the exit drain.
#include "app/base/background_work.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vt {
namespace {

struct WorkCount {
    std::mutex mutex;
    // Woken when the count reaches zero or the last work waited for to the end ends.
    std::condition_variable zero;
    int count = 0;
    int toTheEnd = 0;
};

// Never destroyed: detached workers may still release tokens while the process ends.
WorkCount& Shared()
{
    static WorkCount* const shared = new WorkCount;
    return *shared;
}

void Release(ExitWait wait)
{
    WorkCount& w = Shared();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        wake = --w.count == 0;
        if (wait == ExitWait::kToTheEnd)
            wake = --w.toTheEnd == 0 || wake;
    }
    if (wake)
        w.zero.notify_all();
}

// Counts handed to a thread, released when the thread's own storage is destroyed: the last
// thing that happens on a thread.
struct ReleasedAtThreadExit {
    std::vector<ExitWait> held;
    ~ReleasedAtThreadExit()
    {
        for (ExitWait wait : held)
            Release(wait);
    }
};

}  // namespace

BackgroundWorkToken::BackgroundWorkToken(ExitWait wait) : active(true), wait(wait)
{
    WorkCount& w = Shared();
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.count;
    if (wait == ExitWait::kToTheEnd)
        ++w.toTheEnd;
}

BackgroundWorkToken::~BackgroundWorkToken()
{
    if (active)
        Release(wait);
}

void BackgroundWorkToken::ReleaseAtThreadExit()
{
    if (!active)
        return;
    thread_local ReleasedAtThreadExit at_exit;
    at_exit.held.push_back(wait);
    active = false;
}

BackgroundWorkToken::BackgroundWorkToken(BackgroundWorkToken&& other) noexcept : active(other.active), wait(other.wait)
{
    other.active = false;
}

int DrainBackgroundWork(std::chrono::milliseconds timeout)
{
    WorkCount& w = Shared();
    std::unique_lock<std::mutex> lock(w.mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (w.count != 0) {
        if (w.toTheEnd != 0)
            w.zero.wait(lock);
        else if (w.zero.wait_until(lock, deadline) == std::cv_status::timeout && w.toTheEnd == 0)
            return w.count;
    }
    return 0;
}

}  // namespace vt
