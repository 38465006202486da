// Settings held by AppState: loading, saving, the setters and the directly stored keys.
#include "app/app_state.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app/base/secrets_store.h"
#include "app/base/settings_file.h"
#include "inference/endpoint_store.h"

// Keeps the application's settings in memory, fills them from the settings file and writes them
// back. Construction only sets defaults; Initialize then opens the log before loading, since lines
// logged while log_ is null are dropped. The setters for model, URL and target change memory only,
// and activeTarget_ has to follow the first two, while the number, switch and theme setters save
// at once. Window sizes, first-run flags and the last selection bypass memory and go to the file
// on each call.
AppState::AppState()
{
    SetDefaults();
}

// Writes only the closing log line, so a model or URL changed since the last SaveSettings is lost.
// An exception leaving a destructor would end the program, hence the catch-all.
AppState::~AppState()
{
    try {
        LogShutdownMessage();
    } catch (...) {
    }
}

// Reads model_ and apiBaseUrl_ as they stand, so callers must assign both before calling it.
InferenceTarget AppState::LocalDefaultTarget() const
{
    InferenceTarget t;
    t.base_url = apiBaseUrl_;
    t.model = model_;
    t.is_local = true;
    t.use_https = false;
    return t;
}

// Resets the model, URL and target only; numbers, switches and theme keep their current values.
void AppState::SetDefaults()
{
    model_ = defaultModel_;
    apiBaseUrl_ = defaultApiBaseUrl_;
    activeTarget_ = LocalDefaultTarget();
}

bool AppState::Initialize()
{
    try {
        InitializeLogger();
    } catch (...) {
        // With log_ null the Log methods do nothing, so start-up goes on without a log.
        log_ = nullptr;
    }
    try {
        LoadSettings();
        LogStartupMessage();
        // The model scan runs only while the first-run flag is unset; finding a model already
        // there counts as having finished the first run.
        if (IsFirstRun() && !ServerManager::ScanModelPaths().empty())
            MarkFirstRunComplete();
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("Failed to initialize application state: ") + e.what());
        return false;
    }
}

// A key that is absent leaves its member as it was, so the defaults survive a missing or partial
// file.
void AppState::LoadSettings()
{
    auto config = VtOpenSettingsFile();
    wxString text;
    if (config->Read(CONFIG_MODEL_KEY, &text))
        model_ = text.utf8_string();
    if (config->Read(CONFIG_API_URL_KEY, &text))
        apiBaseUrl_ = text.utf8_string();
    if (config->Read(CONFIG_THEME_KEY, &text))
        themeManager_.SetActiveTheme(text.utf8_string());

    long n = 0;
    // Zero and negative values are ignored and keep the current size, while positive ones are
    // pulled into range: 100 becomes 4096 and 300000 becomes 262144.
    if (config->Read(CONFIG_CTX_SIZE_KEY, &n) && n > 0)
        ctxSize_ = static_cast<int32_t>(std::clamp(n, 4096L, 262144L));
    if (config->Read(CONFIG_FONT_SIZE_KEY, &n) && n > 0)
        fontSize_ = static_cast<int32_t>(std::clamp(n, 10L, 24L));

    bool b = false;
    if (config->Read(CONFIG_AGENT_DEFAULT_ON_KEY, &b))
        agentDefaultOn_ = b;
    if (config->Read(CONFIG_CONTEXT_METER_KEY, &b))
        contextMeterOn_ = b;
    if (config->Read(CONFIG_CONTEXT_HUD_OPEN_KEY, &b))
        contextHudOpen_ = b;
    if (config->Read(CONFIG_KV_CACHE_Q8_KEY, &b))
        kvCacheQ8_ = b;
    if (config->Read(CONFIG_MTP_ENABLED_KEY, &b))
        mtpEnabled_ = b;

    // 12 was the default of older versions: a stored 12 is that default, not a user's choice.
    if (config->Read(CONFIG_AGENT_MAX_TOOL_STEPS_KEY, &n) && n > 0 && n != 12)
        agentMaxToolSteps_ = static_cast<int32_t>(std::clamp(n, 4L, 60L));

    if (model_.empty())
        model_ = defaultModel_;
    if (apiBaseUrl_.empty())
        apiBaseUrl_ = defaultApiBaseUrl_;
    // Must come after the fallbacks above; otherwise the target would still carry the model and
    // URL from before loading.
    activeTarget_ = LocalDefaultTarget();
}

