// The inside of the ChatGPT-plan account store, shared by its units (file, tokens, ID-token
// check, sign-in) and by tests: the records, the three locks and the seams for clock, auth host
// and the revocation's waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>

#include "inference/chatgpt_accounts.h"

namespace vt_chatgpt {

// The provider's auth server and the API base that tokens are issued for.
inline constexpr const char* kDefaultAuthBase = "https://auth.openai.com";
inline constexpr const char* kOpenAiApiHost = "api.openai.com";
inline constexpr const char* kOpenAiApiOrigin = "https://api.openai.com";
inline constexpr const char* kOpenAiApiResource = "https://api.openai.com/v1";

struct Record {
    std::string client_id;
    std::string email;
    std::string name;
    std::string subject;
    std::string scopes;
    // Tokens live in memory only; the file always carries them empty.
    std::string id_token;
    std::string access_token;
    std::string refresh_token;
    int64_t expires_at = 0;
    int64_t earliest_refresh_at = 0;
    int64_t saved_at = 0;
};

struct AuthImpl {
    // Lock order: refresh_mutex first; mutex and jwks_mutex inside it, never both at once.
    std::mutex mutex;
    std::mutex refresh_mutex;
    std::mutex jwks_mutex;

    std::string data_dir;
    std::string path;
    std::string host_id;
    std::vector<Record> records;

    Poco::JSON::Array::Ptr jwks_keys;
    int64_t jwks_fetched_at = 0;

    // Seams, set before the store is used from other threads (tests point them at stand-ins).
    std::string auth_base = kDefaultAuthBase;
    std::function<int64_t()> now = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    std::vector<std::chrono::milliseconds> revoke_waits{std::chrono::seconds(2), std::chrono::seconds(4),
                                                        std::chrono::seconds(8)};
};

AccountSummary Summarize(const Record& record);
// The first record with `client_id` equal to `account_id`, or null.
Record* FindRecord(AuthImpl& impl, const std::string& account_id);
// Writes the accounts file; the caller holds impl.mutex. A failure is logged and otherwise ignored.
void SaveLocked(AuthImpl& impl);
// Reads the accounts file into impl (records and host_id); the caller holds impl.mutex.
void LoadLocked(AuthImpl& impl);

// Checks an ID token against the provider's signing keys; false with `error` set when it does not
// verify (always, on this platform, once the key is found).
bool VerifyIdToken(AuthImpl& impl, const std::string& id_token, std::string& error);

}  // namespace vt_chatgpt
