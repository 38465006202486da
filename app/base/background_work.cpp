// Background-work count and the exit drain.
#include "app/base/background_work.h"

#include <condition_variable>
#include <mutex>

namespace vt {
namespace {

struct WorkCount {
    std::mutex mutex;
    std::condition_variable zero;
    int count = 0;
};

// Never destroyed: detached workers may still release tokens while the process ends.
WorkCount& Shared()
{
    static WorkCount* const shared = new WorkCount;
    return *shared;
}

void Release()
{
    WorkCount& w = Shared();
    bool nowZero = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        nowZero = --w.count == 0;
    }
    if (nowZero)
        w.zero.notify_all();
}

// Counts handed to a thread, released when the thread's own storage is destroyed: the last
// thing that happens on a thread.
struct ReleasedAtThreadExit {
    int held = 0;
    ~ReleasedAtThreadExit()
    {
        for (; held > 0; --held)
            Release();
    }
};

}  // namespace

BackgroundWorkToken::BackgroundWorkToken() : active(true)
{
    WorkCount& w = Shared();
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.count;
}

BackgroundWorkToken::~BackgroundWorkToken()
{
    if (active)
        Release();
}

void BackgroundWorkToken::ReleaseAtThreadExit()
{
    if (!active)
        return;
    thread_local ReleasedAtThreadExit at_exit;
    ++at_exit.held;
    active = false;
}

BackgroundWorkToken::BackgroundWorkToken(BackgroundWorkToken&& other) noexcept : active(other.active)
{
    other.active = false;
}

int DrainBackgroundWork(std::chrono::milliseconds timeout)
{
    WorkCount& w = Shared();
    std::unique_lock<std::mutex> lock(w.mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (w.count != 0) {
        if (w.zero.wait_until(lock, deadline) == std::cv_status::timeout)
            return w.count;
    }
    return 0;
}

}  // namespace vt
