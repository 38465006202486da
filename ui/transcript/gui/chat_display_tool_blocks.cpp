// ChatDisplay: tool blocks (heading, summary, file cards, collapsible details) and the row of
// approval links under a block that waits for the user.
#include <wx/richtext/richtextctrl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "ui/transcript/tool_block_layout.h"

namespace {

const wxColour kFailureRed(220, 90, 90);
// The two labels are each 14 characters long and the two chevrons one each, so toggling a block
// never changes the text's length. SetAffordanceText and SetChevronText refuse a text of another
// length, so a reworded pair has to stay equal in length.
const wxString kShowDetails = "[show details]";
const wxString kHideDetails = "[hide details]";
const wxString kChevronOpen = wxString(L"\u25BE");
const wxString kChevronClosed = ">";

void WriteToolText(wxRichTextCtrl* control, const wxString& text, const wxRichTextAttr& attr)
{
    // The style is pushed and popped around the one write, so text written afterwards does not
    // take on the link or mono look.
    control->BeginStyle(attr);
    control->WriteText(text);
    control->EndStyle();
}

// Swaps the text at start.. for `text` of the same length, in place and keeping its style: nothing
// moves, so neither the buffer's ranges nor the layout below need walking. False (and nothing
// changed) unless the whole range is plain text in `colour`.
bool ReplaceInPlace(wxRichTextCtrl* control, int64_t start, const wxString& text, const wxColour& colour)
{
    // `end` is one past the last character while the toolkit's ranges include their last position,
    // hence the `- 1` here and the `+ 1` below. For 14 characters at 100, `end` is 114 and the
    // paragraph must reach at least 113.
    const int64_t end = start + int64_t(text.length());
    wxRichTextParagraph* para = control->GetBuffer().GetParagraphAtPosition(long(start));
    if (!para || text.empty() || para->GetRange().GetEnd() < end - 1)
        return false;
    // The runs are collected and checked before any of them is edited, so a refusal halfway
    // through leaves the text untouched for the caller's fallback.
    std::vector<wxRichTextPlainText*> pieces;
    for (wxRichTextObject* child : para->GetChildren()) {
        const wxRichTextRange range = child->GetRange();
        if (range.GetEnd() < start || range.GetStart() >= end)
            continue;
        auto* plain = wxDynamicCast(child, wxRichTextPlainText);
        if (!plain || plain->GetAttributes().GetTextColour() != colour)
            return false;
        pieces.push_back(plain);
    }
    if (pieces.empty())
        return false;
    // The range may be split over several runs, and each gets its own slice. With `start` 100,
    // `end` 114 and runs 95..105 and 106..120, the first replaces 6 characters at offset 5 with
    // the first 6 of `text`, the second 8 characters at offset 0 with the rest.
    for (wxRichTextPlainText* plain : pieces) {
        const int64_t from = std::max<int64_t>(start, plain->GetRange().GetStart());
        const int64_t to = std::min<int64_t>(end, plain->GetRange().GetEnd() + 1);
        wxString value = plain->GetText();
        value.replace(size_t(from - plain->GetRange().GetStart()), size_t(to - from),
                      text.substr(size_t(from - start), size_t(to - from)));
        plain->SetText(value);
    }
    // SetText changes only the run's string, so the touched paragraphs still need laying out. When
    // the control cannot do just those, the range is marked invalid for a later layout.
    auto* transcript = dynamic_cast<ChatDisplayCtrl*>(control);
    if (!transcript || !transcript->RelayoutParagraphs(start, end - 1))
        control->GetBuffer().Invalidate(wxRichTextRange(long(start), long(end - 1)));
    return true;
}

// The range is half open: with 10 and 13, positions 10 to 12 are inside and 13 is not. An empty
// range contains nothing.
bool Contains(int64_t start, int64_t end, int64_t position)
{
    return start <= position && position < end;
}

}  // namespace

bool ChatDisplay::IsToolBlockFailure(const ToolBlock& block)
{
    return tool_block_layout::IsFailure(block);
}

