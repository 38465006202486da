// The keychain layer's common part: the serialised operations, the memory and file stores and
// the one-time choice of the process-wide backend.
#include "app/base/path_text.h"
#include "app/base/secrets_backend.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/percent_encoding.h"
#include "app/base/secrets_cipher.h"

namespace secrets_backend {

// Keeps small byte values under account names in interchangeable stores and decides once per
// process which one is used. An operation enters through a free function, which asks Default for
// the process-wide backend; the public Backend method then takes g_mutex and hands over to the
// store's Do override. The overrides therefore run with the lock held and take none themselves.
// The combined store calls the public methods of its two inner stores, so the same thread locks
// g_mutex again, which needs a recursive mutex.
std::recursive_mutex g_mutex;

bool Backend::Set(const std::string& account, const Bytes& bytes)
{
    std::lock_guard lock(g_mutex);
    return DoSet(account, bytes);
}

std::optional<Bytes> Backend::Get(const std::string& account)
{
    std::lock_guard lock(g_mutex);
    return DoGet(account);
}

bool Backend::Delete(const std::string& account)
{
    std::lock_guard lock(g_mutex);
    return DoDelete(account);
}

std::vector<std::string> Backend::ListKeys()
{
    std::lock_guard lock(g_mutex);
    return DoListKeys();
}

namespace {

// Values are overwritten before they are replaced, deleted or destroyed; a copy returned by Get
// belongs to the caller, who has to wipe it.
class MemoryBackend final : public Backend {
public:
    ~MemoryBackend() override
    {
        for (auto& item : items_)
            vt_secrets::Wipe(item.second);
    }
    std::string Describe() const override { return "memory"; }

protected:
    bool DoSet(const std::string& account, const Bytes& bytes) override
    {
        // The subscript creates an empty entry for a new account; for an existing one the old
        // bytes are overwritten before the assignment can release their buffer.
        vt_secrets::Wipe(items_[account]);
        items_[account] = bytes;
        return true;
    }
    std::optional<Bytes> DoGet(const std::string& account) override
    {
        auto it = items_.find(account);
        if (it == items_.end())
            return std::nullopt;
        return it->second;
    }
    bool DoDelete(const std::string& account) override
    {
        auto it = items_.find(account);
        if (it != items_.end()) {
            vt_secrets::Wipe(it->second);
            items_.erase(it);
        }
        return true;
    }
    std::vector<std::string> DoListKeys() override
    {
        std::vector<std::string> keys;
        for (const auto& item : items_)
            keys.push_back(item.first);
        return keys;
    }

private:
    std::map<std::string, Bytes> items_;
};

// Account names become file names of letters, digits, "-" and "_", every other byte as %XX, so
// that no name can leave the folder or collide with a staged temporary file (which has a ".").
std::string EncodeAccount(const std::string& account)
{
    return vt_percent::Encode(account, "-_");
}

// Reverses EncodeAccount for a directory entry. A name with a ".", a cut-off escape or a digit
// other than 0-9 and A-F gives nothing, so DoListKeys passes over it.
std::optional<std::string> DecodeAccount(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '.')
            return std::nullopt;
        if (c != '%') {
            out += c;
            continue;
        }
        // Both digits must lie inside the name: in "a%4" the sign is at 1, and 1 + 2 reaches the
        // size 3.
        if (i + 2 >= name.size())
            return std::nullopt;
        int v = 0;
        for (int k = 1; k <= 2; ++k) {
            char h = name[i + k];
            int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0)
                return std::nullopt;
            // For "%2F" v becomes 2 and then 2 * 16 + 15 = 47, the byte "/".
            v = v * 16 + d;
        }
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

// Makes `folder` and its missing parents with mode 0700, and tightens the folder itself to 0700.
bool MakePrivateFolder(const std::string& folder)
{
    // Each prefix that ends before a slash or at the end of the path is created in turn: "/a/b"
    // gives "/a", then "/a/b". Starting at 1 keeps a leading slash from producing an empty prefix.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/')
            continue;
        std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused, as is a
    // plain file for which mkdir reported EEXIST. An empty path fails here too.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The bits 077 belong to group and others: 0755 & 077 is 055, so the folder is changed to
    // 0700, while 0700 gives 0 and needs no chmod. Parents that already existed keep their mode.
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// An empty folder name turns the store off: DoSet fails, DoGet and DoListKeys find nothing, and
// DoDelete reports success because there is nothing to remove.
class FileBackend final : public Backend {
public:
    explicit FileBackend(std::string folder) : folder_(std::move(folder)) {}
    std::string Describe() const override { return "file store"; }

protected:
    bool DoSet(const std::string& account, const Bytes& bytes) override
    {
        // The folder is made by the first write and its mode checked again by later ones; reading
        // and listing do not create it.
        if (folder_.empty() || !MakePrivateFolder(folder_))
            return false;
        std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return vt::StagedWriteFile(PathOf(account), view, 0600) == 0;
    }
    std::optional<Bytes> DoGet(const std::string& account) override
    {
        std::string text;
        if (folder_.empty() || vt::ReadWholeFile(PathOf(account), text) != 0)
            return std::nullopt;
        Bytes bytes(text.begin(), text.end());
        vt_secrets::Wipe(text);
        return bytes;
    }
    bool DoDelete(const std::string& account) override
    {
        return folder_.empty() || ::unlink(PathOf(account).c_str()) == 0 || errno == ENOENT;
    }
    std::vector<std::string> DoListKeys() override
    {
        std::vector<std::string> keys;
        DIR* dir = folder_.empty() ? nullptr : ::opendir(folder_.c_str());
        if (!dir)
            return keys;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (auto account = DecodeAccount(name))
                keys.push_back(*account);
        }
        ::closedir(dir);
        // readdir promises no order; sorting gives the same order as the map and set of the other
        // stores here.
        std::sort(keys.begin(), keys.end());
        return keys;
    }

private:
    std::string PathOf(const std::string& account) const { return vt_path::Join(folder_, EncodeAccount(account)); }

    std::string folder_;
};

// The keyring first; the file store answers only for keys the keyring lacks.
class KeyringWithFileFallback final : public Backend {
public:
    KeyringWithFileFallback(std::unique_ptr<Backend> keyring, std::unique_ptr<Backend> files)
        : keyring_(std::move(keyring)), files_(std::move(files))
    {
    }
    // Gives the keyring's name and not "file store", so Initialize and KeyProtectionNotice stay
    // silent for this pair.
    std::string Describe() const override { return keyring_->Describe(); }

protected:
    // New values go to the keyring alone; when that fails, no file is written instead.
    bool DoSet(const std::string& account, const Bytes& bytes) override { return keyring_->Set(account, bytes); }
    std::optional<Bytes> DoGet(const std::string& account) override
    {
        if (auto bytes = keyring_->Get(account))
            return bytes;
        return files_->Get(account);
    }
    bool DoDelete(const std::string& account) override
    {
        bool keyringGone = keyring_->Delete(account);
        // Both stores are asked whatever the keyring reports. If a failed keyring delete skipped
        // the files, a copy left there could still be found by DoGet.
        return files_->Delete(account) && keyringGone;
    }
    std::vector<std::string> DoListKeys() override
    {
        std::set<std::string> all;
        for (auto& k : keyring_->ListKeys())
            all.insert(k);
        for (auto& k : files_->ListKeys())
            all.insert(k);
        return {all.begin(), all.end()};
    }

private:
    std::unique_ptr<Backend> keyring_;
    std::unique_ptr<Backend> files_;
};

// Owns the process-wide backend. It is null until Initialize has filled it, so callers go through
// Default.
std::unique_ptr<Backend>& ProcessBackend()
{
    static std::unique_ptr<Backend> backend;
    return backend;
}

}  // namespace

