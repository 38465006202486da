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

private:
    bool active;
};

// Waits until no token is alive or `timeout` passes; returns the number still alive.
int DrainBackgroundWork(std::chrono::milliseconds timeout);

}  // namespace vt
