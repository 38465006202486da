// The About box on a real display: the update check against the vendor's site played by the
// scripted HTTPS server, the download page through the browser hook, and the in-app download
// flow with an injected update and download function.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <future>
#include <memory>

#include "app/base/background_work.h"
#include "app/base/gui/os_services.h"
#include "dialogs/gui/about_dialog.h"
#include "tests/models/model_https_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// Counts the calls the toolkit delivers to one box from elsewhere, as a worker's answer comes.
// The box is known by its address only, so it may be gone.
class CallsTo : public wxEventFilter {
public:
    // Filters are global to wxWidgets, so an instance counts from its construction until its
    // destruction. The scope it is declared in sets the span that is measured.
    explicit CallsTo(const wxObject* box) : box_(box) { wxEvtHandler::AddFilter(this); }
    ~CallsTo() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        // CallAfter posts this event type with the receiving handler as its event object. The
        // stored pointer is compared and not dereferenced, so it may outlive the box.
        if (event.GetEventType() == wxEVT_ASYNC_METHOD_CALL && event.GetEventObject() == box_)
            ++seen;
        // Event_Skip lets the event go on to its normal handling, so counting changes nothing.
        return Event_Skip;
    }
    int seen = 0;

private:
    const wxObject* box_;
};

class AboutDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_https::ArmConnectOverrides();
        ASSERT_TRUE(https.Start());
        // The hook records the address and reports success, so no real browser is started. The
        // previous hook is kept so that TearDown can put it back.
        previousBrowser = VtSetBrowserHook([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // The order matters. The box goes first, so late results find no receiver. Then running
        // work is drained and the calls it posted are pumped. The hooks are cleared only after
        // that, because a worker may still be inside downloadFunction, which uses this fixture.
        dialog.reset();
        VtAboutDialog::threadStarter = nullptr;
        vt::DrainBackgroundWork(std::chrono::seconds(20));
        vt_test::PumpEvents(20);
        VtSetBrowserHook(previousBrowser);
        VtAboutDialog::checkFunction = nullptr;
        VtAboutDialog::downloadFunction = nullptr;
        vt_https::ClearConnectOverrides();
    }

    void Serve(int status, const std::string& body)
    {
        // The handler runs later, when a request comes in, so status and body are captured by
        // copy. Calling Serve again replaces the answer for the following requests.
        https.Route("/version.json", [=](vt_test::WebExchange& ex) { ex.Respond(status, "", body); });
    }
    VtAboutDialog& Show(std::function<std::string()> blocker = {})
    {
        // The fixture owns the box. Another call replaces it, so a reference returned earlier is
        // dangling from then on. State and status are checked before the box is shown, because
        // showing it starts the check.
        dialog = std::make_unique<VtAboutDialog>(nullptr, ThemeManager::GetDarkTheme(), "0.1.30", "", "http://127.0.0.1:8080",
                                                 "/home/u/models", std::move(blocker));
        EXPECT_EQ(dialog->GetState(), VtAboutDialog::kIdle);
        EXPECT_EQ(Status(), "Installed: v0.1.30");
        dialog->Show();
        return *dialog;
    }
    bool WaitFor(VtAboutDialog::State state)
    {
        // Pumping is needed, not just waiting: workers hand their results over as events, which
        // this thread has to process.
        return vt_test::PumpUntil([&] { return dialog->GetState() == state; }, 10000);
    }
    // The status as one line (a long one is wrapped to the box's width).
    std::string Status() const
    {
        std::string text = dialog->StatusText()->GetLabel().utf8_string();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
    void Press(wxButton* button)
    {
        // The event goes straight to the handler, which has run by the time Press returns. This
        // path does not look at whether the button is enabled, so pressing a disabled one tests
        // the box's own state check.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    void PressEscape()
    {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(dialog.get());
        dialog->GetEventHandler()->ProcessEvent(key);
    }

    // Makes the update work get no thread, as when the system has none to give.
    static void RefuseThreads()
    {
        // This is the exception std::thread throws when no thread can be created. The starter is
        // static, so the refusal lasts until a test or TearDown resets it.
        VtAboutDialog::threadStarter = [](std::function<void()>) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    }

    vt_models_test::ModelHttps https;
    std::unique_ptr<VtAboutDialog> dialog;
    std::vector<std::string> opened;
    VtBrowserHook previousBrowser;
};

TEST_F(AboutDialogTest, ShowingChecksOnceAndReportsUpToDate)
{
    // The manifest names a version for another platform only. Although 9.9.9 is newer than 0.1.30,
    // it must not be offered here.
    Serve(200, R"({"mac_version":"9.9.9","mac_url":"https://vantorell.invalid/mac"})");
    auto& d = Show();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return d.GetState() != VtAboutDialog::kIdle; }));
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    EXPECT_EQ(Status(), "You're up to date (v0.1.30).");
    EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Check for Updates");
    EXPECT_TRUE(d.PrimaryButton()->IsEnabled());
    EXPECT_FALSE(d.DetailText()->IsShown());
    EXPECT_FALSE(d.ProgressBar()->IsShown());
    // The extra pumping gives an unwanted second check time to reach the server before the
    // requests are counted.
    vt_test::PumpEvents(100);
    EXPECT_EQ(https.Server().Requests().size(), 1u);
}

