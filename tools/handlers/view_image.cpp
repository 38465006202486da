// The view_image tool: up to 32 file or folder entries, each image checked by its size and its
// first 12 bytes only, up to eight queued for the next model request and shown as file cards.
#include <fcntl.h>
#include "app/base/byte_format.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/secret_guard.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/read_common.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"

namespace tool_handlers {

namespace {

// Counts entries as typed, before folders are expanded: one folder is one entry, however many
// images it holds.
constexpr size_t kMaxEntries = 32;
constexpr size_t kMaxImages = 8;
// 20 x 1024 x 1024 bytes for each image, not for the call; a file of exactly this size still
// passes.
constexpr uint64_t kMaxImageBytes = 20971520;

// The content type of the first bytes, or empty.
std::string SniffImageType(const unsigned char* b, size_t n)
{
    // Every test checks `n` before it looks at the bytes, so a file shorter than a signature
    // simply fails that test.
    static const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::equal(kPng, kPng + 8, b))
        return "image/png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "image/jpeg";
    const std::string_view head(reinterpret_cast<const char*>(b), n);
    if (n >= 6 && (head.starts_with("GIF87a") || head.starts_with("GIF89a")))
        return "image/gif";
    // Bytes 4 to 7 sit between the two tags and are not compared. This is the longest test, and
    // the reason Consider reads 12 bytes.
    if (n >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return "image/webp";
    if (n >= 2 && head.starts_with("BM"))
        return "image/bmp";
    return {};
}

// Only a regular file (links followed) is an image candidate: a FIFO or a device named like an
// image would block the reader or never end.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ASCII case folded, byte by byte, shorter first at a common prefix; names that differ only in
// case fall back to their raw bytes so the order is the same on every run.
bool FolderOrder(const std::string& a, const std::string& b)
{
    // "a.png" sorts before "B.png" because the folded names decide. "A.png" and "a.png" fold to
    // the same text, so the raw bytes decide and the capital comes first.
    const int folded = vt_ascii::Lower(a).compare(vt_ascii::Lower(b));
    return folded != 0 ? folded < 0 : a < b;
}

// Collects the images of one call. Consider and Skip may be called in any mix, then Finish once,
// because it moves the images and cards out. `queued_`, `images_`, `listing_` and `cards_` grow
// together, so the same index means the same image in each of them.
class ImageQueue {
public:
    // `reached`: the folders the tools reach, where another name of an image may be refused.
    explicit ImageQueue(std::vector<std::string> reached) : names_(std::move(reached)) {}
    void Consider(const std::string& path, bool from_folder);
    void Skip(std::string line) { skipped_.push_back(std::move(line)); }
    void Finish(ToolInvocationResult& r);

private:
    // Resolved paths in attachment order; its size is the count held against kMaxImages, and it
    // also serves to find duplicates.
    std::vector<std::string> queued_;
    // Path and sniffed content type; the type comes from the bytes, not from the extension.
    std::vector<std::pair<std::string, std::string>> images_;
    std::vector<std::string> listing_;
    std::vector<std::string> skipped_;
    std::vector<PresentedFile> cards_;
    size_t not_attached_ = 0;
    // Sums the sizes of queued images alone; skipped files add nothing.
    uint64_t total_bytes_ = 0;
    OtherNames names_;
};

// Runs the cheap checks first (cap, extension, size) and opens the file only when they pass. Each
// rejected path either gets a skip line, is counted as not attached, or is dropped silently as a
// duplicate or a folder's non-image.
void ImageQueue::Consider(const std::string& path, bool from_folder)
{
    // Once eight are queued, later paths are counted without touching the disk.
    if (queued_.size() >= kMaxImages) {
        ++not_attached_;
        return;
    }
    if (!HasViewableImageExtension(path)) {
        // A file the user named gets a reason; a folder's other files would just fill the list
        // with noise.
        if (!from_folder)
            Skip(path + " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)");
        return;
    }
    struct stat st {};
    // Can fail even after the caller's IsRegularFile check, since the file may vanish in between.
    if (::stat(path.c_str(), &st) != 0) {
        Skip(path + " -- could not read file size");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        Skip(path + " -- file is empty");
        return;
    }
    if (size > kMaxImageBytes) {
        Skip(path + " -- " + VtHumanBytes(size, kToolByteStyle) + " exceeds the " + VtHumanBytes(kMaxImageBytes, kToolByteStyle) +
             " per-image limit; downscale it first (for example with Pillow in py) and view the smaller copy");
        return;
    }
    // Non-blocking, and only a regular file is read: a FIFO or device swapped in never stalls us.
    std::string mime;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // What was opened goes through the credential guard, whatever name reached it.
    std::string refusal = DetectSecretStoreOpenFile(fd);
    // A link count above one means the same file has further hard-link names, so the search for a
    // refused name is made just for those files. This inner `st` hides the outer one; `size` keeps
    // the value measured before the open.
    if (struct stat st {}; refusal.empty() && fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 1)
        refusal = names_.ReasonForOpenFile(*SecretStorePaths::Current(), fd, st);
    if (!refusal.empty()) {
        ::close(fd);
        // The refusal is worded as the rest of a sentence that begins with "it".
        Skip(path + " -- never attached: it " + refusal);
        return;
    }
    if (fd >= 0) {
        struct stat opened {};
        unsigned char head[12];
        // Asks the descriptor, not the path, because the path may by now lead to another file than
        // the one the earlier stat saw.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            size_t got = 0;
            // A read may return fewer bytes than asked for, so it repeats until the 12 bytes are
            // full or the file ends or fails. A 5-byte file leaves `got` at 5, and the sniffer
            // tries just the signatures that fit.
            while (got < sizeof head) {
                const ssize_t n = ::read(fd, head + got, sizeof head - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            mime = SniffImageType(head, got);
        }
        ::close(fd);
    }
    // Also reached when the open failed or the file was not regular, because `mime` then stays
    // empty.
    if (mime.empty()) {
        Skip(path + " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image");
        return;
    }
    // The same path can come from a file entry and again from its folder; the second one is
    // dropped without a skip line.
    if (std::find(queued_.begin(), queued_.end(), path) != queued_.end())
        return;
    queued_.push_back(path);
    images_.emplace_back(path, mime);
    total_bytes_ += size;
    const std::string name = vt_path::FileName(path);
    listing_.push_back("  " + std::to_string(queued_.size()) + ". " + name + "  (" + mime + ", " +
                       VtHumanBytes(size, kToolByteStyle) + ")  " + path);
    PresentedFile card;
    card.display_name = name;
    card.language = "image";
    card.disk_path = path;
    card.size_bytes = size;
    cards_.push_back(std::move(card));
}

// Writes either an error or an output, never both. With at least one queued image the call
// succeeds, and skipped files are merely listed in the text.
void ImageQueue::Finish(ToolInvocationResult& r)
{
    std::string text;
    const size_t count = queued_.size();
    if (count > 0) {
        text = "Queued " + std::to_string(count) + " image" + (count == 1 ? "" : "s") +
               " for visual inspection. The pixels are attached to the conversation immediately after this tool "
               "result, in this order:\n";
        for (const std::string& line : listing_)
            text += line + "\n";
        text += "Look at the attached images and answer from what you actually see. If no image content is visible "
                "to you, the active model has no vision support -- say so plainly instead of guessing from "
                "filenames.\n";
    }
    // Implies a full queue of eight, so this sentence never ends up in the error text below.
    if (not_attached_ > 0)
        text += "\n" + std::to_string(not_attached_) + " more image" + (not_attached_ == 1 ? " was" : "s were") +
                " not attached (limit " + std::to_string(kMaxImages) +
                " per call). Call view_image again with the remaining files after describing these.\n";
    if (!skipped_.empty()) {
        text += "\nSkipped:\n";
        for (const std::string& s : skipped_)
            text += "  - " + s + "\n";
    }
    r.images = std::move(images_);
    if (count == 0) {
        // With no image queued, `text` can hold just the skipped list, which then explains the
        // failure.
        r.error = text.empty() ? "view_image found no image files to attach." : "view_image attached nothing.\n" + text;
        r.chips = {"failed"};
        return;
    }
    r.output = std::move(text);
    // For three images with two skipped files the chips read "3 images", the total size and "2
    // skipped"; "capped" goes before the last one when the limit was hit.
    r.chips = {std::to_string(count) + (count == 1 ? " image" : " images"), VtHumanBytes(total_bytes_, kToolByteStyle)};
    if (not_attached_ > 0)
        r.chips.push_back("capped");
    if (!skipped_.empty())
        r.chips.push_back(std::to_string(skipped_.size()) + " skipped");
    for (PresentedFile& card : cards_)
        r.presented_files.push_back(std::move(card));
}

// Gathers the whole folder before queueing anything, because directory order is unspecified and
// the sort decides which eight of a larger folder are attached.
void ConsiderFolder(ImageQueue& queue, const std::string& folder)
{
    std::vector<std::string> found;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code ec;
            const std::string child = entry.path().string();
            // The error_code overload returns false instead of throwing, so one broken link does
            // not end the listing.
            if (entry.is_regular_file(ec) && HasViewableImageExtension(child))
                found.push_back(child);
        }
    } catch (const std::exception&) {
        // An error in the middle of the listing also lands here, and the names found so far are
        // discarded.
        queue.Skip(folder + " -- could not list directory");
        return;
    }
    if (found.empty()) {
        queue.Skip(folder + " -- directory contains no image files (it is not searched recursively; pass a subfolder)");
        return;
    }
    std::sort(found.begin(), found.end(), FolderOrder);
    for (const std::string& path : found)
        queue.Consider(path, true);
}

// Uses the same splitter as DoViewImage, so the entries counted here are the ones handled there.
// 32 entries pass and 33 are refused before any file is touched.
bool ValViewImage(const std::string& args, std::string& error)
{
    const std::vector<std::string> entries = SplitViewImageArgs(args);
    if (entries.empty())
        error = "view_image requires at least one image file or folder path (native: {\"paths\": "
                "[\"Extracted/photos/a.jpg\"]})";
    else if (entries.size() > kMaxEntries)
        error = "view_image accepts at most 32 path entries per call (and attaches at most 8 images); split the "
                "request";
    else
        return true;
    return false;
}

DispatchOutcome DoViewImage(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "view_image", "View Image");
    ToolInvocationResult& r = o.result;
    r.output_language.clear();
    const std::vector<std::string> entries = SplitViewImageArgs(inv.args);
    std::string joined;
    for (const std::string& e : entries)
        joined += (joined.empty() ? "" : "; ") + e;
    // Built from the split entries, so a call with "a.png" and "b.png" on two lines is echoed as
    // "a.png; b.png" on one.
    r.command_echo = MakeCommandEcho(inv.name, joined);
    ImageQueue queue(ToolReachedFolders(ctx));
    for (const std::string& entry : entries) {
        // Relative entries are resolved against the working folder and the project root; an empty
        // answer becomes a skip line, and the remaining entries are still handled.
        const std::string path = tool_path_safety::ResolveReadOnlyToolPath(entry, ctx.cwd, ctx.project_root);
        if (path.empty())
            queue.Skip(entry + " -- could not resolve path");
        else if (IsDirectory(path))
            ConsiderFolder(queue, path);
        else if (IsRegularFile(path))
            queue.Consider(path, false);
        else
            queue.Skip(path + " -- file not found");
    }
    queue.Finish(r);
    return o;
}

}  // namespace

