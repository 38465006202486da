// The first window's model start-up (last selection, configured model, first-run downloader) and
// each window's reactions to the model service's ready, error and state events.
#include <Poco/Logger.h>

#include "app/app_state.h"
#include "app/base/path_safety.h"
#include "server/gui/model_switcher.h"
#include "server/model_selection.h"
#include "server/model_service.h"
#include "server/startup_failure.h"

namespace {

// What a user without a model does next, as one paragraph the transcript wraps to its width.
constexpr const char* kNeedsAModel =
    "Vantorell needs an AI model before you can start chatting. Download one to run on this computer with "
    "Settings \u2192 Download models (or drop a .gguf file into the models folder), or connect an AI provider "
    "with File \u2192 AI Providers\u2026; then click the model name at the top of the window to choose it.";

// The last sentence of this text counts on EnsureDataDirs, which StartInitialServer calls right
// after showing it.
std::string NoModelsHelp(const std::string& modelsDir)
{
    return "No models found.\n\nTo get started:\n1. Download a model through Settings \u2192 Download models\n"
           "2. Or drop a .gguf file into: " +
           modelsDir +
           "\n3. Or connect an AI provider with File \u2192 AI Providers\u2026\n4. Click the model name at the top "
           "of the window to choose the model\n\nThe models folder has been created for you.";
}

}  // namespace

// Tries the last connection model, then the configured local file, then the first file found.
// False means that no start was made or that the service declined the request; each early exit has
// told the user why.
bool ModelSwitcher::StartInitialServer()
{
    ++m_initialServerStarts;
    const std::string last = m_appState.GetLastSelection();
    // A connection model that can't be activated is no dead end: start-up goes on with the local
    // files.
    if (model_selection::IsRemoteKey(last) && ActivateRemoteModel(last))
        return true;

    std::vector<std::string> paths = ServerManager::ScanModelPaths();
    // A folder that cannot be read may hold models: neither the downloader nor "no model" fits.
    if (const std::string problem = paths.empty() ? ServerManager::ModelsFolderProblem() : std::string();
        !problem.empty()) {
        SetDot(false);
        SystemMessage(problem + "\n\nVantorell cannot see the models in it. Give Vantorell read access to the "
                                "folder, then open Settings to pick a model.");
        Log(Poco::Message::PRIO_WARNING, problem);
        return false;
    }
    if (paths.empty()) {
        // The downloader is offered at most once, on a first run and with a window to hold it.
        // Otherwise the written help appears.
        if (m_appState.IsFirstRun() && !m_appState.WasWelcomeDownloaderShown() && m_parent) {
            // Marked before the dialog opens, so dismissing it doesn't bring it back at the next
            // start.
            m_appState.MarkWelcomeDownloaderShown();
            const std::string downloaded = LaunchFirstRunDownloader();
            if (downloaded.empty()) {
                ShowFirstRunDismissedMessage();
                ServerManager::EnsureDataDirs();
                return false;
            }
            bool modelChanged = false;
            bool urlChanged = false;
            // Stores the download as the configured model, which GetModel returns further down,
            // and passes the current URL back unchanged. The two flags are required outputs that
            // nothing here reads.
            m_appState.UpdateSettings(downloaded, m_appState.GetApiBaseUrl(), modelChanged, urlChanged);
            // The first run is complete only when the downloaded model has really loaded:
            // OnServerReady marks it, while OnServerError drops the flag without marking.
            m_firstRunDownloadPending = true;
            // The list was empty before the download. The scan is repeated because the fallback
            // below takes paths.front(), which needs at least one entry.
            paths = ServerManager::ScanModelPaths();
            if (paths.empty()) {
                m_firstRunDownloadPending = false;
                SetDot(false);
                SystemMessage("Download finished, but Vantorell could not find the model when rescanning the models "
                              "folder.\n\nOpen Settings \u2192 Download models, or drop a .gguf file into: " +
                              ServerManager::GetModelsDir());
                ServerManager::EnsureDataDirs();
                return false;
            }
        } else {
            SetDot(false);
            NoModelNotice(NoModelsHelp(ServerManager::GetModelsDir()));
            ServerManager::EnsureDataDirs();
            return false;
        }
    }

    std::string model = m_appState.GetModel();
    // A configured model whose file is gone is replaced by the first one found, and the
    // replacement is saved so that later starts use it too.
    if (model.empty() || !ModelFileExists(model)) {
        model = paths.front();
        bool modelChanged = false;
        bool urlChanged = false;
        m_appState.UpdateSettings(model, m_appState.GetApiBaseUrl(), modelChanged, urlChanged);
    }
    // Bound before the request, so that the service's ready or error event finds a chat that
    // matches it.
    ApplyLocalBinding(model);
    UpdateModelLabel();
    SystemMessage("Loading " + ServerManager::ModelDisplayName(model) + "...");
    SetDot(false);
    return m_service.RequestLocalModel(model, LaunchConfig());
}

