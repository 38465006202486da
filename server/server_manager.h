// The local model server's manager: for now the folders it owns (data folder, models, logs,
// caches, the user's workspace) and the scan of local model files. Launching, health checks and
// slot actions join this class later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class wxEvtHandler;
namespace Poco {
class Logger;
}

// Launch settings of the local model server (filled by AppState::MakeServerConfig).
struct ServerConfig {
    int32_t port = 8384;
    int32_t gpuLayers = -1;     // passed to the server when not 0
    int32_t contextSize = 8192;
    int32_t threads = 0;        // passed when greater than 0
    int8_t flashAttention = 1;  // 1 turns it on
    bool kvCacheQ8 = true;      // used only with flash attention on
    bool mtpEnabled = true;
};

class ServerManager {
public:
    // `eventTarget` receives the server's ready/error events; `log` may be null.
    ServerManager(wxEvtHandler* eventTarget, Poco::Logger* log);

    // Stops the local server when one runs (none is ever started yet).
    void StopServer();

    // Folders, all UTF-8. None of these creates anything.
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
    static std::string GetWorkspaceDirOverride();

    // Creates the data folder and its children, the models folder and the workspace (mode 0777,
    // all missing parents). Failures are ignored: whoever writes into a folder reports them.
    static void EnsureDataDirs();

    // Paths of the loose "*.gguf" model files of the models folder (projector files left out),
    // sorted by display name; empty when the folder is missing or unreadable.
    static std::vector<std::string> ScanModelPaths();

private:
    wxEvtHandler* eventTarget_;
    Poco::Logger* log_;
};
