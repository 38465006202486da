// ChatDisplayCtrl: how the buffer is laid out. Layout measures text through an off-screen device
// context (a window's context costs a round trip to the display server per measurement), a long
// last paragraph that only grows is laid out once per event-loop turn instead of once per write,
// and a long replay is laid out in slices, newest text first.
#include <algorithm>
#include <chrono>

#include <wx/dcmemory.h>
#include <wx/richtext/richtextbuffer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/layout_surface.h"

namespace {

// A last paragraph longer than this (characters) is laid out at most once per event-loop turn.
constexpr long kDeferredParagraphLength = 256;
// Paragraphs laid out at once when a replay ends: more than a screenful, and few enough to be
// laid out again cheaply when the scroll bar appears. A paragraph is at least a line high.
constexpr size_t kFirstStageParagraphs = 64;
constexpr int kMinLinePixels = 12;
// A transcript this long (characters), or of this many paragraphs, is laid out for a new width a
// slice per turn, the text in view first. The toolkit's own layout for a new width asks the
// display server about every paragraph: a few hundred short ones already take it a second on a
// busy desktop.
constexpr long kRestageLength = 100 * 1000;
constexpr size_t kRestageParagraphs = 4 * kFirstStageParagraphs;
// Time one reveal slice aims at, and the bounds of its size in paragraphs. On a busy machine a
// slice waits for a processor two to three times as long as it runs, and a key typed meanwhile
// waits for the whole slice: a slice of 6 ms keeps that wait within 50 ms.
constexpr double kSliceBudgetMs = 6.0;
constexpr size_t kMinSlice = 20;
constexpr size_t kMaxSlice = 2000;
// Pause between slices, so input and painting run in between; the view is painted after every
// second slice while the rest is revealed.
constexpr int kRevealIntervalMs = 2;
constexpr int kRevealAfterPaintMs = 1;
constexpr int kRevealSlicesPerPaint = 2;
// Paragraphs at the end are laid out a part per turn: until this much time went since the turn
// began (the edits before took their share). The paragraph that crosses it is finished, and the
// turn then ends within the 16 ms of a frame, with room for work of the same turn that ran
// before it (the freeing of cut paragraphs), for the toolkit's own share and for a busy machine:
// another program's slice of the processor in the middle of a turn takes 4 to 8 ms.
constexpr std::chrono::milliseconds kTailLayoutBudget{7};
// A paint that lays out first keeps this much of the budget for its drawing.
constexpr std::chrono::milliseconds kPaintDrawShare{4};
// A change shown in the view waits at most this long for its paint while the transcript works;
// the work then holds back for the paint, for at most the second figure (a window the system
// does not paint, hidden behind others, must not stop it).
constexpr std::chrono::milliseconds kPaintOverdueAfter{100};
constexpr std::chrono::milliseconds kPaintHeldFor{200};

}  // namespace

