// One row of a code box as one run of text: the frame on either side ("│ " and " │") in the
// frame's colour, the code between them in the code colour, all in the box's one mono face. The
// control keeps a whole copy of a style with every run, some 1.3 KB, so a row written as three
// runs (frame, code, frame) cost three of them; this one draws the three parts itself, each where
// the three runs would stand, and is otherwise plain text (measured, selected, copied and cut as
// such).
#pragma once

#include <wx/colour.h>
#include <wx/richtext/richtextbuffer.h>

class CodeRowText : public wxRichTextPlainText {
public:
    // `text` is the whole row; its characters from `codeStart` up to `codeEnd` are the code, drawn
    // in `codeColour`; the rest in the colour of `frameStyle`.
    CodeRowText(const wxString& text = wxEmptyString, wxRichTextObject* parent = nullptr,
                wxRichTextAttr* frameStyle = nullptr, long codeStart = 0, long codeEnd = 0,
                const wxColour& codeColour = wxColour());
    CodeRowText(const CodeRowText& other);

    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    // Nothing joins a row: text after it is no part of its code.
    bool CanMerge(wxRichTextObject*, wxRichTextDrawingContext&) const override { return false; }
    wxRichTextObject* Clone() const override { return new CodeRowText(*this); }
    // The code's bounds follow text deleted before or within it.
    bool DeleteRange(const wxRichTextRange& range) override;

    const wxColour& GetCodeColour() const { return codeColour_; }
    void SetCodeColour(const wxColour& colour) { codeColour_ = colour; }
    // Whether the character at `position` (of the whole text) is one of the code's.
    bool IsCodeAt(long position) const;

private:
    long codeStart_ = 0;
    long codeEnd_ = 0;
    wxColour codeColour_;

    wxDECLARE_DYNAMIC_CLASS(CodeRowText);
};
