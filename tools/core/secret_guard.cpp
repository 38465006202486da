// The credential-store guard. The text rules fold ASCII letters only, so a result never depends
// on the locale; the path rules compare bytes after symbolic links are followed, since Linux
// file names are case-sensitive and a link is where a path really leads.
#include "tools/core/secret_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include "tools/core/credential_stores.h"

namespace {

// The text rules read the text folded: ASCII letters in lower case, so the result never depends
// on the locale, and a backslash as '/', so Windows-style paths match the path patterns.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = static_cast<unsigned char>(c - 'A' + 'a');
    t['\\'] = '/';
    return t;
}();

char Fold(char c)
{
    return static_cast<char>(kFold[static_cast<unsigned char>(c)]);
}

// Token bytes: letters, digits, '-', '.' and '_'.
constexpr std::array<bool, 256> kTokenByte = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = t[c - 'a' + 'A'] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    t['-'] = t['.'] = t['_'] = true;
    return t;
}();

bool IsTokenChar(char c)
{
    return kTokenByte[static_cast<unsigned char>(c)];
}

// The token that starts at or after `pos` in `text`; `pos` moves past it. Empty at the end.
std::string_view NextToken(std::string_view text, size_t& pos)
{
    while (pos < text.size() && !IsTokenChar(text[pos]))
        ++pos;
    const size_t start = pos;
    while (pos < text.size() && IsTokenChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

template <size_t N>
bool OneOf(std::string_view token, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), token) != words.end();
}

std::string Quoted(std::string_view prefix, std::string_view what)
{
    std::string reason(prefix);
    reason += " (`";
    reason += what;
    reason += "`)";
    return reason;
}

using Tokens = std::span<const std::string_view>;

// True when one of `words` is among the `count` tokens after index `i`.
template <size_t N>
std::string_view FindAhead(const Tokens& tokens, size_t i, size_t count, const std::array<std::string_view, N>& words)
{
    for (std::string_view word : words)
        for (size_t k = i + 1; k < tokens.size() && k <= i + count; ++k)
            if (tokens[k] == word)
                return word;
    return {};
}

// Every token a token rule starts from, besides those beginning with "libsecret-"; a new token
// rule adds its words here, since the scan looks only at tokens that end in one of them.
constexpr std::array<std::string_view, 37> kTriggerWords = {
    "credential", "credential-store", "credential-cache", "credential-manager", "credential-manager-core",
    "credential-wincred", "gh", "cmdkey", "cmdkey.exe", "vaultcmd", "vaultcmd.exe", "credread", "credreadw",
    "credenumerate", "credenumeratew", "get-storedcredential", "passwordvault",
    "windows.security.credentials.passwordvault", "cryptunprotectdata", "secret-tool", "secretstorage",
    "libsecret", "kwallet-query", "kwalletcli", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk",
    "id_ed25519_sk", ".netrc", "_netrc", "netrc.netrc", "gopass", "pass", "gpg", "gpg2"};
constexpr std::string_view kLibsecretPrefix = "libsecret-";

std::string CredentialHelperRule(const Tokens& tokens, size_t i)
{
    static constexpr std::array<std::string_view, 6> kHelpers = {
        "credential", "credential-store", "credential-cache", "credential-manager", "credential-manager-core",
        "credential-wincred"};
    static constexpr std::array<std::string_view, 6> kVerbs = {"fill", "approve", "reject", "get", "store", "erase"};
    if (!OneOf(tokens[i], kHelpers) || i + 1 >= tokens.size())
        return {};
    const std::string_view verb = FindAhead(tokens, i, 3, kVerbs);
    if (verb.empty())
        return {};
    std::string what(tokens[i]);
    what += ' ';
    what += verb;
    return Quoted("reads or changes a stored credential", what);
}

