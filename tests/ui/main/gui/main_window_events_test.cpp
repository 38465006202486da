// Every event the window binds reaches its handler; the hover colours; the activity strip with an
// injected clock.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "inference/chat_events.h"
#include "server/server_events.h"
#include "tests/support/my_frame_test_access.h"
#include "tools/shell_web/cmd_executor.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

TEST_F(MainWindowTest, PostedEventsReachTheirHandlers)
{
    MyFrame* f = Open();
    // One row for each binding: the event type, the id it is bound with and the handler name the
    // fixture records. The id matters only for menu events; worker events are built from their
    // type alone.
    struct Case {
        wxEventType type;
        int id;
        const char* handler;
    } commandEvents[] = {
        {wxEVT_ASSISTANT_DELTA, 0, "OnAssistantDelta"},
        {wxEVT_ASSISTANT_COMPLETE, 0, "OnAssistantComplete"},
        {wxEVT_ASSISTANT_ERROR, 0, "OnAssistantError"},
        {wxEVT_MODEL_SERVICE_STATE_CHANGED, 0, "OnModelServiceStateChanged"},
        {wxEVT_SERVER_READY, 0, "OnServerReady"},
        {wxEVT_SERVER_ERROR, 0, "OnServerError"},
        {wxEVT_MENU, 8099, "OnProjectNew"},
        {wxEVT_MENU, 8100, "OnProjectAttach"},
        {wxEVT_MENU, 8101, "OnProjectOpenFolder"},
        {wxEVT_MENU, 8102, "OnProjectsOpenRootFolder"},
        {wxEVT_MENU, 8103, "OnProjectOpenInstructions"},
        {wxEVT_MENU, 8104, "OnProjectAddSources"},
        {wxEVT_MENU, 8105, "OnProjectOpenSourcesFolder"},
        {wxEVT_MENU, 8106, "OnProjectNewWorkflow"},
        {wxEVT_MENU, 8107, "OnProjectNewWorkflowWithScript"},
        {wxEVT_MENU, 8108, "OnProjectOpenWorkflow"},
        {wxEVT_MENU, 8109, "OnProjectOpenWorkflowsFolder"},
        {wxEVT_MENU, 8110, "OnProjectClear"},
        {wxEVT_MENU, 8111, "OnProjectDelete"},
        {wxEVT_MENU, 8112, "OnSkillNew"},
        {wxEVT_MENU, 8113, "OnSkillImport"},
        {wxEVT_MENU, 8114, "OnSkillExport"},
        {wxEVT_MENU, 8115, "OnSkillOpen"},
        {wxEVT_MENU, 8116, "OnSkillOpenFolder"},
    };
    for (const Case& c : commandEvents) {
        // Cleared before each event, so a call recorded for an earlier row cannot make this one
        // pass.
        calls.clear();
        // Workers post their own event class; menus send command events.
        wxEvent* event = c.type == wxEVT_MENU ? static_cast<wxEvent*>(new wxCommandEvent(c.type, c.id))
                                              : new vt::WorkerEvent(c.type);
        // QueueEvent is called through wxEvtHandler because wxWindow restricts access to it. The
        // queue takes ownership of the heap event, so it is not deleted here.
        static_cast<wxEvtHandler*>(f)->QueueEvent(event);
        // A queued event is delivered only when the event loop runs, so the handler has not been
        // called before this.
        vt_test::PumpEvents(5);
        EXPECT_TRUE(Called(c.handler)) << c.handler;
    }

    const std::pair<int, const char*> timers[] = {
        {kAnimationTimerId, "OnAnimationTimer"},
        {kFlushTimerId, "OnAssistantDeltaFlushTimer"},
        {kReminderTimerId, "OnReminderTimer"},
        {kPySessionReapTimerId, "OnPySessionReapTimer"},
        {kProtocolWaitTimerId, "OnPendingSendProtocolTimeout"},
        {kRetryTimerId, "OnAgentRetryTimer"},
        {Internals(f).prewarmTimer.GetId(), "TryPromptPrewarm"},
    };
    // The timer events are made by hand, so no test time goes into waiting for real intervals, one
    // of which is a full minute. The prewarm timer is asked for its id; the others have fixed
    // ones.
    for (const auto& [id, handler] : timers) {
        calls.clear();
        wxTimerEvent event;
        // Bindings are matched by type and id, and an event made without a timer carries neither
        // of the right ones until they are set.
        event.SetId(id);
        event.SetEventType(wxEVT_TIMER);
        f->ProcessWindowEvent(event);
        EXPECT_TRUE(Called(handler)) << handler;
    }

    // Buttons and the composer's Return.
    const std::pair<wxButton*, const char*> buttons[] = {
        {Internals(f).inputWidgets.sendButton, "OnSendMessage"},
        {Internals(f).inputWidgets.stopButton, "OnStopGeneration"},
        {Internals(f).inputWidgets.attachButton, "OnAttachImage"},
        {Internals(f).topWidgets.settingsButton, "OnOpenSettings"},
        {Internals(f).topWidgets.aboutButton, "OnAbout"},
    };
    for (const auto& [button, handler] : buttons) {
        calls.clear();
        // The click is sent to the button and climbs to the frame as command events do. As no real
        // pointer is used, this also works for Stop, which is hidden while no reply runs.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        EXPECT_TRUE(Called(handler)) << handler;
    }
    calls.clear();
    // Return in the composer must end in the same handler as the Send button.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, Internals(f).inputWidgets.input->GetId());
    enter.SetEventObject(Internals(f).inputWidgets.input);
    Internals(f).inputWidgets.input->ProcessWindowEvent(enter);
    EXPECT_TRUE(Called("OnSendMessage"));
}

