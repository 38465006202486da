// The Settings dialog on a real display, over a temporary home with a few model files: the
// changed flags after OK, the sliders, the models-folder override and its restore on Cancel,
// the model list, the theme list, the providers line and its nested list, the downloads, and
// the size on small and large displays.
#include <algorithm>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <memory>
#include <optional>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/https_connect.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "app/base/settings_file.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/gui/tick_slider.h"
#include "dialogs/tick_geometry.h"
#include "tests/dialogs/gui/tick_click.h"
#include "inference/endpoint_store.h"
#include "models/gui/model_downloader_dialog.h"
#include "server/server_manager.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// Builds a Settings dialog over a prepared models folder, works its controls with synthetic
// events, and checks what it shows, what its getters report afterwards and what it stores. A Given
// holds the opening values; Open turns it into a shown dialog, and Click and PressOk send button
// events straight to it, so the button handlers run without a modal loop. Folder pickers, message
// boxes and nested dialogs are answered by hooks that record the request or return a prepared
// answer. These hooks are shared by the whole process, so each one a test sets has to be put back.
// One test runs the real modal loop, with a timer acting as the user.
struct Given {
    std::string conversationModel;
    std::string theme = "dark";
    int32_t context = 16384;
    int32_t font = 14;
    bool agent = false, meter = true, kv = true, mtp = false;
};

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_https::ArmConnectOverrides();  // nothing the dialogs start may leave the machine
        // An empty override selects the default folder, so no test starts with a folder left over
        // from an earlier one.
        ServerManager::SetModelsDirOverride("");
        models = ServerManager::GetDefaultModelsDir();
        // The full flag also creates missing parents, so this one call makes the models folder as
        // well as its Qwen subfolder.
        ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(models + "/Qwen"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        // Every file is 4 + 600 = 604 bytes, the size expected in "beta  (604 B)". Qwen.gguf and
        // Qwen/model.gguf are a deliberate pair: both are listed as Qwen, one by its file name and
        // one by its folder.
        for (const char* name : {"/alpha.gguf", "/beta.gguf", "/Qwen.gguf", "/Qwen/model.gguf"})
            ASSERT_TRUE(vt_test::WriteFile(models + name, "GGUF" + std::string(600, 'x')));
        theme = ThemeManager::GetDarkTheme();
        // The answer is read when the picker is asked for, not here, so a test can change
        // folderAnswer between two clicks on the same dialog.
        previousFolder = VtSetFolderDialogHook([this](const VtFolderDialogRequest& r) {
            folderRequests.push_back(r);
            return wxString::FromUTF8(folderAnswer);
        });
        // Recording the text and answering OK at once keeps a message box from waiting for a user
        // who is not there.
        previousMessage = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            messages.push_back(r.message.utf8_string());
            return wxOK;
        });
        // The size is read from the member at each call, so a test sets display first and then
        // opens the dialog that should fit it.
        SettingsDialog::displayAreaHook = [this](wxWindow*) { return display; };
    }
    void TearDown() override
    {
        // The dialog goes first, while the hooks it may call are still in place; they capture this
        // fixture.
        dialog.reset();
        VtSetFolderDialogHook(previousFolder);
        VtSetMessageBoxHook(previousMessage);
        VtSetShowModalHook({});
        SettingsDialog::displayAreaHook = nullptr;
        SettingsDialog::providerListRunner = nullptr;
        SettingsDialog::manageModelsRunner = nullptr;
        vt_https::ClearConnectOverrides();
    }

    // Replaces the dialog of an earlier call. The new one is fully built before the assignment
    // destroys the old one, and any reference returned earlier is dangling from then on. The
    // stores are passed as plain pointers and stay owned by the test.
    SettingsDialog& Open(const Given& g, EndpointStore* endpoints = nullptr, SecretsStore* secrets = nullptr)
    {
        dialog = std::make_unique<SettingsDialog>(nullptr, g.conversationModel, "", g.theme, g.context, g.font, g.agent,
                                                  g.meter, g.kv, g.mtp, theme, secrets, endpoints);
        dialog->Show();
        vt_test::PumpEvents(20);
        return *dialog;
    }
    // Sends the event to the button's own handler; as a command event it travels up to the dialog
    // if the button does not take it. A failed assertion here leaves only this helper, and the
    // test carries on.
    void Click(int id)
    {
        wxWindow* button = dialog->FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    int PressOk()
    {
        // Clearing the code first makes the result belong to this press: 0 afterwards means that
        // OK did not end the dialog, even if an earlier click had already set wxID_OK.
        dialog->SetReturnCode(0);
        Click(wxID_OK);
        return dialog->GetReturnCode();
    }
    static void ClickTick(TickSlider* slider, int index) { vt_test::ClickTick(slider, index); }
    // Reads the stored setting rather than the dialog, so the tests can tell what is already saved
    // while the dialog is still open.
    static std::string StoredOverride()
    {
        return VtReadSettingsText("ModelsFolderOverride");
    }
    // ModelListPaths runs parallel to the entries of the drop-down, so the selected index serves
    // both. With no selection the index is wxNOT_FOUND, which must not reach the cast, and the
    // result is an empty string.
    std::string SelectedPath() const
    {
        const int i = dialog->ModelList()->GetSelection();
        return i == wxNOT_FOUND ? std::string() : dialog->ModelListPaths()[static_cast<size_t>(i)];
    }

    std::string models;
    ThemeData theme;
    std::unique_ptr<SettingsDialog> dialog;
    std::string folderAnswer;
    std::vector<VtFolderDialogRequest> folderRequests;
    std::vector<std::string> messages;
    std::optional<wxSize> display = wxSize(1600, 1000);
    VtFolderDialogHook previousFolder;
    VtMessageBoxHook previousMessage;
};

