// Secrets known by their bytes: whatever a file is named and wherever it lies, its first bytes
// tell a private key, a password manager's database, a browser's login or cookie database or a
// Kerberos keytab. What a file was found to be is kept by its identity and its change times, so a
// folder walk looks at each file's bytes once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/core/secret_guard.h"

namespace {

// The bytes read from a file's start: a key after a few certificates of a bundle is still found.
constexpr size_t kHeadBytes = 16384;
// Pages of a database's table list read at most (its first page and those it points to).
constexpr size_t kMaxSchemaPages = 64;
// Identities kept before the memory starts again.
constexpr size_t kMaxKept = 65536;

enum class Kind : uint8_t { kNone, kPrivateKey, kPuttyKey, kKeePass, kBrowserDatabase, kKeytab, kLinkedEnv };

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return LowerAscii(a) == LowerAscii(b);
           });
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0)
{
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (StartsWithNoCase(text.substr(i), what))
            return i;
    return std::string_view::npos;
}

// Whether what follows an armour line's "PRIVATE KEY" is a key's: past the closing dashes and the
// line's end (written out as "\n" too, as in a JSON file), a header ("Proc-Type:", "Comment:") or
// a run of Base64 (eight characters at least). Not so for a program or a file-type table that
// names the armour line itself ("-----BEGIN OPENSSH PRIVATE KEY-----s!",
// ">0=...-----BEGIN RSA PRIVATE KEY-----\n>0="). Where the head ends first, it counts as a key.
bool KeyMaterialFollows(std::string_view after)
{
    size_t i = after.find_first_not_of("- BLOCK");
    while (i < after.size()) {
        if (after[i] == '\r' || after[i] == '\n' || after[i] == ' ' || after[i] == '\t')
            ++i;
        else if (after.substr(i, 2) == "\\n")
            i += 2;
        else
            break;
    }
    if (i >= after.size())
        return true;
    size_t word = i;
    while (word < after.size() && (std::isalpha(static_cast<unsigned char>(after[word])) || after[word] == '-'))
        ++word;
    if (word - i >= 2 && word < after.size() && after[word] == ':')
        return true;
    size_t run = i;
    while (run < after.size() && (std::isalnum(static_cast<unsigned char>(after[run])) || after[run] == '+' ||
                                  after[run] == '/' || after[run] == '='))
        ++run;
    return run - i >= 8 || run == after.size();
}

// A PEM or SSH2 armour line that opens a private key: "-----BEGIN RSA PRIVATE KEY-----",
// "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----",
// "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", "-----BEGIN PGP PRIVATE KEY BLOCK-----".
bool HoldsArmouredPrivateKey(std::string_view head)
{
    for (size_t at = head.find("BEGIN"); at != std::string_view::npos; at = head.find("BEGIN", at + 5)) {
        const size_t line_start = head.rfind('\n', at) == std::string_view::npos ? 0 : head.rfind('\n', at) + 1;
        const std::string_view before = head.substr(line_start, at - line_start);
        if (before.find("---") == std::string_view::npos)
            continue;
        const std::string_view rest = head.substr(at, head.find('\n', at) - at);
        const size_t key = rest.find("PRIVATE KEY");
        if (key != std::string_view::npos && KeyMaterialFollows(head.substr(at + key + 11)))
            return true;
    }
    return false;
}

bool IsKeePass(std::string_view head)
{
    // The signature 0x9AA2D903, then 0xB54BFB65 (version 1), 0xB54BFB66 or 0xB54BFB67 (KDBX).
    static constexpr std::string_view kFirst("\x03\xd9\xa2\x9a", 4);
    return head.size() >= 8 && head.starts_with(kFirst) && (head[4] == '\x65' || head[4] == '\x66' ||
                                                            head[4] == '\x67') &&
           head.substr(5, 3) == std::string_view("\xfb\x4b\xb5", 3);
}

