// ChatDisplay: keeping recorded positions in step when text is inserted or removed above the end,
// and those edits themselves.
#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

// Edits text above the transcript's end and moves the positions recorded for it. InsertPieces and
// RemoveSpan change only the text, so their caller has to report the edit through
// ShiftOtherRegions. There, positions at or after the edit move by delta: with 10 added at 40, a
// replyStart of 40 becomes 50 and 39 stays. The excepted region matters to the tool blocks alone.
void ChatDisplay::ShiftOtherRegions(const ToolBlockRegion* except, int64_t position, int64_t delta)
{
    FinishPendingReplay();
    auto shift = [position, delta](int64_t& p) {
        if (p >= position) p += delta;
    };
    fileCards.Shift(position, delta);
    toolBlocks.Shift(except, position, delta);
    replyTail.Shift(position, delta);
    renderer->ShiftPositions(position, delta);
    indicators.Shift(position, delta);
    if (replyStart != -1) shift(replyStart);
}

int64_t ChatDisplay::InsertPieces(int64_t position, const std::vector<TranscriptPiece>& pieces)
{
    if (!control) return 0;
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
        const int64_t written = ctrl->InsertParagraphs(position, pieces);
        // A negative result means the paragraph insert did not take the pieces, so they are
        // written at the insertion point instead.
        if (written >= 0) return written;
    }
    control->SetInsertionPoint(long(position));
    return WritePieces(pieces);
}

int64_t ChatDisplay::WritePieces(const std::vector<TranscriptPiece>& pieces)
{
    int64_t written = 0;
    for (const TranscriptPiece& piece : pieces) {
        if (piece.text.empty()) continue;
        control->BeginStyle(piece.attr);
        control->WriteText(piece.text);
        control->EndStyle();
        written += int64_t(piece.text.length());
    }
    return written;
}

void ChatDisplay::RemoveSpan(int64_t start, int64_t end)
{
    if (!control || end <= start) return;
    auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control);
    // Plain removal is the fallback for another control type or when RemoveParagraphs returns
    // false.
    if (!ctrl || !ctrl->RemoveParagraphs(start, end)) control->Remove(long(start), long(end));
}
