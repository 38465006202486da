// The first window's model start-up (no models, the first-run downloader, the last remote
// selection, a configured model that is gone) and how windows follow the service's events.
#include <wx/filename.h>

#include <cstdio>

#include "app/base/settings_file.h"
#include "tests/support/gui/transcript_view.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"

using vt_main_test::ModelWindowTest;

namespace {

using ModelStartupTest = ModelWindowTest;

}  // namespace

TEST_F(ModelStartupTest, NoModelsShowsHelpAndCreatesTheFolders)
{
    state->MarkFirstRunComplete();
    MyFrame* frame = Open();
    EXPECT_EQ(Internals(frame).modelSwitcher->InitialServerStarts(), 1);
    EXPECT_TRUE(Shows(frame, "No models found.\n\nTo get started:"));
    EXPECT_TRUE(Shows(frame, ServerManager::GetModelsDir() + "\n3. Or connect an AI provider with File \u2192 AI "
                                                             "Providers\u2026\n4. Click the model name at the top of "
                                                             "the window to choose the model"));
    EXPECT_TRUE(wxFileName::DirExists(wxString::FromUTF8(ServerManager::GetModelsDir())));
    EXPECT_FALSE(Internals(frame).topWidgets.statusDot->active);
    EXPECT_FALSE(service->Server().IsProcessRunning());
}

TEST_F(ModelStartupTest, ADismissedFirstRunDownloaderIsNotShownAgainByItself)
{
    ASSERT_TRUE(state->IsFirstRun());
    int asked = 0;
    ModelSwitcher::downloaderFactory = [&](wxWindow* parent, const ThemeData&) {
        EXPECT_NE(parent, nullptr);
        ++asked;
        return std::string();
    };
    MyFrame* frame = Open();
    EXPECT_EQ(asked, 1);
    // One paragraph the transcript wraps, naming the button that downloads, the menu that adds a
    // provider, and what the model name does once a model is there.
    EXPECT_TRUE(Shows(frame, "No model installed yet.\n\nVantorell needs an AI model before you can start chatting. "
                             "Download one to run on this computer with Settings \u2192 Download models (or drop a "
                             ".gguf file into the models folder), or connect an AI provider with File \u2192 AI "
                             "Providers\u2026; then click the model name at the top of the window to choose it.\n\n"
                             "Models are saved to:\n" + ServerManager::GetModelsDir()));
    EXPECT_TRUE(state->IsFirstRun());
    EXPECT_FALSE(Internals(frame).modelSwitcher->IsFirstRunDownloadPending());
    // The first message then, sent twice: nothing is loading, and each send says what to do.
    Internals(frame).inputWidgets.input->ChangeValue("hi");
    wxCommandEvent send(wxEVT_BUTTON, Internals(frame).inputWidgets.sendButton->GetId());
    for (int i = 0; i < 2; ++i)
        Internals(frame).OnSendMessage(send);
    EXPECT_FALSE(Shows(frame, "still loading")) << Transcript(frame);
    const std::string said = Transcript(frame);
    const size_t first = said.find("No model is loaded. Choose a model from the model pill, then send again.");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_NE(said.find("No model is loaded.", first + 1), std::string::npos) << said;
    EXPECT_EQ(Internals(frame).inputWidgets.input->GetValue(), "hi");
    // The next start leaves the downloader to the menu and says how to find models instead.
    Internals(frame).modelSwitcher->StartInitialServer();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Shows(frame, "No models found.\n\nTo get started:"));
}

// A models folder that cannot be read is named with the reason; the first-run downloader stays
// shut and nothing says no model is installed.
TEST_F(ModelStartupTest, AnUnreadableModelsFolderIsSaidInsteadOfNoModels)
{
    ASSERT_TRUE(state->IsFirstRun());
    const std::string models = ServerManager::GetModelsDir();
    ASSERT_EQ(::system(("rm -rf '" + models + "'").c_str()), 0);
    // A file in the folder's place fails the listing also for root, whom permissions do not stop.
    ASSERT_TRUE(vt_test::WriteFile(models, "not a folder"));
    int asked = 0;
    ModelSwitcher::downloaderFactory = [&](wxWindow*, const ThemeData&) {
        ++asked;
        return std::string();
    };
    MyFrame* frame = Open();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(Shows(frame, "The models folder " + models + " could not be read: Not a directory.\n\nVantorell "
                             "cannot see the models in it."))
        << Transcript(frame);
    EXPECT_FALSE(Shows(frame, "No model installed yet"));
    EXPECT_FALSE(Shows(frame, "No models found"));
    ::unlink(models.c_str());
}

