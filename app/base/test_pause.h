// A stopping place for the crash tests, which kill the program with kill -9 inside a write.
#pragma once

#include <string_view>

// When the environment variable VANTORELL_TEST_PAUSE names `point`, writes this process's id to
// the file VANTORELL_TEST_PAUSE_MARK and waits there until the process is killed. Otherwise (the
// ordinary case) returns at once.
void VtTestPause(std::string_view point);
