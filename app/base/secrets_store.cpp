// The API-key store's file: loading (encrypted or legacy plaintext), failure backups and the
// encrypted, crash-safe save.
#include "app/base/secrets_store.h"
#include "app/base/user_folders.h"

#include <Poco/JSON/Parser.h>
#include <cerrno>
#include <sys/stat.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/base/atomic_file.h"
#include "app/base/base64url.h"
#include "app/base/json_write.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_cipher.h"
#include "app/base/secrets_values.h"

using namespace vt_secrets;

namespace {

// Associated data of every seal and open of the file: files sealed under another label do not open.
constexpr std::string_view kSecretsEntropy = "Vantorell.secrets.v2";
// The tag covers the label's bytes, so any edit to them makes existing files unopenable; the
// assertion catches one that changes the length.
static_assert(kSecretsEntropy.size() == 20);

constexpr const char* kNote =
    "This file holds Vantorell's connection keys, encrypted for this user on this computer. "
    "Edit them in Vantorell's Connections window; the file is useless on another account or computer.";

// Shared by causes that Load does not tell apart: damaged or short data, no key from the keychain,
// and a tag that does not verify.
constexpr const char* kDecryptError =
    "secrets.json cannot be decrypted; it was probably created by another user account or on another computer";

// Asked before an extract, which throws on another type, so that callers can report a wrong shape
// in their own words.
bool IsObject(const Poco::Dynamic::Var& v) { return v.type() == typeid(Poco::JSON::Object::Ptr); }

Poco::Dynamic::Var ParseJson(const std::string& text)
{
    Poco::JSON::Parser parser;
    return parser.parse(text);
}

// An error other than ENOENT, such as a folder that may not be searched, counts as existing, so a
// file that cannot be reached is not taken for a first run. A dangling symbolic link exists too,
// as lstat does not follow it.
bool PathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// True when the file on disk is (or may be) in the encrypted layout: its key must not be replaced.
bool EncryptedFileOnDisk(const std::string& path)
{
    if (!PathExists(path))
        return false;
    std::string text;
    // A file that cannot be read may be encrypted, so the answer is the one that keeps its key.
    if (vt::ReadWholeFile(path, text) != 0)
        return true;
    if (text.empty())
        return false;
    try {
        Poco::Dynamic::Var top = ParseJson(text);
        Wipe(text);
        return IsObject(top) && top.extract<Poco::JSON::Object::Ptr>()->has("data");
    } catch (...) {
        Wipe(text);
        return false;
    }
}

// The values are overwritten first, since clear alone would free their buffers with the contents
// still in them.
template <class Map>
void WipeAll(Map& providers)
{
    for (auto& entry : providers)
        for (auto& keyValue : entry.second)
            Wipe(keyValue.second);
    providers.clear();
}

}  // namespace

SecretsStore::SecretsStore() : SecretsStore(GetSecretsFilePath(), secrets_backend::Default()) {}

// Keeps a reference to the backend, which must outlive the store. Nothing is read until Load is
// called.
SecretsStore::SecretsStore(std::string filePath, secrets_backend::Backend& backend)
    : filePath_(std::move(filePath)), backend_(backend)
{
}

SecretsStore::~SecretsStore() { WipeAll(providers_); }

std::string SecretsStore::GetSecretsFilePath()
{
    wxString dir = wxString::FromUTF8(VtUserLocalDataDir());
    if (!wxFileName::DirExists(dir))
        wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
    return wxFileName(dir, "secrets.json").GetFullPath().utf8_string();
}

// Lifts the block that a failed load puts on Save. startFresh_ lets ObtainFileKey make a new key
// although an encrypted file is still on disk; a successful Save or the next Load ends that
// permission.
void SecretsStore::ResetAfterFailedLoad()
{
    loadFailed_ = false;
    loadError_.clear();
    startFresh_ = true;
}

// Drops whatever was loaded before the failure, so half a file is not used, and sets loadFailed_,
// which makes Save refuse until ResetAfterFailedLoad or another Load. The result is false so that
// Load can return it directly.
bool SecretsStore::FailLoad(const std::string& message)
{
    WipeAll(providers_);
    keyHosts_.clear();
    loadFailed_ = true;
    loadError_ = message;

    // A set now_ takes the place of the system clock. LoadProblemText reads an empty path as no
    // copy having been kept.
    backupPath_ = vt::KeepUnreadableCopy(filePath_, now_ ? now_() : std::time(nullptr));
    return false;
}

