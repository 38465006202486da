// Pieces the three reading tools share: how much of a file fits the model's context, where a
// path argument leads (lanes and the Scripts fallback included), opening regular files only,
// UTF-16 text, the hex preview of binary data and the language of a file's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records/tool_records.h"
#include "tools/core/secret_guard.h"
#include "tools/files/tool_results.h"

// Largest file the reading tools accept.
inline constexpr uint64_t kMaxReadFileBytes = 67108864;
inline constexpr uint64_t kReadBudgetCap = 524288;
// Cap for read_range and for a whole SKILL.md or WORKFLOW.md.
inline constexpr uint64_t kSmallReadBudgetCap = 49152;

// 3 bytes per token of the context beyond a 3000-token reserve, at least 4096, at most `cap`.
uint64_t ContextByteBudget(int32_t context_tokens, uint64_t cap);

// The chat's Scripts-lane file for a bare name that is missing from its Workspace folder, or
// empty.
std::string TryResolveConversationScriptsFallback(const std::string& arg, const ToolContext& ctx);

// Converts text that starts with a UTF-16 byte-order mark to UTF-8 in place; false (untouched)
// for any other text.
bool TranscodeUtf16BomToUtf8(std::string& text);

// Offset, 16 hex bytes and the printable characters per row, for at most 256 bytes.
std::string HexPreview(std::string_view bytes);

// Highlighting language of a path's extension ("cpp", "python", ...), or empty.
std::string InferBodyLang(const std::string& path);

// The folders a file tool reaches for `ctx`: the chat's folder (its Workspace and lanes), the
// project, the skills, notes and granted folders. What exists of them is for the other names of
// a file with more than one name.
std::vector<std::string> ToolReachedFolders(const ToolContext& ctx);

namespace read_detail {

// Up to `count` bytes of the open file `fd` from `offset` into `buffer`; fewer at the end or on
// an error (`read_error` set then).
size_t ReadFully(int fd, uint64_t offset, char* buffer, size_t count, bool* read_error = nullptr);

// An open regular file; closed when dropped.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    enum class Status { kOk, kNotRegular, kCannotOpen, kNoSize, kCredentialStore };
    // Never blocks: pipes, sockets and devices are refused before and after the open. The name,
    // then what was opened, go through the credential guard before a byte is read: a name found
    // by any fallback, link or race is refused like the store. A walk that checks every name
    // itself passes its snapshot of the stores, and only what was opened is checked again. A
    // file with other names is refused by theirs too, as far as `names` reaches (else by those
    // beside it).
    Status Open(const std::string& path, const SecretStorePaths* stores = nullptr, OtherNames* names = nullptr);
    // Why the guard refused the file (kCredentialStore), else empty.
    const std::string& Refusal() const { return refusal_; }

    int Fd() const { return fd_; }
    uint64_t Size() const { return size_; }
    // Up to `count` bytes from `offset` into `buffer`; fewer at the end or on an error.
    size_t ReadAt(uint64_t offset, char* buffer, size_t count, bool* read_error = nullptr) const;
    // Up to `count` bytes from the start.
    std::string ReadPrefix(size_t count) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string refusal_;
};

// "Not a regular file (pipe, socket or device): " + path.
std::string NotRegularFileMessage(const std::string& path);

// The refusal the model reads for a file the credential guard refused: the guard's own text.
std::string CredentialRefusalMessage(const OpenedFile& file);

// Adds "blocked" and the elapsed chip, with the guard's refusal as the error.
void Refuse(FileToolResult& result, const OpenedFile& file, ToolClock::time_point start);

// Adds "failed", the message and the elapsed chip.
void Fail(FileToolResult& result, const std::string& message, ToolClock::time_point start);

// Resolves `arg` like every reading tool and opens the file. On failure the result holds the
// chips and error (the too-large message starts with `too_large_prefix`) and false is returned.
bool OpenForReading(const std::string& arg, const ToolContext& ctx, ToolClock::time_point start,
                    const char* too_large_prefix, FileToolResult& result, std::string& path, OpenedFile& file);


// True when a NUL byte stands within the first 4096 bytes.
bool LooksBinary(std::string_view text);

// Chips and body of a binary file shown as a hex preview.
void ShowAsHex(FileToolResult& result, uint64_t size, std::string_view text, ToolClock::time_point start);

}  // namespace read_detail
