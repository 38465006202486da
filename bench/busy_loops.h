// Busy loops of the benchmark's own process, for figures taken on a loaded machine.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vt_bench {

// `threads` busy loops for as long as it lives, spread evenly over the CPUs this process may use:
// left to the scheduler, the loops crowd some cores and leave others lighter, and which of them a
// server's thread then lands on made one start of the same setting twice as fast as the next.
class BusyLoops {
public:
    explicit BusyLoops(unsigned threads)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        std::vector<int> cpus;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed))
                    cpus.push_back(c);
        for (unsigned i = 0; i < threads; ++i) {
            loops_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    n = n + 1;
            });
            if (!cpus.empty()) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpus[i % cpus.size()], &one);
                ::pthread_setaffinity_np(loops_.back().native_handle(), sizeof one, &one);
            }
        }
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

}  // namespace vt_bench
