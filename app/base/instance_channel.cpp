// The new-window channel between a second launch and the running instance.
#include "app/base/instance_channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/fnv_hash.h"

namespace vt_instance {
namespace {

// sizeof counts the closing NUL, so it is 12 for these 11 characters: enough as a ReadLine limit
// to take in the whole line with its newline.
constexpr const char kRequest[] = "new-window\n";

// The returned length must cover only the bytes in use, because every byte of an abstract name
// counts, trailing NULs included. Listener and asker both build the address here, so a name too
// long for sun_path is cut alike on both sides.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] stays NUL: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Reads one line of at most `limit` bytes until `deadline`; empty on failure.
std::string ReadLine(int fd, std::chrono::steady_clock::time_point deadline, size_t limit)
{
    std::string line;
    while (line.size() < limit) {
        // Recomputed on every turn, so the deadline bounds the whole line and not each byte. The
        // check below also keeps a negative timeout from poll, which would wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char c = 0;
        // Reading single bytes means nothing after the newline is consumed.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        line += c;
        if (c == '\n')
            return line;
    }
    return {};
}

// Abstract sockets have no file permissions, so the kernel's record of the peer's user id does
// that job. A failed query counts as another user.
bool SameUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

// The folder is hashed as spelled, so both launches must pass the same text to meet.
std::string ChannelName(const std::string& dataDir)
{
    return "Vantorell-" + std::to_string(::getuid()) + "-" + vt::Fnv1a64Hex(dataDir);
}

Listener::~Listener()
{
    Stop();
}

// The thread starts last, once the descriptors and handler it uses are set. A repeated call first
// stops the earlier listener.
bool Listener::Start(const std::string& name, Handler handler)
{
    Stop();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    const socklen_t length = AbstractAddress(name, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Joining comes before closing, so Run never polls a closed or reused descriptor. It waits for a
// request in progress, and the handler must not call it, as a thread cannot join itself. Repeated
// calls do nothing more.
void Listener::Stop()
{
    if (thread_.joinable()) {
        const char stop = 's';
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int* fd : {&socket_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Listener::Run()
{
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before accepting, so a stop wins over a waiting client.
        if (fds[1].revents != 0)
            return;
        const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Clients are served one at a time; this bounds how long a silent one delays the next. The
        // handler's own time comes on top.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        if (SameUser(client) && ReadLine(client, deadline, sizeof kRequest) == kRequest) {
            const bool opened = handler_ && handler_();
            vt::WriteAll(client, opened ? "ok\n" : "no\n");
        }
        ::close(client);
    }
}

bool AskForNewWindow(const std::string& name, std::chrono::milliseconds limit)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    const socklen_t length = AbstractAddress(name, address);
    bool answered = false;
    // `limit` covers only the wait for the answer, counted from after the request is sent. A "no",
    // a timeout and a failed connection all come back as false.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && vt::WriteAll(fd, kRequest) == 0)
        answered = ReadLine(fd, std::chrono::steady_clock::now() + limit, 8) == "ok\n";
    ::close(fd);
    return answered;
}

}  // namespace vt_instance