TEST_F(AboutDialogTest, CheckingStateWhileTheServerIsSlow)
{
    std::promise<void> release;
    auto gate = release.get_future().share();
    https.Route("/version.json", [gate](vt_test::WebExchange& ex) {
        // The wait is limited to five seconds so that a step failing before the release cannot
        // block the server for good.
        gate.wait_for(std::chrono::seconds(5));
        ex.Respond(200, "", R"({"linux_version":"0.1.30"})");
    });
    auto& d = Show();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kChecking));
    EXPECT_EQ(Status(), "Checking vantorell.invalid for updates...");
    EXPECT_EQ(d.PrimaryButton()->GetLabel(), wxString::FromUTF8("Checking\u2026"));
    EXPECT_FALSE(d.PrimaryButton()->IsEnabled());
    Press(d.PrimaryButton());  // ignored while checking
    release.set_value();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    vt_test::PumpEvents(50);
    EXPECT_EQ(https.Server().Requests().size(), 1u);
}

TEST_F(AboutDialogTest, AvailableUpdateOpensItsTrustedPageOrTheHomePage)
{
    struct Case {
        const char* manifest;
        bool notes;
        const char* page;
    };
    // The given page is opened only when it uses https and is on the vendor's site, where the www
    // name counts too. A foreign host, plain http or a missing link all lead to the home page
    // instead. Only the first row has notes, so only there is the detail text shown.
    const Case cases[] = {
        {R"({"linux_version":"0.2.0","linux_url":"https://www.vantorell.invalid/get","linux_notes":"Faster."})", true,
         "https://www.vantorell.invalid/get"},
        {R"({"linux_version":"0.2.0","linux_url":"https://elsewhere.test/get"})", false, "https://vantorell.invalid"},
        {R"({"linux_version":"0.2.0","linux_url":"http://vantorell.invalid/get"})", false, "https://vantorell.invalid"},
        {R"({"linux_version":"0.2.0"})", false, "https://vantorell.invalid"},
    };
    for (const auto& c : cases) {
        opened.clear();
        Serve(200, c.manifest);
        auto& d = Show();
        ASSERT_TRUE(WaitFor(VtAboutDialog::kAvailable)) << c.manifest;
        EXPECT_EQ(Status(), "v0.2.0 is available  (installed: v0.1.30)");
        EXPECT_EQ(d.DetailText()->IsShown(), c.notes);
        if (c.notes)
            EXPECT_EQ(d.DetailText()->GetLabel(), "Faster.");
        EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Open Download Page");
        Press(d.PrimaryButton());
        EXPECT_EQ(opened, (std::vector<std::string>{c.page}));
        // Opening the page leaves the state alone, so the button can be pressed again.
        EXPECT_EQ(d.GetState(), VtAboutDialog::kAvailable);
    }
}

TEST_F(AboutDialogTest, FailedCheckCanBeRepeated)
{
    Serve(500, "oops");
    auto& d = Show();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kFailed));
    EXPECT_EQ(Status(), "Couldn't check for updates: Update server returned HTTP 500.");
    EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Check for Updates");
    // Replaced before the press, so the second check gets this answer. 0.1.29 is older than the
    // installed 0.1.30 and therefore counts as up to date.
    Serve(200, R"({"linux_version":"0.1.29"})");
    Press(d.PrimaryButton());
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    EXPECT_EQ(https.Server().Requests().size(), 2u);
}

