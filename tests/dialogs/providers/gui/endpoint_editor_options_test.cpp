// The provider editor's model options, its Advanced section and its "Test model" row on a real
// display: what the options store, what is refused before a test request, how each verdict is
// shown, and a result made stale by a settings change while it runs.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "app/base/gui/os_services.h"
#include "app/base/https_connect.h"
#include "app/base/secrets_backend.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/provider_presets.h"
#include "inference/chatgpt_signin.h"
#include "tests/dialogs/providers/gui/editor_input.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/inference/standin_server.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

using namespace vt_provider_test;

// The level is an index into the choice, not a reasoning name. The footers expected below show the
// mapping: 1 reports "off reasoning", 4 reports "high reasoning", and 0 is the "Auto" that names
// no level.
void ChooseLevel(EndpointEditDialog& editor, int level) { Choose(editor.TestLevelChoice(), level); }

// Leaves show_in_picker at its default, which counts as ticked. A case that needs an unticked
// model must set it to false itself, as "hidden" does below.
EndpointStore::Model Ticked(const std::string& id)
{
    EndpointStore::Model m;
    m.id = id;
    m.display_name = id;
    return m;
}

// A keyless provider at `base` with one ticked model.
EndpointStore::Endpoint Keyless(const std::string& base, const EndpointStore::Model& model)
{
    // Starts from the Custom preset, whose index 2 is also the default preset of Open() below.
    // With kNone no API key is needed, so a model test gets past the key check.
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "custom";
    record.display_name = "Custom provider";
    record.base_url = base;
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    record.models = {model};
    return record;
}

std::string Completion(const std::string& message)
{
    return R"({"body_json":{"choices":[{"index":0,"message":)" + message + "}]}}";
}

class ProviderEditorOptionsTest : public ProviderDialogFixture {
protected:
    // The preset index is passed apart from the record and is not derived from it, so a record
    // made by Plan() needs an explicit 3.
    std::unique_ptr<EndpointEditDialog> Open(const EndpointStore::Endpoint& record, int preset = 2)
    {
        return OpenEditor(record, preset);
    }

    // Runs the test and waits for its verdict.
    void RunTest(EndpointEditDialog& editor)
    {
        Click(editor.TestButton());
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // later checks still run after a timeout.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor.TestRunning(); }));
    }
};

// The two flags are independent. `planUse` only decides whether the plan scope was granted, and
// `signedIn` only whether there are tokens. An account that is signed out but still known
// therefore keeps its id, email and scopes with empty tokens.
vt_chatgpt::Record Account(const std::string& id, const std::string& email, bool signedIn, bool planUse)
{
    vt_chatgpt::Record record;
    record.client_id = id;
    record.email = email;
    record.scopes = planUse ? std::string("openid ") + vt_chatgpt::kPlanUseScope : "openid";
    if (signedIn) {
        record.access_token = "access-" + id;
        record.refresh_token = "refresh-" + id;
        record.expires_at = 4102444800;  // far ahead
    }
    return record;
}

// An empty `account` gives a plan provider that nobody has signed in for, which is how a new one
// starts.
EndpointStore::Endpoint Plan(const std::string& account)
{
    EndpointStore::Endpoint record = MakeProviderPreset(3);
    record.chatgpt_account = account;
    return record;
}

}  // namespace

