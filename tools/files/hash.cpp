// hash: digest, size and an optional comparison. A second path that cannot be hashed only skips
// the comparison; it does not fail the call.
#include "tools/files/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "app/base/vt_sha256.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/copy_args.h"
#include "tools/files/read_common.h"

namespace {

// HashInline fills the whole buffer with each read; HashOverlapped treats it as two halves of
// 524288 bytes.
constexpr size_t kBufferBytes = 1048576;

// The buffer is used in two halves: one is filled while the other is digested.
constexpr size_t kHalfBytes = kBufferBytes / 2;

// Reads up to `count` bytes, fewer only at the end of the file; -1 on a read error.
ssize_t ReadFull(int fd, char* buffer, size_t count)
{
    // One read may return less than asked for, so the loop goes on until the count is reached or
    // read returns 0. A caller can therefore take a short result as the end of the file. After an
    // error the bytes already read are not reported.
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A small file: one read and the digest on this thread.
bool HashInline(int fd, char* buffer, vt_sha256::Hasher& hasher, uint64_t& bytes)
{
    for (;;) {
        const ssize_t got = ReadFull(fd, buffer, kBufferBytes);
        if (got < 0)
            return false;
        // A further read returning 0 ends the loop, so an empty file succeeds with `bytes` at 0
        // and the digest of no input.
        if (got == 0)
            return true;
        hasher.Update(buffer, static_cast<size_t>(got));
        bytes += static_cast<uint64_t>(got);
    }
}

// A large file: a reader thread copies the next half out of the page cache while this thread
// digests the current one, so the copy costs no time of its own.
bool HashOverlapped(int fd, char* buffer, vt_sha256::Hasher& hasher, uint64_t& bytes)
{
    // `full` says who owns a half: the reader may write it only while the flag is false, the
    // digest side may read it only while it is true. The flags change under the mutex, the buffer
    // bytes are used outside it.
    struct Half {
        ssize_t size = 0;  // bytes in the half; 0 at the end of the file, -1 after a read error
        bool full = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    Half halves[2];
    std::thread reader;
    auto read_ahead = [&] {
        // Both sides start at half 0 and alternate, which keeps the digest in file order. A file
        // of 1300000 bytes arrives as 524288 in half 0, 524288 in half 1, 251424 in half 0 and
        // then size 0 in half 1.
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !halves[i].full; });
            }
            // Read without holding the lock; otherwise the digest side could not take or return
            // the other half meanwhile.
            const ssize_t got = ReadFull(fd, buffer + i * kHalfBytes, kHalfBytes);
            {
                std::lock_guard lock(mutex);
                // An end or error is published as a full half too, or the digest side would wait
                // forever.
                halves[i] = {got, true};
            }
            changed.notify_all();
            if (got <= 0)
                return;  // the digest side stops at this half too
        }
    };
    try {
        reader = std::thread(read_ahead);
    } catch (const std::system_error&) {
        // Nothing has been read from `fd` yet, so reading in turn starts at the same place and
        // gives the same digest.
        return HashInline(fd, buffer, hasher, bytes);  // no thread to be had: read in turn
    }
    bool ok = true;
    for (int i = 0;; i ^= 1) {
        ssize_t size = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return halves[i].full; });
            size = halves[i].size;
        }
        // The reader returns after publishing such a half, so leaving the loop here cannot leave
        // it waiting for a free one.
        if (size <= 0) {
            ok = size == 0;
            break;
        }
        hasher.Update(buffer + i * kHalfBytes, static_cast<size_t>(size));
        bytes += static_cast<uint64_t>(size);
        {
            std::lock_guard lock(mutex);
            // Given back only after the digest has consumed the bytes, since the reader may
            // overwrite them at once.
            halves[i].full = false;
        }
        changed.notify_all();
    }
    // The reader uses this function's locals by reference and must end before they go; destroying
    // a thread that is still joinable would also terminate the program.
    reader.join();
    return ok;
}

// True for an empty text as well, so callers test the length first.
bool AllHex(const std::string& text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

}  // namespace

