// The channel through which a second launch asks the running instance for a new window: the
// request reaches the handler, its answer comes back, and nobody else's instance is reached.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/base/instance_channel.h"

namespace {

using namespace std::chrono_literals;

std::string UniqueName(const char* what)
{
    return vt_instance::ChannelName(std::string("/tmp/instance-test-") + what + "-" + std::to_string(::getpid()));
}

// Sends `bytes` to the channel `name` and returns what comes back before it closes.
std::string RawExchange(const std::string& name, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) {
        (void)!::write(fd, bytes.data(), bytes.size());
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

TEST(InstanceChannel, ASecondLaunchGetsTheRunningInstancesAnswer)
{
    struct Row {
        const char* what;
        bool opens;     // what the running instance's handler answers
        bool expected;  // what the second launch learns
    };
    const Row rows[] = {
        {"the window opened", true, true},
        {"the window could not open", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = UniqueName(row.opens ? "opens" : "refuses");
        std::atomic<int> asked{0};
        vt_instance::Listener listener;
        ASSERT_TRUE(listener.Start(name, [&] {
            ++asked;
            return row.opens;
        }));
        EXPECT_EQ(vt_instance::AskForNewWindow(name, 5s), row.expected);
        EXPECT_EQ(asked.load(), 1);
        // A second listener cannot take the name of the first.
        vt_instance::Listener other;
        EXPECT_FALSE(other.Start(name, [] { return true; }));
        listener.Stop();
        EXPECT_FALSE(vt_instance::AskForNewWindow(name, 5s)) << "nobody listens any more";
    }
}

TEST(InstanceChannel, OnlyTheNewWindowRequestReachesTheHandler)
{
    const std::string name = UniqueName("garbage");
    std::atomic<int> asked{0};
    vt_instance::Listener listener;
    ASSERT_TRUE(listener.Start(name, [&] {
        ++asked;
        return true;
    }));
    for (const std::string bytes : {std::string("new-window"), std::string("open /etc/passwd\n"),
                                    std::string("new-window\nnew-window\n").substr(0, 5), std::string(4096, 'x')})
        EXPECT_EQ(RawExchange(name, bytes), "") << bytes.substr(0, 20);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(RawExchange(name, "new-window\n"), "ok\n");
    EXPECT_EQ(asked.load(), 1);
    // Another data folder is another instance.
    EXPECT_FALSE(vt_instance::AskForNewWindow(UniqueName("elsewhere"), 5s));
}
