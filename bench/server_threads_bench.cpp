// Generation and prompt speed of the real llama-server with generated models (a reply of 128
// tokens after a prompt of about 680 tokens, as the server times them) under the program's own
// command line, beside llama-server's own thread defaults and a set of fixed -t / -tb / --poll
// settings, with busy loops of this process beside it, from none to twice the cores (each pinned to
// a CPU in turn), on whatever else the machine runs. Each row times every setting once a round, in
// another order each round, so that all of them see the same load; each is judged by its median.
// A row prints /proc/loadavg at its start and end, the load the program's rule read, each
// setting's medians, and the program against llama-server's defaults ("program_vs_default", goal at
// least 0.9) and against the fastest fixed setting ("program_vs_best", goal at least 0.8), for
// generation and prompts alike; the tiny model's prompt lasts a few time slices and is no measure,
// so its row leaves the prompt out. Models, by the first argument: 0 the tiny test model (2.3 MB),
// 1 a small one (4 layers 256 wide, 14 MB), 2 a larger one (8 layers 512 wide, 100 MB), 3 a large
// one (12 layers 1024 wide, 620 MB); the second is the busy loops in quarter-cores (0 to 8). Run
// under taskset for the rows of an affinity mask. Three rounds; $VT_THREADS_ROUNDS asks for more.
// $VT_THREADS_SHORT=1 is the short mode of the bench label's run: each start timed by a 32-token
// reply, given up sooner (see Replies). A row gives up the rounds it has not begun after
// $VT_THREADS_ROW_MINUTES (see RowLimit). Needs a real llama-server: $VT_LLAMA_SERVER,
// bin/resources/llama-server or the copy the set-up caches in ~/.cache/vantorell.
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The models of the rows, by the bench's first argument.
tiny_gguf::Options ModelOptions(size_t model)
{
    tiny_gguf::Options options;
    if (model == 1)
        options.embedding = 256, options.layers = 4, options.feed_forward = 704;
    else if (model == 2)
        options.embedding = 512, options.layers = 8, options.feed_forward = 1408;
    else if (model == 3)
        options.embedding = 1024, options.layers = 12, options.feed_forward = 2816;
    return options;
}
constexpr size_t kModels = 4;

