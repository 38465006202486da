// Agent trace lines: byte-exact JSON escaping, previews, the members of each event kind and the
// exclusive creation of each trace file.
#include "ui/main/agent_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/base/atomic_file.h"
#include "app/base/local_time.h"

// Builds one JSON line per agent event and appends it to the trace file of the current loop.
// Append is the entry point: a loop-begin event makes Start open a fresh file, later events add
// lines to it, and a loop-end event closes it after its own line. In between, a tool call leaves
// its time and identity in the dispatch fields, and the next result that consumes a dispatch turns
// them into a duration. The free helpers here do the escaping and the previews, so Append only
// decides which members a kind gets.
std::string VtJsonEscape(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        // The unsigned form matters: where char is signed, UTF-8 bytes would be negative, pass the
        // test for values below 0x20 and be escaped as control bytes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string VtJsonPreview(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    // The limit covers only the kept text, so the result is longer than the limit by the note.
    // With limit 4, "abcdef" becomes "abcd" plus a note naming 6 bytes.
    return std::string(text.substr(0, limit)) +
           "\n...[trace preview truncated, original bytes=" + std::to_string(text.size()) + "]";
}

namespace agent_trace {

const char* EndReasonName(AgentEndReason reason)
{
    switch (reason) {
    case AgentEndReason::kNormal: return "normal";
    case AgentEndReason::kCancelled: return "cancelled";
    case AgentEndReason::kIterationCap: return "iteration_cap";
    case AgentEndReason::kMalformedCap: return "malformed_cap";
    case AgentEndReason::kStreamError: return "stream_error";
    case AgentEndReason::kSendFailed: return "send_failed";
    case AgentEndReason::kLoopGuard: return "loop_guard";
    case AgentEndReason::kToolFailedStop: return "tool_failed_stop";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can
    // still warn when a new enumerator is not handled.
    return "unknown";
}

}  // namespace agent_trace

namespace {

// Tries before giving up on a free trace name.
constexpr int kMaxNameTries = 1000;

// The leading comma means the object must already hold a member. Only the value is escaped, so the
// name must be plain text that needs no escaping.
void AddString(std::string& line, const char* name, std::string_view value)
{
    line += ",\"";
    line += name;
    line += "\":\"";
    line += VtJsonEscape(value);
    line += '"';
}

void AddNumber(std::string& line, const char* name, uint64_t value)
{
    line += ",\"";
    line += name;
    line += "\":";
    line += std::to_string(value);
}

void AddBool(std::string& line, const char* name, bool value)
{
    line += ",\"";
    line += name;
    line += "\":";
    line += value ? "true" : "false";
}

bool CarriesBlock(uint32_t kind)
{
    // The last test is a range, so it also takes in every kind numbered between the two file
    // kinds; renumbering them changes which events get block members.
    return kind == AgentEvent::kToolOutput || kind == AgentEvent::kApprovalRequired ||
           kind == AgentEvent::kAgentStatus || kind == AgentEvent::kError ||
           (kind >= AgentEvent::kFileCreated && kind <= AgentEvent::kFileDeleted);
}

// Results that close a pending dispatch (approvals and status lines do not).
bool ConsumesDispatch(uint32_t kind)
{
    return CarriesBlock(kind) && kind != AgentEvent::kApprovalRequired && kind != AgentEvent::kAgentStatus;
}

}  // namespace

AgentTraceLog::AgentTraceLog(std::string folder)
    : wallClock([] { return std::time(nullptr); }),
      steadyClock([] { return std::chrono::steady_clock::now(); }),
      folder_(std::move(folder))
{
}

AgentTraceLog::~AgentTraceLog() { Close(); }

// The counter advances on every call, which is what gives Start a new name on each retry even
// within one second. A folder that cannot be made is not reported here; the open that follows
// fails instead.
std::string AgentTraceLog::NewPath()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::time_t now = wallClock();
    const std::string stamp = VtLocalTimeText(now, "%Y%m%d_%H%M%S");
    ++fileCounter_;
    return folder_ + "/agent_" + stamp + "_p0_" + std::to_string(fileCounter_) + ".jsonl";
}

// Can be called repeatedly: the descriptor becomes -1, so it is not closed twice. Clearing the
// path and descriptor also makes Append ignore events until the next loop begins. The file counter
// is kept.
void AgentTraceLog::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
    ClearDispatch();
}

// The dispatch time is left alone because it is read only while the pending flag is set.
void AgentTraceLog::ClearDispatch()
{
    dispatchPending_ = false;
    dispatchTool_.clear();
    dispatchSignature_.clear();
    dispatchCallId_.clear();
}

