// Send and Stop through the window: the ladder over window states (what is shown, and that a
// refused or queued text stays in the composer), typed commands and typed approval answers.
#include <wx/button.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "agent/agent_events.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "ui/transcript/ascii_animation.h"

using vt_main_test::ChatTurnTest;

TEST_F(ChatTurnTest, SendLadderKeepsRefusedAndQueuedTextInTheComposer)
{
    MyFrame* f = Open();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* shown;  // nullptr: nothing is written
    };
    const Case cases[] = {
        {"approval pending", [f] { Internals(f).SetApprovalState(true); },
         "Approval is still pending. Use the buttons above, or type approve / allow once / deny."},
        {"busy", [f] { Internals(f).turnState = 1; }, nullptr},
        {"queued, waiting for the protocol",
         [f] {
             Internals(f).sendQueued = true;
             Internals(f).sendWaitsForProtocol = true;
         },
         "Model is ready — finishing setup, your message will send in a moment."},
        {"queued", [f] { Internals(f).sendQueued = true; },
         "Model is still loading — your message will send when it's ready."},
        {"pending local model missing",
         [f] { Internals(f).modelSwitcher->SetConversationPreferredLocalModel("/nowhere/gone.gguf"); },
         "The saved model for this conversation was not found. Choose a model from Settings or the model pill, then "
         "send again."},
        // A service that never started a model has nothing loading: the first message of a new
        // user is told so, with the way to a provider where none can answer.
        {"nothing started yet", [] {},
         "No model is loaded. Choose a model from the model pill, then send again.\nTo use a hosted model, add an "
         "AI provider and its API key with File \u2192 AI Providers\u2026; to run one on this computer, download "
         "it with Settings \u2192 Download models."},
        {"server still loading", [this] { service->PublishState(LocalLoading, ""); },
         "Server is still loading the model. Please wait..."},
        {"no model", [this] { service->StopLocalServer(); },
         "No model is loaded. Choose a model from the model pill, then send again."},
    };
    for (const Case& c : cases) {
        Internals(f).chatDisplay->Clear();
        c.arrange();
        Type(f, "  hello there");
        Send(f);
        EXPECT_EQ(Composer(f), "  hello there") << c.name;
        if (c.shown)
            EXPECT_TRUE(Shows(f, c.shown)) << c.name << "\n" << Transcript(f);
        else
            EXPECT_EQ(Transcript(f), "") << c.name;
        EXPECT_TRUE(Internals(f).chatHistory->IsEmpty()) << c.name;
        Internals(f).SetStreamingState(false);
        Internals(f).sendQueued = Internals(f).sendWaitsForProtocol = false;
    }
    // The pending model was consumed by the send that needed a load.
    EXPECT_TRUE(Internals(f).modelSwitcher->GetPendingModel().empty());

    // A provider that can answer (it needs no key) is in the pill: no way to add one is offered.
    EndpointStore::Endpoint open;
    open.id = "open";
    open.display_name = "Open";
    open.base_url = "http://127.0.0.1:1";
    open.auth_scheme = EndpointStore::AuthScheme::kNone;
    open.models = {{"m", "M", false, false, true, 0}};
    state->GetEndpointStore().endpoints.push_back(open);
    Internals(f).chatDisplay->Clear();
    Send(f);
    EXPECT_EQ(Transcript(f), "No model is loaded. Choose a model from the model pill, then send again.\n\n");
}

// The empty composer shows "Message..." whenever another control has the focus: after a text sent
// with a click on Send (the button takes the focus) and over a change of theme, after which the
// text typed into it takes the new theme's colour, not the one it had before the placeholder.
TEST_F(ChatTurnTest, TheEmptyComposerShowsItsPlaceholderWheneverAnotherControlHasTheFocus)
{
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    ChatInputCtrl* input = Internals(f).inputWidgets.input;
    wxButton* send = Internals(f).inputWidgets.sendButton;
    // What the box holds on the screen, placeholder or not.
    const auto onScreen = [input] { return input->wxTextCtrl::GetLineText(0); };
    wxUIActionSimulator sim;
    input->SetFocus();
    sim.Text("/think high");
    ASSERT_TRUE(vt_test::PumpUntil([input] { return input->GetValue() == "/think high"; }, 3000));
    sim.MouseMove(send->GetScreenRect().GetPosition() + send->GetSize() / 2);
    vt_test::PumpEvents(10);
    sim.MouseClick();
    ASSERT_TRUE(vt_test::PumpUntil(
        [f] { return Internals(f).chatHistory->Settings().thinking == ChatFileSettings::kThinkHigh; }, 3000));
    ASSERT_NE(wxWindow::FindFocus(), input);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return onScreen() == "Message..."; }, 2000)) << onScreen();
    EXPECT_EQ(input->GetValue(), "");

    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        state->SetTheme(theme);
        Internals(f).ApplyThemeToUI();
        vt_test::PumpUntil([&] { return onScreen() == "Message..."; }, 10000);
        EXPECT_EQ(onScreen(), "Message...");
        const wxString text = wxColour(state->GetTheme().text).GetAsString(wxC2S_HTML_SYNTAX);
        EXPECT_NE(input->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX), text) << "the placeholder looks typed";
        sim.MouseMove(input->GetScreenRect().GetPosition() + input->GetSize() / 2);
        vt_test::PumpEvents(10);
        sim.MouseClick();
        ASSERT_TRUE(vt_test::PumpUntil([input] { return wxWindow::FindFocus() == input; }, 2000));
        sim.Text("ab");
        ASSERT_TRUE(vt_test::PumpUntil([input] { return input->GetValue() == "ab"; }, 3000));
        EXPECT_EQ(input->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX), text);
        Internals(f).ClearComposer();
        send->SetFocus();
        EXPECT_TRUE(vt_test::PumpUntil([&] { return onScreen() == "Message..."; }, 2000)) << onScreen();
    }
}

