// The real main window with its conversation controller: a chat opened with the Open command,
// changed, and closed while its autosave is still queued ends up on disk whole; a long chat saved
// with Ctrl+S stays drawn; a chat longer than the transcript shows opens with its newest messages
// and shows the older ones at a click on its link.
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"

using vt_main_test::MainWindowTest;

TEST_F(MainWindowTest, AnOpenedChatChangedAndClosedIsOnDisk)
{
    ChatHistory saved;
    saved.AddUserMessage("Which trail is shortest?", "", {});
    saved.AddAssistantMessage("The river trail.", "");
    const std::string path = ChatHistory::GenerateFilePath();
    ChatHistory::EnsureChatFolder(path, saved.GetChatFolderTitle());
    ASSERT_TRUE(saved.SaveToFile(path, std::vector<std::string>{}, true, true));

    MyFrame* f = Open();
    fileAnswer = path;
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    sim.Char('O', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([f, &path] { return Internals(f).chatHistory->FilePath() == path; }));
    EXPECT_EQ(f->GetTitle().utf8_string(), Internals(f).chatHistory->GenerateTitle() + " - Vantorell");
    EXPECT_EQ(services.registry.OwnerOf(path, nullptr), f);

    Internals(f).chatHistory->AddUserMessage("And the longest?", "", {});
    ASSERT_TRUE(Internals(f).conversationController->AutoSaveConversation(true, false, true));
    EXPECT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    const std::string text = vt_test::ReadFile(path);
    EXPECT_NE(text.find("And the longest?"), std::string::npos);
    EXPECT_NE(text.find("The river trail."), std::string::npos);
    EXPECT_EQ(services.registry.OwnerOf(path, nullptr), nullptr);
}

namespace {

// What the screen shows of `window`'s client area, read back from the display.
wxImage ScreenImageOf(wxWindow* window)
{
    const wxSize size = window->GetClientSize();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    wxBitmap shot(size.x, size.y, 24);
    wxMemoryDC memory(shot);
    wxScreenDC screen;
    memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
    memory.SelectObject(wxNullBitmap);
    return shot.ConvertToImage();
}

// For each of `bands` horizontal bands of the image: how many pixels differ from the background.
std::vector<int> InkPerBand(const wxImage& image, const wxColour& background, int bands)
{
    std::vector<int> ink(static_cast<size_t>(bands), 0);
    const int height = image.GetHeight();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            const int d = std::abs(image.GetRed(x, y) - background.Red()) +
                          std::abs(image.GetGreen(x, y) - background.Green()) +
                          std::abs(image.GetBlue(x, y) - background.Blue());
            if (d > 60)
                ++ink[static_cast<size_t>(y * bands / height)];
        }
    }
    return ink;
}

// A saved chat of `exchanges` questions about trails and the answers `answer` gives for each
// number; its path (empty when it could not be saved).
std::string SaveTrailChat(int exchanges, const std::function<std::string(const std::string&)>& answer)
{
    ChatHistory saved;
    for (int i = 0; i < exchanges; ++i) {
        saved.AddUserMessage("Question " + std::to_string(i) + ": which trail is shortest this time?", "", {});
        saved.AddAssistantMessage(answer(std::to_string(i)), "");
    }
    const std::string path = ChatHistory::GenerateFilePath();
    ChatHistory::EnsureChatFolder(path, saved.GetChatFolderTitle());
    return saved.SaveToFile(path, std::vector<std::string>{}, true, true) ? path : std::string();
}

}  // namespace

// Ctrl+S on a chat far longer than the window: once "Conversation saved." is written below it the
// transcript still shows its text, pinned to the bottom, in every part of the view.
TEST_F(MainWindowTest, SavingALongChatKeepsTheTranscriptDrawn)
{
    const std::string path = SaveTrailChat(150, [](const std::string& n) {
        return "## Answer " + n + "\nThe **river** trail, by about a mile.\n- flat\n- shaded\n\nAsk again tomorrow: the bridge may close.";
    });
    ASSERT_FALSE(path.empty());

    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    ASSERT_TRUE(vt_test::PumpUntil([f, &path] { return Internals(f).chatHistory->FilePath() == path; }));
    ASSERT_TRUE(vt_test::PumpUntil(
        [f, ctrl] { return !Internals(f).chatDisplay->IsReplayPending() && !ctrl->IsStagedLayoutPending(); }));
    vt_test::PumpEvents(100);

    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    sim.Char('S', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil(
        [ctrl] { return ctrl->GetValue().EndsWith("Conversation saved.\n\n"); }));
    vt_test::PumpEvents(300);

    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int viewX = 0;
    int viewY = 0;
    ctrl->GetViewStart(&viewX, &viewY);
    ASSERT_GT(ppuY, 0);
    EXPECT_EQ(viewY, (ctrl->GetVirtualSize().y - ctrl->GetClientSize().y + ppuY - 1) / ppuY);
    const wxImage shown = ScreenImageOf(ctrl);
    const std::vector<int> ink = InkPerBand(shown, ctrl->GetBackgroundColour(), 4);
    for (size_t band = 0; band < ink.size(); ++band)
        EXPECT_GT(ink[band], 200) << "band " << band << " of the view is blank";
}

