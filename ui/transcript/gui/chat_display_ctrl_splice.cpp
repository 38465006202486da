// ChatDisplayCtrl: edits in the middle of a laid-out transcript. The toolkit's own insert and
// remove recompute the ranges of every paragraph, invalidate and search the buffer from the first
// one, and lay out again from the edit to the end; with thousands of blocks below a toggled one
// that is most of the cost of a click. Here the paragraphs are spliced into or out of the buffer's
// list, only the written ones are laid out, and the paragraphs below are moved by the height and
// length difference in one pass.
#include <algorithm>
#include <chrono>

#include <wx/dcmemory.h>
#include <wx/richtext/richtextbuffer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/layout_surface.h"

namespace {

using Node = wxRichTextObjectList::compatibility_iterator;

// Removed paragraphs are freed in slices of this much time, one per turn, the next after this
// pause (input and the stream's own work run between).
constexpr auto kDiscardBudget = std::chrono::microseconds(1500);
constexpr int kDiscardIntervalMs = 1;

// The paragraph node holding `position`, searched from the nearer end of the list.
Node NodeAt(wxRichTextBuffer& buffer, long position)
{
    wxRichTextObjectList& children = buffer.GetChildren();
    if (position < 0 || position > buffer.GetOwnRange().GetEnd()) return Node();
    if (position > buffer.GetOwnRange().GetEnd() / 2) {
        for (Node node = children.GetLast(); node; node = node->GetPrevious()) {
            if (node->GetData()->GetRange().GetStart() <= position)
                return node->GetData()->GetRange().GetEnd() >= position ? node : Node();
        }
        return Node();
    }
    for (Node node = children.GetFirst(); node; node = node->GetNext()) {
        if (node->GetData()->GetRange().GetEnd() >= position)
            return node->GetData()->GetRange().GetStart() <= position ? node : Node();
    }
    return Node();
}

// The paragraph node that starts exactly at `position`, if it is a shown paragraph.
Node ParagraphStartingAt(wxRichTextBuffer& buffer, long position)
{
    Node node = NodeAt(buffer, position);
    if (!node || node->GetData()->GetRange().GetStart() != position || !node->GetData()->IsShown() ||
        !wxDynamicCast(node->GetData(), wxRichTextParagraph))
        return Node();
    return node;
}

// Adds `delta` to the range of `object` and of everything inside it that counts in the buffer's
// positions (a top-level object's children count from its own start).
void ShiftRange(wxRichTextObject* object, long delta)
{
    const wxRichTextRange range = object->GetRange();
    object->SetRange(wxRichTextRange(range.GetStart() + delta, range.GetEnd() + delta));
    if (object->IsTopLevel() || !object->IsComposite()) return;
    for (wxRichTextObject* child : static_cast<wxRichTextCompositeObject*>(object)->GetChildren())
        ShiftRange(child, delta);
}

}  // namespace

// Moves a laid-out paragraph `dy` pixels down and `delta` positions on, in one pass over its
// pieces (the lines are kept relative to the paragraph).
void ShiftParagraph(wxRichTextObject* paragraph, long delta, int dy)
{
    const wxRichTextRange range = paragraph->GetRange();
    paragraph->SetRange(wxRichTextRange(range.GetStart() + delta, range.GetEnd() + delta));
    paragraph->SetPosition(wxPoint(paragraph->GetPosition().x, paragraph->GetPosition().y + dy));
    if (!paragraph->IsComposite()) return;
    for (wxRichTextObject* child : static_cast<wxRichTextCompositeObject*>(paragraph)->GetChildren()) {
        if (delta != 0) ShiftRange(child, delta);
        if (dy != 0) child->Move(wxPoint(child->GetPosition().x, child->GetPosition().y + dy));
    }
}

namespace {

int Bottom(const wxRichTextObject* object)
{
    return object->GetPosition().y + object->GetCachedSize().y;
}

}  // namespace

void ChatDisplayCtrl::Discard(wxRichTextObject* paragraph)
{
    paragraph->SetParent(nullptr);
    discarded_.push_back(paragraph);
    if (!discardTimer_.IsRunning()) discardTimer_.StartOnce(kDiscardIntervalMs);
}

