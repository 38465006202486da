// Phrase tests on start-up errors and the server log.
#include "server/startup_failure.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <string.h>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace {

// A plain, case-sensitive byte search that stops at the first hit. The phrases are in lower case,
// so callers have to lower-case the text first or real matches are missed.
bool ContainsAny(const std::string& text, std::initializer_list<const char*> phrases)
{
    for (const char* p : phrases)
        if (text.find(p) != std::string::npos)
            return true;
    return false;
}

}  // namespace

std::string ReadLogTail(const std::string& path, size_t maxBytes)
{
    // Opening at the end makes tellg() give the file size without a separate call.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    // Covers an empty file as well as a failed tellg(), which gives -1; without this the cast to
    // size_t below would turn -1 into a huge count.
    if (size <= 0)
        return {};
    const size_t count = std::min(static_cast<size_t>(size), maxBytes);
    std::string tail(count, '\0');
    in.seekg(size - static_cast<std::streamoff>(count));
    in.read(tail.data(), static_cast<std::streamsize>(count));
    if (in.bad())
        return {};
    // The file may have shrunk since its size was taken. Such a short read sets the eof and fail
    // bits but not the bad bit, so the bytes that did arrive are kept and the zero filling is cut
    // off.
    tail.resize(static_cast<size_t>(in.gcount()));
    // The read probably began in the middle of a line, so everything up to the first newline goes.
    // With maxBytes 12, the 15-byte file "aaaa\nbbbb\ncccc\n" is read as "aa\nbbbb\ncccc\n" and
    // returned as "bbbb\ncccc\n". A tail without a newline is kept as it is.
    if (static_cast<size_t>(size) > maxBytes) {
        const size_t newline = tail.find('\n');
        if (newline != std::string::npos)
            tail.erase(0, newline + 1);
    }
    return tail;
}

namespace server_log_hints {

// The causes are tried in a fixed order and the first match wins: architecture, then memory, then
// a damaged file. A log that names both a failed allocation and invalid magic therefore gets the
// memory advice.
std::string Explain(const std::string& tail)
{
    const std::string lower = vt_ascii::Lower(tail);
    static const std::string kArch = "unknown model architecture: '";
    if (const size_t at = lower.find(kArch); at != std::string::npos) {
        // Lower-casing keeps every byte in place, so the name is cut from the original text.
        const size_t start = at + kArch.size();
        const size_t end = tail.find('\'', start);
        const std::string name = end == std::string::npos ? std::string() : tail.substr(start, end - start);
        return "This model uses the '" + name +
               "' architecture, which the llama-server that Vantorell runs doesn't support yet. Models built on "
               "brand-new architectures need a newer llama.cpp release. The file itself is fine: keep it for a "
               "newer llama-server, or choose another model for now.";
    }
    if (ContainsAny(lower, {"out of memory", "failed to allocate", "unable to allocate"}))
        return "The model didn't fit in memory. Try a smaller download of the same model (a lower quant such as Q4 "
               "instead of Q8) or a shorter context length in Settings.";
    if (ContainsAny(lower, {"invalid magic", "failed to read magic", "tensor data is not within the file bounds"}))
        return "The model file looks damaged or incomplete. Delete it in Manage Models and download it again.";
    return {};
}

}  // namespace server_log_hints

