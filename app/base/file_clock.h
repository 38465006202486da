// The clock the file system stamps files with. Comparing file times with it, rather than with
// the clock this process reads, stays sound when the two differ (a clock faked for the process,
// a file system served by another machine).
#pragma once

#include <cstdint>
#include <string>

namespace vt_file_clock {

// Now, in nanoseconds since the epoch: the change time of a nameless file made in `folder`, else
// in the temporary folder, else this process's coarse clock.
int64_t NowNs(const std::string& folder);

}  // namespace vt_file_clock