// The link is clicked with the pointer; the window draws the chat again with more of its older
// messages and shows the text the view began with at the top.
TEST_F(MainWindowTest, TheEarlierMessagesLinkOfALongChatShowsTheOlderOnes)
{
    const std::string path = SaveTrailChat(
        1500, [](const std::string& n) { return "Answer " + n + ": the **river** trail, by about a mile."; });
    ASSERT_FALSE(path.empty());

    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    ChatDisplay& display = *Internals(f).chatDisplay;
    const auto settled = [&] { return !display.IsReplayPending() && !ctrl->IsStagedLayoutPending(); };
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).chatHistory->FilePath() == path && settled(); }, 60000));
    const size_t earlier = display.GetEarlierMessageCount();
    ASSERT_GT(earlier, 0u);
    // "1,234 earlier messages are not shown. Show earlier messages" heads the transcript.
    const int lead = ctrl->GetValue().Find(" earlier messages are not shown. Show earlier messages\n");
    ASSERT_GT(lead, 0);
    ASSERT_LE(lead, 6);
    EXPECT_EQ(ctrl->GetRange(display.GetEarlierLinkStart(), display.GetEarlierLinkEnd()), "Show earlier messages");
    EXPECT_NE(ctrl->GetValue().Find("Question 1499:"), wxNOT_FOUND);
    EXPECT_EQ(ctrl->GetValue().Find("Question 0:"), wxNOT_FOUND);
    const long firstShown = display.GetEarlierLinkEnd() + 2;
    const wxString firstText = ctrl->GetRange(firstShown, firstShown + 30);

    // Up to the top with Ctrl+Home, as the user would, and a click on the link.
    wxUIActionSimulator sim;
    ctrl->SetFocus();
    vt_test::PumpEvents(10);
    sim.Char(WXK_HOME, wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !display.IsFollowingBottom() && ctrl->GetFirstVisiblePosition() == 0; }));
    sim.MouseMove(ctrl->ClientToScreen(TranscriptPointOf(*ctrl, display.GetEarlierLinkStart() + 3)));
    vt_test::PumpEvents(20);
    sim.MouseClick();
    ASSERT_TRUE(vt_test::PumpUntil(
        [&] { return settled() && display.GetEarlierMessageCount() < earlier && !display.IsFollowingBottom(); },
        60000));
    vt_test::PumpEvents(20);
    EXPECT_NE(ctrl->GetValue().Find("Question 0:"), wxNOT_FOUND);
    const long anchor = ctrl->GetValue().Find(firstText);
    ASSERT_GT(anchor, firstShown);
    EXPECT_NEAR(ctrl->GetFirstVisiblePosition(), anchor, 2);
}

// A reply far longer than the transcript shows opens as its newest part under a line saying how
// much is not shown; a click on its link draws the chat again with the whole reply, the view at
// its start.
TEST_F(MainWindowTest, TheWholeReplyLinkOfALongReplyShowsAllOfIt)
{
    const std::string path = SaveTrailChat(1, [](const std::string&) {
        std::string reply;
        for (int i = 0; i < 2000; ++i) reply += "Mile " + std::to_string(i) + ": the **river** trail goes on.\n";
        return reply;
    });
    ASSERT_FALSE(path.empty());

    MyFrame* f = Open();
    ChatDisplayCtrl* ctrl = Internals(f).transcriptCtrl;
    ChatDisplay& display = *Internals(f).chatDisplay;
    display.SetShownReplyTail(4096);
    // The reply alone is heavier than the newest messages a chat shows, but only its tail is
    // written: the question before it is shown too, not left behind the earlier-messages link.
    display.SetShownReplayWeight(16 * 1024);
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    const auto settled = [&] { return !display.IsReplayPending() && !ctrl->IsStagedLayoutPending(); };
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).chatHistory->FilePath() == path && settled(); }, 60000));
    ASSERT_EQ(display.GetWholeReplyLinks().size(), 1u);
    EXPECT_NE(ctrl->GetValue().Find("Question 0: which trail is shortest this time?"), wxNOT_FOUND);
    EXPECT_EQ(ctrl->GetValue().Find("earlier message"), wxNOT_FOUND);
    EXPECT_NE(ctrl->GetValue().Find(" of this reply are not shown. Show the whole reply\n"), wxNOT_FOUND);
    EXPECT_NE(ctrl->GetValue().Find("Mile 1999:"), wxNOT_FOUND);
    EXPECT_EQ(ctrl->GetValue().Find("Mile 0:"), wxNOT_FOUND);

    wxUIActionSimulator sim;
    ctrl->SetFocus();
    vt_test::PumpEvents(10);
    sim.Char(WXK_HOME, wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !display.IsFollowingBottom() && ctrl->GetFirstVisiblePosition() == 0; }));
    sim.MouseMove(ctrl->ClientToScreen(TranscriptPointOf(*ctrl, display.GetWholeReplyLinks()[0].start + 3)));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return display.IsPointerHandShown(); }));
    sim.MouseClick();
    ASSERT_TRUE(vt_test::PumpUntil(
        [&] { return settled() && display.GetWholeReplyLinks().empty() && !display.IsFollowingBottom(); }, 60000));
    const long first = ctrl->GetValue().Find("Mile 0:");
    ASSERT_NE(first, wxNOT_FOUND);
    EXPECT_NE(ctrl->GetValue().Find("Mile 1999:"), wxNOT_FOUND);
    EXPECT_LE(ctrl->GetFirstVisiblePosition(), first);
}
