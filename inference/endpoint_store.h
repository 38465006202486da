// The user's AI connections ("endpoints.json" in the data folder): OpenAI-compatible services and
// ChatGPT-plan accounts with their models, and the turning of a connection and a model into an
// InferenceTarget.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "app/base/kept_json.h"
#include "inference/inference_target.h"

class SecretsStore;

class EndpointStore {
public:
    enum class AuthScheme { kBearer = 0, kXApiKey = 1, kNone = 2, kChatGpt = 3 };

    struct Model {
        std::string id;
        std::string display_name;
        bool image_output = false;
        bool no_tools = false;
        bool show_in_picker = true;
        int32_t context_limit = 0;  // tokens; 0 when none is recorded
    };

    struct Endpoint {
        std::string id;
        std::string display_name;
        std::string base_url;
        std::string chat_path = "/v1/chat/completions";
        AuthScheme auth_scheme = AuthScheme::kBearer;
        std::string secret_provider;
        std::string secret_key = "api_key";
        ToolProtocol protocol = kToolProtocolNative;
        std::vector<std::pair<std::string, std::string>> extra_headers;
        std::vector<Model> models;
        std::string reasoning_dialect;  // "openai", "openrouter", "template" or empty for automatic
        std::string chatgpt_account;
    };

    std::vector<Endpoint> endpoints;
    bool saving_disabled = false;
    std::string load_error;
    std::string unreadable_copy_path;
    // The fields of the last load whose values did not read and were left at their defaults,
    // one note for each connection ("connection 2 (\"id\"): context_limit").
    std::vector<std::string> field_notes;
    // Why the last Save wrote nothing, in words for the user; empty after one that worked.
    std::string save_problem;

    // The application's store: "endpoints.json" in the data folder.
    EndpointStore() = default;
    // A store over an explicit file (tests).
    explicit EndpointStore(std::string filePath) : filePath_(std::move(filePath)) {}

    // Full path of "endpoints.json" in the data folder, which is created when missing.
    static std::string GetEndpointsFilePath();

    // A fresh install lists this connection (without a key) so the user can start from it.
    static constexpr const char* kSeededEndpointId = "openrouter";
    void SeedDefaults();
    // True when the list came from the file or from the defaults (file missing or empty); false
    // when the file was unusable: the default connection is loaded and saving is disabled.
    bool Load();
    // After a load that failed: what happened, what was kept and where, in words for the user
    // (the program shows it at start-up); empty after a load that worked.
    std::string LoadProblemText() const;
    void ResetAfterFailedLoad();
    // True when the file holds the connections: replaced, or left as it was when nothing changed
    // since it was read or last saved. A failure is logged, said in `save_problem` and leaves the
    // old file; a file of a newer version of the program is never written over.
    bool Save();
    // True when the file was written by a newer version of the program.
    bool FileIsNewerVersion() const { return newer_version_; }

    const Endpoint* FindEndpoint(const std::string& id) const;
    void UpsertEndpoint(const Endpoint& endpoint);
    void RemoveEndpoint(const std::string& id);

    // Fills `target` for a request to `model_id` on connection `endpoint_id`; on failure leaves it
    // alone, sets `error` to a sentence for the user and returns false (target_resolution.cpp).
    bool ResolveTarget(const std::string& endpoint_id, const std::string& model_id, const SecretsStore& secrets,
                       InferenceTarget& target, std::string& error) const;

    // Replaces the clock that names copies of unusable files (tests).
    void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

private:
    std::string FilePath() const;
    bool FailLoad(const std::string& reason);
    std::string BuildDocument() const;
    Poco::JSON::Array::Ptr ModelsDocument(const Endpoint& endpoint) const;
    void KeepFound(const Poco::JSON::Object::Ptr& top);

    std::string filePath_;
    // What the file held as read, for the members this program does not know: the top object,
    // each connection's object by id and each model's by connection and model id.
    Poco::JSON::Object::Ptr found_top_;
    std::map<std::string, Poco::JSON::Object::Ptr> found_entries_;
    std::map<std::pair<std::string, std::string>, Poco::JSON::Object::Ptr> found_models_;
    // The entries of the connection list, and of each connection's model list, that read as none.
    std::vector<vt_kept_json::KeptEntry> kept_connections_;
    std::map<std::string, std::vector<vt_kept_json::KeptEntry>> kept_models_;
    vt_kept_json::Dress dress_;
    bool newer_version_ = false;
    // The document as read or last saved; a save that would write it again writes nothing.
    std::string saved_document_;
    std::function<std::time_t()> now_ = [] { return std::time(nullptr); };
};
