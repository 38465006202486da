// The thinking selector and the pill's protocol tooltip, and the prompt pre-warm of a new empty
// agent chat against the stand-in server.
#include <wx/menu.h>

#include <Poco/Logger.h>

#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"

using vt_main_test::ModelWindowTest;

namespace {

// Checks in a real window how a conversation's thinking setting passes between the menu, the chat
// history and the transcript, and when a prompt pre-warm is attempted or turned down. The tests
// reach into the window through Internals(frame), then judge by the transcript, the history's
// settings and change counter, or captured log lines. Settings are stored as numbers that are not
// menu positions: Auto is item 0 and value 0, Off is item 1 but value 2, Medium is value 4. The
// pre-warm tests need the debug log level set before the trigger, because the reason for a refusal
// is read from the log.
class ThinkingTest : public ModelWindowTest {
protected:
    // A connection "oa" of the OpenAI dialect offering "gpt-6-astra" and "gpt-5".
    void AddOpenAiConnection()
    {
        // The name "prov" has to match secret_provider below, which ties this key to the endpoint.
        state->GetSecretsStore().SetSecret("prov", "api_key", "sk-test");
        EndpointStore::Endpoint e;
        e.id = "oa";
        e.display_name = "OA";
        e.base_url = "http://127.0.0.1:9";
        e.secret_provider = "prov";
        e.reasoning_dialect = "openai";
        // The two entries differ only in id and name, so a difference in how Off is treated cannot
        // come from the flags.
        e.models = {{"gpt-6-astra", "Astra", false, false, true, 0}, {"gpt-5", "Five", false, false, true, 0}};
        state->GetEndpointStore().endpoints = {e};
    }

    // The index counts from zero and includes separators, as GetMenuItemCount() does.
    static wxMenuItem* Item(wxMenu& menu, int index) { return menu.GetMenuItems()[index]; }

    static int IdOf(wxMenu& menu, const std::string& label)
    {
        // Looks at the top level only and takes the first match. GetItemLabelText() leaves out
        // mnemonics and shortcuts, so callers pass the plain words.
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (item->GetItemLabelText().utf8_string() == label)
                return item->GetId();
        }
        return wxID_NONE;
    }
};

}  // namespace

TEST_F(ThinkingTest, TooltipCarriesTheProtocolAndTheChipStaysHidden)
{
    MyFrame* frame = OpenLater();
    // With no model name in the label, the tooltip's first line falls back to "Model".
    Internals(frame).topWidgets.modelLabel->SetLabel("");
    for (ToolProtocol p : {kToolProtocolNative, kToolProtocolXml, kToolProtocolUnknown}) {
        Internals(frame).UpdateProtocolChip(p);
        EXPECT_FALSE(Internals(frame).topWidgets.protocolChip->IsShown());
        EXPECT_EQ(Internals(frame).topWidgets.protocolChip->GetLabel(), "");
    }
    // Set again because the loop ended on the unknown protocol, which adds no line to the tooltip.
    Internals(frame).UpdateProtocolChip(kToolProtocolNative);
    EXPECT_EQ(Internals(frame).topWidgets.modelLabel->GetToolTipText().utf8_string(), "Model\nTool protocol: native");
    EXPECT_EQ(Internals(frame).topWidgets.statusDot->GetToolTipText().utf8_string(), "Model\nTool protocol: native");
    // The label has to change before the update, which builds the tooltip from the label's text at
    // that moment.
    Internals(frame).topWidgets.modelLabel->SetLabel("Alpha-8B");
    Internals(frame).UpdateProtocolChip(kToolProtocolUnknown);
    EXPECT_EQ(Internals(frame).topWidgets.modelPill->GetToolTipText().utf8_string(), "Alpha-8B");
}

