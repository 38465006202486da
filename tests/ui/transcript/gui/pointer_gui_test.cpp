// The transcript's pointer handlers driven with synthetic mouse and scroll events.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>

#include "tests/support/test_env.h"
#include "tests/ui/transcript/gui/blocks_fixture.h"

namespace {

using Choice = ChatDisplay::ApprovalChoice;

class PointerTest : public BlocksTest {
protected:
    // One of every clickable item: a code box, a card, a block with details, an approval row and
    // an image, each separated by plain text.
    void WriteEverything()
    {
        dir = vt_test::MakeTempDir("pointer");
        display->SetApprovalCallback([this](Choice c) { choices.push_back(c); });
        display->DisplayAssistantMessage("AI", "Here:\n\n```\nline one\nline two\n```\n", wxColour(9, 9, 9));
        PresentedFile file;
        file.disk_path = dir + "/notes.pdf";
        vt_test::WriteFile(file.disk_path, "%PDF");
        ToolBlock block;
        block.title = "Read";
        block.chips = {"exit 0"};
        block.command_echo = "read notes.pdf";
        block.output = "contents";
        block.presented_files = {file};
        display->DisplayToolBlock(block, false);
        ToolBlock ask;
        ask.title = "Approve";
        ask.command_echo = "rm -rf build";
        ask.requires_approval = true;
        display->DisplayToolBlock(ask, false);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        wxImage image(40, 30);
        image.SetRGB(wxRect(0, 0, 40, 30), 200, 10, 10);
        image.SaveFile(wxString::FromUTF8(dir + "/pic.png"), wxBITMAP_TYPE_PNG);
        imageAt = ctrl->GetLastPosition();
        display->DisplayInlineImages({dir + "/pic.png"});
        display->DisplaySystemMessage("the end");
        vt_test::PumpEvents(30);
        // The tests reach into the block, the approval row and the card's links by their index.
        ASSERT_FALSE(display->GetToolBlockRegions().empty());
        ASSERT_FALSE(display->GetApprovalButtons().empty());
        ASSERT_EQ(display->GetFileChipRegions().size(), 3u);
    }

    std::string dir;
    std::vector<Choice> choices;
    int64_t imageAt = -1;
};

std::string ClipboardText()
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

TEST_F(PointerTest, EachKindOfItemGetsItsAction)
{
    ASSERT_NO_FATAL_FAILURE(WriteEverything());
    // Copy link: the whole stored code goes to the clipboard; the label changes.
    const long copy = Find("Copy");
    ASSERT_GE(display->GetRenderer().HitTestCopyLink(copy), 0);
    const wxPoint onCopy = PointAt(copy + 1);
    Mouse(wxEVT_LEFT_DOWN, onCopy);  // the control takes the mouse for a selection
    ASSERT_TRUE(ctrl->HasCapture());
    EXPECT_TRUE(Mouse(wxEVT_LEFT_UP, onCopy));
    EXPECT_FALSE(ctrl->HasCapture());
    EXPECT_EQ(ClipboardText(), "line one\nline two");
    EXPECT_EQ(Find("Copy "), -1);

    // File card: Open Folder reaches the launcher with the folder.
    const auto chips = display->GetFileChipRegions();
    ASSERT_EQ(chips.size(), 3u);
    Click(chips[2].start + 2);
    EXPECT_EQ(launched, std::vector<std::string>{dir});

    // Tool block affordance: expands.
    Click(display->GetToolBlockRegions()[0].affordance_start + 1);
    EXPECT_TRUE(display->GetToolBlockRegions()[0].expanded);
    EXPECT_NE(Find("contents\n[hide details]"), -1);

    // Approval link: the row goes and the choice is reported.
    ASSERT_EQ(display->GetApprovalButtons().size(), 3u);
    Click(display->GetApprovalButtons()[2].start + 1);
    EXPECT_EQ(choices, std::vector<Choice>{Choice::Deny});
    EXPECT_EQ(Find("[\u2007Deny\u2007]"), -1);
    EXPECT_EQ(bells, 0);
}

TEST_F(PointerTest, ImagesOpenTheViewerAndPlainTextIsPassedOn)
{
    ASSERT_NO_FATAL_FAILURE(WriteEverything());
    const std::string before = Text();
    // Find the image by its tag: the first position whose source is set.
    int64_t image = -1;
    for (int64_t p = 0; p < int64_t(ctrl->GetLastPosition()) && image < 0; ++p)
        if (display->ImageSrcAtPosition(p) == wxString::FromUTF8(dir + "/pic.png"))
            image = p;
    ASSERT_GE(image, 0);
    Click(image);
    EXPECT_EQ(modals, std::vector<std::string>{"pic.png"});

    // Plain text, and the space below the text: nothing happens but the control's own handling.
    Click(Find("the end") + 2);
    Mouse(wxEVT_LEFT_UP, wxPoint(5, ctrl->GetClientSize().y - 2));
    EXPECT_EQ(modals.size(), 1u);
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(Text(), before);
}

// A window being closed drops its display before the control: input still reaching the control
// goes to it alone, and no item acts.
TEST_F(PointerTest, InputAfterTheDisplayIsGoneReachesOnlyTheControl)
{
    ASSERT_NO_FATAL_FAILURE(WriteEverything());
    int64_t image = imageAt;
    while (image < int64_t(ctrl->GetLastPosition()) && display->ImageSrcAtPosition(image).empty())
        ++image;
    const wxPoint onCopy = PointAt(Find("Copy") + 1);
    const wxPoint onImage = PointAt(image);
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject("untouched"));
        wxTheClipboard->Close();
    }
    display.reset();
    for (const wxPoint& at : {onCopy, onImage}) {
        Mouse(wxEVT_MOTION, at);
        Mouse(wxEVT_LEFT_DOWN, at);
        Mouse(wxEVT_LEFT_UP, at);
    }
    EXPECT_EQ(ClipboardText(), "untouched");
    EXPECT_TRUE(modals.empty());
}

