#include "ui/transcript/gui/chat_display_ctrl.h"

#include <algorithm>
#include <chrono>

#include <wx/dcmemory.h>
#include <wx/richtext/richtextbuffer.h>

#include "app/base/wheel_travel.h"
#include "ui/transcript/gui/layout_surface.h"

namespace {

// Property names, made once: the bubble list reads them for every paragraph on each rebuild.
const wxString kGroup("vt_user_group");
const wxString kNaturalWidth("vt_user_natural_width");
const wxString kFirst("vt_user_first");
const wxString kLast("vt_user_last");
const wxString kLeft("vt_user_left");
const wxString kWidth("vt_user_width");
constexpr int kAutoScrollIntervalMs = 30;

bool Flag(const wxRichTextProperties& props, const wxString& name)
{
    const int index = props.Find(name);
    return index >= 0 && props[index].GetBool();
}

long LongProperty(const wxRichTextProperties& props, const wxString& name)
{
    const int index = props.Find(name);
    return index >= 0 ? props[index].GetLong() : 0;
}

long GroupOf(wxRichTextObject* child)
{
    auto* para = wxDynamicCast(child, wxRichTextParagraph);
    return para ? LongProperty(para->GetProperties(), kGroup) : 0;
}

}  // namespace

ChatDisplayCtrl::ChatDisplayCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                                 const wxPoint& pos, const wxSize& size, long style)
    : wxRichTextCtrl(parent, id, value, pos, size, style, wxDefaultValidator, "text"),
      autoScrollTimer_(this, kAutoScrollTimerId), revealTimer_(this, kRevealTimerId),
      tailLayoutTimer_(this, kTailLayoutTimerId), turnEndTimer_(this, kTurnEndTimerId),
      discardTimer_(this, kDiscardTimerId)
{
    // The transcript is read-only: an undo history would only keep a copy of every write.
    BeginSuppressUndo();
    Bind(wxEVT_SET_FOCUS, &ChatDisplayCtrl::OnFocusGained, this);
    Bind(wxEVT_KILL_FOCUS, &ChatDisplayCtrl::OnFocusLost, this);
    Bind(wxEVT_LEFT_DOWN, &ChatDisplayCtrl::OnMouseDown, this);
    Bind(wxEVT_MOTION, &ChatDisplayCtrl::OnDragMotion, this);
    Bind(wxEVT_LEFT_UP, &ChatDisplayCtrl::OnDragEnd, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ChatDisplayCtrl::OnCaptureLost, this);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnAutoScrollTimer, this);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnRevealTimer, this, kRevealTimerId);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnTailLayoutTimer, this, kTailLayoutTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { layoutTurnUsed_ = false; }, kTurnEndTimerId);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnDiscardTimer, this, kDiscardTimerId);
    Bind(wxEVT_MOUSEWHEEL, &ChatDisplayCtrl::OnMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &ChatDisplayCtrl::OnKeyDown, this);
    Bind(wxEVT_SIZE, &ChatDisplayCtrl::OnSizeKeepView, this);
    Bind(wxEVT_PAINT, &ChatDisplayCtrl::OnPaintLayout, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &ChatDisplayCtrl::OnSysColourChangedKeepTheme, this);
    SuppressCaretSoon();
}

ChatDisplayCtrl::~ChatDisplayCtrl()
{
    alive_.reset();
    autoScrollTimer_.Stop();
    revealTimer_.Stop();
    tailLayoutTimer_.Stop();
    turnEndTimer_.Stop();
    discardTimer_.Stop();
    for (size_t i = discardedFreed_; i < discarded_.size(); ++i) delete discarded_[i];
    DropFolds();
    onUserScroll = nullptr;
    isFollowingBottom = nullptr;
    onViewportChanged = nullptr;
}

