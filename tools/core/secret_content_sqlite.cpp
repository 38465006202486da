// A database's table list is a tree whose root is its first page. In write-ahead mode the newest
// copy of a page may stand in the "-wal" file beside the database instead of in the database
// itself, so the pages are taken from the log first.
#include "tools/core/secret_content_sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace secret_content_detail {
namespace {

constexpr std::string_view kDatabaseMagic("SQLite format 3\0", 16);
constexpr std::string_view kLogSuffix = "-wal";
// Pages of a database's table list read at most (its first page and those it points to).
constexpr size_t kMaxSchemaPages = 64;
// Frames of a log looked at: 64 MiB of 4 KiB pages, far past the size at which SQLite checkpoints.
constexpr size_t kMaxLogFrames = 16384;

// "CREATE TABLE logins", "create table if not exists \"cookies\"" and the like in a page of a
// database's table list.
bool NamesBrowserTable(std::string_view page)
{
    static constexpr std::array<std::string_view, 5> kTables = {"logins", "cookies", "moz_cookies", "moz_logins",
                                                                "nssprivate"};
    for (size_t at = FindNoCase(page, "create table"); at != std::string_view::npos;
         at = FindNoCase(page, "create table", at + 12)) {
        size_t i = at + 12;
        auto skip_blanks = [&] {
            while (i < page.size() && (page[i] == ' ' || page[i] == '\t' || page[i] == '\n' || page[i] == '\r'))
                ++i;
        };
        skip_blanks();
        if (StartsWithNoCase(page.substr(i), "if not exists")) {
            i += 13;
            skip_blanks();
        }
        if (i < page.size() && (page[i] == '"' || page[i] == '`' || page[i] == '[' || page[i] == '\''))
            ++i;
        std::string name;
        while (i < page.size() && name.size() < 16 &&
               (std::isalnum(static_cast<unsigned char>(page[i])) || page[i] == '_'))
            name += LowerAscii(page[i++]);
        if (std::find(kTables.begin(), kTables.end(), name) != kTables.end())
            return true;
    }
    return false;
}

bool IsLogHeader(std::string_view head)
{
    if (head.size() < 32)
        return false;
    const uint32_t magic = Big32(head, 0);
    return magic == 0x377f0682 || magic == 0x377f0683;
}

uint32_t PageSizeOf(uint32_t field)
{
    const uint32_t size = field == 1 ? 65536 : field;
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

// An open file, closed when dropped.
struct Opened {
    int fd = -1;
    explicit Opened(int f) : fd(f) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The regular file beside `place` named as its name with `strip` taken off its end (-1 when it
// does not end so) and `add` added; -1 when there is none.
int OpenBeside(const Place& place, std::string_view add, std::string_view strip = {})
{
    std::string name;
    int folder = place.folder_fd;
    if (place.name != nullptr) {
        name = place.name;
    } else {
        name.resize(4096);
        const std::string link = "/proc/self/fd/" + std::to_string(place.fd);
        const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
        name.resize(length > 0 ? static_cast<size_t>(length) : 0);
        if (!name.starts_with('/') || name.ends_with(" (deleted)"))
            return -1;
        folder = AT_FDCWD;
    }
    if (!name.ends_with(strip) || name.size() == strip.size())
        return -1;
    name.resize(name.size() - strip.size());
    name += add;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadAt(int fd, std::string& into, size_t count, uint64_t offset)
{
    into.resize(count);
    const ssize_t got = ::pread(fd, into.data(), count, static_cast<off_t>(offset));
    into.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return got > 0;
}

// A database's pages: from its log where the log holds a copy, else from the database file.
class Pages {
public:
    Pages(int database_fd, uint64_t database_size) : database_fd_(database_fd), database_size_(database_size) {}

    // Notes the frames of the log `fd` whose salts match its header; its page size when valid.
    uint32_t AddLog(int fd)
    {
        std::string header;
        struct stat st {};
        if (!ReadAt(fd, header, 32, 0) || !IsLogHeader(header) || ::fstat(fd, &st) != 0)
            return 0;
        const uint32_t page_size = PageSizeOf(Big32(header, 8));
        if (page_size == 0)
            return 0;
        log_fd_ = fd;
        const uint64_t frame = 24 + static_cast<uint64_t>(page_size);
        std::string frame_header;
        for (uint64_t at = 32; at + frame <= static_cast<uint64_t>(st.st_size) && frames_.size() < kMaxLogFrames;
             at += frame) {
            if (!ReadAt(fd, frame_header, 24, at) || frame_header.size() < 24 ||
                frame_header.compare(8, 8, header, 16, 8) != 0)
                break;  // a frame of an earlier life of the log
            frames_[Big32(frame_header, 0)] = at + 24;  // the newest copy wins
        }
        return page_size;
    }

    bool Read(uint32_t number, uint32_t page_size, std::string& page) const
    {
        if (number == 0)
            return false;
        if (const auto at = frames_.find(number); at != frames_.end())
            return ReadAt(log_fd_, page, page_size, at->second);
        const uint64_t offset = static_cast<uint64_t>(number - 1) * page_size;
        return database_fd_ >= 0 && offset < database_size_ && ReadAt(database_fd_, page, page_size, offset);
    }

private:
    int database_fd_;
    uint64_t database_size_;
    int log_fd_ = -1;
    std::unordered_map<uint32_t, uint64_t> frames_;
};

// Whether the table list, from page 1 down, names a browser's table.
bool ListNamesBrowserTable(const Pages& pages, uint32_t page_size)
{
    std::vector<uint32_t> pending{1};
    std::string page;
    for (size_t read = 0; !pending.empty() && read < kMaxSchemaPages; ++read) {
        const uint32_t number = pending.back();
        pending.pop_back();
        if (!pages.Read(number, page_size, page))
            continue;
        if (NamesBrowserTable(page))
            return true;
        const size_t header = number == 1 ? 100 : 0;
        if (page.size() < header + 12 || page[header] != '\x05')  // not an inner page of the tree
            continue;
        const uint32_t cells = Big16(page, header + 3);
        pending.push_back(Big32(page, header + 8));
        for (uint32_t c = 0; c < cells && pending.size() < kMaxSchemaPages; ++c) {
            const size_t pointer = header + 12 + 2 * static_cast<size_t>(c);
            if (pointer + 2 > page.size())
                break;
            const size_t cell = Big16(page, pointer);
            if (cell + 4 <= page.size())
                pending.push_back(Big32(page, cell));
        }
    }
    return false;
}

}  // namespace

SqliteLook LookAtSqlite(const Place& place, std::string_view head, uint64_t size)
{
    SqliteLook look;
    if (head.size() >= 100 && head.starts_with(kDatabaseMagic)) {
        uint32_t page_size = PageSizeOf(Big16(head, 16));
        if (page_size == 0)
            return look;
        Pages pages(place.fd, size);
        // Versions 2 read and write through the log.
        const Opened log(head[18] == 2 || head[19] == 2 ? OpenBeside(place, kLogSuffix) : -1);
        if (log.fd >= 0) {
            look.other_file = true;
            const uint32_t log_page_size = pages.AddLog(log.fd);
            page_size = log_page_size != 0 ? log_page_size : page_size;
        }
        look.browser = ListNamesBrowserTable(pages, page_size);
    } else if (IsLogHeader(head)) {
        // A log: its database is its name without "-wal"; a log under another name is read alone.
        const Opened database(OpenBeside(place, "", kLogSuffix));
        struct stat st {};
        std::string database_head;
        const bool with_database = database.fd >= 0 && ::fstat(database.fd, &st) == 0 &&
                                   ReadAt(database.fd, database_head, 16, 0) && database_head == kDatabaseMagic;
        look.other_file = with_database;
        Pages pages(with_database ? database.fd : -1, with_database ? static_cast<uint64_t>(st.st_size) : 0);
        if (const uint32_t page_size = pages.AddLog(place.fd); page_size != 0)
            look.browser = ListNamesBrowserTable(pages, page_size);
    }
    return look;
}

}  // namespace secret_content_detail
