// The frame reader and writer over plain pipes: header and length limits, desyncs, split and
// trailing bytes, a closed stream and a reader that never reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "tools/python/py_session.h"

namespace {

// A session whose output is a pipe the test writes and whose input is a pipe nobody reads.
struct PipeSession {
    // The ends are crossed: the session reads what the test writes to feed, and whatever the
    // session writes waits in the pipe behind drain.
    PipeSession()
    {
        int out[2], in[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        session.stdout_fd = out[0];
        feed = out[1];
        session.stdin_fd = in[1];
        drain = in[0];
    }
    ~PipeSession()
    {
        CloseFeed();
        if (drain >= 0)
            ::close(drain);
    }
    // The whole write must fit in the pipe, as the table test writes before anyone reads.
    void Feed(const std::string& bytes) { ASSERT_EQ(::write(feed, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void CloseFeed()
    {
        if (feed >= 0)
            ::close(feed);
        // Lets the destructor call this again after a test has closed the feed, without closing a
        // descriptor number that may be in use elsewhere by then.
        feed = -1;
    }
    // ReadFrame takes a point in time, not a duration, so the wait is added to the current time.
    // Rows that expect kDeadline wait out the full 0.1 seconds.
    FrameRead Read(std::string& payload, std::string& error, double wait_seconds = 0.1)
    {
        std::atomic<bool> cancel{false};
        return ReadFrame(session, cancel, PyNowSeconds() + wait_seconds, payload, error);
    }

    PySession session;
    int feed = -1;
    int drain = -1;
};

struct ReadCase {
    const char* name;
    std::string bytes;
    bool close_after;
    FrameRead outcome;
    std::string text;  // the payload for a frame, else the error
};

TEST(PySessionFrames, ReaderTable)
{
    // The magic and its blank take 6 bytes and these digits 26, which makes 32 without the line
    // end. One more leading zero is refused although the value is still 5.
    const std::string digits26 = "00000000000000000000000005";  // header line of exactly 32 bytes
    // Limits are tested on both sides. A length of 33554432 (32 MiB) is accepted and the reader
    // waits for a payload that never comes, while one more is a desync at once. Likewise 64 bytes
    // without a line end may still become a header, but 65 may not.
    const std::vector<ReadCase> cases = {
        {"32-byte header", "VTPY1 " + digits26 + "\nhello", false, FrameRead::kFrame, "hello"},
        {"33-byte header", "VTPY1 0" + digits26 + "\nhello", false, FrameRead::kDesync, "protocol desync: bad frame header"},
        {"64 bytes wait", std::string(64, 'x'), false, FrameRead::kDeadline, ""},
        {"65 bytes", std::string(65, 'x'), false, FrameRead::kDesync, "protocol desync: no frame header in first 64 bytes"},
        {"largest length", "VTPY1 33554432\n", false, FrameRead::kDeadline, ""},
        {"length too large", "VTPY1 33554433\n", false, FrameRead::kDesync, "protocol desync: bad frame length '33554433'"},
        {"letter in length", "VTPY1 12a\n", false, FrameRead::kDesync, "protocol desync: bad frame length '12a'"},
        {"empty length", "VTPY1 \n", false, FrameRead::kDesync, "protocol desync: bad frame length ''"},
        {"other magic", "VTPY2 5\nhello", false, FrameRead::kDesync, "protocol desync: bad frame header"},
        {"no blank", "VTPY15\nhello", false, FrameRead::kDesync, "protocol desync: bad frame header"},
        {"empty payload", "VTPY1 0\n", false, FrameRead::kFrame, ""},
        {"extra bytes dropped", "VTPY1 5\nhelloVTPY1 3\nabc", false, FrameRead::kFrame, "hello"},
        {"closed mid-frame", "VTPY1 5\nhel", true, FrameRead::kGone, "kernel process exited mid-request"},
        {"closed before a frame", "", true, FrameRead::kGone, "kernel process exited mid-request"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        PipeSession pipes;
        pipes.Feed(c.bytes);
        if (c.close_after)
            pipes.CloseFeed();
        std::string payload, error;
        EXPECT_EQ(pipes.Read(payload, error), c.outcome);
        // At a deadline the error must stay empty, which is why those rows carry an empty text.
        EXPECT_EQ(c.outcome == FrameRead::kFrame ? payload : error, c.text);
    }
}

TEST(PySessionFrames, FrameSplitOverManyReadsIsPutTogether)
{
    PipeSession pipes;
    const std::string payload = R"({"id":1,"ok":true,"stdout":"é"})";
    // The length counts bytes, not characters: the accented letter takes two, so the header says
    // 32 for 31 characters.
    const std::string frame = "VTPY1 " + std::to_string(payload.size()) + "\n" + payload;
    std::thread writer([&] {
        for (char c : frame) {
            pipes.Feed(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::string got, error;
    // The writer needs at least 12 ms for its 41 single bytes; the 30 seconds only guard against a
    // hang.
    EXPECT_EQ(pipes.Read(got, error, 30), FrameRead::kFrame);
    writer.join();
    EXPECT_EQ(got, payload);
}

TEST(PySessionFrames, CancelBeatsTheDeadline)
{
    PipeSession pipes;
    std::atomic<bool> cancel{true};
    std::string payload, error;
    // Both conditions hold at the call, since the deadline passed a second ago, so the outcome
    // shows which one is looked at first.
    EXPECT_EQ(ReadFrame(pipes.session, cancel, PyNowSeconds() - 1, payload, error), FrameRead::kCancelled);
}

TEST(PySessionFrames, WriterFramesThePayloadAndFailsOnAStuckOrClosedReader)
{
    {
        PipeSession pipes;
        std::string error;
        ASSERT_TRUE(WriteFrame(pipes.session, R"({"id":0,"op":"ping"})", error)) << error;
        char buffer[64] = {};
        const ssize_t n = ::read(pipes.drain, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), "VTPY1 20\n{\"id\":0,\"op\":\"ping\"}");
    }
    {
        PipeSession pipes;
        pipes.session.limits.frame_write = std::chrono::milliseconds(200);
        std::string error;
        // One MiB is more than a pipe holds by default and nobody empties it, so the write stalls
        // until the 200 ms limit set above.
        EXPECT_FALSE(WriteFrame(pipes.session, std::string(1 << 20, 'x'), error));
        EXPECT_EQ(error, "frame write timed out");
    }
    {
        PipeSession pipes;
        ::close(pipes.drain);
        pipes.drain = -1;
        std::string error;
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process, so
        // getting an error back also shows that the signal did not do so here.
        EXPECT_FALSE(WriteFrame(pipes.session, "{}", error));
        EXPECT_EQ(error, "frame write failed: kernel stdin closed");
    }
}

}  // namespace