namespace tool_hash {

std::string Unquote(const std::string& text)
{
    return tool_copy::Unquote(text);
}

Args ParseArgs(const std::string& text)
{
    const std::string trimmed = TrimAsciiWhitespace(text);
    if (trimmed.empty())
        return {};
    const size_t feed = trimmed.find('\n');
    if (feed != std::string::npos) {
        Args args{Unquote(trimmed.substr(0, feed)), Unquote(trimmed.substr(feed + 1))};
        const size_t more = args.second.find('\n');
        // Only the second line counts; anything from the third line on is dropped.
        if (more != std::string::npos)
            args.second = TrimAsciiWhitespace(std::string_view(args.second).substr(0, more));
        return args;
    }
    // Without a line feed, only the last word can be the second text. "my file.bin" stays one path
    // because "file.bin" is neither long enough nor all hex.
    const size_t blank = trimmed.find_last_of(" \t");
    if (blank != std::string::npos) {
        const std::string token = TrimAsciiWhitespace(std::string_view(trimmed).substr(blank + 1));
        // The limit is 32 rather than 64 so that a shorter digest is still split off; HashFile
        // then reports its wrong length instead of looking for a file with that name.
        if (token.size() >= 32 && AllHex(token))
            return {Unquote(trimmed.substr(0, blank)), token};
    }
    return {Unquote(trimmed), {}};
}

bool HashFileAt(const std::string& path, std::string& digest, uint64_t& bytes, std::string& error, OtherNames* names)
{
    // The outputs are reset first, so after any failure `digest` is empty rather than left over
    // from an earlier call.
    digest.clear();
    bytes = 0;
    error.clear();
    read_detail::OpenedFile file;
    const auto status = file.Open(path, nullptr, names);
    if (status == read_detail::OpenedFile::Status::kNotRegular) {
        error = read_detail::NotRegularFileMessage(path);
        return false;
    }
    if (status == read_detail::OpenedFile::Status::kCredentialStore) {
        error = read_detail::CredentialRefusalMessage(file);
        return false;
    }
    if (status != read_detail::OpenedFile::Status::kOk) {
        error = "Could not open file for reading (it may be locked or inaccessible): " + path;
        return false;
    }
    ::posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    vt_sha256::Hasher hasher;
    // Allocated without zero filling, since the digest only covers bytes that a read has put
    // there.
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    // The size only picks the method: 524288 bytes are read in turn, 524289 start the reader
    // thread. `bytes` counts what was really read, so it stays right if the file changes size
    // meanwhile.
    const bool read_ok = file.Size() <= kHalfBytes ? HashInline(file.Fd(), buffer.get(), hasher, bytes)
                                                   : HashOverlapped(file.Fd(), buffer.get(), hasher, bytes);
    if (!read_ok) {
        error = "Read error while hashing: " + path;
        return false;
    }
    digest = hasher.HexDigest();
    return true;
}

size_t ReadAndDigest(int fd, char* dest, size_t size, std::string& digest)
{
    // A reader thread copies the file in; the digest follows it over what has arrived.
    constexpr size_t kStep = kHalfBytes;
    std::mutex mutex;
    std::condition_variable changed;
    // Bytes below `arrived` are finished and not written again, so the digest side may read them
    // without the lock while the reader fills the part above.
    size_t arrived = 0;
    bool finished = false;
    auto read_in = [&] {
        size_t done = 0;
        while (done < size) {
            // pread takes its own offset, so the descriptor's file position is neither used nor
            // moved.
            const ssize_t got = ::pread(fd, dest + done, std::min(kStep, size - done), static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
            {
                std::lock_guard lock(mutex);
                arrived = done;
            }
            changed.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            // Set on every way out of the loop, including an error or an early end, so the waiting
            // side always wakes.
            finished = true;
        }
        changed.notify_one();
    };
    std::thread reader;
    try {
        reader = std::thread(read_in);
    } catch (const std::system_error&) {
        // Called on this thread it leaves `finished` set, so the loop below does not wait and
        // digests everything in one pass.
        read_in();  // no thread to be had: read everything first, then digest it
    }
    vt_sha256::Hasher hasher;
    size_t hashed = 0;
    for (;;) {
        size_t ready = 0;
        bool last = false;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return arrived > hashed || finished; });
            // Both values are taken under one lock. Once `finished` is seen, `arrived` is final,
            // so the last pass misses nothing; it may cover zero bytes. A digest that falls behind
            // simply takes several steps at once.
            ready = arrived;
            last = finished;
        }
        hasher.Update(dest + hashed, ready - hashed);
        hashed = ready;
        if (last)
            break;
    }
    // Not joinable when no thread could be started.
    if (reader.joinable())
        reader.join();
    digest = hasher.HexDigest();
    return hashed;
}

}  // namespace tool_hash

