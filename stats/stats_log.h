// Appending rows to the chat's statistics logs (turn_stats.tsv, ctx_calibration.tsv) and the
// benchmark log: a header line whenever the file's last one differs, then the row.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "records/turn_stats.h"

namespace vt_stats {

// Appends `row` and an LF to `path` (created owner-only when missing). `header` and an LF go
// first when the file's last header line (found from its end) differs from `header` or it has
// none; with `header_confirmed` an existing file is taken to end under `header` already. A long
// file this process has not read before is searched only in its last 64 KiB: with no header
// there, `header` is written again rather than the whole file read. A file
// that does not end with an LF (a row cut short by a crash) gets one first, so the new row never
// joins a partial line. Everything goes out in one write on an appending descriptor. False when
// nothing was written: the file could not be read or opened.
bool AppendLogRow(const std::string& path, const std::string& header, const std::string& row,
                  bool header_confirmed = false);

// The end of a log for reading back its newest rows: at least the last `tail_bytes` from a line
// start, preceded by the file's first line and the header line in effect where that tail starts,
// so that the text parses like the whole file for those rows. `whole` tells that the text is the
// whole file. False when the file cannot be read.
bool ReadLogTail(const std::string& path, size_t tail_bytes, std::string& text, bool& whole);

// The newest `max_rows` records of a turn_stats.tsv, reading only as much of its end as they
// need. `ok` is false when the file cannot be read.
std::vector<TurnStats> ReadNewestTurnStats(const std::string& path, size_t max_rows, bool& ok);

// Local wall-clock time as "2025-03-07 14:05:09".
std::string LocalTimeText(std::time_t when);

}  // namespace vt_stats
