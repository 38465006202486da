// Keychain layer: small byte secrets stored per account name under the service "Vantorell".
// On Linux: the Secret Service (libsecret) when a session keyring answers, else 0600 files in a
// private folder outside the data folder; an in-memory store for tests.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace secrets_backend {

using Bytes = std::vector<unsigned char>;

// Serialises every keychain operation of the process, whichever backend runs it (recursive: a
// backend may consult another one inside an operation).
extern std::recursive_mutex g_mutex;

// Service name the items are filed under.
inline constexpr const char* kServiceName = "Vantorell";

class Backend {
public:
    virtual ~Backend() = default;

    // Replaces any item for the account; true when the new item was stored.
    bool Set(const std::string& account, const Bytes& bytes);
    // The item's bytes, or nothing when there is no item or the query failed.
    std::optional<Bytes> Get(const std::string& account);
    // True when the item is gone (also when there was none).
    bool Delete(const std::string& account);
    // Account names of every item of the service; empty on failure.
    std::vector<std::string> ListKeys();

    // A short name for the log ("Secret Service", "file store", "memory").
    virtual std::string Describe() const = 0;

protected:
    virtual bool DoSet(const std::string& account, const Bytes& bytes) = 0;
    virtual std::optional<Bytes> DoGet(const std::string& account) = 0;
    virtual bool DoDelete(const std::string& account) = 0;
    virtual std::vector<std::string> DoListKeys() = 0;
};

// Items held in memory only (tests).
std::unique_ptr<Backend> MakeMemoryBackend();

// One file per account in `folder` (created 0700), each written crash-safely with mode 0600.
std::unique_ptr<Backend> MakeFileBackend(const std::string& folder);

// The Secret Service of the session bus, or null when no keyring answers (no session bus, no
// service, or no default collection). Never starts a bus of its own.
std::unique_ptr<Backend> MakeSecretServiceBackend();

// Folder of the file store: $XDG_STATE_HOME (or ~/.local/state) + "/Vantorell/keychain", where
// ~ is $HOME, else the account's home folder; empty when neither is known, and a file store on
// an empty folder refuses to keep keys.
std::string DefaultFileStoreFolder();

// Chooses the process-wide backend once: the Secret Service when it answers (a key missing there
// is still looked up in the file store, where a session without a keyring left it), else the
// file store. Always true (there is always a backend).
bool Initialize();

// The line the key-entry windows show when `backend` is the file store (no keyring answered):
// the user learns what protects the keys. Empty for any other backend.
std::string KeyProtectionNotice(const Backend& backend);

// The process-wide backend (runs Initialize on first use).
Backend& Default();

// The same operations on the process-wide backend.
bool Set(const std::string& account, const Bytes& bytes);
std::optional<Bytes> Get(const std::string& account);
bool Delete(const std::string& account);
std::vector<std::string> ListKeys();

}  // namespace secrets_backend
