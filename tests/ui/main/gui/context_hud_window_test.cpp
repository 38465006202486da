// The context HUD in a real window: opened from the meter in the transcript's corner, painted,
// copying its text to the clipboard, opening the chat's log, closed, and reopened at start only
// while the meter is on.
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/base/gui/os_services.h"
#include "stats/context_hud_layout.h"
#include "stats/gui/context_hud.h"
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

class ContextHudWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The pointer rests off every window: without a window manager the X focus would
        // otherwise follow it, and a HUD shown under it would take the activation from its window.
        const wxSize screen = wxGetDisplaySize();
        vt_test::MovePointer(screen.x - 1, screen.y - 1);
        vt_test::PumpEvents(20);
        ContextHud::scrollbarWidthHook = [] { return 15; };
        previousLauncher = VtSetLauncherHook([this](const std::string& path) {
            launched.push_back(path);
            return true;
        });
    }
    void TearDown() override
    {
        VtSetLauncherHook(previousLauncher);
        ContextHud::scrollbarWidthHook = nullptr;
        MainWindowTest::TearDown();
    }

    static void ClickMeter(MyFrame* f)
    {
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(Internals(f).topWidgets.contextLabel);
        Internals(f).topWidgets.contextLabel->ProcessWindowEvent(up);
    }

    static std::string ClipboardText()
    {
        std::string text;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data))
                text = data.GetText().utf8_string();
            wxTheClipboard->Close();
        }
        return text;
    }

    // Brings `window` to the front with the keyboard focus, as a click on it would; without a
    // window manager the toolkit hands it the X input focus itself.
    static bool Activate(wxTopLevelWindow* window)
    {
        window->Raise();
        return vt_test::PumpUntil([window] { return window->IsActive(); }, 3000);
    }

    VtLauncherHook previousLauncher;
    std::vector<std::string> launched;
};

}  // namespace

TEST_F(ContextHudWindowTest, OpensInTheCornerCopiesOpensTheLogAndCloses)
{
    MyFrame* f = Open();
    ClickMeter(f);
    ContextHud* hud = Internals(f).contextHud;
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(hud->IsShown());
    EXPECT_TRUE(state->IsContextHudOpen());

    // Placed at the transcript panel's bottom-right corner, clear of its scroll bar.
    const wxRect anchor = Internals(f).transcriptContainer->GetScreenRect();
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize size = hud->GetSize();
    const hud_layout::Point corner = hud_layout::Reposition(size.x, size.y, area.x, area.y, area.width, area.height,
                                                            anchor.GetRight() + 1, anchor.GetBottom() + 1, 15);
    EXPECT_EQ(hud->GetPosition(), wxPoint(corner.x, corner.y));
    EXPECT_EQ(hud->model().sections.front().title, "Context");

    // No chat folder yet: no log to open.
    ASSERT_EQ(hud->buttons().size(), 2u);
    EXPECT_EQ(hud->buttons()[0].label, "[ Copy stats ]");
    EXPECT_EQ(hud->buttons()[1].label, "[ Close ]");

    // Copy: the plain text on the clipboard, "[ Copied ]" until the timer fires.
    hud->RunButton(0);
    EXPECT_EQ(ClipboardText(), hud->model().copy_text);
    EXPECT_TRUE(hud->copied());
    {
        wxBitmap bitmap(hud->GetClientSize());
        wxMemoryDC dc(bitmap);
        hud->Draw(dc);
        EXPECT_EQ(hud->buttons()[0].rect.width, dc.GetTextExtent("[ Copied ]").GetWidth());
    }
    wxTimerEvent tick(hud->copiedTimer());
    hud->ProcessWindowEvent(tick);
    EXPECT_FALSE(hud->copied());

    // Painting: the stacked bar's segments at their computed columns and colours.
    HudModel model;
    HudSection section;
    section.title = "Filled by";
    section.segments = {{0, 0.25}, {1, 0.75}};
    model.sections.push_back(section);
    hud->SetModel(model);
    {
        const wxSize client = hud->GetClientSize();
        wxBitmap bitmap(client);
        wxMemoryDC dc(bitmap);
        hud->Draw(dc);
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        const int margin = 14;
        const std::vector<int> widths = hud_layout::SegmentWidths({0.25, 0.75}, client.x - 2 * margin);
        ASSERT_EQ(widths.size(), 2u);
        const int y = margin + hud->lineHeight() + 4;
        auto at = [&image](int x, int yy) { return wxColour(image.GetRed(x, yy), image.GetGreen(x, yy), image.GetBlue(x, yy)); };
        EXPECT_EQ(at(margin + 1, y), hud->SegmentColour(0));
        EXPECT_EQ(at(margin + widths[0] - 1, y), hud->SegmentColour(0));
        EXPECT_EQ(at(margin + widths[0] + 2 + 1, y), hud->SegmentColour(1));
        EXPECT_EQ(at(margin + widths[0] + 2 + widths[1] - 1, y), hud->SegmentColour(1));
        EXPECT_NE(at(margin + widths[0] + 2 + widths[1] + 1, y), hud->SegmentColour(1));
    }

    // Once the chat folder exists the next refresh adds "[ Open log ]", which opens turn_stats.tsv.
    const std::string path = ChatHistory::GenerateFilePath();
    Internals(f).chatHistory->MoveToFile(path);
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(path, "Stats"));
    const std::string folder = ChatHistory::GetChatFolder(path);
    ASSERT_TRUE(vt_test::WriteFile(folder + "/turn_stats.tsv", "time\n"));
    Internals(f).RefreshContextMeter();
    ASSERT_EQ(hud->buttons().size(), 3u);
    EXPECT_EQ(hud->buttons()[1].label, "[ Open log ]");
    hud->RunButton(1);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], folder + "/turn_stats.tsv");

    // Without a program to open files or folders the window says where the log is.
    VtSetLauncherHook([this](const std::string& path) {
        launched.push_back(path);
        return false;
    });
    hud->RunButton(1);
    EXPECT_EQ(launched.size(), 3u);  // the log, then its folder
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              "No program could be started to open the chat's folder. The log is turn_stats.tsv in " + folder + ".");

    // Close: the HUD goes and the setting follows; the meter opens it again.
    hud->RunButton(2);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).contextHud == nullptr; }));
    EXPECT_FALSE(state->IsContextHudOpen());
    ClickMeter(f);
    ASSERT_NE(Internals(f).contextHud, nullptr);
    ClickMeter(f);
    EXPECT_EQ(Internals(f).contextHud, nullptr);
    EXPECT_FALSE(state->IsContextHudOpen());
}