// In the least window the first-run text is taller than the transcript: it opens at its first line,
// as a notice is read from the top.
TEST_F(ModelStartupTest, InTheLeastWindowTheFirstRunTextOpensAtItsFirstLine)
{
    auto config = VtOpenSettingsFile();
    config->Write("WindowW", long(MyFrame::kLeastWidth));
    config->Write("WindowH", long(MyFrame::kLeastHeight));
    config->Flush();
    ModelSwitcher::downloaderFactory = [](wxWindow*, const ThemeData&) { return std::string(); };
    MyFrame* frame = Open();
    ChatDisplayCtrl& transcript = *Internals(frame).transcriptCtrl;
    const long first = long(Transcript(frame).find("No model installed yet."));
    ASSERT_NE(first, long(std::string::npos));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return vt_test::LineShownWhole(transcript, first); }, 3000));
    EXPECT_FALSE(vt_test::LineShownWhole(transcript, transcript.GetLastPosition() - 3));
}

TEST_F(ModelStartupTest, AFirstRunDownloadLoadsTheModelAndItsReadinessCompletesTheFirstRun)
{
    std::string downloaded;
    ModelSwitcher::downloaderFactory = [&](wxWindow*, const ThemeData&) { return downloaded = Model("Fresh"); };
    MyFrame* frame = Open();
    EXPECT_EQ(state->GetModel(), downloaded);
    EXPECT_TRUE(Shows(frame, "Loading Fresh..."));
    // Until the model is ready (the stand-in may already be, by the time the window is open).
    if (!Shows(frame, "Fresh ready.")) {
        EXPECT_TRUE(Internals(frame).modelSwitcher->IsFirstRunDownloadPending());
        EXPECT_TRUE(state->IsFirstRun());
    }
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Shows(frame, "Fresh ready."); }));
    EXPECT_FALSE(Internals(frame).modelSwitcher->IsFirstRunDownloadPending());
    EXPECT_FALSE(state->IsFirstRun());
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);
}

TEST_F(ModelStartupTest, AFailedFirstLoadClearsThePendingMarkOnly)
{
    ::setenv("VT_STANDIN_EXIT_CODE", "3", 1);
    ::setenv("VT_STANDIN_EXIT_LOG",
             "main: build info\nload_tensors: loading model\nllama_model_load: error loading model: bad magic\n"
             "main: exiting due to model loading error\nsrv free: cleaning up\n",
             1);
    ModelSwitcher::downloaderFactory = [&](wxWindow*, const ThemeData&) { return Model("Broken"); };
    MyFrame* frame = Open();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Shows(frame, "Server error: "); }));
    ::unsetenv("VT_STANDIN_EXIT_LOG");
    EXPECT_FALSE(Internals(frame).modelSwitcher->IsFirstRunDownloadPending());
    EXPECT_TRUE(state->IsFirstRun());
    EXPECT_FALSE(Internals(frame).topWidgets.statusDot->active);
    // Words; the server's lines wait behind the details.
    EXPECT_TRUE(Shows(frame, "Server error: llama-server exited (code 3) before becoming ready."));
    EXPECT_TRUE(Shows(frame, "What the server said"));
    EXPECT_FALSE(Shows(frame, "exiting due to model loading error"));
    EXPECT_FALSE(Shows(frame, "load_tensors"));
    EXPECT_FALSE(Shows(frame, "cleaning up"));

    // The manager sees no loaded model, and its eject says so.
    std::string loadedSeen = "unset", ejectError;
    ModelSwitcher::managerFactory = [&](wxWindow*, const ThemeData&, const std::string& loaded, const std::string&,
                                        const ModelSwitcher::EjectAction& eject) {
        loadedSeen = loaded;
        EXPECT_FALSE(eject(ejectError));
    };
    Internals(frame).modelSwitcher->OnModelPillRightClick(frame);
    EXPECT_EQ(loadedSeen, "");
    EXPECT_EQ(ejectError, "No local model is loaded.");
    EXPECT_FALSE(Shows(frame, "Model unloaded."));
}

