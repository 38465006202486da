// Text and file helpers of the notes module.
#include "tools/memory/notes_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/utf8_scrub.h"

namespace notes_text {

namespace {

constexpr std::size_t kIndexClip = 160;
constexpr std::size_t kGrowthStep = 65536;

}  // namespace

std::string ClipForIndex(std::string_view text)
{
    // The limit applies after collapsing. A line of 160 bytes stays whole; one of 161 is cut to at
    // most 160 and gets the dots, so a result can reach 163 bytes.
    std::string line = CollapseAsciiWhitespace(text);
    if (line.size() <= kIndexClip)
        return line;
    line.resize(vt_utf8::CharBoundaryPrefix(line, kIndexClip));
    return line + "...";
}

bool EndsWithMd(std::string_view name)
{
    // The minimum of 4 keeps a bare ".md" from counting as a note.
    return name.size() >= 4 && vt_ascii::EqualsNoCase(name.substr(name.size() - 3), ".md");
}

bool ReadFileBytes(const std::string& path, FileBytes& out, std::size_t limit)
{
    out = {};
    // With O_NONBLOCK, opening a pipe that has no writer returns at once instead of waiting; the
    // fstat check below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::size_t capacity = static_cast<std::size_t>(st.st_size);
    if (limit != 0 && capacity > limit)
        capacity = limit;
    // One byte of room past the size, so the read that finds the end needs no bigger buffer.
    std::size_t room = limit != 0 && capacity == limit ? capacity : capacity + 1;
    out.data = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(room, 1));
    std::size_t got = 0;
    bool ok = true;
    // With no limit, the end is found by a read that returns 0. A file of 100 bytes gets room for
    // 101: the first read takes 100 and the second, into the spare byte, ends the loop.
    while (limit == 0 || got < limit) {
        if (got == room) {
            // The file grew since fstat: read on to its new end (or to the limit).
            std::size_t grown = room * 2 + kGrowthStep;
            // `got` is below the limit here, so even the clamped buffer is larger than the old
            // one.
            if (limit != 0 && grown > limit)
                grown = limit;
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            std::memcpy(bigger.get(), out.data.get(), got);
            out.data = std::move(bigger);
            room = grown;
        }
        const ssize_t n = ::read(fd, out.data.get() + got, room - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error makes the result false, but the bytes read before it stay in `out`.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.size = got;
    return ok;
}

bool ReadFileUtf8(const std::string& path, std::string& out, std::size_t limit)
{
    FileBytes bytes;
    const bool ok = ReadFileBytes(path, bytes, limit);
    out.assign(bytes.View());
    return ok;
}

std::string StripMatchingQuotes(std::string value, std::string_view quotes)
{
    // At least two characters are needed, so a lone quote is not taken for its own partner.
    if (value.size() >= 2 && value.front() == value.back() && quotes.find(value.front()) != std::string_view::npos)
        return TrimAsciiWhitespace(std::string_view(value).substr(1, value.size() - 2));
    return value;
}

// For example, 1536 bytes give "1.5 KB".
std::string FormatByteSize(std::size_t bytes)
{
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%zu B", bytes);
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

}  // namespace notes_text
