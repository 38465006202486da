// The agent trace: one JSON Lines file per agent loop in the logs folder's "agent_traces", one
// line per event the loop reports, with sizes and short previews in place of full outputs and the
// time each tool call took from its dispatch to its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "agent/agent_events.h"

// The JSON string form of `text` without the quotes, byte for byte: the quote, the backslash and
// bytes below 0x20 are escaped (\b \t \n \f \r, others as \u00xx in lower case); every other
// byte, 0x7F and UTF-8 sequences included, stays as it is.
std::string VtJsonEscape(std::string_view text);

// `text` itself up to `limit` bytes; longer texts are cut to `limit` bytes (possibly inside a
// UTF-8 character) and get "\n...[trace preview truncated, original bytes=N]".
std::string VtJsonPreview(std::string_view text, size_t limit);

namespace agent_trace {

inline constexpr size_t kPreviewLimit = 4096;

// "normal", "cancelled", ... "tool_failed_stop"; "unknown" for anything else.
const char* EndReasonName(AgentEndReason reason);

}  // namespace agent_trace

// The trace state of one window: the open file, its line counter and the pending dispatch.
// Traces start at "loop_begin" and end at "loop_end"; events between loops are not written.
// Every file is created exclusively: a name already taken (another window's trace of the same
// second) moves on to the next counter, so no trace ever overwrites another.
class AgentTraceLog {
public:
    using WallClock = std::function<std::time_t()>;
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // `folder` is where the traces go; it is created when a trace starts.
    explicit AgentTraceLog(std::string folder);
    ~AgentTraceLog();
    AgentTraceLog(const AgentTraceLog&) = delete;
    AgentTraceLog& operator=(const AgentTraceLog&) = delete;

    // Writes the event's line (starting or ending the trace as its kind says). Never fails its
    // caller: a folder or file that cannot be made leaves the loop untraced.
    void Append(const AgentEvent& event);

    // Makes the folder, advances the file counter and returns the next trace file's path.
    std::string NewPath();

    const std::string& path() const { return path_; }
    uint64_t file_counter() const { return fileCounter_; }

    // Replaceable clocks (tests fix them).
    WallClock wallClock;
    SteadyClock steadyClock;

private:
    void Start();
    void Close();
    void ClearDispatch();

    std::string folder_;
    std::string path_;
    int fd_ = -1;
    uint64_t fileCounter_ = 0;
    uint64_t lineCounter_ = 0;
    bool dispatchPending_ = false;
    std::chrono::steady_clock::time_point dispatchTime_{};
    std::string dispatchTool_;
    std::string dispatchSignature_;
    std::string dispatchCallId_;
};
