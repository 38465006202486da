// The service keys dialog on a real display: the key editor's checks, add, edit (blank keeps a
// literal, renames), delete, and the warnings that name the AI providers using a key.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/base/gui/os_services.h"
#include "app/base/secrets_backend.h"
#include "dialogs/gui/connections_dialog.h"
#include "inference/endpoint_store.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// Fills the key editor as a user would and presses OK; answers the editor's result.
struct EditorInput {
    std::string provider, key, value;
    bool env = false;
    bool keepProvider = false;  // leave the fields as the dialog filled them
};

// Sends the OK click straight to the button's handler, so the editor's checks run inside this call
// and no modal loop is needed. The result is whatever return code the editor holds afterwards.
int PressOk(ConnectionEditDialog& editor)
{
    // Start from cancel, so that an editor that refuses its input and leaves the code alone reads
    // as cancelled and not as a leftover result.
    editor.SetReturnCode(wxID_CANCEL);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(editor.FindWindow(wxID_OK));
    editor.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
    return editor.GetReturnCode();
}

// The radio choice decides which of the two value fields receives the text: with env set it goes
// into the variable name field, otherwise into the secret field.
void Fill(ConnectionEditDialog& editor, const EditorInput& in)
{
    if (!in.keepProvider) {
        editor.ProviderField()->ChangeValue(wxString::FromUTF8(in.provider));
        editor.KeyField()->ChangeValue(wxString::FromUTF8(in.key));
    }
    (in.env ? editor.EnvRadio() : editor.LiteralRadio())->SetValue(true);
    // Setting a radio button or calling ChangeValue sends no event, so the editor's refresh after
    // a change of kind has to be called by hand.
    editor.UpdateValueLabel();
    (in.env ? editor.EnvField() : editor.SecretField())->ChangeValue(wxString::FromUTF8(in.value));
}

// Runs the real dialog with its modal parts replaced by hooks. A click on Add or Edit reaches the
// runner, which records what the editor was prefilled with, fills it from editorInput and presses
// OK. Message boxes and confirmations are recorded and answered at once, so a click has finished
// its work when Click returns. A test sets editorInput and confirmAnswer first, clicks, then reads
// the recordings, the list and the store.
class ServiceKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = secrets_backend::MakeMemoryBackend();
        secrets = std::make_unique<SecretsStore>(vt_test::MakeTempDir("keys") + "/secrets.json", *backend);
        previousMessage = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            messages.push_back(r);
            return wxOK;
        });
        // The answer is read at the moment of asking, so a test can change confirmAnswer between
        // two clicks.
        previousConfirm = VtSetConfirmHook([this](const VtConfirmRequest& r) {
            confirms.push_back(r);
            return confirmAnswer;
        });
        // The fields are recorded before Fill overwrites them, so the recordings show what the
        // dialog itself put there. Without an editorInput the editor counts as cancelled.
        previousRunner = SetConnectionEditRunner([this](ConnectionEditDialog& editor) {
            seenValueFields.push_back(editor.SecretField()->GetValue().utf8_string());
            seenKeyFields.push_back(editor.KeyField()->GetValue().utf8_string());
            if (!editorInput)
                return int(wxID_CANCEL);
            Fill(editor, *editorInput);
            return PressOk(editor);
        });
        // All four endpoints point at gmail.api_key and differ in name and auth scheme. The
        // warnings are expected to name "My Router" and "nameless" and to leave out "Local"
        // (kNone) and "Plan" (kChatGpt), although those two carry the same key reference.
        EndpointStore::Endpoint keyed;
        keyed.id = "router";
        keyed.display_name = "My Router";
        keyed.secret_provider = "gmail";
        keyed.secret_key = "api_key";
        EndpointStore::Endpoint headerKey = keyed;
        headerKey.id = "nameless";
        // With no display name, the warnings are expected to fall back to the id, "nameless".
        headerKey.display_name.clear();
        headerKey.auth_scheme = EndpointStore::AuthScheme::kXApiKey;
        EndpointStore::Endpoint keyless = keyed;
        keyless.display_name = "Local";
        keyless.auth_scheme = EndpointStore::AuthScheme::kNone;
        EndpointStore::Endpoint plan = keyed;
        plan.display_name = "Plan";
        plan.auth_scheme = EndpointStore::AuthScheme::kChatGpt;
        endpoints.endpoints = {keyed, keyless, headerKey, plan};
        dialog = new ConnectionsDialog(nullptr, secrets.get(), &theme, &endpoints);
        dialog->Show();
    }
    void TearDown() override
    {
        // Destroy only queues a top-level window for deletion. Pumping events gives it the chance
        // to go while the store, theme and endpoints it was handed are still alive.
        dialog->Destroy();
        vt_test::PumpEvents(10);
        // The installed hooks capture this fixture, so the previous ones must be back before it is
        // destroyed.
        VtSetMessageBoxHook(previousMessage);
        VtSetConfirmHook(previousConfirm);
        SetConnectionEditRunner(previousRunner);
    }
    // The event goes directly to the button's handler, which runs even if the button is disabled;
    // tests that care about the enabled state check IsEnabled themselves.
    void Click(int id)
    {
        wxCommandEvent click(wxEVT_BUTTON, id);
        wxWindow* button = dialog->FindWindow(id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // Pumps events after selecting, so that handlers of the selection change have run before the
    // next click.
    void Select(int row)
    {
        dialog->List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        vt_test::PumpEvents(10);
    }
    std::string Cell(int row, int column) const { return dialog->List()->GetItemText(row, column).utf8_string(); }

    ThemeData theme = ThemeManager::GetDarkTheme();
    // Declared before secrets because the store is built on a reference to it: members are
    // destroyed in reverse order, so the store goes first.
    std::unique_ptr<secrets_backend::Backend> backend;
    std::unique_ptr<SecretsStore> secrets;
    EndpointStore endpoints;
    ConnectionsDialog* dialog = nullptr;
    std::optional<EditorInput> editorInput;
    int confirmAnswer = wxYES;
    std::vector<VtMessageBoxRequest> messages;
    std::vector<VtConfirmRequest> confirms;
    std::vector<std::string> seenValueFields, seenKeyFields;
    VtMessageBoxHook previousMessage;
    VtConfirmHook previousConfirm;
    ConnectionEditRunner previousRunner;
};

}  // namespace