void ChatDisplayCtrl::MarkUserMessage(int64_t start, int64_t end, int naturalWidth)
{
    if (end < start) return;
    const long group = static_cast<long>(++bubbleGroupCounter_);
    // The message was just written at the end: look for its paragraphs from there.
    std::vector<wxRichTextParagraph*> paragraphs;
    for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
        const wxRichTextRange range = node->GetData()->GetRange();
        if (range.GetStart() > end) continue;
        if (range.GetEnd() < start) break;
        auto* para = wxDynamicCast(node->GetData(), wxRichTextParagraph);
        if (!para) continue;
        para->GetProperties().SetProperty(kGroup, group);
        para->GetProperties().SetProperty(kNaturalWidth, static_cast<long>(naturalWidth));
        paragraphs.push_back(para);
    }
    // A current list gets the new bubble from the layout of the text written at the end (or of
    // the whole, which finds the bubble in the text it lays out): no walk over every paragraph.
    if (paragraphs.empty() || layoutWidthCache < 0 || bubbleListWidth_ != layoutWidthCache) bubblesDirty_ = true;
    if (paragraphs.empty()) return;
    wxRichTextParagraph* first = paragraphs.back();
    wxRichTextParagraph* last = paragraphs.front();
    first->GetProperties().SetProperty(kFirst, true);
    last->GetProperties().SetProperty(kLast, true);
    // With a known width only the new bubble needs its indents; the rest stays laid out.
    if (layoutWidthCache >= 0) {
        wxBitmap surface(1, 1);
        wxMemoryDC dc(surface);
        for (wxRichTextParagraph* para : paragraphs) ApplyBubbleIndent(*para, dc, layoutWidthCache);
    }
    GetBuffer().Invalidate(wxRichTextRange(first->GetRange().GetStart(), last->GetRange().GetEnd()));
}

void ChatDisplayCtrl::PinToBottom()
{
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (ppuY <= 0) return;
    const int target = FollowUnit(ppuY);
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    if (y != target) Scroll(x, target);
}

void ChatDisplayCtrl::ShowNoticeFromItsStart(int64_t start, int64_t end)
{
    noticeStart_ = start;
    noticeEnd_ = end;
}

int ChatDisplayCtrl::FollowUnit(int ppuY)
{
    const int last = (std::max(0, GetVirtualSize().y - GetClientSize().y) + ppuY - 1) / ppuY;
    if (noticeStart_ < 0) return last;
    if (noticeEnd_ != GetLastPosition()) {
        ForgetNotice();
        return last;
    }
    // Not laid out yet: the layout to come pins again.
    const wxRichTextLine* line = GetBuffer().IsDirty() ? nullptr : GetBuffer().GetLineAtPosition(long(noticeStart_));
    if (!line) return last;
    const int top = std::max(0, line->GetAbsolutePosition().y - GetBuffer().GetTopMargin());
    return std::min(last, top / ppuY);
}

void ChatDisplayCtrl::SuppressCaretSoon()
{
    std::weak_ptr<int> alive = alive_;
    CallAfter([this, alive] {
        if (alive.expired()) return;
        if (GetCaret()) GetCaret()->Hide();
    });
}

void ChatDisplayCtrl::NotifyViewportChangedSoon()
{
    if (viewportNotificationPending_) return;
    viewportNotificationPending_ = true;
    std::weak_ptr<int> alive = alive_;
    CallAfter([this, alive] {
        if (alive.expired()) return;
        viewportNotificationPending_ = false;
        if (onViewportChanged) onViewportChanged();
    });
}

void ChatDisplayCtrl::PinToBottomSoon()
{
    if (pinScheduled_) return;
    pinScheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    CallAfter([this, alive] {
        if (alive.expired()) return;
        pinScheduled_ = false;
        if (!IsFrozen() && FollowQuery()) PinToBottom();
    });
}

void ChatDisplayCtrl::CallUserScroll()
{
    if (onUserScroll) onUserScroll();
    NotifyViewportChangedSoon();
}

// --- Layout and painting ---

void ChatDisplayCtrl::ApplyBubbleIndent(wxRichTextParagraph& para, wxDC& dc, int width)
{
    const int available = width - (GetBuffer().GetLeftMargin() + GetBuffer().GetRightMargin());
    const int usable = std::max(available, 1);
    wxRichTextProperties& props = para.GetProperties();
    const BubbleLayout b = ComputeBubbleLayout(available, static_cast<int>(LongProperty(props, kNaturalWidth)));
    wxRichTextAttr& attr = para.GetAttributes();
    attr.SetLeftIndent(para.ConvertPixelsToTenthsMM(dc, b.padding + (usable - b.bubbleWidth)), 0);
    attr.SetRightIndent(para.ConvertPixelsToTenthsMM(dc, b.padding));
    const int space = para.ConvertPixelsToTenthsMM(dc, kBubbleVerticalSpace);
    attr.SetParagraphSpacingBefore(Flag(props, kFirst) ? space : 0);
    attr.SetParagraphSpacingAfter(Flag(props, kLast) ? space : 0);
    props.SetProperty(kLeft, static_cast<long>(b.left));
    props.SetProperty(kWidth, static_cast<long>(b.bubbleWidth));
    for (wxRichTextObject* inner : para.GetChildren()) {
        if (auto* image = wxDynamicCast(inner, wxRichTextImage)) {
            image->GetAttributes().GetTextBoxAttr().GetMaxSize().GetWidth().SetValue(
                b.imageMaxWidth, wxTEXT_ATTR_UNITS_PIXELS);
        }
    }
}

