// Helpers for tests that open real windows (run under Xvfb).
#pragma once

#include <functional>
#include <string>

#include <wx/gdicmn.h>
#include <wx/image.h>

namespace vt_test {

// Runs pending GUI events (and idle handlers) for about `ms` milliseconds.
void PumpEvents(int ms = 50);

// Runs GUI events until `done` returns true or `timeout_ms` passes; returns `done()`. The default
// deadline only ends a hung test: no loaded machine needs it.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 60000);

// Runs GUI events until `faults` says nothing (the state a test checks was reached) or
// `timeout_ms` passes; returns what `faults` says then, for the test to fail with what it saw.
// Geometry is read this way, never after a fixed pump: the toolkit and a window manager settle a
// window some time after it is shown or sized, later on a busy machine.
std::string PumpUntilSettled(const std::function<std::string()>& faults, int timeout_ms = 20000);

// Puts the pointer at (x, y) on the screen, over any window or none. The toolkit's own simulated
// move asks a window of this process for its scale and complains when none is open.
void MovePointer(int x, int y);

// The pixels the screen shows in `area` now, read from the display itself (the toolkit's screen
// context can hand back what it read the first time).
wxImage CaptureScreen(const wxRect& area);

}  // namespace vt_test