bool ChatDisplay::IsStderrFailure(const std::vector<std::string>& chips)
{
    return tool_block_layout::IsStderrFailure(chips);
}

// Writes the block from top to bottom at the end of the transcript, noting positions from the
// insertion point as it goes: heading, summary line, file cards, body, details link, approval row.
// Those positions are what later clicks and edits work from, so anything that changes the text
// above them must shift them too.
void ChatDisplay::DisplayToolBlock(const ToolBlock& block, bool startExpanded)
{
    // During a replay the write may run after this call has returned, so the lambda holds its own
    // copy of the block. Its weight is the size of the command, output and error texts.
    if (QueueReplayWrite(block.command_echo.size() + block.output.size() + block.error.size(),
                         [this, block, startExpanded] { DisplayToolBlock(block, startExpanded); }))
        return;
    if (!control)
        return;
    FoldWrittenReplay();
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    ClearThinkingIndicator();
    ClearPendingToolProgress();
    // A new approval replaces the row of the previous one; removing it first keeps every
    // position recorded below valid.
    if (block.requires_approval)
        ClearApprovalButtons();
    SetInsertionPointToEnd();
    const int64_t blockStart = control->GetInsertionPoint();
    const int pointSize = ControlPointSize(14);

    const tool_block_layout::Summary summary = tool_block_layout::Summarize(block.command_echo);
    const std::string body = tool_block_layout::BodyText(block, summary.cut);
    const std::string error = tool_block_layout::ErrorText(block);
    // A block with neither body nor error text has nothing to open: it stays collapsed whatever
    // `startExpanded` says, and no region is recorded for it.
    const bool hasDetails = !body.empty() || !error.empty();
    const bool expanded = hasDetails && tool_block_layout::StartsExpanded(block, startExpanded);

    const bool denied = tool_block_layout::IsDenied(block);
    const std::string heading = tool_block_layout::Heading(block);
    if (!heading.empty()) {
        wxRichTextAttr attr;
        attr.SetTextColour(denied ? deniedColour : systemColour);
        attr.SetFontWeight(wxFONTWEIGHT_BOLD);
        attr.SetFontFaceName(control->GetFont().GetFaceName());
        attr.SetFontSize(pointSize);
        WriteInStyle(heading + "\n", attr);
    }

    ToolBlockRegion region;
    const wxRichTextAttr monoSystem = MakeMonoAttr(systemColour, pointSize, false);
    const wxRichTextAttr monoAction = MakeMonoAttr(actionColour, pointSize, true);
    if (!summary.text.empty()) {
        // Only a chevron that can be clicked has its range recorded. Without details the same
        // closed chevron is drawn in the system colour, as plain decoration.
        if (hasDetails) {
            region.chevron_start = control->GetInsertionPoint();
            WriteToolText(control, expanded ? kChevronOpen : kChevronClosed, monoAction);
            region.chevron_end = control->GetInsertionPoint();
        } else {
            WriteToolText(control, kChevronClosed, monoSystem);
        }
        WriteToolText(control, " " + summary.text + "\n", monoSystem);
    }

    for (const PresentedFile& file : block.presented_files) {
        PresentFile(file);
        control->WriteText("\n");
    }

    // The body belongs between the file cards and the details link. While the block is collapsed
    // its range is empty, and `body_start` marks where a later click inserts the text.
    region.body_start = control->GetInsertionPoint();
    region.stderr_is_failure = IsStderrFailure(block.chips);
    region.denied = denied;
    region.body_end = region.body_start;
    if (expanded)
        region.body_end += WriteToolBodyAtCursor(body, error, region.stderr_is_failure, denied);

    if (hasDetails) {
        region.affordance_start = control->GetInsertionPoint();
        WriteToolText(control, expanded ? kHideDetails : kShowDetails, monoAction);
        region.affordance_end = control->GetInsertionPoint();
        // The region keeps the full texts, since a collapsed body is not in the control and has to
        // be built again from them on each expansion.
        region.body_text = body;
        region.error_text = error;
        region.expanded = expanded;
        toolBlocks.AddBlock(std::move(region));
        control->WriteText("\n");
    }

    // The row's span starts before the first button and ends after the newline, so that taking the
    // row away leaves no empty line behind.
    if (block.requires_approval) {
        toolBlocks.BeginApprovalRow(control->GetInsertionPoint());
        // A button never breaks inside its brackets: its spaces are figure spaces (as wide in
        // the mono face, and ones the toolkit does not break a line at, as it does at a
        // no-break space), so a narrow transcript breaks only between buttons.
        auto link = [&](wxString text, ApprovalChoice choice) {
            text.Replace(" ", wxString(wxUniChar(0x2007)));
            const int64_t start = control->GetInsertionPoint();
            WriteToolText(control, text, monoAction);
            toolBlocks.AddApprovalButton({start, control->GetInsertionPoint(), choice});
        };
        // Kind 1 offers two buttons, which report through the same choices as the others: granting
        // the folder counts as AllowAlways and cancelling as Deny. AllowOnce is not offered there.
        if (block.approval_kind == 1) {
            link("[ Grant Folder for Chat ]", ApprovalChoice::AllowAlways);
            WriteToolText(control, "   ", monoAction);
            link("[ Cancel ]", ApprovalChoice::Deny);
        } else {
            link("[ Allow Once ]", ApprovalChoice::AllowOnce);
            WriteToolText(control, "   ", monoAction);
            link("[ Allow Always ]", ApprovalChoice::AllowAlways);
            WriteToolText(control, "   ", monoAction);
            link("[ Deny ]", ApprovalChoice::Deny);
        }
        control->WriteText("\n");
        toolBlocks.EndApprovalRow(control->GetInsertionPoint());
    }

    control->WriteText("\n");
    if (block.running)
        StartPendingToolProgress(block, blockStart, control->GetInsertionPoint());
    EnsureVisibleAtEndIfFollowing();
}

