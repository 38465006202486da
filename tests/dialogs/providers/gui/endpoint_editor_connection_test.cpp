// The provider editor's connection pane on a real display: which sections each provider kind
// shows, the key entry's buttons, the key set and key name choices, the retry panel of a keyless
// server that does not answer, typing model IDs without connecting, and a planted key that never
// reaches the details text or the log.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <atomic>
#include <memory>

#include "app/base/background_work.h"
#include "app/base/gui/os_services.h"
#include "app/base/https_connect.h"
#include "app/base/secrets_backend.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/provider_presets.h"
#include "tests/dialogs/providers/gui/editor_input.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/local_web_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "ui/transcript/gui/scroll_rail.h"

namespace {

using namespace vt_provider_test;

std::vector<std::string> Items(wxComboBox* box)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < box->GetCount(); ++i)
        items.push_back(box->GetString(i).utf8_string());
    return items;
}

class ProviderEditorConnectionTest : public ProviderDialogFixture {
protected:
    void SetUp() override
    {
        ProviderDialogFixture::SetUp();
        previousBrowser = VtSetBrowserHook([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        VtSetBrowserHook(previousBrowser);
        ProviderDialogFixture::TearDown();
    }

    std::unique_ptr<EndpointEditDialog> Open(const EndpointStore::Endpoint& record, int preset, bool isNew = true)
    {
        return OpenEditor(record, preset, isNew);
    }

    VtBrowserHook previousBrowser;
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(ProviderEditorConnectionTest, EachProviderKindShowsItsSections)
{
    struct Case {
        int preset;
        bool isNew;
        bool servers;
        const char* addressCaption;  // nullptr: no address shown
        bool keySection;
        bool plan;
        const char* contextHint;
    };
    const Case cases[] = {
        {0, true, false, nullptr, true, false, "256K default"},
        {1, true, false, nullptr, true, false, "256K default"},
        {2, true, false, "BASE URL", true, false, "256K default"},
        {3, true, false, nullptr, false, true, "256K default"},
        {4, true, true, "OR TYPE AN ADDRESS", false, false, "server default"},
        {4, false, false, "ADDRESS", false, false, "server default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << (c.isNew ? " new" : " editing"));
        EndpointStore::Endpoint record = MakeProviderPreset(c.preset);
        if (!c.isNew) {
            record.id = "local";
            record.base_url = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
        }
        auto editor = Open(record, c.preset, c.isNew);
        EXPECT_EQ(editor->ServersPanel()->IsShown(), c.servers);
        EXPECT_EQ(editor->BaseUrlField()->IsShown(), c.addressCaption != nullptr);
        EXPECT_EQ(editor->AddressCaption()->IsShown(), c.addressCaption != nullptr);
        if (c.addressCaption) {
            EXPECT_EQ(Label(editor->AddressCaption()), c.addressCaption);
        }
        EXPECT_EQ(editor->ApiKeyField()->IsShownOnScreen(), c.keySection);
        EXPECT_EQ(editor->ShowKeyBox()->IsShownOnScreen(), c.keySection);
        EXPECT_EQ(editor->PlanSection()->IsShown(), c.plan);
        EXPECT_EQ(editor->AdvancedPane()->IsShown(), !c.plan);
        EXPECT_EQ(editor->ContextField()->GetHint().utf8_string(), c.contextHint);
        EXPECT_FALSE(editor->RetryPanel()->IsShown());
    }

    // Switching a Custom provider to no key and back; under its preset's name nobody is named as
    // the biller.
    auto editor = Open(MakeProviderPreset(2), 2);
    Type(editor->NameField(), "Custom provider");
    EXPECT_EQ(Flat(editor->TestNote()), "The test sends two tiny requests to this provider, which may bill them.");
    Type(editor->NameField(), "Lab box");
    Select(editor->NoKeyRadio());
    EXPECT_FALSE(editor->ApiKeyField()->IsShownOnScreen());
    EXPECT_EQ(editor->ContextField()->GetHint().utf8_string(), "server default");
    EXPECT_EQ(Flat(editor->TestNote()), "The test sends two tiny requests to this server.");
    Select(editor->BearerRadio());
    EXPECT_TRUE(editor->ApiKeyField()->IsShownOnScreen());
    EXPECT_EQ(editor->ContextField()->GetHint().utf8_string(), "256K default");
    EXPECT_EQ(Flat(editor->TestNote()), "The test sends two tiny requests, billed by Lab box.");
}

TEST_F(ProviderEditorConnectionTest, KeyEntryShowsTheKeyOpensKeyPagesAndReplacesASavedKey)
{
    const std::string key = "sk-show-me-0123456789-abcdefghijklmnopq";
    auto editor = Open(MakeProviderPreset(0), 0);
    EXPECT_TRUE(editor->GetKeyButton()->IsShown());
    Type(editor->ApiKeyField(), key);
    EXPECT_TRUE(editor->ApiKeyField()->HasFlag(wxTE_PASSWORD));
    Toggle(editor->ShowKeyBox(), true);
    EXPECT_FALSE(editor->ApiKeyField()->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(editor->ApiKeyField()->IsShownOnScreen());
    EXPECT_EQ(editor->ApiKeyField()->GetValue().utf8_string(), key);
    EXPECT_EQ(editor->EffectiveApiKey(), key);
    Toggle(editor->ShowKeyBox(), false);
    EXPECT_TRUE(editor->ApiKeyField()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(editor->ApiKeyField()->GetValue().utf8_string(), key);

    // "Get a key": the provider's key page in the browser, or a hint for other providers.
    Click(editor->GetKeyButton());
    auto router = Open(MakeProviderPreset(1), 1);
    Click(router->GetKeyButton());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://platform.openai.com/api-keys",
                                                "https://openrouter.ai/settings/keys"}));
    auto custom = Open(MakeProviderPreset(2), 2);
    Click(custom->GetKeyButton());
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(custom->LastFetchStatus(), "Get an API key from your provider's website, then paste it here.");

    // A saved key shows as a card until "Replace key" opens the entry.
    secrets->SetSecret("work", "api_key", key);
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.secret_provider = "work";
    record.base_url = "https://llm.example.com/v1";  // a key goes only to the address it was kept for
    auto saved = Open(record, 2);
    EXPECT_TRUE(saved->KeyCard()->IsShown());
    EXPECT_TRUE(saved->ReplaceKeyButton()->IsShown());
    EXPECT_FALSE(saved->ApiKeyField()->IsShownOnScreen());
    EXPECT_FALSE(saved->GetKeyButton()->IsShown());
    Click(saved->ReplaceKeyButton());
    EXPECT_FALSE(saved->KeyCard()->IsShown());
    EXPECT_TRUE(saved->ApiKeyField()->IsShownOnScreen());
    EXPECT_EQ(saved->ApiKeyField()->GetHint().utf8_string(), "Paste the new key");
    EXPECT_EQ(saved->EffectiveApiKey(), key);  // the saved key stays in use until a new one is typed
}

TEST_F(ProviderEditorConnectionTest, TheKeyCardShowsASavedKeyMaskedAndWhereItIsKept)
{
    const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    struct Case {
        std::string key;
        std::string mask;
    } cases[] = {
        {"sk-planted-card-0123456789-abcdefghijkl", "sk-pla" + bullets + "ijkl"},  // 40 bytes
        {"sk-twenty-bytes-0001", "sk-twe" + bullets + "0001"},
        {"sk-nineteen-bytes-1", bullets},
    };
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.secret_provider = "work";
    for (const Case& c : cases) {
        secrets->SetSecret("work", "api_key", c.key);
        auto editor = Open(record, 2);
        EXPECT_TRUE(editor->KeyCard()->IsShown()) << c.key;
        EXPECT_FALSE(editor->KeyEntry()->IsShown()) << c.key;
        EXPECT_EQ(Label(editor->KeyCardTitle()), "\u2713 Saved key");
        EXPECT_EQ(Label(editor->KeyCardMask()), c.mask) << c.key.size();
        EXPECT_EQ(Label(editor->KeyCardNote()), "Saved as work / api_key");
        EXPECT_EQ(editor->KeyCardMask()->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
        EXPECT_EQ(editor->KeyCard()->GetBackgroundColour(), theme.*ThemeData::ColourRoles()[0]);
    }

    // Another key name without a saved key: the entry with "Get a key"; back to the saved one:
    // the card again.
    auto editor = Open(record, 2);
    Type(editor->KeyNameField(), "org_key");
    EXPECT_FALSE(editor->KeyCard()->IsShown());
    EXPECT_TRUE(editor->KeyEntry()->IsShown());
    EXPECT_TRUE(editor->GetKeyButton()->IsShown());
    EXPECT_EQ(editor->ApiKeyField()->GetHint().utf8_string(), "Paste your API key");
    Type(editor->KeyNameField(), "api_key");
    EXPECT_TRUE(editor->KeyCard()->IsShown());
    EXPECT_FALSE(editor->GetKeyButton()->IsShown());

    // "Replace key" keeps the entry open, also after the typed key is wiped, until the key
    // reference changes.
    Click(editor->ReplaceKeyButton());
    EXPECT_FALSE(editor->KeyCard()->IsShown());
    EXPECT_TRUE(editor->KeyEntry()->IsShown());
    EXPECT_FALSE(editor->GetKeyButton()->IsShown());
    Type(editor->ApiKeyField(), "sk-replacement-0123456789");
    EXPECT_FALSE(editor->KeyCard()->IsShown());
    Type(editor->ApiKeyField(), "");
    EXPECT_TRUE(editor->KeyEntry()->IsShown());
    Type(editor->KeySetField(), "home");
    EXPECT_FALSE(editor->KeyCard()->IsShown());
    Type(editor->KeySetField(), "work");
    EXPECT_TRUE(editor->KeyCard()->IsShown());
    EXPECT_FALSE(editor->KeyEntry()->IsShown());
}

TEST_F(ProviderEditorConnectionTest, TheKeyCardSaysWhenTheProviderAcceptedTheSavedKey)
{
    const std::string key = "sk-accepted-0123456789-abcdefghijklmnop";
    vt_test::TestCertificates certs;
    ASSERT_TRUE(certs.Make({}) && certs.MakeLeaf("openai", {"api.openai.com"}));
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    vt_test::LocalWebServer::Options options;
    options.cert_file = certs.Cert("openai");
    options.key_file = certs.Key("openai");
    vt_test::LocalWebServer server(options);
    ASSERT_TRUE(server.Ready());
    vt_https::ArmConnectOverrides();
    vt_https::SetConnectOverride("api.openai.com", 443, static_cast<uint16_t>(server.Port()));
    server.Route("/v1/models", [](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: application/json\r\n", R"({"data":[{"id":"gpt-test","owned_by":"openai"}]})");
    });
    const EndpointStore::Endpoint record = MakeProviderPreset(0);
    secrets->SetSecret(record.secret_provider, record.secret_key, key);
    auto editor = Open(record, 0);
    EXPECT_EQ(Label(editor->KeyCardNote()), "Saved as openai / api_key");
    Click(editor->MainButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->Connected(); })) << editor->LastFetchStatus();
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(editor->KeyCard()->IsShown());
    EXPECT_EQ(Label(editor->KeyCardNote()), "Accepted by OpenAI just now");
    EXPECT_EQ(Label(editor->KeyCardMask()), "sk-acc\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022mnop");
    // A change of the key reference forgets the acceptance.
    Type(editor->KeyNameField(), "org_key");
    Type(editor->KeyNameField(), "api_key");
    EXPECT_EQ(Label(editor->KeyCardNote()), "Saved as openai / api_key");
    vt_https::ClearConnectOverrides();
}

TEST_F(ProviderEditorConnectionTest, TheConnectionPaneScrollsOnTheOverlayRail)
{
    auto editor = Open(MakeProviderPreset(2), 2);  // a new Custom provider opens Advanced
    editor->SetSize(wxSize(900, 520));
    wxScrolledWindow* column = editor->LeftColumn();
    vt_test::PumpUntil(
        [&] {
            return editor->GetSize() == wxSize(900, 520) && column->GetVirtualSize().y > column->GetClientSize().y;
        },
        10000);
    VtScrollRail* rail = editor->LeftRail();
    const wxWindow* pane = column->GetParent();
    ASSERT_GT(column->GetVirtualSize().y, column->GetClientSize().y) << "the column should overflow";
    // The column fills the pane; its own scrollbar lies beyond the pane's edge, out of sight.
    EXPECT_EQ(pane->GetSize().x, editor->GetClientSize().x * 2 / 5);  // two fifths of the window
    EXPECT_EQ(column->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(column->GetSize(),
              wxSize(pane->GetClientSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, column),
                     pane->GetClientSize().y));
    EXPECT_EQ(rail->GetScreenRect().GetLeft(), pane->GetScreenRect().GetRight() + 1);
    EXPECT_EQ(rail->GetSize().y, pane->GetSize().y);

    // A wheel turn over the rail scrolls the column; a click low on the rail pages further.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(rail);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    rail->GetEventHandler()->ProcessEvent(wheel);
    const int afterWheel = column->GetViewStart().y;
    EXPECT_EQ(afterWheel, 3);
    EXPECT_TRUE(rail->IsThumbShown());
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(rail);
    press.SetPosition(wxPoint(4, rail->GetClientSize().y - 6));
    press.m_leftDown = true;
    rail->GetEventHandler()->ProcessEvent(press);
    EXPECT_GT(column->GetViewStart().y, afterWheel);
}

TEST_F(ProviderEditorConnectionTest, TheModelListFollowsTicksAndSearches)
{
    vt_test::LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    server.Route("/v1/models", [](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: application/json\r\n",
                  R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"},{"id":"f"}]})");
    });
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    record.base_url = server.Base();
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    SetModelPickerVisibility(record.models, "c", true);
    auto editor = Open(record, 2, false);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->ListedIds().size() == 6; })) << editor->LastFetchStatus();
    VtModelCheckList* list = editor->ModelList();
    // What the list shows: each row's first word, with "+" for a ticked row.
    auto shown = [list] {
        std::string rows;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            rows += (list->IsChecked(i) ? "+" : "") + list->GetString(i).BeforeFirst(' ').utf8_string() + " ";
        return rows;
    };
    auto click = [list](int row, bool tick) {
        list->SetSelection(row);
        list->Check(row, tick);
        wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
        event.SetEventObject(list);
        event.SetInt(row);
        list->GetEventHandler()->ProcessEvent(event);
    };
    EXPECT_EQ(shown(), "+c a b d e f ");
    click(4, true);  // e
    EXPECT_EQ(shown(), "+c +e a b d f ");
    EXPECT_EQ(list->GetSelection(), 1);  // the ticked model stays highlighted where it went
    click(0, false);                     // c: kept among the working models
    EXPECT_EQ(shown(), "+e c a b d f ");
    EXPECT_EQ(list->GetSelection(), 1);
    Type(editor->SearchField(), "d");
    EXPECT_EQ(shown(), "d ");
    Type(editor->SearchField(), "");
    EXPECT_EQ(shown(), "+e c a b d f ");
    EXPECT_EQ(editor->ListedIds(), (std::vector<std::string>{"e", "c", "a", "b", "d", "f"}));
}

