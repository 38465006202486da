// The provider editor's address and tabs on a real display, against loopback servers: an
// address written with its "/v1" reaches the model list once, a failed list says in words what to
// change, a changed address drops the models the old one listed, and leaving a provider tab and
// coming back gives back what was typed and ticked there.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/provider_presets.h"
#include "tests/dialogs/providers/gui/editor_input.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/local_web_server.h"

namespace {

using namespace vt_provider_test;
using vt_providers::kPresetCustom;
using vt_providers::kPresetOpenAI;

class ProviderAddressTest : public ProviderDialogFixture {
protected:
    void SetUp() override
    {
        ProviderDialogFixture::SetUp();
        lab.Route("/v1/models", [](vt_test::WebExchange& x) {
            x.Respond(200, "Content-Type: application/json\r\n",
                      R"({"data":[{"id":"alpha-model","owned_by":"lab"},{"id":"beta-model","owned_by":"lab"}]})");
        });
        lab.Route("*", [](vt_test::WebExchange& x) {
            x.Respond(404, "Content-Type: application/json\r\n", R"({"error":{"message":"no such route"}})");
        });
        other.Route("*", [](vt_test::WebExchange& x) {
            x.Respond(404, "Content-Type: application/json\r\n", R"({"error":{"code":404,"message":"Not Found"}})");
        });
        ASSERT_TRUE(lab.Ready() && other.Ready());
    }

    // A Custom provider's name, key set, address and key as a user types them.
    static void Fill(EndpointEditDialog& editor, const std::string& address)
    {
        Type(editor.NameField(), "Lab box");
        Type(editor.KeySetField(), "lab");
        Type(editor.BaseUrlField(), address);
        Type(editor.ApiKeyField(), "sk-lab-key");
    }
    // Presses the main button and waits for the answer.
    static void Connect(EndpointEditDialog& editor)
    {
        Click(editor.MainButton());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor.FetchRunning(); }));
    }
    // Ticks the listed row of `id` as a click on its box would.
    static void TickModel(EndpointEditDialog& editor, const std::string& id)
    {
        const auto& ids = editor.ListedIds();
        const int row = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        ASSERT_LT(row, static_cast<int>(ids.size())) << id;
        Tick(editor, row);
    }
    static std::vector<std::string> Ticked(const EndpointEditDialog& editor)
    {
        std::vector<std::string> ids;
        for (const EndpointStore::Model& m : editor.WorkingModels())
            if (m.show_in_picker)
                ids.push_back(m.id);
        return ids;
    }
    std::vector<std::string> Targets(const vt_test::LocalWebServer& server) const
    {
        std::vector<std::string> targets;
        for (const auto& seen : server.Requests())
            targets.push_back(seen.head.substr(0, seen.head.find(" HTTP/")));
        return targets;
    }

    vt_test::LocalWebServer lab;
    vt_test::LocalWebServer other;
};

}  // namespace

// The address as servers document it, with "/v1": one request for the list, saved without it.
TEST_F(ProviderAddressTest, AnAddressEndingInV1ReachesTheModelListOnce)
{
    for (const std::string& typed : {lab.Base() + "/v1", lab.Base() + "/v1/", lab.Base() + "/V1"}) {
        SCOPED_TRACE(typed);
        auto editor = OpenEditor(MakeProviderPreset(kPresetCustom), kPresetCustom);
        Fill(*editor, typed);
        const size_t before = lab.Requests().size();
        Connect(*editor);
        ASSERT_TRUE(editor->Connected()) << editor->LastFetchStatus();
        const std::vector<std::string> targets = Targets(lab);
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(before), targets.end()),
                  std::vector<std::string>{"GET /v1/models"});
        EXPECT_EQ(editor->ListedIds(), (std::vector<std::string>{"alpha-model", "beta-model"}));
        const EndpointStore::Endpoint record = editor->GetEndpoint();
        EXPECT_EQ(record.base_url, lab.Base());
        EXPECT_EQ(record.chat_path, "/v1/chat/completions");
        EXPECT_EQ(Label(editor->ResolvedUrlNote()), "POST " + lab.Base() + "/v1/chat/completions");
    }
}

// A changed address lists nothing of the old one; an address that lists no models says what to
// change in words, with the server's own answer after them.
TEST_F(ProviderAddressTest, AChangedAddressDropsTheOldModelsAndAFailureSaysWhatToChange)
{
    auto editor = OpenEditor(MakeProviderPreset(kPresetCustom), kPresetCustom);
    Fill(*editor, lab.Base());
    Connect(*editor);
    TickModel(*editor, "alpha-model");
    ASSERT_EQ(Ticked(*editor), std::vector<std::string>{"alpha-model"});

    Type(editor->BaseUrlField(), other.Base() + "/api");
    EXPECT_TRUE(editor->ListedIds().empty());
    EXPECT_TRUE(Ticked(*editor).empty());
    Connect(*editor);
    EXPECT_FALSE(editor->Connected());
    EXPECT_EQ(Targets(other), std::vector<std::string>{"GET /api/v1/models"});
    EXPECT_TRUE(editor->ListedIds().empty());
    EXPECT_EQ(Flat(editor->ModelStatusLine()), "\u2717 No model list at this address. Check the base URL.");
    EXPECT_EQ(editor->LastFetchStatus(),
              "\u2717 Nothing lists models at " + other.Base() +
                  "/api/v1/models. Check the base URL: type the server's address, such as http://127.0.0.1:8080; "
                  "Vantorell adds /v1/models to it. The server said: HTTP 404 Not Found - "
                  R"({"error":{"code":404,"message":"Not Found"}})");
    EXPECT_TRUE(editor->DetailsButton()->IsShown());
}

// Leaving the Custom tab for another provider and coming back gives back its address, name, key
// and the models listed and ticked there; the other tab starts from its own preset.
TEST_F(ProviderAddressTest, SwitchingTabsKeepsWhatWasTypedAndTicked)
{
    auto editor = OpenEditor(MakeProviderPreset(kPresetCustom), kPresetCustom);
    Fill(*editor, lab.Base() + "/v1");
    Connect(*editor);
    TickModel(*editor, "beta-model");

    Click(editor->PresetButton(kPresetOpenAI));
    EXPECT_EQ(editor->Preset(), kPresetOpenAI);
    EXPECT_EQ(editor->NameField()->GetValue(), "OpenAI");
    EXPECT_EQ(editor->ApiKeyField()->GetValue(), "");
    EXPECT_TRUE(Ticked(*editor).empty());
    Type(editor->ApiKeyField(), "sk-openai-key");

    Click(editor->PresetButton(kPresetCustom));
    EXPECT_EQ(editor->NameField()->GetValue(), "Lab box");
    EXPECT_EQ(editor->BaseUrlField()->GetValue().utf8_string(), lab.Base() + "/v1");
    EXPECT_EQ(editor->ApiKeyField()->GetValue(), "sk-lab-key");
    EXPECT_EQ(editor->ListedIds(), (std::vector<std::string>{"beta-model", "alpha-model"}));  // ticked first
    EXPECT_EQ(Ticked(*editor), std::vector<std::string>{"beta-model"});
    EXPECT_TRUE(editor->MainButton()->IsEnabled());
    EXPECT_EQ(Label(editor->MainButton()), "Save and use Beta Model");

    // And OpenAI's typed key waits on its own tab.
    Click(editor->PresetButton(kPresetOpenAI));
    EXPECT_EQ(editor->ApiKeyField()->GetValue(), "sk-openai-key");
}
