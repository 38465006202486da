// Stand-in for llama.cpp's llama-server, used by tests: takes the real command line, serves
// HTTP on 127.0.0.1 at --port and answers as the test's scenario says (format in scenario.h).
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "http_io.h"
#include "lifecycle.h"
#include "scenario.h"

namespace {

standin::Options ParseArguments(int argc, char** argv)
{
    standin::Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--port")
            options.port = std::stoi(value);
        else if (arg == "-m" || arg == "--model")
            options.model = value;
        else if (arg == "--slot-save-path")
            options.slot_save_path = value;
        else if (arg == "--api-key")
            options.api_key = value;
    }
    return options;
}

void Serve(int fd, standin::Scenario* scenario)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    standin::Request request;
    try {
        if (standin::ReadRequest(fd, request)) {
            scenario->LogRequest(request);
            const std::optional<standin::Reply> lifecycle = standin::LifecycleReply(request);
            const standin::Reply reply = lifecycle ? *lifecycle : scenario->ReplyTo(request);
            if (!standin::WriteReply(fd, reply))
                scenario->LogClientGone(request);
            if (reply.exit_code >= 0) {
                std::fputs(reply.exit_log.c_str(), stderr);
                std::fflush(stderr);
                ::close(fd);
                std::_Exit(reply.exit_code);
            }
        }
    } catch (const std::exception& e) {
        // A scenario the stand-in cannot follow is the test's mistake: say so and answer 500.
        std::fprintf(stderr, "stand-in: %s %s: %s\n", request.method.c_str(), request.target.c_str(), e.what());
        standin::WriteReply(fd, standin::JsonReply(500, R"({"error":{"code":500,"message":"stand-in scenario error","type":"server_error"}})"));
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // A crash signal a test sends ends the stand-in as it ends llama-server, killed by the signal,
    // also in the sanitizer build, whose runtime would catch it, report and exit with a code.
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE})
        std::signal(crash, SIG_DFL);
    standin::StartLifecycle(argc, argv);
    const standin::Options options = ParseArguments(argc, argv);
    static standin::Scenario scenario;
    try {
        scenario.LoadFromEnvironment(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stand-in: cannot load the scenario: %s\n", e.what());
        return 1;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 128) != 0) {
        std::fprintf(stderr, "couldn't bind HTTP server socket, hostname: 127.0.0.1, port: %d\n", options.port);
        return 1;
    }
    std::printf("main: server is listening on http://127.0.0.1:%d - starting the main loop\n", options.port);
    std::fflush(stdout);
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread(Serve, fd, &scenario).detach();
    }
}
