// Secrets known by their bytes: whatever a file is named and wherever it lies, its first bytes
// tell a private key, a password manager's database, a browser's login or cookie database or a
// Kerberos keytab, and a file a tool reads holds no private key further on either. What a file
// was found to be is kept by its identity and its change times, so a folder walk looks at each
// file's bytes once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/core/secret_content_sqlite.h"
#include "tools/core/secret_guard.h"

namespace {

using namespace secret_content_detail;

// The bytes read from a file's start, all a folder walk reads: a key after a few certificates of a
// bundle is still found.
constexpr size_t kHeadBytes = 16384;
// How far past its start a file a tool reads is looked at for a key: as far as any tool reads (a
// key pasted at line 800 of a log, at the end of a bundle).
constexpr uint64_t kBodyBytes = 67108864;
constexpr size_t kBodyBlock = 1048576;
// What one block repeats of the one before, so that an armour line cut by a block's end is whole
// in the next.
constexpr size_t kBodyOverlap = 4096;
// Identities kept before the memory starts again.
constexpr size_t kMaxKept = 65536;

enum class Kind : uint8_t { kNone, kPrivateKey, kPuttyKey, kKeePass, kBrowserDatabase, kKeytab, kLinkedEnv };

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

// A PuTTY key file's first line at the start of a line, as pasted into a note.
bool HoldsPuttyKey(std::string_view text)
{
    static constexpr std::string_view kFirstLine = "PuTTY-User-Key-File-";
    for (size_t at = text.find(kFirstLine); at != std::string_view::npos; at = text.find(kFirstLine, at + 1)) {
        size_t before = at;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t'))
            --before;
        // "PuTTY-User-Key-File-3:"
        const size_t version = at + kFirstLine.size();
        const bool line_start = before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r';
        if (line_start && version + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[version])) &&
            text[version + 1] == ':')
            return true;
    }
    return false;
}

Kind KeyIn(std::string_view text)
{
    if (HoldsPuttyKey(text))
        return Kind::kPuttyKey;
    if (HoldsArmouredPrivateKey(text))
        return Kind::kPrivateKey;
    return Kind::kNone;
}

// A key past the head, up to kBodyBytes: block by block, each first searched for the words an
// armour or a PuTTY key cannot do without.
Kind KeyInBody(int fd, uint64_t size)
{
    const uint64_t end = std::min<uint64_t>(size, kBodyBytes);
    std::string block(kBodyBlock + kBodyOverlap, '\0');
    for (uint64_t at = kHeadBytes - kBodyOverlap; at + kBodyOverlap < end; at += kBodyBlock) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        if (got <= 0)
            break;
        const std::string_view view(block.data(), static_cast<size_t>(got));
        if (::memmem(view.data(), view.size(), "PRIVATE KEY", 11) == nullptr &&
            ::memmem(view.data(), view.size(), "PuTTY-User-Key-File-", 20) == nullptr)
            continue;
        if (const Kind kind = KeyIn(view); kind != Kind::kNone)
            return kind;
    }
    return Kind::kNone;
}

struct Look {
    Kind kind = Kind::kNone;
    bool whole = false;  // the body was looked at too
    bool keep = true;    // the answer rests on this file's bytes alone
};

Look Sniff(const Place& place, const struct stat& st, SecretContentReach reach)
{
    Look look;
    look.whole = reach == SecretContentReach::kWhole || static_cast<uint64_t>(st.st_size) <= kHeadBytes;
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
    else if (const Kind key = KeyIn(head); key != Kind::kNone)
        look.kind = key;
    else if (st.st_nlink > 1 && ReadsLikeEnvFile(head))
        look.kind = Kind::kLinkedEnv;
    else if (reach == SecretContentReach::kWhole && static_cast<uint64_t>(st.st_size) > kHeadBytes)
        look.kind = KeyInBody(place.fd, static_cast<uint64_t>(st.st_size));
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

    // True with what was found when the file was looked at as far as `reach` asks.
    bool Find(const Key& key, SecretContentReach reach, Kind& kind)
    {
        std::lock_guard lock(mutex_);
        const auto at = kinds_.find(key);
        if (at == kinds_.end() || (at->second.kind == Kind::kNone && !at->second.whole &&
                                   reach == SecretContentReach::kWhole))
            return false;
        kind = at->second.kind;
        return true;
    }

    void Keep(const Key& key, const Look& look)
    {
        if (!look.keep)
            return;
        std::lock_guard lock(mutex_);
        if (kinds_.size() >= kMaxKept)
            kinds_.clear();
        kinds_[key] = look;
    }

private:
    std::mutex mutex_;
    std::unordered_map<Key, Look, Hash> kinds_;
};

KeptKinds& Kept()
{
    static KeptKinds kept;
    return kept;
}

}  // namespace

std::string SecretContentReason(int fd, const struct stat& st, SecretContentReach reach)
{
    if (fd < 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    const KeptKinds::Key key = KeptKinds::KeyOf(st);
    Kind kind = Kind::kNone;
    if (!Kept().Find(key, reach, kind)) {
        const Look look = Sniff({fd, -1, nullptr}, st, reach);
        Kept().Keep(key, look);
        kind = look.kind;
    }
    return ReasonOf(kind);
}

std::string SecretContentReasonAt(int folder_fd, const char* name, const struct stat& st, SecretContentReach reach)
{
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    Kind kind = Kind::kNone;
    if (Kept().Find(KeptKinds::KeyOf(st), reach, kind))
        return ReasonOf(kind);
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat now {};
    if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size > 0) {
        const Look look = Sniff({fd, folder_fd, name}, now, reach);
        Kept().Keep(KeptKinds::KeyOf(now), look);
        kind = look.kind;
    }
    ::close(fd);
    return ReasonOf(kind);
}