void ChatDisplayCtrl::ApplyBubbleIndents(wxRichTextBuffer& buffer, wxDC& dc, int width)
{
    for (wxRichTextObject* child : buffer.GetChildren()) {
        auto* para = wxDynamicCast(child, wxRichTextParagraph);
        if (para && para->GetProperties().HasProperty(kGroup)) ApplyBubbleIndent(*para, dc, width);
    }
    buffer.Invalidate(wxRICHTEXT_ALL);
}

void ChatDisplayCtrl::DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc,
                                     wxRichTextDrawingContext& context, const wxRect& rect,
                                     const wxRect& parentRect, int flags)
{
    ++layoutCount_;
    ForgetRevealBoundary();
    // Text laid out again after the last bubble leaves the bubbles where they were.
    if (!revealingSlice_ && TouchesBubble(buffer.GetInvalidRange())) bubblesDirty_ = true;
    if (rect.width != layoutWidthCache) {
        layoutWidthCache = rect.width;
        ApplyBubbleIndents(buffer, dc, rect.width);
        bubblesDirty_ = true;
    }
    wxRichTextCtrl::DoLayoutBuffer(buffer, dc, context, rect, parentRect, flags);
    RememberLaidOutSize();
    RebuildUserBubbleBounds(buffer);
}

void ChatDisplayCtrl::RebuildUserBubbleBounds(wxRichTextBuffer& buffer)
{
    if (!bubblesDirty_ && layoutWidthCache == bubbleListWidth_) return;
    bubblesDirty_ = false;
    bubbleListWidth_ = layoutWidthCache;
    ++bubbleRebuilds_;
    userBubbles_.clear();
    CollectBubbles(buffer.GetChildren().GetFirst(), nullptr, userBubbles_);
    FinishBubbleList(userBubbles_);
}

void ChatDisplayCtrl::CollectBubbles(wxRichTextObjectList::compatibility_iterator from,
                                     const wxRichTextObject* until, std::vector<UserBubbleBounds>& out) const
{
    const double scale = GetScale();
    long current = 0;
    wxRect rect;
    auto close = [&] {
        if (current == 0 || rect.width <= 0 || rect.height <= 0) return;
        wxRect r(static_cast<int>(rect.x * scale), static_cast<int>(rect.y * scale),
                 static_cast<int>(rect.width * scale), static_cast<int>(rect.height * scale));
        if (r.width > 0 && r.height > 0) out.push_back({r.x, r.y, r.width, r.height});
    };
    for (auto node = from; node && node->GetData() != until; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        if (!child->IsShown()) continue;
        const long group = GroupOf(child);
        if (group != current) {
            close();
            current = group;
            rect = wxRect();
        }
        if (group == 0) continue;
        const wxRichTextProperties& props = child->GetProperties();
        wxRect r = child->GetRect();
        r.x += static_cast<int>(LongProperty(props, kLeft));
        r.width = static_cast<int>(LongProperty(props, kWidth));
        rect = rect.IsEmpty() ? r : rect.Union(r);
    }
    close();
}

bool ChatDisplayCtrl::TouchesBubble(const wxRichTextRange& invalid)
{
    if (invalid == wxRICHTEXT_NONE) return false;
    if (invalid.GetStart() < 0) return true;
    for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
        if (node->GetData()->GetRange().GetEnd() < invalid.GetStart()) return false;
        if (GroupOf(node->GetData()) != 0) return true;
    }
    return false;
}

bool ChatDisplayCtrl::SameBubble(const wxRichTextObject* a, const wxRichTextObject* b)
{
    const long group = GroupOf(const_cast<wxRichTextObject*>(a));
    return group != 0 && group == GroupOf(const_cast<wxRichTextObject*>(b));
}

