// Start-up order, start-up failures, the second-launch window and the exit drain, with the
// steps that belong to other parts of the program replaced by fakes.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/app_state.h"
#include "app/base/background_work.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/user_folders.h"
#include "app/gui/my_app.h"
#include "models/gui/model_manager_dialog.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

using namespace std::chrono_literals;

namespace {

// One call of the alert hook, converted to UTF-8 so that tests can compare it with ordinary string
// literals.
struct Alert {
    std::string text;
    std::string caption;
    long style = 0;
};

// Holds the hooks from which MakeApp builds the application, and the records that the fakes fill.
// A test that needs another behaviour replaces a hook before it calls MakeApp.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_app_test::UseVantorellIdentity();
        hooks.alert = [this](const wxString& text, const wxString& caption, long style) {
            alerts.push_back({text.utf8_string(), caption.utf8_string(), style});
        };
        hooks.cleanupStaleDownloads = [this] { steps.push_back("cleanup"); };
        // Besides recording the step, this fake still makes the real folders; LogLines reads the
        // log from the logs folder.
        hooks.ensureDataDirs = [this] {
            steps.push_back("dirs");
            ServerManager::EnsureDataDirs();
        };
        // The real Initialize runs on the application's state, so its result decides whether
        // start-up goes on.
        hooks.initializeState = [this](AppState& s) {
            steps.push_back("state");
            return s.Initialize();
        };
        hooks.installNativeControls = [this] { steps.push_back("controls"); };
        hooks.migrateChatFolders = [this] {
            steps.push_back("migrate");
            return MyApp::MigrationSummary{};
        };
        hooks.createMainFrame = [this] {
            steps.push_back("frame");
            auto* f = new wxFrame(nullptr, wxID_ANY, "Vantorell", wxPoint(100, 80), wxSize(500, 400));
            // Kept so that TearDown can destroy the window; a frame missing from this list would
            // outlive the test.
            frames.push_back(f);
            return f;
        };
        hooks.warmUp = [this] { steps.push_back("warm"); };
        // Short, so that the test which keeps background work running does not hold up the suite.
        hooks.exitDrainTimeout = 5ms;
    }

    void TearDown() override
    {
        for (wxFrame* f : frames)
            f->Destroy();
        // Destroy on a top-level window only queues the deletion, which happens while events are
        // processed. Without this pump the frames would still exist when the next test starts.
        vt_test::PumpEvents(20);
    }

    // The toolkit points its application instance at every wxApp made and clears it when one is
    // destroyed; the test program's own application object must stay the instance.
    struct AppDeleter {
        wxAppConsole* keep;
        void operator()(MyApp* app) const
        {
            // The deletion has to come first: its destructor clears the instance and would undo an
            // earlier restore.
            delete app;
            wxApp::SetInstance(keep);
        }
    };
    using AppPtr = std::unique_ptr<MyApp, AppDeleter>;

    // Builds the application from the current hooks without letting it stay the toolkit's
    // instance. The earlier instance goes both into the deleter and back into the toolkit.
    AppPtr MakeApp()
    {
        // Read before the constructor runs, because that replaces the instance.
        wxAppConsole* current = wxApp::GetInstance();
        AppPtr app(new MyApp(hooks), AppDeleter{current});
        wxApp::SetInstance(current);
        return app;
    }

    // Reads the messages of the application log. Tests that look at the last line call OnExit and
    // drop the application first, so that the shutdown line is already written.
    static std::vector<std::string> LogLines()
    {
        return vt_app_test::LogMessages(ServerManager::GetLogsDir() + "/vantorell.log");
    }

    MyApp::Hooks hooks;
    std::vector<Alert> alerts;
    std::vector<std::string> steps;
    std::vector<wxFrame*> frames;
};

// Matches a whole message, not a part of one; tests that know only the start of a line use rfind
// at position 0 instead.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(StartupTest, RunsTheStepsInOrderAndShowsTheFirstWindow)
{
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    // The exact list fixes both the order and the number of calls: a step run twice or left out
    // fails here too.
    EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "dirs", "state", "controls", "migrate", "frame", "warm"}));
    EXPECT_TRUE(alerts.empty());
    ASSERT_NE(app->GetAppState(), nullptr);
    ASSERT_NE(app->GetModelService(), nullptr);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0]->IsShown());
    EXPECT_EQ(app->GetAppName(), "Vantorell");
    EXPECT_EQ(app->GetAppDisplayName(), "Vantorell");

    // No event loop runs in these tests, so the exit step is called by hand.
    app->OnExit();
    app.reset();
    auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    // The text after this prefix varies, so only the start of the line is compared.
    EXPECT_EQ(lines.front().rfind("Vantorell log opened: ", 0), 0u);
    EXPECT_EQ(lines.back(), "Application shutting down");
    // The drain warning begins with "Exit: ", so its absence shows that no background work was
    // left at exit.
    for (const auto& l : lines)
        EXPECT_EQ(l.find("Exit: "), std::string::npos) << l;
}