namespace {

// Resolves and digests one path; false with the message in `error`.
bool ResolveAndHash(const std::string& arg, const ToolContext& ctx, std::string& path, std::string& digest,
                    uint64_t& bytes, std::string& error)
{
    path = tool_path_safety::ResolveReadOnlyToolPath(arg, ctx.cwd, ctx.project_root);
    if (path.empty()) {
        error = "Could not resolve path: " + arg;
        return false;
    }
    // Tested before IsFile so that a folder gets its own message instead of "File not found".
    if (IsDirectory(path)) {
        error = "hash takes a file, not a directory: " + path;
        return false;
    }
    if (!IsFile(path)) {
        error = "File not found: " + path;
        return false;
    }
    OtherNames names(ToolReachedFolders(ctx));
    return tool_hash::HashFileAt(path, digest, bytes, error, &names);
}

}  // namespace

HashResult HashFile(const std::string& arg, const ToolContext& ctx)
{
    const auto start = ToolClock::now();
    HashResult result;
    const tool_hash::Args args = tool_hash::ParseArgs(arg);
    if (args.path.empty()) {
        read_detail::Fail(result,
                          "hash needs a file path (line 1). Optional line 2: an expected SHA-256 (64 hex characters) "
                          "or a second file path to compare.",
                          start);
        return result;
    }
    std::string path;
    std::string digest;
    uint64_t bytes = 0;
    std::string error;
    if (!ResolveAndHash(args.path, ctx, path, digest, bytes, error)) {
        read_detail::Fail(result, error, start);
        return result;
    }
    std::string body = "File: " + path + "\nSize: " + std::to_string(bytes) + " bytes\nSHA-256: " + digest + "\n";
    std::string match_chip;
    const std::string& second = args.second;
    if (!second.empty()) {
        body += "\n";
        // A long hex word is always taken as a digest. A second file with such a name has to be
        // written with another character, such as "./" in front, to be read as a path.
        const bool hex = second.size() >= 32 && AllHex(second);
        if (hex && second.size() == 64) {
            // Only the given digest is lowered, so the comparison relies on HexDigest returning
            // lower-case digits.
            const std::string expected = vt_ascii::Lower(second);
            const bool match = expected == digest;
            body += "Expected: " + expected + "\nMatch: " + (match ? "True" : "False") +
                    " (compared case-insensitively)\n";
            match_chip = match ? "match" : "MISMATCH";
        } else if (hex) {
            // For example, 40 hex digits are answered as a mismatch without comparing anything.
            body += "Expected value is " + std::to_string(second.size()) +
                    " hex characters; a SHA-256 has exactly 64, so it cannot match.\nExpected (as given): " + second +
                    "\nMatch: False\n";
            match_chip = "MISMATCH";
        } else {
            std::string other_path;
            std::string other_digest;
            uint64_t other_bytes = 0;
            std::string other_error;
            // The second file goes through the same path resolution and checks as the first.
            if (ResolveAndHash(second, ctx, other_path, other_digest, other_bytes, other_error)) {
                const bool match = other_bytes == bytes && other_digest == digest;
                body += "Compared with: " + other_path + "\n  Size: " + std::to_string(other_bytes) +
                        " bytes\n  SHA-256: " + other_digest + "\nMatch: " +
                        (match ? "True (identical content)" : "False") + "\n";
                match_chip = match ? "match" : "MISMATCH";
            } else {
                body += "Comparison skipped: " + other_error + "\n";
                match_chip = "no compare";
            }
        }
    }
    body += "\nQuote the Match line or copy the digest from this result; do not retype hashes from memory.\n";
    result.body = std::move(body);
    result.chips.push_back(VtHumanBytes(bytes, {.gb_decimals = 2}));
    if (!match_chip.empty())
        result.chips.push_back(match_chip);
    result.chips.push_back(VtElapsedChip(start));
    return result;
}