TEST_F(ServiceKeysTest, KeyEditorRefusesBadInputWithItsMessages)
{
    struct Case {
        EditorInput in;
        // Null where just the caption is compared.
        const char* message;
        const char* caption;
    } cases[] = {
        {{"", "api_key", "v"}, "Provider name is required.", "Missing field"},
        {{"gmail", "", "v"}, "Key name is required.", "Missing field"},
        {{"Gmail", "api_key", "v"},
         "Provider name must use lowercase letters, numbers, and underscores only.\n\nExample: gmail",
         "Invalid provider name"},
        {{"g-mail", "api_key", "v"}, nullptr, "Invalid provider name"},
        {{"g mail", "api_key", "v"}, nullptr, "Invalid provider name"},
        {{"gmail", "Api", "v"},
         "Key name must use lowercase letters, numbers, and underscores only.\n\nExample: api_key",
         "Invalid key name"},
        {{"gmail", "api_key", ""}, "API key value is required.", "Missing field"},
        {{"gmail", "api_key", "", true}, "Environment variable name is required.", "Missing field"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a count of one means this case raised exactly one message.
        messages.clear();
        editorInput = c.in;
        Click(ConnectionsDialog::kAddId);
        ASSERT_EQ(messages.size(), 1u) << c.in.provider << "/" << c.in.key;
        if (c.message) {
            EXPECT_EQ(messages[0].message.utf8_string(), c.message);
        }
        EXPECT_EQ(messages[0].caption.utf8_string(), c.caption);
        // A refused entry must not reach the list.
        EXPECT_EQ(dialog->List()->GetItemCount(), 0);
    }
    EXPECT_EQ(seenKeyFields.at(0), "api_key");  // the add flow proposes the usual key name
}

TEST_F(ServiceKeysTest, AddsShowsMaskedAndAsksBeforeReplacing)
{
    // The spaces round the value are expected to be trimmed before it is stored.
    editorInput = EditorInput{"gmail", "api_key", "  sk-secret-value  "};
    Click(ConnectionsDialog::kAddId);
    ASSERT_EQ(dialog->List()->GetItemCount(), 1);
    // Eight bullets stand for a secret of fifteen characters, so the mask does not give away its
    // length.
    EXPECT_EQ(Cell(0, 2), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(secrets->GetSecret("gmail", "api_key"), "sk-secret-value");
    EXPECT_TRUE(dialog->FindWindow(ConnectionsDialog::kEditId)->IsEnabled());

    confirmAnswer = wxNO;
    editorInput = EditorInput{"gmail", "api_key", "other"};
    Click(ConnectionsDialog::kAddId);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].caption, "Replace existing connection?");
    EXPECT_EQ(confirms[0].message, "A connection named gmail.api_key already exists. Replace it?");
    // Answering no leaves the first value in place; "other" is dropped.
    EXPECT_EQ(secrets->GetSecret("gmail", "api_key"), "sk-secret-value");
}