// Writes the whole held set, not just the value that changed: SetFontSize after SetModel stores
// the new model as well. A standard exception is logged and not passed on, so the setters keep
// their new value in memory even if the file could not be written.
void AppState::SaveSettings()
{
    try {
        auto config = VtOpenSettingsFile();
        const std::string& theme = themeManager_.GetActiveTheme().id;
        config->Write(CONFIG_MODEL_KEY, wxString::FromUTF8(model_));
        config->Write(CONFIG_API_URL_KEY, wxString::FromUTF8(apiBaseUrl_));
        config->Write(CONFIG_THEME_KEY, wxString::FromUTF8(theme));
        config->Write(CONFIG_CTX_SIZE_KEY, static_cast<long>(ctxSize_));
        config->Write(CONFIG_FONT_SIZE_KEY, static_cast<long>(fontSize_));
        config->Write(CONFIG_AGENT_DEFAULT_ON_KEY, agentDefaultOn_);
        config->Write(CONFIG_CONTEXT_METER_KEY, contextMeterOn_);
        config->Write(CONFIG_CONTEXT_HUD_OPEN_KEY, contextHudOpen_);
        config->Write(CONFIG_KV_CACHE_Q8_KEY, kvCacheQ8_);
        config->Write(CONFIG_MTP_ENABLED_KEY, mtpEnabled_);
        config->Write(CONFIG_AGENT_MAX_TOOL_STEPS_KEY, static_cast<long>(agentMaxToolSteps_));
        config->Flush();
        LogInfo("Settings saved - Model: " + model_ + ", API: " + LoggedApiUrl(apiBaseUrl_) + ", Theme: " + theme +
                ", CtxSize: " + std::to_string(ctxSize_) + ", FontSize: " + std::to_string(fontSize_));
    } catch (const std::exception& e) {
        LogError(std::string("Failed to save settings: ") + e.what());
    }
}

void AppState::SetModel(const std::string& model)
{
    if (model == model_)
        return;
    const std::string old = model_;
    model_ = model;
    // Only the target's model is replaced; its URL and local or remote kind stay.
    activeTarget_.model = model;
    LogInfo("Model changed from '" + old + "' to '" + model + "'");
}

void AppState::SetApiUrl(const std::string& url)
{
    if (url == apiBaseUrl_)
        return;
    const std::string old = apiBaseUrl_;
    apiBaseUrl_ = url;
    // Unlike SetModel, this replaces the whole target, so a remote one gives way to a local one at
    // the new URL.
    activeTarget_ = LocalDefaultTarget();
    LogInfo("API URL changed from '" + LoggedApiUrl(old) + "' to '" + LoggedApiUrl(url) + "'");
}

void AppState::SetActiveTarget(const InferenceTarget& target)
{
    // Taken over before the URL test, because a target with the same URL can still differ in its
    // model or other fields.
    activeTarget_ = target;
    if (target.base_url == apiBaseUrl_)
        return;
    const std::string old = apiBaseUrl_;
    // Keeps the held URL equal to the target's, so the next SaveSettings stores this one; model_
    // is left alone.
    apiBaseUrl_ = target.base_url;
    LogInfo("Active endpoint changed from '" + LoggedApiUrl(old) + "' to '" + LoggedApiUrl(apiBaseUrl_) + "' (" +
            (target.is_local ? "local" : "remote") + ")");
}

