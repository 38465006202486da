// Start-up and exit of the application.
#include "app/gui/my_app.h"

#include <wx/log.h>

#include <Poco/Logger.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <stdexcept>
#include <vector>

#include "agent/tool_protocol.h"
#include "app/app_state.h"
#include "app/base/atomic_file.h"
#include "app/base/background_work.h"
#include "app/base/gui/native_controls.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "app/base/settings_file.h"
#include "app/gui/signal_shutdown.h"
#include "app/base/instance_channel.h"
#include "app/gui/startup_alert.h"
#include "conversation/chat_history.h"
#include "conversation/reply_journal.h"
#include "conversation/tool_staged_write.h"
#include "conversations/chat_folder_removal.h"
#include "app/base/user_folders.h"
#include "app/base/vt_process.h"
#include "dialogs/update_installer.h"
#include "inference/endpoint_store.h"
#include "models/gui/model_downloader_dialog.h"
#include "models/gui/model_manager_dialog.h"
#include "models/model_download.h"
#include "models/model_transfers.h"
#include "projects/project_manager.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "tools/shell_web/shell_sandbox.h"
#include "server/server_manager.h"
#include "tools/handlers/tool_families.h"
#include "tools/files/open.h"

namespace {

const char kAlreadyRunning[] =
    "Vantorell is already running, but it did not respond to the new-window request.\n\n"
    "Use Ctrl+Shift+N in the existing window to open another one.";
const char kCouldNotStart[] = "Vantorell could not start.\n\n";
// The single-instance lock in the data folder.
const char kInstanceLockName[] = "instance.lock";
// How long a second launch waits for the running instance to open its window.
constexpr std::chrono::milliseconds kNewWindowWait(10000);

// SIGTERM and SIGINT end the program the normal way, whatever dialog is open. wx calls this from
// its event loop, not from the signal.
void OnTerminateSignal(int)
{
    if (MyApp* app = VtGetMyApp())
        app->EndOnSignal();
}

// Every staging name the program writes under, in every folder it writes them in: staged writes
// in its data folder (conversations and their chat folders, settings, caches) and the user root
// (projects, skills, shared lanes, workspace); files replaced whole; partial model downloads;
// Skill imports; the file launcher's output; the folders of deleted chats whose removal a kill cut
// short.
size_t RemoveAbandonedStagingFiles(std::time_t programStart)
{
    size_t removed = tool_staged_write::RemoveAbandonedStagedFiles(ServerManager::GetDataDir(), 3, programStart);
    removed += tool_staged_write::RemoveAbandonedStagedFiles(ServerManager::GetVantorellRootDir(), 4, programStart);
    const std::string workspace = ServerManager::GetWorkspaceDirOverride();
    if (!workspace.empty())
        removed += tool_staged_write::RemoveAbandonedStagedFiles(workspace, 2, programStart);
    // Files replaced whole: connections, accounts, catalogue, key store, settings.
    for (const std::string& folder : {ServerManager::GetDataDir(), ServerManager::GetConfigDir(), ServerManager::GetCacheDir(),
                                      secrets_backend::DefaultFileStoreFolder()})
        removed += vt::RemoveAbandonedStagedWrites(folder, programStart);
    removed += VtRemoveAbandonedSettingsFiles(programStart);
    removed += static_cast<size_t>(std::max(0, vt_model_download::RemoveStaleDownloads(ServerManager::GetModelsDir())));
    removed += ProjectManager::RemoveAbandonedSkillImports(programStart);
    removed += RemoveAbandonedLauncherOutputs(programStart);
    const std::string conversations = ChatHistory::GetConversationsDir();
    removed += chat_folder_removal::RemoveMarkedIn({ChatHistory::GetChatsRootDir(), ChatHistory::GetLegacyChatsRootDir(),
                                                    conversations + "/attachments", conversations + "/files"});
    return removed;
}

}  // namespace