TEST_F(ThinkingTest, OffIsRefusedOnlyForTheModelThatRequiresReasoning)
{
    AddOpenAiConnection();
    MyFrame* frame = OpenLater();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;

    // The id is made of the endpoint's id and the model's id, so "oa" here must equal e.id above.
    sw.SetConversationPreferredRemoteModel("remote:oa/gpt-6-astra", "gpt-6-astra");
    wxMenu menu;
    Internals(frame).BuildThinkingMenu(menu);
    // Stops the test here if the layout changed, since the checks below go by position.
    ASSERT_EQ(menu.GetMenuItemCount(), 6u);
    EXPECT_EQ(Item(menu, 1)->GetItemLabelText(), "Off (unavailable for this model)");
    EXPECT_FALSE(Item(menu, 1)->IsEnabled());
    EXPECT_TRUE(Item(menu, 0)->IsChecked()) << "no setting checks Auto";

    const int64_t counter = Internals(frame).chatHistory->ChangeCount();
    // Calls the setter directly, past the disabled menu item: the refusal must hold there too.
    Internals(frame).SetConversationThinking(2);
    EXPECT_TRUE(Shows(frame, "This model requires reasoning. Choose Low for the lowest effort, or Auto to use the "
                             "model's default. The current thinking setting has not changed."));
    EXPECT_EQ(Internals(frame).chatHistory->Settings().thinking, 0);
    // An unchanged counter shows that the refusal did not mark the conversation as changed.
    EXPECT_EQ(Internals(frame).chatHistory->ChangeCount(), counter);

    // Another model of the same connection, and the same id on the local server, may turn it off.
    sw.SetConversationPreferredRemoteModel("remote:oa/gpt-5", "gpt-5");
    wxMenu other;
    Internals(frame).BuildThinkingMenu(other);
    EXPECT_EQ(Item(other, 1)->GetItemLabelText(), "Off");
    EXPECT_TRUE(Item(other, 1)->IsEnabled());
    // The same id on the local server: the requirement depends on where the model runs, not on the
    // id alone.
    sw.SetConversationPreferredLocalModel(Model("gpt-6-astra"));
    EXPECT_FALSE(Internals(frame).ModelRequiresReasoning());
}

TEST_F(ThinkingTest, ChoosingASettingThroughTheSelectorAndThePicker)
{
    MyFrame* frame = OpenLater();
    // The real selector: a click opens the menu and the choice applies.
    VtSetPopupMenuHook([&](wxWindow*, wxMenu& menu, const wxPoint&) { return IdOf(menu, "Medium"); });
    // The hook answers in place of the popup with the id of "Medium", so the click goes through
    // the label's real handler without a user.
    wxMouseEvent click(wxEVT_LEFT_UP);
    click.SetEventObject(Internals(frame).topWidgets.thinkingLabel);
    Internals(frame).topWidgets.thinkingLabel->GetEventHandler()->ProcessEvent(click);
    // Removed so that a later popup does not get the same answer.
    VtSetPopupMenuHook(nullptr);
    EXPECT_EQ(Internals(frame).chatHistory->Settings().thinking, 4);
    EXPECT_EQ(Internals(frame).topWidgets.thinkingLabel->GetLabel().utf8_string(), "\u00b7 Medium");
    EXPECT_TRUE(Shows(frame, "Thinking set to medium for this conversation. Applies to the next message."));

    // The picker's sub-menu names the setting.
    ModelSwitcher::Picker picker = Internals(frame).modelSwitcher->BuildModelPicker({Model("Alpha")});
    EXPECT_NE(picker.menu->FindItem("Thinking (Medium)"), wxNOT_FOUND);

    // The same setting again: the message again, no change mark.
    Internals(frame).chatDisplay->Clear();
    const int64_t counter = Internals(frame).chatHistory->ChangeCount();
    Internals(frame).SetConversationThinking(4);
    // The transcript was cleared first, or the message left by the click would satisfy this check.
    EXPECT_TRUE(Shows(frame, "Thinking set to medium"));
    EXPECT_EQ(Internals(frame).chatHistory->ChangeCount(), counter);
    // Also puts the value back to 0, the baseline for the busy check below.
    Internals(frame).SetConversationThinking(0);
    EXPECT_TRUE(Shows(frame, "Thinking set to auto for this conversation. Applies to the next message. Using the "
                             "model's default."));

    // While busy a menu choice is ignored.
    wxMenu menu;
    Internals(frame).BuildThinkingMenu(menu);
    Internals(frame).turnState = 1;
    // Runs the item's handler without a popup. The menu was built while the window was idle, so
    // the handler itself has to notice the busy state.
    menu.SendEvent(IdOf(menu, "High"));
    Internals(frame).turnState = 0;
    EXPECT_EQ(Internals(frame).chatHistory->Settings().thinking, 0);
}