TEST_F(MainWindowTest, CommandOutputFeedsTheStripOnlyWhenOneExists)
{
    MyFrame* f = Open();
    // Sent the way the shell executor's worker sends its live line.
    vt::WorkerEvent line(wxEVT_CMD_OUTPUT);
    line.SetString(wxString::FromUTF8("Downloading 45.6% done"));
    f->ProcessWindowEvent(line);  // no activity runs: ignored
    // -1 stands for no known percentage, which is what the strip must still report when output
    // arrives with no activity begun.
    EXPECT_EQ(Internals(f).activityStrip->GetPercent(), -1);
    Internals(f).activityStrip->Begin("Running shell", 300, false);
    f->ProcessWindowEvent(line);
    // The percentage is rounded, not cut off: 45.6 becomes 46.
    EXPECT_EQ(Internals(f).activityStrip->GetPercent(), 46);
    // Handled by a child window, the event climbs to the frame as a command event would.
    line.SetString(wxString::FromUTF8("Downloading 80.0% done"));
    // The same event object is used again with new text. Sent to the composer, it reaches the
    // frame only if its class propagates to parent windows.
    Internals(f).inputWidgets.input->ProcessWindowEvent(line);
    EXPECT_EQ(Internals(f).activityStrip->GetPercent(), 80);
    Internals(f).activityStrip->End();
    Internals(f).activityStrip.reset();
    // The handler is called directly with the strip already gone, so it has to check the pointer
    // before it passes the line on.
    Internals(f).OnCommandOutput(line);  // without a strip: nothing happens
}

class DarkThemeTest : public MainWindowTest {
protected:
    // Enter and leave events do not climb to parent windows, so they are sent to the widget
    // itself. The event object tells a shared handler which widget is meant.
    void Hover(wxWindow* w, bool enter)
    {
        wxMouseEvent event(enter ? wxEVT_ENTER_WINDOW : wxEVT_LEAVE_WINDOW);
        event.SetEventObject(w);
        w->ProcessWindowEvent(event);
    }
};

