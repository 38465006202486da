// CodeRowText: a code box's row drawn part by part, each part in its colour.
#include "ui/transcript/gui/code_row_text.h"

#include <algorithm>
#include <vector>

wxIMPLEMENT_DYNAMIC_CLASS(CodeRowText, wxRichTextPlainText);

CodeRowText::CodeRowText(const wxString& text, wxRichTextObject* parent, wxRichTextAttr* frameStyle, long codeStart,
                         long codeEnd, const wxColour& codeColour)
    : wxRichTextPlainText(text, parent, frameStyle), codeStart_(codeStart), codeEnd_(codeEnd), codeColour_(codeColour)
{
}

CodeRowText::CodeRowText(const CodeRowText& other)
    : wxRichTextPlainText(other), codeStart_(other.codeStart_), codeEnd_(other.codeEnd_), codeColour_(other.codeColour_)
{
}

bool CodeRowText::IsCodeAt(long position) const
{
    const long offset = position - GetRange().GetStart();
    return offset >= codeStart_ && offset < codeEnd_;
}

bool CodeRowText::DeleteRange(const wxRichTextRange& range)
{
    const long start = GetRange().GetStart();
    const long from = std::max(range.GetStart(), start) - start;
    const long to = std::min(range.GetEnd(), GetRange().GetEnd()) - start + 1;
    if (from < to) {
        const auto follow = [&](long& offset) { offset = offset >= to ? offset - (to - from) : std::min(offset, from); };
        follow(codeStart_);
        follow(codeEnd_);
    }
    return wxRichTextPlainText::DeleteRange(range);
}

bool CodeRowText::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                       const wxRichTextSelection& selection, const wxRect& rect, int descent, int style)
{
    const long start = GetRange().GetStart();
    const long length = long(m_text.length());
    const wxColour frameColour = m_attributes.GetTextColour();
    const wxColour codeColour = codeColour_.IsOk() ? codeColour_ : frameColour;
    // The parts as the runs of three would stand after the layout's merge: frame, code, frame,
    // an empty part left out and neighbours of one colour drawn together.
    struct Part {
        long from;
        long to;
        wxColour colour;
    };
    std::vector<Part> parts;
    const long codeFrom = start + std::clamp(codeStart_, 0L, length);
    const long codeTo = start + std::clamp(codeEnd_, 0L, length);
    for (const Part& part : {Part{start, codeFrom, frameColour}, Part{codeFrom, codeTo, codeColour},
                             Part{codeTo, start + length, frameColour}}) {
        if (part.from >= part.to) continue;
        if (!parts.empty() && parts.back().colour == part.colour) {
            parts.back().to = part.to;
        } else {
            parts.push_back(part);
        }
    }
    int x = rect.x;
    bool drawn = true;
    for (const Part& part : parts) {
        const wxRichTextRange piece(std::max(part.from, range.GetStart()), std::min(part.to - 1, range.GetEnd()));
        if (piece.GetStart() > piece.GetEnd()) continue;
        // Each part where a run of its own would stand: after the width of the parts before it.
        // The last one drawn takes the rest of the width the paragraph measured for the range.
        int width = rect.GetRight() + 1 - x;
        if (piece.GetEnd() < range.GetEnd()) {
            wxSize size;
            int pieceDescent = 0;
            GetRangeSize(piece, size, pieceDescent, dc, context, wxRICHTEXT_UNFORMATTED, wxPoint(x, rect.y));
            width = size.x;
        }
        m_attributes.SetTextColour(part.colour);
        drawn = wxRichTextPlainText::Draw(dc, context, piece, selection, wxRect(x, rect.y, width, rect.height), descent,
                                          style) && drawn;
        x += width;
    }
    m_attributes.SetTextColour(frameColour);
    return drawn;
}