void AppState::ChangeNumber(int32_t& field, int n, int lo, int hi, const char* what, const char* unit)
{
    // Clamping comes before the comparison: at font size 24 a request for 30 becomes 24 and
    // nothing is saved or logged.
    n = std::clamp(n, lo, hi);
    if (n == field)
        return;
    const int old = field;
    // Set before SaveSettings, which writes from the members and would otherwise store the old
    // number.
    field = n;
    SaveSettings();
    LogInfo(std::string(what) + " changed from " + std::to_string(old) + " to " + std::to_string(n) + unit);
}

void AppState::ChangeSwitch(bool& field, bool on, const char* what)
{
    if (on == field)
        return;
    field = on;
    SaveSettings();
    // A null name drops only this line; SaveSettings has already logged its own.
    if (what)
        LogInfo(std::string(what) + " changed to " + (on ? "ON" : "OFF"));
}

void AppState::SetCtxSize(int n) { ChangeNumber(ctxSize_, n, 4096, 262144, "Context length", ""); }
void AppState::SetFontSize(int n) { ChangeNumber(fontSize_, n, 10, 24, "Chat font size", "pt"); }
void AppState::SetAgentMaxToolSteps(int n) { ChangeNumber(agentMaxToolSteps_, n, 4, 60, "Agent max tool steps", ""); }
void AppState::SetAgentDefaultOn(bool on) { ChangeSwitch(agentDefaultOn_, on, "Agent default"); }
void AppState::SetContextMeterOn(bool on) { ChangeSwitch(contextMeterOn_, on, "Context meter"); }
void AppState::SetContextHudOpen(bool open) { ChangeSwitch(contextHudOpen_, open, nullptr); }
void AppState::SetKvCacheQ8(bool on) { ChangeSwitch(kvCacheQ8_, on, "8-bit KV cache"); }
void AppState::SetMtpEnabled(bool on) { ChangeSwitch(mtpEnabled_, on, "Multi-token prediction"); }

void AppState::SetTheme(const std::string& id)
{
    // A copy, because the previous id is still needed for the log line after the theme has
    // switched.
    const std::string old = themeManager_.GetActiveTheme().id;
    if (id == old)
        return;
    themeManager_.SetActiveTheme(id);
    SaveSettings();
    LogInfo("Theme changed from '" + old + "' to '" + id + "'");
}

bool AppState::UpdateSettings(const std::string& model, const std::string& url, bool& modelChanged,
                              bool& apiChanged)
{
    // Both flags are worked out before the setters run, since those overwrite the values compared
    // here.
    modelChanged = model != model_;
    apiChanged = url != apiBaseUrl_;
    if (!modelChanged && !apiChanged)
        return false;
    // The model first: the local target rebuilt for a new URL then carries the new model.
    SetModel(model);
    SetApiUrl(url);
    SaveSettings();
    LogInfo(std::string("Settings updated - Model changed: ") + (modelChanged ? "Yes" : "No") +
            ", API changed: " + (apiChanged ? "Yes" : "No"));
    return true;
}

// Built afresh from the held settings on each call, so a later change reaches only configurations
// made after it. LoggedApiUrl uses it too, to name the same port in the log.
ServerConfig AppState::MakeServerConfig() const
{
    ServerConfig c;
    c.port = kDefaultLocalServerPort;
    // VANTORELL_LOCAL_SERVER_PORT moves the local server to another loopback port (tests run
    // several programs at once); anything but a port number leaves the default.
    if (const char* env = std::getenv("VANTORELL_LOCAL_SERVER_PORT"); env && *env) {
        char* end = nullptr;
        const long port = std::strtol(env, &end, 10);
        // The whole text must be consumed and the value must fit a port: "8081" is accepted, while
        // "8081x" stops at the x and 70000 is out of range.
        if (end && *end == '\0' && port > 0 && port < 65536)
            c.port = static_cast<int32_t>(port);
    }
    c.gpuLayers = -1;
    c.contextSize = ctxSize_;
    c.threads = 0;
    c.flashAttention = 1;
    c.kvCacheQ8 = kvCacheQ8_;
    c.mtpEnabled = mtpEnabled_;
    return c;
}