std::string GithubTokenRule(const Tokens& tokens, size_t i)
{
    if (tokens[i] != "gh" || i + 2 >= tokens.size() || tokens[i + 1] != "auth")
        return {};
    if (tokens[i + 2] == "token" ||
        (tokens[i + 2] == "status" &&
         !FindAhead(tokens, i + 2, 4, std::array<std::string_view, 2>{"--show-token", "-t"}).empty()))
        return "prints the GitHub CLI token (`gh auth token`)";
    return {};
}

// Credential stores of other desktops that a command can still name.
std::string ForeignStoreRule(std::string_view t)
{
    if (t == "cmdkey" || t == "cmdkey.exe")
        return "reads the Windows Credential Manager (`cmdkey`)";
    if (t == "vaultcmd" || t == "vaultcmd.exe")
        return "reads the Windows Vault (`vaultcmd`)";
    if (OneOf(t, std::array<std::string_view, 5>{"credread", "credreadw", "credenumerate", "credenumeratew",
                                                 "get-storedcredential"}))
        return Quoted("reads the Windows Credential Manager", t);
    if (t == "passwordvault" || t == "windows.security.credentials.passwordvault")
        return "reads the Windows PasswordVault";
    if (t == "cryptunprotectdata")
        return "decrypts DPAPI-protected secrets";
    return {};
}

// The tokens whose rules read the tokens after them.
bool NeedsLookahead(std::string_view t)
{
    return t.starts_with("credential") || t == "gh" || t == "pass" || t == "gpg" || t == "gpg2";
}

// The stores of this desktop: the Secret Service, KWallet, SSH keys, netrc, pass, GnuPG.
std::string LinuxStoreRule(const Tokens& tokens, size_t i)
{
    const std::string_view t = tokens[i];
    if (t == "secret-tool")
        return "reads the Secret Service (`secret-tool`)";
    if (t == "secretstorage")
        return "reads the Secret Service through Python `secretstorage`";
    if (t == "libsecret" || t.starts_with("libsecret-"))
        return "reads the Secret Service through `libsecret`";
    if (t == "kwallet-query" || t == "kwalletcli")
        return Quoted("reads KWallet", t);
    if (OneOf(t, std::array<std::string_view, 6>{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk",
                                                 "id_ed25519_sk"}))
        return Quoted("reads an SSH private key", t);
    if (t == ".netrc" || t == "_netrc" || t == "netrc.netrc")
        return "reads the netrc login file (`.netrc`)";
    if (t == "gopass" ||
        (t == "pass" && i + 1 < tokens.size() &&
         OneOf(tokens[i + 1], std::array<std::string_view, 9>{"show", "ls", "find", "grep", "edit", "insert",
                                                              "generate", "otp", "git"}))) {
        std::string what(t);
        if (t == "pass") {
            what += ' ';
            what += tokens[i + 1];
        }
        return Quoted("reads the pass password store", what);
    }
    if ((t == "gpg" || t == "gpg2") &&
        !FindAhead(tokens, i, 4,
                   std::array<std::string_view, 3>{"--export-secret-keys", "--export-secret-subkeys",
                                                   "--export-secret-key"})
             .empty())
        return "exports GnuPG private keys (`gpg --export-secret-keys`)";
    return {};
}

// Folds `token` into `buffer` (whose storage is reused) and returns the folded view.
std::string_view FoldInto(std::string& buffer, std::string_view token)
{
    buffer.assign(token);
    for (char& c : buffer)
        c = Fold(c);
    return buffer;
}

// The reason the token rules give for the token `raw`, which ends at `end` in `text`. The few
// rules that look ahead get the token and the six after it.
std::string TokenRulesAt(std::string_view text, std::string_view raw, size_t end)
{
    std::array<std::string, 7> folded;
    std::array<std::string_view, 7> words{FoldInto(folded[0], raw)};
    size_t count = 1;
    if (NeedsLookahead(words[0])) {
        size_t ahead = end;
        while (count < words.size()) {
            const std::string_view next = NextToken(text, ahead);
            if (next.empty())
                break;
            words[count] = FoldInto(folded[count], next);
            ++count;
        }
    }
    const Tokens window(words.data(), count);
    for (auto rule : {CredentialHelperRule, GithubTokenRule, LinuxStoreRule}) {
        std::string reason = rule(window, 0);
        if (!reason.empty())
            return reason;
    }
    return ForeignStoreRule(words[0]);
}

