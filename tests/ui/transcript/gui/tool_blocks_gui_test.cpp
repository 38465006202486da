// Tool blocks and approval links written into a real transcript and read back.
#include "app/base/themes.h"
#include "tests/support/gui/look_checks.h"
#include "tests/ui/transcript/gui/blocks_fixture.h"

namespace {

using Choice = ChatDisplay::ApprovalChoice;

// Builds one of the sample blocks that the tests hand to DisplayToolBlock(), to be checked through
// the text, the styles and the recorded positions. This one has every part of a failed call: icon,
// two chips, command, output and error. Its output ends in two line breaks and its error in one,
// so the expected text also shows how trailing breaks are handled.
ToolBlock FailedShell()
{
    ToolBlock b;
    b.icon = "$";
    b.title = "Shell";
    b.chips = {"exit 2", "0.4 s"};
    b.command_echo = "ls /nope";
    b.output = "partial\n\n";
    b.error = "ls: cannot access '/nope'\n";
    return b;
}

// A block that ended well. Its chip says "exit 0", so it stays folded unless the caller asks for
// it open, and the title is repeated in the command to keep blocks apart in the text.
ToolBlock WithDetails(const std::string& title, const std::string& output)
{
    ToolBlock b;
    b.title = title;
    b.chips = {"exit 0"};
    b.command_echo = "run " + title;
    b.output = output;
    return b;
}

// Kind 0 leads to a row of three buttons, kind 1 to a folder grant with two.
ToolBlock Approval(int kind = 0)
{
    ToolBlock b;
    b.title = "Approve";
    b.command_echo = "rm x";
    b.output = "Allow this?";
    b.requires_approval = true;
    b.approval_kind = kind;
    return b;
}

TEST_F(BlocksTest, FailedShellBlockLineByLine)
{
    // The second argument asks for a folded block, yet the region below is expanded: a failed call
    // opens by itself.
    display->DisplayToolBlock(FailedShell(), false);
    // The escapes are UTF-8 for a middle dot and a small down-pointing triangle. "partial\n\n"
    // appears with a single line break, so the error follows without an empty line.
    EXPECT_EQ(Text(), "$ Shell  \xC2\xB7  exit 2  \xC2\xB7  0.4 s\n"
                      "\xE2\x96\xBE ls /nope\n"
                      "partial\n"
                      "ls: cannot access '/nope'\n"
                      "[hide details]\n\n");
    const wxRichTextAttr heading = StyleAt(0);
    EXPECT_EQ(heading.GetTextColour(), display->GetSystemColour());
    EXPECT_EQ(heading.GetFontWeight(), wxFONTWEIGHT_BOLD);
    const long chevron = Find("\xE2\x96\xBE");
    EXPECT_EQ(StyleAt(chevron).GetTextColour(), display->GetActionColour());
    EXPECT_EQ(StyleAt(chevron).GetFontStyle(), wxFONTSTYLE_ITALIC);
    // Two characters on, past the chevron and its space, the command begins, and it has the
    // heading's grey rather than the action colour.
    EXPECT_EQ(StyleAt(chevron + 2).GetTextColour(), display->GetSystemColour());
    EXPECT_EQ(StyleAt(Find("partial")).GetTextColour(), display->GetTextColour());
    EXPECT_EQ(StyleAt(Find("ls: cannot")).GetTextColour(), wxColour(220, 90, 90));
    const long affordance = Find("[hide details]");
    EXPECT_EQ(StyleAt(affordance).GetTextColour(), display->GetActionColour());
    ASSERT_EQ(display->GetToolBlockRegions().size(), 1u);
    const auto& r = display->GetToolBlockRegions()[0];
    EXPECT_EQ(r.affordance_start, affordance);
    EXPECT_EQ(r.chevron_start, chevron);
    EXPECT_TRUE(r.expanded);
    // The body covers output and error together and ends before the affordance, so folding can
    // take it out as one piece.
    EXPECT_EQ(Range(r.body_start, r.body_end), "partial\nls: cannot access '/nope'\n");
}

TEST_F(BlocksTest, SummariesChipsAndBlocksWithoutDetails)
{
    ToolBlock exact;
    exact.title = "Echo";
    // 5 + 195 = 200 characters, the longest command shown here in full.
    exact.command_echo = "echo " + std::string(195, 'a');
    display->DisplayToolBlock(exact, false);
    EXPECT_NE(Find(exact.command_echo + "\n"), -1);
    EXPECT_TRUE(display->GetToolBlockRegions().empty());  // no details: no region, no affordance
    EXPECT_EQ(Find("[show details]"), -1);
    const long plainChevron = Find(">");
    EXPECT_EQ(StyleAt(plainChevron).GetTextColour(), display->GetSystemColour());
    // Without a region behind it the chevron is plain text, and clicking it must not create one.
    Click(plainChevron);
    EXPECT_EQ(display->GetToolBlockRegions().size(), 0u);

    ToolBlock cut = exact;
    // At 201 characters the summary is cut. The search below wants at least 191 of the a's
    // directly before the ellipsis and a line break directly after it, so the final "b" is gone
    // from the line.
    cut.command_echo += "b";
    display->DisplayToolBlock(cut, false);
    EXPECT_NE(Find(std::string(191, 'a') + "\xE2\x80\xA6\n"), -1);
    ASSERT_EQ(display->GetToolBlockRegions().size(), 1u);
    // Cutting the summary is enough to give a block details: the full command becomes the body,
    // though there is no output.
    EXPECT_EQ(display->GetToolBlockRegions()[0].body_text, "Full command:\n" + cut.command_echo);
    EXPECT_FALSE(display->GetToolBlockRegions()[0].expanded);
    EXPECT_NE(Find("[show details]"), -1);

    // Error colour: grey after a clean exit, red without any chip.
    ToolBlock clean = WithDetails("Clean", "");
    clean.error = "note on stderr";
    display->DisplayToolBlock(clean, true);
    EXPECT_EQ(StyleAt(Find("note on stderr")).GetTextColour(), display->GetSystemColour());
    clean.chips.clear();
    // Find() returns the first match, so a new text is needed to reach this block and not the one
    // above.
    clean.error = "bare stderr";
    display->DisplayToolBlock(clean, true);
    EXPECT_EQ(StyleAt(Find("bare stderr")).GetTextColour(), wxColour(220, 90, 90));
}

TEST_F(BlocksTest, ToggleRestoresTextAndMovesEveryLaterPosition)
{
    PresentedFile card;
    card.display_name = "notes.txt";
    card.content = "inline";
    ToolBlock first = WithDetails("First", "line one\nline two\n");
    // A presented file adds a chip region to the same block, which has to be told apart from the
    // positions that move.
    first.presented_files = {card};
    display->DisplayToolBlock(first, false);
    // A code box between the blocks brings in the renderer's copy link, a position kept apart from
    // the display's own lists.
    display->DisplayAssistantMessage("AI", "Code:\n\n```\nprint(1)\n```\n", wxColour(1, 2, 3));
    display->DisplayToolBlock(WithDetails("Second", "more"), false);
    display->DisplayToolBlock(Approval(), false);
    vt_test::PumpEvents(20);

    const std::string before = Text();
    // These are copies, not references, because the click below changes the live lists and the old
    // positions are needed for comparison.
    const auto regions = display->GetToolBlockRegions();
    const auto chips = display->GetFileChipRegions();
    const auto buttons = display->GetApprovalButtons();
    const int64_t spanStart = display->GetApprovalSpanStart();
    const long copyLabel = Find("Copy");  // the code box's copy label
    ASSERT_GE(display->GetRenderer().HitTestCopyLink(copyLabel), 0) << before;
    ASSERT_EQ(regions.size(), 3u);
    ASSERT_FALSE(chips.empty());
    ASSERT_GE(buttons.size(), 3u);

    // Opening inserts just the body. "[show details]" and "[hide details]" are both 14 characters
    // long and both chevrons are one, so neither swap moves anything after it.
    Click(regions[0].affordance_start);
    ASSERT_EQ(display->GetToolBlockRegions().size(), regions.size());
    ASSERT_EQ(display->GetFileChipRegions().size(), chips.size());
    ASSERT_EQ(display->GetApprovalButtons().size(), buttons.size());
    const auto& open = display->GetToolBlockRegions()[0];
    ASSERT_TRUE(open.expanded);
    // Here d is 18: two lines of eight characters, each with its line break.
    const int64_t d = open.body_end - open.body_start;
    EXPECT_EQ(Range(open.body_start, open.body_end), "line one\nline two\n");
    EXPECT_EQ(Range(open.affordance_start, open.affordance_end), "[hide details]");
    EXPECT_EQ(open.affordance_start, regions[0].affordance_start + d);
    EXPECT_EQ(Range(open.chevron_start, open.chevron_end), "\xE2\x96\xBE");
    EXPECT_EQ(display->GetFileChipRegions()[0].start, chips[0].start);  // the card stands above the body
    // Starts at 1 because block 0 is the one that grew: its chevron stands before the inserted
    // text and its affordance was checked above.
    for (size_t i = 1; i < regions.size(); ++i) {
        EXPECT_EQ(display->GetToolBlockRegions()[i].affordance_start, regions[i].affordance_start + d);
        EXPECT_EQ(display->GetToolBlockRegions()[i].chevron_start, regions[i].chevron_start + d);
    }
    EXPECT_EQ(display->GetApprovalButtons()[0].start, buttons[0].start + d);
    EXPECT_EQ(display->GetApprovalSpanStart(), spanStart + d);
    // The renderer's link must move by the same distance, or a click on "Copy" would miss it.
    EXPECT_GE(display->GetRenderer().HitTestCopyLink(copyLabel + d), 0);

    Click(display->GetToolBlockRegions()[0].chevron_start);  // the chevron toggles too
    // Folding has to undo the opening exactly. Text left over or lost would put each later region
    // off its place.
    EXPECT_EQ(Text(), before);
    ASSERT_EQ(display->GetToolBlockRegions().size(), regions.size());
    ASSERT_EQ(display->GetApprovalButtons().size(), buttons.size());
    EXPECT_EQ(display->GetToolBlockRegions()[0].affordance_start, regions[0].affordance_start);
    EXPECT_EQ(display->GetToolBlockRegions()[2].body_start, regions[2].body_start);
    EXPECT_EQ(display->GetApprovalButtons()[2].end, buttons[2].end);
    EXPECT_GE(display->GetRenderer().HitTestCopyLink(copyLabel), 0);
}

TEST_F(BlocksTest, ApprovalRowsAreReplacedClickedAndReported)
{
    std::vector<Choice> reported;
    display->SetApprovalCallback([&](Choice c) { reported.push_back(c); });
    display->DisplayToolBlock(Approval(), false);
    ASSERT_EQ(display->GetApprovalButtons().size(), 3u);
    EXPECT_NE(Find("[\u2007Allow\u2007Once\u2007]   [\u2007Allow\u2007Always\u2007]   [\u2007Deny\u2007]\n"), -1);
    const std::string withFirstRow = Text();

    // One approval row is live at a time, so the earlier buttons leave both the text and the list,
    // and the indexes below belong to the new row.
    display->DisplayToolBlock(Approval(1), false);  // a folder grant replaces the first row
    EXPECT_EQ(Find("[\u2007Allow\u2007Once\u2007]"), -1);
    ASSERT_EQ(display->GetApprovalButtons().size(), 2u);
    // The folder grant has no choice of its own: it is reported as AllowAlways under another
    // label.
    EXPECT_EQ(display->GetApprovalButtons()[0].choice, Choice::AllowAlways);
    EXPECT_EQ(display->GetApprovalButtons()[1].choice, Choice::Deny);
    EXPECT_EQ(Range(display->GetApprovalButtons()[0].start, display->GetApprovalButtons()[0].end),
              "[\u2007Grant\u2007Folder\u2007for\u2007Chat\u2007]");
    const std::string withGrant = Text();
    // Measured before the click, which resets the span to -1. It counts characters, as text
    // positions do, so the length check below compares wide strings; in UTF-8 each figure space
    // would count as three.
    const int64_t span = display->GetApprovalSpanEnd() - display->GetApprovalSpanStart();

    // Three characters in is the "r" of "Grant", so the click tests the inside of the button and
    // not just its edge.
    Click(display->GetApprovalButtons()[0].start + 3);
    EXPECT_EQ(reported, std::vector<Choice>{Choice::AllowAlways});
    EXPECT_TRUE(display->GetApprovalButtons().empty());
    EXPECT_EQ(display->GetApprovalSpanStart(), -1);
    EXPECT_EQ(Find("[\u2007Cancel\u2007]"), -1);
    // The whole row went, its line break included.
    EXPECT_EQ(vt_utf::Utf8ToWide(Text()).size() + size_t(span), vt_utf::Utf8ToWide(withGrant).size());
    // A line break left behind by the row would show up here as a third one in a run.
    EXPECT_EQ(Find("[hide details]\n\n\n"), -1);
    EXPECT_NE(withFirstRow, withGrant);
}

TEST_F(BlocksTest, ApprovalCardsShowTheWholeCommand)
{
    ToolBlock card = Approval();
    // 5 + 240 = 245 characters, more than the summary line holds, so the full command has to come
    // from the body.
    card.command_echo = "curl " + std::string(240, 'u');
    display->DisplayToolBlock(card, false);
    ASSERT_EQ(display->GetToolBlockRegions().size(), 1u);
    // Displayed with false, yet open: the user must see the entire command before deciding on it.
    EXPECT_TRUE(display->GetToolBlockRegions()[0].expanded);
    EXPECT_NE(Find("Full command:\n" + card.command_echo + "\n\nOutput:\nAllow this?\n"), -1);
}

TEST_F(BlocksTest, RunningBlockBecomesThePendingRange)
{
    std::vector<std::string> started;
    int ended = 0;
    display->SetPendingToolCallbacks([&](const ToolBlock& b) { started.push_back(b.title); }, [&] { ++ended; });
    display->DisplaySystemMessage("before");
    // Taken before the block is written, since the pending range has to begin exactly where the
    // earlier text ended.
    const int64_t start = ctrl->GetLastPosition();
    ToolBlock running;
    running.title = "Shell";
    running.chips = {"running"};
    running.running = true;
    running.command_echo = "sleep 1";
    display->DisplayToolBlock(running, false);
    EXPECT_EQ(started, std::vector<std::string>{"Shell"});
    EXPECT_TRUE(display->IsPendingToolActive());
    EXPECT_EQ(display->GetPendingToolStart(), start);
    // The range reaches the end of the text, so replacing it leaves nothing of the running block
    // behind.
    EXPECT_EQ(display->GetPendingToolEnd(), int64_t(ctrl->GetLastPosition()));
    // A finished block takes the place of the running one. The end callback fires once, and the
    // start callback stays at one call because this block is not running.
    display->DisplayToolBlock(WithDetails("Shell", "done"), false);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(ended, 1);
    // The "running" chip stood only in the replaced block, so its absence shows that the old text
    // was removed.
    EXPECT_EQ(Find("running"), -1);
}

TEST_F(BlocksTest, ClearedRunningBlockLeavesNoClickableRegions)
{
    ToolBlock running;
    running.title = "Shell";
    running.running = true;
    running.command_echo = "echo " + std::string(300, 'z');  // long enough to get details
    display->DisplayToolBlock(running, false);
    ASSERT_EQ(display->GetToolBlockRegions().size(), 1u);
    // Kept as a number from before the clear, to probe the same place once other text stands
    // there.
    const int64_t affordance = display->GetToolBlockRegions()[0].affordance_start;

    display->ClearPendingToolProgress();
    EXPECT_TRUE(display->GetToolBlockRegions().empty());
    // Fills the transcript until the old position is covered again with 40 characters to spare.
    // Without this the click would land past the end and prove nothing.
    while (int64_t(ctrl->GetLastPosition()) < affordance + 40)
        display->DisplaySystemMessage("Later text that now stands where the running block was.");
    const std::string text = Text();
    ASSERT_LT(affordance, int64_t(ctrl->GetLastPosition()));
    EXPECT_EQ(display->HitTestToolBlockAffordance(affordance), -1);
    Click(affordance + 1);
    // A region left over from the cleared block would toggle here and change text that has nothing
    // to do with it.
    EXPECT_EQ(Text(), text);
}

}  // namespace

