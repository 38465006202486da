// ChatDisplayCtrl: the text the user copies. A long line of a reply shows as several paragraphs;
// the breaks between them are not the reply's, so the text of a range has what stood there
// instead (a space, or nothing), and runs that only let a line break leave nothing. Other text
// comes out as the toolkit gives it.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/richtext/richtextbuffer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

const wxRichTextProperties* ContinuesLine(const wxRichTextObject* para)
{
    const wxRichTextProperties& properties = para->GetProperties();
    return properties.HasProperty(kContinuesLineProperty) ? &properties : nullptr;
}

bool HoldsBreakOnlyRuns(const wxRichTextObject* para) { return para->GetProperties().HasProperty(kBreakOnlyProperty); }

// Whether a paragraph break inside `range` stands for something else, or a paragraph there holds
// runs that stand for nothing.
bool JoinsLinesWithin(const wxRichTextParagraphLayoutBox& box, const wxRichTextRange& range)
{
    for (const wxRichTextObject* child : box.GetChildren()) {
        const wxRichTextRange own = child->GetRange();
        if (own.GetStart() > range.GetEnd()) break;
        if (own.GetStart() > range.GetStart() && ContinuesLine(child)) return true;
        if (!own.IsOutside(range) && HoldsBreakOnlyRuns(child)) return true;
    }
    return false;
}

// The text of `part` of the paragraph `para`, without its break-only runs.
wxString ParagraphText(const wxRichTextObject* para, const wxRichTextRange& part)
{
    const auto* composite = dynamic_cast<const wxRichTextCompositeObject*>(para);
    if (!composite || !HoldsBreakOnlyRuns(para)) return para->GetTextForRange(part);
    wxString text;
    for (const wxRichTextObject* leaf : composite->GetChildren()) {
        if (leaf->GetRange().IsOutside(part) || leaf->GetProperties().HasProperty(kBreakOnlyProperty)) continue;
        wxRichTextRange own = part;
        own.LimitTo(leaf->GetRange());
        text += leaf->GetTextForRange(own);
    }
    return text;
}

}  // namespace

wxString ChatDisplayCtrl::GetRange(long from, long to) const
{
    const wxRichTextParagraphLayoutBox* box = GetFocusObject();
    const wxRichTextRange range(from, to - 1);
    if (!box || !JoinsLinesWithin(*box, range)) return wxRichTextCtrl::GetRange(from, to);
    // As the toolkit puts a range's text together, paragraph by paragraph.
    wxString text;
    const wxRichTextObjectList& children = box->GetChildren();
    for (auto node = children.GetFirst(); node; node = node->GetNext()) {
        const wxRichTextObject* child = node->GetData();
        if (child->GetRange().GetStart() > range.GetEnd()) break;
        if (child->GetRange().IsOutside(range)) continue;
        wxRichTextRange part = range;
        part.LimitTo(child->GetRange());
        text += ParagraphText(child, part);
        if (part.GetEnd() == child->GetRange().GetEnd() && node->GetNext()) {
            const wxRichTextProperties* joins = ContinuesLine(node->GetNext()->GetData());
            text += joins ? joins->GetPropertyString(kContinuesLineProperty) : wxString("\n");
        }
    }
    return text;
}

wxString ChatDisplayCtrl::GetStringSelection() const
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    return from < to ? GetRange(from, to) : wxString();
}

void ChatDisplayCtrl::Copy()
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    const wxRichTextParagraphLayoutBox* box = GetFocusObject();
    if (from >= to || !box || !JoinsLinesWithin(*box, wxRichTextRange(from, to - 1))) {
        wxRichTextCtrl::Copy();
        return;
    }
    // Plain text: the toolkit's rich copy would carry the breaks along.
    wxClipboardLocker lock;
    if (!!lock) wxTheClipboard->SetData(new wxTextDataObject(GetRange(from, to)));
}
