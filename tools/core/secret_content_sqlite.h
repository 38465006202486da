// A SQLite database known by its table list, read from the file and from the write-ahead log
// beside it: a database just made keeps its tables only in its "-wal" until a checkpoint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace secret_content_detail {

inline char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    return true;
}

inline size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0)
{
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (StartsWithNoCase(text.substr(i), what))
            return i;
    return std::string_view::npos;
}

inline uint32_t Big16(std::string_view b, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

inline uint32_t Big32(std::string_view b, size_t at)
{
    return (Big16(b, at) << 16) | Big16(b, at + 2);
}

// Where a file lies, to find the one beside it: the entry `name` of the open folder `folder_fd`
// (AT_FDCWD with a whole path), or, without a name, what the kernel opened as `fd`.
struct Place {
    int fd = -1;
    int folder_fd = -1;
    const char* name = nullptr;
};

struct SqliteLook {
    bool browser = false;     // its table list names a browser's logins, cookies or keys
    bool other_file = false;  // the answer read another file, so this file's identity cannot keep it
};

// What the file at `place` is, whose first bytes are `head` and whose size is `size`, when it is a
// database in any journal mode, or the write-ahead log of one.
SqliteLook LookAtSqlite(const Place& place, std::string_view head, uint64_t size);

}  // namespace secret_content_detail