bool AppState::IsFirstRun() const
{
    bool done = false;
    // A missing flag reads as not done, so a new settings file counts as a first run.
    VtOpenSettingsFile()->Read(CONFIG_FIRST_RUN_KEY, &done, false);
    return !done;
}

void AppState::MarkFirstRunComplete()
{
    auto config = VtOpenSettingsFile();
    config->Write(CONFIG_FIRST_RUN_KEY, true);
    config->Flush();
    LogInfo("First-run onboarding completed");
}

bool AppState::WasWelcomeDownloaderShown() const
{
    bool shown = false;
    VtOpenSettingsFile()->Read(CONFIG_WELCOME_SHOWN_KEY, &shown, false);
    return shown;
}

void AppState::MarkWelcomeDownloaderShown()
{
    auto config = VtOpenSettingsFile();
    config->Write(CONFIG_WELCOME_SHOWN_KEY, true);
    config->Flush();
}

std::string AppState::GetLastSelection() const
{
    return VtReadSettingsText(CONFIG_LAST_SELECTION_KEY);
}

void AppState::SetLastSelection(const std::string& selection)
{
    auto config = VtOpenSettingsFile();
    config->Write(CONFIG_LAST_SELECTION_KEY, wxString::FromUTF8(selection.c_str()));
    config->Flush();
    LogInfo("Last selection saved: " + selection);
}

int AppState::GetSidebarWidth() const
{
    return static_cast<int>(VtOpenSettingsFile()->ReadLong("SidebarWidth", 360));
}

void AppState::SetSidebarWidth(int width)
{
    auto config = VtOpenSettingsFile();
    config->Write("SidebarWidth", static_cast<long>(width));
    config->Flush();
}

int AppState::GetInputAreaHeight() const
{
    // Zero means that no height has been stored yet.
    return static_cast<int>(VtOpenSettingsFile()->ReadLong("InputAreaHeight", 0));
}

void AppState::SetInputAreaHeight(int height)
{
    auto config = VtOpenSettingsFile();
    config->Write("InputAreaHeight", static_cast<long>(height));
    config->Flush();
}

std::vector<std::string> AppState::GetCollapsedProjectIds() const
{
    const std::string text = VtReadSettingsText("CollapsedProjects");
    std::vector<std::string> ids;
    size_t start = 0;
    // The bound includes the text's size so that the last piece is handled like the others. For
    // "a,,b" the pieces start at 0, 2 and 3; the empty one is skipped, giving "a" and "b". Empty
    // text makes one pass and yields no ids.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            ids.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

// Ids must not contain a comma, as GetCollapsedProjectIds splits at each one and nothing is
// escaped here.
void AppState::SetCollapsedProjectIds(const std::vector<std::string>& ids)
{
    std::string joined;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += ids[i];
    }
    auto config = VtOpenSettingsFile();
    config->Write("CollapsedProjects", wxString::FromUTF8(joined));
    config->Flush();
}

SecretsStore& AppState::GetSecretsStore()
{
    if (!secretsStore_) {
        secretsStore_ = std::make_unique<SecretsStore>();
        // Load runs once, and the same store is returned afterwards even if it failed. A false
        // result without LoadFailed brings no warning.
        if (!secretsStore_->Load() && secretsStore_->LoadFailed())
            LogWarning(secretsStore_->LoadProblemText());
    }
    return *secretsStore_;
}

EndpointStore& AppState::GetEndpointStore()
{
    if (!endpointStore_) {
        endpointStore_ = std::make_unique<EndpointStore>();
        // Here saving_disabled is what marks a false result from Load as worth a warning.
        if (!endpointStore_->Load() && endpointStore_->saving_disabled)
            LogWarning(endpointStore_->LoadProblemText());
    }
    return *endpointStore_;
}
