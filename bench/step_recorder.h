// Runs a window bench's events as the application's own loop does, asleep in the loop's wait while
// nothing is due, and records what the GUI thread did in each step: each stretch of work between two
// waits of the loop. (A pump that never waits keeps the thread runnable all the time: under load
// the system then shares the processor out to it as to a busy loop, and a step stalls for tens of
// milliseconds in the run queue where the application's thread, woken from its wait, would not.)
// A step longer than the budget is kept, to catch it in the act: the event handlers that ran in it
// (by class, event and the window's own name for its handler) and where its time went besides the
// processor: waiting for one (the run queue of a loaded machine) or asleep outside the loop's wait
// (for the display server, the disk or a lock). Its time on the monotonic clock lets a profile
// taken meanwhile (`perf record -k CLOCK_MONOTONIC -g -p <pid>`) be cut to the long steps.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/window_bench.h"

namespace vt_bench {

class StepRecorder {
public:
    explicit StepRecorder(double budgetMs = 16.0) : budgetMs_(budgetMs)
    {
        schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (auto* app = dynamic_cast<BenchApp*>(wxTheApp)) {
            app_ = app;
            app_->onHandled = [this](const Handler& handler) {
                if (inStep_) current_.handlers.push_back(handler);
            };
        }
    }
    ~StepRecorder()
    {
        if (app_) app_->onHandled = nullptr;
        if (schedstat_ >= 0) ::close(schedstat_);
    }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

    // Runs the events until `done` holds (asked before each wait) or `timeoutMs` pass.
    void Run(const std::function<bool()>& done, int timeoutMs)
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        loop_ = &loop;
        done_ = done;
        deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        exiting_ = false;
        running_ = this;
        GPollFunc previous = g_main_context_get_poll_func(nullptr);
        poll_ = previous;
        g_main_context_set_poll_func(nullptr, &StepRecorder::Poll);
        // Asked once before the loop runs: what is already done does not wait for an event.
        if (!done_()) loop.Run();
        g_main_context_set_poll_func(nullptr, previous);
        running_ = nullptr;
        inStep_ = false;
        loop_ = nullptr;
    }

    // The window's own name of the handler running now (MyFrame::handlerProbe).
    void Probed(const std::string& name)
    {
        if (app_) app_->probe = name;
    }

    double LongestMs() const { return longest_; }

    // Follows the handler the window names `probe`: of the steps it ran in, the longest, and of
    // its own runs, the longest (0 while it has not run).
    void Watch(const std::string& probe) { watched_.push_back({probe}); }
    double LongestStepWithMs(const std::string& probe) const { return Watched(probe).step; }
    double LongestHandlerMs(const std::string& probe) const { return Watched(probe).handler; }