// Patterns over the folded text; the first rule in this order with a pattern anywhere wins.
struct TextRule {
    std::array<std::string_view, 5> patterns;
    std::string_view reason;
};

constexpr std::string_view kSshFolder = ".ssh/";
constexpr const char* kSshReason = "reads an SSH private key (`~/.ssh`)";

constexpr std::array<TextRule, 19> kTextRules = {{
    {{"protecteddata]::unprotect", "protecteddata.unprotect"}, "decrypts DPAPI-protected secrets"},
    {{"keyring.get_password", "keyring.get_credential"}, "reads a stored password through Python keyring"},
    {{"win32cred.credread", "win32cred.credenumerate"}, "reads the Windows Credential Manager (`win32cred`)"},
    {{".git-credentials"}, "reads the git plaintext credential file (`.git-credentials`)"},
    {{"github cli/hosts.yml", "gh/hosts.yml"}, "reads the GitHub CLI token file (`hosts.yml`)"},
    {{"vantorell/secrets.json"}, "reads Vantorell's own API-key store (`secrets.json`)"},
    {{"/login data", "'login data'", "\"login data\""}, "reads a browser's saved-password database (`Login Data`)"},
    {{"microsoft/credentials", "microsoft/vault", "microsoft/protect"},
     "reads the Windows credential/DPAPI store files"},
    {{"org.freedesktop.secret"}, "talks to the Secret Service over D-Bus (`org.freedesktop.secrets`)"},
    {{"org.kde.kwallet"}, "reads KWallet over D-Bus (`org.kde.kwalletd`)"},
    {{"gi.repository import secret", "require_version('secret'", "require_version(\"secret\""},
     "reads the Secret Service through `libsecret`"},
    {{"vantorell/keychain"}, "reads Vantorell's own API-key store (`keychain`)"},
    {{"vantorell/endpoints.json"}, "reads Vantorell's connection settings, which may hold keys (`endpoints.json`)"},
    {{"share/keyrings", ".gnome2/keyrings"}, "reads GNOME keyring files (`keyrings`)"},
    {{"share/kwalletd", "apps/kwallet", ".kwl"}, "reads KWallet files (`kwalletd`)"},
    {{".password-store"}, "reads the pass password store (`.password-store`)"},
    {{".gnupg/private-keys-v1.d", ".gnupg/secring.gpg"}, "reads GnuPG private keys (`private-keys-v1.d`)"},
    {{"/logins.json", "'logins.json'", "\"logins.json\"", "key4.db", "key3.db"},
     "reads a browser's saved-password database (`logins.json`)"},
    // A name under ".ssh/" other than a public key or known_hosts names a private key or the
    // folder's other secrets; the name is checked where the pattern ends.
    {{kSshFolder}, kSshReason},
}};
constexpr size_t kSshRule = kTextRules.size() - 1;
static_assert(kTextRules.size() < 61, "a rule's bit, the table's bit, kWordBit and kPrefixBit share one mask");

// True when the name that starts at `begin` (up to the next separator) is neither a public key
// nor the host list.
bool NamesSshPrivateFile(std::string_view text, size_t begin)
{
    static constexpr std::string_view kEnds = "/ \t\r\n'\"`;|&()<>,]}";
    size_t end = begin;
    while (end < text.size() && kEnds.find(Fold(text[end])) == std::string_view::npos)
        ++end;
    if (end == begin)
        return false;
    auto folded_equal = [&](size_t at, std::string_view word) {
        for (size_t k = 0; k < word.size(); ++k)
            if (Fold(text[at + k]) != word[k])
                return false;
        return true;
    };
    const size_t length = end - begin;
    if (length >= 4 && folded_equal(end - 4, ".pub"))
        return false;
    constexpr std::string_view kHosts = "known_hosts";
    return !(length >= kHosts.size() && folded_equal(begin, kHosts));
}

