// A very long reply shows only its newest part, streamed or stored: its oldest whole blocks leave
// the top (of a code box or a line longer than the tail, its oldest rows or pieces), a line there
// says how much is not shown, and its link (clicked with the pointer) has the chat drawn again with
// the whole reply. What is shown, its copy labels and a selection stay exact through the cuts.
#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include "tests/ui/transcript/gui/transcript_fixture.h"
#include "ui/transcript/file_card.h"
#include "ui/transcript/markdown_text.h"

namespace {

// The transcript shows about this many characters of a reply in these tests.
constexpr size_t kTail = 3000;

// `blocks` numbered paragraphs, every fifth followed by a code box.
std::string LongReply(int blocks)
{
    std::string out;
    for (int i = 0; i < blocks; ++i) {
        const std::string n = std::to_string(i);
        out += "Paragraph " + n + " says **something** about item " + n + ".\n";
        if (i % 5 == 4) out += "```python\nprint(" + n + ")\nx = " + n + "\n```\n";
    }
    return out;
}

// `rows` numbered lines of Python, and a reply that is one code box of them under a line of prose.
std::string CodeRows(int rows)
{
    std::string out;
    for (int i = 0; i < rows; ++i) out += "print(" + std::to_string(i) + ")  # row " + std::to_string(i) + "\n";
    return out;
}
std::string LongCodeReply(int rows) { return "Here is the script:\n```python\n" + CodeRows(rows) + "```\n"; }

// The text on the clipboard now.
std::string ClipboardNow()
{
    std::string text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
        wxTheClipboard->Close();
    }
    return text;
}

std::string Notice(size_t hidden)
{
    return "The first " + file_card::FormatSize(hidden) + " of this reply are not shown. Show the whole reply";
}

class ReplyTailTest : public TranscriptTest {
protected:
    void SetUp() override
    {
        TranscriptTest::SetUp();
        display->SetShownReplyTail(kTail);
        display->SetShowEarlierHandler([this] { ++asked; });
    }