// Each case breaks one precondition of the model test. No server is started and no events are
// pumped after the click: the refusal has to be in the footer, with nothing running, as soon as
// the click returns.
TEST_F(ProviderEditorOptionsTest, RefusesBeforeAnyRequest)
{
    EndpointStore::Model image = Ticked("painter");
    image.image_output = true;
    EndpointStore::Model hidden = Ticked("hidden");
    hidden.show_in_picker = false;
    // Bearer scheme with no key entered, so the missing key is the one thing left to refuse.
    EndpointStore::Endpoint keyed = Keyless("http://127.0.0.1:9", Ticked("m"));
    keyed.auth_scheme = EndpointStore::AuthScheme::kBearer;
    EndpointStore::Endpoint openai = MakeProviderPreset(0);
    openai.models = {Ticked("gpt-5")};
    // Without a key scheme, a missing key cannot be the reason for the refusal, which leaves the
    // Responses routing as the cause.
    openai.auth_scheme = EndpointStore::AuthScheme::kNone;
    EndpointStore::Endpoint astra = Keyless("http://127.0.0.1:9", Ticked("gpt-6-astra"));
    // Paired with level 1 (off) in the table. The refusal comes from the combination of this model
    // and that level, and its text names the levels that would work.
    astra.reasoning_dialect = "openai";
    struct Case {
        const char* what;
        EndpointStore::Endpoint record;
        int level;
        std::string status;
    } cases[] = {
        {"no scheme", Keyless("localhost:8080", Ticked("m")), 0,
         "\u2717 The address must start with http:// or https://."},
        {"no ticked model", Keyless("http://127.0.0.1:9", hidden), 0, "Select a checked model to test."},
        {"image model", Keyless("http://127.0.0.1:9", image), 0,
         "This test checks text and tools. Test image generation in a chat."},
        {"Responses API", openai, 0,
         "This model uses OpenAI Responses. Test it by sending a chat message (and a tool request with Agent mode "
         "on); this test only speaks Chat Completions."},
        {"reasoning required", astra, 1, "This model requires reasoning. Pick Low or Auto for the test."},
        {"no key", keyed, 0, "Paste an API key first."},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case, so a status left by the previous refusal cannot satisfy
        // this one.
        auto editor = Open(c.record);
        ChooseLevel(*editor, c.level);
        editor->TestButton()->Enable();  // the refusals hold even when the button is reachable
        Click(editor->TestButton());
        EXPECT_EQ(editor->LastFetchStatus(), c.status) << c.what;
        EXPECT_FALSE(editor->TestRunning()) << c.what;
        // A refusal is told in the footer alone. The verdict text beside the button stays empty
        // because no test took place.
        EXPECT_EQ(Label(editor->TestStatusText()), "") << c.what;
        // Level 1 is used by the "reasoning required" case alone. There the remedy is another
        // level, so the focus must move to that choice.
        if (c.level == 1) {
            EXPECT_EQ(wxWindow::FindFocus(), editor->TestLevelChoice());
        }
    }
}

