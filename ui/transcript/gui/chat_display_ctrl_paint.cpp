// ChatDisplayCtrl: painting. The toolkit's paint walks the paragraphs from the first one to the
// area to paint, so with the view at the end of a long transcript every paint costs the whole
// transcript. Here the paragraphs in the area are found from the nearer end and only they are
// drawn, as the toolkit draws them, on the window's context through one that answers the
// window's pixels per inch as asked once per paint: the toolkit asks for them for every paragraph
// it draws, and the window's context asks the display server each time which screen the window is
// on.
#include <vector>

#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/richtext/richtextbuffer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

using Node = wxRichTextObjectList::compatibility_iterator;

class PaintingDCImpl : public wxGCDCImpl {
public:
    PaintingDCImpl(wxDC* owner, const wxWindowDC& target) : wxGCDCImpl(owner, target), ppi_(target.GetPPI()) {}
    wxSize GetPPI() const override { return ppi_; }

private:
    wxSize ppi_;
};

// Draws on `target`, as it would, with its pixels per inch fixed.
class PaintingDC : public wxDC {
public:
    explicit PaintingDC(const wxWindowDC& target) : wxDC(new PaintingDCImpl(this, target)) {}
};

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
    PaintingDC dc(paint);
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