bool ChatDisplayCtrl::LayoutContent(bool onlyVisibleRect)
{
    UnfoldParagraphs();
    if (onlyVisibleRect) return wxRichTextCtrl::LayoutContent(true);
    layoutDeferred_ = false;
    tailPendingFrom_ = -1;
    if (!GetBuffer().IsDirty()) return true;
    LayoutSurface surface(*this, &layoutMeasures_);
    wxDC& dc = surface.dc;
    wxRichTextDrawingContext& context = surface.context;
    const wxRect& available = surface.available;
    if (!LayoutTail(dc, context, available)) {
        // Runs of equal style written apart are merged again, where the text changed, unless
        // that was done already with nothing written since (each is a pass over all of it).
        const bool merged = runsMerged_ && mergedInvalid_ == GetBuffer().GetInvalidRange() &&
                            mergedLength_ == GetLastPosition();
        runsMerged_ = false;
        if (!merged) {
            GetBuffer().Defragment(context, GetBuffer().GetInvalidRange(true));
            GetBuffer().UpdateRanges();
        }
        DoLayoutBuffer(GetBuffer(), dc, context, available, available,
                       wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
        GetBuffer().Invalidate(wxRICHTEXT_NONE);
    }
    // Inside a paint the view must not move: the pin waits for the next turn then.
    if (!IsFrozen()) SetupScrollbars(false, layoutFromPaint_);
    return true;
}

void ChatDisplayCtrl::LayoutContentInBudget(std::chrono::steady_clock::time_point turnStart,
                                            std::chrono::microseconds kept)
{
    // A turn that laid out its share already (a timer ran before these edits) lays out only the
    // paragraph the edits began in.
    const std::chrono::microseconds budget = std::max(std::chrono::microseconds(0), kTailLayoutBudget - kept);
    layoutDeadline_ = layoutTurnUsed_ ? turnStart : turnStart + budget;
    layoutBudgeted_ = true;
    LayoutContent();
    layoutBudgeted_ = false;
    // Events of the same turn (a timer due with the one that made these edits) leave the rest to
    // the next.
    TakeTurn();
}

void ChatDisplayCtrl::TakeTurn()
{
    if (layoutTurnUsed_) return;
    layoutTurnUsed_ = true;
    // Started within this turn, the timer is due only in the next (a timer started later in
    // this one, due at once too, runs after it there).
    turnEndTimer_.StartOnce(0);
}

bool ChatDisplayCtrl::OnlyTailPending()
{
    return tailPendingFrom_ >= 0 && GetBuffer().GetInvalidRange().GetStart() >= tailPendingFrom_;
}

void ChatDisplayCtrl::OnTailLayoutTimer(wxTimerEvent&)
{
    const long from = tailPendingFrom_;
    if (from < 0 || !GetBuffer().IsDirty()) return;
    // Frozen, the thaw lays out (and defers again).
    if (IsFrozen()) return;
    if (IsTurnTaken()) {
        tailLayoutTimer_.StartOnce(NextTurnDelayMs());
        return;
    }
    LayoutContentInBudget(std::chrono::steady_clock::now());
    if (FollowQuery()) PinToBottom();
    RefreshFrom(from);
}

bool ChatDisplayCtrl::PaintOverdue() const
{
    if (!paintPending_) return false;
    const auto waited = std::chrono::steady_clock::now() - refreshedAt_;
    return waited > kPaintOverdueAfter && waited < kPaintOverdueAfter + kPaintHeldFor && IsShownOnScreen() &&
           !IsFrozen();
}

void ChatDisplayCtrl::OnPaintLayout(wxPaintEvent& event)
{
    paintPending_ = false;
    event.Skip();
    // The next slice follows the paint of the last ones after a short pause for input.
    if (revealAwaitsPaint_) {
        revealSlicesSincePaint_ = 0;
        if (stagedHidden_ > 0) revealTimer_.StartOnce(kRevealAfterPaintMs);
    }
    revealAwaitsPaint_ = false;
    // Paragraphs left for a later turn wait for it; the text laid out is painted meanwhile.
    if (!IsFrozen() && GetBuffer().IsDirty() && !OnlyTailPending()) {
        layoutFromPaint_ = true;
        LayoutContentInBudget(std::chrono::steady_clock::now(), kPaintDrawShare);
        layoutFromPaint_ = false;
    }
    if (PaintVisibleParagraphs()) {
        event.Skip(false);
    } else if (tailPendingFrom_ >= 0 && !IsFrozen()) {
        // The toolkit's paint draws every paragraph: all are laid out first.
        layoutFromPaint_ = true;
        LayoutContent();
        layoutFromPaint_ = false;
    }
}

bool ChatDisplayCtrl::CanDeferLayout()
{
    wxRichTextBuffer& buffer = GetBuffer();
    if (!buffer.IsDirty() || layoutWidthCache < 0) return false;
    const wxRichTextRange invalid = buffer.GetInvalidRange();
    if (invalid.GetStart() < 0) return false;
    wxRichTextObjectList::compatibility_iterator last = buffer.GetChildren().GetLast();
    if (!last) return false;
    auto* para = wxDynamicCast(last->GetData(), wxRichTextParagraph);
    if (!para || para->GetLines().empty()) return false;
    const wxRichTextRange range = para->GetRange();
    return invalid.GetStart() >= range.GetStart() &&
           (range.GetLength() > kDeferredParagraphLength || tailContinuesLongLine);
}

void ChatDisplayCtrl::StageLayoutFrom(int64_t fromPosition)
{
    const size_t firstStage =
        std::max(kFirstStageParagraphs, static_cast<size_t>(std::max(GetClientSize().y, 0) / kMinLinePixels));
    size_t kept = 0;
    for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
        wxRichTextObject* child = node->GetData();
        if (child->GetRange().GetStart() < fromPosition) break;
        if (!child->IsShown()) continue;
        if (kept < firstStage) {
            ++kept;
            continue;
        }
        child->Show(false);
        ++stagedHidden_;
    }
    ForgetRevealBoundary();
    if (stagedHidden_ == 0) return;
    stageSlice_ = firstStage;
    // The newest text is painted before the first slice.
    revealAwaitsPaint_ = IsShownOnScreen();
    revealRefreshed_ = std::chrono::steady_clock::now();
    revealSlicesSincePaint_ = kRevealSlicesPerPaint;
    revealWantedTop_ = -1;
    revealSetUnit_ = -1;
    bubblesDirty_ = true;
    ScheduleReveal();
}