TEST_F(ContextHudWindowTest, ANewWindowReopensItOnlyWithTheMeterOn)
{
    state->SetContextHudOpen(true);
    state->SetContextMeterOn(false);
    MyFrame* off = Open();
    vt_test::PumpEvents(30);
    EXPECT_EQ(Internals(off).contextHud, nullptr);
    EXPECT_FALSE(Internals(off).topWidgets.contextLabel->IsShown());

    state->SetContextMeterOn(true);
    MyFrame* on = Open();
    ASSERT_TRUE(vt_test::PumpUntil([on] { return Internals(on).contextHud != nullptr; }));
    EXPECT_TRUE(Internals(on).contextHud->IsShown());
}

TEST_F(ContextHudWindowTest, FollowsTheWindowMovedResizedMinimisedAndRethemed)
{
    MyFrame* f = Open();
    f->SetSize(200, 150, 1000, 700);
    vt_test::PumpEvents(30);
    ClickMeter(f);
    ContextHud* hud = Internals(f).contextHud;
    ASSERT_NE(hud, nullptr);

    // Where the HUD belongs: the transcript panel's bottom-right corner, as it is now.
    auto corner = [&] {
        const wxRect anchor = Internals(f).transcriptContainer->GetScreenRect();
        const wxRect area = wxDisplay(0u).GetClientArea();
        const wxSize size = hud->GetSize();
        const hud_layout::Point p = hud_layout::Reposition(size.x, size.y, area.x, area.y, area.width, area.height,
                                                           anchor.GetRight() + 1, anchor.GetBottom() + 1, 15);
        return wxPoint(p.x, p.y);
    };
    auto followed = [&](const wxPoint& old) {
        return vt_test::PumpUntil([&] { return hud->GetPosition() != old && hud->GetPosition() == corner(); }, 3000);
    };
    ASSERT_EQ(hud->GetPosition(), corner());

    // Moved: the window system reports the new position once the frame is there.
    wxPoint before = hud->GetPosition();
    const wxPoint frameBefore = f->GetScreenPosition();
    f->Move(60, 40);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return f->GetScreenPosition() != frameBefore; }));
    wxMoveEvent moved(f->GetPosition(), f->GetId());
    moved.SetEventObject(f);
    f->ProcessWindowEvent(moved);
    EXPECT_TRUE(followed(before)) << "after a move";

    // Resized: the panel's corner moves in and the HUD with it.
    before = hud->GetPosition();
    f->SetSize(wxSize(800, 560));
    EXPECT_TRUE(followed(before)) << "after a resize";

    // Minimised: hidden; restored: shown again in the corner of the window as it is then.
    wxIconizeEvent down(f->GetId(), true);
    down.SetEventObject(f);
    f->ProcessWindowEvent(down);
    EXPECT_FALSE(hud->IsShown());
    f->SetSize(wxSize(900, 620));
    vt_test::PumpEvents(30);
    wxIconizeEvent up(f->GetId(), false);
    up.SetEventObject(f);
    f->ProcessWindowEvent(up);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return hud->IsShown() && hud->GetPosition() == corner(); }));
    EXPECT_EQ(Internals(f).contextHud, hud);

    // A theme change recolours the open HUD: background, tones and the painted surface.
    for (const char* id : {"dark", "nord"}) {
        state->SetTheme(id);
        Internals(f).ApplyThemeToUI();
        const ThemeData& theme = state->GetTheme();
        const wxColour background = theme.*ThemeData::ColourRoles()[5];
        EXPECT_EQ(hud->GetBackgroundColour(), background) << id;
        EXPECT_EQ(hud->ToneColour(HudRow::Normal), theme.*ThemeData::ColourRoles()[7]) << id;
        EXPECT_EQ(hud->ToneColour(HudRow::Good),
                  theme.*ThemeData::ColourRoles()[std::string(id) == "dark" ? 20 : 9]) << id;
        wxBitmap bitmap(hud->GetClientSize());
        wxMemoryDC dc(bitmap);
        hud->Draw(dc);
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        EXPECT_EQ(wxColour(image.GetRed(4, 4), image.GetGreen(4, 4), image.GetBlue(4, 4)), background) << id;
        EXPECT_EQ(hud->GetPosition(), corner()) << id;
    }
}

