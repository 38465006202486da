// The download's writer thread: pieces written whole and in order with a few buffers, a failed
// write stopping the transfer, and an abandoned transfer not waiting for its queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "models/piece_writer.h"

using vt_model_download::PieceWriter;

TEST(PieceWriter, WritesEveryPieceInOrderThroughFewBuffers)
{
    std::string written;
    PieceWriter writer(
        [&](const char* data, size_t size) {
            written.append(data, size);
            return true;
        },
        16, 3);
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        char* piece = writer.Acquire();
        ASSERT_NE(piece, nullptr);
        const std::string text = std::to_string(i) + ",";
        std::memcpy(piece, text.data(), text.size());
        writer.Submit(piece, text.size());
        expected += text;
    }
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(written, expected);
}

TEST(PieceWriter, AFailedWriteStopsTheTransfer)
{
    std::atomic<int> calls{0};
    PieceWriter writer([&](const char*, size_t) { return ++calls < 3; }, 8, 2);
    char* piece = nullptr;
    for (int i = 0; i < 100 && (piece = writer.Acquire()) != nullptr; ++i)
        writer.Submit(piece, 8);
    EXPECT_EQ(piece, nullptr);
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(calls.load(), 3);
}

TEST(PieceWriter, AnAbandonedTransferDropsWhatIsQueued)
{
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::thread releaser;
    {
        PieceWriter writer(
            [&](const char*, size_t) {
                ++calls;
                while (!release)
                    std::this_thread::yield();
                return true;
            },
            8, 4);
        for (int i = 0; i < 4; ++i)
            writer.Submit(writer.Acquire(), 8);
        while (calls == 0)
            std::this_thread::yield();
        // The first write is still running when the transfer is given up.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
    }
    releaser.join();
    EXPECT_EQ(calls.load(), 1);
}