TEST_F(DarkThemeTest, HoverColourIsTheAssistantColourOnlyInTheDarkTheme)
{
    // Two themes are needed to show that the choice hangs on the theme's id: "dark" takes the
    // assistant colour, "nord" the plain accent.
    for (const char* id : {"dark", "nord"}) {
        // The theme is set before the window opens, so the widgets are built with its colours and
        // no later theme change is involved.
        state->SetTheme(id);
        MyFrame* f = Open();
        const ThemeData& theme = state->GetTheme();
        const wxColour expected = std::string(id) == "dark" ? theme.assistantAccent : theme.accent;
        Hover(Internals(f).topWidgets.newChatButton, true);
        EXPECT_EQ(Internals(f).topWidgets.newChatButton->GetForegroundColour(), expected) << id;
        Hover(Internals(f).topWidgets.newChatButton, false);
        EXPECT_EQ(Internals(f).topWidgets.newChatButton->GetForegroundColour(), theme.textSecondary) << id;
        // Label and bracket light up together although only the label is entered. On leaving, the
        // label returns to the normal text colour, while the icon buttons return to the secondary
        // one.
        Hover(Internals(f).topWidgets.modelLabel, true);
        EXPECT_EQ(Internals(f).topWidgets.modelLabel->GetForegroundColour(), expected) << id;
        EXPECT_EQ(Internals(f).topWidgets.openBracket->GetForegroundColour(), expected) << id;
        Hover(Internals(f).topWidgets.modelLabel, false);
        EXPECT_EQ(Internals(f).topWidgets.modelLabel->GetForegroundColour(), theme.text) << id;
        Hover(Internals(f).topWidgets.thinkingLabel, true);
        EXPECT_EQ(Internals(f).topWidgets.thinkingLabel->GetForegroundColour(), expected) << id;

        // A disabled button never counts as hovered; a click clears the hover.
        Internals(f).topWidgets.aboutButton->Disable();
        Hover(Internals(f).topWidgets.aboutButton, true);
        EXPECT_EQ(Internals(f).topWidgets.aboutButton->GetForegroundColour(), theme.textSecondary) << id;
        Internals(f).topWidgets.aboutButton->Enable();
        Hover(Internals(f).topWidgets.aboutButton, true);
        EXPECT_EQ(Internals(f).topWidgets.aboutButton->GetForegroundColour(), expected) << id;
        // No leave event is sent before the click, so the colour can only fall back because the
        // click itself ends the hover.
        wxCommandEvent click(wxEVT_BUTTON, Internals(f).topWidgets.aboutButton->GetId());
        click.SetEventObject(Internals(f).topWidgets.aboutButton);
        Internals(f).topWidgets.aboutButton->ProcessWindowEvent(click);
        EXPECT_EQ(Internals(f).topWidgets.aboutButton->GetForegroundColour(), theme.textSecondary) << id;
        f->Destroy();
        // Destroy() on a top-level window only schedules its deletion; running the event loop lets
        // it finish before the next theme is set.
        vt_test::PumpEvents(10);
    }
    // The id begins with "dark" but is not equal to it, so the plain accent is expected: blue (0,
    // 0, 255), not the assistant's green. The whole id has to be compared, not its beginning.
    ThemeData darker;
    darker.id = "darker";
    darker.accent = vt::Rgb::Of(0, 0, 255);
    darker.assistantAccent = vt::Rgb::Of(0, 255, 0);
    EXPECT_EQ(darker.IconAccent(), vt::Rgb::Of(0, 0, 255));
}