std::string SecretsStore::LoadProblemText() const
{
    if (!loadFailed_)
        return {};
    const std::string kept = backupPath_.empty() ? std::string(" The file is left as it is.")
                                                 : " A copy of the file as it was is kept at " + backupPath_ + ".";
    return "Vantorell could not read its saved keys file " + filePath_ + ": " + loadError_ +
           ". No saved key is used this session, and none is saved over the file." + kept;
}

// Fills providers_ and keyHosts_ from the file; a missing or empty file is a valid empty store.
// With a "data" member the content is decoded, opened with the keychain's key and parsed again;
// without one the file is read as plaintext and saved encrypted at the end. Failures go through
// FailLoad.
bool SecretsStore::Load()
{
    WipeAll(providers_);
    keyHosts_.clear();
    loadFailed_ = false;
    loadError_.clear();
    backupPath_.clear();
    startFresh_ = false;

    if (!PathExists(filePath_))
        return true;
    std::string text;
    if (vt::ReadWholeFile(filePath_, text) != 0)
        return FailLoad("secrets.json could not be read");
    if (text.empty())
        return true;

    bool needsRewrite = false;
    try {
        Poco::Dynamic::Var topVar = ParseJson(text);
        // In the plaintext layout this text holds the keys, so it is overwritten once parsed; the
        // last handler does the same when parsing throws.
        Wipe(text);
        if (!IsObject(topVar))
            return FailLoad("secrets.json is not a JSON object");
        Poco::JSON::Object::Ptr top = topVar.extract<Poco::JSON::Object::Ptr>();

        if (top->has("data")) {
            Poco::Dynamic::Var data = top->get("data");
            std::optional<std::vector<unsigned char>> sealed;
            if (data.isString())
                sealed = vt_chatgpt::Base64DecodeAnyAlphabet(data.extract<std::string>());
            if (!sealed || sealed->size() < kNonceSize + kTagSize)
                return FailLoad(kDecryptError);
            std::optional<secrets_backend::Bytes> key = backend_.Get(kSecretsKeyAccount);
            std::optional<std::string> plain;
            if (key)
                plain = Open(*key, *sealed, kSecretsEntropy);
            if (key)
                Wipe(*key);
            if (!plain)
                return FailLoad(kDecryptError);
            Poco::Dynamic::Var inner;
            try {
                // A parse error here must not skip the wipe of the decrypted text; it is rethrown
                // so that the outer handler reports it.
                inner = ParseJson(*plain);
            } catch (...) {
                Wipe(*plain);
                throw;
            }
            Wipe(*plain);
            if (!IsObject(inner))
                return FailLoad("secrets.json decrypted to a non-object");
            // The decrypted object replaces the outer one, so the code below reads both layouts
            // the same way.
            top = inner.extract<Poco::JSON::Object::Ptr>();
        } else {
            needsRewrite = true;
        }

        if (!top->has("providers"))
            return true;
        Poco::Dynamic::Var section = top->get("providers");
        if (!IsObject(section))
            return FailLoad("secrets.json has a malformed \"providers\" section");
        Poco::JSON::Object::Ptr providers = section.extract<Poco::JSON::Object::Ptr>();
        for (const auto& [provider, keysVar] : *providers) {
            if (!IsObject(keysVar))
                return FailLoad("secrets.json has a malformed entry for \"" + provider + "\"");
            Poco::JSON::Object::Ptr keys = keysVar.extract<Poco::JSON::Object::Ptr>();
            // Values are kept as JSON text, strings with their quotes, so that BuildPayloadText
            // can also write back values that are not strings.
            for (const auto& [key, value] : *keys)
                providers_[provider][key] = vt_json::Compact(value);
        }
        if (top->has("key_hosts"))
            LoadKeyHosts(top->get("key_hosts"));
    } catch (const std::exception& e) {
        Wipe(text);
        return FailLoad(std::string("secrets.json could not be parsed (") + e.what() + ")");
    }

    // This waits until the key hosts are read too, because Save writes the members out over the
    // file. If it fails, the load still succeeds with the keys in memory.
    if (needsRewrite && !providers_.empty() && !Save())
        wxLogWarning("SecretsStore: could not re-save secrets.json encrypted; it remains plaintext for now.");
    return true;
}

