// The tick slider: painting, snapping and the drag.
#include "dialogs/gui/tick_slider.h"

#include <wx/dcbuffer.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "dialogs/tick_geometry.h"

// Clicks, drags and keys all end in Select, the one place that changes the selection after
// construction. The starting index is stored directly, so building the slider does not call
// onChange.
TickSlider::TickSlider(wxWindow* parent, std::vector<int32_t> values, std::vector<std::string> labels,
                       int32_t current, std::function<void(int32_t)> onChange, int height)
    : values_(std::move(values)), labels_(std::move(labels)), onChange_(std::move(onChange))
{
    // The paint handler owns every pixel (double-buffered painting needs this before creation).
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, height), wxTAB_TRAVERSAL | wxBORDER_NONE);
    SetMinSize(wxSize(380, height));
    // An empty list becomes a single tick holding the current value, so there is an entry for
    // selected_ to index and the last index is never -1.
    if (values_.empty()) {
        values_ = {current};
        labels_ = {std::to_string(current)};
    }
    // Painting and announcing index labels_ by tick, so it must match values_ in length: surplus
    // labels are dropped and missing ones become empty strings.
    labels_.resize(values_.size());
    selected_ = tick_geometry::NearestIndex(values_, current);

    Bind(wxEVT_PAINT, &TickSlider::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &TickSlider::OnLeftDown, this);
    Bind(wxEVT_MOTION, &TickSlider::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &TickSlider::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TickSlider::OnCaptureLost, this);
    Bind(wxEVT_SIZE, &TickSlider::OnSize, this);
    // The arrow keys move the knob a tick at a time, Home and End to either end; a ring round
    // the knob shows the focus.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int last = static_cast<int>(values_.size()) - 1;
        switch (event.GetKeyCode()) {
        case WXK_LEFT:
        case WXK_DOWN:
            Select(std::max(0, selected_ - 1));
            break;
        case WXK_RIGHT:
        case WXK_UP:
            Select(std::min(last, selected_ + 1));
            break;
        case WXK_HOME:
            Select(0);
            break;
        case WXK_END:
            Select(last);
            break;
        default:
            // Keys the slider does not use, such as Tab, are passed on for normal handling.
            event.Skip();
        }
    });
    VtRepaintOnFocusChange(this);
}

TickSlider::~TickSlider()
{
    // wxWidgets requires a window to give up the mouse capture before it is destroyed, which
    // matters if the slider goes away in mid-drag.
    if (HasCapture())
        ReleaseMouse();
}

void TickSlider::SnapTo(int x)
{
    Select(tick_geometry::SnapIndex(GetClientSize().GetWidth(), static_cast<int>(values_.size()), x));
}

// Expects an index within values_; it does no clamping itself. An unchanged index returns early,
// so dragging within one tick, or pressing an arrow key at either end, neither repaints nor calls
// back. The callback runs last, when selected_ is already up to date.
void TickSlider::Select(int index)
{
    if (index == selected_)
        return;
    selected_ = index;
    Announce();
    Refresh();
    if (onChange_)
        onChange_(values_[static_cast<size_t>(index)]);
}

void TickSlider::SetSpokenName(const wxString& name)
{
    spokenName_ = name;
    Announce();
}

void TickSlider::Announce()
{
    // Stays silent until SetSpokenName has supplied a name; after that each selection change
    // updates the name with the new label.
    if (!spokenName_.empty())
        VtSetAccessibleName(this, spokenName_ + ": " + wxString::FromUTF8(labels_[static_cast<size_t>(selected_)]),
                            VtAccessibleRole::kSlider);
}

void TickSlider::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int width = size.GetWidth();
    const int count = static_cast<int>(values_.size());
    const wxColour background = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);

    using namespace tick_geometry;
    dc.SetBrush(wxBrush(trackColour));
    dc.DrawRoundedRectangle(kInset, 14, width - 2 * kInset, 5, 2);
    const int knob = TickOffset(width, count, selected_);
    if (knob >= 1) {
        dc.SetBrush(wxBrush(fillColour));
        dc.DrawRoundedRectangle(kInset, 14, knob, 5, 2);
    }
    // The discs share one centre, 16 pixels right of the knob offset and 16 down. With an offset
    // of 100, this background disc spans 106 to 126 and the knob 108 to 124, leaving a 2-pixel gap
    // around the knob; the focus ring's box spans 104 to 128.
    dc.SetBrush(wxBrush(background));
    dc.DrawEllipse(knob + 6, 6, 20, 20);
    dc.SetBrush(wxBrush(knobColour));
    dc.DrawEllipse(knob + 8, 8, 16, 16);
    if (HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(selectedLabelColour, 2));
        dc.DrawEllipse(knob + 4, 4, 24, 24);
        dc.SetPen(*wxTRANSPARENT_PEN);
    }

    wxFont font = GetFont();
    font.SetPointSize(8);
    dc.SetFont(font);
    for (int i = 0; i < count; ++i) {
        const wxString label = wxString::FromUTF8(labels_[static_cast<size_t>(i)]);
        dc.SetTextForeground(i == selected_ ? selectedLabelColour : labelColour);
        const int half = dc.GetTextExtent(label).GetWidth() / 2;
        dc.DrawText(label, TickX(width, count, i) - half, 31);
    }
}

void TickSlider::OnLeftDown(wxMouseEvent& event)
{
    dragging_ = true;
    // Capture keeps motion and the button release coming here when the pointer leaves the control
    // during a drag.
    if (!HasCapture())
        CaptureMouse();
    SnapTo(event.GetX());
}

void TickSlider::OnMotion(wxMouseEvent& event)
{
    if (dragging_)
        SnapTo(event.GetX());
}

void TickSlider::OnLeftUp(wxMouseEvent&)
{
    if (!dragging_)
        return;
    dragging_ = false;
    if (HasCapture())
        ReleaseMouse();
}

// The capture is already gone here, so only the drag flag is cleared; the last snapped value
// stays.
void TickSlider::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging_ = false; }

void TickSlider::OnSize(wxSizeEvent& event)
{
    // Tick positions depend on the width, so a resize needs a full repaint.
    Refresh();
    event.Skip();
}