TEST_F(AboutDialogTest, ACheckThatGetsNoThreadFailsAndCanBeRepeated)
{
    Serve(200, R"({"linux_version":"0.1.29"})");
    // Has to come before Show(), since showing the box is what starts the check.
    RefuseThreads();
    auto& d = Show();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kFailed));
    EXPECT_EQ(Status(), "Couldn't check for updates: the system would not give Vantorell another thread. Close "
                        "some programs, then try again.");
    EXPECT_TRUE(d.PrimaryButton()->IsEnabled());
    VtAboutDialog::threadStarter = nullptr;
    Press(d.PrimaryButton());
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    // The refused attempt got no thread and sent nothing; the single request belongs to the
    // repeated check.
    EXPECT_EQ(https.Server().Requests().size(), 1u);
}

TEST_F(AboutDialogTest, EscapeWhileCheckingClosesAndDropsTheLateResult)
{
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> answered{false};
    https.Route("/version.json", [gate, &answered](vt_test::WebExchange& ex) {
        gate.wait_for(std::chrono::seconds(5));
        ex.Respond(200, "", R"({"linux_version":"3.0"})");
        answered = true;
    });
    auto& d = Show();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kChecking));
    // Cleared first, so that the wxID_CANCEL below can only come from this Escape.
    d.SetReturnCode(0);
    PressEscape();
    EXPECT_EQ(d.GetReturnCode(), wxID_CANCEL);
    {
        // The filter takes the address while the box still exists. The box is destroyed before the
        // server may answer, draining waits for the worker, and pumping delivers whatever it
        // posted.
        CallsTo results(dialog.get());
        dialog.reset();  // the caller destroys the box
        release.set_value();
        vt::DrainBackgroundWork(std::chrono::seconds(20));
        // Shows that the server did reply, so a count of zero does not merely mean that there was
        // no result.
        EXPECT_TRUE(answered);
        vt_test::PumpEvents(50);
        EXPECT_EQ(results.seen, 0) << "the late result reached a destroyed box";
    }

    // The same result does arrive while a box is open.
    Serve(200, R"({"linux_version":"0.1.29"})");
    Show();
    // The counterpart to the zero above: it proves that the filter does see a result when a box is
    // there. It is set up before events are pumped, so the result cannot slip past it.
    CallsTo results(dialog.get());
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    EXPECT_GE(results.seen, 1);
}

// The box opens with the focus on Close, not on the vendor link: Enter closes it and opens no
// browser.
TEST_F(AboutDialogTest, EnterAsTheBoxOpensClosesIt)
{
    Serve(200, R"({"linux_version":"0.1.29"})");
    auto& d = Show();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kUpToDate));
    // The simulator sends real key input to whichever window has the focus, so the box must be
    // active and focused before the key is sent.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return d.IsActive() && wxWindow::FindFocus() != nullptr; }, 3000));
    EXPECT_EQ(wxWindow::FindFocus(), d.SecondaryButton());
    d.SetReturnCode(0);
    wxUIActionSimulator().Char(WXK_RETURN);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return d.GetReturnCode() == wxID_CANCEL; }, 2000));
    EXPECT_EQ(opened, std::vector<std::string>{});
}

// ---- the in-app download, with an update that allows it ----