    // Waits until the window has laid out what was written, as it does between two pieces.
    void Settle()
    {
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred() && !display->IsReplayPending() &&
                   !ctrl->IsStagedLayoutPending();
        }));
    }

    // Streams `text` in pieces of `piece` bytes (cut anywhere), each laid out before the next.
    void Stream(const std::string& text, size_t piece)
    {
        for (size_t at = 0; at < text.size(); at += piece) {
            display->DisplayAssistantDelta(text.substr(at, piece));
            Settle();
        }
    }

    // Draws the chat again as the window does when a link asks for it.
    void Redraw(const std::string& reply)
    {
        display->BeginReplayBatch();
        display->Clear();
        display->DisplayUserMessage("Write it all out.", "");
        display->DisplayAssistantMessage("Model", reply, *wxGREEN);
        display->EndReplayBatch();
        Settle();
    }

    // Where the reply's (only) link ends; without one the test fails (at 0, not out of range).
    long LinkEnd() const
    {
        const auto& links = display->GetWholeReplyLinks();
        if (links.empty()) {
            ADD_FAILURE() << "the reply has no link";
            return 0;
        }
        return links[0].end;
    }

    // The text after the line of the reply's (only) link.
    std::string ShownTail() const
    {
        const auto& links = display->GetWholeReplyLinks();
        EXPECT_EQ(links.size(), 1u);
        return links.empty() ? std::string() : Range(links[0].end + 2, ctrl->GetLastPosition());
    }

    // The reply's first shown block and the bytes before it in `reply`.
    size_t HiddenBytes(const std::string& reply, const std::string& tail) const
    {
        const size_t number = tail.find("Paragraph ");
        EXPECT_EQ(number, 0u) << tail.substr(0, 80);
        const size_t at = reply.find(tail.substr(0, tail.find(" says")) + " says");
        EXPECT_NE(at, std::string::npos);
        return at;
    }

    // Every copy label of what is shown copies its own box's code, whole.
    void ExpectCopyLabelsCopyTheirCode(const std::string& tail) const
    {
        const auto& links = display->GetRenderer().GetCopyLinks();
        size_t box = 0;
        for (size_t at = tail.find("print("); at != std::string::npos; at = tail.find("print(", at + 1), ++box) {
            ASSERT_LT(box, links.size());
            const std::string n = tail.substr(at + 6, tail.find(')', at) - at - 6);
            EXPECT_EQ(display->GetRenderer().GetCodeBlock(links[box].index), "print(" + n + ")\nx = " + n);
            EXPECT_EQ(display->GetRenderer().HitTestCopyLink(links[box].start), int(links[box].index));
        }
        EXPECT_EQ(box, links.size());
        EXPECT_GT(box, 0u);
    }

    // Goes up to the top with Ctrl+Home as the user would, moves the pointer onto `position` (the
    // hand shows) and clicks there, all through the display server.
    void ClickFromTop(int64_t position)
    {
        wxUIActionSimulator sim;
        ctrl->SetFocus();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return ctrl->HasFocus(); }));
        sim.Char(WXK_HOME, wxMOD_CONTROL);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !display->IsFollowingBottom() && ctrl->GetFirstVisiblePosition() == 0; }));
        sim.MouseMove(ctrl->ClientToScreen(TranscriptPointOf(*ctrl, position)));
        ASSERT_TRUE(vt_test::PumpUntil([&] { return display->IsPointerHandShown(); }));
        sim.MouseClick();
    }

    void ClickLink()
    {
        const auto& links = display->GetWholeReplyLinks();
        ASSERT_FALSE(links.empty());
        ClickFromTop(links[0].start + 3);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return asked > 0; }));
    }

    // The shown part of a reply that is one long code box of `rows` rows: the box's top, as the
    // box opened, then its rows from some row on to the last one and its bottom frame, no more
    // than about the tail. Its copy label, clicked, copies the whole code. The first row shown.
    int ExpectCodeBoxTail(int rows)
    {
        const std::string tail = ShownTail();
        const std::string top = "\xE2\x95\xAD";
        EXPECT_TRUE(tail.starts_with(top)) << tail.substr(0, 200);
        const size_t title = tail.find('\n') + 1;
        const size_t firstRow = tail.find('\n', tail.find('\n', title) + 1) + 1;
        EXPECT_TRUE(tail.substr(title, firstRow - title).starts_with("\xE2\x94\x82 </> Python ")) << tail.substr(0, 400);
        EXPECT_NE(tail.substr(title, firstRow - title).find("Copy"), std::string::npos);
        const std::string row = tail.substr(firstRow, tail.find('\n', firstRow) - firstRow);
        const int first = std::atoi(row.substr(row.find("print(") + 6).c_str());
        EXPECT_GT(first, 0) << row;
        EXPECT_NE(tail.find("print(" + std::to_string(first) + ")  # row"), std::string::npos) << row;
        EXPECT_NE(tail.find("print(" + std::to_string(rows - 1) + ")  # row"), std::string::npos);
        EXPECT_GT(tail.rfind("\xE2\x95\xAF\n"), tail.rfind("print(")) << "the box's bottom frame ends it";
        // Cut before a piece once a quarter longer than the tail; the last piece may add a few rows.
        EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 400));
        EXPECT_GE(ShownLength(), long(kTail / 2));

        const auto& links = display->GetRenderer().GetCopyLinks();
        EXPECT_EQ(links.size(), 1u);
        if (links.size() != 1u) return first;
        const int64_t label = links[0].start;
        EXPECT_GT(label, LinkEnd());
        EXPECT_EQ(Range(label, links[0].end), "Copy  ");
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject("before"));
            wxTheClipboard->Close();
        }
        ClickFromTop(label + 1);
        EXPECT_TRUE(vt_test::PumpUntil([&] { return ClipboardNow() != "before"; }));
        std::string code = CodeRows(rows);
        code.pop_back();
        EXPECT_EQ(ClipboardNow(), code);
        EXPECT_EQ(Range(label, label + 6), "Copied");
        return first;
    }

    // The paragraphs the shown part of a long line is in, up to the first empty one or `after`:
    // each no longer than a piece, those after the first marked as continuing it.
    std::vector<std::string> LinePieces(const std::string& after) const
    {
        const int64_t from = LinkEnd() + 2;
        std::vector<std::string> pieces;
        for (wxRichTextObject* paragraph : ctrl->GetBuffer().GetChildren()) {
            const wxRichTextRange range = paragraph->GetRange();
            if (range.GetStart() < from) continue;
            const std::string text =
                vt_utf::WideToUtf8(ctrl->wxRichTextCtrl::GetRange(range.GetStart(), range.GetEnd()).ToStdWstring());
            if (text.empty() || text == after) break;
            EXPECT_LE(text.size(), vt_markdown::kLongLineBytes + 1) << pieces.size();
            EXPECT_EQ(paragraph->GetProperties().HasProperty(kContinuesLineProperty), !pieces.empty()) << pieces.size();
            pieces.push_back(text);
        }
        return pieces;
    }

    // Positions of the shown tail.
    long ShownLength() const { return ctrl->GetLastPosition() - (LinkEnd() + 2); }

    // After the link: the whole reply, whose end is the tail shown before, with the view at its
    // start.
    void ExpectWholeReplyShown(const std::string& tail)
    {
        Settle();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !display->IsFollowingBottom(); }));
        const std::string whole = Text();
        EXPECT_EQ(whole.find("of this reply are not shown"), std::string::npos);
        EXPECT_NE(whole.find("Paragraph 0 says"), std::string::npos);
        EXPECT_TRUE(whole.ends_with(tail)) << "the tail shown before is not the end of the whole reply";
        EXPECT_TRUE(display->GetWholeReplyLinks().empty());
        EXPECT_LE(ctrl->GetFirstVisiblePosition(), Find("Paragraph 0 says"));
    }

    int asked = 0;
};