MyApp::Hooks::Hooks()
    : alert(&VtShowStartupAlert),
      cleanupStaleDownloads(&UpdateInstaller::CleanupStaleDownloads),
      ensureDataDirs(&ServerManager::EnsureDataDirs),
      initializeState([](AppState& state) { return state.Initialize(); }),
      installNativeControls(&VtMacInstallNativeControls),
      migrateChatFolders(&ChatHistory::MigrateLegacyChatFolders),
      removeAbandonedStagedFiles(&RemoveAbandonedStagingFiles),
      warmUp([] {
          ProjectManager::WarmSkillScriptIndex();
          // The sandbox's look through the system's folders, done before the first shell command.
          shell_sandbox::StartSystemWalk();
      })
{
}

MyApp::MyApp() : MyApp(Hooks{}) {}

MyApp::MyApp(Hooks hooks) : hooks_(std::move(hooks)) {}

MyApp::~MyApp() = default;

MyApp* VtGetMyApp()
{
    return dynamic_cast<MyApp*>(wxTheApp);
}

MyApp::Launch MyApp::TakeInstanceOrHandOver()
{
    // The lock lives in the data folder beside the instance channel, not in the home folder
    // (the toolkit's default place).
    const std::string folder = VtUserLocalDataDir();
    wxFileName::Mkdir(wxString::FromUTF8(folder), 0700, wxPATH_MKDIR_FULL);
    const auto deadline = std::chrono::steady_clock::now() + kNewWindowWait;
    for (bool waited = false;;) {
        instanceChecker_ = std::make_unique<wxSingleInstanceChecker>();
        bool created = false;
        bool another = false;
        {
            // A lock file that cannot be made (a read-only folder) is said in words in the log
            // once the log is open, not in a box of the toolkit's.
            wxLogNull quiet;
            created = instanceChecker_->Create(kInstanceLockName, wxString::FromUTF8(folder));
            another = created && instanceChecker_->IsAnotherRunning();
        }
        instanceLockFailed_ = !created;
        if (!another)
            return Launch::kOnly;
        // The running instance opens the window; only when it does not answer does this one say
        // so. One on its way out (shutting down, or ending while asked) is waited for, and this
        // launch then starts as the only one.
        if (waited) {
            hooks_.alert(kAlreadyRunning, "Vantorell", wxOK | wxICON_INFORMATION);
            return Launch::kUnanswered;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() > 0 && vt_instance::AskForNewWindow(vt_instance::ChannelName(VtUserLocalDataDir()), left))
            return Launch::kHandedOver;
        waited = std::chrono::steady_clock::now() >= deadline;
        if (!waited)
            wxMilliSleep(100);
    }
}

