// The AI provider list and editor on a real display, against the stand-in llama-server on
// 127.0.0.1: adding a local server, a keyed custom provider, saving, and the list's key column.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "app/base/gui/os_services.h"
#include "app/base/secrets_backend.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/providers/key_display.h"
#include "dialogs/providers/provider_presets.h"
#include "tests/dialogs/providers/gui/editor_input.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/inference/standin_server.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

using namespace vt_provider_test;

// Adds scripted answers for question boxes to the shared fixture. A test either builds an editor
// directly and clicks its controls, or installs a runner with SetEndpointEditRunner and lets the
// code under test open the editor. Results are then read back through a second store on the same
// file, so that what reached the disk is checked and not just what is in memory.
class ProviderDialogsTest : public ProviderDialogFixture {
protected:
    void SetUp() override
    {
        ProviderDialogFixture::SetUp();
        // Records the text of a question and answers it from the front of questionAnswers. With
        // {wxID_YES, wxID_NO} queued, the first question gets wxID_YES, the second wxID_NO, and a
        // third gets wxID_CANCEL because the queue is empty. An unplanned question therefore
        // cancels instead of blocking the test on a real box.
        previousQuestion = VtSetQuestionHook([this](const VtQuestionRequest& r) {
            questions.push_back(r.message.utf8_string());
            // Copied out before the erase below, which shifts the remaining answers forward.
            const int answer = questionAnswers.empty() ? wxID_CANCEL : questionAnswers.front();
            if (!questionAnswers.empty())
                questionAnswers.erase(questionAnswers.begin());
            return answer;
        });
    }
    void TearDown() override
    {
        // The runners installed by the tests capture test locals by reference, and those are gone
        // by now. Clearing the runner keeps a later test from calling into them. The base TearDown
        // runs last, in the reverse order of SetUp.
        SetEndpointEditRunner({});
        VtSetQuestionHook(previousQuestion);
        ProviderDialogFixture::TearDown();
    }

    std::vector<std::string> questions;
    std::vector<int> questionAnswers;
    VtQuestionHook previousQuestion;
};

}  // namespace

// Follows the whole path from the list's Add button through the editor to the file. The runner's
// body executes inside the Click on kAddId further down, so the checks after that click see a
// finished editor.
TEST_F(ProviderDialogsTest, AddsTheRunningLocalServerFromTheListAndUsesItsModel)
{
    vt_test::StandInServer server;
    ASSERT_TRUE(server.ready());
    EndpointsDialog list(nullptr, endpoints.get(), secrets.get(), &theme);
    list.Show();
    // Takes the place of showing the editor modally: it drives the editor and hands back its
    // return code, which the list then acts on. The checks in here are EXPECT and not ASSERT,
    // because a failing ASSERT returns without a value and this lambda has to return an int.
    SetEndpointEditRunner([&](EndpointEditDialog& editor) {
        editor.Show();
        EXPECT_EQ(editor.GetTitle(), "Add AI provider");
        EXPECT_EQ(Label(editor.MainButton()), "Connect");
        EXPECT_FALSE(editor.SaveButton()->IsShown());
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !editor.ScanRunning(); }));
        // The slash typed after the address must not be stored: the saved base_url is compared
        // with the plain BaseUrl() at the end.
        Type(editor.BaseUrlField(), server.BaseUrl() + "/");
        Click(editor.MainButton());
        EXPECT_TRUE(vt_test::PumpUntil([&] { return editor.Connected(); }));
        // The one model of a keyless server is ticked with the size the server reports.
        EXPECT_EQ(editor.ListedIds(), std::vector<std::string>{"/models/tiny.gguf"});
        EXPECT_TRUE(editor.ModelList()->IsChecked(0));
        EXPECT_EQ(Flat(editor.ModelStatusLine()),
                  "\u2713 127.0.0.1:" + std::to_string(server.port()) + " answered. No key used.");
        // The field shows the size in units of 1024, so 4096 tokens read as 4K; the stored
        // context_limit is checked as the full 4096 below.
        EXPECT_EQ(editor.ContextField()->GetValue(), "4K");
        EXPECT_EQ(Label(editor.MainButton()), "Save and use Tiny.gguf");
        EXPECT_TRUE(editor.SaveButton()->IsShown());
        Click(editor.MainButton());
        return editor.GetReturnCode();
    });
    Click(list.FindWindow(EndpointsDialog::kAddId));
    EXPECT_EQ(list.GetReturnCode(), wxID_OK);
    // The choice is "remote:", the provider id, a slash and the model id. This model id itself
    // starts with a slash, hence the two in a row after local_server.
    EXPECT_EQ(list.ChosenModel(), "remote:local_server//models/tiny.gguf");

    EndpointStore reread(dir + "/endpoints.json");
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* saved = reread.FindEndpoint("local_server");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->base_url, server.BaseUrl());
    EXPECT_EQ(saved->auth_scheme, EndpointStore::AuthScheme::kNone);
    ASSERT_EQ(saved->models.size(), 1u);
    EXPECT_EQ(saved->models[0].context_limit, 4096);
    EXPECT_TRUE(saved->models[0].show_in_picker);
}