void ChatDisplayCtrl::PaintBackground(wxDC& dc)
{
    wxRichTextCtrl::PaintBackground(dc);
    const wxPoint topLeft = CalcUnscrolledPosition(wxPoint(0, 0));
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0 || userBubbles_.empty()) return;
    const wxRect visible(topLeft, client);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(bubbleColour));
    for (size_t i = FirstBubbleReaching(userBubbles_, visible.y); i < userBubbles_.size(); ++i) {
        const UserBubbleBounds& b = userBubbles_[i];
        if (b.y > visible.GetBottom()) break;
        const wxRect r(b.x, b.y, b.width, b.height);
        if (r.Intersects(visible)) dc.DrawRoundedRectangle(r, 12.0);
    }
}

void ChatDisplayCtrl::SetupScrollbars(bool atTop, bool fromOnPaint)
{
    SetupPixelScrollbars(atTop);
    if (IsFrozen() || restoringView || !FollowQuery()) return;
    if (fromOnPaint) {
        PinToBottomSoon();
    } else {
        PinToBottom();
    }
}

void ChatDisplayCtrl::SetupPixelScrollbars(bool atTop)
{
    // As the toolkit sets them up, but one scroll unit is one pixel: text that moves by any
    // number of pixels (older text shown above the view) is followed exactly, never rounded to
    // a unit, so what the user looks at does not shake.
    if (IsFrozen()) return;
    if (GetBuffer().IsEmpty() || !GetVerticalScrollbarEnabled()) {
        SetScrollbars(0, 0, 0, 0, 0, 0);
        return;
    }
    const wxSize client = GetClientSize();
    const int height =
        static_cast<int>(0.5 + GetScale() * (GetBuffer().GetCachedSize().y + GetBuffer().GetTopMargin()));
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int startX = 0;
    int startY = 0;
    GetViewStart(&startX, &startY);
    const int start = atTop ? 0 : std::min(std::max(height - client.y, 0), startY * std::max(ppuY, 1));
    int virtualX = 0;
    int virtualY = 0;
    GetVirtualSize(&virtualX, &virtualY);
    if (ppuX == 0 && ppuY == 1 && virtualY == height && startX == 0 && startY == start) return;
    // No scroll bar before and none now.
    if (ppuY != 0 && virtualY < client.y && height < client.y) return;
    SetScrollbars(0, 1, 0, height, 0, start);
}

bool ChatDisplayCtrl::ScrollIntoView(long position, int keyCode)
{
    if (guardDepth > 0 || restoringView || FollowQuery()) return false;
    return wxRichTextCtrl::ScrollIntoView(position, keyCode);
}

void ChatDisplayCtrl::PositionCaret(wxRichTextParagraphLayoutBox* container)
{
    // Placing the (never shown) caret measures through the window's device context, a round
    // trip to the display server per write: a frozen control places it once it is thawed.
    if (IsFrozen()) return;
    wxRichTextCtrl::PositionCaret(container);
}

void ChatDisplayCtrl::FreezeForEdits()
{
    if (!IsFrozen()) editFreeze_ = true;
    Freeze();
}

void ChatDisplayCtrl::Refresh(bool eraseBackground, const wxRect* rect)
{
    if (rect && (rect->width <= 0 || rect->height <= 0))
        return;
    if (!paintPending_) {
        paintPending_ = true;
        refreshedAt_ = std::chrono::steady_clock::now();
    }
    wxRichTextCtrl::Refresh(eraseBackground, rect);
}

void ChatDisplayCtrl::DoFreeze()
{
    // Edits within one turn are never painted half done: no paint runs before the thaw.
    if (!editFreeze_) wxControl::DoFreeze();
    // The layout at the thaw gets what is left of the turn's budget.
    turnStarted_ = std::chrono::steady_clock::now();
}

void ChatDisplayCtrl::RefreshFrom(long position)
{
    // Paragraphs still to be laid out are not shown yet.
    if (tailPendingFrom_ >= 0 && position >= tailPendingFrom_) return;
    int top = 0;
    for (auto node = GetBuffer().GetChildren().GetLast(); node; node = node->GetPrevious()) {
        if (node->GetData()->GetRange().GetStart() <= position) {
            top = node->GetData()->GetPosition().y;
            break;
        }
    }
    // A little above the paragraph: its first line may reach into the spacing.
    constexpr int kSlack = 4;
    const wxSize client = GetClientSize();
    const int y = std::max(0, GetPhysicalPoint(GetScaledPoint(wxPoint(0, top))).y - kSlack);
    if (y < client.y) RefreshRect(wxRect(0, y, client.x, client.y - y), false);
}

