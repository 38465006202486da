// Bounded waits on real children for the child-process tests: deadlines that only a hang
// reaches, never timers the tests depend on.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/test_env.h"

namespace vt_test {

// True once `pid` has died: gone from /proc, or a zombie nobody collected yet.
inline bool ProcessDies(int pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t commEnd = stat.rfind(')');
        if (stat.empty() || (commEnd != std::string::npos && commEnd + 2 < stat.size()
                             && (stat[commEnd + 2] == 'Z' || stat[commEnd + 2] == 'X')))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace vt_test