uint32_t Big16(std::string_view b, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

uint32_t Big32(std::string_view b, size_t at)
{
    return (Big16(b, at) << 16) | Big16(b, at + 2);
}

// A keytab: the version 0x0502 (or 0x0501), then entries, each its length, its name's count of
// parts and its realm. Two bytes alone would catch any file that happens to start so.
bool IsKeytab(std::string_view head)
{
    if (head.size() < 12 || head[0] != '\x05' || (head[1] != '\x02' && head[1] != '\x01'))
        return false;
    const int32_t length = static_cast<int32_t>(Big32(head, 2));
    const uint32_t parts = Big16(head, 6);
    const uint32_t realm = Big16(head, 8);
    if (length == 0 || length > (1 << 20) || length < -(1 << 20) || parts == 0 || parts > 16 || realm == 0 ||
        realm > 256)
        return false;
    const std::string_view name = head.substr(10, std::min<size_t>(realm, head.size() - 10));
    return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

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

// A SQLite database whose table list names a browser's logins, cookies or keys. The list starts on
// the first page; a long one is a tree whose leaves that page points to.
bool IsBrowserDatabase(int fd, std::string_view head, uint64_t size)
{
    static constexpr std::string_view kMagic("SQLite format 3\0", 16);
    if (head.size() < 108 || !head.starts_with(kMagic))
        return false;
    uint32_t page_size = Big16(head, 16);
    if (page_size == 1)
        page_size = 65536;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0)
        return false;
    std::vector<uint32_t> pending{1};
    std::string page;
    for (size_t read = 0; !pending.empty() && read < kMaxSchemaPages; ++read) {
        const uint32_t number = pending.back();
        pending.pop_back();
        const uint64_t offset = static_cast<uint64_t>(number - 1) * page_size;
        if (number == 0 || offset >= size)
            continue;
        page.resize(page_size);
        const ssize_t got = ::pread(fd, page.data(), page.size(), static_cast<off_t>(offset));
        if (got <= 0)
            continue;
        page.resize(static_cast<size_t>(got));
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

// An environment file by its lines: "NAME=value" (or "export NAME=value") where the name says it
// holds a key, a token, a secret or a password.
bool ReadsLikeEnvFile(std::string_view head)
{
    if (head.find('\0') != std::string_view::npos)
        return false;
    static constexpr std::array<std::string_view, 6> kSecretWords = {"key", "token", "secret", "password", "passwd",
                                                                     "credential"};
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = std::min(head.find('\n', start), head.size());
        std::string_view line = head.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("export "))
            line.remove_prefix(7);
        const size_t equals = line.find('=');
        if (equals == 0 || equals == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, equals);
        const bool identifier = std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (!identifier || std::isdigit(static_cast<unsigned char>(name[0])) || equals + 1 >= line.size())
            continue;
        if (std::any_of(kSecretWords.begin(), kSecretWords.end(),
                        [&](std::string_view word) { return FindNoCase(name, word) != std::string_view::npos; }))
            return true;
    }
    return false;
}

Kind Sniff(int fd, const struct stat& st)
{
    std::string head(static_cast<size_t>(std::min<off_t>(st.st_size, kHeadBytes)), '\0');
    if (head.empty())
        return Kind::kNone;
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (IsKeePass(head))
        return Kind::kKeePass;
    if (IsKeytab(head))
        return Kind::kKeytab;
    if (IsBrowserDatabase(fd, head, static_cast<uint64_t>(st.st_size)))
        return Kind::kBrowserDatabase;
    if (head.starts_with("PuTTY-User-Key-File-"))
        return Kind::kPuttyKey;
    if (HoldsArmouredPrivateKey(head))
        return Kind::kPrivateKey;
    if (st.st_nlink > 1 && ReadsLikeEnvFile(head))
        return Kind::kLinkedEnv;
    return Kind::kNone;
}

std::string ReasonOf(Kind kind)
{
    switch (kind) {
    case Kind::kNone:
        break;
    case Kind::kPrivateKey:
        return "reads a private key (the file holds one, whatever its name)";
    case Kind::kPuttyKey:
        return "reads a private key (a PuTTY key file, whatever its name)";
    case Kind::kKeePass:
        return "reads a password manager's database (a KeePass database, whatever its name)";
    case Kind::kBrowserDatabase:
        return "reads a browser's saved-password or cookie database (whatever its name)";
    case Kind::kKeytab:
        return "reads a Kerberos keytab (whatever its name)";
    case Kind::kLinkedEnv:
        return "reads an environment file that has another name elsewhere (a hard link)";
    }
    return {};
}

// What each file was found to be, by its identity and what changes with its bytes.
class KeptKinds {
public:
    struct Key {
        uint64_t device, inode;
        int64_t size, modified_s, modified_ns, changed_s, changed_ns;
        bool linked;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& k) const
        {
            uint64_t h = 1469598103934665603ull;
            for (const uint64_t part : {k.device, k.inode, static_cast<uint64_t>(k.size),
                                        static_cast<uint64_t>(k.modified_ns), static_cast<uint64_t>(k.changed_ns)})
                h = (h ^ part) * 1099511628211ull;
            return static_cast<size_t>(h);
        }
    };

    static Key KeyOf(const struct stat& st)
    {
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                st.st_mtim.tv_sec,                st.st_mtim.tv_nsec,               st.st_ctim.tv_sec,
                st.st_ctim.tv_nsec,               st.st_nlink > 1};
    }

    bool Find(const Key& key, Kind& kind)
    {
        std::lock_guard lock(mutex_);
        const auto at = kinds_.find(key);
        if (at == kinds_.end())
            return false;
        kind = at->second;
        return true;
    }

    void Keep(const Key& key, Kind kind)
    {
        std::lock_guard lock(mutex_);
        if (kinds_.size() >= kMaxKept)
            kinds_.clear();
        kinds_[key] = kind;
    }

private:
    std::mutex mutex_;
    std::unordered_map<Key, Kind, Hash> kinds_;
};

KeptKinds& Kept()
{
    static KeptKinds kept;
    return kept;
}

}  // namespace

std::string SecretContentReason(int fd, const struct stat& st)
{
    if (fd < 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    const KeptKinds::Key key = KeptKinds::KeyOf(st);
    Kind kind = Kind::kNone;
    if (!Kept().Find(key, kind)) {
        kind = Sniff(fd, st);
        Kept().Keep(key, kind);
    }
    return ReasonOf(kind);
}

std::string SecretContentReasonAt(int folder_fd, const char* name, const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    Kind kind = Kind::kNone;
    if (Kept().Find(KeptKinds::KeyOf(st), kind))
        return ReasonOf(kind);
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat now {};
    std::string reason;
    if (::fstat(fd, &now) == 0)
        reason = SecretContentReason(fd, now);
    ::close(fd);
    return reason;
}