std::unique_ptr<Backend> MakeMemoryBackend() { return std::make_unique<MemoryBackend>(); }

std::unique_ptr<Backend> MakeFileBackend(const std::string& folder) { return std::make_unique<FileBackend>(folder); }

std::string DefaultFileStoreFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // Only an absolute path is taken; a relative or empty value falls back to the home folder.
    if (state && *state == '/') {
        base = state;
    } else {
        // Without HOME, the account's home folder; never a folder other users share.
        std::string home;
        if (const char* env = std::getenv("HOME"); env && *env == '/')
            home = env;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
            home = pw->pw_dir;
        if (home.empty())
            return {};
        base = home + "/.local/state";
    }
    return base + "/" + kServiceName + "/keychain";
}

bool Initialize()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the backend is in place, so Default can dereference
    // it without a check.
    std::call_once(once, [] {
        auto files = MakeFileBackend(DefaultFileStoreFolder());
        if (auto keyring = MakeSecretServiceBackend())
            ProcessBackend() = std::make_unique<KeyringWithFileFallback>(std::move(keyring), std::move(files));
        else
            ProcessBackend() = std::move(files);
        // The store is recognised by its text, so this must stay equal to what
        // FileBackend::Describe returns; KeyProtectionNotice compares with it as well.
        if (ProcessBackend()->Describe() == "file store")
            // The program's log, not a toolkit box: Settings and the key editor say it where keys are typed.
            Poco::Logger::get("Vantorell").information(
                "Keychain: no Secret Service keyring answered; API keys are protected by a file only readable by "
                "this user in " + DefaultFileStoreFolder() + ".");
    });
    return true;
}

std::string KeyProtectionNotice(const Backend& backend)
{
    if (backend.Describe() != "file store")
        return {};
    return "Keys are protected by a file only readable by this user, because no keyring answered.";
}

Backend& Default()
{
    Initialize();
    return *ProcessBackend();
}

bool Set(const std::string& account, const Bytes& bytes) { return Default().Set(account, bytes); }
std::optional<Bytes> Get(const std::string& account) { return Default().Get(account); }
bool Delete(const std::string& account) { return Default().Delete(account); }
std::vector<std::string> ListKeys() { return Default().ListKeys(); }

}  // namespace secrets_backend