// The patterns of kTextRules and the token rules' words in one automaton (Aho-Corasick over byte
// classes), so the text is read once whatever the number of rules. A state's mask holds the text
// rules whose patterns end there, and kWordBit / kPrefixBit when a rule word / "libsecret-" does.
class SecretTextScanner {
public:
    static constexpr uint64_t kWordBit = uint64_t{1} << 62;
    static constexpr uint64_t kPrefixBit = uint64_t{1} << 63;

    SecretTextScanner()
    {
        std::vector<std::pair<std::string_view, uint64_t>> patterns;
        for (size_t r = 0; r < kTextRules.size(); ++r)
            for (std::string_view p : kTextRules[r].patterns)
                if (!p.empty())
                    patterns.emplace_back(p, uint64_t{1} << r);
        for (std::string_view w : kTriggerWords)
            patterns.emplace_back(w, kWordBit);
        patterns.emplace_back(kLibsecretPrefix, kPrefixBit);
        table_patterns_ = TablePatterns();
        for (const auto& [p, reason] : table_patterns_)
            patterns.emplace_back(p, kTableBit);

        for (const auto& [p, bit] : patterns)
            for (char c : p)
                if (class_of_[static_cast<unsigned char>(c)] == 0)
                    class_of_[static_cast<unsigned char>(c)] = static_cast<uint8_t>(++classes_);
        ++classes_;  // class 0: a byte no pattern holds
        for (int b = 0; b < 256; ++b)
            class_of_[b] = class_of_[kFold[b]];

        std::vector<int32_t> trie(classes_, -1);
        std::vector<uint64_t> masks(1, 0);
        for (const auto& [p, bit] : patterns) {
            size_t state = 0;
            for (char c : p) {
                const size_t slot = state * classes_ + class_of_[static_cast<unsigned char>(c)];
                if (trie[slot] < 0) {
                    trie[slot] = static_cast<int32_t>(masks.size());
                    masks.push_back(0);
                    trie.resize(trie.size() + classes_, -1);
                }
                state = static_cast<size_t>(trie[slot]);
            }
            masks[state] |= bit;
        }
        // Breadth first: a state's missing moves are those of its longest proper suffix state,
        // and it reports what that state reports.
        std::vector<uint32_t> next(trie.size(), 0);
        std::vector<uint32_t> fail(masks.size(), 0);
        std::vector<size_t> queue;
        for (size_t c = 0; c < classes_; ++c) {
            if (trie[c] > 0) {
                next[c] = static_cast<uint32_t>(trie[c]);
                queue.push_back(static_cast<size_t>(trie[c]));
            }
        }
        for (size_t head = 0; head < queue.size(); ++head) {
            const size_t state = queue[head];
            masks[state] |= masks[fail[state]];
            for (size_t c = 0; c < classes_; ++c) {
                const int32_t child = trie[state * classes_ + c];
                if (child > 0) {
                    fail[static_cast<size_t>(child)] = next[fail[state] * classes_ + c];
                    next[state * classes_ + c] = static_cast<uint32_t>(child);
                    queue.push_back(static_cast<size_t>(child));
                } else {
                    next[state * classes_ + c] = next[fail[state] * classes_ + c];
                }
            }
        }
        // Renumber so that the states with a report come last: one comparison tells them apart.
        const size_t count = masks.size();
        std::vector<uint32_t> order(count);
        size_t quiet = 0;
        for (size_t st = 0; st < count; ++st)
            quiet += masks[st] == 0;
        size_t low = 0;
        size_t high = quiet;
        for (size_t st = 0; st < count; ++st)
            order[st] = static_cast<uint32_t>(masks[st] == 0 ? low++ : high++);
        // State 0 has no report, so it stays the start.
        next_.assign(next.size(), 0);
        masks_.assign(count, 0);
        for (size_t st = 0; st < count; ++st) {
            masks_[order[st]] = masks[st];
            for (size_t c = 0; c < classes_; ++c)
                next_[order[st] * classes_ + c] = static_cast<uint32_t>(order[next[st * classes_ + c]] * classes_);
        }
        first_reporting_ = static_cast<uint32_t>(quiet * classes_);
    }

