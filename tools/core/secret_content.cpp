// Secrets known by their bytes: whatever a file is named and wherever it lies, its first bytes
// tell a password manager's database, a browser's login or cookie database, a Kerberos keytab or
// an environment file, and its bytes up to one extent, the same for every tool and for a sandboxed
// command, tell a private key. What a file was found to be is kept by its identity and its change
// times, so a folder walk looks at each file's bytes once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/core/secret_content_sqlite.h"
#include "tools/core/secret_content_text.h"
#include "tools/core/secret_guard.h"

namespace {

using namespace secret_content_detail;

// The bytes of a file's start its structure is read from (a database's, an environment file's).
constexpr size_t kHeadBytes = 16384;
// How far a file is looked at for a key, by the file tools and for a sandboxed command alike: as
// far as any tool reads (a key pasted at line 800 of a log, at the end of a bundle).
constexpr uint64_t kExtentBytes = 67108864;
constexpr size_t kBlockBytes = 1048576;
// What one block repeats of the one before, so that a key cut by a block's end is whole in the
// next.
constexpr size_t kBlockOverlap = 4096;
// Identities kept before the memory starts again.
constexpr size_t kMaxKept = 65536;

enum class Kind : uint8_t {
    kNone,
    kPrivateKey,
    kPuttyKey,
    kAgeKey,
    kKeePass,
    kBrowserDatabase,
    kKeytab,
    kEnvSecret,
    kLinkedEnv
};

bool IsKeePass(std::string_view head)
{
    // The signature 0x9AA2D903, then 0xB54BFB65 (version 1), 0xB54BFB66 or 0xB54BFB67 (KDBX).
    static constexpr std::string_view kFirst("\x03\xd9\xa2\x9a", 4);
    return head.size() >= 8 && head.starts_with(kFirst) && (head[4] == '\x65' || head[4] == '\x66' ||
                                                            head[4] == '\x67') &&
           head.substr(5, 3) == std::string_view("\xfb\x4b\xb5", 3);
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

// A compiled program or library (ELF, Mach-O, PE, WebAssembly, Java): the keys among its
// constants are its own (a TLS library's self-test keys), not a stored credential.
bool IsProgram(std::string_view head)
{
    using namespace std::string_view_literals;
    for (const std::string_view magic : {"\x7f" "ELF"sv, "\xfe\xed\xfa\xce"sv, "\xfe\xed\xfa\xcf"sv, "\xce\xfa\xed\xfe"sv,
                                         "\xcf\xfa\xed\xfe"sv, "\xca\xfe\xba\xbe"sv, "\0asm"sv})
        if (head.starts_with(magic))
            return true;
    // PE: "MZ", and where the word at 0x3C points, "PE\0\0".
    if (!head.starts_with("MZ") || head.size() < 0x40)
        return false;
    const uint32_t at = Big32(head, 0x3c);
    const uint32_t pe = ((at & 0xff) << 24) | ((at & 0xff00) << 8) | ((at >> 8) & 0xff00) | (at >> 24);
    return pe <= head.size() - 4 && head.substr(pe, 4) == "PE\0\0"sv;
}

Kind KindOf(TextKey key)
{
    switch (key) {
    case TextKey::kNone:
        break;
    case TextKey::kArmoured:
        return Kind::kPrivateKey;
    case TextKey::kPutty:
        return Kind::kPuttyKey;
    case TextKey::kAge:
        return Kind::kAgeKey;
    }
    return Kind::kNone;
}

// A key anywhere within kExtentBytes: block by block, each overlapping the one before so that a
// key cut by a block's end is whole in the next. Only what runs past the extent counts as cut.
Kind KeyInFile(int fd, uint64_t size, std::string_view head)
{
    if (size <= head.size())
        return KindOf(KeyInBytes(head, false));
    const uint64_t end = std::min<uint64_t>(size, kExtentBytes);
    const size_t capacity = static_cast<size_t>(std::min<uint64_t>(end, kBlockBytes + kBlockOverlap));
    const auto block = std::make_unique_for_overwrite<char[]>(capacity);
    for (uint64_t at = 0;; at += kBlockBytes) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, end - at));
        const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(at));
        if (got <= 0)
            break;
        const bool last = at + static_cast<uint64_t>(got) >= end || static_cast<size_t>(got) < want;
        if (const TextKey key = KeyInBytes({block.get(), static_cast<size_t>(got)}, last && size > end);
            key != TextKey::kNone)
            return KindOf(key);
        if (last)
            break;
    }
    return Kind::kNone;
}

struct Look {
    Kind kind = Kind::kNone;
    bool keep = true;  // the answer rests on this file's bytes alone
};

// An environment file's lines: a password in a URL or an issued secret key in any of them; with
// another name, any such file, or any line whose name says it holds a secret.
Kind EnvKind(std::string_view head, const struct stat& st)
{
    const EnvLines env = LookAtEnvLines(head, static_cast<uint64_t>(st.st_size) > head.size());
    if (env.shaped && env.secret_value)
        return Kind::kEnvSecret;
    if (st.st_nlink > 1 && (env.shaped || env.secret_name || env.secret_value))
        return Kind::kLinkedEnv;
    return Kind::kNone;
}

Look Sniff(const Place& place, const struct stat& st)
{
    Look look;
    std::string head(static_cast<size_t>(std::min<off_t>(st.st_size, kHeadBytes)), '\0');
    const ssize_t got = ::pread(place.fd, head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (head.empty())
        return look;
    const SqliteLook database = LookAtSqlite(place, head, static_cast<uint64_t>(st.st_size));
    look.keep = database.browser || !database.other_file;
    if (IsKeePass(head))
        look.kind = Kind::kKeePass;
    else if (IsKeytab(head))
        look.kind = Kind::kKeytab;
    else if (database.browser)
        look.kind = Kind::kBrowserDatabase;
    else if (!IsProgram(head)) {
        look.kind = KeyInFile(place.fd, static_cast<uint64_t>(st.st_size), head);
        if (look.kind == Kind::kNone)
            look.kind = EnvKind(head, st);
    }
    return look;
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
    case Kind::kAgeKey:
        return "reads a private key (an age secret key, whatever its name)";
    case Kind::kKeePass:
        return "reads a password manager's database (a KeePass database, whatever its name)";
    case Kind::kBrowserDatabase:
        return "reads a browser's saved-password or cookie database (whatever its name)";
    case Kind::kKeytab:
        return "reads a Kerberos keytab (whatever its name)";
    case Kind::kEnvSecret:
        return "reads an environment file's credentials (a password in a URL or a service's secret key, whatever "
               "its name)";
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

    // True with what was found when the file was looked at.
    bool Find(const Key& key, Kind& kind)
    {
        std::lock_guard lock(mutex_);
        const auto at = kinds_.find(key);
        if (at == kinds_.end())
            return false;
        kind = at->second;
        return true;
    }

    void Keep(const Key& key, const Look& look)
    {
        if (!look.keep)
            return;
        std::lock_guard lock(mutex_);
        if (kinds_.size() >= kMaxKept)
            kinds_.clear();
        kinds_[key] = look.kind;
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
        const Look look = Sniff({fd, -1, nullptr}, st);
        Kept().Keep(key, look);
        kind = look.kind;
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
    if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size > 0) {
        const Look look = Sniff({fd, folder_fd, name}, now);
        Kept().Keep(KeptKinds::KeyOf(now), look);
        kind = look.kind;
    }
    ::close(fd);
    return ReasonOf(kind);
}
