// Persistent Python kernels with Debian's python3: a warm exec round trip, a new kernel made
// ready, a reply with both streams at their cap read, parsed and carded, ten seconds of a print
// loop against the capture cap, and the shutdown of five live kernels. Run by hand:
//   build/bin/py_session_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/base/vt_process.h"
#include "bench/conversation_fixture.h"
#include "tests/support/test_env.h"
#include "tools/python/py_session.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_env.h"

namespace {

// Resident size of this process in kB, taken from the VmRSS line; 0 when that line can't be read.
// The offset 6 skips "VmRSS:", and atol passes over the blanks and stops at the unit.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Sets the runtime candidates before any interpreter is looked up, so callers run it first, even
// where they drop the returned path. Repeated calls are harmless: create_directories accepts a
// folder that exists.
std::string Workspace()
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    const std::string dir = vt_bench::Home().Dir() + "/Workspace";
    std::filesystem::create_directories(dir);
    return dir;
}

// Hands back an empty pointer after printing the reason when the spawn fails. The cancel flag is
// local and stays false, so the spawn is not cancelled from here.
std::shared_ptr<PySession> NewKernel()
{
    std::atomic<bool> cancel{false};
    std::string error;
    auto session = SpawnSession(Workspace(), Workspace(), cancel, {}, {}, error);
    if (!session)
        std::fprintf(stderr, "no kernel: %s\n", error.c_str());
    return session;
}

// Uses up one request id and one exec count per call. The code is pasted into the JSON string as
// it is, so the caller must pass it already escaped: a line break has to arrive as backslash and
// n.
std::string ExecRequest(PySession& session, const std::string& code)
{
    ++session.exec_count;
    return "{\"id\":" + std::to_string(session.next_request_id++) + ",\"op\":\"exec\",\"code\":\"" + code + "\"}";
}

// Sorts its own copy, so the caller's samples keep their order. Needs at least one value. The
// index is p times the count, cut to a whole number and held to the last element: of 2,000 values
// 0.99 takes index 1980, and of 20 values 1.0 gives 20, held to 19, the maximum.
double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// Request written, reply read and parsed, on a kernel that already holds x.
void BM_WarmExecRoundTrip(benchmark::State& state)
{
    auto session = NewKernel();
    std::atomic<bool> cancel{false};
    std::string payload, error;
    // Defines x and takes its reply off the stream before timing; an unread reply would be taken
    // for the answer to the first timed request.
    WriteFrame(*session, ExecRequest(*session, "x = 41"), error);
    ReadFrame(*session, cancel, PyNowSeconds() + 10, payload, error);
    std::vector<double> ms;
    for (auto _ : state) {
        const double start = PyNowSeconds();
        // Read before ExecRequest advances the counter, so that this is the id the request carries
        // and the parser is given.
        const uint64_t id = static_cast<uint64_t>(session->next_request_id);
        WriteFrame(*session, ExecRequest(*session, "x + 1"), error);
        // The deadline is a point in time, not a duration: ten seconds from now.
        ReadFrame(*session, cancel, PyNowSeconds() + 10, payload, error);
        PySessionResult result;
        ParseExecReply(std::move(payload), id, result, error);
        ms.push_back((PyNowSeconds() - start) * 1000);
        benchmark::DoNotOptimize(result);
    }
    state.counters["p50_ms"] = Percentile(ms, 0.50);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
}
// With 2,000 samples the p99 is the value at index 1980, with 19 slower ones above it, so a single
// outlier doesn't decide it.
BENCHMARK(BM_WarmExecRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Spawn and handshake; the teardown is not timed.
void BM_NewKernelReady(benchmark::State& state)
{
    std::vector<double> ms;
    for (auto _ : state) {
        const double start = PyNowSeconds();
        auto session = NewKernel();
        ms.push_back((PyNowSeconds() - start) * 1000);
        state.PauseTiming();
        // Dropped by hand while the clock is paused; left to the end of the scope, the session
        // would be released after ResumeTiming and be timed.
        session.reset();
        state.ResumeTiming();
    }
    state.counters["p50_ms"] = Percentile(ms, 0.50);
    state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_NewKernelReady)->Iterations(20)->Unit(benchmark::kMillisecond);

// The interpreter alone, started as the kernel is but running nothing: what a new kernel pays to
// Python itself. BM_NewKernelReady less this is the kernel's own share (its script, the handshake).
void BM_InterpreterStartOnly(benchmark::State& state)
{
    // Called for its side effect: the candidates must be set before RunInterpreter is asked below.
    Workspace();
    vt_process::Options options;
    options.argv = {vt_python::RunInterpreter(), "-X", "utf8", "-B", "-u", "-c", "pass"};
    std::vector<double> ms;
    for (auto _ : state) {
        const double start = PyNowSeconds();
        const vt_process::Result run = vt_process::Run(options);
        ms.push_back((PyNowSeconds() - start) * 1000);
        if (run.exitCode != 0)
            state.SkipWithError("the interpreter did not run");
    }
    state.counters["p50_ms"] = Percentile(ms, 0.50);
    state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_InterpreterStartOnly)->Iterations(20)->Unit(benchmark::kMillisecond);

// A reply carrying 4 MiB on each stream (as the kernel sends it at the cap), read from a file
// standing in for the kernel's output, parsed and carded.
void BM_CappedReplyReadParsedCarded(benchmark::State& state)
{
    // The escapes are doubled so that the text holds JSON escapes, which the parser has to undo
    // throughout both streams.
    const std::string line = "The quarterly \\\"figures\\\" rose by a fifth\\tafter the change.\\n";
    std::string stream;
    while (stream.size() < (4u << 20))
        stream += line;
    stream.resize(4u << 20);
    // A cut between a backslash and its letter would leave a backslash that escapes the closing
    // quote. The present line is 62 bytes, so 4,194,304 bytes end four characters into a repeat
    // and nothing is stripped; a changed line may need it.
    while (stream.back() == '\\')
        stream.pop_back();
    const std::string payload = "{\"id\":1,\"ok\":true,\"stdout\":\"" + stream + "\",\"stderr\":\"" + stream +
                                "\",\"stdout_truncated\":true,\"stderr_truncated\":true}";
    const std::string path = vt_bench::Home().Dir() + "/reply.frame";
    // The frame is a header with the payload's length in bytes, a line break, then the payload.
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened for reading.
    std::ofstream(path, std::ios::binary) << "VTPY1 " << payload.size() << "\n" << payload;
    double worst = 0;
    double growth = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        PySession session;
        // Opened anew per iteration, so that each read starts at the frame's header.
        session.stdout_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::atomic<bool> cancel{false};
        std::string error;
        const long before = vt_test::PeakResidentKb(true);
        const double start = PyNowSeconds();
        {
            // These buffers die at the end of the inner block, before the clock is read, so
            // freeing them counts in the manual times.
            std::string read;
            ReadFrame(session, cancel, PyNowSeconds() + 60, read, error);
            PySessionResult result;
            ParseExecReply(std::move(read), 1, result, error);
            std::string output, error_text;
            std::vector<std::string> tags;
            BuildPySessionCardParts(result, output, error_text, tags);
            benchmark::DoNotOptimize(output);
            state.counters["truncated"] = result.truncated;
            state.counters["stdout_MiB"] = result.stdout_text.size() / 1048576.0;
        }
        worst = std::max(worst, (PyNowSeconds() - start) * 1000);
        // Kilobytes turned to bytes, over the payload's size: with a payload of about 8 MiB, a
        // growth of 16,384 kB gives about 2.
        growth = std::max(growth, (vt_test::PeakResidentKb(false) - before) * 1024.0 / payload.size());
        ms.push_back((PyNowSeconds() - start) * 1000);
    }
    state.counters["peak_growth_over_payload"] = growth;
    state.counters["p50_ms"] = Percentile(ms, 0.5);
    state.counters["payload_MiB"] = payload.size() / 1048576.0;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_CappedReplyReadParsedCarded)->Iterations(10)->Unit(benchmark::kMillisecond);

