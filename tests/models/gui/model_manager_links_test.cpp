// Adding a model from a link in the Manage Models window, with the scripted HTTPS server
// standing in for the model-hosting site: the probe, the questions, the download, the notes.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <atomic>
#include <thread>

#include "models/model_events.h"
#include "tests/models/gui/model_manager_fixture.h"
#include "tests/models/model_https_fixture.h"

namespace {

using vt_test::WebExchange;
using State = ModelManagerDialog::UrlState;

// Pastes links into the window and follows each one through the probe, the questions and the
// download to the final note, selection and files. Links are page addresses under kRepo, while the
// scripted server answers at the matching kServed path, so a download also depends on the window
// converting one into the other. Routes made by Serve count probes and downloads, which shows when
// a step sent no request. Requests finish outside the test's own calls, so tests pump events until
// State() changes before they check results.
const std::string kRepo = "https://huggingface.co/harlowen/Model-GGUF/blob/main/";
const std::string kServed = "/harlowen/Model-GGUF/resolve/main/";


class ModelLinkTest : public vt_models_test::ModelManagerFixture {
protected:
    void SetUp() override
    {
        // The base class must run first, as it empties the models folder and installs the hooks.
        // If the server then fails to start, the assertion keeps the test body from running.
        ModelManagerFixture::SetUp();
        ASSERT_TRUE(https.Start());
    }

    // Serves `body` at the hosting site's file; the probe gets a 206 with `announced` as the
    // size ("*" for none), a plain request the whole body.
    void Serve(const std::string& file, const std::string& body, const std::string& announced = "")
    {
        // The strings are captured by value because requests arrive after Serve has returned.
        https.Route(kServed + file, [this, body, announced](WebExchange& ex) {
            // The Range header tells the two requests apart. For a body of 300000 bytes, the probe
            // is answered with "bytes 0-3/300000" and the first four bytes.
            if (!ex.Header("Range").empty()) {
                ++probes;
                const std::string size = announced.empty() ? std::to_string(body.size()) : announced;
                ex.Respond(206, "Content-Range: bytes 0-3/" + size + "\r\n", body.substr(0, 4));
            } else {
                ++downloads;
                ex.Respond(200, "", body);
            }
        });
    }
    std::unique_ptr<ModelManagerDialog> Open(const std::string& loaded = "")
    {
        auto dialog = std::make_unique<ModelManagerDialog>(nullptr, &theme, loaded, "",
                                                           [](std::string&) { return true; });
        dialog->Show();
        vt_test::PumpEvents();
        return dialog;
    }
    // Pastes `link` and presses Enter in the field, then waits until the section is idle again.
    static void Paste(ModelManagerDialog& d, const std::string& link, bool wait = true)
    {
        d.LinkField()->SetValue(wxString::FromUTF8(link));
        // The event is built by hand and handled at once, so pasting depends neither on the
        // keyboard focus nor on the display.
        wxCommandEvent enter(wxEVT_TEXT_ENTER, d.LinkField()->GetId());
        enter.SetEventObject(d.LinkField());
        d.LinkField()->GetEventHandler()->ProcessEvent(enter);
        if (wait)
            WaitIdle(d);
    }
    // This returns at once if the window is already idle, so the work must have begun before the
    // call. A timeout isn't reported here and shows up in the checks that follow.
    static void WaitIdle(ModelManagerDialog& d) { vt_test::PumpUntil([&] { return d.State() == State::Idle; }, 20000); }
    static std::string Note(ModelManagerDialog& d) { return d.LinkNote()->GetLabel().utf8_string(); }
    static std::string Flat(const wxString& text)
    {
        wxString flat = text;
        // Line breaks become spaces so that the expected texts don't depend on where a note is
        // wrapped.
        flat.Replace("\n", " ");
        return flat.utf8_string();
    }
    static void Post(ModelManagerDialog& d, wxEventType type, int64_t generation, const wxString& text, long extra = 0)
    {
        // Imitates a report from the download worker: the integer carries the generation it
        // belongs to, and the extra long the percentage for progress events. It is handled before
        // Post returns, so no pumping is needed.
        vt::WorkerEvent event(type);
        event.SetInt(static_cast<int>(generation));
        event.SetString(text);
        event.SetExtraLong(extra);
        d.ProcessWindowEvent(event);
    }

