// Kept worker threads: joined at exit, finished ones dropped when a new one starts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "dialogs/background_thread_keeper.h"

namespace {

TEST(BackgroundThreadKeeper, FinishedThreadsAreDroppedWhenANewOneStarts)
{
    VtBackgroundThreadKeeper keeper;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> blockedDone{false};
    keeper.Start([gate, &blockedDone] {
        gate.wait();
        blockedDone = true;
    });
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i) {
        const int before = ran.load();
        keeper.Start([&] { ++ran; });
        while (ran.load() == before)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Kept were the blocked worker and at most the last few quick ones, not all forty.
    EXPECT_GE(keeper.Count(), 1u);
    EXPECT_LE(keeper.Count(), 3u);
    EXPECT_FALSE(blockedDone);
    release.set_value();
    keeper.JoinAll();
    EXPECT_TRUE(blockedDone);
    EXPECT_EQ(keeper.Count(), 0u);
}

TEST(BackgroundThreadKeeper, JoinAllWaitsForRunningWork)
{
    VtBackgroundThreadKeeper keeper;
    std::atomic<bool> finished{false};
    keeper.Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    keeper.JoinAll();
    EXPECT_TRUE(finished);
    // Still usable afterwards.
    keeper.Start([&] { finished = false; });
    keeper.JoinAll();
    EXPECT_FALSE(finished);
}

}  // namespace