// Returns the path of the downloaded model. Empty covers three cases alike: no window, no
// downloader set, or a dialog closed without a download.
std::string ModelSwitcher::LaunchFirstRunDownloader()
{
    if (!m_parent)
        return {};
    const std::string path = downloaderFactory ? downloaderFactory(m_parent, m_appState.GetTheme()) : std::string();
    if (!path.empty()) {
        Log(Poco::Message::PRIO_INFORMATION, "First-run download succeeded: " + path);
        return path;
    }
    Log(Poco::Message::PRIO_INFORMATION, "First-run downloader dismissed without download");
    return {};
}

void ModelSwitcher::ShowFirstRunDismissedMessage()
{
    SetDot(false);
    std::string text = "No model installed yet.\n\n";
    text.append(kNeedsAModel).append("\n\nModels are saved to:\n").append(ServerManager::GetModelsDir());
    NoModelNotice(text);
}

void ModelSwitcher::OnServerReady()
{
    // The event also reaches windows whose chat uses another model; they turn their dot off and
    // say nothing.
    if (!ConversationMatchesService()) {
        SetDot(false);
        return;
    }
    SetDot(true);
    const std::string loaded = m_serverManager.GetModelPath();
    // The deferred model is dropped only if it is the one that loaded; another one stays deferred.
    if (!m_pendingModel.empty() && path_safety::SameModelPath(loaded, m_pendingModel))
        m_pendingModel.clear();
    const std::string name = ServerManager::ModelDisplayName(loaded);
    SystemMessage(name + " ready.");
    UpdateModelLabel();
    Log(Poco::Message::PRIO_INFORMATION, "Server ready: " + name);
    if (m_firstRunDownloadPending) {
        m_firstRunDownloadPending = false;
        m_appState.MarkFirstRunComplete();
    }
}

void ModelSwitcher::OnServerError(const std::string& error)
{
    // The dot goes off in any case, but only a chat that uses the failed service gets the message.
    SetDot(false);
    if (!ConversationMatchesService())
        return;
    // ForTranscript returns the short text and fills details with the rest, which is shown
    // separately if the transcript can do so. The log below keeps the full error.
    std::string details;
    SystemMessage("Server error: " + startup_failure::ForTranscript(error, details));
    if (!details.empty() && m_transcript.details)
        m_transcript.details("What the server said", details);
    m_firstRunDownloadPending = false;
    Log(Poco::Message::PRIO_ERROR, "Server error: " + error);
}

void ModelSwitcher::OnServiceStateChanged()
{
    // A chat without a selection takes over the active target first, so that the comparison below
    // has something to match.
    if (m_preferenceKey.empty())
        AdoptActiveTargetForConversation();
    if (ConversationMatchesService()) {
        // While the matching model is still loading, the deferred entry is kept; it goes once the
        // service is ready.
        if (m_service.IsReady())
            m_pendingModel.clear();
        SetDot(m_service.IsReady());
    } else {
        // The service runs something else than this chat wants. A local file that still exists
        // becomes the deferred model; a connection model or a deleted file can't be deferred, so
        // the entry is cleared.
        if (!m_preferenceKey.empty() && !model_selection::IsRemoteKey(m_preferenceKey) &&
            ModelFileExists(m_preferenceKey))
            m_pendingModel = m_preferenceKey;
        else
            m_pendingModel.clear();
        SetDot(false);
    }
    UpdateModelLabel();
    if (m_cb.updateWindowTitle)
        m_cb.updateWindowTitle();
}
