// ChatDisplayCtrl: painting. The toolkit's paint walks the paragraphs from the first one to the
// area to paint, so with the view at the end of a long transcript every paint costs the whole
// transcript. Here the paragraphs in the area are found from the nearer end and only they are
// drawn, as the toolkit draws them, through the transcript's painting context (painting_dc.h),
// which asks the display server for the window's resolution once per paint instead of for every
// paragraph and run, and remembers what it measured of the text.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <wx/dcclient.h>
#include <wx/richtext/richtextbuffer.h>

#include "app/base/gui/native_controls.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/painting_dc.h"

namespace {

constexpr int kFocusRingWidth = 2;

using Node = wxRichTextObjectList::compatibility_iterator;

// The shown paragraphs that reach into `area`, top down, up to those starting at `until` (the
// ones not laid out yet; -1 for none).
std::vector<wxRichTextObject*> ParagraphsIn(wxRichTextBuffer& buffer, const wxRect& area, long until)
{
    std::vector<wxRichTextObject*> out;
    const bool fromEnd = area.y > buffer.GetCachedSize().y / 2;
    const auto pending = [until](const wxRichTextObject* child) {
        return until >= 0 && child->GetRange().GetStart() >= until;
    };
    if (fromEnd) {
        for (Node node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
            wxRichTextObject* child = node->GetData();
            if (!child->IsShown() || pending(child)) continue;
            const wxRect rect(child->GetPosition(), child->GetCachedSize());
            if (rect.GetBottom() < area.GetTop()) break;
            if (rect.GetTop() <= area.GetBottom()) out.push_back(child);
        }
        return {out.rbegin(), out.rend()};
    }
    for (Node node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        if (pending(child)) break;
        if (!child->IsShown()) continue;
        const wxRect rect(child->GetPosition(), child->GetCachedSize());
        if (rect.GetTop() > area.GetBottom()) break;
        if (rect.GetBottom() >= area.GetTop()) out.push_back(child);
    }
    return out;
}

}  // namespace

bool ChatDisplayCtrl::PaintVisibleParagraphs()
{
    wxRichTextBuffer& buffer = GetBuffer();
    // What the toolkit's own paint handles differently is left to it: a shown caret, floating
    // objects, and a layout still to do (other than of the paragraphs left for a later turn).
    if (IsFrozen() || (buffer.IsDirty() && !OnlyTailPending()) || buffer.GetFloatingObjectCount() > 0 ||
        (GetCaret() && GetCaret()->IsVisible()))
        return false;
    wxPaintDC paint(this);
    PaintingDC dc(paint, paintMeasures_);
    PrepareDC(dc);
    dc.SetFont(GetFont());

    wxRect area(GetUpdateRegion().GetBox());
    area.SetPosition(GetUnscaledPoint(GetLogicalPoint(area.GetPosition())));
    area.SetSize(GetUnscaledSize(area.GetSize()));
    const wxRect available(GetUnscaledSize(GetClientSize()));
    wxRichTextDrawingContext context(&buffer);

    PaintBackground(dc);
    wxRect clip(available);
    clip.x += buffer.GetLeftMargin();
    clip.y += buffer.GetTopMargin();
    clip.width -= buffer.GetLeftMargin() + buffer.GetRightMargin();
    clip.height -= buffer.GetTopMargin() + buffer.GetBottomMargin();
    clip = GetScaledRect(clip);
    clip.SetPosition(GetLogicalPoint(clip.GetPosition()));
    dc.SetClippingRegion(clip);

    int flags = 0;
    if ((GetExtraStyle() & wxRICHTEXT_EX_NO_GUIDELINES) == 0) flags |= wxRICHTEXT_DRAW_GUIDELINES;
    dc.SetUserScale(GetScale(), GetScale());
    // The buffer's own box, then its paragraphs in the area (guidelines are not drawn at the top).
    wxRichTextAttr attr(buffer.GetAttributes());
    context.ApplyVirtualAttributes(attr, &buffer);
    wxRichTextObject::DrawBoxAttributes(dc, &buffer, attr, wxRect(buffer.GetPosition(), buffer.GetCachedSize()),
                                        flags & ~wxRICHTEXT_DRAW_GUIDELINES, &buffer);
    for (wxRichTextObject* child : ParagraphsIn(buffer, area, buffer.IsDirty() ? tailPendingFrom_ : -1)) {
        const wxRichTextRange range = child->IsTopLevel() ? child->GetOwnRange() : buffer.GetOwnRange();
        child->Draw(dc, context, range, GetSelection(), area, 0, flags);
    }
    dc.DestroyClippingRegion();
    PaintAboveContent(dc);
    dc.SetUserScale(1.0, 1.0);
    return true;
}

bool ChatDisplayCtrl::FocusRingShown() const
{
    return HasFocus() && VtFocusShownIn(this);
}

void ChatDisplayCtrl::PaintAboveContent(wxDC& dc)
{
    if (!FocusRingShown())
        return;
    // Drawn in the view's pixels whatever the scale, at the edges of what is in view.
    double scale = 1.0;
    double scaleY = 1.0;
    dc.GetUserScale(&scale, &scaleY);
    if (scale <= 0)
        scale = 1.0;
    const wxPoint origin = CalcUnscrolledPosition(wxPoint(0, 0));
    const wxSize client = GetClientSize();
    const auto logical = [scale](int pixels) { return static_cast<int>(pixels / scale + 0.5); };
    const int x = logical(origin.x);
    const int y = logical(origin.y);
    const int w = logical(client.x);
    const int h = logical(client.y);
    const int band = std::max(1, logical(kFocusRingWidth));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetForegroundColour()));
    dc.DrawRectangle(x, y, w, band);
    dc.DrawRectangle(x, y + h - band, w, band);
    dc.DrawRectangle(x, y, band, h);
    dc.DrawRectangle(x + w - band, y, band, h);
}

void ChatDisplayCtrl::RefreshFocusRing(int extra)
{
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0)
        return;
    const int rows = kFocusRingWidth + extra;
    RefreshRect(wxRect(0, 0, client.x, rows), false);
    RefreshRect(wxRect(0, std::max(0, client.y - rows), client.x, rows), false);
    RefreshRect(wxRect(0, 0, kFocusRingWidth, client.y), false);
    RefreshRect(wxRect(std::max(0, client.x - kFocusRingWidth), 0, kFocusRingWidth, client.y), false);
}

void ChatDisplayCtrl::ScrollWindow(int dx, int dy, const wxRect* rect)
{
    // The strip the scroll uncovers waits for a paint.
    if (!paintPending_) {
        paintPending_ = true;
        refreshedAt_ = std::chrono::steady_clock::now();
    }
    wxRichTextCtrl::ScrollWindow(dx, dy, rect);
    if (FocusRingShown())
        RefreshFocusRing(std::abs(dy));
}