// A call the user refused reads as refused, in a colour of its own that stands off the page in
// both themes: its heading and its "Denied by user" text, neither in the reply's colour nor in
// the grey of other cards; a live theme switch recolours them. The heading's colour is also read
// back from the screen.
TEST_F(BlocksTest, ADeniedCallHasItsOwnReadableColourInBothThemes)
{
    ToolBlock denied;
    denied.icon = "\xE2\x9A\xA0";
    denied.title = "Open";
    denied.chips = {"denied"};
    denied.command_echo = "/open page.html";
    denied.output = "Denied by user. Tool was not executed.";
    for (const ThemeData& theme : {ThemeManager::GetDarkTheme(), ThemeManager::GetLightTheme()}) {
        SCOPED_TRACE(theme.id);
        display->Clear();
        display->ApplyTheme(theme);
        // The page colour is set by hand, so that the contrast is measured against the background
        // that is really on the screen.
        ctrl->SetBackgroundColour(theme.background);
        display->DisplayToolBlock(denied, true);
        // An ordinary block beside the denied one shows that the special colour does not spread to
        // its neighbours.
        display->DisplayToolBlock(WithDetails("Other", "fine"), false);
        const wxColour colour = display->GetDeniedColour();
        EXPECT_GE(vt_look::Contrast(colour, theme.background), 4.5);
        EXPECT_NE(colour, display->GetAssistantColour());
        EXPECT_NE(colour, display->GetSystemColour());
        // The search minds case, so "Open" finds the heading and not the "/open" of the command.
        EXPECT_EQ(ColourAt(Find("Open")), colour);
        EXPECT_EQ(ColourAt(Find("Denied by user")), colour);
        EXPECT_EQ(ColourAt(Find("Other")), display->GetSystemColour()) << "other cards keep their grey";

        // Folded and unfolded again, the text keeps its colour.
        ASSERT_EQ(display->GetToolBlockRegions().size(), 2u);
        // Index 0 is the denied block, written open: the first call folds it and the second writes
        // its body anew, which is when the colour could get lost.
        display->HandleToolBlockAffordanceClick(0);
        display->HandleToolBlockAffordanceClick(0);
        EXPECT_EQ(ColourAt(Find("Denied by user")), colour);

        // On the screen: the heading's pixels hold the colour.
        ctrl->ShowPosition(0);
        ctrl->Refresh();
        // Lower-case "denied" is the chip in the heading line; the body begins with a capital. The
        // capture works in screen coordinates, hence the conversion.
        const wxPoint at = ctrl->ClientToScreen(PointAt(Find("denied")));
        const wxRect area(at.x - 4, at.y - 14, 90, 28);
        // True once some pixel is near the colour, as smoothed glyph edges blend with the page.
        // The three channel differences must add up to less than 24: 7 each gives 21 and passes, 8
        // each gives 24 and does not. A failed capture counts as not yet shown.
        const auto shown = [&] {
            const wxImage shot = vt_test::CaptureScreen(area);
            for (int y = 0; shot.IsOk() && y < shot.GetHeight(); ++y)
                for (int x = 0; x < shot.GetWidth(); ++x)
                    if (std::abs(shot.GetRed(x, y) - colour.Red()) + std::abs(shot.GetGreen(x, y) - colour.Green()) +
                            std::abs(shot.GetBlue(x, y) - colour.Blue()) < 24)
                        return true;
            return false;
        };
        // Painting happens in the event loop, after Refresh() has returned, so the screen is
        // polled for up to three seconds.
        EXPECT_TRUE(vt_test::PumpUntil(shown, 3000));
    }
    // Written in the light theme, switched to the dark one: the dark theme's colour.
    display->ApplyTheme(ThemeManager::GetDarkTheme());
    // The loop ended with the light theme, so this text was written in light colours and
    // recoloured in place.
    EXPECT_EQ(ColourAt(Find("Denied by user")), display->GetDeniedColour());
}