    vt_models_test::ModelHttps https;
    // Atomic because the route handlers increment the counters while the test runs.
    std::atomic<int> probes{0};
    std::atomic<int> downloads{0};
};

TEST_F(ModelLinkTest, AFilePageLinkThenItsProjectorLandWhereTheyLoad)
{
    const std::string model = vt_models_test::Gguf(300000);
    const std::string projector = vt_models_test::Gguf(2000, 'p');
    Serve("Model-Q4.gguf", model);
    Serve("mmproj-Model-f16.gguf", projector);
    auto dialog = Open();

    // Typed and entered for real: the field reacts to Enter like the button.
    dialog->LinkField()->SetValue(wxString::FromUTF8(kRepo + "Model-Q4.gguf"));
    dialog->LinkField()->SetFocus();
    vt_test::PumpUntil([&] { return wxWindow::FindFocus() == dialog->LinkField(); }, 2000);
    wxUIActionSimulator().Char(WXK_RETURN);
    // Waits for the state to leave Idle first. The keystroke is still queued at this point, so
    // WaitIdle alone would return before the download had begun.
    vt_test::PumpUntil([&] { return dialog->State() != State::Idle; }, 2000);
    WaitIdle(*dialog);

    const std::string dest = models + "/Model-Q4/Model-Q4.gguf";
    ASSERT_EQ(confirms.size(), 1u);
    // 300000 / 1024 is 292.97, shown as 293.0 KB, and the free space is the fixture's default.
    EXPECT_EQ(confirms[0], "Download Model: Download Model-Q4.gguf (293.0 KB)?\n\nFree space on the drive: 1.0 TB\n"
                           "Saved to: " + models + "/Model-Q4");
    EXPECT_EQ(vt_test::ReadFile(dest), model);
    EXPECT_EQ(Note(*dialog), "Downloaded Model-Q4.gguf. It's now in your model picker.");
    EXPECT_EQ(SelectedPath(*dialog), dest);
    EXPECT_EQ(dialog->LinkField()->GetValue(), "");
    EXPECT_EQ(dialog->DownloadButton()->GetLabel(), "Download");

    // The projector goes beside the selected row's model.
    Paste(*dialog, kRepo + "mmproj-Model-f16.gguf");
    // The window asks which model the projector belongs to. The hook takes the first entry, here
    // the only one, and that choice decides the folder.
    EXPECT_EQ(choices, std::vector<std::string>{"Model-Q4"});
    EXPECT_EQ(vt_test::ReadFile(models + "/Model-Q4/mmproj-Model-f16.gguf"), projector);
    EXPECT_EQ(Flat(Note(*dialog)), "Downloaded mmproj-Model-f16.gguf into Model-Q4. It loads with that model the next "
                                   "time the model starts.");
    // A projector gets no row of its own, so the model stays selected.
    EXPECT_EQ(SelectedPath(*dialog), dest);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(downloads, 2);
}

TEST_F(ModelLinkTest, AnIdenticalCopyIsNotDownloadedAgain)
{
    const std::string mine = Model("Mine/Same.gguf", 5000);
    Model("Other.gguf");
    // The two files differ in content, zeros after the header against a run of "m", but both have
    // 5000 bytes. The match therefore rests on the name and size.
    Serve("Same.gguf", vt_models_test::Gguf(5000));
    auto dialog = Open();
    Paste(*dialog, kRepo + "Same.gguf");
    EXPECT_EQ(Flat(Note(*dialog)), "Same.gguf is already in your models folder (in Mine) and is the same size as the "
                                   "linked file, so it was not downloaded again. Delete your copy first to force a "
                                   "fresh download.");
    EXPECT_EQ(SelectedPath(*dialog), mine);
    EXPECT_EQ(probes, 1);
    // The probe's size was enough to decide, so no full request was made.
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(confirms.empty());
    EXPECT_TRUE(questions.empty());
}

TEST_F(ModelLinkTest, QuestionsAndRefusals)
{
    // A total of "*" is how a server says in Content-Range that the size is unknown.
    Serve("Unsized.gguf", vt_models_test::Gguf(100), "*");
    // The probe announces 5 GiB for a body of 100 bytes. The mismatch never matters, because both
    // attempts end before a download.
    Serve("Big.gguf", vt_models_test::Gguf(100), std::to_string(5LL << 30));
    Model("Unsized/Unsized.gguf", 50);
    // Far too little for a download with the required reserve, so reaching the question shows that
    // an unknown size skips the space check.
    freeSpace = 1024;
    auto dialog = Open();

    // No size: "unknown size", no refusal for space, and the "can't tell" paragraph.
    Paste(*dialog, kRepo + "Unsized.gguf");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Keep both/Replace/Cancel: Unsized.gguf is already in your models folder (in Unsized).\n\n"
                            "Vantorell can't tell whether the linked file is the same as yours.\n\n"
                            "Keep both: saves the new file in its own folder (" + models + "/Unsized (2)).\n"
                            "Replace: overwrites your copy when the download finishes. If the download fails, your "
                            "copy is kept.\n\nDownload size: unknown size\nFree space on the drive: 1.0 KB\n");
    // The question was answered with the fixture's default, Cancel.
    EXPECT_EQ(Flat(Note(*dialog)), "Download not started. Your copy of Unsized.gguf is unchanged.");
    EXPECT_EQ(downloads, 0);