// A model test makes up to two requests, a plain chat and then a chat with a tool. The cases cover
// both passing, the second skipped for either of two reasons, the second failing, and the first
// failing, which ends the test.
TEST_F(ProviderEditorOptionsTest, ShowsEachVerdict)
{
    const std::string chatOk = Completion(R"({"role":"assistant","content":"OK"})");
    struct Case {
        const char* what;
        std::string replies;  // empty: the stand-in's own answers
        ToolProtocol protocol;
        bool noTools;
        int level;
        // `status` and `detail` are compared as prefixes, so whatever follows "Chat " or "Tool
        // call " may vary from run to run. An empty `detail` matches any text. `footer` must match
        // in full.
        std::string status;
        std::string detail;
        std::string footer;
    } cases[] = {
        {"round trip", "", kToolProtocolNative, false, 1, "\u2713 Chat ", "\u2713 Tool call ",
         "\u2713 tiny: chat and tool round trip passed at off reasoning. This checks a test tool, not every agent tool."},
        {"xml fallback", "", kToolProtocolXml, false, 0, "\u2713 Chat ", "tools skipped",
         "\u2713 tiny: chat passed. Tool test skipped: XML fallback is selected."},
        {"agent tools off", "", kToolProtocolNative, true, 0, "\u2713 Chat ", "tools skipped",
         "\u2713 tiny: chat passed. Tool test skipped: Agent tools is off."},
        {"no ping call", chatOk + "," + Completion(R"({"role":"assistant","content":"no tools here"})"),
         kToolProtocolNative, false, 4, "\u2713 Chat ", "\u2717 Tool call",
         "Chat passed; the tool round trip failed at high reasoning: No valid ping function call returned; tool "
         "support was not verified."},
        {"key rejected", R"({"status":401,"body_json":{"error":{"message":"Invalid key"}}})", kToolProtocolNative,
         false, 0, "\u2717 Chat failed", "",
         "\u2717 Chat failed for tiny: HTTP 401 Unauthorized - Invalid key (key rejected)"},
        {"wrong path", R"({"status":404,"body":""})", kToolProtocolNative, false, 0, "\u2717 Chat failed", "",
         "\u2717 Chat failed for tiny: HTTP 404 Not Found (check the address and the chat path under Advanced)"},
    };
    for (const Case& c : cases) {
        vt_test::StandInServer server(
            c.replies.empty() ? "" : R"({"routes":{"POST /v1/chat/completions":[)" + c.replies + "]}}");
        ASSERT_TRUE(server.ready());
        EndpointStore::Model model = Ticked("tiny");
        // The tool request can be switched off in two places: no_tools belongs to the model, while
        // the protocol set below belongs to the provider.
        model.no_tools = c.noTools;
        EndpointStore::Endpoint record = Keyless(server.BaseUrl(), model);
        record.protocol = c.protocol;
        auto editor = Open(record);
        ChooseLevel(*editor, c.level);
        ASSERT_TRUE(editor->TestButton()->IsEnabled()) << c.what;
        Click(editor->TestButton());
        // These checks come before the wait for the verdict, so they see the running state: a
        // provisional text, a disabled button that prevents a second start, and a footer
        // announcing both requests.
        EXPECT_EQ(Label(editor->TestStatusText()), "Testing...") << c.what;
        EXPECT_FALSE(editor->TestButton()->IsEnabled());
        EXPECT_EQ(editor->LastFetchStatus(), "Testing tiny: plain chat, then chat with a tool...");
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->TestRunning(); })) << c.what;
        // rfind with position 0 can match only at the very start, so a result of 0 means "starts
        // with".
        EXPECT_EQ(Label(editor->TestStatusText()).rfind(c.status, 0), 0u)
            << c.what << ": " << Label(editor->TestStatusText());
        EXPECT_EQ(Label(editor->TestDetailText()).rfind(c.detail, 0), 0u)
            << c.what << ": " << Label(editor->TestDetailText());
        EXPECT_EQ(editor->LastFetchStatus(), c.footer) << c.what;
        EXPECT_TRUE(editor->TestButton()->IsEnabled()) << c.what;
        // The row has room for a short verdict only, so the reason for the failure moves to its
        // tooltip.
        if (c.detail == "\u2717 Tool call") {
            EXPECT_EQ(editor->TestDetailText()->GetToolTipText(),
                      "No valid ping function call returned; tool support was not verified.");
        }
        // The test changes nothing of the edited provider.
        EXPECT_EQ(editor->GetEndpoint().protocol, c.protocol);
        // Stops here if the list is empty, since the next line indexes it.
        ASSERT_EQ(editor->WorkingModels().size(), 1u);
        EXPECT_EQ(editor->WorkingModels()[0].no_tools, c.noTools);
    }
}

