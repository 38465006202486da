// Generation and prompt speed of the real llama-server with generated models (128-token replies
// after a prompt of about 200 tokens) under the program's command line, against llama-server's own
// thread defaults and a sweep of -t / --poll settings, with busy loops of this process beside it:
// none, half the cores, as many as the cores and twice the cores. Each row reports the program's
// tokens/s, the best setting's, their ratio ("program_vs_best", goal at least 0.8 at every load),
// the same for the prompt ("prompt_vs_best"), and the load the program's rule saw ("load_seen",
// other work on the machine included). Three models, by the first argument: 0 the tiny test
// model (2.3 MB), 1 a small one (4 layers 256 wide, 14 MB), 2 a larger one (8 layers 512 wide,
// 100 MB); the second is the busy loops in half-cores (0 to 4). Needs a real llama-server:
// $VT_LLAMA_SERVER, bin/resources/llama-server or the copy the set-up caches in
// ~/.cache/vantorell. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/llama_server_path.h"
#include "server/server_command_line.h"
#include "tiny_gguf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Fixture {
    std::string server;
    std::vector<std::string> models;
    std::string slots;
    std::string error;

    Fixture()
    {
        static wxInitializer wx;  // the program's line asks the toolkit for the data folders
        server = vt_bench::FindLlamaServer();
        if (server.empty()) {
            error = "no llama-server (set VT_LLAMA_SERVER)";
            return;
        }
        const fs::path dir = fs::temp_directory_path() / ("vt-threads-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "slots");
        slots = (dir / "slots").string();
        const tiny_gguf::Options tiny;
        tiny_gguf::Options small;
        small.embedding = 256, small.layers = 4, small.feed_forward = 704;
        tiny_gguf::Options larger;
        larger.embedding = 512, larger.layers = 8, larger.feed_forward = 1408;
        for (const tiny_gguf::Options& options : {tiny, small, larger}) {
            models.push_back((dir / ("model-" + std::to_string(models.size()) + ".gguf")).string());
            if (!tiny_gguf::Write(models.back(), options, error))
                return;
        }
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

int FreePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

// The program's command line for model `model`, on `port`.
std::vector<std::string> ProgramLine(int port, size_t model)
{
    ServerCommandInputs in;
    in.serverPath = Shared().server;
    in.modelPath = Shared().models.at(model);
    in.kvSlotDir = Shared().slots;
    in.config.port = port;
    in.config.mtpEnabled = false;
    return BuildServerCommandLine(in, nullptr).argv;
}

// The same line without any thread or polling flag of the program's own.
std::vector<std::string> WithoutThreadFlags(const std::vector<std::string>& argv)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == "-t" || argv[i] == "-tb" || argv[i] == "--poll" || argv[i] == "--threads-batch") {
            ++i;
            continue;
        }
        out.push_back(argv[i]);
    }
    return out;
}

bool Get(int port, const std::string& path, int timeout_ms, std::string* body = nullptr)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(timeout_ms * 1000LL));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        if (body)
            *body = text;
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (...) {
        return false;
    }
}

struct Speeds {
    double generation = 0;  // tokens/s
    double prompt = 0;
};

// Speeds of one completion of `tokens` tokens, as the server times them; 0 on failure or when it
// takes longer than 10 seconds (a collapsed setting).
Speeds Generate(int port, int tokens = 128)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/completion");
        std::string prompt;
        for (int i = 0; i < 40; ++i)
            prompt += "Once upon a time ";
        const std::string body = R"({"prompt":")" + prompt + R"(","n_predict":)" + std::to_string(tokens) +
                                 R"(,"temperature":0,"ignore_eos":true,"cache_prompt":false})";
        request.setContentType("application/json");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        Poco::JSON::Object::Ptr reply = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        Poco::JSON::Object::Ptr timings = reply->getObject("timings");
        return {timings->getValue<double>("predicted_per_second"), timings->getValue<double>("prompt_per_second")};
    } catch (...) {
        return {};
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts `argv`, waits for it to be ready, returns the median speeds of three completions after
// a short one to warm up, and ends it.
Speeds Measure(std::vector<std::string> argv, int port)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    Speeds speeds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Get(port, "/health", 500) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Generate(port, 16).generation > 0) {
        // A setting that collapsed once is not waited for twice more.
        std::vector<double> generation, prompt;
        while (generation.size() < 3 && (generation.empty() || generation.back() > 0)) {
            const Speeds one = Generate(port);
            generation.push_back(one.generation);
            prompt.push_back(one.prompt);
        }
        speeds = {Median(generation), Median(prompt)};
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return speeds;
}

