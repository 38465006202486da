// A main window as it is built: the widget tree and its order, the first states of the widgets,
// the small widgets, the deferred start-up step and a constructor that throws.
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <set>
#include <string>

#include "app/base/settings_file.h"
#include "models/model_catalog_version.h"
#include "server/gui/model_switcher.h"
#include "projects/gui/project_status_strip.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/status_dot.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/scroll_rail.h"

using vt_main_test::MainWindowTest;

namespace {

// The window directly held by a sizer item, or the first window inside a nested sizer.
wxWindow* ItemWindow(wxSizerItem* item)
{
    // A window held directly wins. Otherwise the search goes down only through the first item of
    // each nested sizer, so a leading spacer ends it even when a window follows.
    if (item->GetWindow())
        return item->GetWindow();
    if (item->GetSizer() && item->GetSizer()->GetItemCount() > 0)
        return ItemWindow(item->GetSizer()->GetItem(size_t{0}));
    // A spacer or an empty sizer gives nullptr, so a comparison with a real widget fails as an
    // ordinary expectation and not as a crash.
    return nullptr;
}

}  // namespace

TEST_F(MainWindowTest, BuildsTheWholeTreeInOrder)
{
    MyFrame* f = Open();
    const MyFrameTestAccess w = Internals(f);
    // The casts to void* give the braced list one element type, so raw pointers of many classes
    // and the get() of the smart pointers can share a loop.
    for (void* member : {(void*)w.transcriptCtrl, (void*)w.transcriptContainer, (void*)w.transcriptRail,
                         (void*)w.topWidgets.panel, (void*)w.topWidgets.title, (void*)w.topWidgets.modelPill, (void*)w.topWidgets.openBracket,
                         (void*)w.topWidgets.modelLabel, (void*)w.topWidgets.closeBracket, (void*)w.topWidgets.statusDot,
                         (void*)w.topWidgets.protocolChip, (void*)w.topWidgets.thinkingLabel, (void*)w.topWidgets.contextLabel,
                         (void*)w.topWidgets.sidebarButton, (void*)w.topWidgets.newChatButton, (void*)w.topWidgets.settingsButton,
                         (void*)w.topWidgets.aboutButton, (void*)w.topWidgets.separator, (void*)w.bodySizer, (void*)w.mainColumn,
                         (void*)w.inputWidgets.panel, (void*)w.inputWidgets.resizeGrip, (void*)w.inputWidgets.input,
                         (void*)w.inputWidgets.sendButton, (void*)w.inputWidgets.stopButton, (void*)w.inputWidgets.attachButton,
                         (void*)w.agentButton, (void*)w.inputWidgets.rowSizer, (void*)w.inputWidgets.inputFrame,
                         (void*)w.inputWidgets.inputClip, (void*)w.inputRail, (void*)w.inputWidgets.chipsPanel, (void*)w.inputWidgets.chipsSizer,
                         (void*)w.chatDisplay.get(), (void*)w.chatHistory.get(), (void*)w.chatClient.get(),
                         (void*)w.modelSwitcher.get(), (void*)w.conversationController.get(),
                         (void*)w.agentController.get(), (void*)w.sidebar.get(), (void*)w.activityStrip.get(),
                         (void*)w.modelService})
        EXPECT_NE(member, nullptr);

    // Root: top bar, separator, project strip, body.
    wxSizer* root = f->GetSizer();
    // The count is asserted, not just expected, because the lines below dereference items 0 to 3,
    // and GetItem gives a null pointer for an index past the end.
    ASSERT_EQ(root->GetItemCount(), 4u);
    EXPECT_EQ(root->GetItem(size_t{0})->GetWindow(), Internals(f).topWidgets.panel);
    EXPECT_EQ(root->GetItem(size_t{1})->GetWindow(), Internals(f).topWidgets.separator);
    EXPECT_EQ(root->GetItem(size_t{2})->GetWindow(), Internals(f).projectStrip->GetPanel());
    EXPECT_EQ(root->GetItem(size_t{3})->GetSizer(), Internals(f).bodySizer);
    EXPECT_EQ(Internals(f).bodySizer->GetItem(size_t{1})->GetWindow(), Internals(f).mainColumn);

    // Main column: transcript row, activity strip, composer: the strip is never below the composer.
    wxSizer* column = Internals(f).mainColumn->GetSizer();
    ASSERT_EQ(column->GetItemCount(), 3u);
    // Item 0 of the column is itself a sizer, so ItemWindow is needed to reach the transcript
    // container inside it; the rail is then its second item.
    EXPECT_EQ(ItemWindow(column->GetItem(size_t{0})), Internals(f).transcriptContainer);
    EXPECT_EQ(column->GetItem(size_t{0})->GetSizer()->GetItem(size_t{1})->GetWindow(), Internals(f).transcriptRail);
    EXPECT_EQ(column->GetItem(size_t{1})->GetWindow(), Internals(f).activityStrip->GetPanel());
    EXPECT_EQ(column->GetItem(size_t{2})->GetWindow(), Internals(f).inputWidgets.panel);

    // Composer row: Attach, then the agent button in its own sizer.
    EXPECT_EQ(Internals(f).inputWidgets.rowSizer->GetItem(size_t{0})->GetWindow(),
              Internals(f).inputWidgets.attachButton);
    // The agent button has a sizer of its own because one sizer item holds only one border: the
    // inner item's border centres the button, the outer one sets its distance in the row.
    wxSizerItem* agentHolder = Internals(f).inputWidgets.rowSizer->GetItem(size_t{1});
    ASSERT_NE(agentHolder->GetSizer(), nullptr);
    wxSizerItem* agentItem = agentHolder->GetSizer()->GetItem(size_t{0});
    EXPECT_EQ(agentItem->GetWindow(), Internals(f).agentButton);
    // Half the height difference goes on each side, which centres the smaller button against
    // Attach. With heights of 36 and 28 the border would be (36 - 28) / 2 = 4; an odd difference
    // is rounded down by the integer division.
    EXPECT_EQ(agentItem->GetBorder(),
              (Internals(f).inputWidgets.attachButton->GetSize().y - Internals(f).agentButton->GetSize().y) / 2);
    EXPECT_EQ(agentHolder->GetBorder(), 4);
    EXPECT_TRUE(agentHolder->GetFlag() & wxALIGN_BOTTOM);
}