TEST_F(ReplyTailTest, AStreamedReplyKeepsItsNewestBlocksUnderTheNotice)
{
    const std::string reply = LongReply(400);
    display->DisplayUserMessage("Write it all out.", "");
    display->DisplayAssistantPrefix("Model");
    // Pieces that end within lines: a provisional line stands at the end at every cut.
    Stream(reply.substr(0, reply.size() / 2), 37);
    ASSERT_EQ(display->GetWholeReplyLinks().size(), 1u);

    // A selection in the shown text keeps its text through the next cut.
    const long from = Find("Paragraph 190 says");
    ASSERT_GT(from, 0);
    ctrl->SetSelection(from, from + 30);
    const std::string selected = ctrl->GetStringSelection().utf8_string();
    const std::string firstShown = ShownTail().substr(0, 20);
    const std::string rest = reply.substr(reply.size() / 2);
    size_t at = 0;
    while (at < rest.size() && ShownTail().substr(0, 20) == firstShown) {
        Stream(rest.substr(at, 37), 37);
        at += 37;
    }
    ASSERT_LT(at, rest.size()) << "no cut after the selection";
    EXPECT_EQ(ctrl->GetStringSelection().utf8_string(), selected);
    ctrl->SelectNone();
    Stream(rest.substr(at), 37);
    display->DisplayAssistantComplete();
    Settle();

    // The notice heads the reply, then its tail: whole blocks, no more than about the tail.
    const std::string tail = ShownTail();
    const size_t hidden = HiddenBytes(reply, tail);
    const long linkEnd = LinkEnd();
    EXPECT_EQ(Range(linkEnd - long(Notice(hidden).size()) - 8, linkEnd), "Model  \n" + Notice(hidden));
    EXPECT_EQ(Range(display->GetWholeReplyLinks()[0].start, display->GetWholeReplyLinks()[0].end),
              "Show the whole reply");
    EXPECT_TRUE(StyleAt(display->GetWholeReplyLinks()[0].start).GetFontUnderlined());
    // It is cut before a piece once a quarter longer than the tail; the last piece may close a
    // code box (five lines of 73 characters).
    EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 400));
    EXPECT_GE(ShownLength(), long(kTail / 2));
    EXPECT_TRUE(AtBottom());
    ExpectCopyLabelsCopyTheirCode(tail);
    // The reply's shown text copies as it reads.
    ctrl->SetSelection(LinkEnd() + 2, ctrl->GetLastPosition());
    EXPECT_EQ(vt_utf::WideToUtf8(ctrl->GetStringSelection().ToStdWstring()), tail);
    ctrl->SelectNone();

    ClickLink();
    Redraw(reply);
    ExpectWholeReplyShown(tail);
}