TEST_F(ProviderEditorConnectionTest, KeySetAndKeyNameOfferTheStoredKeysAndStayEditable)
{
    secrets->SetSecret("gmail", "api_key", "g-0000000000000000000000");
    secrets->SetSecret("work", "api_key", "w-0000000000000000000000");
    secrets->SetSecret("work", "org_key", "o-0000000000000000000000");
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.secret_provider = "work";
    auto editor = Open(record, 2);
    EXPECT_EQ(Items(editor->KeySetField()), (std::vector<std::string>{"gmail", "work"}));
    EXPECT_EQ(Items(editor->KeyNameField()), (std::vector<std::string>{"api_key", "org_key"}));
    Type(editor->KeySetField(), "gmail");
    EXPECT_EQ(editor->KeySetField()->GetValue(), "gmail");
    EXPECT_EQ(Items(editor->KeyNameField()), (std::vector<std::string>{"api_key"}));
    Type(editor->KeySetField(), "brand_new");
    EXPECT_EQ(editor->KeySetField()->GetValue(), "brand_new");
    EXPECT_TRUE(Items(editor->KeyNameField()).empty());
    EXPECT_EQ(editor->KeyNameField()->GetValue(), "api_key");
    EXPECT_TRUE(editor->ApiKeyField()->IsShownOnScreen());  // no key saved under the typed names
}