TEST_F(SettingsDialogTest, OkUntouchedChangesNothing)
{
    // Only the conversation's model is named in the braces; the remaining members of Given keep
    // their defaults, here 16384 tokens and 14 pt.
    auto& d = Open({models + "/beta.gguf"});
    EXPECT_EQ(SelectedPath(), models + "/beta.gguf");
    EXPECT_EQ(d.ModelCountText()->GetLabel(), "Found 4 models");
    // 16384 / 1024 = 16, so the value is shown in thousands.
    EXPECT_EQ(d.ContextValueText()->GetLabel(), "16k tokens");
    EXPECT_EQ(d.FontValueText()->GetLabel(), "14pt");
    EXPECT_EQ(d.ModelList()->GetString(static_cast<unsigned>(d.ModelList()->GetSelection())), "beta  (604 B)");
    EXPECT_EQ(PressOk(), wxID_OK);
    const auto& c = d.GetChanged();
    EXPECT_FALSE(c.model || c.theme || c.contextLength || c.fontSize || c.modelsFolder || c.agentDefault ||
                 c.contextMeter || c.kvCacheQ8 || c.mtp);
    EXPECT_TRUE(d.Accepted());
    // This reference is filled by a pick in the nested provider list, not by the model drop-down,
    // so a plain OK leaves it empty.
    EXPECT_TRUE(d.GetChosenModelReference().empty());
    EXPECT_EQ(d.GetModelPath(), models + "/beta.gguf");
    EXPECT_EQ(d.GetContextLength(), 16384);
    EXPECT_TRUE(d.GetKvCacheQ8());
    EXPECT_TRUE(d.GetContextMeterOn());
}

