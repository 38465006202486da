// The API-key store: provider/key pairs holding a literal secret or a reference to an environment
// variable, kept in "secrets.json" encrypted under a file key that lives in the keychain backend.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace secrets_backend {
class Backend;
}
namespace Poco::Dynamic {
class Var;
}

class SecretsStore {
public:
    struct SecretEntry {
        int kind = 0;       // 0 = literal value, 1 = environment reference
        std::string value;  // the literal secret, or the variable name
    };
    struct ConnectionRow {
        std::string provider;
        std::string key;
        bool isEnvRef = false;
        std::string display;  // shown in place of the value: bullets or "$env:NAME"
    };
    struct EnvInjection {
        std::string provider;  // the provider the value came from
        std::string envName;   // the environment variable to set in the child
        std::string value;     // the secret itself: never log it
    };

    // Keychain account that holds the 32-byte key of the secrets file.
    static constexpr const char* kSecretsKeyAccount = "secrets-file-key";

    // The application's store: "secrets.json" in the per-user data folder, file key in the
    // process-wide keychain backend (secrets_backend::Default()).
    SecretsStore();
    // A store over an explicit file and backend (tests, tools). The backend must outlive the store.
    SecretsStore(std::string filePath, secrets_backend::Backend& backend);
    ~SecretsStore();

    SecretsStore(const SecretsStore&) = delete;
    SecretsStore& operator=(const SecretsStore&) = delete;

    // Full path of "secrets.json" in the per-user local data folder (created when missing).
    static std::string GetSecretsFilePath();

    bool Load();
    bool Save();
    void ResetAfterFailedLoad();

    bool HasSecret(const std::string& provider, const std::string& key) const;
    bool TryGetSecretEntry(const std::string& provider, const std::string& key, SecretEntry& entry) const;
    std::string GetSecret(const std::string& provider, const std::string& key) const;
    void SetSecret(const std::string& provider, const std::string& key, const std::string& value);
    void SetSecretEnvRef(const std::string& provider, const std::string& key, const std::string& envName);
    void RemoveSecret(const std::string& provider, const std::string& key);

    // The addresses ("host:port") a key was saved for or the user confirmed it for; a key is
    // sent to no other. Empty for keys stored before addresses were recorded.
    std::vector<std::string> KeyHosts(const std::string& provider, const std::string& key) const;
    void SetKeyHosts(const std::string& provider, const std::string& key, std::vector<std::string> hosts);
    // True when the key may go to `url`: its address is one of KeyHosts, or none is recorded.
    bool MaySendKeyTo(const std::string& provider, const std::string& key, const std::string& url) const;
    // "host:port" of an http(s) URL (host lower-cased, the scheme's port when none is written);
    // empty when the text is not such a URL.
    static std::string KeyHostOfUrl(const std::string& url);

    std::vector<ConnectionRow> ListConnections() const;
    std::vector<EnvInjection> BuildEnvInjectionSnapshot() const;

    // The key store's KeyProtectionNotice (empty when a keyring holds the file key).
    std::string ProtectionNotice() const;

    // Load state, for the dialogs that offer Retry (Load) and Start Fresh (ResetAfterFailedLoad).
    bool LoadFailed() const { return loadFailed_; }
    const std::string& LoadError() const { return loadError_; }
    const std::string& BackupPath() const { return backupPath_; }
    // After a load that failed: what happened, what was kept and where, in words for the user
    // (the program shows it at start-up); empty after a load that worked.
    std::string LoadProblemText() const;

    // Replaces the clock that names backups of unreadable files (tests).
    void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

private:
    bool FailLoad(const std::string& message);
    std::string BuildPayloadText() const;
    // The ",\n  \"key_hosts\": {...}" member of the payload (empty without any), and its reading;
    // entries of a malformed section are skipped, the keys stay.
    std::string KeyHostsJson() const;
    void LoadKeyHosts(const Poco::Dynamic::Var& section);
    // The keychain's file key, or a new one stored there; nothing after a logged failure.
    std::optional<std::vector<unsigned char>> ObtainFileKey();

    std::string filePath_;
    secrets_backend::Backend& backend_;
    // provider -> key -> compact JSON text of the stored value
    std::map<std::string, std::map<std::string, std::string>> providers_;
    // provider -> key -> the addresses the key may be sent to
    std::map<std::string, std::map<std::string, std::vector<std::string>>> keyHosts_;
    bool loadFailed_ = false;
    std::string loadError_;
    std::string backupPath_;
    // Set by ResetAfterFailedLoad: the user chose to start over, so an unreadable file may go.
    bool startFresh_ = false;
    std::function<std::time_t()> now_;
};