TEST_F(PointerTest, DisabledInteractionOnlyRingsForBlocksAndApprovals)
{
    ASSERT_NO_FATAL_FAILURE(WriteEverything());
    display->SetToolBlockInteractionEnabled(false);
    const std::string before = Text();
    Click(display->GetToolBlockRegions()[0].affordance_start + 1);
    Click(display->GetApprovalButtons()[0].start + 1);
    EXPECT_EQ(bells, 2);
    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(choices.empty());
    // Cards and copy links still work.
    Click(display->GetFileChipRegions()[2].start + 1);
    EXPECT_EQ(launched.size(), 1u);
    Click(Find("Copy") + 1);
    EXPECT_EQ(ClipboardText(), "line one\nline two");
    EXPECT_EQ(bells, 2);
}

TEST_F(PointerTest, HandShowsOnlyOverClickableItems)
{
    const wxCursor wait(wxCURSOR_WAIT);
    display->DisplaySystemMessage("plain words only");
    vt_test::PumpEvents(20);
    const wxPoint plainOnly = PointAt(Find("words") + 1);
    ctrl->SetCursor(wait);
    EXPECT_TRUE(Mouse(wxEVT_MOTION, plainOnly));  // nothing clickable anywhere
    EXPECT_FALSE(display->IsPointerHandShown());
    EXPECT_FALSE(ctrl->GetCursor().IsSameAs(wait));

    ASSERT_NO_FATAL_FAILURE(WriteEverything());
    const wxPoint affordance = PointAt(display->GetToolBlockRegions()[0].affordance_start + 2);
    EXPECT_TRUE(Mouse(wxEVT_MOTION, affordance));  // the hand
    EXPECT_TRUE(display->IsPointerHandShown());
    // Same text position again: no region is searched and nothing is reset.
    ctrl->SetCursor(wait);
    EXPECT_TRUE(Mouse(wxEVT_MOTION, affordance));
    EXPECT_TRUE(ctrl->GetCursor().IsSameAs(wait));
    const wxPoint plain = PointAt(Find("the end") + 1);
    EXPECT_TRUE(Mouse(wxEVT_MOTION, plain));  // text cursor
    EXPECT_FALSE(display->IsPointerHandShown());
    EXPECT_FALSE(ctrl->GetCursor().IsSameAs(wait));

    display->SetToolBlockInteractionEnabled(false);
    Mouse(wxEVT_MOTION, PointAt(display->GetApprovalButtons()[0].start + 1));
    EXPECT_FALSE(display->IsPointerHandShown());
    Mouse(wxEVT_MOTION, PointAt(display->GetFileChipRegions()[0].start + 1));
    EXPECT_TRUE(display->IsPointerHandShown());
    Mouse(wxEVT_MOTION, PointAt(Find("Copy") + 1));
    EXPECT_TRUE(display->IsPointerHandShown());

    // A plain motion is answered above; the motions of a drag still reach the control, which
    // selects.
    const wxPoint from = PointAt(Find("the end") + 1);
    const wxPoint to = PointAt(Find("the end") + 4);
    Mouse(wxEVT_LEFT_DOWN, from);
    wxMouseEvent drag(wxEVT_MOTION);
    drag.SetEventObject(ctrl);
    drag.m_x = to.x;
    drag.m_y = to.y;
    drag.m_leftDown = true;
    ctrl->GetEventHandler()->ProcessEvent(drag);
    EXPECT_TRUE(ctrl->HasSelection());
    Mouse(wxEVT_LEFT_UP, to);
}

TEST_F(PointerTest, ScrollingTurnsFollowingOffUntilItSettlesAtTheBottom)
{
    for (int i = 0; i < 80; ++i)
        display->DisplaySystemMessage("line " + std::to_string(i));
    display->EnsureVisibleAtEnd();
    vt_test::PumpEvents(50);
    ASSERT_TRUE(display->IsNearBottom());
    ASSERT_TRUE(display->IsFollowingBottom());
    int x = 0, y = 0;
    ctrl->GetViewStart(&x, &y);
    wxScrollWinEvent track(wxEVT_SCROLLWIN_THUMBTRACK, y, wxVERTICAL);  // the thumb held at the bottom
    track.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(track);
    EXPECT_FALSE(display->IsFollowingBottom());
    vt_test::PumpEvents(30);  // the deferred call: still at the bottom, so following again
    EXPECT_TRUE(display->IsFollowingBottom());

    ctrl->Scroll(0, 0);
    wxScrollWinEvent release(wxEVT_SCROLLWIN_THUMBRELEASE, 0, wxVERTICAL);
    release.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(release);
    vt_test::PumpEvents(30);
    EXPECT_FALSE(display->IsFollowingBottom());
}

}  // namespace