// Pieces that come faster than their layout (all within one turn): the oldest blocks leave, also
// from within the text still waiting for its layout, and the notice is written again, each edit
// spliced without laying out again what is shown.
TEST_F(ReplyTailTest, AReplyOutrunningItsLayoutIsCutWithoutLayingOutWhatIsShown)
{
    const std::string reply = LongReply(400);
    display->DisplayUserMessage("Write it all out.", "");
    display->DisplayAssistantPrefix("Model");
    Stream(reply.substr(0, 8000), 37);
    const int splices = ctrl->GetSpliceCount();
    int cuts = 0;
    for (size_t at = 8000; at < reply.size(); at += 37) {
        const long before = ctrl->GetLastPosition();
        display->DisplayAssistantDelta(reply.substr(at, 37));
        if (ctrl->GetLastPosition() < before) ++cuts;
    }
    EXPECT_GT(cuts, 0);
    EXPECT_EQ(ctrl->GetSpliceCount() - splices, 2 * cuts);
    display->DisplayAssistantComplete();
    Settle();

    const std::string tail = ShownTail();
    const size_t hidden = HiddenBytes(reply, tail);
    // Whole blocks from the first one shown to the end of the reply, each once.
    EXPECT_NE(tail.find("Paragraph 399 says something about item 399."), std::string::npos);
    EXPECT_EQ(tail.find(tail.substr(0, tail.find(" says"))), tail.rfind(tail.substr(0, tail.find(" says"))));
    const long linkEnd = LinkEnd();
    EXPECT_EQ(Range(linkEnd - long(Notice(hidden).size()) - 8, linkEnd), "Model  \n" + Notice(hidden));
    EXPECT_LE(ShownLength(), long(3 * kTail));
    EXPECT_TRUE(AtBottom());
    ExpectCopyLabelsCopyTheirCode(tail);
}

// Asked before a turn's pieces, a cut that is due waits while what was written is not laid out
// yet (cut then, all the text that stays would be laid out again), and is made once it is.
TEST_F(ReplyTailTest, ACutAskedForBeforeABatchWaitsForTheLayout)
{
    const std::string reply = LongReply(400);
    display->DisplayUserMessage("Write it all out.", "");
    display->DisplayAssistantPrefix("Model");
    Stream(reply.substr(0, 3000), 37);
    {
        // Written in one batch, as a turn of a fast stream writes: nothing is cut between its pieces.
        const ReplyPieceBatch batch(*display);
        for (size_t at = 3000; at < 4800; at += 37) display->DisplayAssistantDelta(reply.substr(at, 37));
    }
    ASSERT_TRUE(ctrl->GetBuffer().IsDirty() || ctrl->IsLayoutDeferred()) << "the batch's text waits for its layout";
    const long written = ctrl->GetLastPosition();
    bool awaitsLayout = false;
    EXPECT_FALSE(display->TrimStreamedReplyIfDue(awaitsLayout));
    EXPECT_TRUE(awaitsLayout);
    EXPECT_EQ(ctrl->GetLastPosition(), written) << "nothing was cut";

    Settle();
    EXPECT_TRUE(display->TrimStreamedReplyIfDue(awaitsLayout));
    EXPECT_FALSE(awaitsLayout);
    EXPECT_LT(ctrl->GetLastPosition(), written);
    const std::string tail = ShownTail();
    EXPECT_NE(tail.find("Paragraph 88 says"), std::string::npos);
    EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 400));
}

TEST_F(ReplyTailTest, AStoredReplyIsWrittenFromItsNewestBlocks)
{
    const std::string reasoning = "Think about the items.\nThen list them.\n";
    const std::string answer = LongReply(400);
    const std::string reply = "<think>" + reasoning + "</think>" + answer;
    Redraw(reply);

    const std::string tail = ShownTail();
    const size_t hidden = reasoning.size() + HiddenBytes(answer, tail);
    const long linkEnd = LinkEnd();
    EXPECT_EQ(Range(linkEnd - long(Notice(hidden).size()) - 8, linkEnd), "Model  \n" + Notice(hidden));
    // What is shown fits the tail as drawn (its code boxes' rows full width, and the reply's end),
    // and so does its source.
    EXPECT_LE(answer.size() - (hidden - reasoning.size()), kTail);
    EXPECT_LE(ShownLength(), long(kTail) + 2);
    EXPECT_GE(ShownLength(), long(kTail / 2));
    EXPECT_EQ(Find("Think about"), -1);
    EXPECT_TRUE(AtBottom());
    ExpectCopyLabelsCopyTheirCode(tail);

    ClickLink();
    Redraw(reply);
    ExpectWholeReplyShown(tail);
    EXPECT_NE(Find("Think about the items."), -1);
    // Drawn again later (another width, a theme), the reply stays whole; another chat cuts again.
    Redraw(reply);
    EXPECT_TRUE(display->GetWholeReplyLinks().empty());
    display->ForgetEarlierRequest();
    Redraw(reply);
    EXPECT_EQ(display->GetWholeReplyLinks().size(), 1u);
}