    // Too little space for the size plus 1 GiB.
    freeSpace = (6LL << 30) - 1;
    Paste(*dialog, kRepo + "Big.gguf");
    EXPECT_EQ(Flat(Note(*dialog)), "Not enough disk space: Big.gguf needs 5.0 GB and the drive has 6.0 GB free.");

    // No to the download question.
    freeSpace = -1;  // unknown: no free-space line
    confirmAnswer = wxNO;
    Paste(*dialog, kRepo + "Big.gguf");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0], "Download Model: Download Big.gguf (5.0 GB)?\n\nSaved to: " + models + "/Big");
    EXPECT_EQ(Note(*dialog), "Download not started.");
    // The folder isn't there after a No, so declining leaves nothing behind on disk.
    EXPECT_FALSE(vt_models_test::Exists(models + "/Big"));

    // A malformed link says why and starts nothing.
    Paste(*dialog, "http://huggingface.co/x.gguf");
    EXPECT_EQ(Flat(Note(*dialog)), "Use an https:// link. Plain http downloads are not allowed.");
    // One probe for Unsized and two for Big. The plain http link was refused before any request.
    EXPECT_EQ(probes, 3);
}

TEST_F(ModelLinkTest, ReplacingTheLoadedModelIsRefusedButKeepBothWorks)
{
    // 10 bytes against 3000 on the server, so the copy doesn't count as identical and the question
    // is asked.
    const std::string loaded = Model("Live/Live.gguf", 10);
    const std::string body = vt_models_test::Gguf(3000);
    Serve("Live.gguf", body);
    auto dialog = Open(loaded);

    questionAnswer = wxID_NO;  // Replace
    Paste(*dialog, kRepo + "Live.gguf");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("your copy is kept. This model is loaded right now; eject it before replacing it."),
              std::string::npos);
    // Replace is still offered for a loaded model, and the refusal comes only after it is chosen,
    // before any download request.
    EXPECT_EQ(Flat(Note(*dialog)), "Live.gguf is loaded right now. Eject it, then paste the link again to replace it.");
    EXPECT_EQ(downloads, 0);

    questionAnswer = wxID_YES;  // Keep both
    Paste(*dialog, kRepo + "Live.gguf");
    // The number goes on the folder and the file keeps its name, so both copies can exist side by
    // side.
    EXPECT_EQ(vt_test::ReadFile(models + "/Live (2)/Live.gguf"), body);
    EXPECT_EQ(vt_test::ReadFile(loaded).size(), 10u);  // untouched
    EXPECT_EQ(SelectedPath(*dialog), models + "/Live (2)/Live.gguf");
}

TEST_F(ModelLinkTest, ErrorsRemoveTheFolderTheDownloadCreated)
{
    // The size changed between the probe and the download.
    https.Route(kServed + "Moving.gguf", [](WebExchange& ex) {
        if (!ex.Header("Range").empty())
            ex.Respond(206, "Content-Range: bytes 0-3/100\r\n", "GGUF");
        else
            ex.Respond(200, "", vt_models_test::Gguf(120));
    });
    auto dialog = Open();
    Paste(*dialog, kRepo + "Moving.gguf");
    EXPECT_EQ(Flat(Note(*dialog)), "The server changed the file size between the check and the download (expected 100 "
                                   "bytes, now 120). Nothing was saved. Try again.");
    EXPECT_FALSE(vt_models_test::Exists(models + "/Moving"));
    // The window no longer holds a folder to remove once the failed download has been cleaned up.
    EXPECT_EQ(dialog->CreatedFolder(), "");
}

