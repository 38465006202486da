/*
 * Draws a slim scroll thumb beside a list and turns mouse input on it into scrolling, while the
 * list's native scrollbar is pushed out of view. Sync is the centre: idle time, a timer and the
 * end of each scroll lead to it, and it lays out the list, measures it, decides whether the thumb
 * shows and repaints when something changed. Clicks on the track and drags become a target pixel
 * for ScrollToPixel. Painting and mouse handling measure afresh, and lastMetrics serves to notice
 * changes.
 */
#include "ui/transcript/gui/scroll_rail.h"

#include <wx/dcbuffer.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/time.h>

#include <algorithm>

VtScrollRail::VtScrollRail(wxWindow* parent, wxWindow* target_, wxWindow* list_, wxScrollHelper* scroll_,
                           ThemeGetter themeGetter_)
    : VtNoFocusPanel(parent, wxDefaultSize, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      target(target_), list(list_), scroll(scroll_), themeGetter(std::move(themeGetter_)), timer(this)
{
    SetMinSize(wxSize(scroll_rail::kWidth, -1));
    // wxAutoBufferedPaintDC in OnPaint requires this style: the whole background is painted there.
    SetBackgroundStyle(wxBG_STYLE_PAINT);

    Bind(wxEVT_PAINT, &VtScrollRail::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &VtScrollRail::OnLeftDown, this);
    // The second of two quick presses arrives as a double click. Without this binding, rapid
    // clicks on the track would lose every other page.
    Bind(wxEVT_LEFT_DCLICK, &VtScrollRail::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &VtScrollRail::OnLeftUp, this);
    Bind(wxEVT_MOTION, &VtScrollRail::OnMotion, this);
    // wxWidgets expects a window that captures the mouse to handle losing it. No button release
    // follows in that case, so the drag has to end here.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { EndDrag(); });
    Bind(wxEVT_MOUSEWHEEL, &VtScrollRail::OnWheel, this);
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        // A drag goes on with the pointer outside the rail, so leaving it then does not end the
        // wide look; EndDrag settles that later.
        if (!dragging) {
            hovered = false;
            Sync();
        }
        event.Skip();
    });
    // Content can grow or scroll without the rail being told, and idle time is when it catches up.
    // This runs often, so Sync has to stay cheap when nothing changed.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        Sync();
        event.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Sync(); }, timer.GetId());
    if (target)
        boundOnTarget.Bind(target, wxEVT_SIZE, [this](wxSizeEvent& event) {
            LayoutList();
            event.Skip();
        });
}

VtScrollRail::~VtScrollRail()
{
    timer.Stop();
    onScrolled = nullptr;
    themeGetter = nullptr;
}

int64_t VtScrollRail::Now() const
{
    return clock ? clock() : wxGetLocalTimeMillis().GetValue();
}

wxColour VtScrollRail::Background(const ThemeData& theme) const
{
    return theme.*backgroundRole;
}

RailMetrics VtScrollRail::Measure() const
{
    RailMetrics m;
    if (lineWindow) {
        // The line height is kept until the window's font changes, as Measure runs at each idle,
        // paint and drag step.
        if (lineHeight <= 0 || !lineWindow->GetFont().IsSameAs(lineFont)) {
            lineFont = lineWindow->GetFont();
            lineHeight = lineWindow->GetCharHeight();
        }
        m.unit = std::max(1, lineHeight);
    } else if (list && scroll) {
        int ppuX = 0, ppuY = 0;
        scroll->GetScrollPixelsPerUnit(&ppuX, &ppuY);
        m.content = list->GetVirtualSize().y;
        m.visible = list->GetClientSize().y;
        // At least 1, because ScrollToPixel divides by the unit and a window without a scroll rate
        // reports 0.
        m.unit = std::max(1, ppuY);
        // The view start is in scroll units: 12 units of 10 pixels are position 120.
        m.position = scroll->GetViewStart().y * m.unit;
    }
    return m;
}