bool MyApp::OnInit()
{
    const std::time_t started = std::time(nullptr);
    vt_process::IgnoreSigpipeProcessWide();
    VtUseXdgFileLayout();
    if (!wxApp::OnInit())
        return false;
    SetAppName("Vantorell");
    SetAppDisplayName("Vantorell");

    switch (TakeInstanceOrHandOver()) {
    case Launch::kOnly:
        break;
    case Launch::kHandedOver:
        // Nothing of this launch is started: OnRun ends it with success.
        handedOver_ = true;
        return true;
    case Launch::kUnanswered:
        return false;
    }
    // Before anything reads the settings: a file that cannot be read is moved aside, never
    // saved over.
    const VtSettingsSetAside unreadableSettings = VtSetAsideUnreadableSettingsFile(started);

    wxInitAllImageHandlers();
    // The tool families hand their entry points over before the tool table is built.
    tool_handlers::InstallBuiltinTools();
    // A new user's first window leads to the model downloader.
    ModelSwitcher::downloaderFactory = [](wxWindow* parent, const ThemeData& theme) {
        const ModelDownloaderResult result = RunModelDownloaderDialog(parent, &theme, true);
        return result.code == wxID_OK ? result.completedModelPath : std::string();
    };
    // The model pill's menu opens the model manager with its eject action.
    ModelSwitcher::managerFactory = [](wxWindow* parent, const ThemeData& theme, const std::string& loaded,
                                       const std::string& configured, const ModelSwitcher::EjectAction& eject) {
        RunModelManagerDialog(parent, &theme, loaded, configured, eject);
    };
    hooks_.cleanupStaleDownloads();
    hooks_.ensureDataDirs();

    appState_ = std::make_unique<AppState>();
    if (!hooks_.initializeState(*appState_)) {
        hooks_.alert(wxString(kCouldNotStart) +
                         "Failed to initialize application state (settings/configuration unavailable).",
                     "Startup Error", wxOK | wxICON_ERROR);
        return false;
    }
    if (const std::string said = unreadableSettings.Message(); !said.empty()) {
        if (Poco::Logger* log = appState_->GetLog()) {
            std::string line = said;
            for (size_t at = line.find("\n\n"); at != std::string::npos; at = line.find("\n\n", at))
                line.replace(at, 2, " ");
            log->warning(line);
        }
        hooks_.alert(wxString::FromUTF8(said), "Settings Not Read", wxOK | wxICON_WARNING);
    }
    if (const std::string& said = appState_->LogFileProblem(); !said.empty())
        hooks_.alert(wxString::FromUTF8(said), "Log Not Written", wxOK | wxICON_WARNING);
    // The connections and keys files are read before the window that uses them: one that does
    // not read is said as the settings file is (the store logs it as it loads).
    if (const std::string said = appState_->GetEndpointStore().LoadProblemText(); !said.empty())
        hooks_.alert(wxString::FromUTF8(said), "AI Connections Not Read", wxOK | wxICON_WARNING);
    if (const std::string said = appState_->GetSecretsStore().LoadProblemText(); !said.empty())
        hooks_.alert(wxString::FromUTF8(said), "Saved Keys Not Read", wxOK | wxICON_WARNING);

    if (instanceLockFailed_ && appState_->GetLog())
        appState_->GetLog()->warning(
            "The lock file that tells a second launch that Vantorell is running could not be made (is the data "
            "folder read-only?). This instance runs without it: another launch starts a second instance.");

    modelService_ = std::make_unique<ModelService>(*appState_);
    hooks_.installNativeControls();

    try {
        LogMigration(hooks_.migrateChatFolders());
    } catch (...) {
        // A migration that fails leaves the older folders where they are; start-up goes on.
    }
    // Only now, with this instance the only one running: another instance's writes are live.
    if (hooks_.removeAbandonedStagedFiles) {
        const size_t removed = hooks_.removeAbandonedStagedFiles(started);
        if (removed > 0 && appState_->GetLog())
            appState_->GetLog()->information("Removed " + std::to_string(removed) +
                                             " temporary files left by an earlier run");
    }

    FoldConversationJournals();

    try {
        if (!hooks_.createMainFrame)
            throw std::logic_error("No main window is available.");
        wxFrame* frame = hooks_.createMainFrame();
        frame->Show();
    } catch (const std::exception& e) {
        hooks_.alert(wxString(kCouldNotStart) + wxString::FromUTF8(e.what()), "Startup Error",
                     wxOK | wxICON_ERROR);
        return false;
    }
    if (hooks_.warmUp)
        hooks_.warmUp();

    signalShutdown_ = std::make_unique<SignalShutdown>(hooks_.signalExitDeadline, hooks_.prepareForcedExit);
    SetSignalHandler(SIGTERM, &OnTerminateSignal);
    SetSignalHandler(SIGINT, &OnTerminateSignal);
    ListenForSecondLaunches();
    return true;
}

void MyApp::EndOnSignal()
{
    if (signalShutdown_)
        signalShutdown_->Begin();
}

void MyApp::ListenForSecondLaunches()
{
    // Runs on the listener's thread: the window is made on the GUI thread, and the answer waits
    // for it a little less long than the asking launch does.
    const bool listening = instanceListener_.Start(vt_instance::ChannelName(VtUserLocalDataDir()), [this] {
        auto opened = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = opened->get_future();
        CallAfter([this, opened] { opened->set_value(OpenWindowForSecondLaunch()); });
        try {
            return answer.wait_for(kNewWindowWait - std::chrono::seconds(2)) == std::future_status::ready &&
                   answer.get();
        } catch (const std::future_error&) {
            return false;  // the request was dropped with the event queue at exit
        }
    });
    if (!listening && appState_ && appState_->GetLog())
        appState_->GetLog()->warning("Second launches cannot reach this instance: the new-window channel did not "
                                     "open");
}

