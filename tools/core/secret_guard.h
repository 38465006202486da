// Credential-store guard: tools never read stored credentials, tokens or passwords.
// Two tests: a text heuristic over a shell command or a tool's argument text, which never
// touches the disk, and a path test over a path a tool is about to open, which follows symbolic
// links so that a link into a store is refused like the store itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True for the tools whose argument text is code, a script body or a script reference.
bool ToolArgsMayReadSecrets(std::string_view tool_name);

// A short reason ("reads the git plaintext credential file (`.git-credentials`)") when `text`
// would read or change a credential store, else an empty text.
std::string DetectSecretStoreAccess(std::string_view text);

// A short reason in the same form when the absolute path `path` (symbolic links of its existing
// part followed) is, or lies inside, a credential store of this account: ~/.ssh (except public
// keys and known_hosts), the program's own "secrets.json", "endpoints.json" and key-file folder,
// keyring and KWallet files, ~/.netrc, the pass store, GnuPG private keys, git and GitHub CLI
// credential files, AWS, Docker, Kubernetes and PostgreSQL login files, browser login databases.
// A hard link goes by what it is, not by its name: the same file (device and inode) as a store
// file is refused like it, and so is a key-like file (id_*, *.pem, *.key, the program's key
// files) that has another name somewhere. Empty otherwise, and for an empty or relative path.
std::string DetectSecretStorePath(const std::string& path);

// The stores of this account, resolved once; folder walks keep one for the whole walk.
class SecretStorePaths {
public:
    // The stores below $HOME, $XDG_* and the program's own folders as they are now.
    static SecretStorePaths ForCurrentUser();

    // As `DetectSecretStorePath`, for a path whose symbolic links are already resolved.
    std::string ReasonForResolved(const std::string& resolved) const;
    // Resolves the links of `path` first.
    std::string Reason(const std::string& path) const;
    // As ReasonForResolved for an entry already opened or looked at, whose `st` (from fstat on
    // the opened file, or of a folder) saves looking the path up again.
    std::string ReasonForStat(const std::string& resolved, const struct stat& st) const;

    struct Location {
        std::string path;  // resolved
        bool folder = false;
        std::string reason;
    };
    // Where the stores are (~/.ssh as one folder), whether or not they exist.
    std::vector<Location> Locations() const;

private:
    struct Store {
        std::string path;    // resolved, no trailing "/"
        bool whole_folder;   // everything below `path` counts
        std::string reason;
    };
    // A store file as the file system knows it, whatever name reaches it.
    struct FileId {
        uint64_t device;
        uint64_t inode;
        size_t reason;  // index into reasons_
    };
    void AddFileIds(const std::string& path, bool whole_folder, const std::string& reason);
    // The rules by name only.
    std::string ReasonByPath(const std::string& resolved) const;
    // The reason for what `resolved` opens when a link makes it a store file under another name.
    std::string ReasonForLinkedFile(const std::string& resolved) const;
    std::string ReasonForSameFile(std::string_view name, const struct stat& st) const;

    std::vector<Store> stores_;
    std::vector<FileId> file_ids_;
    std::vector<std::string> reasons_;
    std::string ssh_dir_;       // ~/.ssh, resolved
    std::string config_dir_;    // browser profiles live below these
    std::string mozilla_dir_;
};

namespace secret_guard_detail {
// Maximal runs of a-z, 0-9, '-', '.' and '_' of the already folded text, in order.
std::vector<std::string> Tokens(std::string_view text);
}  // namespace secret_guard_detail