std::string SecretsStore::BuildPayloadText() const
{
    std::string payload = "{\n  \"version\": 1,\n  \"providers\": {";
    bool firstProvider = true;
    for (const auto& [provider, keys] : providers_) {
        payload += firstProvider ? "\n    " : ",\n    ";
        firstProvider = false;
        payload += vt_json::Quoted(provider) + ": {";
        bool firstKey = true;
        for (const auto& [key, stored] : keys) {
            payload += firstKey ? "\n      " : ",\n      ";
            firstKey = false;
            payload += vt_json::Quoted(key) + ": ";
            // Literals are re-escaped the house way; any other value goes in as its JSON text.
            if (std::optional<std::string> literal = TryDecodeJsonStringLiteral(stored)) {
                payload += vt_json::Quoted(*literal);
                Wipe(*literal);
            } else {
                payload += stored;
            }
        }
        payload += "\n    }";
    }
    // Without providers the brace is closed on the same line, giving "providers": {}.
    payload += providers_.empty() ? "}" : "\n  }";
    payload += KeyHostsJson();
    payload += "\n}";
    return payload;
}

// Returns the keychain's key if it has 32 bytes, else makes and stores a new one where that is
// allowed. The caller has to wipe the result.
std::optional<secrets_backend::Bytes> SecretsStore::ObtainFileKey()
{
    std::optional<secrets_backend::Bytes> key = backend_.Get(kSecretsKeyAccount);
    if (key && key->size() == kKeySize)
        return key;
    if (key)
        Wipe(*key);
    // Replacing the key would make the file on disk unreadable for good when the keychain only
    // failed to answer for a moment; refuse unless the user chose to start fresh.
    if (!startFresh_ && EncryptedFileOnDisk(filePath_)) {
        wxLogWarning("SecretsStore: encryption failed because the key of secrets.json could not be read "
                     "from the keychain; secrets.json was not written.");
        return std::nullopt;
    }
    key = RandomBytes(kKeySize);
    // The key must be stored before anything is sealed with it; a file sealed under a key that was
    // not kept could not be opened again.
    if (key && !backend_.Set(kSecretsKeyAccount, *key)) {
        Wipe(*key);
        key.reset();
    }
    if (!key)
        wxLogWarning("SecretsStore: encryption failed; secrets.json was not written.");
    return key;
}

bool SecretsStore::Save()
{
    // A failed load leaves the members empty, and writing them out would replace a file that may
    // still hold keys.
    if (loadFailed_)
        return false;
    std::optional<secrets_backend::Bytes> key = ObtainFileKey();
    if (!key)
        return false;
    std::string payload = BuildPayloadText();
    std::optional<std::vector<unsigned char>> sealed = Seal(*key, payload, kSecretsEntropy);
    // Key and payload are wiped before the result is looked at, so a failed seal leaves neither
    // behind.
    Wipe(*key);
    Wipe(payload);
    std::string data = sealed ? vt_chatgpt::Base64UrlEncode(sealed->data(), sealed->size()) : std::string();
    // A successful seal has at least 28 bytes, so empty text means that sealing failed.
    if (data.empty()) {
        wxLogWarning("SecretsStore: encryption failed; secrets.json was not written.");
        return false;
    }

    // This version counts the outer layout, apart from the "version" inside the payload. Base64url
    // text has no character that JSON must escape, so it goes between the quotes unchanged.
    std::string text = "{\n  \"version\": 2,\n  \"protection\": \"keychain-aes256gcm\",\n  \"note\": " +
                       vt_json::Quoted(kNote) + ",\n  \"data\": \"" + data + "\"\n}\n";
    if (vt::StagedWriteFile(filePath_, text, 0600) != 0)
        return false;
    // Cleared only once the new file is written, so a failed write leaves the permission for the
    // next try.
    startFresh_ = false;
    return true;
}