TEST_F(ContextHudWindowTest, HidesWhileAnotherWindowIsActiveAndComesBackToItsCorner)
{
    MyFrame* f = Open();
    f->SetSize(200, 150, 1000, 700);
    ASSERT_TRUE(Activate(f));
    ClickMeter(f);
    ContextHud* hud = Internals(f).contextHud;
    ASSERT_NE(hud, nullptr);
    const wxPoint where = hud->GetPosition();

    // Showing the HUD and clicking into it leave the window active and the HUD open.
    wxUIActionSimulator sim;
    sim.MouseMove(hud->GetScreenPosition() + wxPoint(4, 4));
    sim.MouseClick();
    vt_test::PumpEvents(200);
    EXPECT_TRUE(f->IsActive());
    EXPECT_TRUE(hud->IsShown());

    // Another window in front: the HUD hides and stays the window's.
    wxFrame* other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(300, 250), wxSize(300, 200));
    other->Show();
    ASSERT_TRUE(Activate(other));
    EXPECT_TRUE(vt_test::PumpUntil([hud] { return !hud->IsShown(); }));
    EXPECT_EQ(Internals(f).contextHud, hud);
    EXPECT_TRUE(state->IsContextHudOpen());

    // Back to the window: shown again where it was.
    ASSERT_TRUE(Activate(f));
    EXPECT_TRUE(vt_test::PumpUntil([hud] { return hud->IsShown(); }));
    EXPECT_EQ(hud->GetPosition(), where);
    vt_test::PumpEvents(100);
    EXPECT_TRUE(hud->IsShown());
}

// Escape closes the pop-up wherever the window's focus is, as it closes any pop-up; with none
// open it goes on to the focused control.
TEST_F(ContextHudWindowTest, EscapeClosesThePopup)
{
    MyFrame* f = Open();
    ClickMeter(f);
    ASSERT_NE(Internals(f).contextHud, nullptr);
    ASSERT_TRUE(Activate(f));
    Internals(f).inputWidgets.input->SetFocus();
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(vt_test::PumpUntil([f] { return Internals(f).contextHud == nullptr; }, 3000));
    EXPECT_FALSE(state->IsContextHudOpen());
}