bool ChatDisplayCtrl::RestageForWidth()
{
    wxRichTextBuffer& buffer = GetBuffer();
    if (IsFrozen() || buffer.IsDirty() || HasFoldedParagraphs() ||
        (GetLastPosition() < kRestageLength && buffer.GetChildCount() < kRestageParagraphs) || layoutWidthCache < 0 ||
        GetScale() != 1.0)
        return false;
    // Kept shown: the newest text while the view follows it, otherwise the paragraphs from the
    // first one in view on (and a screenful at least); the rest above is hidden and revealed
    // again a slice per turn.
    const size_t firstStage =
        std::max(kFirstStageParagraphs, static_cast<size_t>(std::max(GetClientSize().y, 0) / kMinLinePixels));
    const bool follow = FollowQuery();
    int viewX = 0;
    int viewY = 0;
    GetViewStart(&viewX, &viewY);
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    const int viewTop = viewY * std::max(ppuY, 1);
    wxRichTextObjectList::compatibility_iterator keep;
    size_t kept = 0;
    for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
        wxRichTextObject* child = node->GetData();
        if (!child->IsShown()) {
            if (kept > 0) break;
            continue;
        }
        if (kept >= firstStage && (follow || child->GetPosition().y + child->GetCachedSize().y <= viewTop)) break;
        keep = node;
        ++kept;
    }
    if (!keep || !keep->GetPrevious()) return false;
    ForgetRevealBoundary();
    wxRichTextObject* anchor = keep->GetData();
    const int anchorOnScreen = anchor->GetPosition().y - viewTop;
    for (auto node = keep->GetPrevious(); node; node = node->GetPrevious()) {
        wxRichTextObject* child = node->GetData();
        if (!child->IsShown()) continue;
        child->Show(false);
        ++stagedHidden_;
    }
    for (auto node = keep; node; node = node->GetNext()) node->GetData()->Invalidate(wxRICHTEXT_ALL);
    buffer.DoInvalidate(wxRichTextRange(anchor->GetRange().GetStart(), buffer.GetOwnRange().GetEnd()));
    bubblesDirty_ = true;
    restoringView = true;
    LayoutRevealedSlice();
    restoringView = false;
    if (follow) {
        PinToBottom();
    } else {
        Scroll(viewX, std::max(0, anchor->GetPosition().y - anchorOnScreen) / std::max(ppuY, 1));
    }
    stageSlice_ = firstStage;
    revealWantedTop_ = -1;
    revealSetUnit_ = -1;
    revealAwaitsPaint_ = IsShownOnScreen();
    revealRefreshed_ = std::chrono::steady_clock::now();
    revealSlicesSincePaint_ = kRevealSlicesPerPaint;
    ScheduleReveal();
    return true;
}

bool ChatDisplayCtrl::RelayoutForWidth()
{
    if (IsFrozen() || GetBuffer().IsDirty() || HasFoldedParagraphs() || GetDelayedLayoutThreshold() <= 0 ||
        GetLastPosition() <= GetDelayedLayoutThreshold())
        return false;
    GetBuffer().Invalidate(wxRICHTEXT_ALL);
    LayoutContent();
    return true;
}

void ChatDisplayCtrl::ScheduleReveal()
{
    if (!revealTimer_.IsRunning()) revealTimer_.StartOnce(kRevealIntervalMs);
}