// Returns how many positions the body took, which the caller adds to `body_end`; 0 when there is
// no control.
int64_t ChatDisplay::WriteToolBodyAtCursor(const std::string& body, const std::string& error, bool stderrIsFailure,
                                           bool denied)
{
    FinishPendingReplay();
    if (!control)
        return 0;
    return WritePieces(ToolBodyPieces(body, error, stderrIsFailure, denied));
}

// Both the first write and a later expansion take their text from here, so a reopened body looks
// the same as one that started open. Each part loses its trailing space and gets one newline; a
// part that is empty after that gives no piece, so the result can be empty.
std::vector<TranscriptPiece> ChatDisplay::ToolBodyPieces(const std::string& body, const std::string& error,
                                                         bool stderrIsFailure, bool denied)
{
    const int pointSize = ControlPointSize(14);
    const std::string trimmedBody = tool_block_layout::TrimTrailingSpace(body);
    const std::string trimmedError = tool_block_layout::TrimTrailingSpace(error);
    std::vector<TranscriptPiece> pieces;
    if (!trimmedBody.empty())
        pieces.push_back(
            {wxString(vt_utf::Utf8ToShownWide(trimmedBody + "\n")),
             MakeMonoAttr(denied ? deniedColour : textColour, pointSize, false)});
    if (!trimmedError.empty())
        pieces.push_back({wxString(vt_utf::Utf8ToShownWide(trimmedError + "\n")),
                          MakeMonoAttr(stderrIsFailure ? kFailureRed : systemColour, pointSize, false)});
    return pieces;
}

// Queued replay writes are finished first, so that blocks still waiting to be written have their
// regions recorded before the position is looked up. Gives -1 when no link is there.
int ChatDisplay::HitTestToolBlockAffordance(int64_t position) const
{
    FinishPendingReplay();
    return toolBlocks.HitTestAffordance(position);
}