// The placeholder is drawn in the theme's secondary text colour, not the toolkit's fixed grey: in
// the light theme and the dark one, the colour read back from the screen where "Message..." is
// drawn is that colour, and it stands off the composer as body text must.
TEST_F(ChatTurnTest, ThePlaceholderIsDrawnInTheThemesSecondaryTextColour)
{
    MyFrame* f = Open();
    ChatInputCtrl* input = Internals(f).inputWidgets.input;
    Internals(f).inputWidgets.sendButton->SetFocus();
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        state->SetTheme(theme);
        Internals(f).ApplyThemeToUI();
        ASSERT_TRUE(vt_test::PumpUntil([input] { return input->ShowsPlaceholder(); }, 2000));
        input->Refresh();
        input->Update();
        vt_test::PumpEvents(50);
        const wxColour secondary(state->GetTheme().textSecondary);
        const wxColour background(state->GetTheme().inputBackground);
        EXPECT_EQ(input->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX), secondary.GetAsString(wxC2S_HTML_SYNTAX));
        const wxRect shown = input->GetScreenRect().Intersect(Internals(f).inputWidgets.inputClip->GetScreenRect());
        const wxImage shot = vt_test::CaptureScreen(vt_look::ScreenPixels(input, shown));
        ASSERT_TRUE(shot.IsOk());
        // The pixel that stands off the background most lies in a stroke of the text: its colour
        // is the one the text is drawn in.
        wxColour drawn = background;
        for (int y = 0; y < shot.GetHeight(); ++y)
            for (int x = 0; x < shot.GetWidth(); ++x) {
                const wxColour pixel(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
                if (vt_look::Contrast(pixel, background) > vt_look::Contrast(drawn, background))
                    drawn = pixel;
            }
        const int off = std::max({std::abs(drawn.Red() - secondary.Red()), std::abs(drawn.Green() - secondary.Green()),
                                  std::abs(drawn.Blue() - secondary.Blue())});
        EXPECT_LE(off, 16) << "drawn " << drawn.GetAsString(wxC2S_HTML_SYNTAX) << ", theme's secondary text "
                           << secondary.GetAsString(wxC2S_HTML_SYNTAX);
        EXPECT_GE(vt_look::Contrast(drawn, background), 4.5) << drawn.GetAsString(wxC2S_HTML_SYNTAX);
    }
}

TEST_F(ChatTurnTest, TypedCommandsRunWhenTheModelIsReady)
{
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    vt_test::PumpEvents(20);

    Type(f, "  /think  HIGH");
    Send(f);
    EXPECT_EQ(Composer(f), "");
    EXPECT_EQ(Internals(f).chatHistory->Settings().thinking, ChatFileSettings::kThinkHigh);
    EXPECT_TRUE(Shows(f, "Thinking set to high for this conversation. Applies to the next message."));

    const struct {
        const char* typed;
        const char* shown;
        int steps;
    } steps[] = {
        {"/agent_steps 3",
         "Agent tool-step cap set to 4 steps per turn. (Requested 3 was clamped to the supported 4-60 range.)", 4},
        {"/agent_steps 1234567",
         "Agent tool-step cap set to 60 steps per turn. (Requested 100000 was clamped to the supported 4-60 range.)",
         60},
        {"/agent_steps 0", "Usage: /agent_steps <n> where n is 4-60. Current: 60.", 60},
        {"/agent_steps -", "Usage: /agent_steps <n> where n is 4-60. Current: 60.", 60},
        {"/agent_steps", "Agent tool-step cap: 60 steps per turn. Use /agent_steps <n> (4-60) to change it.", 60},
    };
    for (const auto& c : steps) {
        Type(f, c.typed);
        Send(f);
        EXPECT_TRUE(Shows(f, c.shown)) << c.typed << "\n" << Transcript(f);
        EXPECT_EQ(state->GetAgentMaxToolSteps(), c.steps) << c.typed;
        EXPECT_EQ(Internals(f).agentController->max_tool_steps(), c.steps) << c.typed;
    }

    Type(f, "/think maybe");
    Send(f);
    EXPECT_TRUE(Shows(f, "Usage: /think on | off | auto | low | medium | high. Current: high."));
    Type(f, "/cd /definitely/not/here");
    Send(f);
    EXPECT_TRUE(Shows(f, "Not a directory: /definitely/not/here"));
    Type(f, "/cd");
    Send(f);
    EXPECT_TRUE(Shows(f, "\nUsage: /cd <path>"));

    // A reminder command is not run by hand: the blocked card, nothing sent.
    Type(f, "/reminder_list");
    Send(f);
    EXPECT_TRUE(Shows(f, "This tool can't be run as a typed command. Ask the model to run it instead."))
        << Transcript(f);
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_EQ(Internals(f).currentRequestId, 0u);

    Type(f, "/yay");
    Send(f);
    EXPECT_TRUE(Shows(f, "* fireworks *"));
    ASSERT_TRUE(Internals(f).animation);
    EXPECT_TRUE(Internals(f).animationTimer.IsRunning());
    Type(f, "ignored while fireworks play");
    Send(f);
    EXPECT_EQ(Composer(f), "ignored while fireworks play");
    wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
    Internals(f).OnStopGeneration(stop);
    EXPECT_FALSE(Internals(f).animation);
    EXPECT_FALSE(Internals(f).animationTimer.IsRunning());
}

