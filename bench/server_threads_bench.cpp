// Generation and prompt speed of the real llama-server with generated models (128-token replies
// after a prompt of about 680 tokens) under the program's command line, against llama-server's own
// thread defaults and a sweep of -t / --poll settings, with busy loops of this process beside it,
// from none to twice the cores (each pinned to a CPU in turn). Each row reports the program's
// tokens/s, the best setting's, their ratio ("program_vs_best", goal at least 0.8 at every load),
// the same for the prompt ("prompt_vs_best"), the lowest and highest of the round-by-round
// ratios against the fastest other setting, and the load the program's rule saw ("load_seen",
// other work on the machine included). Three models, by the first argument: 0 the tiny test
// model (2.3 MB), 1 a small one (4 layers 256 wide, 14 MB), 2 a larger one (8 layers 512 wide,
// 100 MB); the second is the busy loops in quarter-cores (0 to 8). Medians of three alternating
// rounds; $VT_THREADS_ROUNDS asks for more. $VT_THREADS_SHORT=1 is the short mode of the bench
// label's run: the same rows, each setting timed by one short reply and given up sooner (see
// Replies). A row gives up what it has not timed after $VT_THREADS_ROW_MINUTES (see RowLimit).
// Needs a real llama-server: $VT_LLAMA_SERVER, bin/resources/llama-server or the copy the set-up
// caches in ~/.cache/vantorell.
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

#include "bench/busy_loops.h"
#include "bench/llama_server_path.h"
#include "server/machine_load.h"
#include "server/server_command_line.h"
#include "tiny_gguf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path dir;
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
        dir = fs::temp_directory_path() / ("vt-threads-bench-" + std::to_string(::getpid()));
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
    // The models come to 120 MB: each run leaves nothing behind.
    ~Fixture()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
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
// takes longer than `seconds` (a collapsed setting).
Speeds Generate(int port, int tokens, int seconds)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(seconds, 0));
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

// How one start of a setting is timed: a warm-up reply of 16 tokens, which also tells a collapsed
// setting (none within `warm_seconds`), then `replies` replies of `tokens` tokens, each given up
// after `seconds`. A collapsed setting costs its full time-outs, and on a machine busy with
// other work llama-server's own defaults spin at a few tokens a second: the full run's 128-token
// replies then wait 40 s each. The short mode times 32 tokens once and gives up after 4 s / 8 s,
// so that a run of its rows takes a minute or two rather than many.
struct Replies {
    int warm_seconds = 10;
    int tokens = 128;
    int seconds = 40;
    size_t replies = 3;
};

const Replies& Timing()
{
    static const Replies timing = [] {
        const char* env = std::getenv("VT_THREADS_SHORT");
        return env && std::string(env) == "1" ? Replies {4, 32, 8, 1} : Replies {};
    }();
    return timing;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

// Whole seconds left until `deadline`, at least one.
int SecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<int64_t>(1, left));
}