    // The reason of the first token rule that fires in `text`; else of the first text rule with
    // a pattern in it; else empty.
    std::string Scan(std::string_view text) const
    {
        constexpr uint64_t kSsh = uint64_t{1} << kSshRule;
        uint64_t found = 0;
        uint32_t at = 0;  // the current state times the number of classes
        for (size_t i = 0; i < text.size(); ++i) {
            at = next_[at + class_of_[static_cast<unsigned char>(text[i])]];
            if (at < first_reporting_)
                continue;
            uint64_t mask = masks_[at / classes_];
            if (mask & kPrefixBit) {
                const size_t start = i + 1 - kLibsecretPrefix.size();
                if (start == 0 || !IsTokenChar(text[start - 1]))
                    return "reads the Secret Service through `libsecret`";
            }
            if ((mask & kWordBit) && (i + 1 == text.size() || !IsTokenChar(text[i + 1]))) {
                // A whole token ends here; the rules read it from its first byte.
                size_t start = i;
                while (start > 0 && IsTokenChar(text[start - 1]))
                    --start;
                std::string reason = TokenRulesAt(text, text.substr(start, i + 1 - start), i + 1);
                if (!reason.empty())
                    return reason;
            }
            if ((mask & kSsh) && ((found & kSsh) || !NamesSshPrivateFile(text, i + 1)))
                mask &= ~kSsh;
            found |= mask;
        }
        for (size_t r = 0; r < kTextRules.size(); ++r)
            if (found & (uint64_t{1} << r))
                return std::string(kTextRules[r].reason);
        if (found & kTableBit) {
            std::string folded;
            FoldInto(folded, text);
            for (const auto& [p, reason] : table_patterns_)
                if (folded.find(p) != std::string::npos)
                    return std::string(reason);
        }
        return {};
    }

private:
    // The stores of the one table as text names them: the part of the path that names the store
    // under its usual folder (".npmrc" after a "/", ".config/gcloud", ".cargo/credentials"), folded.
    // ~/.ssh and the program's key folder have rules of their own above.
    static std::vector<std::pair<std::string, std::string_view>> TablePatterns()
    {
        using credential_stores::Base;
        std::vector<std::pair<std::string, std::string_view>> out;
        for (const credential_stores::Row& row : credential_stores::Rows()) {
            const std::string path(row.path);
            std::string pattern;
            switch (row.base) {
            case Base::kHome:
                pattern = path.find('/') == std::string::npos ? "/" + path : path;
                break;
            case Base::kConfig:
                pattern = ".config/" + path;
                break;
            case Base::kData:
                pattern = ".local/share/" + path;
                break;
            case Base::kGnupg:
                pattern = ".gnupg/";
                break;
            case Base::kPasswordStore:
                pattern = ".password-store";
                break;
            case Base::kRuntime:
                pattern = "/" + path;
                break;
            case Base::kCargo:
                pattern = ".cargo/" + path;
                break;
            case Base::kAppData:
                pattern = "vantorell/" + path;
                break;
            case Base::kAppKeyFolder:
            case Base::kHistFile:
            case Base::kSystem:  // refused by their paths; a text naming them is no read of them
            case Base::kKerberosCache:  // its place is the environment's, not a name in a text
                break;
            }
            if (pattern.empty() || row.shape == credential_stores::Shape::kKeyFolder)
                continue;
            FoldInto(pattern, std::string(pattern));
            out.emplace_back(std::move(pattern), row.reason);
        }
        return out;
    }