// Messages sent just before an earlier run ended, still only in their chats' journals, go into
// the conversation files before any window lists or opens them.
void MyApp::FoldConversationJournals()
{
    Poco::Logger* log = appState_->GetLog();
    std::vector<std::string> failed;
    size_t folded = 0;
    try {
        folded = ChatHistory::FoldJournals(ChatHistory::GetConversationsDir(), failed);
    } catch (...) {
        // A journal that cannot be folded now is replayed when its conversation is opened.
    }
    if (log && folded > 0)
        log->information("Folded " + std::to_string(folded) + " conversation journal(s) left by an earlier run");
    if (log)
        for (const std::string& journal : failed)
            log->warning("Conversation journal not folded (kept for the next open): " + journal);
    // Replies an earlier run was still receiving when it ended, kept as far as they had come.
    std::vector<std::string> unfolded;
    size_t replies = 0;
    try {
        replies = reply_journal::FoldJournals(ChatHistory::GetConversationsDir(), unfolded);
    } catch (...) {
    }
    if (log && replies > 0)
        log->information("Kept " + std::to_string(replies) + " cut-off repl" + (replies == 1 ? "y" : "ies") +
                         " left by an earlier run");
    if (log)
        for (const std::string& journal : unfolded)
            log->warning("Reply journal not added to its chat (kept for the next start): " + journal);
}

void MyApp::LogMigration(const MigrationSummary& result)
{
    Poco::Logger* log = appState_->GetLog();
    if (!log || (result.moved == 0 && result.skipped == 0 && result.failed == 0))
        return;
    log->information("Chat folder migration: moved " + std::to_string(result.moved) + ", skipped " +
                     std::to_string(result.skipped) + ", failed " + std::to_string(result.failed));
    for (const std::string& path : result.failed_paths)
        log->warning("Chat folder not migrated (in use?): " + path);
}

void MyApp::OpenNewWindowFromSecondLaunch()
{
    OpenWindowForSecondLaunch();
}

bool MyApp::OpenWindowForSecondLaunch()
{
    wxFrame* frame = nullptr;
    try {
        if (!hooks_.createMainFrame)
            throw std::logic_error("no main window is available");
        frame = hooks_.createMainFrame();
    } catch (const std::exception& e) {
        if (appState_ && appState_->GetLog())
            appState_->GetLog()->error(std::string("Second-launch new window failed: ") + e.what());
        return false;
    }
    if (frame->IsMaximized())
        frame->Maximize(false);
    if (wxWindow* top = GetTopWindow(); top && top != frame) {
        const wxPoint pos = top->GetPosition();
        frame->Move(pos.x + 48, pos.y + 48);
    }
    frame->Show();
    frame->Raise();
    return true;
}

int MyApp::OnRun()
{
    // A launch that handed over to the running instance ends at once, with success.
    if (handedOver_)
        return 0;
    const int status = wxApp::OnRun();
    if (lostWork_ && appState_ && appState_->GetLog())
        appState_->GetLog()->error("Exit: a conversation could be neither saved nor kept as a recovery copy");
    return lostWork_ ? SignalShutdown::kLostWorkExitStatus : status;
}

int MyApp::OnExit()
{
    if (handedOver_)
        return wxApp::OnExit();
    instanceListener_.Stop();
    if (wxTheClipboard)
        wxTheClipboard->Flush();
    if (modelService_)
        modelService_->Shutdown();
    // A tool-protocol probe may wait up to a minute on the server: cut its connection short.
    ShutdownToolProtocolProbes();
    // Model downloads and catalogue refreshes: their sockets are shut down so they end now.
    AbortOpenModelTransfers();
    // Background work ends while the toolkit and the TLS layer are still there: update checks and
    // downloads (which end within their own time-outs) to the end, the rest within the drain.
    const int left = vt::DrainBackgroundWork(hooks_.exitDrainTimeout);
    if (left > 0 && appState_ && appState_->GetLog())
        appState_->GetLog()->warning("Exit: " + std::to_string(left) +
                                     " background thread(s) still running after 3 s drain.");
    return wxApp::OnExit();
}
