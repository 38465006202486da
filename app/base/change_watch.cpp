/*
 * Owns one inotify descriptor and turns the raw records read from it into callbacks. A descriptor
 * of -1 means no instance, the state after a failed start, a move away, Release or Close, and the
 * methods that use the descriptor check for it first. Watches belong to the descriptor, so they go
 * with it on a move.
 */
#include "app/base/change_watch.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace vt {

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch()
{
    Close();
}

ChangeWatch::ChangeWatch(ChangeWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ChangeWatch& ChangeWatch::operator=(ChangeWatch&& other) noexcept
{
    if (this != &other) {
        // The held instance would leak if overwritten unclosed; the self-check keeps a self-move
        // from closing it.
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ChangeWatch ChangeWatch::None()
{
    return ChangeWatch(-1);
}

int ChangeWatch::Add(const std::string& path, uint32_t events)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::inotify_add_watch(fd_, path.c_str(), events);
}

void ChangeWatch::Remove(int wd)
{
    if (fd_ >= 0)
        ::inotify_rm_watch(fd_, wd);
}

ChangeWatch::ReadEnd ChangeWatch::Read(const std::function<bool(const Event&)>& each)
{
    if (fd_ < 0)
        return ReadEnd::kFailed;
    // Room for many events at once; one event with the longest name fits.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        // The descriptor is non-blocking, so an empty queue shows as EAGAIN, the normal end of the
        // loop.
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadEnd::kDrained;
        if (length <= 0)
            return ReadEnd::kFailed;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: a 16-byte header with `len` 16 puts the next one 32 bytes
            // on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // `len` counts padding NULs, so the view ends at the first NUL. It points into
            // `buffer`: a callback must copy a name it keeps.
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            if (!each(Event{event->wd, event->mask, name}))
                return ReadEnd::kStopped;
        }
    }
}

int ChangeWatch::Release()
{
    return std::exchange(fd_, -1);
}

void ChangeWatch::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace vt