// Two editors share one server that demands a key. The first tries a wrong key, then the right
// one, and saves; the second starts from the saved provider with an empty key field and has to
// find the key by itself.
TEST_F(ProviderDialogsTest, CustomProviderWithAKeyIsStoredAndTheStoredKeyIsSentAgain)
{
    // The length matters for the mask checked later: a key this long shows its first six and last
    // four characters, while a short one is hidden completely.
    const std::string key = "sk-planted-key-0123456789-abcdefghijklmn";  // 40 bytes
    ASSERT_EQ(key.size(), 40u);
    vt_test::StandInServer server(R"({"request_log":"@LOG@"})", {"--api-key", key});
    ASSERT_TRUE(server.ready());
    {
        // The preset is given twice, as the record to start from and as the tab to select, and the
        // two must agree. The block ends the editor's life before the files are read again.
        EndpointEditDialog editor(nullptr, "Add AI provider", MakeProviderPreset(2), secrets.get(), theme, true,
                                  endpoints.get(), "", 2);
        editor.Show();
        Type(editor.NameField(), "My Stand In");
        // The id follows the typed name: lower case, with the spaces turned into underscores.
        EXPECT_EQ(editor.IdField()->GetValue(), "my_stand_in");
        Type(editor.KeySetField(), "standin");
        Type(editor.BaseUrlField(), server.BaseUrl());
        // A wrong key first: the rejection opens the key entry and never shows the key.
        Type(editor.ApiKeyField(), "sk-wrong-key-for-this-server-000000000");
        Click(editor.MainButton());
        // Waits for the fetch to end and not for Connected(), since a rejected key leaves the
        // editor unconnected and that wait would run into its timeout.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor.FetchRunning(); }));
        EXPECT_EQ(Flat(editor.ModelStatusLine()), "\u2717 The key was rejected. Replace it on the left.");
        // The offset counts bytes: the cross mark takes three in UTF-8 and the space after it one,
        // so the text starts at 4.
        EXPECT_EQ(editor.LastFetchStatus().find("Key check failed (HTTP 401 Unauthorized"), 4u);  // after the mark
        EXPECT_FALSE(editor.Connected());

        Type(editor.ApiKeyField(), key);
        EXPECT_FALSE(editor.KeyCard()->IsShown());  // nothing is saved yet: only the masked field holds it
        Click(editor.MainButton());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return editor.Connected(); }));
        EXPECT_EQ(Flat(editor.ModelStatusLine()),
                  "\u2713 Catalog loaded. This service doesn't confirm keys separately; Test model checks it.");
        ASSERT_EQ(editor.ListedIds().size(), 1u);
        // With a key in use the single model is listed but left unticked, unlike the keyless
        // server's model in the test above. It has to be ticked by hand before it counts as being
        // in the picker.
        EXPECT_FALSE(editor.ModelList()->IsChecked(0));
        Tick(editor, 0);
        EXPECT_EQ(editor.LastFetchStatus(), "1 model in your picker. Click a row to add it, untick to remove it.");
        // The model test passes a chat and a tool round trip with the typed key.
        Click(editor.TestButton());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor.TestRunning(); }));
        EXPECT_EQ(Label(editor.TestStatusText()).rfind("\u2713 Chat ", 0), 0u) << Label(editor.TestStatusText());
        EXPECT_EQ(Label(editor.TestDetailText()).rfind("\u2713 Tool call ", 0), 0u) << Label(editor.TestDetailText());
        // The casts give the braced list a single element type, so controls of different classes
        // can share the loop. Tooltips are searched as well as labels, because a shortened label
        // may carry its full text there.
        for (wxWindow* w : {(wxWindow*)editor.FetchStatusLine(), (wxWindow*)editor.ModelStatusLine(),
                            (wxWindow*)editor.KeyCardMask(), (wxWindow*)editor.TestStatusText(),
                            (wxWindow*)editor.TestDetailText()}) {
            EXPECT_EQ(Label(w).find(key), std::string::npos);
            EXPECT_EQ(w->GetToolTipText().utf8_string().find(key), std::string::npos);
        }
        // Save stores the provider without switching to a model, so ChosenModel() stays empty
        // here, while the main button would have filled it.
        Click(editor.SaveButton());
        EXPECT_EQ(editor.GetReturnCode(), wxID_OK);
        EXPECT_TRUE(editor.ChosenModel().empty());
    }
    SecretsStore reread(dir + "/secrets.json", *backend);
    ASSERT_TRUE(reread.Load());
    // The key is filed under the key set "standin" and not under the provider id "my_stand_in";
    // the provider points to it through secret_provider.
    EXPECT_EQ(reread.GetSecret("standin", "api_key"), key);
    EndpointStore savedStore(dir + "/endpoints.json");
    ASSERT_TRUE(savedStore.Load());
    ASSERT_NE(savedStore.FindEndpoint("my_stand_in"), nullptr);
    EXPECT_EQ(savedStore.FindEndpoint("my_stand_in")->secret_provider, "standin");

    // Reopened for editing with an empty key field: the stored key is sent, also as a
    // reference to an environment variable.
    ::setenv("VT_PROVIDER_TEST_KEY", key.c_str(), 1);
    // Replaces the stored value with the variable's name, so the second editor can send the right
    // key only by resolving the reference. The log length is taken next, to leave the first
    // editor's requests out of the count.
    secrets->SetSecretEnvRef("standin", "api_key", "VT_PROVIDER_TEST_KEY");
    const size_t before = server.RequestLog().size();
    {
        EndpointEditDialog editor(nullptr, "Edit AI provider", *endpoints->FindEndpoint("my_stand_in"), secrets.get(),
                                  theme, false, endpoints.get(), "", -1);
        editor.Show();
        EXPECT_EQ(editor.ApiKeyField()->GetValue(), "");
        EXPECT_TRUE(editor.KeyCard()->IsShown());
        // Six characters, eight dots, four characters. Thirty of the forty are hidden behind the
        // eight dots, so the mask does not give away the key's length.
        EXPECT_EQ(Label(editor.KeyCardMask()), "sk-pla\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022klmn");
        EXPECT_FALSE(editor.PresetButton(4)->IsEnabled());
        EXPECT_TRUE(editor.PresetButton(2)->IsEnabled());
        // Nothing has been clicked in this editor: when opened on a saved provider it loads the
        // model list on its own with the stored key.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return Flat(editor.ModelStatusLine()).rfind("\u2713 ", 0) == 0; }))
            << Flat(editor.ModelStatusLine());
        EXPECT_EQ(Label(editor.MainButton()), "Save and use Tiny.gguf");
        Click(editor.TestButton());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor.TestRunning(); }));
        EXPECT_EQ(Label(editor.TestDetailText()).rfind("\u2713 Tool call ", 0), 0u) << editor.LastFetchStatus();
    }
    // Both the model list and the three test requests carried the stored key.
    const std::string log = server.RequestLog().substr(before);
    int chats = 0;
    for (size_t at = log.find("/v1/chat/completions"); at != std::string::npos;
         at = log.find("/v1/chat/completions", at + 1)) {
        // Widens the match to its whole log line, so the key is looked for in the same request as
        // the path. On the first line rfind finds no newline and returns npos, and adding 1 wraps
        // that to 0, the start of the log. A last line without a newline also works, as substr
        // stops at the end of the text.
        const size_t lineEnd = log.find('\n', at);
        const size_t lineStart = log.rfind('\n', at) + 1;
        chats += log.substr(lineStart, lineEnd - lineStart).find("Bearer " + key) != std::string::npos;
    }
    EXPECT_EQ(chats, 3);
    EXPECT_NE(log.find("Bearer " + key), std::string::npos);
    ::unsetenv("VT_PROVIDER_TEST_KEY");
}

