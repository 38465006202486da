// The window around Settings and About: the Settings results applied in their fixed order
// (server settings, models folder, theme over the whole window, replay), the busy refusals, and
// the update path from the About box to the installer's answer.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/base/gui/themed_dialogs.h"
#include "app/base/themes.h"
#include "dialogs/gui/about_dialog.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/gui/tick_slider.h"
#include "dialogs/tick_geometry.h"
#include "inference/endpoint_store.h"
#include "tests/dialogs/gui/tick_click.h"
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/main/gui/status_dot.h"

using vt_main_test::MainWindowTest;

namespace {

// Runs the main window's Settings and About commands with nobody at the dialogs, then checks the
// window, the state shared by all windows and the transcript. A test first sets modalAnswer, which
// receives the dialog about to run and returns its result code. It then sends the menu command,
// which runs the dialog and applies the result before it returns, so the checks can follow at
// once. Tests that make a window busy by writing turnState set it back to 0 at their end.
class SettingsWindowTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        // These hooks are not members of the fixture, so one left set would answer dialogs in
        // later tests.
        SettingsDialog::providerListRunner = nullptr;
        VtSetFolderDialogHook(nullptr);
        MainWindowTest::TearDown();
    }

    // The Settings dialog answers by running `edit` on it, then pressing OK (or Cancel).
    void ScriptSettings(std::function<void(SettingsDialog&)> edit, bool ok = true)
    {
        // The lambda runs later, when the command opens the dialog, so it holds copies of `edit`
        // and `ok`. A new call replaces the earlier script.
        modalAnswer = [this, edit, ok](wxDialog& d) {
            auto* s = dynamic_cast<SettingsDialog*>(&d);
            if (!s)
                return int(wxID_CANCEL);
            ++settingsRuns;
            s->Show();  // as the modal run would
            // The code starts as Cancel, so a run in which nothing accepts the dialog reports
            // Cancel.
            s->SetReturnCode(wxID_CANCEL);
            edit(*s);
            // An edit can end the dialog itself, as picking a model in the providers list does; OK
            // is then not pressed a second time.
            if (ok && !s->Accepted()) {
                wxWindow* button = s->FindWindow(wxID_OK);
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(button);
                button->GetEventHandler()->ProcessEvent(click);
            }
            return s->GetReturnCode();
        };
    }
    // Relies on the list's rows having the order of GetThemeChoices(). An unknown id leaves the
    // selection as it was, so tests check the theme's id afterwards.
    static void SelectTheme(SettingsDialog& s, const std::string& id)
    {
        const auto& choices = ThemeManager::GetThemeChoices();
        for (size_t i = 0; i < choices.size(); ++i) {
            if (choices[i].id == id)
                s.ThemeList()->SetSelection(static_cast<int>(i));
        }
    }
    static void ClickTick(TickSlider* slider, int index) { vt_test::ClickTick(slider, index); }
    static std::string Transcript(MyFrame* f) { return CopiedTranscript(f).utf8_string(); }
    static bool Has(MyFrame* f, const std::string& text) { return Transcript(f).find(text) != std::string::npos; }

    // Counts only Settings dialogs, not others that were cancelled; 0 shows that Settings never
    // opened.
    int settingsRuns = 0;
};