bool ChatDisplayCtrl::RevealMayOutrunPaint() const
{
    return revealSlicesSincePaint_ < kRevealSlicesPerPaint;
}

bool ChatDisplayCtrl::RevealNextStage()
{
    if (stagedHidden_ == 0) return false;
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int viewX = 0;
    int viewY = 0;
    GetViewStart(&viewX, &viewY);
    // Scrolling goes by whole units: carry the exact top from the previous slice while the
    // user has not moved the view, so rounding does not add up.
    const int viewTop = viewY == revealSetUnit_ && revealWantedTop_ >= 0 ? revealWantedTop_
                                                                        : viewY * std::max(ppuY, 1);

    // The reveal follows the user: it grows the shown text downwards from the top of the hidden
    // run while the view is on or above it (after Ctrl+Home or scrolling up to it), otherwise
    // upwards from the shown text below it, the view kept on the text it shows.
    wxRichTextObject* below = nullptr;
    wxRichTextObject* first = nullptr;
    wxRichTextObject* last = nullptr;
    wxRichTextObjectList::compatibility_iterator firstNode;
    size_t revealed = 0;
    bool downwards = false;
    const wxRichTextObjectList::compatibility_iterator belowNode = HiddenRunBelow();
    if (!FollowQuery()) {
        below = belowNode ? belowNode->GetData() : nullptr;
        downwards = below && viewTop <= below->GetPosition().y - revealSlack_;
    }
    if (downwards) {
        below = nullptr;
        for (auto node = GetBuffer().GetChildren().GetFirst(); node; node = node->GetNext()) {
            wxRichTextObject* child = node->GetData();
            if (child->IsShown()) {
                if (revealed > 0) break;
                continue;
            }
            child->Show(true);
            if (!first) {
                first = child;
                firstNode = node;
            }
            last = child;
            if (++revealed >= stageSlice_) break;
        }
    } else {
        // The lowest run of hidden paragraphs, up to one slice, and the shown paragraph below it.
        below = belowNode ? belowNode->GetData() : nullptr;
        for (auto node = belowNode ? belowNode->GetPrevious() : GetBuffer().GetChildren().GetLast(); node;
             node = node->GetPrevious()) {
            wxRichTextObject* child = node->GetData();
            if (child->IsShown()) {
                if (revealed > 0) break;
                below = child;
                continue;
            }
            child->Show(true);
            if (!last) last = child;
            first = child;
            firstNode = node;
            if (++revealed >= stageSlice_) break;
        }
    }
    if (revealed == 0) {
        stagedHidden_ = 0;
        return false;
    }
    stagedHidden_ -= std::min(revealed, stagedHidden_);
    const auto started = std::chrono::steady_clock::now();
    const int belowTopBefore = below ? below->GetPosition().y : 0;

    // The bubble list is patched after the layout when it is current now; otherwise rebuilt.
    const bool bubblesCurrent = !bubblesDirty_ && bubbleListWidth_ == layoutWidthCache;
    if (!bubblesCurrent || IsFrozen()) bubblesDirty_ = true;
    const int rebuildsBefore = bubbleRebuilds_;
    const bool dirtyBefore = GetBuffer().IsDirty();
    // Only the shown paragraphs need measuring; invalidating through the buffer would walk
    // every paragraph of the transcript.
    for (auto node = firstNode; node; node = node->GetNext()) {
        node->GetData()->Invalidate(wxRICHTEXT_ALL);
        if (node->GetData() == last) break;
    }
    GetBuffer().DoInvalidate(wxRichTextRange(first->GetRange().GetStart(), last->GetRange().GetEnd()));
    if (IsFrozen()) ForgetRevealBoundary();
    if (!IsFrozen()) {
        // The text the user looks at moves down by what was shown above it, unless the view
        // follows the bottom (the layout pins it then).
        restoringView = true;
        if (dirtyBefore || HasFoldedParagraphs()) {
            ForgetRevealBoundary();
            LayoutContent();
        } else {
            wxRichTextObjectList::compatibility_iterator sliceBelow;
            if (!downwards && below) {
                sliceBelow = firstNode;
                while (sliceBelow && sliceBelow->GetData() != below) sliceBelow = sliceBelow->GetNext();
            }
            if (!sliceBelow) ForgetRevealBoundary();
            LayoutRevealedSlice(firstNode, sliceBelow, revealed);
        }
        restoringView = false;
        if (bubbleRebuilds_ == rebuildsBefore &&
            (downwards || !AddRevealedBubbles(firstNode, last, below, below ? below->GetPosition().y - belowTopBefore : 0))) {
            bubblesDirty_ = true;
            RebuildUserBubbleBounds(GetBuffer());
        }
        if (FollowQuery()) {
            PinToBottom();
        } else if (downwards) {
            // The text shown sits above what was revealed: the view stays where it is.
            if (viewY != revealSetUnit_) revealWantedTop_ = -1;
        } else if (below && viewTop >= belowTopBefore) {
            // The scroll unit may have grown with the document.
            GetScrollPixelsPerUnit(&ppuX, &ppuY);
            const int shift = below->GetPosition().y - belowTopBefore;
            if (ppuY > 0) {
                revealWantedTop_ = viewTop + shift;
                revealSetUnit_ = revealWantedTop_ / ppuY;
                Scroll(viewX, revealSetUnit_);
            }
        }
        Refresh(false);
        revealAwaitsPaint_ = IsShownOnScreen();
        revealRefreshed_ = std::chrono::steady_clock::now();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > 0.0) {
        const double next = static_cast<double>(revealed) * kSliceBudgetMs / ms;
        stageSlice_ = std::clamp(static_cast<size_t>(next), kMinSlice, kMaxSlice);
    }
    ++revealSlicesSincePaint_;
    if (stagedHidden_ > 0) {
        // The slice after the paint is followed by another before the pending paint (input still
        // runs first): painting the view costs about half a slice.
        if (RevealMayOutrunPaint()) {
            revealTimer_.StartOnce(0);
        } else {
            ScheduleReveal();
        }
    }
    return true;
}