    // Counters of the row: the steps over the budget, and of the longest of them the share spent
    // on the processor, waiting for one and asleep.
    void Report(benchmark::State& state) const
    {
        state.counters["steps_over_budget"] = double(slow_.size());
        const auto worst = std::max_element(slow_.begin(), slow_.end(),
                                            [](const Step& a, const Step& b) { return a.wall < b.wall; });
        if (worst == slow_.end()) return;
        state.counters["worst_step_cpu_ms"] = worst->cpu;
        state.counters["worst_step_runq_ms"] = worst->runQueue;
        state.counters["worst_step_asleep_ms"] = worst->Asleep();
    }
    // Prints every step over the budget to stderr under `row`: when it began, where its time went
    // and the handlers that took at least a tenth of a millisecond (and of that, on the processor).
    void Print(const std::string& row) const
    {
        for (const Step& step : slow_) {
            std::string line = row + ": step of " + Fixed(step.wall) + " ms at " +
                               Fixed(std::chrono::duration<double>(step.start.time_since_epoch()).count(), 6) +
                               " s: cpu " + Fixed(step.cpu) + ", run queue " + Fixed(step.runQueue) + ", asleep " +
                               Fixed(step.Asleep()) + ";";
            // Handlers under a tenth of a millisecond, by name: how many and their sum.
            std::map<std::string, std::pair<int, double>> small;
            for (const Handler& h : step.handlers) {
                if (h.ms < 0.1) {
                    auto& [count, ms] = small[h.Name()];
                    ++count;
                    ms += h.ms;
                    continue;
                }
                line += " " + h.Name() + " " + Fixed(h.ms) + " (cpu " + Fixed(h.cpuMs) + ")";
            }
            for (const auto& [name, sum] : small)
                line += " (+" + std::to_string(sum.first) + "x " + name + " " + Fixed(sum.second) + ")";
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    using Handler = BenchApp::Handled;
    struct Step {
        Clock::time_point start;
        double wall = 0;
        double cpu = 0;
        double runQueue = 0;
        std::vector<Handler> handlers;

        double Asleep() const { return std::max(0.0, wall - cpu - runQueue); }
    };

    // The loop's wait: the step before it ends, the next begins when it returns. The wait lasts
    // 20 ms at most, so that `done` and the deadline are asked again.
    struct WatchedProbe {
        std::string probe;
        double step = 0;
        double handler = 0;
    };
    const WatchedProbe& Watched(const std::string& probe) const
    {
        static const WatchedProbe none;
        for (const WatchedProbe& w : watched_)
            if (w.probe == probe) return w;
        return none;
    }

    static gint Poll(GPollFD* fds, guint count, gint timeout)
    {
        StepRecorder& self = *running_;
        self.EndStep();
        if (!self.exiting_ && (self.done_() || Clock::now() >= self.deadline_)) {
            self.exiting_ = true;
            self.loop_->ScheduleExit();
        }
        if (self.exiting_) {
            timeout = 0;
        } else if (timeout < 0 || timeout > 20) {
            timeout = 20;
        }
        const gint ready = self.poll_(fds, count, timeout);
        self.BeginStep();
        return ready;
    }

    void BeginStep()
    {
        current_.handlers.clear();
        ReadSchedstat(startCpu_, startWait_);
        current_.start = Clock::now();
        inStep_ = true;
    }
    void EndStep()
    {
        if (!inStep_) return;
        inStep_ = false;
        const double wall = Ms(Clock::now() - current_.start);
        longest_ = std::max(longest_, wall);
        for (WatchedProbe& w : watched_) {
            for (const Handler& h : current_.handlers) {
                if (h.probe != w.probe) continue;
                w.step = std::max(w.step, wall);
                w.handler = std::max(w.handler, h.ms);
            }
        }
        if (wall <= budgetMs_) return;
        uint64_t cpu = startCpu_;
        uint64_t wait = startWait_;
        ReadSchedstat(cpu, wait);
        current_.wall = wall;
        current_.cpu = double(cpu - startCpu_) / 1e6;
        current_.runQueue = double(wait - startWait_) / 1e6;
        slow_.push_back(current_);
    }

    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    static std::string Fixed(double v, int digits = 2)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", digits, v);
        return text;
    }
    // The thread's time on a processor and waiting for one, in ns.
    void ReadSchedstat(uint64_t& cpu, uint64_t& wait) const
    {
        char text[96] = {};
        if (schedstat_ < 0 || ::pread(schedstat_, text, sizeof text - 1, 0) <= 0) return;
        char* end = nullptr;
        cpu = std::strtoull(text, &end, 10);
        wait = std::strtoull(end, nullptr, 10);
    }

    // The recorder whose loop runs (the poll hook has no argument of its own).
    static inline StepRecorder* running_ = nullptr;

    double budgetMs_;
    BenchApp* app_ = nullptr;
    int schedstat_ = -1;
    wxEventLoopBase* loop_ = nullptr;
    std::function<bool()> done_;
    Clock::time_point deadline_;
    bool exiting_ = false;
    GPollFunc poll_ = nullptr;
    bool inStep_ = false;
    Step current_;
    uint64_t startCpu_ = 0;
    uint64_t startWait_ = 0;
    double longest_ = 0;
    std::vector<Step> slow_;
    std::vector<WatchedProbe> watched_;
};

}  // namespace vt_bench