TEST_F(SettingsDialogTest, ChangesAreReadOnOk)
{
    auto& d = Open({models + "/beta.gguf"});
    // Setting a wx control from code sends no event, so the choices and boxes changed here can
    // only reach the getters if the dialog reads its controls at OK. The sliders below are clicked
    // instead, because their value labels follow the mouse.
    d.ModelList()->SetSelection(0);
    d.ThemeList()->SetSelection(2);
    d.KvCacheBox()->SetValue(false);
    d.MtpBox()->SetValue(true);
    d.AgentDefaultBox()->SetValue(true);
    d.ContextMeterBox()->SetValue(false);
    // The ticks double from one to the next: tick 2 is 16384, so tick 6 is 16384 * 16 = 262144,
    // shown as 256k.
    ClickTick(d.ContextSlider(), 6);
    ClickTick(d.FontSlider(), 8);  // 10 to 24 in even steps and the default 15
    EXPECT_EQ(d.ContextValueText()->GetLabel(), "256k tokens");
    EXPECT_EQ(d.FontValueText()->GetLabel(), "24pt");
    EXPECT_EQ(PressOk(), wxID_OK);
    const auto& c = d.GetChanged();
    EXPECT_TRUE(c.model && c.theme && c.contextLength && c.fontSize && c.agentDefault && c.contextMeter &&
                c.kvCacheQ8 && c.mtp);
    // The folder is the one value left alone here, so its flag shows that the flags are set one by
    // one.
    EXPECT_FALSE(c.modelsFolder);
    EXPECT_EQ(d.GetModelPath(), d.ModelListPaths()[0]);
    EXPECT_EQ(d.GetThemeId(), ThemeManager::GetThemeChoices()[2].id);
    EXPECT_EQ(d.GetContextLength(), 262144);
    EXPECT_EQ(d.GetFontSize(), 24);
    EXPECT_FALSE(d.GetKvCacheQ8());
    EXPECT_TRUE(d.GetMtpEnabled());
}

TEST_F(SettingsDialogTest, ContextLengthBetweenTicksStaysUnchanged)
{
    Given g{models + "/alpha.gguf"};
    // 10000 lies between the ticks 8192 and 16384. Reading the knob at OK would turn it into 8192
    // without the user having touched anything, so the given value has to survive beside the
    // knob's position.
    g.context = 10000;
    auto& d = Open(g);
    EXPECT_EQ(d.ContextSlider()->SelectedIndex(), 1);  // stands on 8192
    EXPECT_EQ(d.ContextValueText()->GetLabel(), "10000 tokens");
    EXPECT_EQ(PressOk(), wxID_OK);
    EXPECT_FALSE(d.GetChanged().contextLength);
    EXPECT_EQ(d.GetContextLength(), 10000);
}

TEST_F(SettingsDialogTest, MovingAwayAndBackToTheGivenTickIsNoChange)
{
    auto& d = Open({models + "/alpha.gguf"});  // 16384, 14 pt
    // Goes from 16384 to 65536 and back, then from 14 pt to 10 and back. The flags compare the
    // final value with the opening one; having moved the knob does not count.
    ClickTick(d.ContextSlider(), 4);
    ClickTick(d.ContextSlider(), 2);
    ClickTick(d.FontSlider(), 0);
    ClickTick(d.FontSlider(), 2);
    EXPECT_EQ(d.ContextValueText()->GetLabel(), "16k tokens");
    EXPECT_EQ(PressOk(), wxID_OK);
    EXPECT_FALSE(d.GetChanged().contextLength);
    EXPECT_FALSE(d.GetChanged().fontSize);
}