// Work the system gives no thread for ends at once with a clear error, and the editor is idle
// again: its button works, and the next click starts the work anew.
TEST_F(ProviderEditorOptionsTest, WorkThatGetsNoThreadEndsWithAnErrorAndLeavesTheEditorIdle)
{
    // The starter below holds this counter by reference. It is declared before the editors so that
    // it outlives them.
    int refused = 0;
    // Fails the way std::thread does when the system has no thread to give, with a system_error.
    // The work passed in is dropped without being run.
    const vt::WorkerRequests::ThreadStarter refuse = [&](std::function<void()>) {
        ++refused;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const std::string error = std::string(kFailureMark) + kNoThreadText;
    auto editor = Open(Keyless("http://127.0.0.1:" + std::to_string(vt_test::FreePort()), Ticked("tiny")));
    auto local = OpenEditor(MakeProviderPreset(4), 4);
    // Lets work begun on opening finish first. Otherwise the starter would be swapped while that
    // work is under way, and the checks below could not be tied to their own clicks.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->FetchRunning() && !local->ScanRunning(); }));
    editor->SetThreadStarter(refuse);
    local->SetThreadStarter(refuse);
    // The status is read through a function because the works report in different places: the
    // model list and the model test in the footer, the server scan in its ports note.
    struct Work {
        const char* what;
        wxButton* button;
        std::function<bool()> running;
        std::function<std::string()> status;
    } works[] = {
        {"model list", editor->RefreshButton(), [&] { return editor->FetchRunning(); },
         [&] { return editor->LastFetchStatus(); }},
        {"model test", editor->TestButton(), [&] { return editor->TestRunning(); },
         [&] { return editor->LastFetchStatus(); }},
        {"server scan", local->ScanAgainButton(), [&] { return local->ScanRunning(); },
         [&] { return Flat(local->PortsNote()); }},
    };
    for (const Work& work : works) {
        // The second click is the real proof of idleness: it must reach the starter again, which
        // it could not if the first failure had left the work marked as running or the button
        // disabled.
        for (int click = 1; click <= 2; ++click) {
            const int before = refused;
            ASSERT_TRUE(work.button->IsEnabled()) << work.what;
            Click(work.button);
            // Exactly one more attempt per click, so a failed start is not retried behind the
            // user's back.
            EXPECT_EQ(refused, before + 1) << work.what;
            EXPECT_FALSE(work.running()) << work.what;
            EXPECT_EQ(work.status(), error) << work.what;
        }
    }
    EXPECT_EQ(Label(editor->TestStatusText()), "\u2717 Not started");
}

TEST_F(ProviderEditorOptionsTest, ASettingsChangeMakesTheResultStale)
{
    // The chat answer waits, so the level changes while the test runs.
    vt_test::StandInServer server(R"({"routes":{"POST /v1/chat/completions":[{"head_stall_ms":600,)"
                                  R"("body_json":{"choices":[{"message":{"role":"assistant","content":"OK"}}]}}]}})");
    ASSERT_TRUE(server.ready());
    EndpointStore::Endpoint record = Keyless(server.BaseUrl(), Ticked("tiny"));
    // With XML tools the test ends after the plain chat, so a single delayed answer decides when
    // it finishes. It also explains the "tools skipped" expected further down.
    record.protocol = kToolProtocolXml;
    auto editor = Open(record);
    Click(editor->TestButton());
    ASSERT_TRUE(editor->TestRunning());
    // The change falls inside the 600 ms stall. The footer and the row must react at once,
    // although the request is still out and TestRunning() stays true.
    ChooseLevel(*editor, 2);
    EXPECT_EQ(editor->LastFetchStatus(), "Model or test settings changed. Run the model test again to verify them.");
    EXPECT_EQ(Label(editor->TestStatusText()), "");
    Click(editor->TestButton());  // a second test waits until the first has answered
    EXPECT_TRUE(editor->TestRunning());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->TestRunning(); }));
    // The late answer was a successful one, yet it is not shown, because it belongs to the old
    // level. Only the footer tells of it, and the button is freed for a new test.
    EXPECT_EQ(editor->LastFetchStatus(), "Discarded a test started before the settings changed. Test again.");
    EXPECT_EQ(Label(editor->TestStatusText()), "");
    EXPECT_TRUE(editor->TestButton()->IsEnabled());

    // A shown result goes stale the same way when the chat path changes.
    RunTest(*editor);
    // Makes sure a result is on display first; without it, the empty text expected after the
    // change would prove nothing.
    EXPECT_EQ(Label(editor->TestDetailText()), "tools skipped");
    // SetValue sends a text event as typing does, whereas ChangeValue would not, and the editor
    // would never hear of the change.
    editor->ChatPathField()->SetValue("/v1/chat/completions/");
    EXPECT_EQ(editor->LastFetchStatus(), "Model or test settings changed. Run the model test again to verify them.");
    EXPECT_EQ(Label(editor->TestDetailText()), "");
}