// Opens or closes the body in place, then moves the recorded positions by the same amount. The
// clicked region is adjusted by hand and passed to ShiftOtherRegions as the exception, so it is
// not moved twice.
void ChatDisplay::HandleToolBlockAffordanceClick(size_t index)
{
    FinishPendingReplay();
    if (!control || !toolBlocks.Block(index))
        return;
    // Following is switched off so that the view stays with the clicked block instead of going to
    // the end; the scroll position reached afterwards decides whether it comes back on.
    followBottom = false;
    {
        TranscriptUpdateGuard guard(control, false, OutsideBatch());
        ToolBlockRegion& region = *toolBlocks.Block(index);
        if (region.expanded) {
            // With the body at 200..260 and the link at 260..274, closing removes 60 positions:
            // the link moves to 200..214, `body_end` becomes 200, and what lay at or after 260
            // moves back by 60. The old end is saved because `body_end` is reset before the others
            // are shifted.
            const int64_t length = region.body_end - region.body_start;
            if (length > 0) {
                const int64_t oldEnd = region.body_end;
                RemoveSpan(region.body_start, region.body_end);
                region.affordance_start -= length;
                region.affordance_end -= length;
                region.body_end = region.body_start;
                ShiftOtherRegions(&region, oldEnd, -length);
            }
            // The label and chevron are swapped only after the link's positions have been
            // corrected, since both are found by them.
            SetAffordanceText(region, kShowDetails);
            SetChevronText(region, kChevronClosed);
            region.expanded = false;
        } else {
            const int64_t count = InsertPieces(
                region.body_start,
                ToolBodyPieces(region.body_text, region.error_text, region.stderr_is_failure, region.denied));
            region.body_end = region.body_start + count;
            region.affordance_start += count;
            region.affordance_end += count;
            // The others shift from the insertion point itself. This region's own `body_start`
            // equals that point and must stay, which is why the region is excepted.
            ShiftOtherRegions(&region, region.body_start, count);
            SetAffordanceText(region, kHideDetails);
            SetChevronText(region, kChevronOpen);
            region.expanded = true;
        }
        // The fallbacks in SetAffordanceText and SetChevronText leave the insertion point inside
        // the block, so it is put back at the end.
        SetInsertionPointToEnd();
    }
    // This comes after the guard's scope, because the guard restores the earlier view when it ends
    // and would undo the scroll.
    control->ShowPosition(toolBlocks.Block(index)->affordance_start);
    UpdateFollowFromScrollPosition();
}

// Tries the swap in place first, and otherwise removes the label and writes it again at the same
// spot. Equal length is required in both cases: no other region is shifted here.
void ChatDisplay::SetAffordanceText(ToolBlockRegion& region, const wxString& text)
{
    FinishPendingReplay();
    if (!control || int64_t(text.length()) != region.affordance_end - region.affordance_start)
        return;
    if (ReplaceInPlace(control, region.affordance_start, text, actionColour))
        return;
    control->Remove(region.affordance_start, region.affordance_end);
    control->SetInsertionPoint(region.affordance_start);
    WriteToolText(control, text, MakeMonoAttr(actionColour, ControlPointSize(14), true));
    region.affordance_end = region.affordance_start + int64_t(text.length());
}

// Works as SetAffordanceText does, but a block without a summary line has no chevron, and then
// nothing happens.
void ChatDisplay::SetChevronText(ToolBlockRegion& region, const wxString& text)
{
    FinishPendingReplay();
    if (!control || region.chevron_start < 0 || region.chevron_start >= region.chevron_end ||
        int64_t(text.length()) != region.chevron_end - region.chevron_start)
        return;
    if (ReplaceInPlace(control, region.chevron_start, text, actionColour))
        return;
    control->Remove(region.chevron_start, region.chevron_end);
    control->SetInsertionPoint(region.chevron_start);
    WriteToolText(control, text, MakeMonoAttr(actionColour, ControlPointSize(14), true));
    region.chevron_end = region.chevron_start + int64_t(text.length());
}

void ChatDisplay::SetApprovalCallback(std::function<void(ApprovalChoice)> callback)
{
    FinishPendingReplay();
    toolBlocks.SetApprovalCallback(std::move(callback));
}