TEST_F(ServiceKeysTest, BlankValueKeepsALiteralAcrossARenameAndWarnsKeyedProvidersOnly)
{
    secrets->SetSecret("gmail", "api_key", "sk-kept");
    // The key was written to the store behind the dialog's back, so the list has to be rebuilt to
    // show it. No row is selected afterwards, hence the disabled Edit button.
    dialog->RebuildList({}, {});
    dialog->UpdateButtonState();
    EXPECT_FALSE(dialog->FindWindow(ConnectionsDialog::kEditId)->IsEnabled());
    Select(0);
    // New provider and key names with a blank value: the entry should move to mail.token and keep
    // "sk-kept". The rename goes through because confirmAnswer starts as wxYES.
    editorInput = EditorInput{"mail", "token", ""};
    Click(ConnectionsDialog::kEditId);
    EXPECT_EQ(seenValueFields.at(0), "");  // the stored literal is never shown
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].caption, "Key in use");
    EXPECT_EQ(confirms[0].message.utf8_string(),
              "gmail.api_key is the API key for My Router, nameless. Renaming it means My Router, nameless can't "
              "find its key until you edit it under AI providers.\n\nRename anyway?");
    EXPECT_FALSE(secrets->HasSecret("gmail", "api_key"));
    EXPECT_EQ(secrets->GetSecret("mail", "token"), "sk-kept");

    // Switching the literal to a reference needs a variable name; with one it is stored as such.
    Select(0);
    // The names stay as they are and the value changes from a literal to a variable name.
    editorInput = EditorInput{"mail", "token", "MAIL_TOKEN", true};
    Click(ConnectionsDialog::kEditId);
    SecretsStore::SecretEntry entry;
    ASSERT_TRUE(secrets->TryGetSecretEntry("mail", "token", entry));
    EXPECT_EQ(entry.kind, 1);
    EXPECT_EQ(Cell(0, 2), "$env:MAIL_TOKEN");
}

TEST_F(ServiceKeysTest, DeleteNamesItsProvidersAndRespectsCancel)
{
    secrets->SetSecret("gmail", "api_key", "sk-1");
    secrets->SetSecret("other", "api_key", "sk-2");
    dialog->RebuildList({}, {});
    Select(0);
    confirmAnswer = wxNO;
    Click(ConnectionsDialog::kDeleteId);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].message.utf8_string(),
              "Delete gmail.api_key?\n\nThis is the API key for My Router, nameless. Its models stop working until "
              "you add a key again.");
    EXPECT_TRUE(secrets->HasSecret("gmail", "api_key"));
    confirmAnswer = wxYES;
    Select(1);
    Click(ConnectionsDialog::kDeleteId);
    // No endpoint refers to other.api_key, so the question carries no provider warning.
    // Confirmations accumulate, which makes this the second one.
    EXPECT_EQ(confirms[1].message, "Delete other.api_key?");
    EXPECT_FALSE(secrets->HasSecret("other", "api_key"));
    EXPECT_EQ(dialog->List()->GetItemCount(), 1);
    // The remaining row is not selected after the deletion, so Delete must be disabled until the
    // user picks one.
    EXPECT_FALSE(dialog->FindWindow(ConnectionsDialog::kDeleteId)->IsEnabled());
}