// A conversation on a remote model shows it picked, named with its connection; that model, or
// none, is kept unless the user picks another.
TEST_F(SettingsDialogTest, ModelOffTheListIsLeftAloneUnlessPicked)
{
    EndpointStore endpoints(vt_test::MakeTempDir("remote") + "/endpoints.json");
    EndpointStore::Endpoint lab;
    lab.id = "lab";
    lab.display_name = "Lab box";
    lab.models = {{"some-model", "Some Model"}};
    endpoints.endpoints.push_back(lab);
    // A reference names the connection and then the model. "lab" is in the store, so both display
    // names are used; "gone" is not, so the entry falls back to the raw ids from the reference. An
    // empty reference selects nothing.
    const struct {
        std::string given;
        std::string shown;  // the picked entry, empty for none
    } cases[] = {
        {"remote:lab/some-model", "Some Model  (Lab box)"},
        {"remote:gone/other-model", "other-model  (gone)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto& d = Open({c.given}, &endpoints);
        const int picked = d.ModelList()->GetSelection();
        // The selection is tested first because GetString needs a valid index, and with no model
        // there is none.
        EXPECT_EQ(picked == wxNOT_FOUND ? std::string() : d.ModelList()->GetString(picked).utf8_string(), c.shown);
        EXPECT_EQ(PressOk(), wxID_OK);
        EXPECT_FALSE(d.GetChanged().model) << c.given;
        // The reference comes back exactly as given, even for a connection the store does not
        // know.
        EXPECT_EQ(d.GetModelPath(), c.given);
    }
    auto& d = Open({"remote:lab/some-model"}, &endpoints);
    // The remote model has its own entry in the list but is not counted: the four are the files in
    // the folder.
    EXPECT_EQ(d.ModelCountText()->GetLabel(), "Found 4 models");
    // This entry has to be another one than the remote model, or the changed flag would rightly
    // stay false.
    d.ModelList()->SetSelection(2);
    PressOk();
    EXPECT_TRUE(d.GetChanged().model);
    EXPECT_EQ(d.GetModelPath(), d.ModelListPaths()[2]);
}

TEST_F(SettingsDialogTest, SameDisplayNameIsToldApartByPath)
{
    // Each of the two files is opened in turn, so a lookup by name that stops at the first Qwen
    // would fail for one of them.
    for (const std::string& path : {models + "/Qwen/model.gguf", models + "/Qwen.gguf"}) {
        auto& d = Open({path});
        EXPECT_EQ(SelectedPath(), path);
        int named = 0;
        // Counts the entries whose name is exactly Qwen, since two spaces and the size follow the
        // name. Both files are 604 bytes, so the size does not tell them apart either.
        for (unsigned i = 0; i < d.ModelList()->GetCount(); ++i)
            named += d.ModelList()->GetString(i).StartsWith("Qwen  (") ? 1 : 0;
        EXPECT_EQ(named, 2);
        PressOk();
        EXPECT_FALSE(d.GetChanged().model) << path;
    }
}

TEST_F(SettingsDialogTest, ChangeToTheDefaultFolderClearsTheOverride)
{
    const std::string other = vt_test::MakeTempDir("other-models");
    // Set before the dialog opens, so it starts on an overridden folder: the Reset button and the
    // line naming the default are then visible.
    ServerManager::SetModelsDirOverride(other);
    auto& d = Open({""});
    EXPECT_TRUE(d.ResetButton()->IsShown());
    EXPECT_EQ(d.DefaultFolderText()->GetLabel(), wxString::FromUTF8("Default:  " + models));
    EXPECT_EQ(d.ModelCountText()->GetLabel(), wxString::FromUTF8("No .gguf files found in: " + other));

    folderAnswer = models + "/Qwen/..";  // another spelling of the default folder
    Click(SettingsDialog::kChangeFolderId);
    ASSERT_EQ(folderRequests.size(), 1u);
    EXPECT_EQ(folderRequests[0].title, "Choose models folder");
    EXPECT_EQ(folderRequests[0].defaultPath, wxString::FromUTF8(other));
    // The picked path is recognised as the default although it is spelled differently, and is
    // stored as no override at all. Saving the path itself would keep the Reset button on show.
    EXPECT_EQ(StoredOverride(), "");
    EXPECT_FALSE(d.ResetButton()->IsShown());
    EXPECT_FALSE(d.DefaultFolderText()->IsShown());
    EXPECT_EQ(d.FolderPathText()->GetLabel(), wxString::FromUTF8(models));
    EXPECT_EQ(d.ModelListPaths().size(), 4u);
    EXPECT_EQ(PressOk(), wxID_OK);
    EXPECT_TRUE(d.GetChanged().modelsFolder);
    // Destroying the dialog after OK must not bring the opening folder back, so the setting is
    // read once more when it is gone.
    dialog.reset();
    EXPECT_EQ(StoredOverride(), "");  // OK keeps the new folder
}

TEST_F(SettingsDialogTest, CancelPutsTheOpeningFolderBack)
{
    const std::string other = vt_test::MakeTempDir("other-models");
    ASSERT_TRUE(vt_test::WriteFile(other + "/gamma.gguf", "GGUF"));
    auto& d = Open({models + "/alpha.gguf"});
    EXPECT_FALSE(d.ResetButton()->IsShown());

    folderAnswer = other + "/missing";  // not an existing folder: ignored
    Click(SettingsDialog::kChangeFolderId);
    EXPECT_EQ(StoredOverride(), "");
    folderAnswer = other;
    Click(SettingsDialog::kChangeFolderId);
    // A new folder is stored at once, before OK is pressed; that is why Cancel has something to
    // undo.
    EXPECT_EQ(StoredOverride(), other);
    EXPECT_TRUE(d.ResetButton()->IsShown());
    ASSERT_EQ(d.ModelListPaths().size(), 1u);
    EXPECT_EQ(d.ModelListPaths()[0], other + "/gamma.gguf");
    // The conversation's alpha.gguf is not in this folder, and no other model is selected in its
    // place.
    EXPECT_EQ(d.ModelList()->GetSelection(), wxNOT_FOUND);

    Click(wxID_CANCEL);
    EXPECT_EQ(d.GetReturnCode(), wxID_CANCEL);
    dialog.reset();
    // The folder at opening was the default, so putting it back means an empty override, not the
    // path of the default folder.
    EXPECT_EQ(StoredOverride(), "");

    // Reset clears an override at once.
    ServerManager::SetModelsDirOverride(other);
    // The reference d ended with the reset above, so the rest of the test goes through the dialog
    // member.
    Open({""});
    Click(SettingsDialog::kResetFolderId);
    EXPECT_EQ(StoredOverride(), "");
    EXPECT_EQ(dialog->ModelListPaths().size(), 4u);
}

// Cancel and OK in the desktop's order, as every two-button dialog of the program has them.
TEST_F(SettingsDialogTest, CancelStandsBeforeOk)
{
    auto& d = Open({""});
    // Screen positions are compared because they hold even if the two buttons have different
    // parents.
    EXPECT_LT(d.FindWindow(wxID_CANCEL)->GetScreenPosition().x, d.FindWindow(wxID_OK)->GetScreenPosition().x);
}

TEST_F(SettingsDialogTest, UnknownThemeShowsTheFirstChoice)
{
    Given g{models + "/alpha.gguf"};
    g.theme = "no-such-theme";
    auto& d = Open(g);
    EXPECT_EQ(d.ThemeList()->GetSelection(), 0);
    PressOk();
    // The selection falls back to entry 0, and its id differs from the one given, so OK reports a
    // change. A context length between ticks behaves the other way and is kept.
    EXPECT_TRUE(d.GetChanged().theme);
    EXPECT_EQ(d.GetThemeId(), ThemeManager::GetThemeChoices()[0].id);
}

TEST_F(SettingsDialogTest, ProvidersLineAndTheNestedList)
{
    EndpointStore store(vt_test::MakeTempDir("eps") + "/endpoints.json");
    EndpointStore::Endpoint e;
    e.id = "one";
    e.display_name = "One";
    e.base_url = "http://127.0.0.1:9";
    e.auth_scheme = EndpointStore::AuthScheme::kNone;  // needs no key to count as configured
    store.endpoints = {e};
    {
        auto& d = Open({""}, &store);
        EXPECT_EQ(d.ProvidersText()->GetLabel(), "1 AI provider configured");
    }
    e.id = "two";
    // The list stores a copy, so changing the id of e and adding it again gives two separate
    // connections.
    store.endpoints.push_back(e);
    int runs = 0;
    std::string answer;
    // Stands in for the nested list. Returning true means it was closed with OK, and chosen
    // carries the picked model, empty when there was no pick; answer is read at each run, so the
    // two clicks below can differ.
    SettingsDialog::providerListRunner = [&](wxWindow*, EndpointStore* eps, SecretsStore*, const ThemeData*,
                                             std::string& chosen) {
        ++runs;
        EXPECT_EQ(eps, &store);
        chosen = answer;
        return true;
    };
    auto& d = Open({models + "/alpha.gguf"}, &store);
    EXPECT_EQ(d.ProvidersText()->GetLabel(), "2 AI providers configured");
    Click(SettingsDialog::kManageProvidersId);  // closed with OK, nothing picked: Settings stays open
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(d.Accepted());

    answer = "remote:two/gpt-x";
    d.ThemeList()->SetSelection(1);
    // Cleared so that the wxID_OK below can only come from the pick, which closes Settings as if
    // OK had been pressed.
    d.SetReturnCode(0);
    Click(SettingsDialog::kManageProvidersId);
    EXPECT_EQ(d.GetReturnCode(), wxID_OK);
    EXPECT_TRUE(d.Accepted());
    EXPECT_EQ(d.GetChosenModelReference(), "remote:two/gpt-x");
    EXPECT_TRUE(d.GetChanged().theme);  // the other values as they stand
    // A pick from the nested list is reported by GetChosenModelReference alone; the model flag
    // covers the drop-down, which was not touched.
    EXPECT_FALSE(d.GetChanged().model);
}

TEST_F(SettingsDialogTest, KeysKeptInAFileWithoutAKeyringAreNamedInOneLine)
{
    const std::string dir = vt_test::MakeTempDir("keys");
    auto files = secrets_backend::MakeFileBackend(dir + "/keychain");
    auto memory = secrets_backend::MakeMemoryBackend();
    // The notice depends on the backend: keys kept in a file are explained to the user, while the
    // memory backend gets no text control at all, not just an empty one.
    const struct {
        secrets_backend::Backend* backend;
        const char* notice;  // nullptr: no line
    } cases[] = {
        {files.get(), "Keys are protected by a file only readable by this user, because no keyring answered."},
        {memory.get(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend->Describe());
        SecretsStore secrets(dir + "/secrets.json", *c.backend);
        auto& d = Open({""}, nullptr, &secrets);
        if (!c.notice) {
            EXPECT_EQ(d.KeyNoticeText(), nullptr);
            continue;
        }
        ASSERT_NE(d.KeyNoticeText(), nullptr);
        std::string notice = d.KeyNoticeText()->GetLabel().utf8_string();
        // The label holds line breaks from wrapping, whose places depend on the font, so they are
        // turned back into spaces before comparing.
        std::replace(notice.begin(), notice.end(), '\n', ' ');  // wrapped to the narrowest page
        EXPECT_EQ(notice, c.notice);
        EXPECT_TRUE(d.KeyNoticeText()->IsShownOnScreen());
        dialog.reset();
    }
}

TEST_F(SettingsDialogTest, OpenFolderSaysWhereTheFolderIsWhenNothingOpensIt)
{
    std::vector<std::string> launched;
    // Returning false reports that nothing could be started, which is the case where the dialog
    // has to name the folder in a message instead.
    const VtLauncherHook previous = VtSetLauncherHook([&](const std::string& path) {
        launched.push_back(path);
        return false;
    });
    Open({""});
    Click(SettingsDialog::kOpenFolderId);
    // Put back before the first assertion, because the hook refers to a local vector and TearDown
    // does not reset it. A failed ASSERT would otherwise leave it behind for later tests.
    VtSetLauncherHook(previous);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(messages, (std::vector<std::string>{"No program could be started to open folders. The models folder is " +
                                                  launched[0] + "."}));
}

// A fresh install's listed connection shows as listed without a key until it has one.
TEST_F(SettingsDialogTest, TheFreshInstallConnectionIsListedWithoutAKeyUntilItHasOne)
{
    EndpointStore store(vt_test::MakeTempDir("fresh") + "/endpoints.json");
    // There is no file at this path yet, and loading then succeeds with one connection already in
    // the list.
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.endpoints.size(), 1u);
    auto backend = secrets_backend::MakeMemoryBackend();
    SecretsStore secrets(vt_test::MakeTempDir("keys") + "/secrets.json", *backend);
    // Builds the dialog without showing it or pumping events, so the providers line must be
    // complete when the constructor returns.
    const auto open = [&] {
        dialog = std::make_unique<SettingsDialog>(nullptr, "", "", "dark", 16384, 14, false, true, true, false, theme,
                                                  &secrets, &store);
        return dialog->ProvidersText()->GetLabel();
    };
    EXPECT_EQ(open(), "1 AI provider listed, no key yet");
    const EndpointStore::Endpoint& seeded = store.endpoints.front();
    // The key goes under the names the connection itself carries, which is where the dialog looks
    // it up; the next dialog then counts it as configured.
    secrets.SetSecret(seeded.secret_provider, seeded.secret_key, "sk-test");
    EXPECT_EQ(open(), "1 AI provider configured");
}

TEST_F(SettingsDialogTest, NoConnectionStoreSaysSo)
{
    // With no store there is nothing to list, so the button must end in a message and never reach
    // this runner.
    SettingsDialog::providerListRunner = [](wxWindow*, EndpointStore*, SecretsStore*, const ThemeData*,
                                            std::string&) {
        ADD_FAILURE() << "the list must not open";
        return false;
    };
    auto& d = Open({""});
    EXPECT_EQ(d.ProvidersText()->GetLabel(), "No AI providers configured");
    Click(SettingsDialog::kManageProvidersId);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Connection settings are not available. Restart Vantorell and try again."}));
    EXPECT_FALSE(d.Accepted());
}

TEST_F(SettingsDialogTest, ModelDialogsRefillTheList)
{
    int downloads = 0;
    // Takes the place of showing a nested dialog. For the downloader it writes a fifth file and
    // sets anyDownloaded, but still returns Cancel, so the refill has to follow from that member
    // and not from the return code.
    VtSetShowModalHook([&](wxDialog& nested) {
        if (auto* download = dynamic_cast<ModelDownloaderDialog*>(&nested)) {
            ++downloads;
            vt_test::WriteFile(models + "/delta.gguf", "GGUF");
            download->anyDownloaded = true;
        }
        return static_cast<int>(wxID_CANCEL);
    });
    auto& d = Open({models + "/alpha.gguf"});
    EXPECT_EQ(d.ModelListPaths().size(), 4u);
    Click(SettingsDialog::kDownloadId);
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(d.ModelListPaths().size(), 5u);
    // Refilling the list keeps the conversation's model selected.
    EXPECT_EQ(SelectedPath(), models + "/alpha.gguf");

    std::vector<std::string> managed;
    SettingsDialog::manageModelsRunner = [&](wxWindow*, const ThemeData*, const std::string& loaded,
                                             const std::string& conversation) {
        managed = {loaded, conversation};
        // Removes one of the five files behind the dialog's back; the count of 4 below shows that
        // the list is read again once the runner returns.
        wxRemoveFile(wxString::FromUTF8(models + "/beta.gguf"));
    };
    Click(SettingsDialog::kManageModelsId);
    EXPECT_EQ(managed, (std::vector<std::string>{"", models + "/alpha.gguf"}));
    EXPECT_EQ(d.ModelListPaths().size(), 4u);
}

TEST_F(SettingsDialogTest, SizeFollowsTheDisplay)
{
    // 9/10 of 667 is 600.3, which just reaches the minimum width of 600.
    display = wxSize(667, 1000);
    EXPECT_EQ(Open({""}).GetSize().GetWidth(), 600);
    // Here 9/10 of the width would be 1440, yet the dialog stops at 720. The height limit would be
    // 2700, well above what the content needs, so the measured height is the natural one.
    display = wxSize(1600, 3000);
    const int natural = Open({""}).GetSize().GetHeight();
    EXPECT_EQ(dialog->GetSize().GetWidth(), 720);
    EXPECT_EQ(dialog->GetMinSize(), wxSize(600, 480));
    display = wxSize(1600, 700);
    EXPECT_EQ(Open({""}).GetSize().GetHeight(), 630);  // 9/10 of the display: the page scrolls
    // Shows that the 630 above really was a limit: without this, a dialog whose content happened
    // to be that low would pass as well.
    EXPECT_GT(natural, 630);
    EXPECT_LT(natural, 2700);
}

// The real modal loop: a timer drags the font slider and presses OK.
TEST_F(SettingsDialogTest, RealModalRunReturnsTheChosenFontSize)
{
    SettingsDialog d(nullptr, models + "/alpha.gguf", "", "dark", 16384, 14, false, true, true, false, theme,
                     nullptr, nullptr);
    wxTimer timer;
    int step = 0;
    // The modal call below blocks this function, so the user's part has to run from timer events
    // inside the modal loop.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        TickSlider* slider = d.FontSlider();
        const int w = slider->GetClientSize().GetWidth();
        const auto send = [&](wxEventType type, int index) {
            wxMouseEvent event(type);
            event.SetEventObject(slider);
            event.m_x = tick_geometry::TickX(w, static_cast<int>(slider->TickCount()), index);
            event.m_y = 16;
            event.m_leftDown = type != wxEVT_LEFT_UP;
            slider->GetEventHandler()->ProcessEvent(event);
        };
        // A timer event that arrives before the dialog is modal is passed over, since OK must end
        // a running loop; the next one tries again.
        if (!d.IsModal())
            return;
        ++step;
        // Presses on tick 2 (14 pt), drags over tick 5 (18 pt) and lets go on tick 6 (20 pt).
        send(wxEVT_LEFT_DOWN, 2);
        send(wxEVT_MOTION, 5);
        send(wxEVT_MOTION, 6);
        send(wxEVT_LEFT_UP, 6);
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(d.FindWindow(wxID_OK));
        d.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
        // Without this a further timer event could repeat the drag; the step count of 1 checks
        // that it ran once.
        timer.Stop();
    });
    timer.Start(100);
    EXPECT_EQ(VtShowModalWithScrim(nullptr, &d, false), wxID_OK);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(d.GetFontSize(), 20);
    EXPECT_TRUE(d.GetChanged().fontSize);
    EXPECT_FALSE(d.GetChanged().contextLength);
}

}  // namespace