bool ChatDisplayCtrl::AddRevealedBubbles(wxRichTextObjectList::compatibility_iterator firstNode,
                                         const wxRichTextObject* last, const wxRichTextObject* below,
                                         int shift)
{
    if (GetScale() != 1.0 || !firstNode) return false;
    // A message is written whole, so no bubble reaches from the text above into the slice.
    if (auto above = firstNode->GetPrevious(); above && above->GetData()->IsShown() &&
                                               SameBubble(above->GetData(), firstNode->GetData())) {
        return false;
    }
    std::vector<UserBubbleBounds> added;
    CollectBubbles(firstNode, below, added);
    // Bubbles above the slice stay; those from `below` on moved down with it.
    const int belowTopBefore = below ? below->GetPosition().y - shift : 0;
    auto moved = std::find_if(userBubbles_.begin(), userBubbles_.end(),
                              [&](const UserBubbleBounds& b) { return b.y >= belowTopBefore; });
    if (!below && moved != userBubbles_.end()) return false;
    for (auto it = moved; it != userBubbles_.end(); ++it) it->y += shift;
    // The slice's last paragraphs and `below` may belong to one message.
    if (below && moved != userBubbles_.end() && !added.empty() && SameBubble(last, below)) {
        const UserBubbleBounds& top = added.back();
        const wxRect joined = wxRect(top.x, top.y, top.width, top.height)
                                  .Union(wxRect(moved->x, moved->y, moved->width, moved->height));
        *moved = {joined.x, joined.y, joined.width, joined.height};
        added.pop_back();
    }
    userBubbles_.insert(moved, added.begin(), added.end());
    FinishBubbleList(userBubbles_);
    return true;
}