// Settings opened with a click on the gear, on the least screen and on a large one: where the page
// scrolls, its controls end a gap before the scroll rail (the whole gap where the widest row leaves
// room for it), those that end at the page's right edge (values, buttons, lists, dividers) all at
// the same place; where it does not, they end at the page's edge. Nothing is cut either way.
TEST_F(SettingsWindowTest, ThePagesControlsKeepClearOfItsScrollRail)
{
    MyFrame* f = Open();
    for (const bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "640x480, the page scrolls" : "1600x3000, the page shows whole");
        const wxSize area = scrolls ? wxSize(640, 480) : wxSize(1600, 3000);
        // Replaces the real screen's size, so both layouts can be tested on whatever display runs
        // the test.
        SettingsDialog::displayAreaHook = [area](wxWindow*) { return std::optional<wxSize>(area); };
        // Starts as the opposite of what is expected, so a run that measured nothing cannot pass.
        bool railShown = !scrolls;
        int railLeft = 0, furthest = 0, valueRight = 0, room = 0;
        modalAnswer = [&](wxDialog& d) {
            auto* s = dynamic_cast<SettingsDialog*>(&d);
            if (!s)
                return int(wxID_CANCEL);
            s->Show();
            wxScrolledWindow* page = s->Page();
            // Before the first layout the sizes can be zero, and edges measured then would mean
            // nothing.
            vt_test::PumpUntil(
                [&] {
                    return s->IsShownOnScreen() && page->GetClientSize().x > 0 &&
                           page->GetChildren().front()->GetSize().x > 0;
                },
                10000);
            // The rail takes its width from the client area, so the outer width is greater only
            // while the rail shows.
            railShown = page->GetSize().x > page->GetClientSize().x;
            // Taken in screen coordinates, as the controls' edges are below, because page and
            // controls have different parents.
            railLeft = page->ClientToScreen(wxPoint(page->GetClientSize().x, 0)).x;
            wxWindow* body = page->GetChildren().front();
            // The width left over beside the widest row; below zero the row does not fit.
            room = page->GetClientSize().x - body->GetSizer()->CalcMin().x;
            for (wxWindow* control : body->GetChildren()) {
                if (!control->IsShown())
                    continue;
                // GetRight() is the last pixel inside the control, so 1 is added to get the edge
                // after it: a control at x 100 that is 50 wide has GetRight() 149 and its edge at
                // 150.
                const int right = control->GetScreenRect().GetRight() + 1;
                furthest = std::max(furthest, right);
                if (control->GetLabel().EndsWith(" tokens"))  // the context length's value
                    valueRight = right;
            }
            return int(wxID_CANCEL);
        };
        wxUIActionSimulator sim;
        wxWindow* gear = Internals(f).topWidgets.settingsButton;
        sim.MouseMove(gear->GetScreenRect().GetPosition() + gear->GetSize() / 2);
        vt_test::PumpEvents(10);
        sim.MouseClick();
        // railLeft is set only inside the dialog's answer, so a value other than 0 shows that the
        // click opened Settings and the measuring was done.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return railLeft != 0; }, 5000)) << "Settings did not open";
        EXPECT_EQ(railShown, scrolls);
        EXPECT_GE(room, 0) << "a row is cut";
        // The gap shrinks to the room there is: with a kRailGap of 10 and a room of 6, controls
        // should end 6 pixels before the rail. Without a rail the gap is 0.
        const int gap = railShown ? std::min(SettingsDialog::kRailGap, room) : 0;
        // With a rail at least 4 pixels must stay free; without one the limit of -1 lets the gap
        // of 0 pass.
        EXPECT_GT(gap, railShown ? 3 : -1) << "against the rail";
        EXPECT_EQ(furthest, railLeft - gap);
        EXPECT_EQ(valueRight, furthest);
    }
    SettingsDialog::displayAreaHook = nullptr;
}

TEST_F(SettingsWindowTest, CancelChangesNothingNotEvenTheMeter)
{
    MyFrame* f = Open();
    const bool meter = state->IsContextMeterOn();
    const std::string theme = state->GetTheme().id;
    ASSERT_NE(theme, "dracula");
    // The whole transcript is compared, so a message of whatever wording after Cancel fails the
    // test.
    const std::string before = Transcript(f);
    ScriptSettings(
        [](SettingsDialog& s) {
            // The box is flipped from its present value, so the edit is a real change whichever
            // way the meter was set.
            s.ContextMeterBox()->SetValue(!s.ContextMeterBox()->GetValue());
            SelectTheme(s, "dracula");
        },
        false);
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_EQ(settingsRuns, 1);
    EXPECT_EQ(state->IsContextMeterOn(), meter);
    EXPECT_EQ(state->GetTheme().id, theme);
    EXPECT_EQ(Transcript(f), before);
}