TEST_F(MainWindowTest, FirstStatesOfTheWidgets)
{
    MyFrame* f = Open();
    EXPECT_EQ(f->GetTitle(), "Vantorell");
    EXPECT_EQ(Internals(f).topWidgets.modelLabel->GetLabel(), "No model");  // no model in the fixture's folder
    EXPECT_FALSE(Internals(f).topWidgets.protocolChip->IsShown());
    EXPECT_EQ(Internals(f).topWidgets.protocolChip->GetLabel(), "");
    // The meter is on by default: an empty chat estimated against the default window.
    EXPECT_TRUE(Internals(f).topWidgets.contextLabel->IsShown());
    EXPECT_EQ(Internals(f).topWidgets.contextLabel->GetLabel(), "ctx ~0/8.2k");
    EXPECT_FALSE(Internals(f).inputWidgets.stopButton->IsShown());
    EXPECT_TRUE(Internals(f).inputWidgets.sendButton->IsShown());
    EXPECT_FALSE(Internals(f).inputWidgets.chipsPanel->IsShown());
    EXPECT_FALSE(Internals(f).inputWidgets.resizeGrip->IsShown());
    EXPECT_FALSE(Internals(f).activityStrip->GetPanel()->IsShown());
    // Send is shown and Stop is hidden at first. Equal sizes, one common sizer and equal borders
    // let one take the other's place without moving the rest of the row.
    EXPECT_EQ(Internals(f).inputWidgets.sendButton->GetSize(), Internals(f).inputWidgets.stopButton->GetSize());
    wxSizer* column = Internals(f).inputWidgets.sendButton->GetContainingSizer();
    // The sizer must be the same one before the borders are compared, since GetItem below looks
    // both buttons up in it and its result is dereferenced.
    ASSERT_EQ(column, Internals(f).inputWidgets.stopButton->GetContainingSizer());
    EXPECT_EQ(column->GetItem(Internals(f).inputWidgets.sendButton)->GetBorder(),
              column->GetItem(Internals(f).inputWidgets.stopButton)->GetBorder());
    EXPECT_EQ(Internals(f).inputWidgets.input->GetHint(), "Message...");
    EXPECT_TRUE(Internals(f).agentButton->GetToolTipText().Contains("(read, ls, open, grep, pwd, shell)"));
    EXPECT_FALSE(Internals(f).agentMode);
    // The version is spelled out here, so this literal has to change together with the one the
    // catalogue reports.
    EXPECT_EQ(GetModelCatalogAppVersion(), "0.1.30");
    // Timers that run from construction.
    EXPECT_TRUE(Internals(f).reminderTimer.IsRunning());
    // Timer intervals are in milliseconds: reminders are looked at once a second, Python sessions
    // once a minute.
    EXPECT_EQ(Internals(f).reminderTimer.GetInterval(), 1000);
    EXPECT_TRUE(Internals(f).pySessionReapTimer.IsRunning());
    EXPECT_EQ(Internals(f).pySessionReapTimer.GetInterval(), 60000);
}