namespace startup_failure {

// Decides in three steps whose order matters. A phrase that names the failure outright is enough,
// even beside template words. Otherwise any template word rules MTP out. What remains needs both a
// topic word and a failure word, anywhere in the text: "creating speculative implementation" alone
// is false, but true once "cuda error" also appears.
bool LooksLikeMtpFailure(const std::string& lower)
{
    if (ContainsAny(lower, {"failed to create mtp context", "failed to create draft context", "failed to initialize mtp",
                            "failed to initialize draft", "failed to load mtp", "failed to load draft model"}))
        return true;
    if (ContainsAny(lower, {"jinja", "chat template", "chat_template", "chat-template", "template compile",
                            "template parsing"}))
        return false;
    return ContainsAny(lower, {"draft-mtp", "mtp context", "mtp draft", "nextn_predict_layers",
                               "common_speculative_impl_draft_mtp", "creating speculative implementation"}) &&
           ContainsAny(lower, {"failed", "failure", "fatal", "error", "assert", "abort", "exception", "out of memory",
                               "not enough memory", "cannot allocate", "could not allocate", "cuda error"});
}

// One phrase is enough and no failure word is needed. A text with both "failed to load mtp" and
// "jinja" satisfies this test and LooksLikeMtpFailure, so a caller using both has to choose which
// to ask first.
bool LooksLikeTemplateFailure(const std::string& lower)
{
    return ContainsAny(lower, {"jinja", "chat template", "chat_template", "chat-template", "failed to parse template",
                               "failed to compile template", "template parsing", "template compile", "template error",
                               "unsupported chat template", "invalid chat template"});
}

namespace {

// ForTranscript splits at exactly these bytes; a message with a differently worded heading comes
// back whole, with empty details.
constexpr char kLogHeading[] = "\n\nLast log output:\n";
// Written by StoppedAfterReady and searched for by WithoutLogLines, so both must share it. It has
// no final newline because each log line is added with a newline in front.
constexpr char kStoppedLogHeading[] = "\n\nLast lines of its log:";
constexpr size_t kMaxErrorLine = 240;

// The last line of the tail that reads as an error, else its last line.
std::string LastErrorLine(const std::string& tail)
{
    std::string last;
    size_t end = tail.size();
    while (end > 0) {
        // Walks backwards with `end` just past the current line. In "a\nerror x\ndone\n" the first
        // pass sees the empty piece after the last newline, the second remembers "done" as the
        // fallback, and the third returns "error x".
        const size_t start = tail.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = TrimAsciiWhitespace(tail.substr(from, end - from));
        end = start == std::string::npos ? 0 : start;
        if (line.empty())
            continue;
        if (last.empty())
            last = line;
        // The words also match inside longer ones, so "fail" covers "failed" and "failure".
        if (ContainsAny(vt_ascii::Lower(line), {"error", "fail", "exception", "invalid", "unable", "cannot", "abort",
                                      "not found", "out of memory"}))
            return line;
    }
    return last;
}

}  // namespace

std::string ForTranscript(const std::string& message, std::string& details)
{
    // Cleared before the search so that no old text survives an early return; `details` must
    // therefore not be the same string as `message`.
    details.clear();
    const size_t at = message.find(kLogHeading);
    if (at == std::string::npos)
        return message;
    // sizeof counts the terminating zero, hence the 1 taken off.
    const std::string tail = message.substr(at + sizeof kLogHeading - 1);
    std::string line = LastErrorLine(tail);
    if (line.size() > kMaxErrorLine) {
        // Leaves 237 bytes, so that the line with its dots is exactly kMaxErrorLine long.
        line.resize(kMaxErrorLine - 3);
        line += "...";
    }
    if (!line.empty())
        details = "The server's last error line:\n" + line + "\n\nThe end of its log:\n" + TrimAsciiWhitespace(tail);
    // The words stay: the first sentence and any advice; the server's own lines go to the details.
    return message.substr(0, at);
}

std::string WithoutLogLines(const std::string& message, std::string& lines)
{
    const size_t at = message.find(kStoppedLogHeading);
    if (at == std::string::npos) {
        lines.clear();
        return message;
    }
    // The extra 1 skips the newline before the first log line, so "...log:\nA\nB" gives "A\nB".
    // The min keeps substr from throwing when the message ends right at the heading.
    lines = message.substr(std::min(message.size(), at + std::string_view(kStoppedLogHeading).size() + 1));
    return message.substr(0, at);
}

std::string StoppedAfterReady(int exitCode, const std::string& logTail)
{
    constexpr size_t kLines = 6;
    std::string status;
    // Codes 129 to 192 stand for signals 1 to 64: 137 becomes "ended by signal 9 (SIGKILL)". 128
    // and 193 are reported as plain exit statuses, and a negative code as unknown.
    if (exitCode > 128 && exitCode < 128 + 65) {
        const int signal = exitCode - 128;
        // Gives the name without "SIG", or null for a number that has none; then only the number
        // is shown.
        const char* name = ::sigabbrev_np(signal);
        status = "ended by signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    } else if (exitCode >= 0) {
        status = "exit status " + std::to_string(exitCode);
    } else {
        status = "exit status unknown";
    }
    std::vector<std::string> lines;
    size_t end = logTail.size();
    // Collects from the end until six lines are found. Blank lines don't count towards the six,
    // and inserting at the front restores the order of the log.
    while (end > 0 && lines.size() < kLines) {
        const size_t start = logTail.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = logTail.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.insert(lines.begin(), std::move(line));
        if (start == std::string::npos)
            break;
        end = start;
    }
    std::string text = "The local model server stopped (" + status +
                       "). Your next message will start it again.";
    // Without lines the heading is left out too, which is how WithoutLogLines knows that there is
    // nothing to split off.
    if (!lines.empty()) {
        text += kStoppedLogHeading;
        for (const std::string& line : lines)
            text += "\n" + line;
    }
    return text;
}

}  // namespace startup_failure