// Ten seconds of printing: the capture file stays near its cap and this program's memory flat.
void BM_PrintLoopTenSeconds(benchmark::State& state)
{
    for (auto _ : state) {
        auto session = NewKernel();
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::string error, payload;
        // The doubled backslash reaches the kernel as a JSON line break. The loop has no end, so
        // no reply is due and the read below runs until its deadline, which sets the ten seconds.
        WriteFrame(*session, ExecRequest(*session, "while True:\\n    print('x' * 1000)"), error);
        const long rss_before = ResidentKb();
        long rss_max = rss_before;
        uint64_t largest = 0;
        // The sampler alone writes largest and rss_max while it runs, and they are read after the
        // join, so they need no lock; done is atomic because both threads use it.
        std::thread sampler([&] {
            while (!done) {
                struct stat st;
                // A failed stat, as before the file exists, leaves the maximum as it was.
                if (::stat((session->dir + "/out.log").c_str(), &st) == 0)
                    largest = std::max<uint64_t>(largest, st.st_size);
                rss_max = std::max(rss_max, ResidentKb());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ReadFrame(*session, cancel, PyNowSeconds() + 10, payload, error);
        // Set before the join, which would otherwise wait forever. The join in turn comes before
        // the counters and the reset, since the sampler uses the session.
        done = true;
        sampler.join();
        state.counters["capture_max_MiB"] = largest / 1048576.0;
        state.counters["rss_growth_MiB"] = (rss_max - rss_before) / 1024.0;
        session.reset();
    }
}
BENCHMARK(BM_PrintLoopTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shutdown of a manager holding five live kernels: how long the calling thread is blocked.
void BM_ShutdownFiveKernels(benchmark::State& state)
{
    const std::string base = Workspace();
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<PythonSessionManager>(nullptr, std::weak_ptr<std::atomic<bool>>(), nullptr);
        for (int i = 0; i < 5; ++i) {
            const std::string dir = base + "/w" + std::to_string(i);
            std::filesystem::create_directories(dir);
            // Each start gets a folder of its own, w0 to w4, and is waited for before the next, so
            // no exec is still running when Shutdown is timed.
            manager->StartExec("1", dir, 0);
            while (manager->IsRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Shows how many kernels were really alive, without which the shutdown time can't be
        // judged.
        state.counters["live"] = manager->LiveKernelsForTesting().size();
        state.ResumeTiming();
        const double start = PyNowSeconds();
        manager->Shutdown();
        state.counters["shutdown_ms"] = (PyNowSeconds() - start) * 1000;
        state.PauseTiming();
        // Destroying the manager is kept out of the timing; Shutdown alone is measured.
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShutdownFiveKernels)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