    static constexpr uint64_t kTableBit = uint64_t{1} << kTextRules.size();
    std::vector<std::pair<std::string, std::string_view>> table_patterns_;
    std::array<uint8_t, 256> class_of_{};
    uint32_t classes_ = 0;
    uint32_t first_reporting_ = 0;
    std::vector<uint32_t> next_;
    std::vector<uint64_t> masks_;
};

}  // namespace

bool ToolArgsMayReadSecrets(std::string_view tool_name)
{
    return tool_name == "py" || tool_name == "python_create_script" || tool_name == "python_run_script";
}

std::vector<std::string> secret_guard_detail::Tokens(std::string_view text)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    for (std::string_view t = NextToken(text, pos); !t.empty(); t = NextToken(text, pos))
        tokens.emplace_back(t);
    return tokens;
}

std::string DetectSecretStoreAccess(std::string_view text)
{
    static const SecretTextScanner scanner;
    return text.empty() ? std::string() : scanner.Scan(text);
}

// ---- path rules ----

namespace {

using credential_stores::Shape;

std::string Resolve(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        p = std::filesystem::path(path).lexically_normal();
    std::string out = p.string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::string_view NameOf(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string_view ParentOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

constexpr const char* kProcessReason =
    "reads a process's environment, command line or memory (`/proc/<pid>`)";

// /proc/<pid>, /proc/self and /proc/thread-self and everything below them: the environment,
// command line, memory, maps and auxiliary vector of this program, its children and every other
// process of the account, and links to their open files.
bool IsProcessFolderPath(std::string_view path)
{
    if (!path.starts_with("/proc/"))
        return false;
    std::string_view first = path.substr(6);
    first = first.substr(0, first.find('/'));
    if (first == "self" || first == "thread-self")
        return true;
    return !first.empty() && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `path` lies on a procfs mounted anywhere but /proc.
bool OnProcfsElsewhere(const std::string& path)
{
    struct statfs fs {};
    return !path.starts_with("/proc/") && path != "/proc" && ::statfs(path.c_str(), &fs) == 0 &&
           fs.f_type == PROC_SUPER_MAGIC;
}

// The reason when `path`, or any leading part of it as written, leads into a process folder, or a
// link on the way does before it leads elsewhere: "/dev/fd/3", "/dev/stdin" (through
// /proc/self/fd/0), "/proc/self/task/../environ", "/proc/<pid>/cwd/..", a link to /proc.
std::string ProcessFolderReason(const std::string& path, int links_left = 40)
{
    std::string prefix;
    size_t at = 0;
    while (at < path.size()) {
        const size_t next = std::min(path.find('/', at + 1), path.size());
        prefix.append(path, at, next - at);
        at = next;
        if (prefix == "/")
            continue;
        const std::string resolved = Resolve(prefix);
        if (IsProcessFolderPath(resolved) || OnProcfsElsewhere(resolved))
            return kProcessReason;
        struct stat st {};
        if (links_left > 0 && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t length = ::readlink(prefix.c_str(), target.data(), target.size());
            if (length <= 0)
                continue;
            target.resize(static_cast<size_t>(length));
            if (target[0] != '/')
                target = std::string(ParentOf(prefix)) + "/" + target;
            if (std::string reason = ProcessFolderReason(target, links_left - 1); !reason.empty())
                return reason;
        }
    }
    return {};
}

bool IsFolderShape(Shape shape)
{
    return shape == Shape::kFolder || shape == Shape::kKeyFolder;
}

// The existing copies set aside beside `file` under its name plus a suffix.
std::vector<std::string> CopiesBeside(const std::string& file)
{
    std::vector<std::string> out;
    const std::string name(NameOf(file));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::string(ParentOf(file)), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.size() > name.size() && entry.starts_with(name))
            out.push_back(it->path().string());
    }
    return out;
}

}  // namespace

SecretStorePaths SecretStorePaths::PlacesOnly()
{
    SecretStorePaths s;
    for (credential_stores::Place& place : credential_stores::PlacesForCurrentUser()) {
        std::string resolved = Resolve(place.path);
        if (!resolved.empty())
            s.stores_.push_back({std::move(resolved), place.shape, std::move(place.reason)});
    }
    for (const std::string& root : credential_stores::BrowserProfileRootsForCurrentUser())
        if (std::string resolved = Resolve(root); !resolved.empty())
            s.browser_roots_.push_back(std::move(resolved));
    return s;
}

SecretStorePaths SecretStorePaths::ForCurrentUser()
{
    SecretStorePaths s = PlacesOnly();
    for (const Store& store : s.stores_)
        s.AddFileIds(store, nullptr);
    s.Finish();
    return s;
}

void SecretStorePaths::Finish()
{
    std::sort(file_ids_.begin(), file_ids_.end(), [](const FileId& a, const FileId& b) {
        return std::pair{a.device, a.inode} < std::pair{b.device, b.inode};
    });
    for (Location& location : Locations()) {
        struct stat st {};
        if (::stat(location.path.c_str(), &st) == 0) {
            location.folder = location.folder || S_ISDIR(st.st_mode);
            existing_.push_back(std::move(location));
        }
    }
}

void SecretStorePaths::AddFileIds(const Store& store, std::vector<std::string>* folders)
{
    // Enough for any real store; a folder larger than this is still refused by its path, and a
    // browser profile's databases also by their names when they have a second one.
    constexpr size_t kMaxFileIds = 4096;
    constexpr size_t kMaxPerStore = 512;
    const size_t index = reasons_.size();
    const size_t first = file_ids_.size();
    auto add = [&](const std::filesystem::path& file) {
        struct stat st {};
        if (file_ids_.size() >= kMaxFileIds || file_ids_.size() - first >= kMaxPerStore ||
            ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        if (ReasonByPath(file.string()).empty())  // public keys and known_hosts of ~/.ssh
            return;
        file_ids_.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), index});
    };
    if (store.shape == Shape::kFile) {
        add(store.path);
    } else if (store.shape == Shape::kFileAndCopies) {
        add(store.path);
        for (const std::string& copy : CopiesBeside(store.path))
            add(copy);
    } else {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 store.path, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator() && file_ids_.size() < kMaxFileIds &&
             file_ids_.size() - first < kMaxPerStore;
             it.increment(ec)) {
            if (folders && it->is_directory(ec) && !it->is_symlink(ec))
                folders->push_back(it->path().string());
            add(it->path());
        }
    }
    if (file_ids_.size() == first)
        return;
    reasons_.push_back(store.reason);
}

