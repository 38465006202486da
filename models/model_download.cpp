// The model file transfer and its messages.
#include "models/model_download.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/ascii_case.h"
#include "app/base/https_connect.h"
#include "app/base/path_text.h"
#include "app/base/utf8_scrub.h"
#include "inference/chat_request_control.h"
#include "models/download_file.h"
#include "models/model_get.h"
#include "models/model_url.h"
#include "models/piece_writer.h"

namespace vt_model_download {
namespace {

// Atomic because transfers on different threads can ask for temporary names at the same moment.
std::atomic<uint64_t> s_tempSeq{0};

// The body goes to disk in blocks of the temporary file's direct-write size; four of them
// (4 MiB) are read ahead of the disk write at most.
constexpr size_t kBlockBytes = DownloadFile::kGatherBytes;
constexpr size_t kWriterBlocks = 4;


// Reports to the sink unless the transfer was cancelled.
class Reporter {
public:
    Reporter(ChatRequestControl& control, Sink& sink) : control_(control), sink_(sink) {}
    void Error(const std::string& message)
    {
        if (!control_.IsCancelled())
            sink_.Error(message);
    }
    void Complete(const std::string& path)
    {
        if (!control_.IsCancelled())
            sink_.Complete(path);
    }
    // False means stop without a message, whether the control was cancelled or the sink refused;
    // Transfer simply returns on it.
    bool Progress(int64_t received, int64_t total)
    {
        if (control_.IsCancelled())
            return false;
        // Stays 0 when no total is known. With 50 of 200 bytes received it is 25, and the clamp
        // holds it at 100 if more arrives than the total promised.
        int percent = 0;
        if (total > 0)
            percent = static_cast<int>(std::clamp<int64_t>(received * 100 / total, 0, 100));
        return sink_.Progress(received, total, percent);
    }

private:
    ChatRequestControl& control_;
    Sink& sink_;
};

// Follows redirects until a 200 answer, streams that body through PieceWriter into the temporary
// file, checks it and renames it over the destination. Each failure found here is reported once
// and ends the function; a cancel or a refused Progress ends it without a word. Exceptions from
// the network library pass through to Run, which turns them into messages.
void Transfer(const Request& request, const std::string& tempPath, ChatRequestControl& control, Sink& sink,
              Reporter& report)
{
    std::string current = request.url;
    const Poco::Timespan timeout(request.timeoutSeconds, 0);
    // Nine requests at most: the first address plus eight redirects. A ninth redirect ends the
    // loop and reaches the "Too many redirects" message below it.
    for (int attempt = 0; attempt < 9; ++attempt) {
        if (control.IsCancelled())
            return;
        const Poco::URI uri(current);
        // Tested on every pass, so a redirect target is held to https before any connection to it
        // is opened.
        if (vt_ascii::Lower(uri.getScheme()) != "https") {
            report.Error(attempt == 0 ? "Use an https:// link. Plain http downloads are not allowed."
                                      : "The link redirected to a non-https address; download refused.");
            return;
        }
        // Lives for one pass only: each hop gets its own connection, and the old socket is
        // detached from the control before the next one is attached.
        ModelGet get(control);
        if (!get.Send(uri, timeout))
            return;
        const Poco::Net::HTTPResponse& response = get.Response();
        const int status = get.Status();
        if (IsRedirectStatus(status)) {
            if (!response.has("Location")) {
                report.Error("Redirect with no Location header");
                return;
            }
            // May be relative, so it is resolved against the address that just answered, not
            // against the one the user gave.
            current = RedirectTarget(current, response.get("Location"));
            continue;
        }
        if (status != 200) {
            report.Error(HttpFailureMessage(status, vt_utf8::Scrub(response.getReason()), current));
            return;
        }

        vt_https::BodyReader body(get.Session(), response);
        // The caller's size is only an estimate for the percentage unless requireExactSize is set.
        // For example, with 1000 expected and 1200 announced, a relaxed request goes on with a
        // total of 1200, while an exact one is refused before the temporary file is created. With
        // no announced length the total stays 1000 and announced stays -1, which turns off the
        // announced-length check after the loop.
        int64_t total = request.expectedSize;
        int64_t announced = -1;
        const int64_t length = body.ContentLength();
        if (request.requireExactSize) {
            if (length >= 0 && length != request.expectedSize) {
                report.Error("The server changed the file size between the check and the download (expected " +
                             std::to_string(request.expectedSize) + " bytes, now " + std::to_string(length) +
                             "). Nothing was saved. Try again.");
                return;
            }
            announced = length;
        } else if (length >= 0) {
            total = length;
            announced = length;
        }

        // Declared before the writer, whose callback holds a reference to it: locals are destroyed
        // in reverse order, so on every early return the writer goes first.
        DownloadFile file(tempPath);
        if (!file.Create()) {
            report.Error("Cannot create temporary file:\n" + tempPath);
            return;
        }
        // The body is read straight into whole aligned blocks, which the writer's thread puts
        // on disk without a copy and shows to the sink while the next block is read.
        PieceWriter writer(
            [&file, &sink](const char* data, size_t size) {
                // The sink sees a block only after its write succeeded, so whatever it computes
                // from Body covers written bytes alone.
                if (!file.Write(data, size))
                    return false;
                sink.Body(data, size);
                return true;
            },
            kBlockBytes, kWriterBlocks);
        char magic[4];
        size_t magicHave = 0;
        int64_t received = 0;
        // Reported as the bytes arrive, at most every kProgressInterval.
        auto lastReport = std::chrono::steady_clock::now();
        int64_t lastReported = 0;
        bool reported = false;
        bool broken = false;
        bool writeFailed = false;
        char* block = nullptr;
        size_t filled = 0;
        while (!control.IsCancelled()) {
            // A null block means the last one was handed over, or none was taken yet. A null from
            // Acquire is treated as a failed disk write.
            if (!block) {
                block = writer.Acquire();
                filled = 0;
                if (!block) {
                    writeFailed = true;
                    break;
                }
            }
            char* piece = block + filled;
            size_t size = 0;
            // The request is capped by the room left, so a piece never crosses the end of a block.
            // With 1,000,000 bytes in a 1,048,576-byte block, at most 48,576 are asked for instead
            // of 65,536.
            const auto state = body.Next(piece, std::min(kPieceBytes, kBlockBytes - filled), size);
            if (state == vt_https::BodyReader::Status::Broken) {
                broken = true;
                break;
            }
            if (state == vt_https::BodyReader::Status::End)
                break;
            // The four magic bytes may be split over pieces: after a first piece of 3 bytes, 1
            // more is taken from the next. The test comes before the first block is submitted, so
            // a web page is refused before any of it is passed to the writer.
            if (magicHave < 4) {
                const size_t take = std::min(size, 4 - magicHave);
                std::memcpy(magic + magicHave, piece, take);
                magicHave += take;
                if (magicHave == 4 && std::memcmp(magic, "GGUF", 4) != 0) {
                    report.Error(kNotGgufMessage);
                    return;
                }
            }
            filled += size;
            if (filled == kBlockBytes) {
                writer.Submit(block, filled);
                // The submitted block now belongs to the writer's thread and must not be touched
                // here again; the next pass acquires another.
                block = nullptr;
            }
            received += static_cast<int64_t>(size);
            const auto now = std::chrono::steady_clock::now();
            // The first piece is reported at once, so the window shows movement without waiting
            // out the interval.
            if (!reported || (received > lastReported && now - lastReport >= kProgressInterval)) {
                if (!report.Progress(received, total))
                    return;
                reported = true;
                lastReport = now;
                lastReported = received;
            }
        }
        // After a broken read the partial block is dropped, since the transfer is about to fail
        // anyway.
        if (block && filled > 0 && !broken && !control.IsCancelled())
            writer.Submit(block, filled);  // the last, partly filled block
        if (control.IsCancelled())
            return;
        // Must come before Flush, Sync and Close, which work on the file the writer's thread
        // writes to. It also precedes the test of broken, so when disk and network both failed,
        // the disk error is the one reported.
        if (writeFailed || !writer.Finish()) {
            report.Error("Disk write failed while downloading:\n" + request.destPath);
            return;
        }
        if (broken) {
            report.Error("Network read failed before download completed.");
            return;
        }
        if (!file.Flush()) {
            report.Error("Disk write failed while downloading:\n" + request.destPath);
            return;
        }
        sink.Syncing();
        // Flushed to disk before the rename, so a crash never leaves a short file under the
        // model's name.
        if (!file.Sync() || !file.Close()) {
            report.Error("Disk flush failed while saving:\n" + request.destPath);
            return;
        }
        if (control.IsCancelled())
            return;
        // Bodies of 0 to 3 bytes never filled the magic buffer, so the loop could not judge them;
        // they are refused here.
        if (received == 0) {
            report.Error("Download produced an empty file.");
            return;
        }
        if (received < 4) {
            report.Error(kNotGgufMessage);
            return;
        }
        // An orderly end of the body is not proof of completeness: 900 bytes received of 1000
        // announced is an error.
        if (announced >= 0 && announced != received) {
            report.Error("Incomplete download.\nExpected " + std::to_string(announced) + " bytes, received " +
                         std::to_string(received) + " bytes.");
            return;
        }
        // Matters when the server announced no length, as an announced one was already compared
        // with the expected size before the download began.
        if (request.requireExactSize && received != request.expectedSize) {
            report.Error("Incomplete download.\nExpected " + std::to_string(request.expectedSize) +
                         " bytes, received " + std::to_string(received) + " bytes. The file was not saved.");
            return;
        }
        struct stat st {};
        if (::stat(tempPath.c_str(), &st) != 0) {
            report.Error("Could not verify temporary file:\n" + tempPath);
            return;
        }
        // Compares what the file system holds with what the network delivered, the last check
        // before an existing model can be replaced.
        if (st.st_size != received) {
            report.Error("Downloaded file size check failed.\nExpected " + std::to_string(received) +
                         " bytes on disk.");
            return;
        }
        std::string error;
        // From here on the destination is changed. A cancel that arrives after the rename leaves
        // the new model in place and merely suppresses Complete.
        if (!PromoteDownloadUtf8(tempPath, request.destPath, error)) {
            // The message below tells the user that the temporary file remains, so it must be kept
            // on this path too.
            file.Keep();
            std::string message = "Could not save downloaded file to:\n" + request.destPath;
            if (!error.empty())
                message += "\n\nReason: " + error;
            message += "\n\nYour existing model file was not removed. The temporary download remains at:\n" + tempPath;
            report.Error(message);
            return;
        }
        file.Keep();  // renamed: nothing left under the temporary name
        report.Complete(request.destPath);
        return;
    }
    report.Error("Too many redirects \u2014 download failed");
}

bool ProcessAlive(long pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists but belongs
    // to another user, so it counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// True for "<name>.download.<pid>.<n>" with a pid that no longer runs.
bool IsStaleDownload(const std::string& name)
{
    // Parsed from the right, since the model's own name may contain dots. In
    // "m.gguf.download.812.3" the last dot is at 19 and the one before the pid at 15, so the
    // marker must fill positions 6 to 14.
    const size_t lastDot = name.rfind('.');
    if (lastDot == std::string::npos || lastDot + 1 >= name.size())
        return false;
    const size_t pidDot = name.rfind('.', lastDot - 1);
    if (pidDot == std::string::npos || pidDot + 1 >= lastDot)
        return false;
    const std::string marker = ".download";
    if (pidDot < marker.size() || name.compare(pidDot - marker.size(), marker.size(), marker) != 0)
        return false;
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string pid = name.substr(pidDot + 1, lastDot - pidDot - 1);
    if (!digits(pid) || !digits(name.substr(lastDot + 1)))
        return false;
    const long value = std::stol(pid);
    // This process's own files are never stale: their transfers may still be running.
    return value != static_cast<long>(::getpid()) && !ProcessAlive(value);
}

// Returns the number of files removed, 0 if the folder cannot be opened. Subfolders are visited
// after the listing is closed, and with `descend` false, so the search stops one level down.
int RemoveStaleIn(const std::string& dir, bool descend)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    int removed = 0;
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = vt_path::Join(dir, name);
        struct stat st {};
        // lstat does not follow symbolic links, so a link is neither entered as a folder nor
        // deleted as a file.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (descend)
                subdirs.push_back(path);
        } else if (S_ISREG(st.st_mode) && IsStaleDownload(name) && ::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    ::closedir(d);
    for (const auto& sub : subdirs) {
        const int inside = RemoveStaleIn(sub, false);
        // A model's folder made for a download that never finished goes with it; a folder that
        // holds anything else fails to go and stays.
        if (inside > 0)
            ::rmdir(sub.c_str());
        removed += inside;
    }
    return removed;
}

}  // namespace

// The process id separates running instances and the number separates transfers within one, so two
// downloads to the same destination don't share a file. Process 812 asking first for "a.gguf" gets
// "a.gguf.download.812.1". IsStaleDownload relies on this exact form. Keeping the file beside the
// destination also keeps both on one file system, which rename needs.
std::string TempPathFor(const std::string& destPath)
{
    const uint64_t n = s_tempSeq.fetch_add(1) + 1;
    return destPath + ".download." + std::to_string(::getpid()) + "." + std::to_string(n);
}

void Run(const Request& given, ChatRequestControl& control, Sink& sink)
{
    Request request = given;
    if (request.expectedSize <= 0)
        request.requireExactSize = false;  // no size to demand
    const std::string tempPath = request.tempPath.empty() ? TempPathFor(request.destPath) : request.tempPath;
    Reporter report(control, sink);
    // Poco::Exception derives from std::exception, so its handler must come first to use
    // displayText. Transfer's locals are already destroyed when a handler runs. If a cancel cut
    // the connection and caused the exception, the Reporter swallows the message.
    try {
        Transfer(request, tempPath, control, sink, report);
    } catch (const Poco::Exception& e) {
        QuietRemoveFileUtf8(tempPath);
        report.Error(FriendlyDownloadError(e.displayText()));
    } catch (const std::exception& e) {
        QuietRemoveFileUtf8(tempPath);
        report.Error(FriendlyDownloadError(e.what()));
    }
}

std::string HttpFailureMessage(int status, const std::string& reason, const std::string& url)
{
    std::string host;
    try {
        host = vt_ascii::Lower(Poco::URI(url).getHost());
    } catch (const Poco::Exception&) {
    }
    // Judged by the host that answered: a 403 from another host after a redirect gets the general
    // refusal below. An address that can't be parsed leaves the host empty.
    const bool hub = model_url::detail::IsHuggingFaceHost(host);
    if ((status == 401 || status == 403) && hub)
        return "This model is gated: Hugging Face requires signing in and accepting its license before downloading, "
               "and Vantorell can't sign in for you. Look for a community upload of the same model (for example "
               "from harlowen or unsloth).";
    if (status == 401 || status == 403)
        return "The server refused access (HTTP " + std::to_string(status) + ").";
    if (status == 429)
        return "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again.";
    if (status == 404)
        return "File not found (HTTP 404). Check the link: it should point to a single .gguf file.";
    return "Server returned HTTP " + std::to_string(status) + " " + reason;
}

std::string FriendlyDownloadError(const std::string& text)
{
    std::string message = vt_utf8::Scrub(text);
    // These phrases come from OpenSSL's error text. They are searched in the raw text, and the
    // advice is added to the scrubbed copy.
    if (text.find("certificate verify failed") != std::string::npos || text.find("SSL routines") != std::string::npos)
        message += "\n\nThis looks like an HTTPS certificate problem. It can happen on work/company networks, "
                   "antivirus web filtering, or proxy-inspected traffic."
                   "\n\nTry downloading the model in your browser and placing the .gguf file in the Vantorell "
                   "models folder, or try again from another network.";
    return message;
}

bool PromoteDownloadUtf8(const std::string& tempPath, const std::string& destPath, std::string& error)
{
    error.clear();
    // rename replaces an existing destination in one step, so the old model stays whole until the
    // new one takes its name, and stays if the call fails.
    if (::rename(tempPath.c_str(), destPath.c_str()) != 0) {
        error = std::string("rename failed: ") + std::strerror(errno);
        return false;
    }
    // The new name reaches the disk with the folder.
    const size_t slash = destPath.rfind('/');
    // "/m/a.gguf" gives "/m", "/a.gguf" gives "/" and a bare "a.gguf" gives ".". The rename is
    // already done, so trouble opening or syncing the folder does not change the result.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destPath.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

void QuietRemoveFileUtf8(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

int RemoveStaleDownloads(const std::string& modelsDir) { return RemoveStaleIn(modelsDir, true); }

}  // namespace vt_model_download