TEST_F(ProviderEditorOptionsTest, OptionsOfTheHighlightedModelAreStored)
{
    EndpointStore::Endpoint record = MakeProviderPreset(0);
    record.auth_scheme = EndpointStore::AuthScheme::kBearer;
    record.models = {Ticked("gpt-5")};
    auto editor = Open(record);
    const std::string defaultNote =
        "Agent tools are offered when Agent mode is on. Image models use a separate, tools-free request.";
    // The note depends on the route: this model goes through Responses, so it differs from
    // defaultNote until image output is turned on below.
    EXPECT_EQ(Flat(editor->ToolsNote()),
              "Routed through OpenAI Responses: tools and reasoning work together at any /think level.");
    EXPECT_EQ(Flat(editor->ContextNote()), "Empty uses the 256K default, a cost ceiling.");
    EXPECT_TRUE(editor->AgentToolsBox()->GetValue());
    EXPECT_EQ(Flat(editor->TestNote()), "The test sends two tiny requests, billed by OpenAI.");

    editor->ContextField()->SetValue("128k");
    // The suffix counts in units of 1024 and may be lower case: 128 * 1024 = 131072.
    EXPECT_EQ(editor->WorkingModels()[0].context_limit, 131072);
    editor->ContextField()->SetValue("abc");
    EXPECT_EQ(Flat(editor->ContextNote()), "Use a number from 4096 to 2M, such as 131072 or 128K.");
    EXPECT_EQ(editor->ContextNote()->GetForegroundColour(), editor->ToneColour(EndpointEditDialog::kToneError));
    // Text that cannot be read as a size is reported but not stored, so the model keeps the last
    // valid limit, 131072.
    EXPECT_EQ(editor->WorkingModels()[0].context_limit, 131072);
    // An emptied name is not stored as empty. The model falls back to a name made from its id,
    // here "gpt-5" to "GPT 5".
    editor->ModelNameField()->SetValue("");
    EXPECT_EQ(editor->WorkingModels()[0].display_name, "GPT 5");

    // The box and the field have opposite senses: unticking "Agent tools" sets no_tools to true.
    Toggle(editor->AgentToolsBox(), false);
    EXPECT_TRUE(editor->WorkingModels()[0].no_tools);
    Toggle(editor->GenerateImagesBox(), true);
    EXPECT_TRUE(editor->WorkingModels()[0].image_output);
    // An image model's request carries no tools, so the tools box has no effect and is greyed.
    EXPECT_FALSE(editor->AgentToolsBox()->IsEnabled());
    EXPECT_EQ(Flat(editor->ToolsNote()), defaultNote);
    // The model text follows the options.
    EXPECT_NE(editor->ModelText()->GetValue().utf8_string().find("[image]"), std::string::npos);

    // With a fetched catalogue: the server's size in the note; unticked, the row stays, its
    // fields are greyed and the note asks for a tick.
    vt_test::StandInServer server;
    ASSERT_TRUE(server.ready());
    auto local = Open(Keyless(server.BaseUrl(), Ticked("other")));
    Click(local->RefreshButton());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !local->FetchRunning(); }));
    // "other" (not on this server), then the server's one model, ticked for a keyless server.
    ASSERT_EQ(local->ListedIds().size(), 2u);
    // The option fields and notes describe the highlighted row, so the row is selected before its
    // tick is changed.
    local->ModelList()->SetSelection(1);
    // Check() changes the box without sending an event, so the event a user's click would cause is
    // built by hand. Check() must come before ProcessEvent() so that the handler finds the new
    // state; the event's int carries the row.
    wxCommandEvent tick(wxEVT_CHECKLISTBOX, local->ModelList()->GetId());
    local->ModelList()->Check(1, true);
    tick.SetInt(1);
    local->ModelList()->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(Flat(local->ContextNote()), "Read from the server: 4K.");
    // The same event is sent again below, so row 1 must still be the highlighted one after the
    // list was updated.
    ASSERT_EQ(local->ModelList()->GetSelection(), 1);
    local->ModelList()->Check(1, false);
    local->ModelList()->GetEventHandler()->ProcessEvent(tick);  // the same row, now unticked
    ASSERT_EQ(local->ListedIds().size(), 2u);
    EXPECT_EQ(Flat(local->ContextNote()), "Tick the model to set its options.");
    EXPECT_FALSE(local->ContextField()->IsEnabled());
    EXPECT_FALSE(local->AgentToolsBox()->IsEnabled());
    EXPECT_FALSE(local->TestButton()->IsEnabled());
}