std::string SecretStorePaths::ReasonForResolved(const std::string& resolved) const
{
    if (resolved.empty() || resolved[0] != '/')
        return {};
    std::string reason = ReasonByPath(resolved);
    if (!reason.empty())
        return reason;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0)
        return {};
    reason = ReasonForFile(st);
    return reason.empty() ? SecretContentReasonAt(AT_FDCWD, resolved.c_str(), st) : reason;
}

std::string SecretStorePaths::ReasonByPath(const std::string& resolved) const
{
    if (IsProcessFolderPath(resolved))
        return kProcessReason;
    for (const Store& store : stores_) {
        switch (store.shape) {
        case Shape::kFile:
            if (resolved == store.path)
                return store.reason;
            break;
        case Shape::kFileAndCopies:
            if (resolved.starts_with(store.path) && ParentOf(resolved) == ParentOf(store.path))
                return store.reason;
            break;
        case Shape::kFolder:
            if (IsInside(resolved, store.path))
                return store.reason;
            break;
        case Shape::kKeyFolder:
            if (IsInside(resolved, store.path)) {
                // Public keys and the host list may be read; the folder itself and the rest may not.
                const std::string rest = resolved.substr(std::min(resolved.size(), store.path.size() + 1));
                const bool child = !rest.empty() && rest.find('/') == std::string::npos;
                if (!(child && (rest.ends_with(".pub") || rest.starts_with("known_hosts"))))
                    return store.reason;
            }
            break;
        }
    }
    return ReasonByName(resolved);
}