TEST_F(ThinkingTest, TwoTriggersWithinASecondGiveOneAttempt)
{
    MyFrame* frame = OpenLater();
    vt_test::LogCapture log;
    Poco::Logger::get("Vantorell").setLevel(Poco::Message::PRIO_DEBUG);
    // Emptied so that the count below covers these two triggers and nothing from the window's
    // start.
    calls.clear();
    Internals(frame).SchedulePromptPrewarm("new chat");
    Internals(frame).SchedulePromptPrewarm("agent mode on");
    EXPECT_TRUE(Internals(frame).prewarmTimer.IsRunning());
    // Fires the timer by hand instead of waiting for it.
    wxTimerEvent fire(Internals(frame).prewarmTimer);
    frame->GetEventHandler()->ProcessEvent(fire);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TryPromptPrewarm"), 1);
    // The logged reason is that of the second trigger: it replaced the first one while the timer
    // was pending.
    EXPECT_NE(log.All().find("prewarm: not started (agent mode on): Agent mode is off"), std::string::npos)
        << log.All();
}

TEST_F(ThinkingTest, TwoIdenticalWindowsShareOneKeyAndTheSecondIsSkipped)
{
    const std::string model = Model("Alpha");
    MyFrame* first = OpenLater();
    MyFrame* second = Open();
    // Loaded once both windows are open, so that they share one model and one server slot.
    LoadAndWait(model);
    vt_test::LogCapture log;
    Poco::Logger::get("Vantorell").setLevel(Poco::Message::PRIO_DEBUG);
    const std::string marker = "\n\nWORKING CONTEXT (this conversation)\n";
    int folder = 0;
    for (MyFrame* frame : {first, second}) {
        Internals(frame).agentMode = true;
        Internals(frame).toolProtocol = kToolProtocolXml;
        // Only the text after the marker differs between the two windows.
        Internals(frame).prewarmSystemPrompt = [marker, n = ++folder](ToolProtocol) {
            return std::string(3000, 's') + marker + "cwd: /chat" + std::to_string(n);
        };
    }
    EXPECT_TRUE(Internals(first).TryPromptPrewarm("new chat"));
    EXPECT_FALSE(Internals(second).TryPromptPrewarm("new chat"));
    const std::string all = log.All();
    // 3000 is the run of 's' alone: the marker and the folder after it are not counted as stable,
    // which is why both windows get the same key.
    const size_t queued = all.find("prewarm: queued (new chat, xml, 3000 stable system bytes) [key ");
    ASSERT_NE(queued, std::string::npos) << all;
    // Either reason is right, depending on whether the first window's pre-warm has finished by
    // now.
    EXPECT_TRUE(all.find("prewarm: not started (new chat): a prewarm of this prefix is already queued or running") !=
                    std::string::npos ||
                all.find("prewarm: not started (new chat): the slot already holds this prefix") != std::string::npos)
        << all;

    // A chat with a message is never primed.
    Internals(first).chatHistory->AddUserMessage("hi", "", {});
    // Agent mode, protocol and prompt are as in the accepted attempt; the added message alone
    // changes the answer.
    EXPECT_FALSE(Internals(first).TryPromptPrewarm("model ready"));
    EXPECT_NE(log.All().find("prewarm: not started (model ready): only a new, empty chat is primed"), std::string::npos);
}