TEST_F(SettingsWindowTest, BusyWindowRefusesSettings)
{
    MyFrame* f = Open();
    // A turnState other than 0 makes the window count as generating.
    Internals(f).turnState = 1;
    ScriptSettings([](SettingsDialog&) {});
    f->ProcessCommand(wxID_PREFERENCES);
    // The refusal comes before the dialog is made, so the script never runs.
    EXPECT_EQ(settingsRuns, 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Cannot change settings while generating response"}));
    Internals(f).turnState = 0;
}

TEST_F(SettingsWindowTest, ThemeOnlyRecoloursTheWindowAndReplaysTheChat)
{
    MyFrame* f = Open();
    Internals(f).chatHistory->AddUserMessage("hello from before", "", {});
    Internals(f).chatHistory->AddAssistantMessage("an answer", "m");
    // This line goes to the display but not into the history. Replay rebuilds the transcript from
    // the history, so its absence later proves that the chat was redrawn and not just recoloured.
    Internals(f).chatDisplay->DisplaySystemMessage("a line that replay does not bring back");
    ScriptSettings([](SettingsDialog& s) { SelectTheme(s, "dracula"); });
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_TRUE(Called("ApplyThemeToUI"));
    EXPECT_EQ(state->GetTheme().id, "dracula");
    EXPECT_TRUE(Has(f, "hello from before"));
    EXPECT_TRUE(Has(f, "an answer"));
    EXPECT_FALSE(Has(f, "a line that replay does not bring back"));
    EXPECT_TRUE(Has(f, "Theme changed to Dracula."));
    EXPECT_FALSE(Has(f, "Reloading with"));

    const ThemeData dracula = ThemeManager::GetThemeByName("dracula");
    // If the two header colours were equal, the panel check below would also pass for a window
    // left in Nord.
    ASSERT_NE(dracula.headerBackground, ThemeManager::GetNordTheme().headerBackground);
    EXPECT_EQ(f->GetBackgroundColour(), dracula.background);
    EXPECT_EQ(Internals(f).topWidgets.panel->GetBackgroundColour(), dracula.headerBackground);
    EXPECT_EQ(Internals(f).topWidgets.newChatButton->GetForegroundColour(), dracula.textSecondary);
    EXPECT_EQ(Internals(f).topWidgets.separator->GetBackgroundColour(), dracula.border);
    EXPECT_EQ(Internals(f).topWidgets.statusDot->activeColour, dracula.accent);
    EXPECT_EQ(Internals(f).topWidgets.statusDot->idleColour, dracula.textSecondary);
    EXPECT_EQ(Internals(f).transcriptCtrl->GetBackgroundColour(), dracula.background);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetBackgroundColour(), dracula.inputBackground);
    EXPECT_EQ(Internals(f).inputWidgets.sendButton->GetBackgroundColour(), dracula.accent);
    EXPECT_EQ(Internals(f).inputWidgets.stopButton->GetBackgroundColour(), dracula.danger);
    EXPECT_EQ(Internals(f).inputWidgets.stopButton->GetForegroundColour(), dracula.textOnDanger);
}

