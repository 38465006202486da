// Speed of the whole chat worker: a real request to the stand-in llama-server, which streams
// 100,000 small content chunks as fast as it can; reported as chunks per second (goal: 50,000).
// And its memory behind a reply that will not end: what it keeps of one is bounded by its cap.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/init.h>

#include "inference/chat_client.h"
#include "inference/chat_events.h"

extern char** environ;

namespace {

constexpr int kChunks = 100000;

// Counts deltas and waits for the final event of each request.
class CountingSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        const bool final = event->GetEventType() == wxEVT_ASSISTANT_COMPLETE ||
                           event->GetEventType() == wxEVT_ASSISTANT_ERROR;
        if (auto* cmd = dynamic_cast<vt::WorkerEvent*>(event)) {
            if (final)
                ok_ = event->GetEventType() == wxEVT_ASSISTANT_COMPLETE;
            if (final && ok_)
                text_bytes_ = cmd->GetString().length();
        }
        delete event;
        if (final) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            cv_.notify_all();
        }
    }
    bool WaitAndReset()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(120), [&] { return done_; });
        const bool ok = done_ && ok_;
        done_ = false;
        return ok;
    }
    size_t text_bytes_ = 0;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool ok_ = false;
};

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool Accepting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// The stand-in llama-server of this build on a free port, following `reply` (one chat answer
// of its scenario language) for every request; stopped when it ends.
class StandIn {
public:
    explicit StandIn(const std::string& reply)
    {
        std::signal(SIGPIPE, SIG_IGN);
        const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        dir_ = std::filesystem::temp_directory_path() / ("vt-worker-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string scenario = (dir_ / "scenario.json").string();
        std::ofstream(scenario) << R"({"routes":{"POST /v1/chat/completions":[)" << reply << "]}}";
        ::setenv("VT_STANDIN_SCENARIO", scenario.c_str(), 1);
        const int port = FreePort();
        url_ = "http://127.0.0.1:" + std::to_string(port);
        std::string program = (bin / "llama-server").string(), port_flag = "--port", port_text = std::to_string(port);
        char* argv[] = {program.data(), port_flag.data(), port_text.data(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        for (int i = 0; pid_ > 0 && i < 2000 && !Accepting(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandIn()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool started() const { return pid_ > 0; }
    const std::string& url() const { return url_; }

private:
    std::filesystem::path dir_;
    std::string url_;
    pid_t pid_ = -1;
};

// This process's peak resident size so far, in kB.
long PeakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

const std::string kBody = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";

void BM_ChatWorkerAgainstStandIn(benchmark::State& state)
{
    static wxInitializer wx;
    const StandIn server(std::string(R"({"batch_bytes":65536,"chat":{"content_repeat":{"text":"tok ","count":)") +
                         std::to_string(kChunks) + R"(},"finish_reason":"stop","usage":true,"timings":true}})");
    if (!server.started()) {
        state.SkipWithError("cannot start bin/llama-server");
        return;
    }
    CountingSink sink;
    ChatClient client(&sink, sink.alive);
    uint64_t id = 0;
    int64_t chunks = 0;
    for (auto _ : state) {
        if (!client.SendMessage("m", server.url(), kBody, ++id) || !sink.WaitAndReset()) {
            state.SkipWithError("request failed");
            break;
        }
        client.ResetStreamingState();
        chunks += kChunks;
    }
    state.SetItemsProcessed(chunks);
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatWorkerAgainstStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A model that will not stop: some 16 MB of numbered pieces, of which the worker keeps its reply
// cap. Reported: the text the completion carries (at most the cap) and how far the process's
// peak resident size rose over the first such reply (goal: under 64 MB).
void BM_ReplyPastTheCap(benchmark::State& state)
{
    static wxInitializer wx;
    const StandIn server(R"({"batch_bytes":65536,"chat":{"content_repeat":{"text":"piece {n} of an answer that goes )"
                         R"(on, ","count":400000},"finish_reason":"stop","done":true}})");
    if (!server.started()) {
        state.SkipWithError("cannot start bin/llama-server");
        return;
    }
    CountingSink sink;
    ChatClient client(&sink, sink.alive);
    uint64_t id = 0;
    const long before = PeakKilobytes();
    for (auto _ : state) {
        if (!client.SendMessage("m", server.url(), kBody, ++id) || !sink.WaitAndReset()) {
            state.SkipWithError("request failed");
            break;
        }
        client.ResetStreamingState();
    }
    state.counters["reply_bytes_kept"] = static_cast<double>(sink.text_bytes_);
    state.counters["peak_rss_rise_MB"] = static_cast<double>(PeakKilobytes() - before) / 1024.0;
}
BENCHMARK(BM_ReplyPastTheCap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
