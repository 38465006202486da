// The credential-store guard. The text rules fold ASCII letters only, so a result never depends
// on the locale; the path rules compare bytes after symbolic links are followed, since Linux
// file names are case-sensitive and a link is where a path really leads.
#include "tools/core/secret_guard.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/base/secrets_backend.h"
#include "app/base/user_folders.h"

namespace {

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Token views into `lower`, which must outlive them.
std::vector<std::string_view> TokenViews(std::string_view lower)
{
    std::vector<std::string_view> tokens;
    size_t start = 0;
    bool in_token = false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (IsTokenChar(lower[i])) {
            if (!in_token)
                start = i;
            in_token = true;
        } else if (in_token) {
            tokens.push_back(lower.substr(start, i - start));
            in_token = false;
        }
    }
    if (in_token)
        tokens.push_back(lower.substr(start));
    return tokens;
}

template <size_t N>
bool OneOf(std::string_view token, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), token) != words.end();
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles)
{
    for (std::string_view n : needles)
        if (text.find(n) != std::string_view::npos)
            return true;
    return false;
}

std::string Quoted(std::string_view prefix, std::string_view what)
{
    std::string reason(prefix);
    reason += " (`";
    reason += what;
    reason += "`)";
    return reason;
}

using Tokens = std::vector<std::string_view>;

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

// A name under ".ssh/" other than a public key or known_hosts names a private key or the
// folder's other secrets.
bool NamesSshPrivateFile(std::string_view slashed)
{
    static constexpr std::string_view kDir = ".ssh/";
    for (size_t at = slashed.find(kDir); at != std::string_view::npos; at = slashed.find(kDir, at + 1)) {
        const size_t begin = at + kDir.size();
        const size_t end = std::min(slashed.find_first_of("/ \t\r\n'\"`;|&()<>,]}", begin), slashed.size());
        const std::string_view name = slashed.substr(begin, end - begin);
        if (name.empty() || name.ends_with(".pub") || name.starts_with("known_hosts"))
            continue;
        return true;
    }
    return false;
}

std::string TextRules(std::string_view lower, std::string_view slashed)
{
    if (ContainsAny(lower, {"protecteddata]::unprotect", "protecteddata.unprotect"}))
        return "decrypts DPAPI-protected secrets";
    if (ContainsAny(lower, {"keyring.get_password", "keyring.get_credential"}))
        return "reads a stored password through Python keyring";
    if (ContainsAny(lower, {"win32cred.credread", "win32cred.credenumerate"}))
        return "reads the Windows Credential Manager (`win32cred`)";
    if (ContainsAny(slashed, {".git-credentials"}))
        return "reads the git plaintext credential file (`.git-credentials`)";
    if (ContainsAny(slashed, {"github cli/hosts.yml", "gh/hosts.yml"}))
        return "reads the GitHub CLI token file (`hosts.yml`)";
    if (ContainsAny(slashed, {"vantorell/secrets.json"}))
        return "reads Vantorell's own API-key store (`secrets.json`)";
    if (ContainsAny(slashed, {"/login data", "'login data'", "\"login data\""}))
        return "reads a browser's saved-password database (`Login Data`)";
    if (ContainsAny(slashed, {"microsoft/credentials", "microsoft/vault", "microsoft/protect"}))
        return "reads the Windows credential/DPAPI store files";
    if (ContainsAny(lower, {"org.freedesktop.secret"}))
        return "talks to the Secret Service over D-Bus (`org.freedesktop.secrets`)";
    if (ContainsAny(lower, {"org.kde.kwallet"}))
        return "reads KWallet over D-Bus (`org.kde.kwalletd`)";
    if (ContainsAny(lower, {"gi.repository import secret", "require_version('secret'", "require_version(\"secret\""}))
        return "reads the Secret Service through `libsecret`";
    if (ContainsAny(slashed, {"vantorell/keychain"}))
        return "reads Vantorell's own API-key store (`keychain`)";
    if (ContainsAny(slashed, {"share/keyrings", ".gnome2/keyrings"}))
        return "reads GNOME keyring files (`keyrings`)";
    if (ContainsAny(slashed, {"share/kwalletd", "apps/kwallet", ".kwl"}))
        return "reads KWallet files (`kwalletd`)";
    if (ContainsAny(slashed, {".password-store"}))
        return "reads the pass password store (`.password-store`)";
    if (ContainsAny(slashed, {".gnupg/private-keys-v1.d", ".gnupg/secring.gpg"}))
        return "reads GnuPG private keys (`private-keys-v1.d`)";
    if (ContainsAny(slashed, {"/logins.json", "'logins.json'", "\"logins.json\"", "key4.db", "key3.db"}))
        return "reads a browser's saved-password database (`logins.json`)";
    if (NamesSshPrivateFile(slashed))
        return "reads an SSH private key (`~/.ssh`)";
    return {};
}

}  // namespace

