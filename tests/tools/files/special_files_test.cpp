// Pipes, sockets and devices never block a reading body: each call runs on its own thread with a
// deadline, so a regression fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <functional>
#include <future>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/hash.h"
#include "tools/files/open.h"
#include "tools/files/read.h"
#include "tools/files/read_head.h"
#include "tools/files/read_range.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

// Runs `body` on a detached thread; nullopt when it has not answered within five seconds.
std::optional<FileToolResult> WithDeadline(std::function<FileToolResult()> body)
{
    // The thread may outlive this call, so the promise is shared with it. If it lived on this
    // stack, a late answer would write to a destroyed object.
    auto done = std::make_shared<std::promise<FileToolResult>>();
    std::future<FileToolResult> answer = done->get_future();
    // Detached because joining a blocked thread would hang the test. A future from std::async
    // would not help, since its destructor waits for the task.
    std::thread([done, body = std::move(body)] { done->set_value(body()); }).detach();
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

TEST(SpecialFiles, ReadingBodiesRefuseAtOnce)
{
    vt_test::ChatWorkspace ws;
    const std::string fifo = ws.cwd + "/pipe.txt";
    // Opening a pipe for reading normally blocks until a writer appears, and this one never gets a
    // writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string socket_path = ws.cwd + "/sock.png";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating NUL
    // that the copy below includes.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket's entry in the file system; nobody needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ws.Write("abc.txt", "abc");

    const ToolContext ctx = ws.ctx;
    // /dev/zero can be opened at once but never ends, so a body that read to the end would never
    // return.
    for (const std::string& path : {fifo, socket_path, std::string("/dev/zero")}) {
        const std::string refusal = "Not a regular file (pipe, socket or device): " + path;
        // The lambdas capture by value, so each holds its own copy of path and ctx if its thread
        // runs past the deadline. The cast brings the different result types to the one
        // WithDeadline returns.
        const std::pair<const char*, std::function<FileToolResult()>> bodies[] = {
            {"read", [=] { return FileToolResult(ReadFile(path, ctx)); }},
            {"read_head", [=] { return FileToolResult(ReadFileHead(path, ctx, 0)); }},
            {"read_range", [=] { return FileToolResult(ReadFileRange(path, ctx, 1, 5)); }},
            {"read_ranges", [=] { return FileToolResult(ReadFileRanges(path, ctx, {{1, 2}, {4, 5}})); }},
            {"hash", [=] { return FileToolResult(HashFile(path, ctx)); }},
            {"open", [=] { return FileToolResult(OpenFile(path, ctx, {})); }},
        };
        for (const auto& [name, body] : bodies) {
            const auto result = WithDeadline(body);
            // Must be an ASSERT, because the lines below dereference the optional.
            ASSERT_TRUE(result.has_value()) << name << " blocked on " << path;
            EXPECT_EQ(result->error, refusal) << name;
            EXPECT_EQ(ChipsBeforeElapsed(*result), (Chips{"failed"})) << name << " " << path;
        }
        // The second line of the argument names the file to compare with. Here only that one is
        // special, so abc.txt is still hashed and the refusal appears in the body as a skipped
        // comparison.
        const auto compared = WithDeadline([=] { return FileToolResult(HashFile("abc.txt\n" + path, ctx)); });
        ASSERT_TRUE(compared.has_value()) << "hash comparison blocked on " << path;
        EXPECT_NE(compared->body.find("Comparison skipped: " + refusal + "\n"), std::string::npos);
        EXPECT_EQ(ChipsBeforeElapsed(*compared), (Chips{"3 B", "no compare"}));
    }
    ::close(sock);
}

}  // namespace
