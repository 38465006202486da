/*
 * Finds the text position under a point from a cached list of paragraph bottoms. TextPositionAt
 * calls Refresh, which collects the paragraphs again when the buffer, layout count or child count
 * changed, then searches the bottoms and hit-tests paragraphs from there on. When the list cannot
 * be used or gives no hit, ControlHitTest asks the control. The cached pointers belong to the
 * buffer, so Refresh must come before each use of them.
 */
#include "ui/transcript/gui/transcript_hit_index.h"

#include <algorithm>

#include <wx/richtext/richtextbuffer.h>
#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

// The control's own hit test, read as the pointer handlers need it.
int64_t ControlHitTest(wxRichTextCtrl& control, const wxPoint& point)
{
    long position = -1;
    const wxTextCtrlHitTestResult hit = control.HitTest(point, &position);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE) return -1;
    return position;
}

}  // namespace

// A memory DC needs a bitmap selected before it can measure text; one pixel is enough, as nothing
// is drawn.
TranscriptHitIndex::TranscriptHitIndex() : surface_(1, 1), dc_(surface_) {}

bool TranscriptHitIndex::Refresh(wxRichTextCtrl& control)
{
    auto* transcript = dynamic_cast<ChatDisplayCtrl*>(&control);
    wxRichTextBuffer& buffer = control.GetBuffer();
    if (!transcript || transcript->IsStagedLayoutPending() || buffer.IsDirty()) return false;
    const size_t count = buffer.GetChildCount();
    // Returns usable_ rather than true, so a layout found unsuitable is not walked again until one
    // of these three values changes.
    if (buffer_ == &buffer && layoutCount_ == transcript->GetLayoutCount() && childCount_ == count) return usable_;
    buffer_ = &buffer;
    layoutCount_ = transcript->GetLayoutCount();
    childCount_ = count;
    ++rebuilds_;
    paragraphs_.clear();
    bottoms_.clear();
    paragraphs_.reserve(count);
    bottoms_.reserve(count);
    usable_ = false;
    int lastBottom = 0;
    for (wxRichTextObject* child : buffer.GetChildren()) {
        auto* para = wxDynamicCast(child, wxRichTextParagraph);
        if (!para || !para->IsShown()) continue;
        // The binary search needs ascending bottoms, so a paragraph ending above the one before it
        // rules the list out as well.
        const int bottom = para->GetPosition().y + para->GetCachedSize().y;
        // Floating objects are placed outside the flow: only the toolkit finds them.
        if (para->IsFloating() || bottom < lastBottom) return false;
        lastBottom = bottom;
        paragraphs_.push_back(para);
        bottoms_.push_back(bottom);
    }
    usable_ = true;
    return true;
}

int64_t TranscriptHitIndex::TextPositionAt(wxRichTextCtrl& control, const wxPoint& point)
{
    if (!Refresh(control)) return ControlHitTest(control, point);
    const wxPoint logical = control.GetUnscaledPoint(control.GetLogicalPoint(point));
    // The toolkit asks the paragraphs in order and takes the first that reports a hit; none above
    // the point's line can, as their lines all end above it.
    auto first = std::lower_bound(bottoms_.begin(), bottoms_.end(), logical.y);
    // With bottoms 20, 50 and 90, y = 60 starts at the third paragraph, and y = 95 is left to the
    // control.
    if (first == bottoms_.end()) return ControlHitTest(control, point);
    dc_.SetFont(control.GetFont());
    dc_.SetUserScale(control.GetScale(), control.GetScale());
    wxRichTextDrawingContext context(&control.GetBuffer());
    for (size_t i = size_t(first - bottoms_.begin()); i < paragraphs_.size(); ++i) {
        long position = -1;
        wxRichTextObject* object = nullptr;
        wxRichTextObject* contextObject = nullptr;
        const int hit = paragraphs_[i]->HitTest(dc_, context, logical, position, &object, &contextObject,
                                                wxRICHTEXT_HITTEST_NO_NESTED_OBJECTS);
        if (hit == wxRICHTEXT_HITTEST_NONE) continue;
        // The OUTSIDE cases must come first: a point past a line's end also carries AFTER and
        // would pass the plain test below as being on text.
        if ((hit & wxRICHTEXT_HITTEST_BEFORE) && (hit & wxRICHTEXT_HITTEST_OUTSIDE)) return position;
        if ((hit & wxRICHTEXT_HITTEST_AFTER) && (hit & wxRICHTEXT_HITTEST_OUTSIDE)) return -1;
        if (hit & (wxRICHTEXT_HITTEST_BEFORE | wxRICHTEXT_HITTEST_AFTER)) return position;
        return -1;
    }
    return ControlHitTest(control, point);
}