// The setting has to be in the file before Open() builds the window, because the test reads
// agentMode straight after it and changes nothing in between.
class AgentDefaultOnTest : public MainWindowTest {
    void PrepareSettings() override
    {
        auto config = VtOpenSettingsFile();
        config->Write("AgentDefaultOn", true);
        // Flush writes the value out at once, so a settings object opened later on the same file
        // can read it.
        config->Flush();
    }
};

TEST_F(AgentDefaultOnTest, AgentModeFollowsTheSetting)
{
    MyFrame* f = Open();
    EXPECT_TRUE(Internals(f).agentMode);
}

TEST(MainWindowWidgets, StatusDotIsAnEightPixelCircleInsetByOne)
{
    // The frame is never shown. It only serves as parent and as the source of the black
    // background, while the dot is drawn into a bitmap.
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, "dot");
    host->SetBackgroundColour(*wxBLACK);
    // An even and an odd size must give the same circle, on pixels 1 to 8. At 10 that leaves one
    // free pixel on each side, at 11 one before and two after.
    for (int diameter : {10, 11}) {
        auto* dot = new StatusDot(host, diameter);
        dot->activeColour = *wxRED;
        wxBitmap bitmap(diameter, diameter);
        wxMemoryDC dc(bitmap);
        dot->Draw(dc);
        // The bitmap has to be released from the DC before it is read, since some platforms cannot
        // convert a bitmap that is still selected.
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        // The limits start inside out, so a dot that draws nothing red fails clearly: for 10 the
        // width would come out as -1 - 10 + 1 = -10.
        int minX = diameter, minY = diameter, maxX = -1, maxY = -1;
        for (int y = 0; y < diameter; ++y)
            for (int x = 0; x < diameter; ++x)
                if (image.GetRed(x, y) > 128 && image.GetGreen(x, y) < 64) {
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
        EXPECT_EQ(minX, 1) << diameter;
        EXPECT_EQ(minY, 1) << diameter;
        // Both ends are inclusive, hence the + 1: pixels 1 to 8 make a width of 8.
        EXPECT_EQ(maxX - minX + 1, 8) << diameter;
        EXPECT_EQ(maxY - minY + 1, 8) << diameter;
        EXPECT_EQ(image.GetRed(0, 0), 0) << "the corners keep the parent's background";
    }
    host->Destroy();
}

TEST(MainWindowWidgets, FollowClipTakesItsChildsHeight)
{
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, "clip");
    auto* clip = new VtFollowClip(host);
    // Without a child the clip asks for a width of 40 and leaves its height open.
    EXPECT_EQ(clip->GetMinSize(), wxSize(40, wxDefaultCoord));
    auto* child = new wxTextCtrl(clip, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    // Creating the text control with the clip as parent is not enough for this test: the clip
    // takes its height from this pointer, which is set by hand.
    clip->child = child;
    EXPECT_EQ(clip->GetMinSize(), wxSize(40, child->GetBestSize().y));  // no minimum: the best height
    child->SetMinSize(wxSize(-1, 77));
    // A minimum height set on the child goes before its best height, and the child's open width of
    // -1 does not replace the clip's own 40.
    EXPECT_EQ(clip->GetMinSize(), wxSize(40, 77));
    EXPECT_EQ(clip->GetBestSize(), wxSize(40, 77));
    host->Destroy();
}