// Walks one editor through three footer states: a ticked model highlighted, the same model
// unticked, and the text view.
TEST_F(ProviderDialogsTest, FooterFollowsTheEditorState)
{
    EndpointStore::Endpoint record = MakeProviderPreset(4);
    EndpointStore::Model model;
    model.id = "m1";
    model.display_name = "A model name of thirty-seven chars xx";
    ASSERT_EQ(model.display_name.size(), 37u);
    record.models = {model};
    endpoints->endpoints = {record};
    EndpointEditDialog editor(nullptr, "Edit AI provider", record, secrets.get(), theme, false, endpoints.get(), "", -1);
    editor.Show();
    // Editing: Save is shown and the main button names the highlighted, ticked model, cut.
    EXPECT_TRUE(editor.SaveButton()->IsShown());
    // The 37-character name is cut to its first 25 characters plus an ellipsis.
    EXPECT_EQ(Label(editor.MainButton()), "Save and use A model name of thirty-se\u2026");
    EXPECT_EQ(editor.PresetButton(4)->GetForegroundColour(), theme.textOnAccent);
    // ColourRoles() gives pointers to colour members. The index binds tighter than .*, so entry 23
    // is picked first and then read from this theme. Reordering that table changes which colour is
    // expected here.
    EXPECT_EQ(editor.PresetButton(0)->GetForegroundColour(), theme.*ThemeData::ColourRoles()[23]);
    // Unticked: the main button asks for a checked model.
    editor.ModelList()->Check(0, false);
    // Check() changes the box without sending an event, so the editor would not notice. The event
    // is built by hand, with the row number in its int as a real click would have it.
    wxCommandEvent untick(wxEVT_CHECKLISTBOX, editor.ModelList()->GetId());
    untick.SetInt(0);
    editor.ModelList()->GetEventHandler()->ProcessEvent(untick);
    EXPECT_EQ(Label(editor.MainButton()), "Save and use model");
    EXPECT_FALSE(editor.MainButton()->IsEnabled());
    EXPECT_EQ(editor.MainButton()->GetToolTipText(),
              "Highlight a checked model to enable. Save keeps the list without switching.");

    // The text editor: the main button is usable; typed models are saved with the provider.
    Click(editor.EditAsTextButton());
    EXPECT_TRUE(editor.ModelText()->IsShown());
    EXPECT_EQ(Label(editor.EditAsTextButton()), "Show model list");
    EXPECT_EQ(Label(editor.MainButton()), "Save and use model");
    // The text view has no row to highlight, so the button is enabled here although the same label
    // was disabled a moment ago.
    EXPECT_TRUE(editor.MainButton()->IsEnabled());
    // One model a line: an id, optionally with a quoted display name after "=", or with a flag in
    // brackets. The first line renames the existing m1, the second adds a model without tools.
    editor.ModelText()->SetValue("m1 = \"Kept\"\ntyped-model [no-tools]\n");
    Click(editor.SaveButton());
    EXPECT_EQ(editor.GetReturnCode(), wxID_OK);
    EndpointStore reread(dir + "/endpoints.json");
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* saved = reread.FindEndpoint("local_server");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->models.size(), 2u);
    EXPECT_EQ(saved->models[0].display_name, "Kept");
    EXPECT_EQ(saved->models[1].id, "typed-model");
    EXPECT_TRUE(saved->models[1].no_tools);
}