void ChatDisplayCtrl::LayoutRevealedSlice(wxRichTextObjectList::compatibility_iterator first,
                                          wxRichTextObjectList::compatibility_iterator below, size_t revealed)
{
    layoutDeferred_ = false;
    if (first && below && GetScale() == 1.0 && layoutWidthCache >= 0 &&
        layoutWidthCache == LayoutSurface::Area(*this).width) {
        PlaceRevealedSlice(first, below, revealed);
        ++layoutCount_;
        MarkInvalidLaidOut();
        RememberLaidOutSize();
        SetupScrollbars(false, false);
        return;
    }
    LayoutSurface surface(*this, &layoutMeasures_);
    wxDC& dc = surface.dc;
    wxRichTextDrawingContext& context = surface.context;
    const wxRect& available = surface.available;
    revealingSlice_ = true;
    DoLayoutBuffer(GetBuffer(), dc, context, available, available,
                   wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
    revealingSlice_ = false;
    GetBuffer().DoInvalidate(wxRICHTEXT_NONE);
    SetupScrollbars(false, false);
}

wxRichTextObjectList::compatibility_iterator ChatDisplayCtrl::HiddenRunBelow()
{
    if (revealBelowKnown_) return revealBelow_;
    wxRichTextBuffer& buffer = GetBuffer();
    revealBelow_ = {};
    revealSlack_ = 0;
    wxRichTextObjectList::compatibility_iterator node = buffer.GetChildren().GetLast();
    wxRichTextObjectList::compatibility_iterator shown;
    for (; node && node->GetData()->IsShown(); node = node->GetPrevious()) shown = node;
    if (!node) return revealBelow_;  // nothing hidden
    revealBelow_ = shown;
    // Measured only on laid-out text; a layout of the whole follows otherwise.
    if (!shown || buffer.IsDirty()) return revealBelow_;
    {
        // The blank space between the shown text above the hidden run (or the top) and below it.
        while (node && !node->GetData()->IsShown()) node = node->GetPrevious();
        int top = 0;
        if (node) {
            top = node->GetData()->GetPosition().y + node->GetData()->GetCachedSize().y;
        } else {
            LayoutSurface surface(*this, &layoutMeasures_);
            top = buffer.GetAvailableContentArea(surface.dc, surface.context, surface.available).y;
        }
        revealSlack_ = std::max(0, shown->GetData()->GetPosition().y - top);
    }
    revealBelowKnown_ = true;
    return revealBelow_;
}

void ChatDisplayCtrl::PlaceRevealedSlice(wxRichTextObjectList::compatibility_iterator first,
                                         wxRichTextObjectList::compatibility_iterator below, size_t revealed)
{
    wxRichTextBuffer& buffer = GetBuffer();
    if (!revealBelowKnown_ || revealBelow_ != below) {
        // Not the boundary that was measured: measured again (the slice is shown by now).
        ForgetRevealBoundary();
        for (auto node = first; node != below; node = node->GetNext()) node->GetData()->Show(false);
        HiddenRunBelow();
        for (auto node = first; node != below; node = node->GetNext()) node->GetData()->Show(true);
    }
    auto move = [&](wxRichTextObjectList::compatibility_iterator from, int dy) {
        if (dy == 0) return;
        for (auto node = from; node; node = node->GetNext()) ShiftParagraph(node->GetData(), 0, dy);
        buffer.SetCachedSize(wxSize(buffer.GetCachedSize().x, buffer.GetCachedSize().y + dy));
    };
    // Laid out from the top, then moved into place.
    const int height = LayoutSpliced(first, below, first->GetData()->GetRange().GetStart(), 0, 0, false).heightDelta;
    if (height > revealSlack_) {
        const double perParagraph = static_cast<double>(height) / static_cast<double>(std::max<size_t>(revealed, 1));
        const int reserve = static_cast<int>(perParagraph * static_cast<double>(stagedHidden_) * 1.25);
        const int grow = height - revealSlack_ + reserve;
        move(below, grow);
        revealSlack_ += grow;
    }
    const int dy = below->GetData()->GetPosition().y - height;
    for (auto node = first; node != below; node = node->GetNext()) ShiftParagraph(node->GetData(), 0, dy);
    revealSlack_ -= height;
    revealBelow_ = first;
    if (stagedHidden_ == 0 && revealSlack_ > 0) {
        move(first, -revealSlack_);
        revealSlack_ = 0;
    }
    revealBelowKnown_ = true;
}

void ChatDisplayCtrl::ScheduleDeferredLayout()
{
    Refresh(false);
    if (layoutDeferred_) return;
    layoutDeferred_ = true;
    std::weak_ptr<int> alive = alive_;
    CallAfter([this, alive] {
        if (alive.expired() || !layoutDeferred_) return;
        if (IsFrozen()) {
            // The thaw lays out, or defers again.
            layoutDeferred_ = false;
            return;
        }
        LayoutContentInBudget(std::chrono::steady_clock::now());
        if (FollowQuery()) PinToBottom();
        Refresh(false);
    });
}
