// Keys go only where the user sent them, checked against loopback servers that log every request
// head: a saved key is not sent to a changed address until the user confirms it, a new provider
// keeps its key under its own id, and deleting a provider takes its key along.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <memory>

#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/providers/provider_presets.h"
#include "tests/dialogs/providers/gui/editor_input.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/local_web_server.h"

namespace {

using namespace vt_provider_test;

// A model server that answers every request with one model and keeps the request heads.
struct LoggingServer {
    LoggingServer()
    {
        server.Route("*", [](vt_test::WebExchange& x) {
            x.Respond(200, "Content-Type: application/json\r\n", R"({"object":"list","data":[{"id":"m1"}]})");
        });
    }
    // Requests that carried `key` in any header.
    int RequestsWith(const std::string& key) const
    {
        int count = 0;
        for (const vt_test::LocalWebServer::Seen& seen : server.Requests())
            count += seen.head.find(key) != std::string::npos;
        return count;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    vt_test::LocalWebServer server;
};

const std::string kKey = "sk-saved-for-lab-0123456789abcdef";

class ProviderKeyHostsTest : public ProviderDialogFixture {
protected:
    // A saved provider "lab" at server A whose key was saved for A.
    EndpointStore::Endpoint SaveLab()
    {
        EndpointStore::Endpoint lab = MakeProviderPreset(vt_providers::kPresetCustom);
        lab.id = lab.secret_provider = "lab";
        lab.display_name = "Lab";
        lab.base_url = a.server.Base();
        endpoints->endpoints = {lab};
        secrets->SetSecret("lab", "api_key", kKey);
        secrets->SetKeyHosts("lab", "api_key", {SecretsStore::KeyHostOfUrl(lab.base_url)});
        return lab;
    }
    // The editor as "Add AI provider" opens it, switched to Custom with its preset button.
    std::unique_ptr<EndpointEditDialog> AddCustom()
    {
        auto editor = OpenEditor(MakeProviderPreset(vt_providers::kPresetLocal), vt_providers::kPresetLocal);
        Click(editor->PresetButton(vt_providers::kPresetCustom));
        return editor;
    }
    LoggingServer a, b;
};

}  // namespace

TEST_F(ProviderKeyHostsTest, ASavedKeyReachesAChangedAddressOnlyAfterTheUserConfirmsIt)
{
    const struct Case {
        const char* name;
        int answer;           // the answer to "Send the saved key to ...?"
        const char* typed;    // a new key typed before connecting
        bool asked;
        int savedKeyAtB;
    } cases[] = {
        {"declined", wxNO, "", true, 0},
        {"confirmed", wxYES, "", true, 1},
        {"new key typed", wxNO, "sk-typed-for-b-000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingServer fresh;
        const EndpointStore::Endpoint lab = SaveLab();
        confirmTexts.clear();
        confirmAnswer = c.answer;
        auto editor = OpenEditor(lab, -1, false);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return a.RequestsWith(kKey) > 0 && !editor->FetchRunning(); }));
        EXPECT_TRUE(confirmTexts.empty());  // the address it was saved for: no question

        Type(editor->BaseUrlField(), fresh.server.Base());
        if (*c.typed)
            Type(editor->ApiKeyField(), c.typed);
        Click(editor->RefreshButton());
        vt_test::PumpUntil([&] { return !editor->FetchRunning() && fresh.server.Requests().size() > 0; }, 3000);
        EXPECT_EQ(confirmTexts, c.asked ? std::vector<std::string>{"Send the saved key to " + fresh.Address() + "?"}
                                        : std::vector<std::string>{});
        EXPECT_EQ(fresh.RequestsWith(kKey), c.savedKeyAtB);
        if (*c.typed)
            EXPECT_EQ(fresh.RequestsWith(c.typed), 1);
        if (c.answer == wxNO && !*c.typed) {
            EXPECT_TRUE(fresh.server.Requests().empty());
            EXPECT_TRUE(editor->ApiKeyField()->IsShownOnScreen());
            continue;
        }
        // Saving records the new address with the key; a typed key belongs to it alone.
        Click(editor->SaveButton());
        ASSERT_EQ(editor->GetReturnCode(), wxID_OK) << editor->LastFetchStatus();
        std::vector<std::string> hosts = secrets->KeyHosts("lab", "api_key");
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), fresh.Address()), hosts.end());
        EXPECT_EQ(std::find(hosts.begin(), hosts.end(), a.Address()) != hosts.end(), !*c.typed);
    }
}