// One provider for each of four key states, then a deletion that cannot be saved.
TEST_F(ProviderDialogsTest, ListShowsKeyStatesAndPickerModelsAndRestoresAFailedDeletion)
{
    EndpointStore::Endpoint keyed = MakeProviderPreset(0);
    EndpointStore::Model shown, hidden;
    shown.id = "a";
    shown.display_name = "Shown";
    hidden.id = "b";
    hidden.display_name = "Hidden";
    hidden.show_in_picker = false;
    keyed.models = {shown, hidden};
    EndpointStore::Endpoint envKey = MakeProviderPreset(1);
    EndpointStore::Endpoint local = MakeProviderPreset(4);
    EndpointStore::Endpoint plan = MakeProviderPreset(3);
    secrets->SetSecret("openai", "api_key", "sk-x");
    secrets->SetSecretEnvRef("openrouter", "api_key", "VT_UNSET_VARIABLE_FOR_TEST");
    ::unsetenv("VT_UNSET_VARIABLE_FOR_TEST");
    // The order here is the row order of the list and must match states[] below: a stored key, a
    // reference to an unset variable, a server without a key, and a sign-in plan.
    endpoints->endpoints = {keyed, envKey, local, plan};
    EndpointsDialog list(nullptr, endpoints.get(), secrets.get(), &theme);
    list.Show();
    ASSERT_EQ(list.List()->GetItemCount(), 4);
    const char* states[] = {"Saved", "Needs API key", "Not required", "ChatGPT: sign in needed"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.List()->GetItemText(i, 1).utf8_string(), states[i]);
    EXPECT_EQ(list.List()->GetItemText(0, 2), "Shown");
    // No row is selected yet, so there is nothing to edit.
    EXPECT_FALSE(list.FindWindow(EndpointsDialog::kEditId)->IsEnabled());

    // The store's file lies under a regular file: saving fails and the provider comes back.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/blocker", "x"));
    // A path below a regular file cannot be created even by a user with full rights, which makes
    // this failure more dependable than removing write permission. The providers are copied in
    // from memory because there is no file to load.
    EndpointStore blocked(dir + "/blocker/endpoints.json");
    blocked.endpoints = endpoints->endpoints;
    EndpointsDialog failing(nullptr, &blocked, secrets.get(), &theme);
    // Row 2 is the local provider, whose id the last check looks up.
    failing.List()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(failing.FindWindow(EndpointsDialog::kDeleteId));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Could not save the deletion. The connection was restored.");
    EXPECT_NE(blocked.FindEndpoint("local_server"), nullptr);
}

