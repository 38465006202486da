// Shared steps of read, read_head and read_range.
#include "tools/files/read_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "app/base/ascii_case.h"
#include "app/base/text_convert.h"
#include "tools/core/tool_call_guard.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"

// Turns a path argument into an open, checked file and formats what was read. OpenForReading
// resolves the name, tries the scripts folder as a fallback and calls OpenedFile::Open, which ties
// its checks to the descriptor that later reads use. When any step fails, the result already
// carries the chips and the error, so the caller just returns it. The other functions set the byte
// budget, convert UTF-16, detect binary data, draw hex previews and name the language.
uint64_t ContextByteBudget(int32_t context_tokens, uint64_t cap)
{
    const uint64_t beyond = context_tokens > 3000 ? static_cast<uint64_t>(context_tokens) - 3000 : 0;
    // With 8000 tokens this gives 3 * 5000 = 15000 bytes; at 3000 or fewer the floor of 4096
    // applies. The cap is taken last, so it wins even over the floor.
    return std::min(std::max<uint64_t>(3 * beyond, 4096), cap);
}

// Finds a bare script name in the Scripts folder beside the working folder, if that is called
// "Workspace". With cwd "/c/Workspace/", "Scripts/run.py" leads to "/c/Scripts/run.py", returned
// only if it is a file.
std::string TryResolveConversationScriptsFallback(const std::string& arg, const ToolContext& ctx)
{
    if (ctx.cwd.empty())
        return {};
    std::string name = arg;
    if (name.rfind("Scripts/", 0) == 0 || name.rfind("Scripts\\", 0) == 0)
        name.erase(0, 8);
    // Tested after the prefix is gone: with no separator and no ".." left, the candidate stays
    // directly inside the Scripts folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
        return {};
    std::string cwd = ctx.cwd;
    while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\'))
        cwd.pop_back();
    const size_t sep = cwd.find_last_of("/\\");
    if (sep == std::string::npos || cwd.compare(sep + 1, std::string::npos, "Workspace") != 0)
        return {};
    std::string candidate = cwd.substr(0, sep + 1) + "Scripts/" + name;
    return IsFile(candidate) ? candidate : std::string();
}

// Acts only on a byte-order mark: FF FE is little-endian, FE FF big-endian. Without one the text
// stays untouched and false is returned.
bool TranscodeUtf16BomToUtf8(std::string& text)
{
    if (text.size() < 2)
        return false;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF))
        return false;
    text = vt_utf::Utf16ToUtf8(std::string_view(text).substr(2), little);
    return true;
}

std::string HexPreview(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    const size_t length = std::min<size_t>(bytes.size(), 256);
    std::string out;
    for (size_t row = 0; row < length; row += 16) {
        char offset[9];
        // Takes the offset four bits at a time from the top, shifting by 28, 24 and so on to 0:
        // row 16 prints as "00000010".
        for (int i = 0; i < 8; ++i)
            offset[i] = kDigits[(row >> (28 - 4 * i)) & 0xF];
        out.append(offset, 8);
        out += "  ";
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8)
                out += ' ';
            if (row + i < length) {
                const auto b = static_cast<unsigned char>(bytes[row + i]);
                out += kDigits[b >> 4];
                out += kDigits[b & 0xF];
                out += ' ';
            } else {
                // Fills a short last row so that its text column lines up with the rows above.
                out += "   ";
            }
        }
        out += " |";
        for (size_t i = row; i < std::min(row + 16, length); ++i) {
            const char c = bytes[i];
            out += c >= 0x20 && c <= 0x7E ? c : '.';
        }
        out += "|\n";
    }
    return out;
}

std::string InferBodyLang(const std::string& path)
{
    static const std::unordered_map<std::string_view, const char*> kLanguages = {
        {"cpp", "cpp"},   {"cc", "cpp"},     {"cxx", "cpp"},       {"h", "cpp"},         {"hpp", "cpp"},
        {"hh", "cpp"},    {"c", "c"},        {"py", "python"},     {"js", "javascript"}, {"mjs", "javascript"},
        {"ts", "typescript"}, {"json", "json"}, {"md", "markdown"}, {"html", "html"},     {"htm", "html"},
        {"css", "css"},   {"sh", "bash"},    {"ps1", "powershell"}, {"psm1", "powershell"}, {"xml", "xml"},
        {"yaml", "yaml"}, {"yml", "yaml"},   {"toml", "toml"},     {"sql", "sql"},       {"rs", "rust"},
        {"go", "go"},     {"java", "java"},  {"rb", "ruby"},       {"php", "php"},       {"ini", "ini"},
        {"bat", "batch"}, {"cmd", "batch"},
    };
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    // The last dot of the whole path counts: "a.b/Makefile" looks up "b/makefile", finds nothing
    // and gives an empty language.
    const auto found = kLanguages.find(vt_ascii::Lower(std::string_view(path).substr(dot + 1)));
    return found == kLanguages.end() ? std::string() : found->second;
}

std::vector<std::string> ToolReachedFolders(const ToolContext& ctx)
{
    std::vector<std::string> others = {ctx.project_root, ctx.skills_dir, ctx.notes_dir};
    others.insert(others.end(), ctx.write_roots.begin(), ctx.write_roots.end());
    return tool_path_safety::ReachedFolders(ctx.cwd, others);
}

