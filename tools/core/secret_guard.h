// Credential-store guard: tools never read stored credentials, tokens or passwords.
// Two tests: a text heuristic over a shell command or a tool's argument text, which never
// touches the disk, and a path test over a path a tool is about to open, which follows symbolic
// links so that a link into a store is refused like the store itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/core/credential_stores.h"

struct stat;

// True for the tools whose argument text is code, a script body or a script reference.
bool ToolArgsMayReadSecrets(std::string_view tool_name);

// A short reason ("reads the git plaintext credential file (`.git-credentials`)") when `text`
// would read or change a credential store, else an empty text.
std::string DetectSecretStoreAccess(std::string_view text);

// A short reason in the same form when the absolute path `path` is, or lies inside, a credential
// store of this account (the one list of credential_stores.h), or leads into a process's own
// folder (/proc/<pid>, /proc/self, /proc/thread-self, through any spelling or link: "/dev/fd/3",
// "/proc/self/task/../environ"). Symbolic links of its existing part are followed. A hard link
// goes by what it is, not by its name: the same file (device and inode) as a store file is
// refused like it, and so is a key-like file (id_*, *.pem, *.key, the program's key files, a
// browser's password database) that has another name somewhere. Empty otherwise, and for an
// empty or relative path.
std::string DetectSecretStorePath(const std::string& path);

// The same for a file already open: what the kernel opened is tested, whatever name, fallback or
// link led to it. Tools run it between opening a file and reading a byte of it.
std::string DetectSecretStoreOpenFile(int fd);

// The stores of this account, resolved once; folder walks keep one for the whole walk.
class SecretStorePaths {
public:
    // The stores below $HOME, $XDG_* and the program's own folders as they are now.
    static SecretStorePaths ForCurrentUser();

    // As `DetectSecretStorePath`, for a path whose symbolic links are already resolved.
    std::string ReasonForResolved(const std::string& resolved) const;
    // Resolves the links of `path` first.
    std::string Reason(const std::string& path) const;
    // As `DetectSecretStoreOpenFile`.
    std::string ReasonForOpenFile(int fd) const;

    struct Location {
        std::string path;  // resolved
        bool folder = false;
        std::string reason;
    };
    // Where the stores are (~/.ssh as one folder, each set-aside copy as a file of its own),
    // whether or not they exist.
    std::vector<Location> Locations() const;

private:
    friend std::vector<Location> SecretStoreLocations();
    // The stores' places without the identities of their files.
    static SecretStorePaths PlacesOnly();

    struct Store {
        std::string path;  // resolved, no trailing "/"
        credential_stores::Shape shape;
        std::string reason;
    };
    // A store file as the file system knows it, whatever name reaches it.
    struct FileId {
        uint64_t device;
        uint64_t inode;
        size_t reason;  // index into reasons_
    };
    void AddFileIds(const Store& store);
    // The rules by name only.
    std::string ReasonByPath(const std::string& resolved) const;
    // The reason for the file `st` (named `name`) when it is a store file under another name.
    std::string ReasonForFile(const struct stat& st, std::string_view name) const;

    std::vector<Store> stores_;
    std::vector<FileId> file_ids_;
    std::vector<std::string> reasons_;
    std::vector<std::string> browser_roots_;  // resolved
};

// The stores' places as `SecretStorePaths::Locations` gives them, without looking at the files
// inside them (the shell sandbox hides these for every command).
std::vector<SecretStorePaths::Location> SecretStoreLocations();

namespace secret_guard_detail {
// Maximal runs of a-z, 0-9, '-', '.' and '_' of the already folded text, in order.
std::vector<std::string> Tokens(std::string_view text);
}  // namespace secret_guard_detail