void ChatDisplayCtrl::DoThaw()
{
    UnfoldParagraphs();
    const bool editFreeze = editFreeze_;
    editFreeze_ = false;
    // Where the edits began: -1 for nothing changed.
    long changedFrom = -1;
    if (GetBuffer().IsDirty()) {
        const wxRichTextRange invalid = GetBuffer().GetInvalidRange();
        changedFrom = invalid == wxRICHTEXT_ALL ? 0 : std::max(0L, invalid.GetStart());
        const bool defer = CanDeferLayout();
        tailContinuesLongLine = false;  // said again by the renderer's next write
        if (defer) {
            // The written pieces are merged now, or every later write would walk them all;
            // only the last paragraph changed.
            wxRichTextDrawingContext context(&GetBuffer());
            wxRichTextObject* last = GetBuffer().GetChildren().GetLast()->GetData();
            static_cast<wxRichTextCompositeObject*>(last)->Defragment(context);
            // A merged run keeps the range of its first part: the paragraph's own are set again.
            UpdateTailRanges(static_cast<wxRichTextParagraph*>(last));
            ScheduleDeferredLayout();
        } else {
            LayoutContentInBudget(turnStarted_);
        }
    } else {
        SetupScrollbars();
    }
    if (restoringView) {
        const long last = GetLastPosition();
        if (savedSelectionStart != savedSelectionEnd) {
            SetSelection(std::min<long>(savedSelectionStart, last), std::min<long>(savedSelectionEnd, last));
        }
        int ppuX = 0;
        int ppuY = 0;
        GetScrollPixelsPerUnit(&ppuX, &ppuY);
        if (ppuY > 0) {
            const int maxY = (std::max(0, GetVirtualSize().y - GetClientSize().y) + ppuY - 1) / ppuY;
            int64_t target = savedViewStartY;
            if (savedPixelsPerUnitY > 0) {
                target = static_cast<int64_t>(savedViewStartY) * savedPixelsPerUnitY / ppuY;
            }
            target = std::min<int64_t>(target, maxY);
            Scroll(savedViewStartX, pinOnRestore ? FollowUnit(ppuY) : static_cast<int>(target));
        }
    }
    if (!editFreeze) {
        wxControl::DoThaw();
    } else if (changedFrom >= 0 && !layoutDeferred_) {
        RefreshFrom(changedFrom);
    }
}

// --- Events ---

void ChatDisplayCtrl::OnFocusGained(wxFocusEvent& event)
{
    event.Skip();
    SuppressCaretSoon();
    RefreshFocusRing();
}

void ChatDisplayCtrl::OnFocusLost(wxFocusEvent& event)
{
    event.Skip();
    RefreshFocusRing();
}

void ChatDisplayCtrl::OnMouseDown(wxMouseEvent& event)
{
    event.Skip();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::StopAutoScroll()
{
    autoScrollTimer_.Stop();
    autoScrollDirection_ = 0;
    autoScrollSpeed_ = 0;
}

void ChatDisplayCtrl::OnDragMotion(wxMouseEvent& event)
{
    event.Skip();
    if (synthesizing_) return;
    if (!event.Dragging() || !event.LeftIsDown()) {
        StopAutoScroll();
        return;
    }
    CallUserScroll();
    const int y = event.GetY();
    const int h = GetClientSize().y;
    int distance = 0;
    if (y < 0) {
        autoScrollDirection_ = -1;
        distance = -y;
    } else if (y > h) {
        autoScrollDirection_ = 1;
        distance = y - h;
    } else {
        StopAutoScroll();
        return;
    }
    autoScrollSpeed_ = AutoScrollSpeed(distance);
    if (!autoScrollTimer_.IsRunning()) autoScrollTimer_.Start(kAutoScrollIntervalMs);
}

void ChatDisplayCtrl::OnRevealTimer(wxTimerEvent& event)
{
    if (event.GetId() != kRevealTimerId) {
        event.Skip();
        return;
    }
    // Waits while frozen, and briefly for the paint of the last steps.
    constexpr auto kPaintWait = std::chrono::milliseconds(100);
    if (IsFrozen() || (revealAwaitsPaint_ && !RevealMayOutrunPaint() &&
                       std::chrono::steady_clock::now() - revealRefreshed_ < kPaintWait)) {
        ScheduleReveal();
        return;
    }
    RevealNextStage();
}

void ChatDisplayCtrl::OnAutoScrollTimer(wxTimerEvent& event)
{
    if (event.GetId() != kAutoScrollTimerId) {
        event.Skip();
        return;
    }
    if (autoScrollDirection_ == 0) return;
    ScrollLines(autoScrollDirection_ * autoScrollSpeed_);
    const wxSize client = GetClientSize();
    wxMouseEvent motion(wxEVT_MOTION);
    motion.m_leftDown = true;
    motion.m_x = client.x / 2;
    motion.m_y = autoScrollDirection_ < 0 ? 0 : client.y - 1;
    motion.SetEventObject(this);
    synthesizing_ = true;
    GetEventHandler()->ProcessEvent(motion);
    synthesizing_ = false;
    CallUserScroll();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnDragEnd(wxMouseEvent& event)
{
    StopAutoScroll();
    event.Skip();
    CallUserScroll();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    StopAutoScroll();
}

void ChatDisplayCtrl::OnMouseWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.ControlDown() || event.ShiftDown()) {
        event.Skip();
        return;
    }
    // As native text views scroll: a notch moves three text lines, a smooth-scroll delta its
    // share; what is left under a scroll unit carries to the next event.
    int unitX = 0;
    int unitY = 0;
    GetScrollPixelsPerUnit(&unitX, &unitY);
    unitY = std::max(unitY, 1);
    wheelPixels_ += vt::WheelTravel(wheelCarry_, event.GetWheelRotation(), event.GetWheelDelta(),
                                    event.GetLinesPerAction(), GetCharHeight());
    const int units = wheelPixels_ / unitY;
    if (units == 0)
        return;
    wheelPixels_ -= units * unitY;
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    Scroll(-1, std::max(0, y + units));
    CallUserScroll();
}