TEST_F(StartupTest, TheModelPillOpensTheModelManagerWithItsEjectAction)
{
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    // The factory is a static member of ModelSwitcher, which must be set once OnInit has run; an
    // empty one could not be called below.
    ASSERT_TRUE(ModelSwitcher::managerFactory);
    std::vector<std::string> shown;
    // The hook gets the dialog where a user would, notes its title and whether it has an Eject
    // button, and answers with the close result. Other kinds of dialog leave no entry in the list.
    const VtShowModalHook previous = VtSetShowModalHook([&](wxDialog& dialog) {
        if (auto* manager = dynamic_cast<ModelManagerDialog*>(&dialog))
            shown.push_back(manager->GetTitle().utf8_string() + (manager->EjectButton() ? " with Eject" : ""));
        return static_cast<int>(wxID_CLOSE);
    });
    const ThemeData theme = ThemeManager::GetDarkTheme();
    ModelSwitcher::managerFactory(frames.at(0), theme, "", "", [](std::string&) { return true; });
    // The hook refers to the local list, so it has to be taken out before this function returns.
    VtSetShowModalHook(previous);
    EXPECT_EQ(shown, std::vector<std::string>{"Manage Models with Eject"});
    app->OnExit();
}

TEST_F(StartupTest, FailedStateInitializationStopsWithTheStartupError)
{
    // Replaces the fixture's fake entirely, so the step has to be recorded again here for the
    // order check.
    hooks.initializeState = [this](AppState&) {
        steps.push_back("state");
        return false;
    };
    auto app = MakeApp();
    EXPECT_FALSE(app->OnInit());
    // The list ends at the failed step: no controls, migration, window or warm-up follow it.
    EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "dirs", "state"}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, "Vantorell could not start.\n\nFailed to initialize application state "
                              "(settings/configuration unavailable).");
    EXPECT_EQ(alerts[0].caption, "Startup Error");
    EXPECT_EQ(alerts[0].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(app->GetModelService(), nullptr);
}

// A lock file that cannot be made (a folder stands in its place here, which stops the
// super-user too) shows no box of the toolkit's: start-up goes on and the log says it in words.
TEST_F(StartupTest, ALockFileThatCannotBeMadeIsSaidInWordsNotInAToolkitBox)
{
    // Collects what would otherwise reach the toolkit's log window. Lower wxLog levels are more
    // severe, so the test level <= wxLOG_Error takes errors and fatal errors and leaves out
    // warnings and messages.
    struct Errors : wxLog {
        std::vector<std::string> texts;
        void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
        {
            if (level <= wxLOG_Error)
                texts.push_back(text.utf8_string());
        }
    };
    const std::string blocked = VtUserLocalDataDir() + "/instance.lock";
    // The inner folder makes the blocking one non-empty, so it can neither be opened as a file nor
    // removed as an empty folder.
    std::filesystem::create_directories(blocked + "/inside");
    auto* errors = new Errors;
    wxLog* previous = wxLog::SetActiveTarget(errors);
    auto app = MakeApp();
    const bool started = app->OnInit();
    // Put back before the checks, so that the collector holds messages from start-up alone.
    wxLog::SetActiveTarget(previous);
    EXPECT_TRUE(started);
    EXPECT_TRUE(alerts.empty());
    // The streamed front() is evaluated only when the check fails, which means the list has an
    // entry.
    EXPECT_TRUE(errors->texts.empty()) << errors->texts.front();
    // Replacing a log target does not delete it, so the test still owns the collector and frees it
    // after its last use.
    delete errors;
    app->OnExit();
    app.reset();
    // Removed after the exit, so that the folder does not block the lock file of a later start.
    std::filesystem::remove_all(blocked);
    const auto lines = LogLines();
    const bool said = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("The lock file that tells a second launch that Vantorell is running could not be made", 0) == 0;
    });
    EXPECT_TRUE(said);
}

// Each case starts its own application object once: start-up installs process-wide tables.
class StartupWindowTest : public StartupTest, public testing::WithParamInterface<int> {};