TEST_F(ProviderEditorOptionsTest, AdvancedSectionSummarisesAndSavesToolCallsAndReasoning)
{
    // The base URL ends in "/v1/" and the chat path is empty. The resolved address checked below
    // shows that the default path is used and that "/v1" and the slash are not doubled.
    EndpointStore::Endpoint record = Keyless("http://127.0.0.1:9/v1/", Ticked("m"));
    record.chat_path = "";
    record.reasoning_dialect = "template";
    auto editor = Open(record);
    EXPECT_TRUE(editor->AdvancedPane()->IsExpanded());  // a new Custom provider
    EXPECT_EQ(editor->AdvancedPane()->GetLabel().utf8_string(), "Advanced \u00b7 template reasoning");
    // A click on its header closes the section and the column shortens; a second opens it.
    const int openHeight = editor->LeftColumn()->GetVirtualSize().y;
    // The click is handed straight to the header's event handler, so the check does not depend on
    // the pointer or on a window manager.
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(editor->AdvancedPane()->GetHeader());
    editor->AdvancedPane()->GetHeader()->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(editor->AdvancedPane()->IsExpanded());
    EXPECT_FALSE(editor->AdvancedPane()->GetPane()->IsShown());
    // Shrinking by more than the height of one control shows that the pane's contents left the
    // layout, not merely that they were hidden with their space kept.
    EXPECT_LT(editor->LeftColumn()->GetVirtualSize().y, openHeight - editor->ReasoningChoice()->GetSize().y);
    editor->AdvancedPane()->GetHeader()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(editor->AdvancedPane()->GetPane()->IsShown());
    EXPECT_EQ(editor->LeftColumn()->GetVirtualSize().y, openHeight);
    EXPECT_EQ(Label(editor->ResolvedUrlNote()), "POST http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(Flat(editor->TestNote()), "The test sends two tiny requests to this server.");
    editor->BaseUrlField()->SetValue("");
    EXPECT_EQ(Label(editor->ResolvedUrlNote()), "POST <base URL + chat path>");

    // Index 2 is OpenRouter and index 0 is "Auto". The section's label lists each setting that
    // differs from the default, so a collapsed section still shows what is set.
    Choose(editor->ReasoningChoice(), 2);
    Select(editor->XmlToolsRadio());
    EXPECT_EQ(editor->AdvancedPane()->GetLabel().utf8_string(), "Advanced \u00b7 OpenRouter reasoning, XML tools");
    EXPECT_EQ(editor->GetEndpoint().reasoning_dialect, "openrouter");
    EXPECT_EQ(editor->GetEndpoint().protocol, kToolProtocolXml);
    // "Auto" after a change saves no dialect.
    Choose(editor->ReasoningChoice(), 0);
    EXPECT_EQ(editor->GetEndpoint().reasoning_dialect, "");

    // A saved "Auto" record keeps its unknown dialect until the choice changes.
    EndpointStore::Endpoint odd = record;
    // A dialect the editor does not know is displayed as "Auto" but saved back unchanged. Compare
    // the case above, where "Auto" was actively chosen and the dialect became empty.
    odd.reasoning_dialect = "something-new";
    auto second = Open(odd);
    EXPECT_EQ(second->ReasoningChoice()->GetSelection(), 0);
    EXPECT_EQ(second->GetEndpoint().reasoning_dialect, "something-new");

    EndpointStore::Endpoint plan = MakeProviderPreset(3);
    auto third = Open(plan, 3);
    EXPECT_FALSE(third->AdvancedPane()->IsShown());
    EXPECT_EQ(Flat(third->TestNote()), "Runs on your ChatGPT plan through OpenAI Responses.");
}

TEST_F(ProviderEditorOptionsTest, PlanSectionFollowsTheSeededAccounts)
{
    vt_https::ArmConnectOverrides();  // nothing reaches the real provider
    auto impl = vt_test::InitAuth(dir, "http://127.0.0.1:1", nullptr);
    vt_test::SeedAccount(*impl, Account("allowed", "a@example.com", true, true));
    vt_test::SeedAccount(*impl, Account("denied", "", true, false));
    // Known to the store but without tokens or an email, so the status has to fall back to "your
    // ChatGPT account".
    vt_test::SeedAccount(*impl, Account("gone", "", false, true));
    // `signOut` is true wherever tokens are held, even if plan use was denied, because such an
    // account can still be signed out.
    struct Case {
        const char* account;
        std::string status;
        bool signOut;
    } cases[] = {
        {"", "Not signed in.", false},
        {"unknown", "Not signed in.", false},
        {"gone", "Signed out (your ChatGPT account).", false},
        {"allowed", "\u2713 Signed in as a@example.com.", true},
        {"denied",
         "\u2717 Signed in as your ChatGPT account, but plan use wasn't allowed. Choose Continue with ChatGPT and "
         "allow it.",
         true},
    };
    for (const Case& c : cases) {
        auto editor = Open(Plan(c.account), 3);
        EXPECT_TRUE(editor->PlanSection()->IsShown());
        EXPECT_FALSE(editor->ApiKeyField()->IsShownOnScreen());
        EXPECT_EQ(Flat(editor->PlanStatus()), c.status) << c.account;
        EXPECT_EQ(editor->PlanSignOutButton()->IsShown(), c.signOut) << c.account;
        // Being signed in is not enough: "denied" holds tokens too, but lacks the plan scope and
        // so does not count here.
        EXPECT_EQ(editor->ChatGptSignedIn(), std::string(c.account) == "allowed");
    }

    // Sign-in is refused on this system: the section says so in place of offering the plan, and
    // shows no button that looks as if it could start one.
    auto editor = Open(Plan("allowed"), 3);
    ASSERT_NE(editor->PlanUnavailableNote(), nullptr);
    EXPECT_TRUE(editor->PlanUnavailableNote()->IsShownOnScreen());
    EXPECT_EQ(Flat(editor->PlanUnavailableNote()),
              "Sign in with ChatGPT is not available on Linux yet. Use an API key endpoint instead.");
    // Gathers every visible text directly in the section, so that a plan offer is noticed
    // whichever label it might appear in.
    std::string said;
    for (wxWindow* child : editor->PlanSection()->GetChildren())
        if (dynamic_cast<wxStaticText*>(child) && child->IsShown())
            said += Flat(child) + "\n";
    EXPECT_EQ(said.find("Plus or Pro"), std::string::npos) << said;
    EXPECT_FALSE(editor->PlanSignInButton()->IsEnabled());
    EXPECT_FALSE(editor->PlanSignInButton()->IsShown());
    // The button is hidden and disabled, yet the click is still sent: the action itself must
    // refuse with the reason and leave the loaded account's status as it was.
    Click(editor->PlanSignInButton());
    EXPECT_EQ(editor->LastFetchStatus(),
              "\u2717 Sign in with ChatGPT is not available on Linux yet. Use an API key endpoint instead.");
    EXPECT_EQ(Flat(editor->PlanStatus()), "\u2713 Signed in as a@example.com.");

    // Sign out: Cancel keeps the account; confirmed, the store forgets its sign-in.
    confirmAnswer = wxNO;
    Click(editor->PlanSignOutButton());
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0], "Sign out of ChatGPT");
    EXPECT_TRUE(editor->ChatGptSignedIn());
    confirmAnswer = wxYES;
    Click(editor->PlanSignOutButton());
    vt_chatgpt::AccountSummary summary;
    // Passes whether the store dropped the account or kept it without a sign-in. `summary` is read
    // only if the account was found.
    EXPECT_FALSE(vt_chatgpt::Auth::Get().FindAccount("allowed", summary) && summary.signed_in);
    EXPECT_EQ(editor->LoadedChatGptAccount(), "");
    EXPECT_EQ(Flat(editor->PlanStatus()), "Not signed in.");
    EXPECT_EQ(editor->LastFetchStatus(), "Signed out of ChatGPT.");
    // A plan provider that is not signed in saves nothing, and cannot be connected here.
    EXPECT_FALSE(editor->MainButton()->IsEnabled());
    Click(editor->MainButton());
    EXPECT_NE(editor->GetReturnCode(), wxID_OK);
}

