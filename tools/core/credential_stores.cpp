// The credential-store table. Each row says where the file comes from; a new store is a new row
// here and nothing else, since the guard and the sandbox both read this table.
#include "tools/core/credential_stores.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "app/base/secrets_backend.h"
#include "app/base/user_folders.h"

namespace credential_stores {

namespace {

using enum Base;
using enum Shape;

constexpr Row kRows[] = {
    // ---- this program ----
    // The encrypted API-key store, and the copies set aside when one could not be read.
    {kAppData, "secrets.json", kFileAndCopies, "reads Vantorell's own API-key store (`secrets.json`)"},
    // The AI connections; a connection may carry its key in a header.
    {kAppData, "endpoints.json", kFileAndCopies,
     "reads Vantorell's connection settings, which may hold keys (`endpoints.json`)"},
    // ChatGPT-plan accounts (the account data beside the tokens kept in the key store).
    {kAppData, "chatgpt_accounts.json", kFileAndCopies, "reads Vantorell's signed-in accounts (`chatgpt_accounts.json`)"},
    // The file key store used when no keyring answers.
    {kAppKeyFolder, "", kFolder, "reads Vantorell's own API-key store (`keychain`)"},
    // The settings file (service keys and connection choices live there), in the toolkit's XDG place.
    {kConfig, "Vantorell.conf", kFileAndCopies, "reads Vantorell's own settings file (`Vantorell.conf`)"},

    // ---- keys and logins of the account ----
    // OpenSSH: private keys, agent and client configuration; public keys and known hosts may be read.
    {kHome, ".ssh", kKeyFolder, "reads an SSH private key (`~/.ssh`)"},
    // GnuPG: private keys, the agent's sockets and its trust data.
    {kGnupg, "", kFolder, "reads GnuPG private keys (`~/.gnupg`)"},
    // netrc: logins for ftp, curl, git over https, heroku and many others.
    {kHome, ".netrc", kFile, "reads the netrc login file (`.netrc`)"},
    // git's `store` credential helper.
    {kHome, ".git-credentials", kFile, "reads the git plaintext credential file (`.git-credentials`)"},
    {kConfig, "git/credentials", kFile, "reads the git plaintext credential file (`credentials`)"},
    // PostgreSQL client passwords.
    {kHome, ".pgpass", kFile, "reads the PostgreSQL password file (`.pgpass`)"},
    // MySQL and MariaDB client options, which hold the password.
    {kHome, ".my.cnf", kFile, "reads the MySQL password file (`.my.cnf`)"},

    // Kerberos tickets: a ticket cache logs in to every service of the realm while it lasts (the
    // default cache, and the ones with a random suffix beside it that logins make).
    {kKerberosCache, "", kFileAndCopies, "reads a Kerberos ticket cache (`krb5cc`)"},

    // ---- desktop keyrings and password managers ----
    // GNOME Keyring (the Secret Service's files), in the current and the old place.
    {kData, "keyrings", kFolder, "reads GNOME keyring files (`keyrings`)"},
    {kHome, ".local/share/keyrings", kFolder, "reads GNOME keyring files (`keyrings`)"},
    {kHome, ".gnome2/keyrings", kFolder, "reads GNOME keyring files (`keyrings`)"},
    // KWallet, in the KDE Frameworks place and the KDE 4 ones.
    {kData, "kwalletd", kFolder, "reads KWallet files (`kwalletd`)"},
    {kHome, ".kde/share/apps/kwallet", kFolder, "reads KWallet files (`kwalletd`)"},
    {kHome, ".kde4/share/apps/kwallet", kFolder, "reads KWallet files (`kwalletd`)"},
    // pass, the standard Unix password manager, and gopass's stores.
    {kPasswordStore, "", kFolder, "reads the pass password store (`.password-store`)"},
    {kData, "gopass", kFolder, "reads the gopass password store (`gopass`)"},
    // Bitwarden's desktop app and its command-line client (vault and session key).
    {kConfig, "Bitwarden", kFolder, "reads the Bitwarden vault (`Bitwarden`)"},
    {kConfig, "Bitwarden CLI", kFolder, "reads the Bitwarden vault (`Bitwarden CLI`)"},
    // Python keyring's file back ends (plain and encrypted).
    {kData, "python_keyring", kFolder, "reads Python keyring's password files (`python_keyring`)"},
    // 1Password's desktop app and its command-line client.
    {kConfig, "1Password", kFolder, "reads the 1Password vault (`1Password`)"},
    {kConfig, "op", kFolder, "reads the 1Password CLI session (`op`)"},
    {kHome, ".op", kFolder, "reads the 1Password CLI session (`.op`)"},

    // ---- developer tools' tokens ----
    // npm and yarn (classic and berry) registry tokens.
    {kHome, ".npmrc", kFile, "reads the npm token file (`.npmrc`)"},
    {kHome, ".yarnrc", kFile, "reads the yarn token file (`.yarnrc`)"},
    {kHome, ".yarnrc.yml", kFile, "reads the yarn token file (`.yarnrc.yml`)"},
    // PyPI upload tokens, and pip's index URLs, which may carry a login.
    {kHome, ".pypirc", kFile, "reads the PyPI token file (`.pypirc`)"},
    {kConfig, "pip/pip.conf", kFile, "reads pip's settings, which may hold an index login (`pip.conf`)"},
    {kHome, ".pip/pip.conf", kFile, "reads pip's settings, which may hold an index login (`pip.conf`)"},
    // Cargo's registry tokens, under both names.
    {kCargo, "credentials", kFile, "reads the Cargo token file (`.cargo/credentials`)"},
    {kCargo, "credentials.toml", kFile, "reads the Cargo token file (`.cargo/credentials.toml`)"},
    // RubyGems push keys.
    {kHome, ".gem/credentials", kFile, "reads the RubyGems key file (`.gem/credentials`)"},
    {kHome, ".local/share/gem/credentials", kFile, "reads the RubyGems key file (`.gem/credentials`)"},
    // Maven: server passwords and the master password that decrypts them.
    {kHome, ".m2/settings-security.xml", kFile, "reads Maven's master password (`settings-security.xml`)"},
    {kHome, ".m2/settings.xml", kFile, "reads Maven's server passwords (`.m2/settings.xml`)"},
    // Gradle properties (publishing and signing passwords).
    {kHome, ".gradle/gradle.properties", kFile, "reads Gradle's passwords (`gradle.properties`)"},
    // NuGet API keys.
    {kHome, ".nuget/NuGet/NuGet.Config", kFile, "reads the NuGet key file (`NuGet.Config`)"},
    // Composer (PHP) registry logins.
    {kConfig, "composer/auth.json", kFile, "reads Composer's login file (`auth.json`)"},
    {kHome, ".composer/auth.json", kFile, "reads Composer's login file (`auth.json`)"},
    // GitHub CLI and hub tokens.
    {kConfig, "gh/hosts.yml", kFile, "reads the GitHub CLI token file (`hosts.yml`)"},
    {kConfig, "hub", kFile, "reads the hub token file (`.config/hub`)"},
    // GitLab CLI tokens.
    {kConfig, "glab-cli", kFolder, "reads the GitLab CLI token file (`glab-cli`)"},
    // Docker and Podman registry logins.
    {kHome, ".docker/config.json", kFile, "reads the Docker login file (`.docker/config.json`)"},
    {kHome, ".dockercfg", kFile, "reads the Docker login file (`.dockercfg`)"},
    {kConfig, "containers/auth.json", kFile, "reads the Podman login file (`containers/auth.json`)"},
    {kRuntime, "containers/auth.json", kFile, "reads the Podman login file (`containers/auth.json`)"},
    // Kubernetes cluster logins.
    {kHome, ".kube/config", kFile, "reads the Kubernetes login file (`.kube/config`)"},
    // Terraform Cloud tokens.
    {kHome, ".terraform.d/credentials.tfrc.json", kFile, "reads the Terraform token file (`credentials.tfrc.json`)"},
    // HashiCorp Vault's token helper.
    {kHome, ".vault-token", kFile, "reads the Vault token file (`.vault-token`)"},
    // Hugging Face access tokens: the hub library's cache folder, and its older place.
    {kHome, ".cache/huggingface/token", kFile, "reads the Hugging Face token file (`huggingface/token`)"},
    {kHome, ".huggingface/token", kFile, "reads the Hugging Face token file (`huggingface/token`)"},
    // GitHub Copilot's sign-in, shared by the editors' plugins.
    {kConfig, "github-copilot", kFolder, "reads the GitHub Copilot token files (`github-copilot`)"},
    // The Codex command-line client's login (an OpenAI key or its tokens).
    {kHome, ".codex/auth.json", kFile, "reads the Codex CLI login file (`.codex/auth.json`)"},
    // Tokens that Node command-line tools (Firebase and others) keep through configstore.
    {kConfig, "configstore", kFolder, "reads tokens kept by Node command-line tools (`configstore`)"},
    // Deploy tokens: Pulumi, fly.io, Vercel, Netlify, Cloudflare's wrangler (old and new place).
    {kHome, ".pulumi/credentials.json", kFile, "reads the Pulumi token file (`credentials.json`)"},
    {kHome, ".fly/config.yml", kFile, "reads the fly.io token file (`.fly/config.yml`)"},
    {kData, "com.vercel.cli/auth.json", kFile, "reads the Vercel token file (`auth.json`)"},
    {kConfig, "netlify/config.json", kFile, "reads the Netlify token file (`netlify/config.json`)"},
    {kHome, ".wrangler/config", kFolder, "reads the Cloudflare wrangler token file (`wrangler`)"},
    {kConfig, ".wrangler/config", kFolder, "reads the Cloudflare wrangler token file (`wrangler`)"},
    // ngrok's and the Stripe CLI's keys.
    {kConfig, "ngrok/ngrok.yml", kFile, "reads the ngrok token file (`ngrok.yml`)"},
    {kHome, ".ngrok2/ngrok.yml", kFile, "reads the ngrok token file (`ngrok.yml`)"},
    {kConfig, "stripe/config.toml", kFile, "reads the Stripe CLI key file (`stripe/config.toml`)"},
    // sops' age private keys.
    {kConfig, "sops/age/keys.txt", kFile, "reads the sops age private keys (`keys.txt`)"},

    // ---- cloud command-line clients ----
    // AWS: keys, SSO and CLI caches.
    {kHome, ".aws", kFolder, "reads the AWS credential files (`~/.aws`)"},
    // Google Cloud SDK: credential and token databases, application-default credentials.
    {kConfig, "gcloud", kFolder, "reads the Google Cloud credential files (`gcloud`)"},
    // Azure CLI: token cache and service principals.
    {kHome, ".azure", kFolder, "reads the Azure CLI credential files (`~/.azure`)"},
    // DigitalOcean, Hetzner and Linode clients' tokens.
    {kConfig, "doctl", kFolder, "reads the DigitalOcean token file (`doctl`)"},
    {kConfig, "hcloud", kFolder, "reads the Hetzner Cloud token file (`hcloud`)"},
    {kConfig, "linode-cli", kFile, "reads the Linode token file (`linode-cli`)"},
    // rclone remotes, s3cmd and boto keys.
    {kConfig, "rclone/rclone.conf", kFile, "reads rclone's remote logins (`rclone.conf`)"},
    {kHome, ".s3cfg", kFile, "reads the s3cmd key file (`.s3cfg`)"},
    {kHome, ".boto", kFile, "reads the boto key file (`.boto`)"},

    // ---- shell and tool histories: what was typed at a prompt, passwords and keys among it ----
    {kHome, ".bash_history", kFile, "reads a shell history (`.bash_history`)"},
    {kHome, ".zsh_history", kFile, "reads a shell history (`.zsh_history`)"},
    {kHome, ".histfile", kFile, "reads a shell history (`.histfile`)"},
    {kHistFile, "", kFile, "reads a shell history (`$HISTFILE`)"},
    {kHome, ".python_history", kFile, "reads a tool history (`.python_history`)"},
    {kHome, ".psql_history", kFile, "reads a tool history (`.psql_history`)"},
    {kHome, ".mysql_history", kFile, "reads a tool history (`.mysql_history`)"},
    {kHome, ".sqlite_history", kFile, "reads a tool history (`.sqlite_history`)"},
    {kHome, ".node_repl_history", kFile, "reads a tool history (`.node_repl_history`)"},
    {kHome, ".lesshst", kFile, "reads a tool history (`.lesshst`)"},
    {kHome, ".viminfo", kFile, "reads a tool history (`.viminfo`)"},

    // ---- the system's own: unreadable to an ordinary account, but not to one that runs as root ----
    // Password hashes, and the copies the tools keep beside them ("shadow-").
    {kSystem, "/etc/shadow", kFileAndCopies, "reads the system's password hashes (`/etc/shadow`)"},
    {kSystem, "/etc/gshadow", kFileAndCopies, "reads the system's password hashes (`/etc/gshadow`)"},
    // The SSH server's host keys: whoever holds them can pose as this machine.
    {kSystem, "/etc/ssh/ssh_host_", kFileAndCopies, "reads the SSH server's host keys (`/etc/ssh/ssh_host_*`)"},
    // NetworkManager's saved connections: Wi-Fi and VPN passwords.
    {kSystem, "/etc/NetworkManager/system-connections", kFolder,
     "reads saved network passwords (`system-connections`)"},

    // ---- web browsers: saved passwords, cookies, sessions ----
    // Firefox (and Thunderbird's passwords) in the classic, snap and flatpak places.
    {kHome, ".mozilla", kFolder, "reads a browser profile (saved passwords and cookies) (`.mozilla`)"},
    {kHome, ".thunderbird", kFolder, "reads a mail profile (saved passwords) (`.thunderbird`)"},
    {kHome, "snap/firefox", kFolder, "reads a browser profile (saved passwords and cookies) (`snap/firefox`)"},
    {kHome, ".var/app/org.mozilla.firefox", kFolder,
     "reads a browser profile (saved passwords and cookies) (`org.mozilla.firefox`)"},
    {kHome, ".librewolf", kFolder, "reads a browser profile (saved passwords and cookies) (`.librewolf`)"},
    // Chrome, Chromium, Brave, Edge, Vivaldi and Opera, and the snap and flatpak Chromiums.
    {kConfig, "google-chrome", kFolder, "reads a browser profile (saved passwords and cookies) (`google-chrome`)"},
    {kConfig, "google-chrome-beta", kFolder,
     "reads a browser profile (saved passwords and cookies) (`google-chrome-beta`)"},
    {kConfig, "google-chrome-unstable", kFolder,
     "reads a browser profile (saved passwords and cookies) (`google-chrome-unstable`)"},
    {kConfig, "chromium", kFolder, "reads a browser profile (saved passwords and cookies) (`chromium`)"},
    {kConfig, "BraveSoftware", kFolder, "reads a browser profile (saved passwords and cookies) (`BraveSoftware`)"},
    {kConfig, "microsoft-edge", kFolder, "reads a browser profile (saved passwords and cookies) (`microsoft-edge`)"},
    {kConfig, "vivaldi", kFolder, "reads a browser profile (saved passwords and cookies) (`vivaldi`)"},
    {kConfig, "opera", kFolder, "reads a browser profile (saved passwords and cookies) (`opera`)"},
    {kHome, "snap/chromium", kFolder, "reads a browser profile (saved passwords and cookies) (`snap/chromium`)"},
    {kHome, ".var/app/com.google.Chrome", kFolder,
     "reads a browser profile (saved passwords and cookies) (`com.google.Chrome`)"},
    {kHome, ".var/app/org.chromium.Chromium", kFolder,
     "reads a browser profile (saved passwords and cookies) (`org.chromium.Chromium`)"},
    {kHome, ".var/app/com.brave.Browser", kFolder,
     "reads a browser profile (saved passwords and cookies) (`com.brave.Browser`)"},
};

// Chromium's ("Login Data", "Cookies", "Web Data" with its card numbers, "Local State" with the
// cookie key) and Firefox's ("logins.json", "key4.db"/"key3.db", "cookies.sqlite") databases.
constexpr std::array<std::string_view, 14> kBrowserSecretFiles = {
    "Login Data",  "Login Data-journal", "Login Data For Account", "Login Data For Account-journal",
    "Cookies",     "Cookies-journal",    "Web Data",               "Web Data-journal",
    "Local State", "logins.json",        "key4.db",                "key3.db",
    "cookies.sqlite", "cookies.sqlite-wal"};

constexpr const char* kPlacingVariables[] = {"HOME",       "XDG_DATA_HOME",   "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                             "GNUPGHOME",  "PASSWORD_STORE_DIR", "CARGO_HOME",   "XDG_RUNTIME_DIR",
                                             "KRB5CCNAME", "HISTFILE"};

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

// Where the Kerberos ticket cache of this account lies, and whether it is a folder; empty for a
// cache kept outside the file system.
std::pair<std::string, bool> KerberosCache()
{
    const char* value = std::getenv("KRB5CCNAME");
    if (!value || !*value)
        return {"/tmp/krb5cc_" + std::to_string(::getuid()), false};
    std::string_view name = value;
    bool folder = false;
    if (name.starts_with("FILE:")) {
        name.remove_prefix(5);
    } else if (name.starts_with("DIR:")) {
        name.remove_prefix(4);
        folder = true;
        // "DIR::/path/tkt" names one cache of a collection: the whole collection is refused.
        if (name.starts_with(':')) {
            name.remove_prefix(1);
            name = name.substr(0, name.rfind('/'));
        }
    }
    if (name.empty() || name[0] != '/')
        return {};
    return {std::string(name), folder};
}

// Not vt_path::TrimTrailingSeparators: "/" stays the root, and a backslash is part of a name here.
std::string Trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::span<const Row> Rows()
{
    return kRows;
}

std::span<const char* const> PlacingVariables()
{
    return kPlacingVariables;
}

std::vector<Place> PlacesForCurrentUser()
{
    const std::string home = HomeFolder();
    std::vector<Place> out;
    if (home.empty())
        return out;
    auto base_folder = [&](Base base) -> std::string {
        switch (base) {
        case kHome:
            return home;
        case kConfig:
            return EnvOr("XDG_CONFIG_HOME", home + "/.config");
        case kData:
            return EnvOr("XDG_DATA_HOME", home + "/.local/share");
        case kGnupg:
            return EnvOr("GNUPGHOME", home + "/.gnupg");
        case kPasswordStore:
            return EnvOr("PASSWORD_STORE_DIR", home + "/.password-store");
        case kCargo:
            return EnvOr("CARGO_HOME", home + "/.cargo");
        case kRuntime:
            return EnvOr("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(::getuid()));
        case kKerberosCache:
            return KerberosCache().first;
        case kAppData:
            return VtUserLocalDataDir();
        case kAppKeyFolder:
            return secrets_backend::DefaultFileStoreFolder();
        case kHistFile:
            return EnvOr("HISTFILE", "");
        case kSystem:
            // An ordinary account cannot read them: placed for one that runs as root only, so
            // that a search of /etc stays an everyday command for everyone else.
            return ::geteuid() == 0 ? "/" : "";
        }
        return {};
    };
    for (const Row& row : kRows) {
        const std::string base = base_folder(row.base);
        if (base.empty() || base[0] != '/')
            continue;
        std::string path = row.base == kSystem ? std::string(row.path)
                           : row.path.empty()  ? base
                                               : base + "/" + std::string(row.path);
        const Shape shape = row.base == kKerberosCache && KerberosCache().second ? kFolder : row.shape;
        out.push_back({Trimmed(std::move(path)), shape, std::string(row.reason)});
    }
    return out;
}

bool IsBrowserSecretFileName(std::string_view name)
{
    return std::find(kBrowserSecretFiles.begin(), kBrowserSecretFiles.end(), name) != kBrowserSecretFiles.end();
}

bool IsPasswordDatabaseName(std::string_view name)
{
    constexpr std::string_view kKeePass = ".kdbx";
    if (name.size() <= kKeePass.size())
        return false;
    const std::string_view tail = name.substr(name.size() - kKeePass.size());
    return std::equal(tail.begin(), tail.end(), kKeePass.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

bool IsHistoryFileName(std::string_view name)
{
    constexpr std::array<std::string_view, 10> kHistories = {
        ".bash_history",     ".zsh_history",      ".python_history", ".psql_history", ".mysql_history",
        ".sqlite_history",   ".node_repl_history", ".lesshst",       ".viminfo",      ".histfile"};
    return std::find(kHistories.begin(), kHistories.end(), name) != kHistories.end();
}

bool IsEnvFileName(std::string_view name)
{
    return name == ".env" || (name.starts_with(".env.") && name.size() > 5) ||
           (name.ends_with(".env") && name.size() > 4);
}

std::vector<std::string> BrowserProfileRootsForCurrentUser()
{
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return {EnvOr("XDG_CONFIG_HOME", home + "/.config"), home + "/.mozilla", home + "/snap", home + "/.var/app"};
}

}  // namespace credential_stores