std::vector<std::string> SplitViewImageArgs(const std::string& args)
{
    std::string text = args;
    // A semicolon separates only when there is no line break: "a.png; b.png" gives two entries,
    // while in a multi-line argument a semicolon stays part of its path.
    if (text.find_first_of("\r\n") == std::string::npos)
        std::replace(text.begin(), text.end(), ';', '\n');
    std::vector<std::string> entries;
    size_t start = 0;
    // Runs once more at the very end of the text, where the piece is empty and dropped. Without a
    // further line feed `lf` becomes the text size, `start` passes it and the loop ends.
    while (start <= text.size()) {
        const size_t lf = std::min(text.find('\n', start), text.size());
        std::string line = TrimAsciiWhitespace(std::string_view(text).substr(start, lf - start));
        // The length test keeps a lone quote character from counting as both halves of a pair.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = TrimAsciiWhitespace(std::string_view(line).substr(1, line.size() - 2));
        if (!line.empty())
            entries.push_back(std::move(line));
        start = lf + 1;
    }
    return entries;
}

bool HasViewableImageExtension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: in "photos.png/readme" the dot is at 6
    // and the slash at 10, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ext = vt_ascii::Lower(std::string_view(path).substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".bmp" || ext == ".webp";
}

std::vector<ToolEntryPoints> ImageToolEntryPoints()
{
    // The last member reports the paths as typed, not resolved, through the splitter that the
    // validator and handler use.
    return {{"view_image", ValViewImage, DoViewImage,
             [](const std::string& args, const ToolContext&) { return SplitViewImageArgs(args); }}};
}

}  // namespace tool_handlers
