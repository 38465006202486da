// The local model server's manager: the one llama-server child of the application (launch,
// readiness thread, start-up retries, stop), the folders it and the rest of the program use,
// and the scan of local model files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/local_http.h"

class wxEvtHandler;
namespace Poco {
class Logger;
}
namespace vt_process {
class Child;
}
struct SlotActionQueue;
class ServerProcessInfo;

// The local server's port unless set otherwise: one that no common service of a Linux desktop
// listens on.
inline constexpr int32_t kDefaultLocalServerPort = 18384;

// Launch settings of the local model server (filled by AppState::MakeServerConfig).
struct ServerConfig {
    int32_t port = kDefaultLocalServerPort;
    int32_t gpuLayers = -1;     // passed to the server when not 0
    int32_t contextSize = 8192;
    int32_t threads = 0;        // passed when greater than 0
    int8_t flashAttention = 1;  // 1 turns it on
    bool kvCacheQ8 = true;      // used only with flash attention on
    bool mtpEnabled = true;

    bool operator==(const ServerConfig&) const = default;
};

// How long a launch waits for things. The defaults are the product's; tests shorten them.
struct ServerTimings {
    int readinessTimeoutMs = 120000;  // the readiness thread gives up after this
    int healthRequestTimeoutMs = 500;  // one "/health" request
    int pollWaitSteps = 10;            // between two health requests: this many sleeps...
    int pollWaitStepMs = 50;           // ...of this length, each ending early on cancel
    int quickPollMs = 1000;            // so soon after the launch, one step only: a small model is
                                       // ready in a fraction of a second
    int slotProbeTimeoutMs = 2000;
    int portProbeTimeoutMs = 250;      // the foreign-server test
    int killGraceMs = 10000;           // SIGTERM to SIGKILL when ending our own child
    int staleCheckIntervalMs = 100;    // ending an orphan of an earlier run: test interval...
    int staleCheckCount = 50;          // ...and number of tests before SIGKILL
};

class ServerManager {
public:
    // One local model found by the scan.
    struct ModelEntry {
        std::string path;
        std::string mmproj_path;
        std::string display_name;
        std::string bundle_dir;
        bool is_bundle = false;
    };

    // Server back-ends; the first is the only one used here.
    enum class Backend { kDefault = 0 };

    // `sink` receives wxEVT_SERVER_READY / wxEVT_SERVER_ERROR while `sinkAlive` reads true;
    // `logger` may be null.
    ServerManager(wxEvtHandler* sink, std::weak_ptr<std::atomic<bool>> sinkAlive, Poco::Logger* logger);
    ~ServerManager();
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;

    // GUI thread only. True when the child runs and its readiness thread watches it; false
    // after a refusal or failure, which has posted a wxEVT_SERVER_ERROR.
    bool StartServer(const std::string& modelPath, const ServerConfig& config);
    void StopServer();
    bool IsProcessRunning() const;
    std::string GetBaseUrl() const;
    // Milliseconds since the current launch began, -1 when none.
    int64_t GetCurrentLaunchElapsedMs() const;
    void NotifyServerReady();
    void ResetStartupRetryState();
    uint32_t AdvanceLaunchGeneration();
    // True when the failed launch was relaunched without the feature its error points at.
    bool MaybeRetryAfterStartupFailure(const std::string& errorText);

    static Backend DetectBackend();
    // The resources folder ($VANTORELL_RESOURCES_DIR, else resources/ next to the program),
    // then PATH; empty when none is found.
    static std::string FindServerBinary(Backend backend);
    static std::string ResourcesDir();
    // The successor of a launch generation: never 0.
    static uint32_t NextLaunchGeneration(uint32_t generation);

    // What the running launch is.
    uint32_t GetLaunchGeneration() const { return launch_generation_; }
    const std::string& GetModelPath() const { return model_path_; }
    const std::string& GetMmprojPath() const { return mmproj_path_; }
    const std::string& GetServerPath() const { return server_path_; }
    bool LaunchUsesJinja() const { return launch_uses_jinja_; }
    bool LaunchUsesMtp() const { return launch_uses_mtp_; }
    int32_t GetPort() const { return port_; }
    int GetProcessId() const;
    // The context in tokens the ready server reports it serves; 0 until known.
    int32_t GetServedContextTokens() const { return served_context_ ? served_context_->load() : 0; }
    const std::shared_ptr<SlotActionQueue>& GetSlotQueue() const { return slot_queue_; }