std::string SecretStorePaths::ReasonByName(const std::string& resolved) const
{
    const std::string_view name = NameOf(resolved);
    if (credential_stores::IsBrowserSecretFileName(name))
        for (const std::string& root : browser_roots_)
            if (IsInside(resolved, root))
                return Quoted("reads a browser's saved-password or cookie database", name);
    if (credential_stores::IsPasswordDatabaseName(name))
        return Quoted("reads a password manager's database", name);
    if (credential_stores::IsHistoryFileName(name))
        return Quoted("reads a shell or tool history", name);
    if (credential_stores::IsEnvFileName(name))
        return Quoted("reads an environment file, which holds keys", name);
    return {};
}

std::string SecretStorePaths::ReasonForFile(const struct stat& st) const
{
    if (!S_ISREG(st.st_mode))
        return {};
    if (const FileId* id = FindFileId(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)))
        return reasons_[id->reason];
    return {};
}

const SecretStorePaths::FileId* SecretStorePaths::FindFileId(uint64_t device, uint64_t inode) const
{
    const auto at = std::lower_bound(file_ids_.begin(), file_ids_.end(), std::pair{device, inode},
                                     [](const FileId& id, const std::pair<uint64_t, uint64_t>& key) {
                                         return std::pair{id.device, id.inode} < key;
                                     });
    return at != file_ids_.end() && at->device == device && at->inode == inode ? &*at : nullptr;
}

std::string SecretStorePaths::ReasonForWalkedFile(const std::string& path, const struct stat& st) const
{
    std::string reason = ReasonByName(path);
    return reason.empty() ? ReasonForFile(st) : reason;
}

std::string SecretStorePaths::ReasonForStat(const std::string& resolved, const struct stat& st) const
{
    if (resolved.empty() || resolved[0] != '/')
        return {};
    std::string reason = ReasonByPath(resolved);
    return reason.empty() ? ReasonForFile(st) : reason;
}

std::string SecretStorePaths::ReasonForOpenStat(const std::string& resolved, int fd, const struct stat& st) const
{
    std::string reason = ReasonForStat(resolved, st);
    return reason.empty() ? SecretContentReason(fd, st) : reason;
}

std::string SecretStorePaths::ReasonForOpenFile(int fd) const
{
    // What the kernel opened, whatever name led there; a deleted file keeps its old name plus
    // " (deleted)", which the file's own identity still catches.
    std::string opened(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), opened.data(), opened.size());
    opened.resize(length > 0 ? static_cast<size_t>(length) : 0);
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && (!opened.starts_with("/proc/") ||
                                                                      IsProcessFolderPath(opened)))
        return kProcessReason;
    if (opened.starts_with("/")) {
        if (std::string reason = ReasonByPath(opened); !reason.empty())
            return reason;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    std::string reason = ReasonForFile(st);
    return reason.empty() ? SecretContentReason(fd, st) : reason;
}

std::vector<SecretStorePaths::Location> SecretStorePaths::Locations() const
{
    std::vector<Location> out;
    for (const Store& store : stores_) {
        out.push_back({store.path, IsFolderShape(store.shape), store.reason});
        if (store.shape == Shape::kFileAndCopies)
            for (std::string& copy : CopiesBeside(store.path))
                out.push_back({std::move(copy), false, store.reason});
    }
    return out;
}

std::string SecretStorePaths::Reason(const std::string& path) const
{
    if (path.empty() || path[0] != '/')
        return {};
    if (std::string reason = ProcessFolderReason(path); !reason.empty())
        return reason;
    return ReasonForResolved(Resolve(path));
}

std::string DetectSecretStorePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    return SecretStorePaths::Current()->Reason(path);
}

std::string DetectSecretStoreOpenFile(int fd)
{
    return fd < 0 ? std::string() : SecretStorePaths::Current()->ReasonForOpenFile(fd);
}