// Starts `argv`, waits for it to be ready, returns the median speeds of the timed completions
// after a short one to warm up (see Replies), and ends it. Nothing is started past `deadline`, and
// no wait runs beyond it.
Speeds Measure(std::vector<std::string> argv, int port, Clock::time_point deadline)
{
    if (Clock::now() >= deadline)
        return {};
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
    const auto ready = std::min(deadline, Clock::now() + std::chrono::seconds(60));
    while (!Get(port, "/health", 500) && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Sixteen tokens in 10 s tell a collapsed setting; the timed replies get longer, as one thread
    // of the larger model on a machine twice over busy needs about 7 s for 128 tokens.
    const Replies& timing = Timing();
    if (Clock::now() < deadline &&
        Generate(port, 16, std::min(timing.warm_seconds, SecondsLeft(deadline))).generation > 0) {
        // A setting that collapsed once is not waited for twice more.
        std::vector<double> generation, prompt;
        while (generation.size() < timing.replies && (generation.empty() || generation.back() > 0) &&
               Clock::now() < deadline) {
            const Speeds one = Generate(port, timing.tokens, std::min(timing.seconds, SecondsLeft(deadline)));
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

// The thread and polling flags of `argv`.
std::string ThreadFlags(const std::vector<std::string>& argv)
{
    std::string flags;
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-t" || argv[i] == "-tb" || argv[i] == "--poll")
            flags += (flags.empty() ? "" : " ") + argv[i] + " " + argv[i + 1], ++i;
    return flags;
}

// Whether two sets of thread flags run the same threads: -tb is -t when not given, --poll 50 when
// not given, and with one thread for both there is no pool whose waiting --poll could change.
// llama-server's defaults (no -t) match only themselves.
bool SameThreads(const std::string& a, const std::string& b)
{
    struct Threads {
        int generation = 0, batch = 0, poll = 50;
    };
    const auto parse = [](const std::string& flags) {
        Threads t;
        std::istringstream in(flags);
        std::string flag;
        int value = 0;
        bool batchGiven = false;
        while (in >> flag >> value) {
            if (flag == "-t")
                t.generation = value;
            else if (flag == "-tb")
                t.batch = value, batchGiven = true;
            else if (flag == "--poll")
                t.poll = value;
        }
        if (!batchGiven)
            t.batch = t.generation;
        if (t.generation == 1 && t.batch == 1)
            t.poll = 0;
        return t;
    };
    const Threads x = parse(a), y = parse(b);
    return x.generation == y.generation && x.batch == y.batch && x.poll == y.poll;
}

std::string Label(const std::vector<std::string>& extra)
{
    std::string flags;
    for (const std::string& e : extra)
        flags += (flags.empty() ? "" : " ") + e;
    return flags.empty() ? std::string("(llama-server defaults)") : flags;
}

// How long one row may take before it gives up the settings not yet timed: $VT_THREADS_ROW_MINUTES,
// else 15 minutes (4 in the short mode). A row of the larger model beside busy loops can
// otherwise run for most of an hour: every collapsed setting waits out its time-outs.
std::chrono::seconds RowLimit()
{
    const char* env = std::getenv("VT_THREADS_ROW_MINUTES");
    const int minutes = env ? std::atoi(env) : 0;
    return std::chrono::minutes(minutes > 0 ? minutes : Timing().replies == 1 ? 4 : 15);
}

// Rounds of the head-to-head timing: $VT_THREADS_ROUNDS, 3 when unset.
int Rounds()
{
    const char* env = std::getenv("VT_THREADS_ROUNDS");
    const int rounds = env ? std::atoi(env) : 0;
    return rounds > 0 ? rounds : 3;
}

// The indices of the `n` largest values of `key` over `speeds`, largest first; a setting that
// collapsed (0) is none of them.
template <class Key>
std::vector<size_t> Leaders(const std::vector<Speeds>& speeds, size_t n, Key key)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < speeds.size(); ++i)
        if (key(speeds[i]) > 0)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(speeds[a]) > key(speeds[b]); });
    order.resize(std::min(n, order.size()));
    return order;
}