TEST_F(ProviderDialogsTest, SetupRefusesUnknownKeysAndOpensASavedLocalServer)
{
    // Starts non-empty to show that a refused call clears the result and does not leave an old
    // choice behind.
    std::string result = "stale";
    EXPECT_FALSE(VtShowAIConnectionSetup(nullptr, endpoints.get(), secrets.get(), &theme, "anthropic", "", &result));
    EXPECT_TRUE(result.empty());
    endpoints->endpoints = {MakeProviderPreset(4)};
    std::string title;
    SetEndpointEditRunner([&](EndpointEditDialog& editor) {
        title = editor.GetTitle().utf8_string();
        return int(wxID_CANCEL);
    });
    EXPECT_FALSE(VtShowAIConnectionSetup(nullptr, endpoints.get(), secrets.get(), &theme, "local", "", &result));
    EXPECT_EQ(title, "Set up AI provider");
}

TEST_F(ProviderDialogsTest, UnreadableStoresAskRetryStartFreshOrCancel)
{
    // Sets the state of a failed load directly on the store, so this half needs no damaged file.
    endpoints->saving_disabled = true;
    endpoints->load_error = "bad JSON";
    // Cancel: the key store is not examined.
    questionAnswers = {wxID_CANCEL};
    EXPECT_FALSE(VtEnsureConnectionStoresWritable(nullptr, endpoints.get(), secrets.get()));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("couldn't load your saved connections:\n"), std::string::npos);
    EXPECT_NE(questions[0].find("bad JSON.\n\n"), std::string::npos);
    EXPECT_NE(questions[0].find("No copy could be made, so Start Fresh would replace the only copy.\n"),
              std::string::npos);
    // Start Fresh: saving allowed again.
    questions.clear();
    endpoints->unreadable_copy_path = dir + "/endpoints.json.unreadable-1.bak";
    // In this question wxID_YES stands for Retry, wxID_NO for Start Fresh and wxID_CANCEL for
    // Cancel.
    questionAnswers = {wxID_NO};
    EXPECT_TRUE(VtEnsureConnectionStoresWritable(nullptr, endpoints.get(), secrets.get()));
    EXPECT_FALSE(endpoints->saving_disabled);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("A copy was kept at:\n" + dir + "/endpoints.json.unreadable-1.bak\n"),
              std::string::npos);
    // Retry on a file that loads clears the question.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/secrets.json", "not a secrets file"));
    secrets->Load();
    ASSERT_TRUE(secrets->LoadFailed());
    questions.clear();
    // Retry reads the same damaged file again and fails, which brings up the second question;
    // Start Fresh then clears the failed state.
    questionAnswers = {wxID_YES, wxID_NO};
    EXPECT_TRUE(VtEnsureConnectionStoresWritable(nullptr, endpoints.get(), secrets.get()));
    ASSERT_EQ(questions.size(), 2u);  // still unreadable on Retry: asked again
    EXPECT_NE(questions[0].find("API keys"), std::string::npos);
    EXPECT_FALSE(secrets->LoadFailed());
}

