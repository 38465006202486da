// Tool path resolution: works on bytes, so UTF-8 passes through untouched; only the backslash
// retry looks at the file system.
#include "tools/core/tool_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// ASCII only, so any byte of a multi-byte UTF-8 character ends a name. A digit may also come
// first: "$1" looks up a variable called "1".
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Null for an unset variable and for an empty name, so "%%" and "${}" stay as written. A variable
// set to nothing is not null, and its reference vanishes from the text.
const char* Env(const std::string& name)
{
    return name.empty() ? nullptr : std::getenv(name.c_str());
}

// One left-to-right pass; inserted values are never scanned again.
std::string ExpandVariables(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '%') {
            const size_t close = text.find('%', i + 1);
            if (close != std::string::npos) {
                if (const char* value = Env(text.substr(i + 1, close - i - 1))) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const size_t close = text.find('}', i + 2);
            if (close != std::string::npos) {
                if (const char* value = Env(text.substr(i + 2, close - i - 2))) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '$' && i + 1 < text.size() && IsNameChar(text[i + 1])) {
            size_t end = i + 1;
            // Takes the longest run of name characters: "$HOME_x" asks for HOME_x, not for HOME
            // followed by "_x".
            while (end < text.size() && IsNameChar(text[end]))
                ++end;
            if (const char* value = Env(text.substr(i + 1, end - i - 1))) {
                out += value;
                i = end;
                continue;
            }
        }
        // A reference that could not be resolved also lands here. Just its first character is
        // copied, so a later reference may begin at its closing sign: with a unset, "%a%HOME%"
        // becomes "%a" followed by the value of HOME.
        out += c;
        ++i;
    }
    return out;
}

// Collapses separators, drops "." and applies ".." without touching the file system.
std::string NormalizeAbsolute(const std::string& path)
{
    std::vector<std::string_view> parts;
    const std::string_view view(path);
    size_t i = 0;
    while (i < view.size()) {
        while (i < view.size() && view[i] == '/')
            ++i;
        const size_t end = std::min(view.find('/', i), view.size());
        const std::string_view part = view.substr(i, end - i);
        i = end;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." at the root is dropped, as the kernel does: "/../a" becomes "/a", and
            // "/a/b/../c/" becomes "/a/c".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return "/";
    std::string out;
    out.reserve(path.size());
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

}  // namespace

namespace {

// The argument as one absolute path text, not yet normalised; empty when none can be formed.
std::string JoinToolPath(const std::string& raw, const std::string& base)
{
    std::string text = TrimAsciiWhitespace(raw);
    // The length test keeps a lone quote character from being taken as both ends of a pair.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    // Tested after the quotes are gone, so a quoted "~/x" expands too. "~name" is left as an
    // ordinary name, and so is "~" when HOME is not set.
    if (text == "~" || text.rfind("~/", 0) == 0) {
        if (const char* home = std::getenv("HOME"))
            text = home + text.substr(1);
    }
    // Must come before the tests for empty and absolute text, because a value can make the text
    // either of these.
    text = ExpandVariables(text);
    if (text.empty())
        return {};
    std::string joined;
    if (text.front() == '/') {
        joined = text;
    } else {
        if (base.empty() || base.front() != '/')
            return {};
        joined = base + "/" + text;
        if (text.find('\\') != std::string::npos) {
            struct stat st {};
            // A name that really contains a backslash wins; the slashes are swapped only when
            // nothing is reached as written. Only the argument's part changes, never `base`.
            if (::stat(joined.c_str(), &st) != 0) {
                std::replace(text.begin(), text.end(), '\\', '/');
                joined = base + "/" + text;
            }
        }
    }
    return joined;
}

}  // namespace

std::string ResolveToolPath(const std::string& raw, const std::string& base)
{
    const std::string joined = JoinToolPath(raw, base);
    // The empty text must be caught here, since NormalizeAbsolute would turn it into "/".
    return joined.empty() ? std::string() : NormalizeAbsolute(joined);
}

std::string FollowLinks(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::error_code ec;
    std::string out = std::filesystem::weakly_canonical(std::filesystem::path(path), ec).string();
    // When the links cannot be followed, for example in a loop, the answer falls back to the path
    // normalised as text.
    if (ec || out.empty())
        out = NormalizeAbsolute(path);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string ResolveToolPathFollowingLinks(const std::string& raw, const std::string& base)
{
    // The joined text goes in without NormalizeAbsolute, which would cancel "link/.." before the
    // link is followed.
    return FollowLinks(JoinToolPath(raw, base));
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

size_t CountTextLines(std::string_view text)
{
    // Eight bytes at a time: a byte of `x` is zero exactly where a line feed was, and the
    // expression below sets the top bit of exactly those bytes (no carries between bytes).
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr uint64_t kFeeds = 0x0a0a0a0a0a0a0a0aULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    size_t feeds = 0;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        const uint64_t x = word ^ kFeeds;
        // Per byte: a line feed gives x = 0, the bracket 0x7f and the result 0x80. Byte 0x0b gives
        // x = 1, the sum 0x80, the bracket 0xff and the result 0. Including x itself rules out
        // 0x8a, whose low seven bits match a line feed.
        const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        // Each marked byte becomes 1, and the multiplication adds all eight into the top byte. The
        // sum is at most 8, so it cannot overflow.
        feeds += static_cast<size_t>(((zero >> 7) * kOnes) >> 56);
    }
    for (; at < text.size(); ++at)
        feeds += text[at] == '\n' ? 1 : 0;
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}
