// The status dot.
#include "ui/main/gui/status_dot.h"

#include <wx/dcbuffer.h>

// Paints a round dot over its parent's background, reading `active` at each paint.
StatusDot::StatusDot(wxWindow* parent, int32_t size)
    : VtNoFocusPanel(parent, wxSize(size, size), wxTAB_TRAVERSAL), diameter(size)
{
    // wxAutoBufferedPaintDC requires this style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &StatusDot::OnPaint, this);
}

StatusDot::~StatusDot() = default;

void StatusDot::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void StatusDot::Draw(wxDC& dc)
{
    const wxColour back = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(back));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(active ? activeColour : idleColour));
    // Rounds down to an even size and leaves one pixel around: 10 and 11 both give 8.
    const int side = (diameter / 2) * 2 - 2;
    dc.DrawEllipse(1, 1, side, side);
}