int ChatDisplay::HitTestApprovalButton(int64_t position) const
{
    FinishPendingReplay();
    return toolBlocks.HitTestApprovalButton(position);
}

void ChatDisplay::HandleApprovalButtonClick(size_t index)
{
    FinishPendingReplay();
    // The choice is fetched before the row is cleared, because clearing empties the button list.
    // The callable carries its own copies of the callback and the choice.
    std::optional<std::function<void()>> choose = toolBlocks.ApprovalChoiceAt(index);
    if (!choose)
        return;
    // The row leaves before the callback runs, so a callback that shows another approval starts
    // with no old row. The row goes even when no callback is set; an index out of range leaves it
    // alone.
    ClearApprovalButtons();
    if (*choose)
        (*choose)();
}

void ChatDisplay::ClearApprovalButtons()
{
    FinishPendingReplay();
    // Taking the row also resets its stored span, so a second call finds nothing to do and the
    // shift below does not touch stale positions.
    const std::optional<ToolBlockState::Span> row = toolBlocks.TakeApprovalRow();
    if (!row)
        return;
    const auto [start, end] = *row;
    if (OutsideBatch())
        followBottom = true;
    if (!control || end <= start)
        return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    RemoveSpan(start, end);
    // Everything from the row's old end moves back by its length: for a row at 300..350, by 50.
    ShiftOtherRegions(nullptr, end, start - end);
}

// Forgets the cards, links and blocks lying inside a span about to be removed; the text itself is
// not touched. It has to run before the shift, which moves only positions at or past the span's
// end and would leave these pointing at other text.
void ChatDisplay::DropRegionsWithin(int64_t start, int64_t end)
{
    fileCards.DropWithin(start, end);
    replyTail.DropLinksWithin(start, end);
    toolBlocks.DropWithin(start, end);
}

// --- ToolBlockState ---

void ChatDisplay::ToolBlockState::AddBlock(ToolBlockRegion region) { toolBlockRegions.push_back(std::move(region)); }

// The pointer goes into the vector, so it must not be kept across a call that adds or drops
// blocks. Null for an index out of range.
ChatDisplay::ToolBlockRegion* ChatDisplay::ToolBlockState::Block(size_t index)
{
    return index < toolBlockRegions.size() ? &toolBlockRegions[index] : nullptr;
}

// The details link and the chevron both give the index of the same block, so either one toggles
// it.
int ChatDisplay::ToolBlockState::HitTestAffordance(int64_t position) const
{
    for (size_t i = 0; i < toolBlockRegions.size(); ++i) {
        const ToolBlockRegion& r = toolBlockRegions[i];
        if (Contains(r.affordance_start, r.affordance_end, position) ||
            (r.chevron_start >= 0 && Contains(r.chevron_start, r.chevron_end, position)))
            return int(i);
    }
    return -1;
}

const std::vector<ChatDisplay::ToolBlockRegion>& ChatDisplay::ToolBlockState::Regions() const
{
    return toolBlockRegions;
}

void ChatDisplay::ToolBlockState::BeginApprovalRow(int64_t start) { approvalSpanStart = start; }

void ChatDisplay::ToolBlockState::AddApprovalButton(const ApprovalButtonRegion& button)
{
    approvalButtons.push_back(button);
}

void ChatDisplay::ToolBlockState::EndApprovalRow(int64_t end) { approvalSpanEnd = end; }

int ChatDisplay::ToolBlockState::HitTestApprovalButton(int64_t position) const
{
    for (size_t i = 0; i < approvalButtons.size(); ++i)
        if (Contains(approvalButtons[i].start, approvalButtons[i].end, position))
            return int(i);
    return -1;
}

// There are two kinds of "nothing": no value means there is no such button, while an empty
// function means the button exists but no callback is set. The caller clears the row only in the
// second case.
std::optional<std::function<void()>> ChatDisplay::ToolBlockState::ApprovalChoiceAt(size_t index) const
{
    if (index >= approvalButtons.size()) return std::nullopt;
    if (!approvalCallback) return std::function<void()>{};
    return [callback = approvalCallback, choice = approvalButtons[index].choice] { callback(choice); };
}