TEST_F(ProviderEditorConnectionTest, AKeylessServerThatDoesNotAnswerOffersRetries)
{
    const int port = vt_test::FreePort();
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    auto editor = Open(record, 2);
    Type(editor->BaseUrlField(), "http://127.0.0.1:" + std::to_string(port) + "/");
    Click(editor->MainButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->FetchRunning(); }));
    EXPECT_TRUE(editor->RetryPanel()->IsShown());
    EXPECT_EQ(Flat(editor->RetryTitle()), "Nothing is listening on port " + std::to_string(port));
    EXPECT_TRUE(editor->RetryTimerRunning());
    Toggle(editor->KeepCheckingBox(), false);
    EXPECT_FALSE(editor->RetryTimerRunning());
    Toggle(editor->KeepCheckingBox(), true);
    EXPECT_TRUE(editor->RetryTimerRunning());
    // The box's label, a text of its own so that it wraps, toggles it too.
    for (const bool expected : {false, true}) {
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(editor->KeepCheckingLabel());
        editor->KeepCheckingLabel()->ProcessWindowEvent(up);
        EXPECT_EQ(editor->KeepCheckingBox()->GetValue(), expected);
        EXPECT_EQ(editor->RetryTimerRunning(), expected);
    }

    // The timer's retry fails again and shows the panel again.
    editor->FireRetryTimer();
    EXPECT_TRUE(editor->FetchRunning());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->FetchRunning(); }));
    EXPECT_TRUE(editor->RetryPanel()->IsShown());

    // Editing the address hides it; an address without a port names the scheme's.
    Type(editor->BaseUrlField(), "http://127.0.0.1:1");
    EXPECT_FALSE(editor->RetryPanel()->IsShown());
    EXPECT_FALSE(editor->RetryTimerRunning());
    editor->ShowRetry("http://127.0.0.1", false);
    EXPECT_EQ(Flat(editor->RetryTitle()), "Nothing is listening on port 80");
    // A server that took the request but did not answer in time is not called absent.
    editor->ShowRetry("http://127.0.0.1", true);
    EXPECT_EQ(Flat(editor->RetryTitle()), "The server on port 80 is slow to answer");
    Select(editor->BearerRadio());
    EXPECT_FALSE(editor->RetryPanel()->IsShown());
}

