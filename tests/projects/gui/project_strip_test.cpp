// The project strip in a real frame: its texts and label widths, hover colours, clicks and the
// eject button.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "projects/gui/project_status_strip.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui_test.h"

namespace {

// Builds a project strip inside a real frame and checks its texts, widths, colours and reactions
// to input. The callbacks given to it in Open append a name and an anchor window to clicks, which
// tests compare with the expected sequence. State goes in through Refresh, SetEjectVisible and
// ApplyTheme, and the results are read from the strip's widgets. The strip is released before its
// frame is destroyed.
class ProjectStripTest : public ::testing::Test {
protected:
    void Open(const std::string& themeId, bool withSkillsMenu = true)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "strip", wxDefaultPosition, wxSize(900, 200));
        ProjectStatusStrip::Callbacks callbacks;
        callbacks.onProjectMenu = [this](wxWindow* anchor) { clicks.push_back({"project", anchor}); };
        // Left unset, this callback stays empty, which is the case the fallback test needs.
        if (withSkillsMenu)
            callbacks.onSkillsMenu = [this](wxWindow* anchor) { clicks.push_back({"skills", anchor}); };
        // Ejecting has no menu to place, so its record carries a null anchor.
        callbacks.onEjectModel = [this] { clicks.push_back({"eject", nullptr}); };
        strip = std::make_unique<ProjectStatusStrip>(frame, ThemeManager::GetThemeByName(themeId), callbacks);
        auto* box = new wxBoxSizer(wxVERTICAL);
        // Proportion 0 with wxEXPAND gives the panel the full frame width but only its own height,
        // so the frame's width decides how much room the labels get.
        box->Add(strip->GetPanel(), 0, wxEXPAND);
        frame->SetSizer(box);
        frame->Show();
        vt_test::PumpEvents(20);
    }
    void TearDown() override
    {
        // The strip goes while the frame and the widgets in it still exist; destroying the frame
        // first would leave the strip with pointers to deleted windows.
        strip.reset();
        if (frame)
            frame->Destroy();
        vt_test::PumpEvents(10);
    }
    // ProcessEvent runs the handlers before it returns, so the effect can be checked on the next
    // line. The pointer does not move, and the event has no position of its own.
    static void Mouse(wxWindow* window, wxEventType type)
    {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* frame = nullptr;
    std::unique_ptr<ProjectStatusStrip> strip;
    std::vector<std::pair<std::string, wxWindow*>> clicks;
};

TEST_F(ProjectStripTest, ShowsTheSummaryOnlyWithAProjectAndSizesTheLabelsFromTheirText)
{
    Open("dark");
    EXPECT_FALSE(strip->Summary()->IsShown());
    EXPECT_TRUE(strip->ProjectLabel()->IsShown());
    EXPECT_TRUE(strip->SkillsLabel()->IsShown());
    EXPECT_FALSE(strip->EjectButton()->IsShown());
    EXPECT_EQ(strip->EjectButton()->GetName(), "Eject model");

    // One source and no workflows cover both the singular and the plural wording in the summary.
    strip->Refresh({true, "Acme", 1, 0, 0});
    EXPECT_TRUE(strip->Summary()->IsShown());
    // The escapes are the UTF-8 bytes of a middle dot, and in the label below of a small triangle,
    // so both comparisons are made on UTF-8 text.
    EXPECT_EQ(strip->Summary()->GetLabel().utf8_string(), "Project: Acme \xC2\xB7 1 source \xC2\xB7 0 workflows");
    EXPECT_EQ(strip->ProjectLabel()->GetLabel().utf8_string(), "[ Project \xE2\x96\xBE ]");
    // Each label has its own floor width, so a short text or a narrow font cannot shrink it below
    // that.
    for (auto [label, floor] : {std::pair{strip->ProjectLabel(), 96}, std::pair{strip->SkillsLabel(), 98}}) {
        const int text = label->GetTextExtent(label->GetLabel()).GetWidth();
        EXPECT_EQ(label->GetMinSize().GetWidth(), std::max(text, floor) + 12);
        EXPECT_GE(label->GetMinSize().GetWidth(), floor + 12);
    }
    // The floor wins: max(80, 96) + 12 = 108. In the next case the text wins: max(130, 96) + 12 =
    // 142.
    EXPECT_EQ(ProjectStripLabelMinWidth(80, 96), 108);
    EXPECT_EQ(ProjectStripLabelMinWidth(130, 96), 142);
    EXPECT_TRUE(strip->ProjectLabel()->GetFont().IsFixedWidth());

    // Without a project the name and counts are ignored: the summary is hidden and its old text is
    // cleared too.
    strip->Refresh({false, "Acme", 1, 0, 0});
    EXPECT_FALSE(strip->Summary()->IsShown());
    EXPECT_EQ(strip->Summary()->GetLabel(), "");
}