UpdateChecker::UpdateInfo InAppUpdate()
{
    UpdateChecker::UpdateInfo info;
    info.ok = true;
    info.updateAvailable = true;
    info.version = "2.0.0";
    info.url = "https://vantorell.invalid/get";
    info.downloadUrl = "https://downloads.vantorell.invalid/Vantorell-2.0.0.tar.gz";
    // A SHA-256 digest written in hex has 64 characters. The value only has to reach the download
    // function unchanged, as no real file is hashed here.
    info.sha256 = std::string(64, 'a');
    return info;
}

class AboutDownloadTest : public AboutDialogTest {
protected:
    void SetUp() override
    {
        AboutDialogTest::SetUp();
        VtAboutDialog::checkFunction = [](const std::string&) { return InAppUpdate(); };
        // Stands in for the real download and runs on a worker thread. It checks its arguments,
        // reports the steps, signals started and then blocks until the test sets finish, so a test
        // can act in the middle of a download.
        VtAboutDialog::downloadFunction = [this](const std::string& url, const std::string& sha,
                                                 const std::string& version, const UpdateInstaller::Progress& progress,
                                                 const std::shared_ptr<std::atomic<bool>>& cancel) {
            ++downloads;
            EXPECT_EQ(url, InAppUpdate().downloadUrl);
            EXPECT_EQ(sha, InAppUpdate().sha256);
            EXPECT_EQ(version, "2.0.0");
            for (auto [done, total] : steps)
                progress(done, total);
            started.set_value();
            finish.get_future().wait_for(std::chrono::seconds(10));
            // The file is written even if the download was cancelled in the meantime, which is the
            // situation the cancel test needs.
            if (result.path.empty() == false)
                vt_test::WriteFile(wxString(result.path).utf8_string(), "installer");
            // Read after the wait, so it reflects what the test did while the download was held.
            cancelSeen = cancel->load();
            return result;
        };
    }
    VtAboutDialog& Available(std::function<std::string()> blocker = {})
    {
        auto& d = Show(std::move(blocker));
        EXPECT_TRUE(WaitFor(VtAboutDialog::kAvailable));
        EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Download and Install");
        return d;
    }
    // A promise hands out its future only once, so this works once per promise. A failed ASSERT
    // here leaves just this helper, not the test.
    void Started() { ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready); }

    std::atomic<int> downloads{0};
    std::vector<std::pair<uint64_t, uint64_t>> steps;
    std::promise<void> started;
    std::promise<void> finish;
    // Not atomic: tests fill it in before they set finish, and the worker reads it after its wait
    // on finish returns.
    UpdateInstaller::DownloadResult result;
    std::atomic<bool> cancelSeen{false};
};

TEST_F(AboutDownloadTest, BlockerStopsTheDownload)
{
    auto& d = Available([] { return std::string("A chat is still running. Stop it or let it finish, then install the update."); });
    Press(d.PrimaryButton());
    EXPECT_EQ(Status(), "A chat is still running. Stop it or let it finish, then install the update.");
    EXPECT_EQ(d.GetState(), VtAboutDialog::kAvailable);
    // Gives a download started by mistake time to run before the counter is read.
    vt_test::PumpEvents(50);
    EXPECT_EQ(downloads.load(), 0);
}

TEST_F(AboutDownloadTest, ADownloadThatGetsNoThreadFailsAndCanBeRepeated)
{
    auto& d = Available();
    // Refused only now: the check has to succeed first, or the box would not reach the available
    // state.
    RefuseThreads();
    Press(d.PrimaryButton());
    // Checked without pumping, so the failure to get a thread must be handled within the press
    // itself.
    EXPECT_EQ(d.GetState(), VtAboutDialog::kAvailable);
    EXPECT_EQ(Status(), "Download failed: the system would not give Vantorell another thread. Close some programs, "
                        "then try again.");
    EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Download and Install");
    VtAboutDialog::threadStarter = nullptr;
    Press(d.PrimaryButton());
    Started();
    EXPECT_EQ(d.GetState(), VtAboutDialog::kDownloading);
    finish.set_value();
    EXPECT_EQ(downloads.load(), 1);
}

