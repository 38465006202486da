// The one list of credential stores of this account: the program's own key store, secrets,
// connections and settings, the login and token files of common developer tools, desktop
// keyrings, password managers and web browsers' profiles, and the system's own password hashes,
// host keys and network passwords, which an account that runs as root can read. The credential
// guard refuses every path on it to every tool, and the shell sandbox hides every one of them;
// neither keeps a list of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace credential_stores {

// What a row's path is relative to.
enum class Base {
    kHome,           // $HOME, else the password database's entry
    kConfig,         // $XDG_CONFIG_HOME, else ~/.config
    kData,           // $XDG_DATA_HOME, else ~/.local/share
    kGnupg,          // $GNUPGHOME, else ~/.gnupg
    kPasswordStore,  // $PASSWORD_STORE_DIR, else ~/.password-store
    kCargo,          // $CARGO_HOME, else ~/.cargo
    kRuntime,        // $XDG_RUNTIME_DIR, else /run/user/<uid>
    kKerberosCache,  // the file of $KRB5CCNAME ("FILE:" or a path; a "DIR:" collection is a folder),
                     // else /tmp/krb5cc_<uid>; none for caches kept outside files (keyring, KCM)
    kAppData,        // the program's data folder
    kAppKeyFolder,   // the program's file key store (the row's path is empty)
    kHistFile,       // the file of $HISTFILE, when it names one
    kSystem,         // none: the row's path is absolute (the system's own stores); placed only
                     // for an account that runs as root, the one that can read them
};

enum class Shape {
    kFile,
    kFolder,        // everything below it
    kKeyFolder,     // everything below it but public keys (*.pub) and known_hosts* directly in it
    kFileAndCopies, // the file, and the copies set aside beside it under its name plus a suffix
};

struct Row {
    Base base;
    std::string_view path;  // relative to the base; empty for the base itself
    Shape shape;
    std::string_view reason;  // "reads the npm token file (`.npmrc`)"
};

// The table, in order of precedence (the first row a path falls under gives the reason).
std::span<const Row> Rows();

// A row placed for this account, not resolved (no link followed).
struct Place {
    std::string path;  // absolute, no trailing "/"
    Shape shape;
    std::string reason;
};

// Every row placed with the variables as they are now; rows whose base is unknown are left out.
std::vector<Place> PlacesForCurrentUser();

// The variables that move a row; a table built from the places is stale once one of them (or
// the program's data folder) changes.
std::span<const char* const> PlacingVariables();

// File names of browsers' saved-password and cookie databases, refused wherever they lie below the
// configuration folder or a browser's own folder (forks whose profile folder is not on the list).
bool IsBrowserSecretFileName(std::string_view name);

// File names of password managers' databases (KeePass and KeePassXC's ".kdbx"), refused wherever
// they lie: the user chooses their place.
bool IsPasswordDatabaseName(std::string_view name);

// File names of shell and tool histories (".bash_history", ".zsh_history", ".python_history",
// ".psql_history", ".mysql_history", ".sqlite_history", ".node_repl_history", ".lesshst",
// ".viminfo"), refused wherever they lie: a history holds the passwords and keys typed at a prompt.
bool IsHistoryFileName(std::string_view name);

// Names of environment files (".env", ".env.<anything>", "<anything>.env"), refused wherever they
// lie: they hold a project's keys.
bool IsEnvFileName(std::string_view name);

// The folders below which `IsBrowserSecretFileName` applies, placed for this account.
std::vector<std::string> BrowserProfileRootsForCurrentUser();

}  // namespace credential_stores
