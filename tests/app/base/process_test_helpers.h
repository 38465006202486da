// Bounded waits on real children for the child-process tests: deadlines that only a hang
// reaches, never timers the tests depend on.
#pragma once

#include <string>

#include "tests/support/test_env.h"

namespace vt_test {

// True once `pid` has died: gone from /proc, or a zombie nobody collected yet.
inline bool ProcessDies(int pid)
{
    return WaitUntil([pid] {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t commEnd = stat.rfind(')');
        return stat.empty() || (commEnd != std::string::npos && commEnd + 2 < stat.size() &&
                                (stat[commEnd + 2] == 'Z' || stat[commEnd + 2] == 'X'));
    });
}

}  // namespace vt_test