TEST_F(ProviderKeyHostsTest, ANewProviderNeverSendsAKeyLeftUnderItsSlot)
{
    // A key from before addresses were recorded, under the slot every Custom provider once used.
    secrets->SetSecret("custom", "api_key", kKey);
    confirmAnswer = wxNO;
    auto editor = AddCustom();
    Type(editor->BaseUrlField(), b.server.Base());
    Click(editor->MainButton());
    vt_test::PumpEvents(20);
    EXPECT_EQ(confirmTexts, std::vector<std::string>{"Send the saved key to " + b.Address() + "?"});
    EXPECT_EQ(b.RequestsWith(kKey), 0);
    EXPECT_TRUE(b.server.Requests().empty());
}

TEST_F(ProviderKeyHostsTest, ANewProviderKeepsItsKeyUnderItsOwnId)
{
    auto editor = AddCustom();
    EXPECT_EQ(editor->KeySetField()->GetValue().utf8_string(), "custom");
    Type(editor->IdField(), "second_lab");
    EXPECT_EQ(editor->KeySetField()->GetValue().utf8_string(), "second_lab");
    Type(editor->NameField(), "Second lab");
    Type(editor->BaseUrlField(), b.server.Base());
    Type(editor->ApiKeyField(), "sk-second-lab-00000000000000");
    Click(editor->MainButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->Connected(); }));
    Click(editor->SaveButton());
    ASSERT_EQ(editor->GetReturnCode(), wxID_OK) << editor->LastFetchStatus();
    EXPECT_EQ(endpoints->FindEndpoint("second_lab")->secret_provider, "second_lab");
    EXPECT_EQ(secrets->GetSecret("second_lab", "api_key"), "sk-second-lab-00000000000000");
    EXPECT_FALSE(secrets->HasSecret("custom", "api_key"));
    EXPECT_EQ(secrets->KeyHosts("second_lab", "api_key"), std::vector<std::string>{b.Address()});
}

TEST_F(ProviderKeyHostsTest, WithoutAKeyringTheEditorSaysWhatProtectsTheKey)
{
    auto files = secrets_backend::MakeFileBackend(dir + "/keychain");
    SecretsStore fileKeys(dir + "/file-secrets.json", *files);
    EndpointEditDialog editor(nullptr, "Add AI provider", MakeProviderPreset(2), &fileKeys, theme, true,
                              endpoints.get(), "", 2);
    editor.Show();
    ASSERT_NE(editor.KeyNotice(), nullptr);
    EXPECT_EQ(Flat(editor.KeyNotice()),
              "Keys are protected by a file only readable by this user, because no keyring answered.");
    EXPECT_TRUE(editor.KeyNotice()->IsShownOnScreen());
    // The fixture's in-memory store stands for a keyring: no such line.
    EXPECT_EQ(OpenEditor(MakeProviderPreset(2), 2)->KeyNotice(), nullptr);
}

TEST_F(ProviderKeyHostsTest, DeletingAProviderRemovesAKeyNoOtherProviderUses)
{
    EndpointStore::Endpoint lab = SaveLab();
    EndpointStore::Endpoint one = lab, two = lab;
    one.id = "one";
    two.id = "two";
    one.secret_provider = two.secret_provider = "shared";
    secrets->SetSecret("shared", "api_key", "sk-shared");
    endpoints->endpoints = {lab, one, two};
    ASSERT_TRUE(endpoints->Save());
    ASSERT_TRUE(secrets->Save());
    EndpointsDialog list(nullptr, endpoints.get(), secrets.get(), &theme);
    list.Show();
    for (const char* id : {"lab", "one"}) {
        const auto& rows = list.RowIds();
        const long row = std::find(rows.begin(), rows.end(), id) - rows.begin();
        list.List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        Click(list.FindWindow(EndpointsDialog::kDeleteId));
    }
    EXPECT_EQ(endpoints->endpoints.size(), 1u);
    SecretsStore onDisk(dir + "/secrets.json", *backend);
    ASSERT_TRUE(onDisk.Load());
    EXPECT_FALSE(onDisk.HasSecret("lab", "api_key"));
    EXPECT_EQ(onDisk.GetSecret("shared", "api_key"), "sk-shared");  // "two" still uses it
}