// A model list that takes long is waited for: past the slow wait the editor says the server is
// slow and still waited for (never that nothing listens), the list shows when it comes and the
// note goes; an editor closed while it waits ends the wait at once.
TEST_F(ProviderEditorConnectionTest, ASlowModelListIsWaitedForAndShownWhenItComes)
{
    vt_test::LocalWebServer server;
    std::atomic<bool> answer{false};
    server.Route("/v1/models", [&](vt_test::WebExchange& x) {
        while (!answer.load())
            if (x.WaitForStop(std::chrono::milliseconds(20)))
                return;
        x.Respond(200, "Content-Type: application/json\r\n", R"({"data":[{"id":"slow-a"},{"id":"slow-b"}]})");
    });
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    record.base_url = server.Base();
    auto editor = Open(record, 2);
    editor->SetSlowFetchWait(std::chrono::milliseconds(100));
    Click(editor->MainButton());
    const std::string slow = "The server on port " + std::to_string(server.Port()) +
                             " is slow to answer. Still waiting for its model list; it shows here when it comes.";
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->LastFetchStatus() == slow; })) << editor->LastFetchStatus();
    EXPECT_TRUE(editor->FetchRunning());
    EXPECT_FALSE(editor->RetryPanel()->IsShown());
    EXPECT_EQ(Flat(editor->ModelStatusLine()), "Waiting for the model list from " + server.Base() + "...");

    answer = true;
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->FetchRunning(); }));
    EXPECT_EQ(editor->ListedIds(), (std::vector<std::string>{"slow-a", "slow-b"}));
    EXPECT_EQ(editor->LastFetchStatus().find("slow"), std::string::npos) << editor->LastFetchStatus();
    EXPECT_NE(Flat(editor->ModelStatusLine()).find(" answered. No key used."), std::string::npos)
        << Flat(editor->ModelStatusLine());
    EXPECT_FALSE(editor->RetryPanel()->IsShown());

    // Closed while it waits: the fetch ends with the editor, not when the server answers.
    answer = false;
    Click(editor->RefreshButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->LastFetchStatus() == slow; })) << editor->LastFetchStatus();
    editor.reset();
    EXPECT_EQ(vt::DrainBackgroundWork(std::chrono::milliseconds(3000)), 0);
}

