// The process-wide count of background work that exit waits for (at most a few seconds).
// A worker creates a token on the thread that starts it and moves it into the thread's callable.
#pragma once

#include <chrono>

namespace vt {

class BackgroundWorkToken {
public:
    BackgroundWorkToken();
    ~BackgroundWorkToken();
    BackgroundWorkToken(BackgroundWorkToken&& other) noexcept;
    BackgroundWorkToken(const BackgroundWorkToken&) = delete;
    BackgroundWorkToken& operator=(const BackgroundWorkToken&) = delete;
    BackgroundWorkToken& operator=(BackgroundWorkToken&&) = delete;

    // Hands the count over to the calling thread: it is released only when that thread ends,
    // after everything it does on its way out. A detached thread whose object is deleted on the
    // thread itself calls this first, so exit cannot tear the toolkit down while the thread is
    // still in the toolkit's own thread teardown.
    void ReleaseAtThreadExit();

private:
    bool active;
};

// Waits until no token is alive or `timeout` passes; returns the number still alive.
int DrainBackgroundWork(std::chrono::milliseconds timeout);

}  // namespace vt
