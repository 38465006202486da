// A change watch on folders (inotify), owned: the instance closes with the object. Each user
// picks its own events and decides what an event, a lost event or a failed read means for it.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt {

class ChangeWatch {
public:
    struct Event {
        int wd;                 // the watch that saw it
        uint32_t mask;          // IN_* bits; IN_Q_OVERFLOW says events were lost
        std::string_view name;  // the entry inside the watched folder; empty for the folder itself
    };

    // How a Read ended.
    enum class ReadEnd {
        kDrained,  // nothing more is queued
        kStopped,  // the callback asked to stop; the events read with that one are dropped
        kFailed,   // the instance could not be read (or there is none)
    };

    // An instance of no watches, non-blocking and closed on exec; not Valid when the system gives
    // none (inotify missing, or its limit of instances reached).
    ChangeWatch();
    ~ChangeWatch();
    ChangeWatch(ChangeWatch&& other) noexcept;
    ChangeWatch& operator=(ChangeWatch&& other) noexcept;
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // An object that holds no instance (Valid is false).
    static ChangeWatch None();

    bool Valid() const { return fd_ >= 0; }

    // Watches `path` for `events`; the watch descriptor, or -1 with errno set.
    int Add(const std::string& path, uint32_t events);
    void Remove(int wd);

    // Calls `each` for every queued event in order while it returns true.
    ReadEnd Read(const std::function<bool(const Event&)>& each);

    // Gives up the instance's descriptor (the caller now closes it) and leaves this object empty.
    int Release();
    // Closes the instance now.
    void Close();

private:
    explicit ChangeWatch(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace vt