// A button pressed from the keyboard that turns disabled while the models load ("Refresh models",
// "Connect") lends the focus to its nearest neighbour, never round to the provider buttons at the
// dialog's other end (where Space would empty the list), and takes it back once enabled again: a
// list that loads before the window idles (the toolkit drops the focus of a disabled control and
// does not give it back) and one still loading alike. Escape then still closes the editor. Each
// step waits on a deadline, so a loaded machine changes only which order the steps meet in.
TEST_F(ProviderEditorConnectionTest, TheFocusMovesOnFromAButtonDisabledWhileModelsLoad)
{
    std::atomic<bool> stall{true};
    vt_test::LocalWebServer server;
    server.Route("*", [&stall](vt_test::WebExchange& exchange) {
        if (stall)
            exchange.WaitForStop(std::chrono::seconds(30));
        else
            exchange.Respond(200, "Content-Type: application/json\r\n", R"({"data":[{"id":"quick-a"},{"id":"quick-b"}]})");
    });
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    record.base_url = server.Base() + "/v1";
    struct Case {
        const char* name;
        wxButton* (EndpointEditDialog::*button)() const;
        bool stalls;
    };
    for (const Case& c : {Case{"Refresh models, still loading", &EndpointEditDialog::RefreshButton, true},
                          Case{"Connect, still loading", &EndpointEditDialog::MainButton, true},
                          Case{"Refresh models, loaded at once", &EndpointEditDialog::RefreshButton, false},
                          Case{"Connect, loaded at once", &EndpointEditDialog::MainButton, false}}) {
        SCOPED_TRACE(c.name);
        stall = c.stalls;
        auto editor = std::make_unique<EndpointEditDialog>(nullptr, "Add AI provider", record, secrets.get(), theme,
                                                           true, endpoints.get(), "", 2);
        wxButton* button = ((*editor).*c.button)();
        std::string whereFocus = "never pressed";
        bool usable = false, closed = false;
        editor->CallAfter([&] {
            vt_test::PumpUntil([&] { return editor->IsActive(); }, 3000);
            button->SetFocus();
            vt_test::PumpUntil([&] { return wxWindow::FindFocus() == button; }, 3000);
            wxUIActionSimulator keys;
            keys.Char(WXK_SPACE);
            const auto held = [&](wxWindow* focus) {
                return focus && focus->IsEnabled() && focus->IsShownOnScreen() &&
                       wxGetTopLevelParent(focus) == editor.get();
            };
            const auto preset = [&](wxWindow* focus) {
                for (int p = 0; p <= 4; ++p)
                    if (focus == editor->PresetButton(p))
                        return true;
                return false;
            };
            if (c.stalls) {
                // Lent to a neighbour while the button waits.
                vt_test::PumpUntil([&] { return editor->FetchRunning() && !button->IsEnabled(); }, 3000);
                usable = vt_test::PumpUntil([&] {
                    wxWindow* focus = wxWindow::FindFocus();
                    return focus != button && held(focus) && !preset(focus);
                }, 3000);
            } else {
                // Given back to the button once the list is in, if the button takes it then.
                usable = vt_test::PumpUntil([&] {
                    wxWindow* focus = wxWindow::FindFocus();
                    return !editor->FetchRunning() && !editor->ListedIds().empty() && held(focus) &&
                           (button->IsEnabled() ? focus == button : !preset(focus));
                }, 5000);
            }
            wxWindow* focus = wxWindow::FindFocus();
            whereFocus = focus ? wxString(focus->GetClassInfo()->GetClassName()).utf8_string() + " '" +
                                     focus->GetLabel().utf8_string() + "'"
                               : "nothing";
            keys.Char(WXK_ESCAPE);
            closed = vt_test::PumpUntil([&] { return !editor->IsModal(); }, 3000);
            if (!closed)
                editor->EndModal(wxID_ABORT);
        });
        EXPECT_EQ(editor->ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(usable) << "the focus was on " << whereFocus;
        EXPECT_TRUE(closed);
    }
}

TEST_F(ProviderEditorConnectionTest, TypingModelIdsSkipsTheConnection)
{
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "typed";
    record.base_url = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    auto editor = Open(record, 2);
    Click(editor->TypeModelIdsButton());
    EXPECT_FALSE(editor->FetchRunning());
    EXPECT_EQ(Flat(editor->ModelStatusLine()), "Typed model IDs: the connection hasn't been checked.");
    EXPECT_TRUE(editor->ModelText()->IsShown());
    EXPECT_EQ(editor->LastFetchStatus(), "Type one model ID per line, then Show model list to pick the one to use.");
}

TEST_F(ProviderEditorConnectionTest, APlantedKeyNeverReachesTheDetailsOrTheLog)
{
    const std::string key = "sk-planted-details-0123456789-abcdefghij";
    vt_test::LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    server.Route("/v1/models", [key](vt_test::WebExchange& x) {
        x.Respond(401, "Content-Type: application/json\r\n",
                  R"({"error":{"message":"Incorrect API key provided: )" + key + R"(. Check it and try again."}})");
    });
    vt_test::LogCapture log;
    auto editor = Open(MakeProviderPreset(2), 2);
    Type(editor->NameField(), "Echo");
    Type(editor->KeySetField(), "echo");
    Type(editor->BaseUrlField(), server.Base());
    Type(editor->ApiKeyField(), key);
    Click(editor->MainButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->FetchRunning(); }));
    ASSERT_EQ(server.Requests().size(), 1u) << editor->LastFetchStatus();
    EXPECT_NE(server.Requests()[0].head.find(key), std::string::npos);  // it was sent
    ASSERT_NE(editor->LastFetchStatus().find("[redacted]"), std::string::npos) << editor->LastFetchStatus();
    vt_test::PumpEvents(10);
    Click(editor->DetailsButton());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Incorrect API key provided"), std::string::npos);
    EXPECT_EQ(messages[0].find(key), std::string::npos);
    EXPECT_FALSE(log.Contains(key));
    EXPECT_FALSE(log.Contains(key.substr(0, 24)));
}
