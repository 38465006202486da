// The application-wide settings object: settings held in memory and in the settings file, the
// active inference target, the log handle, the theme manager and the lazily loaded stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/base/themes.h"
#include "inference/inference_target.h"
#include "server/server_manager.h"

class EndpointStore;
class SecretsStore;
class wxFont;
class wxFrame;
namespace Poco {
class Logger;
}

class AppState {
public:
    static constexpr const char* CONFIG_APP_NAME = "Vantorell";
    static constexpr const char* CONFIG_MODEL_KEY = "Model";
    static constexpr const char* CONFIG_API_URL_KEY = "ApiBaseUrl";
    static constexpr const char* CONFIG_THEME_KEY = "Theme";
    static constexpr const char* CONFIG_CTX_SIZE_KEY = "ContextLength";
    static constexpr const char* CONFIG_FONT_SIZE_KEY = "ChatFontSize";
    static constexpr const char* CONFIG_AGENT_DEFAULT_ON_KEY = "AgentDefaultOn";
    static constexpr const char* CONFIG_CONTEXT_METER_KEY = "ContextMeterOn";
    static constexpr const char* CONFIG_CONTEXT_HUD_OPEN_KEY = "ContextHudOpen";
    static constexpr const char* CONFIG_KV_CACHE_Q8_KEY = "KvCacheQ8";
    static constexpr const char* CONFIG_MTP_ENABLED_KEY = "MtpEnabled";
    static constexpr const char* CONFIG_AGENT_MAX_TOOL_STEPS_KEY = "AgentMaxToolSteps";
    static constexpr const char* CONFIG_FIRST_RUN_KEY = "FirstRunCompleted";
    static constexpr const char* CONFIG_WELCOME_SHOWN_KEY = "WelcomeDownloaderShown";
    static constexpr const char* CONFIG_LAST_SELECTION_KEY = "LastSelection";

    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    void SetDefaults();
    // Log, settings, first-run model scan. False when the settings or the first-run step failed.
    bool Initialize();
    void InitializeLogger();
    // `url` as log lines name it: the local default with the port the local server starts on.
    std::string LoggedApiUrl(const std::string& url) const;
    void LoadSettings();
    void SaveSettings();

    // Held in memory; saved by SaveSettings.
    void SetModel(const std::string& model);
    void SetApiUrl(const std::string& url);
    void SetActiveTarget(const InferenceTarget& target);

    // Each saves at once when the value changes.
    void SetCtxSize(int n);
    void SetFontSize(int n);
    void SetAgentDefaultOn(bool on);
    void SetContextMeterOn(bool on);
    void SetContextHudOpen(bool open);
    void SetKvCacheQ8(bool on);
    void SetMtpEnabled(bool on);
    void SetAgentMaxToolSteps(int n);
    void SetTheme(const std::string& id);
    bool UpdateSettings(const std::string& model, const std::string& url, bool& modelChanged,
                        bool& apiChanged);

    ServerConfig MakeServerConfig() const;

    // Stored directly in the settings file, never held in memory.
    bool IsFirstRun() const;
    void MarkFirstRunComplete();
    // The welcome downloader opens by itself once; afterwards only when the user asks for it.
    bool WasWelcomeDownloaderShown() const;
    void MarkWelcomeDownloaderShown();
    std::string GetLastSelection() const;
    void SetLastSelection(const std::string& selection);
    int GetSidebarWidth() const;
    void SetSidebarWidth(int width);
    int GetInputAreaHeight() const;
    void SetInputAreaHeight(int height);
    std::vector<std::string> GetCollapsedProjectIds() const;
    void SetCollapsedProjectIds(const std::vector<std::string>& ids);

    // Window code (defined with the GUI library).
    void SaveWindowState(wxFrame* frame);
    void RestoreWindowState(wxFrame* frame);
    wxFont CreateMonospaceFont(int size) const;
    bool LoadApplicationIcon(wxFrame* frame, const std::string& path);

    // Loaded on first use; never null.
    SecretsStore& GetSecretsStore();
    EndpointStore& GetEndpointStore();

    void LogStartupMessage();
    void LogShutdownMessage();

    const std::string& GetModel() const { return model_; }
    const std::string& GetApiBaseUrl() const { return apiBaseUrl_; }
    const InferenceTarget& GetActiveTarget() const { return activeTarget_; }
    const std::string& GetDefaultModel() const { return defaultModel_; }
    const std::string& GetDefaultApiBaseUrl() const { return defaultApiBaseUrl_; }
    int GetCtxSize() const { return ctxSize_; }
    int GetFontSize() const { return fontSize_; }
    bool IsAgentDefaultOn() const { return agentDefaultOn_; }
    bool IsContextMeterOn() const { return contextMeterOn_; }
    bool IsContextHudOpen() const { return contextHudOpen_; }
    bool IsKvCacheQ8() const { return kvCacheQ8_; }
    bool IsMtpEnabled() const { return mtpEnabled_; }
    int GetAgentMaxToolSteps() const { return agentMaxToolSteps_; }
    Poco::Logger* GetLog() const { return log_; }
    // Why the log file could not be written, in words for the user (empty when it can): the
    // session's log is then kept in memory.
    const std::string& LogFileProblem() const { return logFileProblem_; }
    const ThemeManager& GetThemeManager() const { return themeManager_; }
    const ThemeData& GetTheme() const { return themeManager_.GetActiveTheme(); }

private:
    InferenceTarget LocalDefaultTarget() const;
    // Setters of the held numbers and switches: clamp, then save and log only on a change
    // (a switch without a name is changed silently).
    void ChangeNumber(int32_t& field, int n, int lo, int hi, const char* what, const char* unit);
    void ChangeSwitch(bool& field, bool on, const char* what);
    void LogInfo(const std::string& text) const;
    void LogWarning(const std::string& text) const;
    void LogError(const std::string& text) const;
    void LogDebug(const std::string& text) const;

    std::string model_;
    std::string apiBaseUrl_;
    InferenceTarget activeTarget_;
    std::string defaultModel_;
    std::string defaultApiBaseUrl_ = "http://127.0.0.1:" + std::to_string(kDefaultLocalServerPort);
    int32_t ctxSize_ = 8192;
    int32_t fontSize_ = 15;
    bool agentDefaultOn_ = false;
    bool contextMeterOn_ = true;
    bool contextHudOpen_ = false;
    bool kvCacheQ8_ = true;
    bool mtpEnabled_ = true;
    int32_t agentMaxToolSteps_ = 40;
    Poco::Logger* log_ = nullptr;
    std::string logFileProblem_;
    ThemeManager themeManager_;
    std::unique_ptr<SecretsStore> secretsStore_;
    std::unique_ptr<EndpointStore> endpointStore_;
};