namespace {

// Time moves only through Advance, so delays are exact and cost no waiting. It starts an hour
// after the clock's epoch, which keeps it apart from a default-constructed time point.
struct FakeClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    void Advance(double seconds)
    {
        // The cast is required because seconds held as a double do not convert implicitly to the
        // clock's integer ticks; fractions such as 0.5 survive it.
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

}  // namespace

TEST_F(MainWindowTest, ActivityStripRevealsAfterItsDelayAndAsksForAttention)
{
    MyFrame* f = Open();
    ActivityStrip& strip = *Internals(f).activityStrip;
    FakeClock clock;
    int attention = 0;
    // The strip reads the time and asks for attention through these two functions, so both must be
    // replaced before Begin records a start time.
    strip.clock = [&clock] { return clock.now; };
    strip.requestAttention = [&attention] { ++attention; };

    // Ending within the delay never shows the strip.
    strip.Begin("Running grep", 300, false);
    // The ticker first runs with the reveal delay of 750 ms. The activity below ends after 500 ms,
    // before any tick, and End stops the ticker, reported as interval 0.
    EXPECT_EQ(strip.GetTickerInterval(), 750);
    clock.Advance(0.5);
    strip.End();
    EXPECT_FALSE(strip.GetPanel()->IsShown());
    EXPECT_EQ(strip.GetTickerInterval(), 0);

    // The first tick reveals it; then it refreshes every second.
    strip.Begin("Running grep", 300, false);
    clock.Advance(65);
    // The tick is called by hand, since the real ticker does not follow the fake clock. 65 seconds
    // of a limit of 300 then read as 1:05 / 5:00.
    strip.OnTick();
    EXPECT_TRUE(strip.IsRevealed());
    EXPECT_TRUE(strip.GetPanel()->IsShown());
    EXPECT_EQ(strip.GetTickerInterval(), 1000);
    EXPECT_EQ(strip.GetLabel()->GetLabel(),
              wxString::FromUTF8("Running grep  \xC2\xB7  1:05 / 5:00  \xC2\xB7  Stop cancels"));
    // A new activity while revealed keeps the strip and ticks every second.
    strip.Begin("Waiting", 30, true);
    EXPECT_EQ(strip.GetTickerInterval(), 1000);
    clock.Advance(12);
    strip.OnTick();
    // The gauge shows the used share of the limit in percent: 12 of 30 seconds is 40.
    EXPECT_EQ(strip.GetGauge()->GetValue(), 40);
    EXPECT_EQ(strip.GetLabel()->GetLabel(), wxString::FromUTF8("Waiting  \xC2\xB7  0:12 / 0:30"));

    // The window is inactive under the test display only when another window is in front; the
    // rule itself is checked without a window, here only that a short activity never asks.
    clock.Advance(1);
    strip.End();
    EXPECT_FALSE(strip.GetPanel()->IsShown());
    strip.Begin("Running shell", 0, false);
    clock.Advance(5);
    strip.End();
    EXPECT_EQ(attention, f->IsActive() ? 0 : 1);
}

TEST_F(MainWindowTest, ActivityStripAsksForAttentionAfterALongActivityInTheBackground)
{
    MyFrame* f = Open();
    // Another window in front makes the main window inactive.
    wxFrame* other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(200, 200), wxSize(200, 200));
    other->Show();
    other->Raise();
    other->SetFocus();
    // The wait may run out, because the window manager decides which window is active. The test is
    // then skipped, as an active window would never ask for attention.
    vt_test::PumpUntil([f] { return !f->IsActive(); }, 2000);
    if (f->IsActive())
        GTEST_SKIP() << "the test display's window manager keeps the window active";
    ActivityStrip& strip = *Internals(f).activityStrip;
    FakeClock clock;
    int attention = 0;
    strip.clock = [&clock] { return clock.now; };
    strip.requestAttention = [&attention] { ++attention; };
    strip.Begin("Running shell", 0, false);
    // The two runs sit on either side of the limit: 19.5 seconds in the background stay silent,
    // while exactly 20 already ask once.
    clock.Advance(19.5);
    strip.End();
    EXPECT_EQ(attention, 0);
    strip.Begin("Running shell", 0, false);
    clock.Advance(20.0);
    strip.End();
    EXPECT_EQ(attention, 1);
}

TEST_F(MainWindowTest, StripFontKeepsItsSizeOverThemeChanges)
{
    MyFrame* f = Open();
    const int size = Internals(f).activityStrip->GetLabel()->GetFont().GetPointSize();
    // Applied several times because a size derived from the current font would add up: one point
    // lost per call would be five by the end.
    for (int i = 0; i < 5; ++i)
        Internals(f).activityStrip->ApplyTheme(state->GetTheme());
    EXPECT_EQ(Internals(f).activityStrip->GetLabel()->GetFont().GetPointSize(), size);
}