void ChatDisplayCtrl::OnKeyDown(wxKeyEvent& event)
{
    // The transcript has no caret to move: Ctrl+Home goes to the top of the view directly, also
    // while older text is still being revealed above (the caret way finds no line there and
    // leaves the key dead until a click).
    if (event.GetKeyCode() == WXK_HOME && event.ControlDown() && !event.ShiftDown()) {
        CallUserScroll();
        int x = 0;
        int y = 0;
        GetViewStart(&x, &y);
        Scroll(x, 0);
        if (stagedHidden_ > 0) ScheduleReveal();
        return;
    }
    event.Skip();
    switch (event.GetKeyCode()) {
    case WXK_END:
    case WXK_HOME:
    case WXK_UP:
    case WXK_DOWN:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_SPACE:
        CallUserScroll();
        break;
    default:
        break;
    }
}

void ChatDisplayCtrl::OnSizeKeepView(wxSizeEvent& event)
{
    const wxSize client = GetClientSize();
    if (lastClientWidth_ > 0 && lastClientWidth_ == client.x && client.y > 0) {
        if (!IsFrozen()) {
            SetupScrollbars(false, false);
            Refresh(false);
        }
        // The toolkit may settle the client area after this event: pin again once it has.
        if (FollowQuery()) PinToBottomSoon();
        return;
    }
    lastClientWidth_ = client.x;
    if (!IsFrozen() && client.y > 0 && !GetBuffer().IsDirty() && !HasFoldedParagraphs()) {
        // The width the text was laid out for again (a scroll bar came and went): nothing to lay
        // out. A long transcript is laid out for a new one in slices.
        if (LayoutSurface::Area(*this).width == layoutWidthCache || RestageForWidth() || RelayoutForWidth()) {
            SetupScrollbars(false, false);
            Refresh(false);
            if (FollowQuery()) PinToBottomSoon();
            return;
        }
    }
    if (IsStagedLayoutPending() && !IsFrozen() && client.y > 0) {
        // Mid-reveal only the shown part is laid out, so it is laid out again now (the new
        // width re-measures it); the toolkit would lay out the visible lines and put off laying
        // out the whole text, which would then run in one piece in the middle of the reveal.
        if (GetBuffer().IsDirty() || HasFoldedParagraphs()) {
            LayoutContent();
        } else if (GetUnscaledSize(client).x != layoutWidthCache) {
            LayoutRevealedSlice();
        } else {
            SetupScrollbars(false, false);
        }
        Refresh(false);
        if (FollowQuery()) PinToBottomSoon();
        return;
    }
    event.Skip();
    if (FollowQuery()) PinToBottomSoon();
}

void ChatDisplayCtrl::OnSysColourChangedKeepTheme(wxSysColourChangedEvent&)
{
    Refresh(true);
}