// The transcript's width does not change when its text starts to overflow (the scroll bar that
// comes then is clipped away beside the rail): what is laid out to that width stays laid out.
TEST_F(MainWindowTest, TheTranscriptKeepsItsWidthWhenItsTextOverflows)
{
    MyFrame* f = Open();
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    // The container's client width is the reference for the whole test; the control must offer
    // exactly this width before, during and after the overflow.
    const int width = Internals(f).transcriptContainer->GetClientSize().x;
    ASSERT_GT(width, 0);
    EXPECT_EQ(ctrl->GetClientSize().x, width);
    Internals(f).chatDisplay->DisplaySystemMessage("A first short line.");
    // The width is recorded only after a finished layout. Read earlier, the cache could still be
    // unset and the comparison at the end would mean nothing.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && ctrl->layoutWidthCache > 0; }, 5000));
    const int laidOutWidth = ctrl->layoutWidthCache;
    std::set<int> widthsSeen;
    // Collects the width at each size event, so a short narrowing that is undone before the final
    // check is still noticed. Skip() passes the event on to the control's own size handling.
    ctrl->Bind(wxEVT_SIZE, [&](wxSizeEvent& event) {
        widthsSeen.insert(ctrl->GetClientSize().x);
        event.Skip();
    });
    for (int i = 0; i < 80; ++i) Internals(f).chatDisplay->DisplaySystemMessage("Line " + std::to_string(i) + " of many.");
    ASSERT_TRUE(vt_test::PumpUntil([&] {
        return !ctrl->GetBuffer().IsDirty() && ctrl->GetVirtualSize().y > Internals(f).transcriptContainer->GetClientSize().y;
    }, 5000));
    // The result is not asserted on purpose of the checks below: if the widths do not settle
    // within ten seconds, they report the actual values.
    vt_test::PumpUntil([&] { return ctrl->GetClientSize().x == width && ctrl->layoutWidthCache == laidOutWidth; },
                       10000);
    EXPECT_EQ(ctrl->GetClientSize().x, width);
    EXPECT_EQ(ctrl->layoutWidthCache, laidOutWidth);
    for (const int seen : widthsSeen) EXPECT_EQ(seen, width);
}

TEST_F(MainWindowTest, DeferredStepFocusesTheComposerAtOneLine)
{
    MyFrame* f = Open();
    EXPECT_EQ(wxWindow::FindFocus(), Internals(f).inputWidgets.input);
    // One line is the character height plus 4, but at least 30 pixels: a height of 17 gives 21 and
    // is raised to 30, a height of 30 gives 34.
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y,
              std::max(Internals(f).inputWidgets.input->GetCharHeight() + 4, 30));
}

TEST_F(MainWindowTest, OnlyTheFirstWindowStartsTheInitialServer)
{
    // No model configured: the start fails, yet the flag stays set.
    MyFrame* first = Open();
    // The counter belongs to one window's switcher, while the started flag belongs to the service
    // that both windows share; that flag keeps the second window from starting a server too.
    EXPECT_EQ(Internals(first).modelSwitcher->InitialServerStarts(), 1);
    EXPECT_TRUE(service->IsInitialServerStarted());
    EXPECT_FALSE(Called("OnModelServiceStateChanged"));

    // Forgets the calls of the first window, so that those found below were made while the second
    // one opened.
    calls.clear();
    MyFrame* second = Open();
    EXPECT_EQ(Internals(second).modelSwitcher->InitialServerStarts(), 0);
    EXPECT_EQ(Internals(first).modelSwitcher->InitialServerStarts(), 1);
    EXPECT_TRUE(Called("OnModelServiceStateChanged"));  // the current state
    EXPECT_FALSE(Called("OnServerReady"));               // no server runs
}

TEST_F(MainWindowTest, ThrowingConstructorIsReported)
{
    // Without the application's settings the window cannot be built.
    VtSetAppServicesForTesting(nullptr);
    // An expectation rather than an assertion, so that the services are put back on the next line
    // even when nothing is thrown.
    EXPECT_THROW(CreateMainFrame(), std::runtime_error);
    VtSetAppServicesForTesting(&services);
    // A window that failed halfway must not stay registered with the service, which would
    // otherwise hold a sink for a frame that does not exist.
    EXPECT_TRUE(service->GetFrameSinks().empty());

    MyFrame* f = Open();
    // OpenNewWindow creates its frame through this factory, so the exception takes the path of a
    // real failure: it is caught there and its text ends up in the transcript of the window that
    // asked.
    MyFrame::frameFactory = []() -> MyFrame* { throw std::runtime_error("no more windows"); };
    Internals(f).OpenNewWindow();
    EXPECT_TRUE(Internals(f).transcriptCtrl->GetValue().Contains("Could not open a new window: no more windows"));
}

TEST_F(MainWindowTest, BusyKindFollowsTheTurnAndTheSelection)
{
    MyFrame* f = Open();
    EXPECT_EQ(Internals(f).BusyKind(), 0);
    // A running turn and a running benchmark are set one after the other, as each alone must give
    // kind 1. The sidebar has no copy of the state but asks through its is_busy callback.
    Internals(f).turnState = 1;
    EXPECT_TRUE(Internals(f).IsBusy());
    EXPECT_EQ(Internals(f).BusyKind(), 1);
    EXPECT_TRUE(Internals(f).sidebar->GetCallbacks().is_busy());
    Internals(f).turnState = 0;
    Internals(f).benchRunning = true;
    EXPECT_EQ(Internals(f).BusyKind(), 1);
    Internals(f).benchRunning = false;
    EXPECT_FALSE(Internals(f).sidebar->GetCallbacks().is_busy());
}