TEST_P(StartupWindowTest, WindowThatCannotBeMadeStopsWithItsText)
{
    // The text is what follows the common first sentence: the exception's own UTF-8 message, or a
    // fixed sentence when the hook is empty.
    const struct {
        std::function<wxFrame*()> factory;
        std::string text;
    } cases[] = {
        {[]() -> wxFrame* { throw std::runtime_error("no display for you \xc3\xa9"); },
         "no display for you \xc3\xa9"},
        // A program that hands the application no window factory.
        {nullptr, "No main window is available."},
    };
    // The test parameter is an index into the table, so a new case also needs its number in the
    // instantiation below.
    const auto& c = cases[GetParam()];
    hooks.createMainFrame = c.factory;
    auto app = MakeApp();
    EXPECT_FALSE(app->OnInit());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, "Vantorell could not start.\n\n" + c.text);
    EXPECT_EQ(alerts[0].caption, "Startup Error");
    EXPECT_EQ(alerts[0].style, wxOK | wxICON_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Factories, StartupWindowTest, testing::Values(0, 1));

TEST_F(StartupTest, MigrationResultIsLoggedOnlyWhenSomethingHappenedAndItsFailureIsIgnored)
{
    // All three counts are zero although a path is listed. Nothing may be logged then, which shows
    // that the counts decide and not the list.
    hooks.migrateChatFolders = [] {
        return MyApp::MigrationSummary{0, 0, 0, {"/ignored"}};
    };
    {
        // The inner block destroys this application before the log is read and before the next one
        // is made.
        auto app = MakeApp();
        ASSERT_TRUE(app->OnInit());
    }
    auto lines = LogLines();
    for (const auto& l : lines)
        EXPECT_EQ(l.find("Chat folder"), std::string::npos) << l;

    // The fields are moved, skipped, failed and the paths: 2, 1 and 2 give the summary line, and
    // each path then gets its own line.
    hooks.migrateChatFolders = [] {
        return MyApp::MigrationSummary{2, 1, 2, {"/a/chat one", "/b"}};
    };
    {
        auto app = MakeApp();
        ASSERT_TRUE(app->OnInit());
    }
    lines = LogLines();
    auto at = std::find(lines.begin(), lines.end(), "Chat folder migration: moved 2, skipped 1, failed 2");
    ASSERT_NE(at, lines.end());
    // Two more lines must follow the summary before at[1] and at[2] may be read.
    ASSERT_LT(at + 2, lines.end());
    EXPECT_EQ(at[1], "Chat folder not migrated (in use?): /a/chat one");
    EXPECT_EQ(at[2], "Chat folder not migrated (in use?): /b");

    hooks.migrateChatFolders = []() -> MyApp::MigrationSummary { throw std::runtime_error("busy"); };
    auto app = MakeApp();
    EXPECT_TRUE(app->OnInit());
    // One window for each of the three starts; the third shows that start-up went on past the
    // exception.
    EXPECT_EQ(frames.size(), 3u);
}

TEST_F(StartupTest, ExitWarnsAboutWorkThatOutlivesTheDrain)
{
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    {
        // Counts as one running piece of background work for as long as it lives, so it has to
        // span the call of OnExit.
        vt::BackgroundWorkToken busy;
        app->OnExit();
    }
    app.reset();
    auto lines = LogLines();
    // The text says 3 s although the fixture sets a 5 ms timeout: the figure does not follow the
    // hook.
    EXPECT_TRUE(Contains(lines, "Exit: 1 background thread(s) still running after 3 s drain."));
    EXPECT_EQ(lines.back(), "Application shutting down");
}

TEST_F(StartupTest, ModelServiceShutdownDropsLaterServerEvents)
{
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    // Holding the locked token keeps the flag in memory after shutdown, so that it can still be
    // read below.
    auto alive = app->GetModelService()->AliveToken().lock();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->load());
    app->OnExit();
    EXPECT_FALSE(alive->load());
}

namespace {

// Comes up maximized, as a window does that restores a maximized saved state.
class MaximizedFrame : public wxFrame {
public:
    MaximizedFrame() : wxFrame(nullptr, wxID_ANY, "Vantorell", wxPoint(0, 0), wxSize(500, 400)) {}
    // Both overrides work on the flag alone, so the result does not depend on what a window
    // manager does.
    bool IsMaximized() const override { return maximized; }
    void Maximize(bool on) override { maximized = on; }
    bool maximized = true;
};

}  // namespace

