// Result records of the file tools and the two chip formatters they share. A body returns one
// record by value; it failed exactly when `error` is not empty.
#pragma once

#include <chrono>
#include "app/base/byte_format.h"
#include <cstdint>
#include <string>
#include <vector>

struct FileToolResult {
    std::vector<std::string> chips;
    std::string body;
    std::string error;
    std::string body_language;
};

struct ReadResult : FileToolResult {
    // Inline-size threshold for the stored result; 0 keeps the framework's default.
    uint64_t inline_threshold = 0;
    // The body is the file's bytes, whole and unchanged.
    bool body_is_whole_file = false;
};

struct HashResult : FileToolResult {};
struct EditResult : FileToolResult {};
struct DeleteResult : FileToolResult {};
struct LsResult : FileToolResult {};
struct OpenResult : FileToolResult {};
struct MkdirResult : FileToolResult {};

// A written or copied file, presented as a card when `presented_path` is set.
struct PresentedWriteResult : FileToolResult {
    std::string presented_path;
    std::string presented_name;
    uint64_t size_bytes = 0;
    int32_t line_count = 0;
};
struct CopyResult : PresentedWriteResult {};
struct WriteResult : PresentedWriteResult {};

using ToolClock = std::chrono::steady_clock;


// Seconds since `start`, e.g. "0.42s" or "12.3s".
std::string VtElapsedChip(ToolClock::time_point start);
// The same text for a given number of seconds: two decimals below 10 (judged before rounding),
// else one.
std::string ElapsedSecondsText(double seconds);

// The first chips of a finished process: "cancelled", "timed out" or "exit N", then its duration.
std::vector<std::string> ProcessOutcomeChips(bool cancelled, bool timed_out, int exit_code, double seconds);