// A chat opened after a theme change, in a window built before it, is drawn in the new theme.
// The chat is told what of its look changed: the theme, the font size, or both.
TEST_F(SettingsWindowTest, TheChatIsToldWhatOfTheLookChanged)
{
    MyFrame* f = Open();
    // The cases run in order on one window and build on each other: the second returns to Nord
    // from the theme the first one set, so it is a change of theme as well as of font size.
    const struct {
        const char* theme;  // null: left as it is
        int fontTick;       // -1: left as it is
        const char* told;   // null: the font size message
    } cases[] = {{"rose-pine-moon", -1, "Theme changed to Rose Pine Moon."},
                 {"nord", 5, "Theme and font size updated."},
                 {nullptr, 3, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told ? c.told : "font");
        // Cleared so that a message from the case before cannot meet this case's check, or break
        // the one for the other messages.
        Internals(f).chatDisplay->Clear();
        ScriptSettings([&c](SettingsDialog& s) {
            if (c.theme)
                SelectTheme(s, c.theme);
            if (c.fontTick >= 0)
                ClickTick(s.FontSlider(), c.fontTick);
        });
        f->ProcessCommand(wxID_PREFERENCES);
        // For a change of font alone the text is built from the size now in the state, so the
        // table need not know which size tick 3 stands for.
        const std::string told = c.told ? c.told : "Font size set to " + std::to_string(state->GetFontSize()) + "pt.";
        EXPECT_TRUE(Has(f, told)) << Transcript(f);
        // Just the message that was told may be there. With "Theme and font size updated." told,
        // the second text must be found and the other two must not.
        for (const char* other : {"Theme changed to", "Theme and font size updated.", "Font size set to"})
            EXPECT_EQ(Has(f, other), told.starts_with(other)) << other;
    }
}

TEST_F(SettingsWindowTest, AChatOpenedAfterAThemeChangeTakesTheNewColours)
{
    MyFrame* f = Open();
    // Opened before the theme changes, so this window was built in the old colours and has to take
    // on the new ones.
    MyFrame* g = Open();
    Internals(f).chatHistory->AddUserMessage("a question", "", {});
    Internals(f).chatHistory->AddAssistantMessage("an answer to colour", "m");
    // Saving gives the chat a file, whose path the second window loads below.
    ASSERT_TRUE(Internals(f).conversationController->AutoSaveConversation(true, true, true));
    const std::string path = Internals(f).chatHistory->FilePath();
    ASSERT_NE(state->GetTheme().id, "light");
    ScriptSettings([](SettingsDialog& s) { SelectTheme(s, "light"); });
    f->ProcessCommand(wxID_PREFERENCES);
    ASSERT_EQ(state->GetTheme().id, "light");
    // The first window is closed, and its events handled, before the second one loads the same
    // file.
    EXPECT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    ASSERT_TRUE(Internals(g).conversationController->LoadConversationFromPath(path));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Has(g, "an answer to colour"); }));
    const ThemeData light = ThemeManager::GetThemeByName("light");
    ASSERT_NE(light.assistantAccent, ThemeManager::GetNordTheme().assistantAccent);
    wxRichTextAttr attr;
    // The style is read a few characters into the answer, away from the run's border, where the
    // colour could be that of the neighbouring text.
    const long at = static_cast<long>(Transcript(g).find("an answer to colour"));
    ASSERT_TRUE(Internals(g).transcriptCtrl->GetStyle(at + 3, attr));
    EXPECT_EQ(attr.GetTextColour(), wxColour(light.assistantAccent));
}