TEST_F(StartupTest, SecondLaunchWindowOpensBesideTheTopWindowUnmaximized)
{
    MaximizedFrame* made = nullptr;
    // A copy of the fixture's fake, taken before the hook is replaced, so that the new hook can
    // still call it.
    auto first = hooks.createMainFrame;
    hooks.createMainFrame = [&]() -> wxFrame* {
        // No frame exists yet during OnInit, so the first call makes an ordinary window; the later
        // call for the second launch makes the maximized one.
        if (frames.empty())
            return first();
        made = new MaximizedFrame;
        frames.push_back(made);
        return made;
    };
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    auto* top = new wxFrame(nullptr, wxID_ANY, "top", wxPoint(400, 300), wxSize(200, 100));
    frames.push_back(top);
    // The new window takes its place from the top window, so one with a known position is set
    // here.
    app->SetTopWindow(top);

    app->OpenNewWindowFromSecondLaunch();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->maximized);
    EXPECT_TRUE(made->IsShown());
    // 48 pixels right of and below the top window: 400 + 48 and 300 + 48. The size stays that of
    // the new window, not the 200 by 100 of the top one.
    EXPECT_EQ(made->GetPosition(), wxPoint(448, 348));
    EXPECT_EQ(made->GetSize(), wxSize(500, 400));
}

TEST_F(StartupTest, SecondLaunchWindowFailureOnlyWritesTheErrorLine)
{
    int calls = 0;
    hooks.createMainFrame = [this, &calls]() -> wxFrame* {
        // The first call serves OnInit and must succeed; the second, made for the second launch,
        // throws.
        if (++calls == 1) {
            auto* f = new wxFrame(nullptr, wxID_ANY, "Vantorell");
            frames.push_back(f);
            return f;
        }
        throw std::runtime_error("out of windows");
    };
    auto app = MakeApp();
    ASSERT_TRUE(app->OnInit());
    app->OpenNewWindowFromSecondLaunch();
    // The failed attempt adds no frame, and the window that was already open stays shown.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0]->IsShown());
    EXPECT_TRUE(Contains(LogLines(), "Second-launch new window failed: out of windows"));
}

TEST_F(StartupTest, ShowsTheMainWindowWithTheComposerFocusedAndExitsWhenItCloses)
{
    MyFrame* frame = nullptr;
    // This is the real main window. It is left out of the frames list because it is destroyed when
    // it closes, and TearDown would otherwise destroy it again.
    hooks.createMainFrame = [&frame] { return frame = CreateMainFrame(); };
    // With no model installed yet, the first window offers the model downloader; this user closes it.
    std::vector<std::string> dialogs;
    const VtShowModalHook previous = VtSetShowModalHook([&dialogs](wxDialog& dialog) {
        dialogs.push_back(dialog.GetTitle().utf8_string());
        return wxID_CANCEL;
    });
    auto app = MakeApp();
    // Set before OnInit, because the real main window is created during that call.
    VtSetAppServicesForTesting(app.get());
    ASSERT_TRUE(app->OnInit());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    // Focus arrives through events after the window is shown, so it is waited for instead of
    // checked at once.
    EXPECT_TRUE(vt_test::PumpUntil([frame] { return wxWindow::FindFocus() == Internals(frame).inputWidgets.input; }));
    // The welcome dialog may come up after OnInit has returned, so the hook stays in place until
    // its title has been seen.
    EXPECT_TRUE(vt_test::PumpUntil([&dialogs] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs, std::vector<std::string>{"Welcome to Vantorell"});
    VtSetShowModalHook(previous);
    EXPECT_TRUE(app->GetModelService()->IsInitialServerStarted());
    // The open window accounts for one sink; closing it must take that sink out again.
    EXPECT_EQ(app->GetModelService()->GetFrameSinks().size(), 1u);

    // Without force a window may refuse to close, so a true result also shows that this one did
    // not.
    EXPECT_TRUE(frame->Close(false));
    vt_test::PumpUntil([] { return wxTopLevelWindows.empty(); }, 3000);
    EXPECT_TRUE(wxTopLevelWindows.empty());
    EXPECT_TRUE(app->GetModelService()->GetFrameSinks().empty());
    app->OnExit();
    // Cleared before the application is deleted, so that no pointer to a dead object stays behind.
    VtSetAppServicesForTesting(nullptr);
    app.reset();
    EXPECT_TRUE(Contains(LogLines(), "Application shutting down"));
}