// The summary shows whole wherever the strip has room for it, the free room after the menus, and
// only a strip too narrow for it shortens it (the menus keep their whole labels).
TEST_F(ProjectStripTest, TheSummaryShowsWholeWhereThereIsRoom)
{
    Open("dark");
    strip->Refresh({true, "Quarterly planning", 12, 3, 0});
    const wxStaticText* summary = strip->Summary();
    // Measured from the font, so it is the width the whole text needs whatever size the label has
    // now.
    const int text = summary->GetTextExtent(summary->GetLabel()).x;
    // From the left edge of the first menu to the right edge of the second, with the gap between
    // them included.
    const int menus = strip->SkillsLabel()->GetRect().GetRight() - strip->ProjectLabel()->GetRect().x;
    // With a text of 300 and menus of 220 the widths are 720, 580 and 370; the last is short of
    // the 520 both need, so the summary has to give way.
    const struct {
        int width;
        bool whole;
    } cases[] = {{text + menus + 200, true}, {text + menus + 60, true}, {text / 2 + menus, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        frame->SetClientSize(c.width, 200);
        // The window system may apply a new size later, so the layout waits until the frame
        // reports it.
        vt_test::PumpUntil([&] { return frame->GetClientSize().x == c.width; }, 2000);
        frame->Layout();
        // This waits for the same conditions that are checked below. Its result is not used: after
        // a timeout the expectations fail with the actual sizes in their messages.
        vt_test::PumpUntil(
            [&] {
                for (const wxWindow* label : {strip->ProjectLabel(), strip->SkillsLabel()})
                    if (label->GetSize().x < label->GetTextExtent(label->GetLabel()).x)
                        return false;
                // Comparing with c.whole makes one condition serve both ways: wait until the text
                // fits, or until it has been shortened.
                return (summary->GetSize().x >= text) == c.whole &&
                       strip->SkillsLabel()->GetRect().GetRight() <= c.width;
            },
            10000);
        EXPECT_EQ(summary->GetSize().x >= text, c.whole) << summary->GetSize().x << " for " << text;
        for (const wxWindow* label : {strip->ProjectLabel(), strip->SkillsLabel()})
            EXPECT_GE(label->GetSize().x, label->GetTextExtent(label->GetLabel()).x);
        EXPECT_LE(strip->SkillsLabel()->GetRect().GetRight(), c.width);
    }
}

TEST_F(ProjectStripTest, HoverTakesTheThemesHighlightColour)
{
    struct Case {
        const char* theme;
        // Counted from 1, so 21 reads index 20 of the colour roles.
        size_t position;
    };
    for (const Case& c : {Case{"dark", 21}, Case{"nord", 10}}) {
        Open(c.theme);
        const ThemeData theme = ThemeManager::GetThemeByName(c.theme);
        // Each role is a pointer to a ThemeData member, and theme.* reads that colour from the
        // theme under test.
        const wxColour hover = theme.*(ThemeData::ColourRoles()[c.position - 1]);
        for (wxWindow* label : {strip->ProjectLabel(), strip->SkillsLabel()}) {
            Mouse(label, wxEVT_ENTER_WINDOW);
            EXPECT_EQ(label->GetForegroundColour(), hover) << c.theme;
            Mouse(label, wxEVT_LEAVE_WINDOW);
            EXPECT_EQ(label->GetForegroundColour(), theme.textSecondary) << c.theme;
        }
        // The same order as in TearDown, done by hand because the next Open replaces both
        // pointers. Clearing frame keeps TearDown from destroying the last one twice.
        strip.reset();
        frame->Destroy();
        frame = nullptr;
    }
}

TEST_F(ProjectStripTest, ClicksOpenTheMenusUnderTheProjectLabel)
{
    Open("dark");
    strip->Refresh({true, "Acme", 1, 0, 0});
    Mouse(strip->ProjectLabel(), wxEVT_LEFT_UP);
    Mouse(strip->SkillsLabel(), wxEVT_RIGHT_UP);
    Mouse(strip->Content(), wxEVT_LEFT_UP);
    Mouse(strip->Summary(), wxEVT_LEFT_UP);
    Mouse(strip->Content(), wxEVT_RIGHT_UP);
    Mouse(strip->Summary(), wxEVT_RIGHT_UP);
    Mouse(strip->GetPanel(), wxEVT_RIGHT_UP);
    // Seven events give five records: left clicks on the content and on the summary do nothing,
    // while right clicks there and on the panel open the project menu, anchored to the project
    // label.
    const std::vector<std::pair<std::string, wxWindow*>> expected = {
        {"project", strip->ProjectLabel()}, {"skills", strip->SkillsLabel()}, {"project", strip->ProjectLabel()},
        {"project", strip->ProjectLabel()}, {"project", strip->ProjectLabel()}};
    EXPECT_EQ(clicks, expected);
}

// The menus are Tab stops that show the focus, and a key opens the focused one as a click does.
TEST_F(ProjectStripTest, TheMenusAreTabStopsThatOpenFromTheKeyboard)
{
    Open("nord");
    EXPECT_EQ(vt_look::InvisibleFocus(frame), "");
    const struct {
        wxWindow* label;
        int key;
        const char* menu;  // null: the key opens nothing
    } cases[] = {
        {strip->ProjectLabel(), WXK_RETURN, "project"}, {strip->ProjectLabel(), WXK_SPACE, "project"},
        {strip->SkillsLabel(), WXK_DOWN, "skills"},     {strip->SkillsLabel(), WXK_NUMPAD_ENTER, "skills"},
        {strip->SkillsLabel(), 'x', nullptr},           {strip->ProjectLabel(), WXK_UP, nullptr},
    };
    // The simulator sends real key input, which goes to whichever window has the focus, unlike the
    // events made by Mouse.
    wxUIActionSimulator keys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case compares the whole vector with a single record, so earlier ones must go.
        clicks.clear();
        c.label->SetFocus();
        // Fatal, because without the focus the key would reach another window and the case would
        // prove nothing.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == c.label; }, 2000));
        keys.Char(c.key);
        if (c.menu) {
            ASSERT_TRUE(vt_test::PumpUntil([&] { return !clicks.empty(); }, 2000));
            EXPECT_EQ(clicks, (std::vector<std::pair<std::string, wxWindow*>>{{c.menu, c.label}}));
        } else {
            // There is no event to wait for when nothing should happen, so a fixed spell of
            // pumping gives an unwanted callback the chance to show.
            vt_test::PumpEvents(50);
            EXPECT_TRUE(clicks.empty());
        }
    }
}

