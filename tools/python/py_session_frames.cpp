// The frame protocol between the program and a kernel: one request, then exactly one reply.
#include "tools/python/py_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// A frame is this mark, the payload size in decimal, a newline and the payload: "{}" travels as
// "VTPY1 2\n{}". kMagicSize counts the blank but not the closing null.
constexpr const char kMagic[] = "VTPY1 ";
constexpr size_t kMagicSize = 6;
// The furthest position at which the header's newline is accepted; after the 6 bytes of the mark,
// that leaves 26 for the length.
constexpr size_t kMaxHeaderLine = 32;
constexpr size_t kHeaderSearch = 64;
constexpr size_t kWritePiece = 16384;
constexpr size_t kReadPiece = 8192;
// The longest single wait in either direction, which bounds how late a cancel or a time limit is
// noticed.
constexpr int kPollMs = 50;

}  // namespace

// Seconds on the steady clock, so changes to the system time do not move deadlines. The values
// mean something only against each other.
double PyNowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ErrnoString(const std::string& what, int err)
{
    return what + " failed: " + std::strerror(err);
}

// On false, part of the frame may already be in the pipe, so the session cannot take another
// request; Exchange kills it.
bool WriteFrame(PySession& session, const std::string& payload, std::string& error)
{
    const std::string frame = kMagic + std::to_string(payload.size()) + "\n" + payload;
    // A blocking write of a piece larger than the room poll promised would wait for the reader.
    const int flags = ::fcntl(session.stdin_fd, F_GETFL);
    // The flag is left set, so later frames on this descriptor skip this step.
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(session.stdin_fd, F_SETFL, flags | O_NONBLOCK);
    const auto start = std::chrono::steady_clock::now();
    size_t done = 0;
    while (done < frame.size()) {
        pollfd pfd{session.stdin_fd, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, kPollMs);
        if (rc < 0 && errno != EINTR) {
            error = ErrnoString("poll(frame)", errno);
            return false;
        }
        if (rc > 0) {
            // Looked at before writing, since a write to a pipe with no reader raises SIGPIPE,
            // which by default ends the program.
            if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                error = "frame write failed: kernel stdin closed";
                return false;
            }
            const size_t piece = std::min(kWritePiece, frame.size() - done);
            const ssize_t n = ::write(session.stdin_fd, frame.data() + done, piece);
            if (n < 0) {
                // These three errors mean only that nothing was written this time. `done` stays
                // put and the same piece is tried again after the next poll.
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    error = ErrnoString("write(frame)", errno);
                    return false;
                }
            } else {
                done += static_cast<size_t>(n);
            }
        }
        // Tested only while bytes remain, so a frame whose last piece goes out late still counts
        // as sent.
        if (done < frame.size() && std::chrono::steady_clock::now() - start >= session.limits.frame_write) {
            error = "frame write timed out";
            return false;
        }
    }
    return true;
}

// Each round drains the pipe, tries to complete the frame, then checks for a closed pipe, a cancel
// and the deadline, in that order. A reply that is already complete therefore wins over all three.
// `payload` is set only with kFrame, and `deadline` is on the PyNowSeconds scale.
FrameRead ReadFrame(PySession& session, const std::atomic<bool>& cancel, double deadline, std::string& payload,
                    std::string& error)
{
    std::string buffer;
    size_t header_end = std::string::npos;
    size_t length = 0;
    char chunk[kReadPiece];
    for (;;) {
        bool closed = false;
        // Drain everything available before looking at the buffer.
        for (;;) {
            pollfd pfd{session.stdout_fd, POLLIN, 0};
            const int rc = ::poll(&pfd, 1, 0);
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                error = ErrnoString("poll(frame)", errno);
                return FrameRead::kGone;
            }
            if (rc == 0)
                break;
            const ssize_t n = ::read(session.stdout_fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = ErrnoString("read(frame)", errno);
                return FrameRead::kGone;
            }
            if (n == 0) {
                // End of file is only noted here, because the bytes read so far may already hold
                // the whole reply.
                closed = true;
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            // A header that just arrived is read first, so that a large payload is held in one
            // allocation of its final size.
            if (header_end == std::string::npos && std::memchr(chunk, '\n', static_cast<size_t>(n)))
                break;
        }

        if (header_end == std::string::npos) {
            const size_t nl = buffer.find('\n');
            if (nl == std::string::npos) {
                // 64 bytes without a newline are still tolerated; the 65th makes it a desync.
                if (buffer.size() > kHeaderSearch) {
                    error = "protocol desync: no frame header in first 64 bytes";
                    return FrameRead::kDesync;
                }
            } else {
                if (nl > kMaxHeaderLine || buffer.compare(0, kMagicSize, kMagic) != 0) {
                    error = "protocol desync: bad frame header";
                    return FrameRead::kDesync;
                }
                const std::string text = buffer.substr(kMagicSize, nl - kMagicSize);
                char* end = nullptr;
                errno = 0;
                const unsigned long long value = text.empty() ? 0 : std::strtoull(text.c_str(), &end, 10);
                // The empty text is tested first because `end` is still null then. Trailing
                // characters are refused too: for "12x" strtoull stops at the x, before the end of
                // the text.
                if (text.empty() || errno != 0 || end != text.c_str() + text.size() || value > kPyMaxFrameBytes) {
                    error = "protocol desync: bad frame length '" + text + "'";
                    return FrameRead::kDesync;
                }
                header_end = nl + 1;
                length = static_cast<size_t>(value);
                // For "VTPY1 5\n" the header takes 8 bytes, so 13 are reserved.
                buffer.reserve(header_end + length);
            }
        }
        if (header_end != std::string::npos && buffer.size() >= header_end + length) {
            // The buffer becomes the payload: a large reply is never held twice.
            buffer.resize(header_end + length);
            // The resize dropped whatever followed the frame, since a request gets exactly one
            // reply; now the header goes, leaving the bare payload.
            buffer.erase(0, header_end);
            payload = std::move(buffer);
            if (!session.dir.empty())
                CapCaptureFiles(session.dir);
            return FrameRead::kFrame;
        }
        if (closed) {
            // The pipe can close shortly before the process is gone. Waiting up to 20 times 25 ms,
            // half a second, gives the caller a chance to see the real exit code.
            for (int i = 0; i < 20 && !session.HasExited(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            error = "kernel process exited mid-request";
            return FrameRead::kGone;
        }
        if (cancel.load())
            return FrameRead::kCancelled;
        if (PyNowSeconds() >= deadline)
            return FrameRead::kDeadline;
        if (!session.dir.empty())
            CapCaptureFiles(session.dir);
        // The result is not needed: the drain at the top of the loop polls again and handles data
        // and errors.
        pollfd pfd{session.stdout_fd, POLLIN, 0};
        ::poll(&pfd, 1, kPollMs);
    }
}