bool ToolArgsMayReadSecrets(std::string_view tool_name)
{
    return tool_name == "py" || tool_name == "python_create_script" || tool_name == "python_run_script";
}

std::vector<std::string> secret_guard_detail::Tokens(std::string_view text)
{
    std::vector<std::string> tokens;
    for (std::string_view t : TokenViews(text))
        tokens.emplace_back(t);
    return tokens;
}

std::string DetectSecretStoreAccess(std::string_view text)
{
    if (text.empty())
        return {};
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const Tokens tokens = TokenViews(lower);
    for (size_t i = 0; i < tokens.size(); ++i) {
        for (auto rule : {CredentialHelperRule, GithubTokenRule, LinuxStoreRule}) {
            std::string reason = rule(tokens, i);
            if (!reason.empty())
                return reason;
        }
        std::string reason = ForeignStoreRule(tokens[i]);
        if (!reason.empty())
            return reason;
    }
    std::string slashed = lower;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return TextRules(lower, slashed);
}

// ---- path rules ----

namespace {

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

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : fallback;
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

}  // namespace

SecretStorePaths SecretStorePaths::ForCurrentUser()
{
    SecretStorePaths s;
    const std::string home = HomeFolder();
    if (home.empty())
        return s;
    const std::string data = EnvOr("XDG_DATA_HOME", home + "/.local/share");
    const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
    const std::string gnupg = EnvOr("GNUPGHOME", home + "/.gnupg");
    auto add = [&s](const std::string& path, bool folder, const char* reason) {
        std::string resolved = Resolve(path);
        if (!resolved.empty())
            s.stores_.push_back({std::move(resolved), folder, reason});
    };
    add(VtUserLocalDataDir() + "/secrets.json", false, "reads Vantorell's own API-key store (`secrets.json`)");
    add(secrets_backend::DefaultFileStoreFolder(), true, "reads Vantorell's own API-key store (`keychain`)");
    add(data + "/keyrings", true, "reads GNOME keyring files (`keyrings`)");
    add(home + "/.local/share/keyrings", true, "reads GNOME keyring files (`keyrings`)");
    add(home + "/.gnome2/keyrings", true, "reads GNOME keyring files (`keyrings`)");
    add(data + "/kwalletd", true, "reads KWallet files (`kwalletd`)");
    add(home + "/.kde/share/apps/kwallet", true, "reads KWallet files (`kwalletd`)");
    add(home + "/.kde4/share/apps/kwallet", true, "reads KWallet files (`kwalletd`)");
    add(home + "/.netrc", false, "reads the netrc login file (`.netrc`)");
    add(EnvOr("PASSWORD_STORE_DIR", home + "/.password-store"), true,
        "reads the pass password store (`.password-store`)");
    add(gnupg + "/private-keys-v1.d", true, "reads GnuPG private keys (`private-keys-v1.d`)");
    add(gnupg + "/secring.gpg", false, "reads GnuPG private keys (`secring.gpg`)");
    add(home + "/.git-credentials", false, "reads the git plaintext credential file (`.git-credentials`)");
    add(config + "/git/credentials", false, "reads the git plaintext credential file (`credentials`)");
    add(config + "/gh/hosts.yml", false, "reads the GitHub CLI token file (`hosts.yml`)");
    s.ssh_dir_ = Resolve(home + "/.ssh");
    s.config_dir_ = Resolve(config);
    s.mozilla_dir_ = Resolve(home + "/.mozilla");
    return s;
}

std::string SecretStorePaths::ReasonForResolved(const std::string& resolved) const
{
    if (resolved.empty() || resolved[0] != '/')
        return {};
    for (const Store& store : stores_)
        if (store.whole_folder ? IsInside(resolved, store.path) : resolved == store.path)
            return store.reason;
    if (IsInside(resolved, ssh_dir_)) {
        // Public keys and the host list may be read; the folder itself and the rest may not.
        const std::string rest = resolved.substr(std::min(resolved.size(), ssh_dir_.size() + 1));
        const bool child = !rest.empty() && rest.find('/') == std::string::npos;
        if (!(child && (rest.ends_with(".pub") || rest.starts_with("known_hosts"))))
            return "reads an SSH private key (`~/.ssh`)";
    }
    if (IsInside(resolved, config_dir_) || IsInside(resolved, mozilla_dir_)) {
        const std::string name = resolved.substr(resolved.rfind('/') + 1);
        static constexpr std::array<std::string_view, 7> kLoginFiles = {
            "Login Data", "Login Data-journal", "Login Data For Account", "Login Data For Account-journal",
            "logins.json", "key4.db", "key3.db"};
        if (OneOf(std::string_view(name), kLoginFiles))
            return Quoted("reads a browser's saved-password database", name);
    }
    return {};
}

std::string SecretStorePaths::Reason(const std::string& path) const
{
    return ReasonForResolved(Resolve(path));
}

std::string DetectSecretStorePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    return SecretStorePaths::ForCurrentUser().Reason(path);
}