// A reply that is one long code box is cut at its rows while it streams, not kept whole: the box
// shows its top again over the rows that stay, its copy label copies all of its code, and drawn
// again from the stored reply it shows the same.
TEST_F(ReplyTailTest, AStreamedCodeBoxIsCutAtItsRowsAndShowsItsTopAgain)
{
    constexpr int kRows = 400;
    const std::string reply = LongCodeReply(kRows);
    display->DisplayUserMessage("Write the script.", "");
    display->DisplayAssistantPrefix("Model");
    Stream(reply.substr(0, reply.size() / 2), 37);
    // While the box is still open the transcript is bounded too.
    ASSERT_EQ(display->GetWholeReplyLinks().size(), 1u);
    EXPECT_TRUE(ShownTail().starts_with("\xE2\x95\xAD"));
    EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 400));
    // Its label copies the code so far, all of it.
    ASSERT_EQ(display->GetRenderer().GetCopyLinks().size(), 1u);
    const std::string soFar = display->GetRenderer().GetCodeBlock(display->GetRenderer().GetCopyLinks()[0].index);
    EXPECT_TRUE(soFar.starts_with("print(0)  # row 0\nprint(1)"));
    EXPECT_TRUE(CodeRows(kRows).starts_with(soFar + "\n"));
    EXPECT_GT(soFar.size(), reply.size() / 3);
    Stream(reply.substr(reply.size() / 2), 37);
    display->DisplayAssistantComplete();
    Settle();

    const std::string tail = ShownTail();
    const std::string boxTop = tail.substr(0, tail.find("print("));
    const int first = ExpectCodeBoxTail(kRows);
    // The notice counts the reply's bytes above the first row shown.
    const size_t hidden = reply.find("print(" + std::to_string(first) + ")  # row");
    const long linkEnd = LinkEnd();
    EXPECT_EQ(Range(linkEnd - long(Notice(hidden).size()) - 8, linkEnd), "Model  \n" + Notice(hidden));

    // Drawn again from the stored reply: the same box top over its last rows, the same copy.
    Redraw(reply);
    EXPECT_EQ(ShownTail().substr(0, boxTop.size()), boxTop);
    ExpectCodeBoxTail(kRows);
}

// A long box followed by a short closing line shows its last rows above that line, streamed and
// drawn again, not the closing line alone.
TEST_F(ReplyTailTest, ALongBoxBeforeAShortEndShowsItsLastRowsAboveIt)
{
    constexpr int kRows = 400;
    const std::string reply = LongCodeReply(kRows) + "\nThat is the end of the routine.\n";
    display->DisplayUserMessage("Write the script.", "");
    display->DisplayAssistantPrefix("Model");
    Stream(reply, 37);
    display->DisplayAssistantComplete();
    Settle();
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "drawn again" : "streamed");
        if (stored) Redraw(reply);
        ExpectCodeBoxTail(kRows);
        EXPECT_NE(ShownTail().find("That is the end of the routine."), std::string::npos);
        EXPECT_GT(ShownLength(), long(kTail / 2));
    }
}

// The code rows of a shown tail, joined: each row's code without its frame and padding.
std::string BoxRowsText(const std::string& tail)
{
    const std::string side = "\xE2\x94\x82 ";
    std::string out;
    for (size_t at = 0; at < tail.size();) {
        const size_t end = std::min(tail.find('\n', at), tail.size());
        std::string line = tail.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(side) || line.starts_with(side + "</>") || !line.ends_with(" \xE2\x94\x82")) continue;
        line = line.substr(side.size(), line.size() - side.size() - 4);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
    }
    return out;
}

