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
// Time one reveal slice aims at, and the bounds of its size in paragraphs.
constexpr double kSliceBudgetMs = 15.0;
constexpr size_t kMinSlice = 20;
constexpr size_t kMaxSlice = 2000;
// Pause between slices, so input and painting run in between; the view is painted after every
// second slice while the rest is revealed.
constexpr int kRevealIntervalMs = 2;
constexpr int kRevealAfterPaintMs = 1;
constexpr int kRevealSlicesPerPaint = 2;

}  // namespace

bool ChatDisplayCtrl::LayoutContent(bool onlyVisibleRect)
{
    UnfoldParagraphs();
    if (onlyVisibleRect) return wxRichTextCtrl::LayoutContent(true);
    layoutDeferred_ = false;
    if (!GetBuffer().IsDirty()) return true;
    LayoutSurface surface(*this);
    wxDC& dc = surface.dc;
    wxRichTextDrawingContext& context = surface.context;
    const wxRect& available = surface.available;
    if (!LayoutTail(dc, context, available)) {
        // Runs of equal style written apart are merged again, where the text changed.
        GetBuffer().Defragment(context, GetBuffer().GetInvalidRange(true));
        GetBuffer().UpdateRanges();
        DoLayoutBuffer(GetBuffer(), dc, context, available, available,
                       wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
        GetBuffer().Invalidate(wxRICHTEXT_NONE);
    }
    // Inside a paint the view must not move: the pin waits for the next turn then.
    if (!IsFrozen()) SetupScrollbars(false, layoutFromPaint_);
    return true;
}

void ChatDisplayCtrl::OnPaintLayout(wxPaintEvent& event)
{
    event.Skip();
    // The next slice follows the paint of the last ones after a short pause for input.
    if (revealAwaitsPaint_) {
        revealSlicesSincePaint_ = 0;
        if (stagedHidden_ > 0) revealTimer_.StartOnce(kRevealAfterPaintMs);
    }
    revealAwaitsPaint_ = false;
    if (IsFrozen() || !GetBuffer().IsDirty()) return;
    layoutFromPaint_ = true;
    LayoutContent();
    layoutFromPaint_ = false;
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
    if (!FollowQuery()) {
        for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
            if (!node->GetData()->IsShown()) break;
            below = node->GetData();
        }
        downwards = below && viewTop <= below->GetPosition().y;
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
        below = nullptr;
        for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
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
    if (!IsFrozen()) {
        // The text the user looks at moves down by what was shown above it, unless the view
        // follows the bottom (the layout pins it then).
        restoringView = true;
        if (dirtyBefore || HasFoldedParagraphs()) {
            LayoutContent();
        } else {
            wxRichTextObjectList::compatibility_iterator belowNode;
            if (!downwards && below) {
                belowNode = firstNode;
                while (belowNode && belowNode->GetData() != below) belowNode = belowNode->GetNext();
            }
            LayoutRevealedSlice(firstNode, belowNode, belowTopBefore);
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
                                          wxRichTextObjectList::compatibility_iterator below, int belowTop)
{
    layoutDeferred_ = false;
    if (first && below && GetScale() == 1.0 && layoutWidthCache >= 0 &&
        layoutWidthCache == LayoutSurface::Area(*this).width) {
        LayoutSpliced(first, below, first->GetData()->GetRange().GetStart(), belowTop, 0);
        ++layoutCount_;
        MarkInvalidLaidOut();
        RememberLaidOutSize();
        SetupScrollbars(false, false);
        return;
    }
    LayoutSurface surface(*this);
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
        LayoutContent();
        if (FollowQuery()) PinToBottom();
        Refresh(false);
    });
}