// A wheel turned over a closed drop-down scrolls the page and leaves the choice alone.
TEST_F(SettingsDialogTest, WheelOverADropDownScrollsThePage)
{
    // A low display makes the page taller than the dialog, so there is something to scroll.
    display = wxSize(1600, 700);
    SettingsDialog& d = Open({"", "dark"});
    // The model list is tried with nothing selected, so the wheel must not pick a first entry
    // there either.
    for (wxChoice* choice : {d.ThemeList(), d.ModelList()}) {
        const int selected = choice->GetSelection();
        int x = 0, before = 0, after = 0;
        // Starts away from the top, so that the position before the wheel is known to be a
        // scrolled one.
        d.Page()->Scroll(0, 10);
        d.Page()->GetViewStart(&x, &before);
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(choice);
        wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        // One notch towards the user: -120 / 120 = -1 notch of 3 lines, so the page moves 3 units
        // down, for example from 10 to 13.
        wheel.m_wheelDelta = 120;
        wheel.m_wheelRotation = -120;
        wheel.m_linesPerAction = 3;
        const bool handled = choice->GetEventHandler()->ProcessEvent(wheel);
        d.Page()->GetViewStart(&x, &after);
        // The event has to count as handled, or it would go on to the drop-down's own wheel
        // handling, which can change the choice.
        EXPECT_TRUE(handled);
        EXPECT_EQ(after, before + 3);
        EXPECT_EQ(choice->GetSelection(), selected);
    }
}
