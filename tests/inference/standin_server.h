// Starts the stand-in llama-server (bin/llama-server) on a free loopback port with a scenario
// for one test, waits until it accepts connections, and ends it when the test is over.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


#include "tests/support/test_env.h"

extern char** environ;

namespace vt_test {

class StandInServer {
public:
    // `scenario_json`: the scenario file's content (format at the top of
    // tests/programs/llama-server/scenario.h); empty for the default answers. Every "@LOG@" in
    // it is replaced by this server's request log path.
    explicit StandInServer(const std::string& scenario_json = "", std::vector<std::string> extra_args = {})
    {
        dir_ = MakeTempDir("standin");
        request_log_ = dir_ + "/requests.jsonl";
        if (!scenario_json.empty()) {
            std::string text = scenario_json;
            for (size_t at = text.find("@LOG@"); at != std::string::npos; at = text.find("@LOG@", at))
                text.replace(at, 5, request_log_);
            const std::string path = dir_ + "/scenario.json";
            WriteFile(path, text);
            ::setenv("VT_STANDIN_SCENARIO", path.c_str(), 1);
        } else {
            ::unsetenv("VT_STANDIN_SCENARIO");
        }
        port_ = FreePort();
        std::vector<std::string> args = {BinDir() + "/llama-server", "--port", std::to_string(port_),
                                         "-m", "/models/tiny.gguf"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        ready_ = WaitUntilAccepting();
    }

    ~StandInServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request log path to put into a scenario's "request_log".
    const std::string& RequestLogPath() const { return request_log_; }
    std::string RequestLog() const { return ReadFile(request_log_); }

    // Waits until the request log contains `text`; false when `timeout` passed first.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = vt_test::kPatience) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (RequestLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    bool WaitUntilAccepting()
    {
        const auto deadline = std::chrono::steady_clock::now() + vt_test::kPatience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_));
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            ::close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string dir_;
    std::string request_log_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vt_test