// Makes the list wider than `target` by the width of its native scrollbar, so that the bar falls
// outside the target's area and is clipped. A target 600 wide with a bar of 17 gets a list of 617.
void VtScrollRail::LayoutList()
{
    if (!target || !list)
        return;
    const wxSize area = target->GetClientSize();
    int extra = 0;
    if (lineWindow)
        extra = std::max(0, list->GetSize().x - list->GetClientSize().x);
    else if (reserved || list->GetVirtualSize().y > area.y)
        extra = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    extra = std::max(0, extra);
    const wxSize want(area.x + extra, std::max(area.y, listMinHeight));
    // Set only on a difference: this runs at each Sync, and resizing without need would cause size
    // events and layout over and over.
    if (list->GetPosition() != wxPoint(0, 0) || list->GetSize() != want)
        list->SetSize(0, 0, want.x, want.y);
}

// With the scrollbar shown at all times, its width is set aside even while the content fits, so
// the list's usable width does not jump when the content outgrows the area.
void VtScrollRail::ReserveScrollbar()
{
    if (!scroll || lineWindow)
        return;
    reserved = true;
    scroll->ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_ALWAYS);
    LayoutList();
}

bool VtScrollRail::MouseOverArea() const
{
    const wxPoint pointer = wxGetMousePosition();
    if (target && target->IsShownOnScreen() && target->GetScreenRect().Contains(pointer))
        return true;
    return GetScreenRect().Contains(pointer);
}

void VtScrollRail::Sync()
{
    if (!list || !IsShownOnScreen())
        return;
    LayoutList();
    const RailMetrics m = Measure();
    const int64_t now = Now();
    // Any movement restarts the time the thumb stays visible, whether it came from the rail or
    // from elsewhere.
    if (m.position != lastMetrics.position)
        lastScrollTime = now;
    // Where the pointer is takes a round trip to the display server: asked only when it decides.
    const bool pointerDecides = m.Overflows() && !dragging && now - lastScrollTime >= scroll_rail::kShowAfterScrollMs;
    const bool show = scroll_rail::ThumbShown(m, dragging, now - lastScrollTime, pointerDecides && MouseOverArea());
    if (m.content != lastMetrics.content || m.visible != lastMetrics.visible ||
        m.position != lastMetrics.position || show != shown) {
        lastMetrics = m;
        shown = show;
        Refresh();
    }
    // The thumb has to vanish after a while without any event to prompt it. The timer runs just as
    // long as it shows, and each tick comes back here.
    if (show) {
        if (!timer.IsRunning())
            timer.Start(scroll_rail::kTimerMs);
    } else if (timer.IsRunning()) {
        timer.Stop();
    }
}

void VtScrollRail::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const ThemeData theme = themeGetter();
    const wxColour background = Background(theme);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    // The background is cleared before this, so a hidden thumb leaves an empty track and not its
    // last image.
    if (!shown)
        return;
    const RailMetrics m = Measure();
    if (!m.Scrollable())
        return;
    wxColour colour;
    if (dragging) {
        colour = theme.id == "dark" ? theme.assistantAccent : theme.accent;
    } else {
        const wxColour& muted = theme.textSecondary;
        colour = wxColour(scroll_rail::BlendChannel(muted.Red(), background.Red(), hovered),
                          scroll_rail::BlendChannel(muted.Green(), background.Green(), hovered),
                          scroll_rail::BlendChannel(muted.Blue(), background.Blue(), hovered));
    }
    const wxSize size = GetClientSize();
    const scroll_rail::Thumb thumb = scroll_rail::ThumbGeometry(size.y, m);
    const bool wide = hovered || dragging;
    const int width = scroll_rail::ThumbWidth(wide);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    dc.DrawRoundedRectangle(scroll_rail::ThumbX(size.x, wide), thumb.top, width, thumb.length, width / 2.0);
}

