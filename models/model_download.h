// Downloading one model file over HTTPS into the models folder: a temporary file beside the
// destination, checks of what arrived (GGUF magic, announced and received sizes, size on disk),
// then a durable rename over the destination. The transfer is a plain function that reports
// through a sink; DownloadThread runs it on a worker thread for a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ChatRequestControl;

namespace vt_model_download {

inline constexpr size_t kPieceBytes = 65536;
// Progress is reported as bytes arrive, at most ten times a second.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

struct Request {
    std::string url;
    std::string destPath;
    // Where the body is written before the final rename; TempPathFor(destPath) when empty.
    std::string tempPath;
    int64_t expectedSize = 0;
    bool requireExactSize = false;
    // Connect, send and receive time-out.
    int timeoutSeconds = 60;
};

// Where the outcome of a transfer goes. Exactly one of Complete and Error follows the progress
// calls, or neither when the transfer was cancelled or Progress refused.
class Sink {
public:
    virtual ~Sink() = default;
    // "received|total" and the percentage; false stops the transfer silently (the owner is gone).
    virtual bool Progress(int64_t received, int64_t total, int percent) = 0;
    virtual void Complete(const std::string& destPath) = 0;
    virtual void Error(const std::string& message) = 0;
    // Each piece of the body once it is written, in order, on the transfer's writer thread (the
    // benchmark hashes here).
    virtual void Body(const char* /*data*/, size_t /*size*/) {}
    // Called once the body is complete, before the file is flushed to disk and renamed.
    virtual void Syncing() {}
};

// destPath + ".download." + process id + "." + a process-wide sequence number (from 1).
std::string TempPathFor(const std::string& destPath);

// The whole transfer, on the calling thread. `control` is the cancel flag: cancelling it also
// shuts the connection down, so a stalled read ends at once.
void Run(const Request& request, ChatRequestControl& control, Sink& sink);

// The user message for an HTTP failure status of `url` (the address that answered).
std::string HttpFailureMessage(int status, const std::string& reason, const std::string& url);
// The user message for a failed connection or transfer, from the library's own text.
std::string FriendlyDownloadError(const std::string& text);

// Renames the temporary file over the destination (flushed to disk first, the folder after);
// false with `error` "rename failed" (and the system's reason) when it could not be done.
bool PromoteDownloadUtf8(const std::string& tempPath, const std::string& destPath, std::string& error);
void QuietRemoveFileUtf8(const std::string& path);

// Removes "<file>.download.<pid>.<n>" files of processes that are no longer running, in
// `modelsDir` and its direct subfolders. Returns how many were removed.
int RemoveStaleDownloads(const std::string& modelsDir);

}  // namespace vt_model_download