// What GTK draws itself (here the menu bar) follows the theme: dark under a dark theme, light
// under a light one, back and forth.
TEST_F(SettingsWindowTest, TheMenuBarFollowsTheTheme)
{
    MyFrame* f = Open();
    wxMenuBar* bar = f->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const auto brightness = [&] {
        const wxSize size = bar->GetSize();
        // The picture is taken from the screen, so it shows what the toolkit really painted and
        // not the colour the window reports.
        const wxImage shot = vt_test::CaptureScreen(wxRect(bar->ClientToScreen(wxPoint(0, 0)), size));
        // The median of the pixels' brightness: the bar's own colour, not its labels.
        std::vector<int> values;
        // The weights add up to 1000, so the result stays within 0 to 255: white gives 255 and
        // black gives 0.
        for (int y = 0; y < shot.GetHeight(); ++y)
            for (int x = 0; x < shot.GetWidth(); ++x)
                values.push_back((shot.GetRed(x, y) * 299 + shot.GetGreen(x, y) * 587 + shot.GetBlue(x, y) * 114) / 1000);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values.empty() ? -1 : values[values.size() / 2];
    };
    // Light and dark themes take turns, so each step after the first has to turn the bar's
    // brightness round.
    for (const char* id : {"light", "dracula", "nord-light", "dark"}) {
        ScriptSettings([id](SettingsDialog& s) { SelectTheme(s, id); });
        f->ProcessCommand(wxID_PREFERENCES);
        ASSERT_EQ(state->GetTheme().id, id);
        const vt::Rgb back = state->GetTheme().background;
        // The same weights as above, without the division, hence 128 * 1000. A background of (40,
        // 40, 40) sums to 40000 and is dark; (240, 240, 240) sums to 240000 and is light.
        const bool dark = back.r * 299 + back.g * 587 + back.b * 114 < 128 * 1000;
        // The bar is repainted when the toolkit gets to it: wait for the new colour, with a deadline.
        int shown = -1;
        // Values from 100 to 160 pass for neither kind, so a bar halfway between is not accepted.
        // `shown` is kept outside the lambda so that a failure can print the last value measured.
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            shown = brightness();
            return dark ? shown < 100 : shown > 160;
        }, 5000)) << id << ": median brightness " << shown << (dark ? ", wanted below 100" : ", wanted above 160");
    }
}

TEST_F(SettingsWindowTest, ServerSettingsWithoutALocalModelApplyOnTheNextLoad)
{
    MyFrame* f = Open();
    // The starting size must differ from the 16384 picked below, or the change would prove
    // nothing.
    ASSERT_EQ(state->GetCtxSize(), 8192);
    ScriptSettings([](SettingsDialog& s) {
        SelectTheme(s, "dracula");
        ClickTick(s.ContextSlider(), 2);  // 16384
        s.KvCacheBox()->SetValue(true);
        s.MtpBox()->SetValue(false);
    });
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_EQ(state->GetCtxSize(), 16384);
    EXPECT_TRUE(state->IsKvCacheQ8());
    EXPECT_FALSE(state->IsMtpEnabled());
    EXPECT_EQ(state->GetTheme().id, "dracula");
    EXPECT_TRUE(Has(f, "Reloading with 16k context, q8 KV cache, MTP off..."));
    // With no local model loaded there is nothing to restart, so the settings are stored and this
    // line follows the reload line.
    EXPECT_TRUE(Has(f, "Local server settings will apply the next time a local model is loaded."));
    // The theme did change, as checked above, but its own message is left out when server settings
    // change in the same run.
    EXPECT_FALSE(Has(f, "Theme changed"));
    EXPECT_FALSE(Internals(f).topWidgets.statusDot->active);
}

TEST_F(SettingsWindowTest, AnotherWindowGeneratingLocallyAndNoKeepsTheServerSettings)
{
    MyFrame* f = Open();
    MyFrame* other = Open();
    // Only the other window is busy. If `f` were busy itself, Settings would be refused before the
    // question could come up.
    Internals(other).turnState = 1;  // generating on the local server
    ScriptSettings([](SettingsDialog& s) {
        ClickTick(s.ContextSlider(), 3);
        ClickTick(s.FontSlider(), 5);  // 18: the default 15 is a tick too
    });
    f->ProcessCommand(wxID_PREFERENCES);  // the question is answered No by the message-box hook
    // After No the server part is dropped and the visual part kept: the context stays at 8192
    // while the font size goes to 18.
    EXPECT_EQ(state->GetCtxSize(), 8192);
    EXPECT_EQ(state->GetFontSize(), 18);
    // The three escaped bytes are an em dash in UTF-8.
    EXPECT_TRUE(Has(f, "Model/server changes were not applied \xE2\x80\x94 another window is generating. Visual "
                       "settings were applied."));
    EXPECT_TRUE(Has(f, "Font size set to 18pt."));
    EXPECT_FALSE(Has(f, "Reloading with"));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Another window is generating on the local model. Applying the model/server changes will "
                            "interrupt it.\n\nApply anyway?");
    Internals(other).turnState = 0;
}

