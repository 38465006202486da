// The application object: single instance per user, the start-up order that brings up the
// settings, log, model service and first window, and the exit that stops the local server and
// waits a bounded time for background work.
#pragma once

#include <wx/app.h>
#include <wx/snglinst.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/instance_channel.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "ui/main/gui/app_services.h"

class AppState;
class ModelService;
class SignalShutdown;
class wxFrame;

class MyApp : public wxApp, public AppServices {
public:
    // What the start-up migration of older chat folders reports.
    using MigrationSummary = ChatHistory::ChatFolderMigrationResult;

    // The steps start-up and exit take from other parts of the program; tests replace them.
    struct Hooks {
        Hooks();
        std::function<void(const wxString& text, const wxString& caption, long style)> alert;
        std::function<void()> cleanupStaleDownloads;
        std::function<void()> ensureDataDirs;
        std::function<bool(AppState&)> initializeState;
        std::function<void()> installNativeControls;
        std::function<MigrationSummary()> migrateChatFolders;
        // Removes staged files left by writers that died; takes the program's start time and
        // answers how many went.
        std::function<size_t(std::time_t)> removeAbandonedStagedFiles;
        // Builds one main window, not shown. The program's entry provides it (the main window
        // stands above the application object); without it start-up fails with an alert.
        std::function<wxFrame*()> createMainFrame;
        // Once the first window shows: starts, in the background, reading what the first tool
        // calls would otherwise read while the user waits (the Skill scripts).
        std::function<void()> warmUp;
        std::chrono::milliseconds exitDrainTimeout{3000};
        // From SIGTERM or SIGINT to the end of the process, however the exit is going.
        std::chrono::milliseconds signalExitDeadline{5000};
        // When a signal starts the exit: prepares what a forced exit at the deadline still writes
        // (the unsaved conversations' recovery copies). The program's entry provides it.
        std::function<std::function<bool()>()> prepareForcedExit;
    };

    MyApp();
    explicit MyApp(Hooks hooks);
    ~MyApp() override;

    bool OnInit() override;
    // The main loop's exit status, or SignalShutdown::kLostWorkExitStatus when a window ended
    // with work it could keep nowhere; 0 at once when the launch handed over to the running
    // instance.
    int OnRun() override;
    int OnExit() override;

    void OpenNewWindowFromSecondLaunch() override;
    void ReportLostWork() override { lostWork_ = true; }

    // SIGTERM or SIGINT: ends every open dialog, closes the windows and exits.
    void EndOnSignal();

    AppState* GetAppState() const override { return appState_.get(); }
    ModelService* GetModelService() const override { return modelService_.get(); }
    ConversationRegistry& GetConversationRegistry() override { return conversationRegistry_; }

private:
    enum class Launch { kOnly, kHandedOver, kUnanswered };
    // kOnly when this launch is the only instance; otherwise this launch ends: the running one
    // opened a window for it, or did not answer (which the user is told).
    Launch TakeInstanceOrHandOver();
    void FoldConversationJournals();
    void ListenForSecondLaunches();
    // A window for a second launch; true when it is shown.
    bool OpenWindowForSecondLaunch();
    void LogMigration(const MigrationSummary& result);

    Hooks hooks_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<ModelService> modelService_;
    ConversationRegistry conversationRegistry_;
    std::unique_ptr<wxSingleInstanceChecker> instanceChecker_;
    std::unique_ptr<SignalShutdown> signalShutdown_;
    vt_instance::Listener instanceListener_;
    bool lostWork_ = false;
    bool handedOver_ = false;
    bool instanceLockFailed_ = false;
};

// The running application object, or null when the process's wxApp is not a MyApp (tests).
MyApp* VtGetMyApp();