TEST_F(ChatTurnTest, TypedApprovalAnswersAndStopInEachState)
{
    MyFrame* f = Open();
    Internals(f).chatHistory->MoveToFile("/tmp/chat_trusted.json");
    const struct {
        const char* typed;
        bool trusts;
    } answers[] = {{"ALLOW   once", false}, {"approve", false}, {"approve always", true}, {"no", false}};
    for (const auto& a : answers) {
        calls.clear();
        Internals(f).chatDisplay->Clear();
        Internals(f).SetApprovalState(true);
        Type(f, a.typed);
        Send(f);
        EXPECT_EQ(Composer(f), "") << a.typed;
        EXPECT_EQ(Internals(f).turnState, 0) << a.typed;
        EXPECT_TRUE(Shows(f, "No approval is pending.")) << a.typed;
        EXPECT_EQ(Called("RememberSessionTrust /tmp/chat_trusted.json"), a.trusts) << a.typed;
    }

    // Stop while awaiting approval leaves the approval state and ends the row of choices.
    AgentEvent approval;
    approval.kind = AgentEvent::kApprovalRequired;
    approval.block.title = "Run shell";
    f->OnAgentEvent(approval);
    ASSERT_EQ(Internals(f).turnState, 2);
    ASSERT_TRUE(Shows(f, "[\u2007Allow\u2007Once\u2007]"));
    wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
    Internals(f).OnStopGeneration(stop);
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_FALSE(Shows(f, "[\u2007Allow\u2007Once\u2007]"));
    EXPECT_FALSE(Shows(f, "[\u2007Deny\u2007]"));
    EXPECT_TRUE(Internals(f).chatDisplay->GetApprovalButtons().empty());

    // Stop when nothing runs does nothing.
    Internals(f).chatDisplay->Clear();
    const uint64_t id = Internals(f).currentRequestId;
    Internals(f).OnStopGeneration(stop);
    EXPECT_EQ(Internals(f).currentRequestId, id);
    EXPECT_EQ(Transcript(f), "");

    // Stop during a reply: stale from now on, placeholder removed, idle again.
    BeginReply(f, 3);
    Internals(f).OnStopGeneration(stop);
    EXPECT_EQ(Internals(f).currentRequestId, 4u);
    EXPECT_TRUE(Shows(f, "Generation stopped by user"));
    EXPECT_FALSE(Internals(f).chatHistory->HasAssistantPlaceholder());
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_TRUE(Internals(f).inputWidgets.sendButton->IsShown());
}

TEST_F(ChatTurnTest, StopAsksAboutALongRunningToolAndStopsNothingIfItFinished)
{
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).activityStrip);
    const struct {
        int answer;
        bool finishesMeanwhile;
        bool stops;
    } cases[] = {{wxNO, false, false}, {wxYES, true, false}, {wxYES, false, true}};
    for (const auto& c : cases) {
        BeginReply(f, 10);
        const auto start = std::chrono::steady_clock::now();
        auto now = start;
        Internals(f).activityStrip->clock = [&now] { return now; };
        Internals(f).activityStrip->Begin("Running shell", 300, false);
        now = start + std::chrono::milliseconds(130500);
        const uint64_t id = Internals(f).currentRequestId;
        std::string asked;
        VtSetMessageBoxHook([&](const VtMessageBoxRequest& r) {
            asked = r.message.utf8_string();
            if (c.finishesMeanwhile)
                ++Internals(f).toolActivityCounter;  // the tool ended while the box was open
            return c.answer;
        });
        wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
        Internals(f).OnStopGeneration(stop);
        EXPECT_EQ(asked.rfind("A tool has been running for 2:10. Stop this tool", 0), 0u) << asked;
        EXPECT_EQ(Internals(f).currentRequestId != id, c.stops) << c.answer << c.finishesMeanwhile;
        Internals(f).activityStrip->End();
        Internals(f).activityStrip->clock = nullptr;
        Internals(f).SetStreamingState(false);
        Internals(f).chatHistory->Clear();
    }
}