TEST_F(ModelLinkTest, CancelKeepsTheFolderAndLateEventsChangeNothing)
{
    // The probe succeeds and the download then hangs, so the window stays in Downloading and no
    // real progress competes with the events posted below.
    https.Route(kServed + "Slow.gguf", [](WebExchange& ex) {
        if (!ex.Header("Range").empty())
            ex.Respond(206, "Content-Range: bytes 0-3/1000\r\n", "GGUF");
        else
            ex.WaitForStop(std::chrono::seconds(60));  // never answers
    });
    auto dialog = Open();
    // Without waiting, because the state would not return to Idle by itself and WaitIdle would use
    // up its 20 seconds.
    Paste(*dialog, kRepo + "Slow.gguf", false);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog->State() == State::Downloading; }));
    EXPECT_EQ(dialog->DownloadButton()->GetLabel(), "Cancel");
    EXPECT_TRUE(dialog->ProgressBar()->IsShown());
    EXPECT_FALSE(dialog->LinkField()->IsEnabled());

    // An error with blank lines shows on one line, and the empty new folder goes.
    const int64_t generation = dialog->DownloadGeneration();
    // The text holds the bytes done and the total, separated by a bar, and the last argument is
    // the percentage: 250 of 1000 is 25.
    Post(*dialog, wxEVT_DOWNLOAD_PROGRESS, generation, "250|1000", 25);
    EXPECT_EQ(Note(*dialog), "Downloading Slow.gguf - 250 B of 1000 B (25%)");
    EXPECT_EQ(dialog->ProgressBar()->GetValue(), 25);
    Post(*dialog, wxEVT_DOWNLOAD_ERROR, generation, "Could not save:\n/x\n\nReason: disk full");
    EXPECT_EQ(Flat(Note(*dialog)), "Could not save: /x Reason: disk full");
    EXPECT_EQ(dialog->State(), State::Idle);
    EXPECT_FALSE(vt_models_test::Exists(models + "/Slow"));

    // Cancel by the button: the folder stays, late events of that download are ignored.
    Paste(*dialog, kRepo + "Slow.gguf", false);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog->State() == State::Downloading; }));
    // Read before the button is pressed, so the number belongs to the download that is about to be
    // cancelled.
    const int64_t cancelled = dialog->DownloadGeneration();
    wxCommandEvent press(wxEVT_BUTTON, dialog->DownloadButton()->GetId());
    press.SetEventObject(dialog->DownloadButton());
    dialog->DownloadButton()->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(Note(*dialog), "Download cancelled.");
    EXPECT_EQ(dialog->DownloadButton()->GetLabel(), "Download");
    EXPECT_TRUE(vt_models_test::Exists(models + "/Slow"));
    const int rows = dialog->List()->GetItemCount();
    Post(*dialog, wxEVT_DOWNLOAD_PROGRESS, cancelled, "500|1000", 50);
    // Had this been accepted, the note would announce a finished download. The unchanged note, row
    // count and state show that the old generation is ignored.
    Post(*dialog, wxEVT_DOWNLOAD_COMPLETE, cancelled, wxString::FromUTF8(models + "/Slow/Slow.gguf"));
    EXPECT_EQ(Note(*dialog), "Download cancelled.");
    EXPECT_EQ(dialog->List()->GetItemCount(), rows);
    EXPECT_EQ(dialog->State(), State::Idle);
}

TEST_F(ModelLinkTest, ClosingWhileDownloadingAsksAndClosingWhileCheckingDropsTheAnswer)
{
    https.Route(kServed + "Slow.gguf", [](WebExchange& ex) {
        if (!ex.Header("Range").empty())
            ex.Respond(206, "Content-Range: bytes 0-3/1000\r\n", "GGUF");
        else
            ex.WaitForStop(std::chrono::seconds(60));
    });
    auto dialog = Open();
    Paste(*dialog, kRepo + "Slow.gguf", false);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog->State() == State::Downloading; }));
    // Drops the question that started the download, so the count below covers only the one asked
    // on closing.
    confirms.clear();

    confirmAnswer = wxNO;  // Keep Downloading
    // Close() returns false when the window vetoes it, and the download goes on.
    EXPECT_FALSE(dialog->Close());
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->State(), State::Downloading);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0], "Download in Progress: A model is still downloading. Closing this window cancels the "
                           "download.\n\nCancel the download and close?");

    confirmAnswer = wxYES;  // Stop Download
    // The same question is reached through the Close button. Accepting it hides the dialog without
    // destroying it, so it can be shown again below.
    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
    dialog->ProcessWindowEvent(close);
    EXPECT_EQ(dialog->State(), State::Idle);
    EXPECT_FALSE(dialog->IsShown());

    // Closed while the probe runs: its answer never asks anything.
    std::atomic<bool> answered{false};
    https.Route(kServed + "Later.gguf", [&](WebExchange& ex) {
        // The delay holds the probe open long enough for the window to be closed while it is still
        // Checking.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ex.Respond(206, "Content-Range: bytes 0-3/1000\r\n", "GGUF");
        answered = true;
    });
    dialog->Show();
    confirms.clear();
    Paste(*dialog, kRepo + "Later.gguf", false);
    EXPECT_EQ(dialog->State(), State::Checking);
    dialog->ProcessWindowEvent(close);
    vt_test::PumpUntil([&] { return answered.load(); }, 20000);
    // The flag is set on the server's side, and the result still has to travel back to the window.
    // Pumping on gives a late answer time to arrive, without which the empty list would prove
    // nothing.
    vt_test::PumpEvents(300);
    EXPECT_TRUE(confirms.empty());
    EXPECT_EQ(dialog->State(), State::Idle);
}

}  // namespace