TEST_F(ModelStartupTest, ARemoteLastSelectionStartsNoServer)
{
    AddConnections();
    state->MarkFirstRunComplete();
    Model("Local");
    state->SetLastSelection("remote:one/own-one");
    MyFrame* frame = Open();
    EXPECT_TRUE(Shows(frame, "Own one ready (Conn one, on this computer)."));
    EXPECT_EQ(service->GetSelectionKey(), "remote:one/own-one");
    EXPECT_EQ(service->Server().GetModelPath(), "");
    EXPECT_FALSE(service->Server().IsProcessRunning());
}

TEST_F(ModelStartupTest, AFailingRemoteLastSelectionFallsBackToTheLocalModel)
{
    state->MarkFirstRunComplete();
    const std::string local = Model("Local");
    state->SetLastSelection("remote:gone/own-one");
    MyFrame* frame = Open();
    EXPECT_TRUE(Shows(frame, "The AI provider 'gone' isn't set up any more."));
    EXPECT_TRUE(Shows(frame, "Loading Local..."));
    EXPECT_EQ(Internals(frame).modelSwitcher->GetPreferenceKey(), local);
    EXPECT_EQ(service->GetSelectionKey(), local);
}

TEST_F(ModelStartupTest, AConfiguredModelThatIsGoneIsReplacedByTheFirstScanned)
{
    state->MarkFirstRunComplete();
    const std::string first = Model("Aardvark");
    Model("Zebra");
    state->SetModel(ServerManager::GetModelsDir() + "/deleted.gguf");
    MyFrame* frame = Open();
    EXPECT_EQ(state->GetModel(), first);
    EXPECT_TRUE(Shows(frame, "Loading Aardvark..."));
    EXPECT_EQ(Label(frame), "Aardvark");
}

TEST_F(ModelStartupTest, WindowsBoundToDifferentModelsFollowTheirOwn)
{
    state->MarkFirstRunComplete();
    const std::string a = Model("Alpha");
    const std::string b = Model("Beta");
    state->SetModel(a);
    MyFrame* first = Open();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Shows(first, "Alpha ready."); }));
    MyFrame* second = Open();
    Internals(second).modelSwitcher->SetConversationPreferredLocalModel(b);
    Internals(second).chatDisplay->Clear();
    // The ready event of the running launch and the current state reach both windows again.
    for (MyFrame* frame : {first, second}) {
        vt::WorkerEvent ready(wxEVT_SERVER_READY);
        ready.SetExtraLong(static_cast<long>(service->Server().GetLaunchGeneration()));
        frame->GetEventHandler()->ProcessEvent(ready);
        service->QueueCurrentStateTo(frame, Internals(frame).alive);
    }
    vt_test::PumpEvents(30);
    EXPECT_TRUE(Internals(first).topWidgets.statusDot->active);
    EXPECT_FALSE(Internals(second).topWidgets.statusDot->active);
    EXPECT_EQ(Internals(second).modelSwitcher->GetPendingModel(), b);
    EXPECT_FALSE(Shows(second, "Alpha ready.")) << "the ready message belongs to the window of that model";
}

TEST_F(ModelStartupTest, AStateEventBindsAnUnresolvedConversation)
{
    AddConnections();
    MyFrame* frame = OpenLater();
    ASSERT_TRUE(Internals(frame).modelSwitcher->ActivateRemoteModel("remote:one/own-one"));
    ASSERT_TRUE(Internals(frame).modelSwitcher->HandleUnresolvedSavedModel("shared"));
    service->QueueCurrentStateTo(frame, Internals(frame).alive);
    vt_test::PumpEvents(30);
    EXPECT_FALSE(Internals(frame).modelSwitcher->IsUnresolved());
    EXPECT_EQ(Internals(frame).modelSwitcher->GetPreferenceKey(), "remote:one/own-one");
    EXPECT_EQ(Internals(frame).modelSwitcher->GetSavedModel(), "own-one");
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);
}
