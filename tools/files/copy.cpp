/*
 * Copies one file by holding all its bytes in memory and proves the result by digest. The source
 * is read and digested in one pass, the bytes go through the shared writer, and the written file
 * is then read again and compared. Success is reported only after digest and size both match;
 * every earlier exit returns an error and no presented path.
 */
#include "tools/files/copy.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/hash.h"
#include "tools/files/read_common.h"
#include "tools/files/write.h"
#include "tools/files/write_common.h"

namespace {

// Fresh memory is otherwise mapped in one 4 KiB page at a time as the read fills it, which
// costs several times the copy itself: huge pages are asked for over the buffer (the kernel
// honours the request where transparent huge pages are enabled on request or always).
void AdviseHugePages(char* data, size_t size)
{
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    // Rounds the start up and the end down to 2 MiB, so that only whole huge pages inside the
    // buffer are advised. A buffer of 4 MiB starting at address 3 MiB gives the range 4 to 6 MiB;
    // one smaller than 2 MiB gives no range and skips the call.
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    // The result is ignored because this is only a hint: a refusal costs speed, not correctness.
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

namespace tool_copy {

// On true, `source` holds the complete content and its digest; on false, `error` says why and the
// caller must not use `source`.
bool ReadAllBytes(const std::string& path, SourceBytes& source, std::string& error, OtherNames* names)
{
    read_detail::OpenedFile file;
    switch (file.Open(path, nullptr, names)) {
    case read_detail::OpenedFile::Status::kOk:
        break;
    case read_detail::OpenedFile::Status::kNotRegular:
        error = "Source is not a regular file (pipe, socket or device): " + path;
        return false;
    case read_detail::OpenedFile::Status::kNoSize:
        error = "Could not determine source size: " + path;
        return false;
    case read_detail::OpenedFile::Status::kCredentialStore:
        error = read_detail::CredentialRefusalMessage(file);
        return false;
    default:
        error = "Could not open source for reading (it may be locked or inaccessible): " + path;
        return false;
    }
    // Checked before the allocation, so the copy limit also bounds the memory taken here.
    if (file.Size() > kMaxCopyBytes) {
        error = "Source is " + VtHumanBytes(file.Size(), kToolByteStyle) + ", above the copy limit of " +
                VtHumanBytes(kMaxCopyBytes, kToolByteStyle) + ". Use cp through the shell tool for large files (it needs approval).";
        return false;
    }
    // Not zero-filled first: every byte is read over.
    source.size = static_cast<size_t>(file.Size());
    // Asks for at least one byte, so an empty file has an ordinary buffer too.
    source.data.reset(new char[std::max<size_t>(source.size, 1)]);
    // Has to come before the read, which touches the pages and so gets them mapped.
    AdviseHugePages(source.data.get(), source.size);
    // A short count means a read error or a file that shrank after its size was taken. The buffer
    // is dropped so that no partial content can be written as a copy.
    if (tool_hash::ReadAndDigest(file.Fd(), source.data.get(), source.size, source.digest) != source.size) {
        source = {};
        error = "Read error on source: " + path;
        return false;
    }
    return true;
}

}  // namespace tool_copy

namespace {

CopyResult RefuseCopy(const char* chip, const std::string& error, ToolClock::time_point start)
{
    CopyResult result;
    result.chips = {chip, VtElapsedChip(start)};
    result.error = error;
    return result;
}

}  // namespace

CopyResult CopyFileExact(const std::string& arg, const ToolContext& ctx)
{
    const auto start = ToolClock::now();
    const tool_copy::Args args = tool_copy::ParseArgs(arg);
    if (!args.error.empty())
        return RefuseCopy("failed", args.error, start);
    if (ctx.cwd.empty())
        return RefuseCopy("blocked", "No working directory set; refuse to copy.", start);
    // The source may name an item in one of the chat's lane folders, since this is the resolution
    // for reading tools; the destination below goes through the resolution for writing.
    const std::string source = tool_path_safety::ResolveReadOnlyToolPath(args.source, ctx.cwd, ctx.project_root);
    if (source.empty())
        return RefuseCopy("failed", "Could not resolve source path: " + args.source, start);
    // Asked before IsFile so that a directory gets its own message instead of "not found".
    if (IsDirectory(source))
        return RefuseCopy("failed", "copy takes one file, not a directory: " + source, start);
    if (!IsFile(source))
        return RefuseCopy("failed", "Source file not found: " + source, start);
    // Resolved here only to compare it with the source before anything is read. An empty result is
    // passed over, because WriteExactBytes is given the argument as it was written and deals with
    // it itself.
    const std::string destination = file_change::ResolveWriteTarget(args.destination, ctx);
    if (!destination.empty() && tool_path_safety::SamePath(destination, source))
        return RefuseCopy("failed", "Source and destination are the same file: " + source, start);

    tool_copy::SourceBytes read;
    std::string error;
    OtherNames names(ToolReachedFolders(ctx));
    if (!tool_copy::ReadAllBytes(source, read, error, &names))
        return RefuseCopy("failed", error, start);
    // Views the buffer owned by `read`, which therefore has to stay alive until the size is last
    // used below.
    const std::string_view bytes = read.View();
    const std::string& digest = read.digest;

    bool replaced = false;
    WriteResult written = WriteExactBytes(args.destination, bytes, ctx, args.overwrite, &replaced);
    // A write counts as done only with an empty error and a path to show. The writer's own chips
    // and message are kept where it gave them, so its reason for refusing reaches the card.
    if (!written.error.empty() || written.presented_path.empty()) {
        CopyResult result;
        result.chips = written.chips.empty() ? std::vector<std::string>{"failed"} : written.chips;
        result.error = written.error.empty() ? "Copy failed." : written.error;
        return result;
    }
    std::string copy_digest;
    uint64_t copy_size = 0;
    // Hashes the file through its path instead of reusing the bytes in memory, so the check covers
    // what the write left there. A failure from here on leaves the written file in place, as the
    // messages say.
    if (!tool_hash::HashFileAt(written.presented_path, copy_digest, copy_size, error))
        return RefuseCopy("failed", "The copy was written but could not be re-read for verification: " + error, start);
    if (copy_digest != digest || copy_size != bytes.size()) {
        return RefuseCopy("failed",
                      "The copy was written but its SHA-256 does not match the source.\n  source:      " + digest +
                          "  (" + std::to_string(bytes.size()) + " bytes)\n  destination: " + copy_digest + "  (" +
                          std::to_string(copy_size) + " bytes)\n  path: " + written.presented_path,
                      start);
    }

    CopyResult result;
    // Four chips: the action, the size, the check and the time. An empty source gives "copied",
    // "empty", "verified" and the elapsed time.
    result.chips = {replaced ? "overwritten" : "copied", bytes.empty() ? std::string("empty") : VtHumanBytes(bytes.size(), kToolByteStyle),
                    "verified", VtElapsedChip(start)};
    result.body = std::string(replaced ? "Replaced " : "Copied ") + std::to_string(bytes.size()) + " bytes\nFrom: " +
                  source + "\nTo:   " + written.presented_path + "\nSHA-256: " + digest +
                  "\nVerified: the destination's SHA-256 matches the source (byte-identical).\n";
    result.presented_path = written.presented_path;
    result.presented_name = written.presented_name;
    result.size_bytes = bytes.size();
    // The writer counted the lines of these very bytes.
    result.line_count = written.line_count;
    return result;
}
