// The process-wide count of background work that exit waits for (at most a few seconds): the
// one keeper of the threads the program must not end under. StartBackgroundThread starts such a
// thread; a worker made otherwise creates a token on the thread that starts it and moves it into
// the thread's callable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace vt {

// How long exit waits for a piece of work: as long as the drain's time-out allows, or until it
// ends (work that would leave something half-written, such as a downloaded installer, and that
// ends within its own network time-outs).
enum class ExitWait { kBounded, kToTheEnd };

class BackgroundWorkToken {
public:
    explicit BackgroundWorkToken(ExitWait wait = ExitWait::kBounded);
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
    ExitWait wait;
};

// Waits until no token is alive, or until `timeout` passed and no work that exit waits for to
// the end is left; returns the number still alive.
int DrainBackgroundWork(std::chrono::milliseconds timeout);

// Runs `body` on a detached thread that exit waits for: the count ends with the thread itself,
// after everything it does on its way out. False, with nothing started, when no thread could be
// made.
template <class Body>
bool StartBackgroundThread(Body body, ExitWait wait = ExitWait::kBounded)
{
    try {
        std::thread([token = BackgroundWorkToken(wait), body = std::move(body)]() mutable {
            token.ReleaseAtThreadExit();
            body();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Runs `body` on a new thread; throws std::system_error, as std::thread does, when none can be
// made. Tests put one in place of the background thread to make starting fail.
using ThreadStarter = std::function<void(std::function<void()> body)>;

// As above, through `starter` when one is set: exit waits for the body's thread as long as the
// starter keeps the body.
template <class Body>
bool StartBackgroundThread(Body body, ExitWait wait, const ThreadStarter& starter)
{
    if (!starter)
        return StartBackgroundThread(std::move(body), wait);
    try {
        starter([token = std::make_shared<BackgroundWorkToken>(wait),
                 shared = std::make_shared<Body>(std::move(body))] { (*shared)(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace vt