// `threads` busy loops for as long as it lives.
class BusyLoops {
public:
    explicit BusyLoops(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            loops_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~BusyLoops()
    {
        stop_ = true;
        for (std::thread& t : loops_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

// The program's thread flags on the line it builds now.
std::string ProgramThreadFlags(size_t model)
{
    const std::vector<std::string> argv = ProgramLine(0, model);
    std::string flags;
    for (size_t i = 0; i < argv.size(); ++i)
        if (argv[i] == "-t" || argv[i] == "-tb" || argv[i] == "--poll")
            flags += (flags.empty() ? "" : " ") + argv[i] + " " + argv[i + 1], ++i;
    return flags;
}

void BM_ServerThreads(benchmark::State& state)
{
    const auto model = static_cast<size_t>(state.range(0));
    if (!Shared().error.empty()) {
        state.SkipWithError(Shared().error.c_str());
        return;
    }
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const unsigned busyLoops = static_cast<unsigned>(state.range(1)) * cores / 2;
    std::vector<std::vector<std::string>> extras = {{}};  // llama-server's defaults
    std::vector<unsigned> counts = {1u, 2u, cores / 2, cores - 1};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (unsigned t : counts)
        extras.push_back({"-t", std::to_string(t)});
    for (unsigned t : {1u, 2u, cores / 2})
        extras.push_back({"-t", std::to_string(t), "--poll", "0"});
    for (auto _ : state) {
        const BusyLoops load(busyLoops);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loops are running
        const double loadSeen = MachineLoad();
        const std::string chosen = ProgramThreadFlags(model);
        // The program's line as it is, or with its thread flags replaced by `extra`.
        const auto run = [&](const std::vector<std::string>* extra) {
            const int port = FreePort();
            std::vector<std::string> argv = ProgramLine(port, model);
            if (extra) {
                argv = WithoutThreadFlags(argv);
                argv.insert(argv.end(), extra->begin(), extra->end());
            }
            return Measure(argv, port);
        };
        const auto label = [](const std::vector<std::string>& extra) {
            std::string flags;
            for (const std::string& e : extra)
                flags += (flags.empty() ? "" : " ") + e;
            return flags.empty() ? std::string("(llama-server defaults)") : flags;
        };
        double sweepBest = 0;
        size_t best = 0;
        for (size_t i = 0; i < extras.size(); ++i) {
            const Speeds speed = run(&extras[i]);
            std::fprintf(stderr, "  model %zu, %u busy: %-24s %8.0f tok/s, prompt %8.0f tok/s\n", model, busyLoops,
                         label(extras[i]).c_str(), speed.generation, speed.prompt);
            if (speed.generation > sweepBest)
                sweepBest = speed.generation, best = i;
        }
        // The sweep's winner is partly the luckiest of nine noisy runs; the program's line and the
        // winning setting are then timed head to head, alternating, three times each.
        std::vector<double> program, bestSetting, programPrompt, bestPrompt;
        for (int round = 0; round < 3; ++round) {
            const Speeds p = run(nullptr);
            const Speeds b = run(&extras[best]);
            program.push_back(p.generation), programPrompt.push_back(p.prompt);
            bestSetting.push_back(b.generation), bestPrompt.push_back(b.prompt);
        }
        const double ratio = Median(bestSetting) > 0 ? Median(program) / Median(bestSetting) : 0;
        const double promptRatio = Median(bestPrompt) > 0 ? Median(programPrompt) / Median(bestPrompt) : 0;
        std::fprintf(stderr, "  model %zu, %u busy (load seen %.0f): program (%s) %.0f tok/s; best %s %.0f tok/s; "
                     "%.2fx, prompt %.2fx\n", model, busyLoops, loadSeen, chosen.c_str(), Median(program),
                     label(extras[best]).c_str(), Median(bestSetting), ratio, promptRatio);
        state.SetLabel("program " + chosen + "; best " + label(extras[best]));
        state.counters["busy_loops"] = busyLoops;
        state.counters["load_seen"] = loadSeen;
        state.counters["program_tok_s"] = Median(program);
        state.counters["best_tok_s"] = Median(bestSetting);
        state.counters["program_vs_best"] = ratio;
        state.counters["prompt_vs_best"] = promptRatio;
    }
}
// Arguments: the model (0 tiny, 1 small, 2 larger) and the busy loops in half-cores.
BENCHMARK(BM_ServerThreads)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