// One line of code far longer than the tail (data with no line breaks) is cut between its rows,
// streamed and drawn again: what stays is the line's end, row for row, under the box's top, and the
// box copies the whole line.
TEST_F(ReplyTailTest, ALongLineOfCodeIsCutBetweenItsRows)
{
    std::string line;
    for (int i = 0; line.size() < 20000; ++i) line += "{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "},";
    const std::string reply = "Data:\n```json\n" + line + "\n```\n";
    display->DisplayUserMessage("Dump it.", "");
    display->DisplayAssistantPrefix("Model");
    Stream(reply.substr(0, reply.size() / 2), 37);
    ASSERT_EQ(display->GetWholeReplyLinks().size(), 1u);
    EXPECT_TRUE(ShownTail().starts_with("\xE2\x95\xAD"));
    EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 2100));
    Stream(reply.substr(reply.size() / 2), 37);
    display->DisplayAssistantComplete();
    Settle();

    for (const bool stored : {false, true}) {
        if (stored) Redraw(reply);
        const std::string tail = ShownTail();
        EXPECT_TRUE(tail.starts_with("\xE2\x95\xAD")) << stored;
        EXPECT_NE(tail.find("</> JSON"), std::string::npos) << stored;
        const std::string rows = BoxRowsText(tail);
        EXPECT_TRUE(line.ends_with(rows)) << stored << " " << rows.substr(0, 100);
        EXPECT_GT(rows.size(), kTail / 4) << stored;
        EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 2100)) << stored;
        const auto& links = display->GetRenderer().GetCopyLinks();
        ASSERT_EQ(links.size(), 1u) << stored;
        EXPECT_EQ(display->GetRenderer().GetCodeBlock(links[0].index), line) << stored;
    }
}

// One line far longer than the tail, of prose (a reply with no line break) or of reasoning, is shown
// in pieces, a paragraph each, and cut between them while it streams, so the transcript stays
// bounded and lays out no more than a piece at a time; drawn again from the stored reply it shows
// the same end in the same pieces: what stays reads as the end of the line, its first piece not
// taken for a block of its own (a list item, say).
TEST_F(ReplyTailTest, ALongLineIsCutBetweenItsPieces)
{
    std::string prose = "Items:";
    for (int i = 0; prose.size() < 20000; ++i) prose += " - item " + std::to_string(i) + ",";
    std::string reasoning = "Weighing:";
    for (int i = 0; reasoning.size() < 20000; ++i) reasoning += " option " + std::to_string(i) + " caf\xC3\xA9,";
    const struct {
        const char* what;
        std::string line;
        std::string reply;
        std::string after;  // what the reply shows after the line
    } cases[] = {
        {"prose", prose, prose, ""},
        {"reasoning", reasoning, "<think>" + reasoning + "</think>\nDone.\n", "Done."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        display->Clear();
        display->DisplayUserMessage("Go on.", "");
        display->DisplayAssistantPrefix("Model");
        Stream(c.reply.substr(0, c.reply.size() / 2), 37);
        ASSERT_EQ(display->GetWholeReplyLinks().size(), 1u);
        EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 2100));
        Stream(c.reply.substr(c.reply.size() / 2), 37);
        display->DisplayAssistantComplete();
        Settle();

        std::vector<std::string> pieces[2];
        for (const bool stored : {false, true}) {
            if (stored) Redraw(c.reply);
            pieces[stored] = LinePieces(c.after);
            std::string tail = ShownTail();
            while (tail.ends_with('\n')) tail.pop_back();
            ASSERT_TRUE(tail.ends_with(c.after)) << stored << " " << tail.substr(tail.size() - std::min<size_t>(tail.size(), 80));
            tail.resize(tail.size() - c.after.size());
            while (tail.ends_with('\n')) tail.pop_back();
            EXPECT_TRUE(c.line.ends_with(tail)) << stored << " " << tail.substr(0, 100);
            EXPECT_GT(tail.size(), kTail / 4) << stored;
            EXPECT_LE(ShownLength(), long(kTail + kTail / 4 + 2100)) << stored;
        }
        ASSERT_GE(pieces[1].size(), 2u);
        ASSERT_GE(pieces[0].size(), pieces[1].size());
        EXPECT_TRUE(std::equal(pieces[1].rbegin(), pieces[1].rend(), pieces[0].rbegin()))
            << pieces[1].front().substr(0, 80) << "\n" << pieces[0].back().substr(0, 80);
    }
}

}  // namespace