struct Fixture {
    fs::path dir;
    std::string server;
    std::vector<std::string> models = std::vector<std::string>(kModels);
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
    }
    // The models come to 740 MB: each is written when a row first needs it, and each run leaves
    // nothing behind.
    ~Fixture()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
    // The path of model `model`, written on first use; empty with `error` set when it cannot be.
    const std::string& Model(size_t model)
    {
        if (models.at(model).empty()) {
            const std::string path = (dir / ("model-" + std::to_string(model) + ".gguf")).string();
            if (tiny_gguf::Write(path, ModelOptions(model), error))
                models[model] = path;
        }
        return models[model];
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

// The program's command line for model `model`, on `port`; `load`: the steady load its rule goes
// by (negative: the rule reads the machine itself).
std::vector<std::string> ProgramLine(int port, size_t model, double load = -1)
{
    ServerCommandInputs in;
    in.serverPath = Shared().server;
    in.modelPath = Shared().Model(model);
    in.kvSlotDir = Shared().slots;
    in.config.port = port;
    in.config.mtpEnabled = false;
    in.loadAverage = load;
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
// after `seconds`; the rounds of a row give each setting several starts, so one reply a start
// does. A collapsed setting costs its full time-outs, and on a machine busy with other work
// llama-server's own defaults spin at a few tokens a second: the full run's 128-token replies
// then wait 40 s. The short mode times 32 tokens and gives up after 4 s / 8 s, so that a run of
// its rows takes a minute or two rather than many.
struct Replies {
    int warm_seconds = 10;
    int tokens = 128;
    int seconds = 40;
    size_t replies = 1;
};

const Replies& Timing()
{
    static const Replies timing = [] {
        const char* env = std::getenv("VT_THREADS_SHORT");
        return env && std::string(env) == "1" ? Replies {4, 32, 8, 1} : Replies {};
    }();
    return timing;
}

// The middle value; of an even count, the mean of the two middle ones (a setting whose last
// start the row's time limit cut off is not judged by the better of its two).
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// How long one row may take before it gives up the rounds not yet begun: $VT_THREADS_ROW_MINUTES,
// else 6 minutes (3 in the short mode). Every collapsed setting waits out its time-outs.
std::chrono::seconds RowLimit()
{
    const char* env = std::getenv("VT_THREADS_ROW_MINUTES");
    const int minutes = env ? std::atoi(env) : 0;
    const char* shortMode = std::getenv("VT_THREADS_SHORT");
    return std::chrono::minutes(minutes > 0 ? minutes : shortMode && std::string(shortMode) == "1" ? 3 : 6);
}

// Rounds of a row: $VT_THREADS_ROUNDS, 3 when unset.
int Rounds()
{
    const char* env = std::getenv("VT_THREADS_ROUNDS");
    const int rounds = env ? std::atoi(env) : 0;
    return rounds > 0 ? rounds : 3;
}

// The machine's own averages, as the kernel keeps them, for the row's record.
std::string FirstLineOf(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        return "?";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string text = read ? line : "?";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}
double OneMinute() { return std::atof(FirstLineOf("/proc/loadavg").c_str()); }

// A reading as the row's record shows it.
std::string Describe(const LoadReading& r)
{
    char text[256];
    std::string stretches;
    for (const double s : r.stretches)
        stretches += (stretches.empty() ? "" : " ") + std::to_string(s).substr(0, 4);
    std::snprintf(text, sizeof text, "stretches [%s], minute %.1f, five %.1f, waiting %.2f (10 s: %.2f): steady %.1f",
                  stretches.c_str(), r.minute, r.fiveMinutes, r.waiting, r.waitingTenSeconds, SteadyLoad(r));
    return text;
}

// One setting of a row: the program's own line (its rule reads the machine at each start), or the
// program's line with its thread flags replaced by `flags` (none: llama-server's defaults).
struct Setting {
    std::string label;
    std::vector<std::string> flags;
    bool program = false;
    std::vector<Speeds> timed;
};

std::vector<Setting> Settings(unsigned cores)
{
    std::vector<Setting> settings = {{"the program's own", {}, true}, {"llama-server defaults", {}}};
    const auto add = [&](std::vector<std::string> flags) {
        std::string label;
        for (const std::string& f : flags)
            label += (label.empty() ? "" : " ") + f;
        if (std::none_of(settings.begin(), settings.end(), [&](const Setting& s) { return s.label == label; }))
            settings.push_back({label, std::move(flags)});
    };
    // A thread on each core is llama-server's own default when no mask leaves out some.
    const auto machineCores = static_cast<unsigned>(MachineCoreCount());
    for (const unsigned t : {1u, 2u, cores / 2, cores - 1, cores})
        if (t >= 1 && t != machineCores)
            add({"-t", std::to_string(t)});
    for (const unsigned t : {2u, cores / 2})
        if (t >= 2)
            add({"-t", std::to_string(t), "--poll", "0"});
    add({"-t", "1", "-tb", std::to_string(2 * cores), "--poll", "0"});
    return settings;
}

void BM_ServerThreads(benchmark::State& state)
{
    const auto model = static_cast<size_t>(state.range(0));
    if (Shared().error.empty())
        Shared().Model(model);
    if (!Shared().error.empty()) {
        state.SkipWithError(Shared().error.c_str());
        return;
    }
    // The CPUs this process may run on (taskset), as the program's rule counts them.
    const unsigned cores = std::max<unsigned>(2, static_cast<unsigned>(AllowedCpus().size()));
    const unsigned busyLoops = static_cast<unsigned>(state.range(1)) * cores / 4;
    // The tiny model's prompt is over within a few time slices: its figures are left out.
    const bool promptCounts = model > 0;
    const auto gen = [](const Speeds& s) { return s.generation; };
    const auto prompt = [](const Speeds& s) { return s.prompt; };
    for (auto _ : state) {
        const Clock::time_point rowStart = Clock::now(), deadline = rowStart + RowLimit();
        const std::string loadBefore = FirstLineOf("/proc/loadavg");
        const std::string pressureBefore = FirstLineOf("/proc/pressure/cpu");
        const double minuteBefore = OneMinute();
        const vt_bench::BusyLoops load(busyLoops);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loops are running
        std::vector<Setting> settings = Settings(cores);
        std::vector<std::string> chosen, readings;
        int rounds = 0;
        for (int round = 0; round < Rounds() && Clock::now() < deadline; ++round, ++rounds)
            for (size_t k = 0; k < settings.size(); ++k) {
                Setting& s = settings[(k + static_cast<size_t>(round)) % settings.size()];
                const int port = FreePort();
                std::vector<std::string> argv;
                if (s.program) {
                    // The program's reading, kept for the row's record, and its line from it.
                    const LoadReading reading = ReadLoad();
                    argv = ProgramLine(port, model, SteadyLoad(reading));
                    readings.push_back(Describe(reading));
                    if (const std::string flags = ThreadFlags(argv);
                        std::find(chosen.begin(), chosen.end(), flags) == chosen.end())
                        chosen.push_back(flags);
                } else {
                    argv = WithoutThreadFlags(ProgramLine(port, model, 0));
                    argv.insert(argv.end(), s.flags.begin(), s.flags.end());
                }
                // A start the row's time limit cut short is no figure of the setting's.
                if (const Speeds one = Measure(argv, port, deadline); Clock::now() < deadline || one.generation > 0)
                    s.timed.push_back(one);
            }
        const std::string loadAfter = FirstLineOf("/proc/loadavg");
        const auto median = [](const Setting& s, auto key) {
            std::vector<double> v;
            for (const Speeds& one : s.timed)
                v.push_back(key(one));
            return Median(v);
        };
        // The fastest fixed setting (llama-server's defaults among them).
        const auto fastest = [&](auto key) {
            size_t best = 1;
            for (size_t i = 1; i < settings.size(); ++i)
                best = median(settings[i], key) > median(settings[best], key) ? i : best;
            return best;
        };
        const size_t bestGen = fastest(gen), bestPrompt = fastest(prompt);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::string flags;
        for (const std::string& c : chosen)
            flags += (flags.empty() ? "" : " | ") + c;
        std::fprintf(stderr, "row: model %zu, %u CPUs allowed, %u busy loops, %d rounds, %.0f s; loadavg %s -> %s; %s\n",
                     model, cores, busyLoops, rounds, std::chrono::duration<double>(Clock::now() - rowStart).count(),
                     loadBefore.c_str(), loadAfter.c_str(), pressureBefore.c_str());
        for (const std::string& r : readings)
            std::fprintf(stderr, "  the program read %s\n", r.c_str());
        for (const Setting& s : settings) {
            std::string each;
            for (const Speeds& one : s.timed)
                each += " " + std::to_string(static_cast<int>(one.generation)) +
                        (promptCounts ? "/" + std::to_string(static_cast<int>(one.prompt)) : std::string());
            std::fprintf(stderr, "  %-30s gen %7.0f  prompt %7.0f tok/s   (by round:%s)\n",
                         (s.program ? s.label + " (" + flags + ")" : s.label).c_str(), median(s, gen),
                         promptCounts ? median(s, prompt) : 0.0, each.c_str());
        }
        const Setting& own = settings[0];
        const Setting& defaults = settings[1];
        std::fprintf(stderr, "  => generation: program %.0f, defaults %.0f (%.2fx), best %s %.0f (%.2fx)\n",
                     median(own, gen), median(defaults, gen), ratio(median(own, gen), median(defaults, gen)),
                     settings[bestGen].label.c_str(), median(settings[bestGen], gen),
                     ratio(median(own, gen), median(settings[bestGen], gen)));
        if (promptCounts)
            std::fprintf(stderr, "  => prompt: program %.0f, defaults %.0f (%.2fx), best %s %.0f (%.2fx)\n",
                         median(own, prompt), median(defaults, prompt),
                         ratio(median(own, prompt), median(defaults, prompt)), settings[bestPrompt].label.c_str(),
                         median(settings[bestPrompt], prompt), ratio(median(own, prompt), median(settings[bestPrompt], prompt)));
        state.SetLabel("program " + flags + "; best " + settings[bestGen].label +
                       (promptCounts ? "; best prompt " + settings[bestPrompt].label : std::string()) +
                       (rounds < Rounds() ? "; GAVE UP rounds at the time limit" : ""));
        state.counters["load_1min"] = minuteBefore;
        state.counters["busy_loops"] = busyLoops;
        state.counters["program_tok_s"] = median(own, gen);
        state.counters["default_tok_s"] = median(defaults, gen);
        state.counters["best_tok_s"] = median(settings[bestGen], gen);
        state.counters["program_vs_default"] = ratio(median(own, gen), median(defaults, gen));
        state.counters["program_vs_best"] = ratio(median(own, gen), median(settings[bestGen], gen));
        if (promptCounts) {
            state.counters["prompt_vs_default"] = ratio(median(own, prompt), median(defaults, prompt));
            state.counters["prompt_vs_best"] = ratio(median(own, prompt), median(settings[bestPrompt], prompt));
        }
    }
}
// Arguments: the model (0 tiny, 1 small, 2 larger, 3 large) and the busy loops in quarter-cores
// (none, half the cores, the cores, 1.25, one and a half, 1.75 and twice the cores).
BENCHMARK(BM_ServerThreads)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 2, 4, 5, 6, 7, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
