// Kept worker threads: joined at exit, finished ones dropped when a new one starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "dialogs/background_thread_keeper.h"
#include "tests/support/test_env.h"

struct VtBackgroundThreadKeeperProbe {
    static size_t Finished(const VtBackgroundThreadKeeper& keeper)
    {
        std::lock_guard lock(keeper.mutex_);
        size_t finished = 0;
        for (const auto& worker : keeper.workers_)
            finished += worker.done->load() ? 1 : 0;
        return finished;
    }
};

namespace {

TEST(BackgroundThreadKeeper, FinishedThreadsAreDroppedWhenANewOneStarts)
{
    VtBackgroundThreadKeeper keeper;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // A failed step still lets the blocked worker go, so the keeper's exit join cannot hang.
    struct Opened {
        std::promise<void>& gate;
        bool open = false;
        void Open()
        {
            gate.set_value();
            open = true;
        }
        ~Opened() { if (!open) gate.set_value(); }
    } opened{release};
    std::atomic<bool> blockedDone{false};
    ASSERT_TRUE(keeper.Start([gate, &blockedDone] {
        gate.wait();
        blockedDone = true;
    }));
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(keeper.Start([&] { ++ran; }));
        ASSERT_TRUE(vt_test::WaitUntil([&] { return ran.load() == i + 1; })) << "worker " << i << " never ran";
    }
    ASSERT_TRUE(vt_test::WaitUntil(
        [&] { return VtBackgroundThreadKeeperProbe::Finished(keeper) + 1 == keeper.Count(); }))
        << "the quick workers never finished";
    ASSERT_TRUE(keeper.Start([] {}));
    // Kept are the blocked worker and the new one: none of the forty finished ones.
    EXPECT_EQ(keeper.Count(), 2u);
    EXPECT_FALSE(blockedDone);
    opened.Open();
    keeper.JoinAll();
    EXPECT_TRUE(blockedDone);
    EXPECT_EQ(keeper.Count(), 0u);
}

TEST(BackgroundThreadKeeper, JoinAllWaitsForRunningWork)
{
    VtBackgroundThreadKeeper keeper;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(keeper.Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    }));
    keeper.JoinAll();
    EXPECT_TRUE(finished);
    // Still usable afterwards.
    ASSERT_TRUE(keeper.Start([&] { finished = false; }));
    keeper.JoinAll();
    EXPECT_FALSE(finished);
}

}  // namespace