namespace read_detail {

OpenedFile::~OpenedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Checks the name, opens, then checks again on the descriptor, because the path may point
// elsewhere by then. Reads use that descriptor, so they reach the file that was checked.
OpenedFile::Status OpenedFile::Open(const std::string& path, const SecretStorePaths* stores, OtherNames* names)
{
    // Without the snapshot of a walk (which checked the name itself), the name is checked too:
    // "/dev/fd/3" or "/proc/self/fd/3" opens whatever that descriptor holds, a deleted file included.
    std::shared_ptr<const SecretStorePaths> own;
    if (!stores) {
        own = SecretStorePaths::Current();
        stores = own.get();
        refusal_ = stores->Reason(path);
        if (!refusal_.empty())
            return Status::kCredentialStore;
    }
    struct stat st {};
    // Done before opening, since opening a device or pipe can itself have effects.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Status::kNotRegular;
    // O_NONBLOCK keeps the open from hanging if a pipe takes the file's place after the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return Status::kCannotOpen;
    if (::fstat(fd_, &st) != 0 || st.st_size < 0)
        return Status::kNoSize;
    if (!S_ISREG(st.st_mode))
        return Status::kNotRegular;
    refusal_ = stores->ReasonForOpenFile(fd_);
    // More than one link means the same file has another name, perhaps inside a credential store.
    // That search is needed only then.
    if (refusal_.empty() && st.st_nlink > 1) {
        OtherNames beside;
        refusal_ = (names ? *names : beside).ReasonForOpenFile(*stores, fd_, st);
    }
    if (!refusal_.empty()) {
        ::close(fd_);
        fd_ = -1;
        return Status::kCredentialStore;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    return Status::kOk;
}

size_t OpenedFile::ReadAt(uint64_t offset, char* buffer, size_t count, bool* read_error) const
{
    return ReadFully(fd_, offset, buffer, count, read_error);
}

// Loops because pread may return less than asked. A short count means end of file or an error, and
// only an error sets read_error; it is never cleared, so callers initialise it.
size_t ReadFully(int fd, uint64_t offset, char* buffer, size_t count, bool* read_error)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0 && read_error != nullptr)
                *read_error = true;
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

std::string OpenedFile::ReadPrefix(size_t count) const
{
    std::string text(count, '\0');
    text.resize(ReadAt(0, text.data(), count));
    return text;
}

std::string NotRegularFileMessage(const std::string& path)
{
    return "Not a regular file (pipe, socket or device): " + path;
}

std::string CredentialRefusalMessage(const OpenedFile& file)
{
    return BlockedCallMessage(file.Refusal());
}

void Refuse(FileToolResult& result, const OpenedFile& file, ToolClock::time_point start)
{
    result.chips.push_back("blocked");
    result.error = CredentialRefusalMessage(file);
    result.body.clear();
    result.chips.push_back(VtElapsedChip(start));
}

void Fail(FileToolResult& result, const std::string& message, ToolClock::time_point start)
{
    result.chips.push_back("failed");
    result.error = message;
    result.body.clear();
    result.chips.push_back(VtElapsedChip(start));
}

// On false the result is complete, elapsed chip included; on true the caller still has to add that
// chip.
bool OpenForReading(const std::string& arg, const ToolContext& ctx, ToolClock::time_point start,
                    const char* too_large_prefix, FileToolResult& result, std::string& path, OpenedFile& file)
{
    bool lane = false;
    path = tool_path_safety::ResolveReadOnlyToolPath(arg, ctx.cwd, ctx.project_root, &lane);
    if (path.empty()) {
        Fail(result, "Could not resolve path: " + arg, start);
        return false;
    }
    if (lane)
        result.chips.push_back("conversation lane");
    if (!IsFile(path)) {
        const bool directory = IsDirectory(path);
        const std::string fallback = directory ? std::string() : TryResolveConversationScriptsFallback(arg, ctx);
        if (fallback.empty()) {
            Fail(result, (directory ? "Not a file (is a directory): " : "File not found: ") + path, start);
            return false;
        }
        path = fallback;
        result.chips.push_back("scripts lane");
    }
    OtherNames names(ToolReachedFolders(ctx));
    switch (file.Open(path, nullptr, &names)) {
    case OpenedFile::Status::kOk:
        break;
    case OpenedFile::Status::kNotRegular:
        Fail(result, NotRegularFileMessage(path), start);
        return false;
    case OpenedFile::Status::kCannotOpen:
        Fail(result, "Could not open file: " + path, start);
        return false;
    case OpenedFile::Status::kNoSize:
        Fail(result, "Could not determine file size: " + path, start);
        return false;
    case OpenedFile::Status::kCredentialStore:
        Refuse(result, file, start);
        return false;
    }
    // Tested before any content is read, so an oversized file costs no memory.
    if (file.Size() > kMaxReadFileBytes) {
        const std::string size = VtHumanBytes(file.Size(), kToolByteStyle);
        result.chips.push_back(size);
        result.chips.push_back("too large");
        result.chips.push_back(VtElapsedChip(start));
        result.error = too_large_prefix + size + " (max " + VtHumanBytes(kMaxReadFileBytes, kToolByteStyle) + ")";
        return false;
    }
    return true;
}

// A zero byte counts only within the first 4096 bytes; one further on leaves the file as text.
bool LooksBinary(std::string_view text)
{
    return std::memchr(text.data(), '\0', std::min<size_t>(text.size(), 4096)) != nullptr;
}

// size is that of the whole file, while text is just the part read, of which HexPreview shows up
// to 256 bytes.
void ShowAsHex(FileToolResult& result, uint64_t size, std::string_view text, ToolClock::time_point start)
{
    result.chips.push_back(VtHumanBytes(size, kToolByteStyle));
    result.chips.push_back("binary");
    result.chips.push_back("hex preview");
    result.chips.push_back(VtElapsedChip(start));
    result.body = HexPreview(text);
    result.body_language.clear();
}

}  // namespace read_detail
