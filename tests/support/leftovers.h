// Leftovers of killed writers, planted for the start-up clean-up tests: each row says where it
// lies, when its writer last wrote it and whether the clean-up must remove it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace vt_test {

// A process id no process has.
inline const std::string kDeadWriter = "2147480000";

// A writer still at work: the test's own process.
inline std::string LiveWriter()
{
    return std::to_string(::getpid());
}

// Before the program under test started, or still being written while it starts.
inline std::filesystem::file_time_type Before()
{
    return std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
}
inline std::filesystem::file_time_type During()
{
    return std::filesystem::file_time_type::clock::now() + std::chrono::hours(2);
}

struct Leftover {
    std::string path;
    std::filesystem::file_time_type written;
    bool removed;
};

// Writes the leftover's file with its time; `timed` (a folder above it) gets the same time.
inline bool Plant(const Leftover& leftover, const std::string& timed = {})
{
    if (!WriteFile(leftover.path, "half"))
        return false;
    std::filesystem::last_write_time(leftover.path, leftover.written);
    if (!timed.empty())
        std::filesystem::last_write_time(timed, leftover.written);
    return true;
}

}  // namespace vt_test