    // KV-slot work (GUI thread). The slot is saved when a conversation is left and restored when
    // it is opened again; prewarm primes it with a coming prompt's stable prefix. All of it runs
    // on the slot worker and is only logged.
    void EnqueueSlotAction(const std::string& kind, const std::string& name, const std::string& requestBody,
                           const std::string& heading);
    void DropQueuedPrewarm(bool abortInFlight);
    void SupersedePrewarm();
    void NoteSlotOwner(const std::string& conversationKey);
    void InvalidateSlotOwner();
    void SaveSlotStateForConversation(const std::string& conversationKey);
    void RestoreSlotStateForConversation(const std::string& conversationKey);
    // True when a prewarm was queued; otherwise `reason` says why not.
    bool PrewarmPromptPrefix(const std::string& requestBody, const std::string& heading, const std::string& key,
                             std::string& reason);
    const std::string& GetSlotOwnerFile() const { return slot_owner_file_; }
    bool IsSlotOwnerStamped() const { return slot_owner_stamped_; }

    // Seams: shorter waits, another view of other processes, and a generation to start from.
    void SetTimings(const ServerTimings& timings) { timings_ = timings; }
    void SetProcessInfo(std::shared_ptr<ServerProcessInfo> info);
    void SetLaunchGenerationForTesting(uint32_t generation) { launch_generation_ = generation; }

    // Folders, all UTF-8. None of the Get* operations creates anything.
    static std::string GetDataDir();
    static std::string GetDefaultModelsDir();
    static std::string GetModelsDir();
    static std::string GetLogsDir();
    static std::string GetConfigDir();
    static std::string GetConversationsDir();
    static std::string GetCacheDir();
    static std::string GetKvSlotCacheDir();
    static std::string GetVantorellRootDir();
    static std::string GetSharedLanesRootDir();
    static std::string GetDefaultWorkspaceDir();
    static std::string GetWorkspaceDir();
    static std::string GetModelsDirOverride();
    static void SetModelsDirOverride(const std::string& path);
    static std::string GetWorkspaceDirOverride();
    static bool IsCasualMode();
    static std::string ChatFolderFromCwd(const std::string& cwd);
    // The lane folder of the chat whose workspace is `cwd`, else the shared lane; nothing created.
    static std::string ConversationLaneDirForCwd(const std::string& cwd, const std::string& lane);
    static std::string ConversationScriptsDirForCwd(const std::string& cwd);

    // Creates the data folder and its children, the models folder and the workspace (mode 0777,
    // all missing parents), moving lanes of the older layout first. Failures are ignored:
    // whoever writes into a folder reports them.
    static void EnsureDataDirs();
    static void EnsureWorkspaceDir();
    static void MigrateRootLanesToShared();

    // Local models, sorted by display name; empty when the models folder is missing.
    static std::vector<ModelEntry> ScanModels();
    static std::vector<std::string> ScanModelPaths();
    // Why the models folder cannot be listed ("<path> could not be read: <reason>"); empty when it
    // can be, or when it does not exist yet.
    static std::string ModelsFolderProblem();
    static std::string ModelDisplayName(const std::string& path);
    // The same with the models folder already looked up, for naming many files at once.
    static std::string ModelDisplayName(const std::string& path, const std::string& modelsDir);
    // The loose projector of the models folder that goes with a loose model file, or empty.
    static std::string FindMatchingMmproj(const std::string& modelPath, Poco::Logger* logger);

private:
    bool PostStartError(uint32_t generation, const std::string& message);
    void StopServerInternal(bool advance);
    void KillProcess();
    LocalPortOwner PortOwner(int port) const;
    void ClearRetryFlags();
    bool RelaunchForRetry(const char* failureLog);

    std::shared_ptr<vt_process::Child> child_;
    wxEvtHandler* event_sink_;
    std::weak_ptr<std::atomic<bool>> sink_alive_;
    Poco::Logger* logger_;
    std::string model_path_;
    std::string mmproj_path_;
    std::string slot_owner_file_;
    bool slot_owner_stamped_ = false;
    std::shared_ptr<SlotActionQueue> slot_queue_;
    int32_t port_ = kDefaultLocalServerPort;
    std::shared_ptr<std::atomic<bool>> health_cancel_;
    // Written by the launch's readiness thread before its ready event.
    std::shared_ptr<std::atomic<int32_t>> served_context_;
    uint32_t launch_generation_ = 0;
    std::optional<std::chrono::steady_clock::time_point> launch_started_;
    std::string requested_model_path_;
    ServerConfig requested_config_;
    bool retry_without_mtp_ = false;
    bool mtp_retry_done_ = false;
    bool retry_without_jinja_ = false;
    bool jinja_retry_done_ = false;
    bool launch_uses_mtp_ = false;
    bool launch_uses_jinja_ = false;
    std::string server_path_;
    // The server's log file could not be written, and the log said so.
    bool unwritable_log_said_ = false;

    ServerTimings timings_;
    std::shared_ptr<ServerProcessInfo> process_info_;
};