TEST(ProviderKeyDisplay, MasksEveryKey)
{
    EXPECT_EQ(MaskedKey(std::string(40, 'k')), "kkkkkk\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022kkkk");
    // Showing ten characters of a 19-character key would leave just nine hidden, so it becomes
    // dots alone. The switch to the partial mask lies somewhere above 19 and at or below 40.
    EXPECT_EQ(MaskedKey(std::string(19, 'k')), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

// A save touches two files, the key store first and the provider store second. The three blocks
// make the first fail, then the second, then have the second refuse, and expect memory and disk to
// be unchanged afterwards.
TEST_F(ProviderDialogsTest, AFailedSaveLeavesBothStoresAsTheyWere)
{
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "custom";
    record.display_name = "Custom provider";
    record.secret_provider = "custom";
    record.base_url = "http://127.0.0.1:9";
    ASSERT_TRUE(vt_test::WriteFile(dir + "/blocker", "x"));

    // The key store cannot be written: the provider is not touched and the key is as before.
    {
        SecretsStore blockedKeys(dir + "/blocker/secrets.json", *backend);
        endpoints->endpoints = {record};
        EndpointEditDialog editor(nullptr, "Edit AI provider", record, &blockedKeys, theme, false, endpoints.get(),
                                  "", -1);
        Type(editor.NameField(), "Renamed");
        Type(editor.ApiKeyField(), "sk-new-key-000000000000000");
        Click(editor.SaveButton());
        EXPECT_EQ(editor.LastFetchStatus(),
                  "Could not save the API key. Connection settings were not changed. Check the data folder is "
                  "writable.");
        // The new key must also be gone from memory, or a later successful save of this store
        // would write it out.
        EXPECT_FALSE(blockedKeys.HasSecret("custom", "api_key"));
        EXPECT_EQ(endpoints->FindEndpoint("custom")->display_name, "Custom provider");
        EXPECT_NE(editor.GetReturnCode(), wxID_OK);
    }
    // The provider store cannot be written: the provider and the previous key come back.
    {
        EndpointStore blockedProviders(dir + "/blocker/endpoints.json");
        blockedProviders.endpoints = {record};
        secrets->SetSecret("custom", "api_key", "sk-old-key-111111111111111");
        EndpointEditDialog editor(nullptr, "Edit AI provider", record, secrets.get(), theme, false, &blockedProviders,
                                  "", -1);
        Type(editor.NameField(), "Renamed");
        Type(editor.ApiKeyField(), "sk-new-key-000000000000000");
        Click(editor.SaveButton());
        EXPECT_EQ(editor.LastFetchStatus(),
                  "Could not save the connection. Previous settings and key were restored. Check the data folder is "
                  "writable.");
        EXPECT_EQ(secrets->GetSecret("custom", "api_key"), "sk-old-key-111111111111111");
        EXPECT_EQ(blockedProviders.FindEndpoint("custom")->display_name, "Custom provider");
        // By the time the provider store fails, the new key may already be in the file. Reading
        // the file through a separate store shows that the old key was put back on disk too, not
        // just in memory.
        SecretsStore onDisk(dir + "/secrets.json", *backend);
        ASSERT_TRUE(onDisk.Load());
        EXPECT_EQ(onDisk.GetSecret("custom", "api_key"), "sk-old-key-111111111111111");
    }
    // A newer version's file is not written over: the editor says why and the file stays as found.
    {
        const std::string path = dir + "/newer-endpoints.json";
        // This file loads normally and its folder is writable; the version number alone makes the
        // store refuse to save. The unknown x_new field is what would be lost, so the file is
        // compared as a whole below.
        const std::string newer = R"({"version": 2, "endpoints": [{"id": "custom", "display_name": "Custom provider", )"
                                  R"("base_url": "http://127.0.0.1:9", "secret_provider": "custom", "x_new": [1]}]})";
        ASSERT_TRUE(vt_test::WriteFile(path, newer));
        EndpointStore newerProviders(path);
        ASSERT_TRUE(newerProviders.Load());
        ASSERT_NE(newerProviders.FindEndpoint("custom"), nullptr);
        EndpointEditDialog editor(nullptr, "Edit AI provider", *newerProviders.FindEndpoint("custom"), secrets.get(),
                                  theme, false, &newerProviders, "", -1);
        Type(editor.NameField(), "Renamed");
        Click(editor.SaveButton());
        EXPECT_EQ(editor.LastFetchStatus(), "The change was not saved: " + path +
                                                " was written by a newer version of Vantorell, and saving over it "
                                                "would lose what that version keeps there. Make the change in the "
                                                "newer version. Previous settings and key were restored.");
        EXPECT_EQ(vt_test::ReadFile(path), newer);
        EXPECT_EQ(newerProviders.FindEndpoint("custom")->display_name, "Custom provider");
    }
}

TEST_F(ProviderDialogsTest, ANewLocalServerEditorFindsTheStandInOnARescanAndSavesIt)
{
    vt_test::StandInServer server;
    ASSERT_TRUE(server.ready());
    const int closed = EndpointEditDialog::ScanPorts().at(0);
    EndpointEditDialog editor(nullptr, "Add AI provider", MakeProviderPreset(4), secrets.get(), theme, true,
                              endpoints.get(), "", 4);
    editor.Show();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Flat(editor.PortsNote()).find("Still looking") != std::string::npos; }));
    wxWindowList children = editor.ServersPanel()->GetChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Flat(children.front()), "None answered on the usual ports.");

    // The server starts meanwhile; the next (silent) rescan finds and picks it.
    EndpointEditDialog::SetScanPorts({closed, server.port()});
    // Runs the timer's handler at once, without waiting for its interval. The closed port is still
    // in the list, so one server is expected and not two.
    editor.FireRescanTimer();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor.Connected(); }));
    ASSERT_EQ(editor.FoundServers().size(), 1u);
    // Fetched again because the rescan replaces the panel's single message with a name line and a
    // detail line.
    children = editor.ServersPanel()->GetChildren();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Label(children.front()), "llama.cpp server");
    EXPECT_EQ(Label(children.back()),
              "127.0.0.1:" + std::to_string(server.port()) + "  \u00b7  1 model  \u00b7  4K context");
    EXPECT_EQ(Flat(editor.ModelStatusLine()),
              "\u2713 llama.cpp server answered on port " + std::to_string(server.port()) + ". No key needed.");
    EXPECT_EQ(editor.BaseUrlField()->GetValue(), server.BaseUrl());
    EXPECT_TRUE(editor.ModelList()->IsChecked(0));
    EXPECT_EQ(editor.ContextField()->GetValue(), "4K");
    EXPECT_EQ(Label(editor.MainButton()), "Save and use Tiny.gguf");
    Click(editor.MainButton());
    EXPECT_EQ(editor.GetReturnCode(), wxID_OK);
    // The id comes from the name of the server that was found, with dot and space as underscores.
    // In the first test a typed address kept the preset's local_server.
    EXPECT_EQ(editor.ChosenModel(), "remote:llama_cpp_server//models/tiny.gguf");
    EndpointStore reread(dir + "/endpoints.json");
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* saved = reread.FindEndpoint("llama_cpp_server");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->display_name, "llama.cpp server");
    EXPECT_EQ(saved->base_url, server.BaseUrl());
    ASSERT_EQ(saved->models.size(), 1u);
    EXPECT_EQ(saved->models[0].context_limit, 4096);
}