TEST_F(SettingsWindowTest, ModelsFolderChangeEmptiesTheChat)
{
    MyFrame* f = Open();
    // A model from the old folder is chosen first, so that the empty model name below is a real
    // change.
    state->SetModel(ServerManager::GetDefaultModelsDir() + "/old.gguf");
    Internals(f).chatHistory->AddUserMessage("an old message", "", {});
    Internals(f).chatDisplay->DisplaySystemMessage("an old line");
    const std::string folder = vt_test::MakeTempDir("elsewhere");
    // Answers the folder chooser that the Change button opens; the fixture's teardown removes the
    // hook.
    VtSetFolderDialogHook([folder](const VtFolderDialogRequest&) { return wxString::FromUTF8(folder); });
    ScriptSettings([](SettingsDialog& s) {
        // The edit only presses the Change button; the OK that applies the new folder is pressed
        // by ScriptSettings afterwards.
        wxCommandEvent click(wxEVT_BUTTON, SettingsDialog::kChangeFolderId);
        s.FindWindow(SettingsDialog::kChangeFolderId)->GetEventHandler()->ProcessEvent(click);
    });
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_EQ(ServerManager::GetModelsDirOverride(), folder);
    EXPECT_EQ(state->GetModel(), "");
    EXPECT_EQ(Internals(f).chatHistory->GetMessageCount(), 0u);
    EXPECT_FALSE(Has(f, "an old line"));
    EXPECT_TRUE(Has(f, "Models folder changed. Open Settings to load a model."));
    // What was learned about the old model's tool protocol must not be carried over to the next
    // model.
    EXPECT_EQ(Internals(f).toolProtocol, kToolProtocolUnknown);
}

TEST_F(SettingsWindowTest, PickedConnectionModelDropsTheQueuedSend)
{
    MyFrame* f = Open();
    // Sets the window up as if a message were waiting for a local model to load. Picking a
    // connection's model must clear both fields, or the message could still go out when that load
    // ends.
    Internals(f).sendQueued = true;
    Internals(f).awaitedModelPath = "/m/a.gguf";
    // Stands in for the providers list: it writes the picked model into `chosen` and returns true
    // to say that a pick was made.
    SettingsDialog::providerListRunner = [](wxWindow*, EndpointStore*, SecretsStore*, const ThemeData*,
                                            std::string& chosen) {
        chosen = "remote:nowhere/some-model";
        return true;
    };
    ScriptSettings([](SettingsDialog& s) {
        wxCommandEvent click(wxEVT_BUTTON, SettingsDialog::kManageProvidersId);
        s.FindWindow(SettingsDialog::kManageProvidersId)->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(s.Accepted());  // the list's pick ended Settings with OK
    });
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_FALSE(Internals(f).sendQueued);
    EXPECT_TRUE(Internals(f).awaitedModelPath.empty());
    EXPECT_FALSE(Has(f, "Reloading with"));
}

// ---- About and the update path ----

class AboutWindowTest : public SettingsWindowTest {
protected:
    // Ends About at once with `code`, as if the user had closed it that way. Other dialogs are
    // cancelled and not counted.
    void AnswerAbout(int code)
    {
        modalAnswer = [this, code](wxDialog& d) {
            if (!dynamic_cast<VtAboutDialog*>(&d))
                return int(wxID_CANCEL);
            ++aboutRuns;
            return code;
        };
    }
    int aboutRuns = 0;
};

