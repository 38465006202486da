// Reading a failed llama-server launch: the end of its log, advice for known causes, and
// whether the error points at multi-token prediction or the Jinja template engine.
#pragma once

#include <cstddef>
#include <string>

// The last `maxBytes` bytes of the file, starting at a line when the file is longer; empty
// when it cannot be read.
std::string ReadLogTail(const std::string& path, size_t maxBytes);

namespace server_log_hints {
// Advice for a known cause in the log tail, or empty.
std::string Explain(const std::string& tail);
}  // namespace server_log_hints

namespace startup_failure {
// The error (lower-cased) points at the multi-token-prediction arguments.
bool LooksLikeMtpFailure(const std::string& lower);
// The error (lower-cased) points at the chat-template engine.
bool LooksLikeTemplateFailure(const std::string& lower);
// A failed launch as the window shows it: its words (the first sentence and any advice), and in
// `details` the server's last error line and the end of its log (empty when the message quotes
// none), for the window to show behind a disclosure. The log keeps the whole text.
std::string ForTranscript(const std::string& message, std::string& details);
// What the windows say when a server that was ready has ended: its exit status (a code above 128
// is read as the signal that ended it) and the last few lines of its log tail.
std::string StoppedAfterReady(int exitCode, const std::string& logTail);
// A stopped server's text above split in two: its words (returned) and the log lines it names
// (in `lines`, empty when it names none), for the window to show them behind a disclosure.
std::string WithoutLogLines(const std::string& message, std::string& lines);
}  // namespace startup_failure