std::optional<ChatDisplay::ToolBlockState::Span> ChatDisplay::ToolBlockState::TakeApprovalRow()
{
    if (approvalSpanStart < 0) return std::nullopt;
    const Span row{approvalSpanStart, approvalSpanEnd};
    approvalButtons.clear();
    approvalSpanStart = -1;
    approvalSpanEnd = -1;
    return row;
}

const std::vector<ChatDisplay::ApprovalButtonRegion>& ChatDisplay::ToolBlockState::ApprovalButtons() const
{
    return approvalButtons;
}

int64_t ChatDisplay::ToolBlockState::ApprovalRowStart() const { return approvalSpanStart; }

int64_t ChatDisplay::ToolBlockState::ApprovalRowEnd() const { return approvalSpanEnd; }

void ChatDisplay::ToolBlockState::SetApprovalCallback(std::function<void(ApprovalChoice)> callback)
{
    approvalCallback = std::move(callback);
}

bool ChatDisplay::ToolBlockState::InteractionEnabled() const { return toolBlockInteractionEnabled; }

void ChatDisplay::ToolBlockState::EnableInteraction(bool enabled) { toolBlockInteractionEnabled = enabled; }

bool ChatDisplay::ToolBlockState::HasLinks() const { return !toolBlockRegions.empty() || !approvalButtons.empty(); }

// Moves every position at or past `position`, with a negative `delta` after a removal. For a
// removed span, `position` is its old end: with 260 and -60, 274 becomes 214 and 259 stays.
// Negative chevron and row starts mean "none" and are skipped.
void ChatDisplay::ToolBlockState::Shift(const ToolBlockRegion* except, int64_t position, int64_t delta)
{
    auto shift = [position, delta](int64_t& p) {
        if (p >= position) p += delta;
    };
    for (ToolBlockRegion& r : toolBlockRegions) {
        if (&r == except) continue;
        shift(r.affordance_start);
        shift(r.affordance_end);
        if (r.chevron_start >= 0) {
            shift(r.chevron_start);
            shift(r.chevron_end);
        }
        shift(r.body_start);
        shift(r.body_end);
    }
    for (ApprovalButtonRegion& b : approvalButtons) {
        shift(b.start);
        shift(b.end);
    }
    if (approvalSpanStart >= 0) {
        shift(approvalSpanStart);
        shift(approvalSpanEnd);
    }
}

// A block is judged by its details link alone: once that lies inside the range the block can no
// longer be toggled, even if its heading began earlier. The approval row goes only when all of it
// is inside.
void ChatDisplay::ToolBlockState::DropWithin(int64_t start, int64_t end)
{
    auto inside = [&](int64_t from, int64_t to) { return from >= start && to <= end; };
    std::erase_if(toolBlockRegions, [&](const ToolBlockRegion& r) { return inside(r.affordance_start, r.affordance_end); });
    if (approvalSpanStart >= 0 && inside(approvalSpanStart, approvalSpanEnd)) {
        approvalButtons.clear();
        approvalSpanStart = -1;
        approvalSpanEnd = -1;
    }
}

// For a removal that runs to the end of the text, so nothing is left to shift. `from` must not be
// negative, or the -1 that stands for "no row" would match.
void ChatDisplay::ToolBlockState::DropFrom(int64_t from)
{
    std::erase_if(toolBlockRegions, [from](const ToolBlockRegion& r) { return r.body_start >= from; });
    if (approvalSpanStart >= from) {
        approvalButtons.clear();
        approvalSpanStart = approvalSpanEnd = -1;
    }
}

// Empties the positions only; the approval callback and the interaction setting stay for the next
// content.
void ChatDisplay::ToolBlockState::Clear()
{
    toolBlockRegions.clear();
    approvalButtons.clear();
    approvalSpanStart = approvalSpanEnd = -1;
}

// After this a click on an approval button still removes the row but calls nothing.
void ChatDisplay::ToolBlockState::Detach() { approvalCallback = nullptr; }