TEST_F(AboutDownloadTest, ProgressWithAndWithoutATotal)
{
    // 42 << 20 of 100 << 20 bytes gives 42% and "42 MB of 100 MB", with a megabyte counted as 2^20
    // bytes.
    steps = {{42ull << 20, 100ull << 20}};
    auto& d = Available();
    Press(d.PrimaryButton());
    EXPECT_EQ(d.GetState(), VtAboutDialog::kDownloading);
    EXPECT_EQ(d.SecondaryButton()->GetLabel(), "Cancel");
    EXPECT_FALSE(d.PrimaryButton()->IsEnabled());
    EXPECT_TRUE(d.ProgressBar()->IsShown());
    Started();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Status() != "Downloading v2.0.0..."; }));
    EXPECT_EQ(Status(), "Downloading v2.0.0...  42%  (42 MB of 100 MB)");
    EXPECT_EQ(d.ProgressBar()->GetValue(), 42);

    // A second download reports without a total.
    result.error = "In-app install is not available on Linux yet.";
    finish.set_value();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Status().rfind("Download failed", 0) == 0; }));
    EXPECT_EQ(Status(), "Download failed: In-app install is not available on Linux yet.");
    EXPECT_EQ(d.GetState(), VtAboutDialog::kAvailable);
    EXPECT_EQ(d.PrimaryButton()->GetLabel(), "Download and Install");
    // The promises are replaced below while the worker could still be using them, so it has to be
    // finished first.
    vt::DrainBackgroundWork(std::chrono::seconds(20));

    // A total of 0 means the size is unknown, so the status gives the amount alone, without a
    // percentage.
    steps = {{5ull << 20, 0}};
    started = std::promise<void>();
    finish = std::promise<void>();
    Press(d.PrimaryButton());
    Started();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Status() != "Downloading v2.0.0..."; }));
    EXPECT_EQ(Status(), "Downloading v2.0.0...  5 MB");
    // Lets the worker go at once, so that the drain in TearDown does not have to sit out its
    // ten-second wait.
    finish.set_value();
}

TEST_F(AboutDownloadTest, CancelDeletesAFileThatArrivedAnyway)
{
    const std::string file = vt_test::MakeTempDir("update") + "/installer.tar.gz";
    result.ok = true;
    result.path = wxString::FromUTF8(file).ToStdWstring();
    auto& d = Available();
    Press(d.PrimaryButton());
    Started();
    PressEscape();  // Escape cancels like the secondary button
    EXPECT_EQ(Status(), "Cancelling\u2026");
    EXPECT_FALSE(d.SecondaryButton()->IsEnabled());
    // Cancelling only asks the worker to stop. The box stays in this state, with the button
    // disabled against a second request, until the download function returns.
    EXPECT_EQ(d.GetState(), VtAboutDialog::kDownloading);
    finish.set_value();
    ASSERT_TRUE(WaitFor(VtAboutDialog::kAvailable));
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(Status(), "Download cancelled.");
    EXPECT_TRUE(d.SecondaryButton()->IsEnabled());
    // The worker reported success and wrote the file after the cancel, so the box itself has to
    // delete it.
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(file)));
}

TEST_F(AboutDownloadTest, SuccessEndsTheBoxWithTheInstaller)
{
    const std::string file = vt_test::MakeTempDir("update") + "/installer.tar.gz";
    result.ok = true;
    result.path = wxString::FromUTF8(file).ToStdWstring();
    auto& d = Available();
    d.SetReturnCode(0);
    Press(d.PrimaryButton());
    Started();
    finish.set_value();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return d.GetReturnCode() == VtAboutDialog::kInstallResult; }));
    EXPECT_EQ(d.GetInstallerPath(), result.path);
    EXPECT_EQ(Status(), "Installing... Vantorell will close and reopen.");
    // Unlike after a cancel, the file must survive, because the caller gets its path from the box
    // and still needs it.
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(file)));
}

}  // namespace
