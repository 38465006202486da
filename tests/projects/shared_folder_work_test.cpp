// Work shared between the calling thread and helpers: every chunk runs once, on the caller too,
// and the call returns only when all have run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "projects/project_store_internal.h"

namespace {

TEST(SharedFolderWork, EveryChunkRunsOnceBeforeTheCallReturns)
{
    struct Case {
        std::size_t chunks;
        std::size_t helpers;
    } cases[] = {{0, 3}, {1, 3}, {2, 0}, {7, 1}, {200, 3}};
    for (const Case& c : cases) {
        const auto runs = std::make_unique<std::atomic<int>[]>(c.chunks + 1);
        std::atomic<int> on_caller {0};
        const std::thread::id caller = std::this_thread::get_id();
        project_store::ShareOut(c.chunks, c.helpers, [&](std::size_t chunk) {
            // Long enough that helpers, once running, take some of the chunks.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            runs[chunk].fetch_add(1);
            if (std::this_thread::get_id() == caller)
                on_caller.fetch_add(1);
        });
        for (std::size_t chunk = 0; chunk < c.chunks; ++chunk)
            EXPECT_EQ(runs[chunk].load(), 1) << c.chunks << " chunks, chunk " << chunk;
        EXPECT_EQ(runs[c.chunks].load(), 0);
        // The caller takes chunks itself; without helpers it runs them all.
        EXPECT_EQ(on_caller.load() > 0, c.chunks > 0) << c.chunks;
        if (c.helpers == 0) {
            EXPECT_EQ(on_caller.load(), static_cast<int>(c.chunks));
        }
    }
}

}  // namespace