// Where signing in is not available, a new plan provider's tab says so in its model pane and its
// status line, and neither its sign-in button nor Connect offers what cannot be done.
TEST_F(ProviderEditorOptionsTest, APlanTabThatCannotSignInSaysSoEverywhere)
{
    vt_https::ArmConnectOverrides();
    auto impl = vt_test::InitAuth(dir, "http://127.0.0.1:1", nullptr);
    const std::string reason = "Sign in with ChatGPT is not available on Linux yet. Use an API key endpoint instead.";
    // The tab can be reached in two ways, by opening a plan provider or by switching to it from
    // another preset. Both must end in the same texts and button states.
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "switched to the plan tab" : "opened on the plan tab");
        auto editor = switched ? Open(MakeProviderPreset(0), 0) : Open(Plan(""), 3);
        if (switched)
            Click(editor->PresetButton(3));
        EXPECT_EQ(Flat(editor->ModelStatusLine()), "Not available on Linux. Use an API key endpoint instead.");
        EXPECT_EQ(editor->LastFetchStatus(), reason);
        for (wxButton* button : {editor->PlanSignInButton(), editor->MainButton()}) {
            SCOPED_TRACE(Label(button));
            EXPECT_FALSE(button->IsEnabled());
            EXPECT_EQ(button->GetToolTipText().utf8_string(), reason);
        }
        // Loading the model list needs a signed-in account, so Refresh repeats the reason and
        // starts no fetch.
        Click(editor->RefreshButton());
        EXPECT_EQ(editor->LastFetchStatus(), reason);
        EXPECT_FALSE(editor->FetchRunning());
    }
}