void AgentTraceLog::Start()
{
    // A loop that begins before the previous one ended still gets its own file, with line numbers
    // starting again at 1.
    Close();
    lineCounter_ = 0;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        std::string candidate = NewPath();
        // O_CREAT with O_EXCL makes the existence check and the creation one step, so two writers
        // cannot both get the same name.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = std::move(candidate);
            return;
        }
        // Only a taken name is worth another try. Other errors, such as a missing folder, would
        // meet the next name too, so the log stays closed.
        if (errno != EEXIST)
            return;
    }
}

void AgentTraceLog::Append(const AgentEvent& event)
{
    // Building strings can run out of memory and the replaceable clocks can throw, so the whole
    // body is guarded.
    try {
        // Must come before the open-file check, so that the begin event itself becomes the first
        // line of the new file.
        if (event.kind == AgentEvent::kLoopBegin)
            Start();
        if (path_.empty() || fd_ < 0)
            return;
        const auto now = steadyClock();
        bool withDuration = false;
        uint64_t durationMs = 0;
        // Decided before the line is built, and the flag drops at once, so one dispatch gives its
        // duration to a single result. Approval and status events in between leave it pending.
        if (ConsumesDispatch(event.kind) && dispatchPending_) {
            withDuration = true;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - dispatchTime_).count();
            // A replaced clock may run backwards; the clamp keeps a negative difference from
            // becoming a huge unsigned number.
            durationMs = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
            dispatchPending_ = false;
        }

        std::string line = "{\"ts\":\"" + VtUtcIsoText(wallClock()) + "\",\"seq\":" + std::to_string(++lineCounter_) +
                           ",\"event\":\"" + AgentEventKindName(event.kind) + "\"";
        if (event.kind == AgentEvent::kToolCall) {
            AddString(line, "tool", event.tool);
            AddString(line, "tool_call_id", event.tool_call_id);
            AddString(line, "signature", event.signature);
            AddString(line, "command_echo", VtJsonPreview(event.command_echo, agent_trace::kPreviewLimit));
            // One dispatch is remembered at a time: a second tool call before a result replaces
            // the first. The strings are copied because the result arrives in a later event.
            dispatchPending_ = true;
            dispatchTime_ = now;
            dispatchTool_ = event.tool;
            dispatchSignature_ = event.signature;
            dispatchCallId_ = event.tool_call_id;
        } else if (CarriesBlock(event.kind)) {
            const ToolBlock& block = event.block;
            AddString(line, "tool", block.title);
            AddString(line, "command_echo", VtJsonPreview(block.command_echo, agent_trace::kPreviewLimit));
            // Sizes stand in for the output and error texts, which keeps lines short however much
            // a tool printed.
            AddNumber(line, "body_bytes", block.output.size());
            AddNumber(line, "error_bytes", block.error.size());
            AddNumber(line, "presented_files", block.presented_files.size());
            AddBool(line, "requires_approval", block.requires_approval);
            AddBool(line, "start_expanded", event.start_expanded);
            line += ",\"chips\":[";
            for (size_t i = 0; i < block.chips.size(); ++i) {
                if (i)
                    line += ',';
                line += '"' + VtJsonEscape(block.chips[i]) + '"';
            }
            line += ']';
            // A dispatch at 1000 ms and a result at 1250 ms give duration_ms 250. The names are
            // cleared once written, as they belong to this result alone.
            if (withDuration) {
                AddNumber(line, "duration_ms", durationMs);
                AddString(line, "dispatch_tool", dispatchTool_);
                AddString(line, "dispatch_signature", dispatchSignature_);
                AddString(line, "dispatch_tool_call_id", dispatchCallId_);
                dispatchTool_.clear();
                dispatchSignature_.clear();
                dispatchCallId_.clear();
            }
        } else if (event.kind == AgentEvent::kTurnComplete) {
            AddNumber(line, "message_bytes", event.text.size());
        } else if (event.kind == AgentEvent::kLoopEnd) {
            AddString(line, "reason", agent_trace::EndReasonName(event.reason));
            AddNumber(line, "message_bytes", event.text.size());
        }
        line += "}\n";
        vt::WriteAll(fd_, line);
        // Closing waits until the end line is written, because Close gives up the descriptor.
        if (event.kind == AgentEvent::kLoopEnd)
            Close();
    } catch (...) {
        // Tracing never affects the turn.
    }
}