// A chat on a remote model: About names that model and the address its requests go to, and
// Settings shows it picked.
TEST_F(AboutWindowTest, AboutAndSettingsNameTheRemoteModelInUse)
{
    // The id, not the display name, links the parts: "remote:lab/peer-model-a" below is made of
    // this endpoint's id and the id of its model.
    EndpointStore::Endpoint lab;
    lab.id = "lab";
    lab.display_name = "Lab box";
    lab.base_url = "https://lab.example";
    lab.models = {{"peer-model-a", "Peer Model A"}};
    state->GetEndpointStore().endpoints.push_back(lab);
    MyFrame* f = Open();
    Internals(f).modelSwitcher->SetConversationPreferredRemoteModel("remote:lab/peer-model-a", "peer-model-a");
    std::vector<std::string> texts;
    // A std::function held by reference, because the lambda has to call itself to reach labels
    // nested in panels.
    std::function<void(wxWindow*)> collect = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                texts.push_back(text->GetLabel().utf8_string());
            collect(child);
        }
    };
    modalAnswer = [&](wxDialog& d) {
        collect(&d);
        return int(wxID_CANCEL);
    };
    f->ProcessCommand(wxID_ABOUT);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Peer Model A"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "https://lab.example"), texts.end());
    // No label may name the local server's address while the chat uses a remote model.
    for (const std::string& text : texts)
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;

    std::string picked;
    // Settings is cancelled, so the run only reads which row was selected when it opened.
    ScriptSettings(
        [&](SettingsDialog& s) { picked = s.ModelList()->GetStringSelection().utf8_string(); }, false);
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_EQ(picked, "Peer Model A  (Lab box)");
}

TEST_F(AboutWindowTest, InstallRequestEndsInTheInstallersAnswer)
{
    MyFrame* f = Open();
    // First a plain close, to show that the update text comes from the install code and not from
    // opening About.
    AnswerAbout(wxID_CANCEL);
    f->ProcessCommand(wxID_ABOUT);
    EXPECT_EQ(aboutRuns, 1);
    EXPECT_FALSE(Has(f, "Update"));

    AnswerAbout(VtAboutDialog::kInstallResult);
    f->ProcessCommand(wxID_ABOUT);
    EXPECT_TRUE(Has(f, "Update failed: In-app install is not available on Linux yet."));
    // A failed install must leave the window open, so the user keeps the chat and can read the
    // reason.
    EXPECT_TRUE(f->IsShown());
}

TEST_F(AboutWindowTest, BusyWindowsBlockTheInstall)
{
    MyFrame* f = Open();
    MyFrame* other = Open();
    // The busy window is not the one About is opened from, so the check has to look at all
    // windows.
    Internals(other).turnState = 1;
    AnswerAbout(VtAboutDialog::kInstallResult);
    f->ProcessCommand(wxID_ABOUT);
    EXPECT_TRUE(Has(f, "Update not installed: A chat is still running. Stop it or let it finish, then install the "
                       "update. Open About to try again."));
    // The refusal comes before windows are closed, so the running chat is not cut off.
    EXPECT_FALSE(other->IsBeingDeleted());
    EXPECT_EQ(Internals(f).InstallBlockerText(),
              "A chat is still running. Stop it or let it finish, then install the update.");
    Internals(other).turnState = 0;
    // An empty text means that nothing blocks the install; the same call gave the reason while the
    // other window was busy.
    EXPECT_EQ(Internals(f).InstallBlockerText(), "");
}

TEST_F(AboutWindowTest, AWindowThatRefusesToClosePausesTheUpdate)
{
    MyFrame* f = Open();
    // A plain frame and not a MyFrame: a top-level window of another kind can hold up the update
    // as well.
    auto* stubborn = new wxFrame(nullptr, wxID_ANY, "stubborn");
    // The veto makes the frame refuse to close, as a window with a question still open might.
    stubborn->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) { event.Veto(); });
    stubborn->Show();
    AnswerAbout(VtAboutDialog::kInstallResult);
    f->ProcessCommand(wxID_ABOUT);
    EXPECT_TRUE(Has(f, "Update paused: another Vantorell window could not close. Close it manually, then open About "
                       "to try again."));
    // A window that stays open pauses the update before the installer is asked, so the installer's
    // failure text must not appear.
    EXPECT_FALSE(Has(f, "Update failed"));
}

}  // namespace