void BM_ServerThreads(benchmark::State& state)
{
    const auto model = static_cast<size_t>(state.range(0));
    if (!Shared().error.empty()) {
        state.SkipWithError(Shared().error.c_str());
        return;
    }
    // The CPUs this process may run on (taskset), as the program's rule counts them.
    const unsigned cores = std::max<unsigned>(2, static_cast<unsigned>(AllowedCpus().size()));
    const unsigned busyLoops = static_cast<unsigned>(state.range(1)) * cores / 4;
    std::vector<std::vector<std::string>> extras = {{}};  // llama-server's defaults
    std::vector<unsigned> counts = {1u, 2u, cores / 2, cores - 1};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (unsigned t : counts)
        extras.push_back({"-t", std::to_string(t)});
    for (unsigned t : {1u, 2u, cores / 2})
        extras.push_back({"-t", std::to_string(t), "--poll", "0"});
    const auto gen = [](const Speeds& s) { return s.generation; };
    const auto prompt = [](const Speeds& s) { return s.prompt; };
    for (auto _ : state) {
        const Clock::time_point rowStart = Clock::now(), deadline = rowStart + RowLimit();
        const vt_bench::BusyLoops load(busyLoops);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loops are running
        const double loadSeen = MachineLoad();
        // The program's line as it is (its rule reads the load again), or with its thread flags
        // replaced by `extra`.
        std::vector<std::string> chosen;
        const auto run = [&](const std::vector<std::string>* extra) {
            const int port = FreePort();
            std::vector<std::string> argv = ProgramLine(port, model);
            if (extra) {
                argv = WithoutThreadFlags(argv);
                argv.insert(argv.end(), extra->begin(), extra->end());
            } else if (const std::string flags = ThreadFlags(argv);
                       std::find(chosen.begin(), chosen.end(), flags) == chosen.end()) {
                chosen.push_back(flags);
            }
            return Measure(argv, port, deadline);
        };
        std::vector<Speeds> sweep;
        for (const std::vector<std::string>& extra : extras) {
            sweep.push_back(run(&extra));
            std::fprintf(stderr, "  model %zu, %u busy: %-24s %8.0f tok/s, prompt %8.0f tok/s\n", model, busyLoops,
                         Label(extra).c_str(), sweep.back().generation, sweep.back().prompt);
        }
        // One sweep's winner is partly the luckiest of nine noisy runs. The two fastest settings
        // and the fastest at prompts are timed again beside the program's line in alternating
        // rounds (each round in another order), and each is judged by its median. A setting that
        // runs the threads of one timed already, the program's own included, is not timed twice:
        // the better median of two copies of one setting is only the luckier one.
        const std::string own = ThreadFlags(ProgramLine(0, model));
        std::vector<std::string> entrants = {own};  // the program's line first
        std::vector<const std::vector<std::string>*> lines = {nullptr};
        const auto enter = [&](const std::vector<size_t>& leaders, size_t upTo) {
            for (const size_t i : leaders) {
                if (entrants.size() >= upTo)
                    return;
                const std::string flags = Label(extras[i]);
                if (std::none_of(entrants.begin(), entrants.end(),
                                 [&](const std::string& e) { return SameThreads(e, flags); }))
                    entrants.push_back(flags), lines.push_back(&extras[i]);
            }
        };
        enter(Leaders(sweep, sweep.size(), gen), 3);
        enter(Leaders(sweep, sweep.size(), prompt), entrants.size() + 1);
        std::vector<std::vector<Speeds>> timed(entrants.size());
        for (int round = 0; round < Rounds(); ++round)
            for (size_t k = 0; k < entrants.size(); ++k) {
                const size_t e = (k + static_cast<size_t>(round)) % entrants.size();
                timed[e].push_back(run(lines[e]));
            }
        const auto median = [&](size_t e, auto key) {
            std::vector<double> v;
            for (const Speeds& s : timed[e])
                v.push_back(key(s));
            return Median(v);
        };
        const auto fastest = [&](size_t from, auto key) {
            size_t best = from;
            for (size_t e = from; e < entrants.size(); ++e)
                best = median(e, key) > median(best, key) ? e : best;
            return best;
        };
        const size_t bestGen = fastest(0, gen), bestPrompt = fastest(0, prompt);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        const double genRatio = ratio(median(0, gen), median(bestGen, gen));
        const double promptRatio = ratio(median(0, prompt), median(bestPrompt, prompt));
        // The spread: the program against the fastest other setting, round by round (rounds where
        // that setting collapsed left out).
        std::vector<double> rounds;
        const size_t rival = entrants.size() > 1 ? fastest(1, gen) : 0;
        for (size_t r = 0; r < timed[0].size(); ++r)
            if (timed[rival][r].generation > 0)
                rounds.push_back(ratio(timed[0][r].generation, timed[rival][r].generation));
        std::sort(rounds.begin(), rounds.end());
        if (rounds.empty())
            rounds.push_back(0);
        std::string flags;
        for (const std::string& c : chosen)
            flags += (flags.empty() ? "" : " | ") + c;
        const auto name = [&](size_t e) { return e == 0 ? std::string("the program's own") : entrants[e]; };
        std::fprintf(stderr, "  model %zu, %u busy (load seen %.0f): program (%s) %.0f tok/s, prompt %.0f; best %s %.0f "
                     "tok/s, %.2fx; against %s round by round %.2f-%.2f; best prompt %s %.0f tok/s, %.2fx\n", model,
                     busyLoops, loadSeen, flags.c_str(), median(0, gen), median(0, prompt), name(bestGen).c_str(),
                     median(bestGen, gen), genRatio, entrants[rival].c_str(), rounds.front(), rounds.back(),
                     name(bestPrompt).c_str(), median(bestPrompt, prompt), promptRatio);
        // Past the row's time limit the settings not yet timed count as collapsed: the row says
        // so, and its ratios stand on what was timed.
        const bool gaveUp = Clock::now() >= deadline;
        const double rowSeconds = std::chrono::duration<double>(Clock::now() - rowStart).count();
        if (gaveUp)
            std::fprintf(stderr, "  model %zu, %u busy: gave up after %.0f s (limit %lld s; VT_THREADS_ROW_MINUTES)\n",
                         model, busyLoops, rowSeconds, static_cast<long long>(RowLimit().count()));
        state.SetLabel(std::string(gaveUp ? "GAVE UP at the time limit; " : "") + "program " + flags + "; best " +
                       name(bestGen) + "; best prompt " + name(bestPrompt));
        state.counters["gave_up"] = gaveUp ? 1 : 0;
        state.counters["busy_loops"] = busyLoops;
        state.counters["load_seen"] = loadSeen;
        state.counters["program_tok_s"] = median(0, gen);
        state.counters["best_tok_s"] = median(bestGen, gen);
        state.counters["program_vs_best"] = genRatio;
        state.counters["rounds_lowest"] = rounds.front();
        state.counters["rounds_highest"] = rounds.back();
        state.counters["prompt_vs_best"] = promptRatio;
    }
}
// Arguments: the model (0 tiny, 1 small, 2 larger) and the busy loops in quarter-cores (none, half
// the cores, the cores, 1.25, one and a half, 1.75 and twice the cores).
BENCHMARK(BM_ServerThreads)
    ->ArgsProduct({{0, 1, 2}, {0, 2, 4, 5, 6, 7, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