void VtScrollRail::ScrollToPixel(int target_)
{
    const RailMetrics m = Measure();
    const int t = scroll_rail::ClampTarget(m, target_);
    const int units = scroll_rail::UnitsFor(t, m.unit);
    if (lineWindow) {
        const int lines = units - m.position / m.unit;
        if (lines != 0)
            lineWindow->ScrollLines(lines);
    } else if (scroll) {
        // The -1 leaves the horizontal position as it is.
        scroll->Scroll(-1, units);
    }
    if (onScrolled)
        onScrolled();
    Sync();
}

void VtScrollRail::OnLeftDown(wxMouseEvent& event)
{
    const RailMetrics m = Measure();
    if (!m.Scrollable())
        return;
    const int y = event.GetPosition().y;
    const scroll_rail::Thumb thumb = scroll_rail::ThumbGeometry(GetClientSize().y, m);
    // The last pixel counts: a thumb at 10 with length 30 is grabbed from 10 to 39.
    if (y >= thumb.top && y <= thumb.top + thumb.length - 1) {
        dragging = true;
        // Where in the thumb it was grabbed is kept, so it does not jump under the pointer: a
        // press at 25 on a thumb starting at 10 keeps 15 for DragTarget.
        grabOffset = y - thumb.top;
        if (!HasCapture())
            CaptureMouse();
        Refresh();
        return;
    }
    ScrollToPixel(scroll_rail::PageTarget(m, thumb, y));
}

void VtScrollRail::OnLeftUp(wxMouseEvent&)
{
    EndDrag();
}

void VtScrollRail::OnMotion(wxMouseEvent& event)
{
    if (dragging) {
        const RailMetrics m = Measure();
        ScrollToPixel(scroll_rail::DragTarget(GetClientSize().y, m, event.GetPosition().y, grabOffset));
        return;
    }
    if (!hovered) {
        hovered = true;
        Refresh();
    }
    event.Skip();
}

void VtScrollRail::EndDrag()
{
    if (!dragging)
        return;
    // Cleared before the mouse is released, so a second call arriving meanwhile returns at once.
    // When the capture was lost, HasCapture is already false and nothing is released.
    dragging = false;
    if (HasCapture())
        ReleaseMouse();
    // Leave events were ignored during the drag, so whether the pointer is still over the rail is
    // worked out anew.
    hovered = wxRect(GetClientSize()).Contains(ScreenToClient(wxGetMousePosition()));
    Refresh();
}

void VtScrollRail::OnWheel(wxMouseEvent& event)
{
    if (!list || event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
        event.Skip();
        return;
    }
    if (wheelTarget) {
        wxMouseEvent copy(event);
        // The copy carries the other window's identity, so its handlers see the event as their
        // own. Sync follows at once to show the new position.
        copy.SetEventObject(wheelTarget);
        copy.SetId(wheelTarget->GetId());
        wheelTarget->GetEventHandler()->ProcessEvent(copy);
        Sync();
        return;
    }
    const int steps = scroll_rail::WheelSteps(wheelRemainder, event.GetWheelRotation(), event.GetWheelDelta());
    // A fine wheel may turn by less than a step; wheelRemainder is kept between events for that.
    if (steps == 0)
        return;
    const int lines = event.GetLinesPerAction() * steps;
    if (lineWindow) {
        if (lines != 0)
            lineWindow->ScrollLines(-lines);
        Sync();
        return;
    }
    const RailMetrics m = Measure();
    // Turning away from the user is positive and scrolls up, hence the minus: one step of 3 lines
    // at 20 pixels takes position 200 to 140.
    ScrollToPixel(m.position - lines * m.unit);
}

void VtScrollRail::ApplyTheme()
{
    // The target keeps a colour of its own and must be told, while the rail asks for the theme at
    // each paint and needs just the repaint.
    if (target)
        target->SetBackgroundColour(Background(themeGetter()));
    Refresh();
}