void ChatDisplayCtrl::OnDiscardTimer(wxTimerEvent&)
{
    // A paragraph's objects are freed whole, so the time is checked between paragraphs: a long
    // one (a line of thousands of runs) may take a millisecond or two alone.
    const auto deadline = std::chrono::steady_clock::now() + kDiscardBudget;
    while (discardedFreed_ < discarded_.size()) {
        delete discarded_[discardedFreed_];
        discarded_[discardedFreed_++] = nullptr;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (discardedFreed_ < discarded_.size()) {
        discardTimer_.StartOnce(kDiscardIntervalMs);
        return;
    }
    discarded_.clear();
    discardedFreed_ = 0;
}

bool ChatDisplayCtrl::CanSplice()
{
    // A width changed since the last layout needs the whole text laid out again.
    return spliceEnabled_ && folds_.empty() && stagedHidden_ == 0 && !layoutDeferred_ &&
           layoutWidthCache >= 0 && layoutWidthCache == LayoutSurface::Area(*this).width && !GetBuffer().IsDirty() &&
           GetBuffer().GetFloatingObjectCount() == 0;
}

bool ChatDisplayCtrl::CanSpliceAboveWaitingTail()
{
    wxRichTextBuffer& buffer = GetBuffer();
    return buffer.IsDirty() && spliceEnabled_ && folds_.empty() && stagedHidden_ == 0 && layoutWidthCache >= 0 &&
           layoutWidthCache == LayoutSurface::Area(*this).width && buffer.GetFloatingObjectCount() == 0 &&
           buffer.GetInvalidRange().GetStart() >= 0 && tailBottom_ >= 0;
}

void ChatDisplayCtrl::SpliceIntoWaitingTail(Node first, Node stop, long position, long written)
{
    wxRichTextBuffer& buffer = GetBuffer();
    const wxRichTextRange invalid = buffer.GetInvalidRange();
    long end = position;
    for (Node node = first; node && node != stop; node = node->GetNext()) {
        long last = end;
        node->GetData()->CalculateRange(end, last);
        end = last + 1;
    }
    for (Node node = stop; node; node = node->GetNext()) ShiftParagraph(node->GetData(), written, 0);
    const wxRichTextRange own = buffer.GetOwnRange();
    buffer.SetOwnRange(wxRichTextRange(own.GetStart(), own.GetEnd() + written));
    // What was laid out now ends above the edit (a removal took the laid-out text below it away).
    const Node above = (first ? first : stop)->GetPrevious();
    const long waitFrom = std::min(invalid.GetStart(), position);
    if (above && waitFrom == position) {
        const int top = Bottom(above->GetData());
        if (std::any_of(userBubbles_.begin(), userBubbles_.end(),
                        [top](const UserBubbleBounds& b) { return b.y + b.height > top; }))
            bubblesDirty_ = true;
        const int shrink = tailBottom_ - top;
        buffer.SetCachedSize(wxSize(laidOutSize_.x, laidOutSize_.y - shrink));
        buffer.SetMinSize(wxSize(laidOutMinSize_.x, laidOutMinSize_.y - shrink));
        buffer.SetMaxSize(wxSize(laidOutMaxSize_.x, laidOutMaxSize_.y - shrink));
        RememberLaidOutSize(above->GetData());
    }
    WaitFrom(waitFrom, written);
    ++spliceCount_;
    if (!IsFrozen()) SetupScrollbars();
    Refresh(false);
}

int64_t ChatDisplayCtrl::InsertParagraphs(int64_t position, const std::vector<TranscriptPiece>& pieces)
{
    wxString all;
    for (const TranscriptPiece& piece : pieces) all += piece.text;
    if (all.empty() || all.Last() != '\n' || all.find('\r') != wxString::npos) return -1;
    const bool tailWaits = !CanSplice();
    if (tailWaits && !CanSpliceAboveWaitingTail()) return -1;
    wxRichTextBuffer& buffer = GetBuffer();
    const Node at = ParagraphStartingAt(buffer, long(position));
    if (!at) return -1;
    const long waiting = buffer.GetInvalidRange().GetStart();

    // The toolkit writes the pieces into a scratch buffer as WriteText would at this insertion
    // point (the same default style, taken from the cursor, and a seed paragraph in the style of
    // the paragraph there); the paragraphs it makes are then moved into the transcript.
    SetInsertionPoint(long(position));
    wxRichTextBuffer scratch;
    scratch.BeginSuppressUndo();
    scratch.SetBasicStyle(buffer.GetBasicStyle());
    scratch.SetDefaultStyle(buffer.GetDefaultStyle());
    scratch.DeleteChildren();
    wxRichTextAttr paragraphStyle = at->GetData()->GetAttributes();
    scratch.AppendChild(new wxRichTextParagraph("x", &scratch, &paragraphStyle));
    scratch.UpdateRanges();
    long written = 0;
    for (const TranscriptPiece& piece : pieces) {
        if (piece.text.empty()) continue;
        scratch.BeginStyle(piece.attr);
        scratch.wxRichTextParagraphLayoutBox::InsertTextWithUndo(&scratch, written, piece.text, nullptr,
                                                                 wxRICHTEXT_INSERT_WITH_PREVIOUS_PARAGRAPH_STYLE);
        scratch.EndStyle();
        written += long(piece.text.length());
    }
    scratch.UpdateRanges();
    // The written paragraphs, then the seed's own text in a paragraph of its own.
    wxRichTextObjectList& made = scratch.GetChildren();
    if (made.GetCount() < 2 || made.GetLast()->GetData()->GetRange().GetStart() != written) return -1;

    wxRichTextDrawingContext context(&buffer);
    Node first;
    while (made.GetCount() > 1) {
        Node node = made.GetFirst();
        wxRichTextObject* paragraph = node->GetData();
        made.Erase(node);
        paragraph->SetParent(&buffer);
        static_cast<wxRichTextCompositeObject*>(paragraph)->Defragment(context);
        Node inserted = buffer.GetChildren().Insert(at, paragraph);
        if (!first) first = inserted;
    }
    if (tailWaits && position >= waiting) {
        SpliceIntoWaitingTail(first, at, long(position), written);
        return written;
    }
    const Node previous = first->GetPrevious();
    SpliceLayout(first, at, long(position), previous ? Bottom(previous->GetData()) : -1, written);
    if (tailWaits) ShiftWaitingTail(written);
    return written;
}

bool ChatDisplayCtrl::RemoveParagraphs(int64_t from, int64_t to)
{
    if (from >= to) return false;
    wxRichTextBuffer& buffer = GetBuffer();
    const bool tailWaits = !CanSplice();
    if (tailWaits && !CanSpliceAboveWaitingTail()) return false;
    const Node first = ParagraphStartingAt(buffer, long(from));
    const Node after = ParagraphStartingAt(buffer, long(to));
    if (!first || !after) return false;
    const Node previous = first->GetPrevious();
    // Reaching into the paragraphs waiting at the end, the text above the cut must be laid out.
    const bool intoWaiting = tailWaits && after->GetData()->GetRange().GetEnd() >= buffer.GetInvalidRange().GetStart();
    if (intoWaiting && (!previous || previous->GetData()->GetRange().GetEnd() >= buffer.GetInvalidRange().GetStart()))
        return false;
    const int top = previous ? Bottom(previous->GetData()) : first->GetData()->GetPosition().y;
    for (Node node = first; node != after;) {
        Node next = node->GetNext();
        wxRichTextObject* paragraph = node->GetData();
        buffer.GetChildren().Erase(node);
        Discard(paragraph);
        node = next;
    }
    if (intoWaiting) {
        SpliceIntoWaitingTail(Node(), after, long(from), long(from - to));
        return true;
    }
    SpliceLayout(after, after, long(from), top, long(from - to));
    if (tailWaits) ShiftWaitingTail(long(from - to));
    return true;
}

bool ChatDisplayCtrl::RelayoutParagraphs(int64_t from, int64_t to)
{
    if (from > to || !CanSplice()) return false;
    wxRichTextBuffer& buffer = GetBuffer();
    const Node first = NodeAt(buffer, long(from));
    const Node last = NodeAt(buffer, long(to));
    if (!first || !last) return false;
    const Node previous = first->GetPrevious();
    SpliceLayout(first, last->GetNext(), first->GetData()->GetRange().GetStart(),
                 previous ? Bottom(previous->GetData()) : -1, 0);
    return true;
}

void ChatDisplayCtrl::SpliceLayout(Node first, Node stop, long start, int top, long rangeDelta)
{
    const SplicedLayout done = LayoutSpliced(first, stop, start, top, rangeDelta);
    const int heightDelta = done.heightDelta;
    const int oldEnd = done.oldEnd;
    const int editTop = done.editTop;
    wxRichTextBuffer& buffer = GetBuffer();

    // The bubbles below move with their text; one cut by the edit is measured again.
    const double scale = GetScale();
    bool rebuild = bubblesDirty_ || scale != 1.0;
    for (UserBubbleBounds& bubble : userBubbles_) {
        if (bubble.y >= oldEnd) {
            bubble.y += heightDelta;
        } else if (bubble.y + bubble.height > editTop) {
            rebuild = true;
        }
    }
    if (rebuild) {
        bubblesDirty_ = true;
        RebuildUserBubbleBounds(buffer);
    }
    ++layoutCount_;
    ++spliceCount_;
    if (!IsFrozen()) SetupScrollbars();
    Refresh(false);
}

ChatDisplayCtrl::SplicedLayout ChatDisplayCtrl::LayoutSpliced(Node first, Node stop, long start, int top,
                                                              long rangeDelta, bool moveRest)
{
    wxRichTextBuffer& buffer = GetBuffer();
    LayoutSurface surface(*this, &layoutMeasures_);
    wxDC& dc = surface.dc;
    wxRichTextDrawingContext& context = surface.context;
    const wxRect& available = surface.available;

    // As the toolkit lays out a paragraph of the buffer: the buffer's adjusted style, its width
    // fixed at the top level, and the space below the paragraph before.
    wxRichTextAttr attr(buffer.GetAttributes());
    buffer.AdjustAttributes(attr, context);
    if (!buffer.GetParent())
        attr.GetTextBoxAttr().GetWidth().SetValue(available.GetWidth(), wxTEXT_ATTR_UNITS_PIXELS);
    wxRect space = buffer.GetAvailableContentArea(dc, context, available);
    if (top >= 0) space.y = top;
    const int editTop = space.y;

    // Where the rest of the text stood, to move it by the difference.
    int oldEnd = 0;
    if (stop) {
        oldEnd = stop->GetData()->GetPosition().y;
    } else if (Node last = buffer.GetChildren().GetLast()) {
        oldEnd = Bottom(last->GetData());
    }

    long position = start;
    for (Node node = first; node && node != stop; node = node->GetNext()) {
        wxRichTextObject* paragraph = node->GetData();
        long end = position;
        paragraph->CalculateRange(position, end);
        position = end + 1;
        paragraph->LayoutToBestSize(dc, context, &buffer, attr, paragraph->GetAttributes(), space, available,
                                    wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
        space.y += paragraph->GetCachedSize().y;
    }
    if (!moveRest) return {editTop, oldEnd, space.y - editTop};
    const int heightDelta = space.y - oldEnd;
    if (heightDelta != 0 || rangeDelta != 0) {
        for (Node node = stop; node; node = node->GetNext())
            ShiftParagraph(node->GetData(), rangeDelta, heightDelta);
    }
    const wxRichTextRange own = buffer.GetOwnRange();
    buffer.SetOwnRange(wxRichTextRange(own.GetStart(), own.GetEnd() + rangeDelta));
    if (!buffer.IsTopLevel()) {
        const wxRichTextRange range = buffer.GetRange();
        buffer.SetRange(wxRichTextRange(range.GetStart(), range.GetEnd() + rangeDelta));
    }
    buffer.SetCachedSize(wxSize(buffer.GetCachedSize().x, buffer.GetCachedSize().y + heightDelta));
    return {editTop, oldEnd, heightDelta};
}