TEST_F(ProjectStripTest, SkillsLabelFallsBackToTheProjectMenu)
{
    Open("dark", false);
    Mouse(strip->SkillsLabel(), wxEVT_LEFT_UP);
    // The fallback changes the menu but not the anchor, which is still the label that was clicked.
    EXPECT_EQ(clicks, (std::vector<std::pair<std::string, wxWindow*>>{{"project", strip->SkillsLabel()}}));
}

TEST_F(ProjectStripTest, EjectButtonShowsOnceAndReportsPresses)
{
    Open("dark");
    strip->SetEjectVisible(true);
    // Repeating the current state must not lay the strip out again, so the counter stays at 1
    // until the button is hidden, which makes it 2.
    strip->SetEjectVisible(true);
    EXPECT_TRUE(strip->EjectButton()->IsShown());
    EXPECT_EQ(strip->ejectLayouts, 1);
    // Its icon alone: its name is for screen readers and its tooltip, never drawn beside the icon.
    EXPECT_TRUE(strip->EjectButton()->GetBitmap().IsOk());
    EXPECT_TRUE(strip->EjectButton()->DontShowLabel());
    wxCommandEvent press(wxEVT_BUTTON, strip->EjectButton()->GetId());
    press.SetEventObject(strip->EjectButton());
    strip->EjectButton()->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(clicks, (std::vector<std::pair<std::string, wxWindow*>>{{"eject", nullptr}}));
    strip->SetEjectVisible(false);
    EXPECT_FALSE(strip->EjectButton()->IsShown());
    EXPECT_EQ(strip->ejectLayouts, 2);
}

TEST_F(ProjectStripTest, ApplyThemeRecoloursEverything)
{
    Open("dark");
    const ThemeData light = ThemeManager::GetThemeByName("nord");
    // Opened with dark and switched to nord, so a colour kept from construction fails wherever the
    // two themes differ.
    strip->ApplyTheme(light);
    EXPECT_EQ(strip->GetPanel()->GetBackgroundColour(), light.headerBackground);
    EXPECT_EQ(strip->Summary()->GetForegroundColour(), light.text);
    EXPECT_EQ(strip->ProjectLabel()->GetForegroundColour(), light.textSecondary);
}

}  // namespace
