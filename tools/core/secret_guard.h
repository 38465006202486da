// Credential-store guard: tools never read stored credentials, tokens or passwords.
// Two tests: a text heuristic over a shell command or a tool's argument text, which never
// touches the disk, and a path test over a path a tool is about to open, which follows symbolic
// links so that a link into a store is refused like the store itself.
#pragma once

#include <cstdint>
#include <memory>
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
// refused like it, and any file by what its bytes hold. Empty otherwise, and for an empty or
// relative path.
std::string DetectSecretStorePath(const std::string& path);

// The same for a file already open: what the kernel opened is tested, whatever name, fallback or
// link led to it. Tools run it between opening a file and reading a byte of it.
std::string DetectSecretStoreOpenFile(int fd);

// A short reason when the bytes of the open regular file `fd`, whose status is `st`, are a secret
// whatever the file is named and wherever it lies: a private key with its material (PEM or SSH
// armour of any kind, also wrapped in Base64; PuTTY; age) anywhere in its first 64 MiB, as far as
// a file tool reads, in ASCII, UTF-8, UTF-16 or UTF-32; a KeePass database, a browser's login or
// cookie database (SQLite naming such a table, in the database or in the "-wal" log beside it, and
// such a log itself), a Kerberos keytab; an environment file whose values are credentials (a
// password in a URL, a service's secret key); and, for a file with more than one name, a file
// shaped like an environment file, or with a line naming a key, token, secret or password. Its
// bytes are read once per identity (device, inode, size, modification and change times), except
// a database read with its log; empty otherwise. The file tools and a sandboxed command's view
// judge alike.
std::string SecretContentReason(int fd, const struct stat& st);
// The same for the entry `name` of the open folder `folder_fd` (not followed when a link), whose
// status is `st`: opened only when its identity was not looked at yet.
std::string SecretContentReasonAt(int folder_fd, const char* name, const struct stat& st);

// The stores of this account, resolved once; folder walks keep one for the whole walk.
class SecretStorePaths {
public:
    // The stores below $HOME, $XDG_* and the program's own folders as they are now.
    static SecretStorePaths ForCurrentUser();
    // The same, built once and kept: built again when a variable that places a store changes, or
    // when a change watch sees a store, a folder on the way to one or a file in a store folder
    // created, removed, renamed or replaced. Where no watch can be set, built for every call.
    static std::shared_ptr<const SecretStorePaths> Current();

    // As `DetectSecretStorePath`, for a path whose symbolic links are already resolved.
    std::string ReasonForResolved(const std::string& resolved) const;
    // Resolves the links of `path` first.
    std::string Reason(const std::string& path) const;
    // As `DetectSecretStoreOpenFile`.
    std::string ReasonForOpenFile(int fd) const;
    // As ReasonForResolved for an entry a folder walk already opened (or looked at), whose `st`
    // (from fstat on the opened file, or of a folder) saves looking the path up again. Its bytes
    // are not read: `ReasonForOpenStat` does that too.
    std::string ReasonForStat(const std::string& resolved, const struct stat& st) const;
    std::string ReasonForOpenStat(const std::string& resolved, int fd, const struct stat& st) const;

    struct Location {
        std::string path;  // resolved
        bool folder = false;
        std::string reason;
    };
    // Where the stores are (~/.ssh as one folder, each set-aside copy as a file of its own),
    // whether or not they exist.
    std::vector<Location> Locations() const;
    // The existing ones among them, as they were when this object was built.
    const std::vector<Location>& ExistingLocations() const { return existing_; }

    // For a walk that hides what it finds rather than skipping it (the shell sandbox's view of a
    // chat's folder, whose stores are hidden by place already): the reason when the file at the
    // resolved `path`, whose status is `st`, is refused by the rules by name, or is a store file
    // under another name.
    std::string ReasonForWalkedFile(const std::string& path, const struct stat& st) const;

private:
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
    // Adds the identities of the store's files; the folders walked go to `folders` when given.
    void AddFileIds(const Store& store, std::vector<std::string>* folders);
    // Sorts the identities and notes which locations exist.
    void Finish();
    const FileId* FindFileId(uint64_t device, uint64_t inode) const;
    // The rules by place and name.
    std::string ReasonByPath(const std::string& resolved) const;
    // The rules by name that hold wherever a file lies (below the browsers' folders for their
    // databases).
    std::string ReasonByName(const std::string& resolved) const;
    friend class StoreWatch;
    friend class OtherNames;
    // The reason for the file `st` when it is a store file under another name.
    std::string ReasonForFile(const struct stat& st) const;

    std::vector<Store> stores_;
    std::vector<FileId> file_ids_;
    std::vector<std::string> reasons_;
    std::vector<std::string> browser_roots_;  // resolved
    std::vector<Location> existing_;
};

// A file with more than one name (a hard link) is refused when any of its names in the folders
// the tools reach is refused by its name: a `.env` also named `notes.txt`. A file with one name
// costs nothing; the first file with more than one name a call asks about has the folders walked
// once (bounded), and what that walk found answers for every other file of the call.
class OtherNames {
public:
    // `folders`: where the tools reach (the chat's folders, the project); the folder of each
    // file asked about is looked at too.
    explicit OtherNames(std::vector<std::string> folders = {});

    // The reason when `st` is a regular file with more than one name and one of them is refused;
    // `resolved` is the file's path with its links followed (only its folder is used).
    std::string Reason(const SecretStorePaths& stores, const struct stat& st, std::string_view resolved);
    // The same for an open file, whose path is what the kernel opened.
    std::string ReasonForOpenFile(const SecretStorePaths& stores, int fd, const struct stat& st);

private:
    struct Refused {
        uint64_t device;
        uint64_t inode;
        std::string reason;
    };
    // Notes each refused name with other names in `folder` (and below it when `deep`).
    void Walk(const SecretStorePaths& stores, const std::string& folder, bool deep);

    std::vector<std::string> folders_;
    std::vector<std::string> looked_at_;  // folders listed so far
    std::vector<Refused> refused_;
    bool walked_ = false;
    bool complete_ = true;  // no cap stopped a walk
    size_t entries_ = 0;
};

namespace secret_guard_detail {
// Maximal runs of a-z, 0-9, '-', '.' and '_' of the already folded text, in order.
std::vector<std::string> Tokens(std::string_view text);
}  // namespace secret_guard_detail