// A transcript narrower than an approval's row breaks it between buttons only, each button on one
// line of the screen; a file card made to fit it breaks its name after a separator and keeps its
// title's words whole.
TEST_F(BlocksTest, ANarrowTranscriptBreaksBetweenButtonsAndAtSeparators)
{
    PresentedFile notes;
    notes.display_name = "notes_for_the_design_team.md";
    notes.content = "# Notes\n";
    ToolBlock block = Approval();
    for (const int width : {240, 330}) {
        SCOPED_TRACE(width);
        display->Clear();
        frame->SetClientSize(width, 700);
        frame->Layout();
        // The resize has to reach the control before anything is written, because the file card is
        // made to fit the width found at that moment.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetClientSize().x <= width; }, 3000));
        display->PresentFile(notes);
        display->DisplayToolBlock(block, false);
        const auto& buttons = display->GetApprovalButtons();
        ASSERT_EQ(buttons.size(), 3u);
        std::vector<std::string> lines;
        // Polled until the row wraps. On a single line the bracket checks below would pass without
        // testing a break.
        ASSERT_TRUE(vt_test::PumpUntil([&] {
            lines = ParagraphLines(static_cast<long>(buttons[0].start));
            return lines.size() >= 2;
        }, 3000)) << "the row fits one line at " << width;
        for (const std::string& line : lines) {
            // Whole buttons only: each "[" closed on its own line, no line led by a "]".
            int open = 0;
            for (const char c : line) {
                // The count goes up at "[" and down at "]". A line ending in "[Allow" would finish
                // at 1, and one starting with "Once]" would drop to -1, so either half of a split
                // button is caught.
                open += c == '[' ? 1 : c == ']' ? -1 : 0;
                EXPECT_GE(open, 0) << line;
            }
            EXPECT_EQ(open, 0) << line;
        }
        // On the screen each button's first and last character stand on one line.
        for (const auto& button : buttons)
            EXPECT_EQ(PointAt(button.start).y, PointAt(button.end - 1).y)
                << Range(static_cast<long>(button.start), static_cast<long>(button.end));
        // The card's text: the name's pieces end at a separator, the extension stays with its word.
        const std::string text = Text();
        // A break before the extension, or inside "team", would put a character into this piece
        // and the search would fail.
        EXPECT_NE(text.find("team.md"), std::string::npos) << text;
        // Matches if a title word was split after its seventh letter with a gap put in.
        EXPECT_EQ(text.find("Documen "), std::string::npos) << text;
    }
}