TEST_F(ProviderEditorOptionsTest, ASignInResultLoadsTheAccount)
{
    vt_https::ArmConnectOverrides();
    auto impl = vt_test::InitAuth(dir, "http://127.0.0.1:1", nullptr);
    vt_test::SeedAccount(*impl, Account("fresh", "f@example.com", true, true));
    // Hands the editor a finished sign-in directly, because the flow itself is not available here.
    // The id must name a seeded account, since the editor looks up its details in the store.
    auto deliver = [](EndpointEditDialog& editor, bool planUse) {
        vt_chatgpt::SignInResult result;
        result.ok = true;
        result.account_id = "fresh";
        result.plan_use_allowed = planUse;
        editor.OnChatGptSignedIn(result);
    };
    auto denied = Open(Plan(""), 3);
    // The seeded account has the plan scope, but this result says plan use was denied. The message
    // follows the result, and the account is loaded all the same.
    deliver(*denied, false);
    EXPECT_EQ(denied->LastFetchStatus(),
              "\u2717 Signed in, but ChatGPT plan use wasn't allowed, so Vantorell can't use your plan. Choose "
              "Continue with ChatGPT again and allow it.");
    EXPECT_EQ(denied->LoadedChatGptAccount(), "fresh");

    auto allowed = Open(Plan(""), 3);
    deliver(*allowed, true);
    EXPECT_EQ(allowed->LoadedChatGptAccount(), "fresh");
    EXPECT_EQ(Flat(allowed->PlanStatus()), "\u2713 Signed in as f@example.com.");
    // An allowed sign-in starts loading the models by itself, with no click on Refresh.
    EXPECT_TRUE(allowed->FetchRunning());
    EXPECT_EQ(allowed->LastFetchStatus(), "Loading your ChatGPT models...");
    // The provider's host is not mapped here, so the catalogue cannot load.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !allowed->FetchRunning(); }));
    EXPECT_EQ(Flat(allowed->ModelStatusLine()), "\u2717 Could not load your ChatGPT models.");
    // The failed catalogue does not undo the sign-in: the account stays in the record, along with
    // the Responses path that plan requests use.
    EXPECT_EQ(allowed->GetEndpoint().chatgpt_account, "fresh");
    EXPECT_EQ(allowed->GetEndpoint().chat_path, "/v1/responses");
}
