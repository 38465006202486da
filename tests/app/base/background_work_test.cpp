// The background-work count and the exit drain.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "app/base/background_work.h"

using namespace std::chrono_literals;

TEST(BackgroundWork, DrainBeforeAnyTokenReturnsZero)
{
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 0);
}

TEST(BackgroundWork, LiveTokensAreCountedAndMovedOnesReleaseOnce)
{
    std::optional<vt::BackgroundWorkToken> a(std::in_place);
    std::optional<vt::BackgroundWorkToken> b(std::in_place);
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 2);

    std::optional<vt::BackgroundWorkToken> moved(std::in_place, std::move(*a));
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 2);
    a.reset();  // moved-from: changes nothing
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 2);
    moved.reset();
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 1);
    b.reset();
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 0);
}

TEST(BackgroundWork, DrainReturnsWhatOutlivesTheTimeout)
{
    vt::BackgroundWorkToken token;
    EXPECT_EQ(vt::DrainBackgroundWork(5ms), 1);
}

TEST(BackgroundWork, DrainWakesWhenTheLastWorkerEnds)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        vt::BackgroundWorkToken token;  // made on the starting thread, moved into the worker
        workers.emplace_back([t = std::move(token), released] { released.wait(); });
    }
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 3);
    std::thread releaser([&] { release.set_value(); });
    // The time-out is only an upper bound: the drain returns as soon as the count is zero.
    EXPECT_EQ(vt::DrainBackgroundWork(60s), 0);
    releaser.join();
    for (auto& w : workers)
        w.join();
}

TEST(BackgroundWork, CountHandedToAThreadOutlivesEverythingTheThreadDoesOnItsWayOut)
{
    // What a thread sets up after handing its count over is torn down first at its exit (as
    // the toolkit's own thread record is): the drain may not end before that teardown has run.
    std::atomic<bool> torn_down{false};
    struct Teardown {
        std::atomic<bool>* flag = nullptr;
        ~Teardown()
        {
            std::this_thread::sleep_for(20ms);
            if (flag)
                flag->store(true);
        }
    };
    vt::BackgroundWorkToken token;
    std::thread worker([t = std::move(token), &torn_down]() mutable {
        t.ReleaseAtThreadExit();
        thread_local Teardown teardown;
        teardown.flag = &torn_down;
    });
    worker.detach();
    EXPECT_EQ(vt::DrainBackgroundWork(60s), 0);
    EXPECT_TRUE(torn_down.load());
}

TEST(BackgroundWork, AStartedThreadIsCountedUntilItAndWhatItHoldsAreGone)
{
    // The body's captures are freed on the thread before its count ends, so exit never tears
    // down what they still use.
    struct Held {
        std::atomic<bool>* freed = nullptr;
        Held(std::atomic<bool>* f) : freed(f) {}
        Held(Held&& other) noexcept : freed(std::exchange(other.freed, nullptr)) {}
        ~Held()
        {
            if (freed) {
                std::this_thread::sleep_for(20ms);
                freed->store(true);
            }
        }
    };
    std::atomic<bool> freed{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(vt::StartBackgroundThread([held = Held(&freed), released] { released.wait(); }));
    EXPECT_EQ(vt::DrainBackgroundWork(0ms), 1);
    release.set_value();
    EXPECT_EQ(vt::DrainBackgroundWork(60s), 0);
    EXPECT_TRUE(freed.load());
}

TEST(BackgroundWork, WorkWaitedForToTheEndOutlastsTheTimeoutButTheRestDoesNot)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    ASSERT_TRUE(vt::StartBackgroundThread(
        [released, &finished] {
            released.wait();
            finished = true;
        },
        vt::ExitWait::kToTheEnd));
    vt::BackgroundWorkToken bounded;
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        release.set_value();
    });
    // Past its 1 ms the drain still waits for the installer-like work, then gives up on the rest.
    EXPECT_EQ(vt::DrainBackgroundWork(1ms), 1);
    EXPECT_TRUE(finished.load());
    releaser.join();
}
