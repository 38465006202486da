// Helpers for tests that open real windows (run under Xvfb).
#pragma once

#include <functional>

namespace vt_test {

// Runs pending GUI events (and idle handlers) for about `ms` milliseconds.
void PumpEvents(int ms = 50);

// Runs GUI events until `done` returns true or `timeout_ms` passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 5000);

}  // namespace vt_test
