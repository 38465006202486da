// ChatDisplayCtrl: writes at the end of the text. The toolkit's general write finds its place by
// walking every paragraph from the first, recomputes the ranges of the whole buffer and visits
// every paragraph to invalidate the changed one; placing the insertion point and removing text
// walk the same way. A streamed reply only ever writes at the end, so there the new text goes
// straight into the last paragraph and the ones added after it, the same objects and styles the
// general write makes, and only their ranges are updated: a write costs its own size and the
// last paragraph's, not the transcript's. Below unchanged paragraphs the touched ones are laid
// out alone as well. Anything else takes the toolkit's path.
#include <wx/richtext/richtextbuffer.h>
#include <wx/textfile.h>

#include <algorithm>
#include <vector>

#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/code_row_text.h"

namespace {

// The buffer's invalid range can only be cleared by a walk over every object; the member is
// reached through a derived class, the language's sanctioned way to a protected member.
struct InvalidRangeAccess : wxRichTextParagraphLayoutBox {
    static wxRichTextRange wxRichTextParagraphLayoutBox::*Member()
    {
        return &InvalidRangeAccess::m_invalidRange;
    }
};

// Under the per-turn budget, the rest follows in the next turn, after the input due meanwhile
// (the view is painted when an overdue paint holds the work back, or when it is done).
constexpr int kTailLayoutIntervalMs = 0;
// A removal reaching further up than this many paragraphs from the end takes the toolkit's path.
constexpr size_t kRemoveParagraphs = 64;

// The last paragraph, when the buffer ends in a plain one without a named or list style and
// its end is text.
wxRichTextParagraph* PlainLastParagraph(wxRichTextBuffer& buffer)
{
    wxRichTextObjectList::compatibility_iterator last = buffer.GetChildren().GetLast();
    if (!last) return nullptr;
    auto* para = wxDynamicCast(last->GetData(), wxRichTextParagraph);
    if (!para) return nullptr;
    const wxRichTextAttr& attr = para->GetAttributes();
    if (attr.HasParagraphStyleName() || attr.HasListStyleName() || attr.HasBulletStyle()) return nullptr;
    // The objects a write at the end meets: empty ones at the end and the last with text.
    for (auto node = para->GetChildren().GetLast(); node; node = node->GetPrevious()) {
        const wxRichTextObject* child = node->GetData();
        if (child->IsTopLevel() || child->IsFloating()) return nullptr;
        if (!child->IsEmpty()) break;
    }
    return para;
}

// The first of the objects at the end of `para` that start at `position` or later (null for none).
wxRichTextObjectList::compatibility_iterator ObjectsFrom(wxRichTextParagraph* para, long position)
{
    wxRichTextObjectList::compatibility_iterator first;
    for (auto node = para->GetChildren().GetLast(); node && node->GetData()->GetRange().GetStart() >= position;
         node = node->GetPrevious()) {
        first = node;
    }
    return first;
}

// The characters that end a paragraph or a line of one: text written as a run holds none.
wxString LineBreaks()
{
    return wxString(wxT("\n\r")) + wxRichTextLineBreakChar;
}

// The character part of `style`, the style a run written in it takes.
wxRichTextAttr CharacterStyle(const wxRichTextAttr& style)
{
    wxRichTextAttr paraStyle;
    wxRichTextAttr charStyle;
    wxRichTextSplitParaCharStyles(style, paraStyle, charStyle);
    return charStyle;
}

}  // namespace

wxRichTextParagraph* ChatDisplayCtrl::AppendTarget()
{
    // Unfrozen, the toolkit lays out and repaints after every write: that path stays its own.
    if (!appendFastPath || !IsFrozen()) return nullptr;
    wxRichTextBuffer& buffer = GetBuffer();
    if (GetFocusObject() != &buffer || !buffer.SuppressingUndo() || buffer.BatchingUndo() ||
        buffer.GetStyleSheet() != nullptr) {
        return nullptr;
    }
    const wxRichTextAttr& style = buffer.GetDefaultStyle();
    if (style.HasParagraphStyleName() || style.HasCharacterStyleName() || style.HasListStyleName()) {
        return nullptr;
    }
    wxRichTextParagraph* para = PlainLastParagraph(buffer);
    if (!para || para->GetRange().GetEnd() != buffer.GetOwnRange().GetEnd()) return nullptr;
    return para;
}

void ChatDisplayCtrl::UpdateTailRanges(wxRichTextParagraph* from, wxRichTextObject* firstChanged)
{
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& children = buffer.GetChildren();
    auto node = children.GetLast();
    while (node && node->GetData() != from) node = node->GetPrevious();
    if (!node) return;
    long end = from->GetRange().GetStart();
    if (firstChanged) {
        // The objects before `firstChanged` kept their ranges: only the ones from it on, and
        // the paragraph's end after them, are computed again.
        wxRichTextObjectList& objects = from->GetChildren();
        auto inner = objects.GetLast();
        while (inner && inner->GetData() != firstChanged) inner = inner->GetPrevious();
        if (!inner) return UpdateTailRanges(from, nullptr);
        long current = inner->GetPrevious() ? inner->GetPrevious()->GetData()->GetRange().GetEnd() + 1
                                            : from->GetRange().GetStart();
        long last = current - 1;
        for (; inner; inner = inner->GetNext()) {
            inner->GetData()->CalculateRange(current, last);
            current = last + 1;
        }
        // A paragraph's range ends with its line break, one past its last object.
        end = last + 1;
        from->SetRange(wxRichTextRange(from->GetRange().GetStart(), end));
        node = node->GetNext();
    }
    long current = end + (firstChanged ? 1 : 0);
    for (; node; node = node->GetNext()) {
        node->GetData()->CalculateRange(current, end);
        current = end + 1;
    }
    buffer.SetOwnRange(wxRichTextRange(0, end));
}

void ChatDisplayCtrl::InvalidateTail(const wxRichTextRange& range)
{
    wxRichTextBuffer& buffer = GetBuffer();
    for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
        auto* para = static_cast<wxRichTextCompositeObject*>(node->GetData());
        if (para->GetRange().GetEnd() < range.GetStart()) break;
        // What the paragraph's own invalidation does, visiting only the objects at the end
        // instead of every object of a long line.
        para->wxRichTextObject::Invalidate(range);
        for (auto inner = para->GetChildren().GetLast(); inner; inner = inner->GetPrevious()) {
            wxRichTextObject* child = inner->GetData();
            if (child->GetRange().GetEnd() < range.GetStart()) break;
            if (child->GetRange().IsOutside(range)) continue;
            child->Invalidate(child->IsTopLevel() ? wxRICHTEXT_ALL : range);
        }
    }
    // The buffer itself, without the walk over every paragraph its own invalidation makes.
    buffer.wxRichTextObject::Invalidate(range);
    buffer.DoInvalidate(range);
}

bool ChatDisplayCtrl::WriteAtEnd(const wxString& value)
{
    if (value.empty()) return false;
    wxRichTextParagraph* para = AppendTarget();
    if (!para || GetCaretPosition() + 1 != para->GetRange().GetEnd()) return false;
    wxRichTextBuffer& buffer = GetBuffer();
    const wxString text = wxTextFile::Translate(value, wxTextFileType_Unix);
    const long position = para->GetRange().GetEnd();
    const long paraStart = para->GetRange().GetStart();
    if (text.find_first_of(wxString(wxT('\n')) + wxRichTextLineBreakChar) == wxString::npos)
        return AppendRun(para, text);

    // The new text as the toolkit shapes it: new paragraphs in the last one's paragraph style,
    // characters in the default style.
    wxRichTextParagraphLayoutBox fragment;
    fragment.SetDefaultStyle(buffer.GetDefaultStyle());
    fragment.SetBasicStyle(buffer.GetBasicStyle());
    wxRichTextAttr paraAttr = para->GetAttributes();
    fragment.AddParagraphs(text, paraAttr.IsDefault() ? nullptr : &paraAttr);
    const bool partial = text.Last() != wxT('\n');
    wxRichTextObjectList& pieces = fragment.GetChildren();
    if (pieces.IsEmpty()) return false;
    auto* firstPara = wxDynamicCast(pieces.GetFirst()->GetData(), wxRichTextParagraph);
    if (!firstPara) return false;

    // Empty objects at the end of the paragraph start at the insertion point: the new text goes
    // before them, and a new last paragraph takes them along.
    wxRichTextObjectList& objects = para->GetChildren();
    wxRichTextObjectList::compatibility_iterator split = ObjectsFrom(para, position);
    wxRichTextObject* firstChanged = nullptr;
    if (partial && pieces.GetCount() == 1) {
        for (wxRichTextObject* object : firstPara->GetChildren()) {
            // In front of the node in hand: the toolkit's insertion would search for it.
            wxRichTextObject* placed = PlaceRun(para, object->Clone(), split);
            if (!firstChanged) firstChanged = placed;
        }
    } else {
        std::vector<wxRichTextObject*> saved;
        while (split) {
            auto next = split->GetNext();
            saved.push_back(split->GetData());
            objects.Erase(split);
            split = next;
        }
        const wxRichTextAttr originalAttr = para->GetAttributes();
        const bool keepFirstStyle =
            (fragment.GetAttributes().GetFlags() & wxTEXT_ATTR_KEEP_FIRST_PARA_STYLE) != 0;
        if (!keepFirstStyle) para->SetAttributes(firstPara->GetAttributes());
        // Character attributes meant for an empty new paragraph.
        wxRichTextAttr emptyParagraphAttributes;
        wxRichTextObjectList& firstObjects = firstPara->GetChildren();
        if (firstObjects.GetCount() == 1 && firstObjects.GetFirst()->GetData()->IsEmpty()) {
            emptyParagraphAttributes = firstObjects.GetFirst()->GetData()->GetAttributes();
        }
        for (wxRichTextObject* object : firstObjects) {
            wxRichTextObject* placed = PlaceRun(para, object->Clone(), {});
            if (!firstChanged) firstChanged = placed;
        }
        wxRichTextParagraph* finalPara = para;
        auto next = pieces.GetFirst()->GetNext();
        const bool needExtraPara = !next || !partial;
        for (; next; next = next->GetNext()) {
            finalPara = static_cast<wxRichTextParagraph*>(next->GetData()->Clone());
            buffer.AppendChild(finalPara);
        }
        if (needExtraPara) {
            finalPara = new wxRichTextParagraph;
            buffer.AppendChild(finalPara);
        }
        for (wxRichTextObject* object : saved) finalPara->AppendChild(object);
        if (finalPara->GetChildCount() == 0) {
            auto* empty = new wxRichTextPlainText(wxEmptyString);
            empty->SetAttributes(emptyParagraphAttributes);
            finalPara->AppendChild(empty);
        }
        if (keepFirstStyle) {
            finalPara->SetAttributes(firstPara->GetAttributes());
        } else if (finalPara != para) {
            finalPara->SetAttributes(originalAttr);
        }
    }
    UpdateTailRanges(para, firstChanged);
    // The end of the last piece is not new text. The character before the new text is laid out
    // again with it, unless it ends the paragraph before (a paragraph after a long one would
    // otherwise lay that one out again).
    const long length = fragment.GetOwnRange().GetLength() - 1;
    InvalidateTail(wxRichTextRange(std::max(paraStart, position - 1), position + length - 1));
    // The caret goes where the toolkit puts it: before the last new paragraph when that one is
    // empty, at the end otherwise.
    long caret = position + length;
    if (partial) {
        --caret;
    } else if (pieces.GetCount() > 1 && pieces.GetLast()->GetData()->GetRange().GetLength() == 1) {
        --caret;
    }
    SetCaretPosition(caret);
    wxTextCtrl::SendTextUpdatedEvent(this);
    return true;
}

wxRichTextPlainText* ChatDisplayCtrl::NewRun(wxRichTextParagraph* para, const wxString& text,
                                             wxRichTextObjectList::compatibility_iterator before)
{
    // The object the toolkit's write makes of text without a break: one run in the character
    // part of the default style. Made directly, without the paragraphs it makes and copies from.
    wxRichTextAttr charStyle = CharacterStyle(GetBuffer().GetDefaultStyle());
    return static_cast<wxRichTextPlainText*>(PlaceRun(para, new wxRichTextPlainText(text, para, &charStyle), before));
}

wxRichTextObject* ChatDisplayCtrl::PlaceRun(wxRichTextParagraph* para, wxRichTextObject* run,
                                            wxRichTextObjectList::compatibility_iterator before)
{
    wxRichTextObjectList& objects = para->GetChildren();
    // In front of the empty objects at the end, which start at the insertion point.
    const auto previous = before ? before->GetPrevious() : objects.GetLast();
    wxRichTextObject* into = previous ? previous->GetData() : nullptr;
    // The merge of the layout (Defragment), asked of the same objects: a run with text joins the
    // one before it only where both are plain text of one style. A run with properties (marked
    // after it was written, as a speaker's break-only space is) keeps what follows apart.
    wxRichTextDrawingContext context(&GetBuffer());
    if (into && !into->IsEmpty() && !run->IsEmpty() && into->GetClassInfo() == wxCLASSINFO(wxRichTextPlainText) &&
        run->GetClassInfo() == wxCLASSINFO(wxRichTextPlainText) &&
        into->GetProperties().GetCount() == 0 && run->GetProperties().GetCount() == 0 &&
        into->CanMerge(run, context) && into->Merge(run, context)) {
        delete run;
        return into;
    }
    // An empty run after text (the first piece of a write that begins with a line break) is one
    // the layout removes: it is not put in.
    if (into && !into->IsEmpty() && wxDynamicCast(into, wxRichTextPlainText) && run->IsEmpty() &&
        run->GetClassInfo() == wxCLASSINFO(wxRichTextPlainText) && run->GetProperties().GetCount() == 0) {
        delete run;
        return into;
    }
    run->SetParent(para);
    if (before) {
        objects.Insert(before, run);
    } else {
        para->AppendChild(run);
    }
    return run;
}

void ChatDisplayCtrl::FinishAppend(wxRichTextParagraph* para, wxRichTextObject* first, long position, long length)
{
    UpdateTailRanges(para, first);
    InvalidateTail(wxRichTextRange(std::max(para->GetRange().GetStart(), position - 1), position + length - 1));
    // The caret goes where the toolkit puts it: at the end of the new text.
    SetCaretPosition(position + length - 1);
    wxTextCtrl::SendTextUpdatedEvent(this);
}

bool ChatDisplayCtrl::AppendRun(wxRichTextParagraph* para, const wxString& text)
{
    const long position = para->GetRange().GetEnd();
    wxRichTextPlainText* run = NewRun(para, text, ObjectsFrom(para, position));
    FinishAppend(para, run, position, static_cast<long>(text.length()));
    return true;
}

bool ChatDisplayCtrl::AppendRuns(const std::vector<TranscriptPiece>& runs)
{
    const wxString breaks = LineBreaks();
    if (runs.empty() || std::any_of(runs.begin(), runs.end(), [&](const TranscriptPiece& piece) {
            return piece.text.empty() || piece.text.find_first_of(breaks) != wxString::npos;
        })) {
        return false;
    }
    wxRichTextParagraph* para = AppendTarget();
    if (!para || GetCaretPosition() + 1 != para->GetRange().GetEnd()) return false;
    runsMerged_ = false;
    const long position = para->GetRange().GetEnd();
    const auto before = ObjectsFrom(para, position);
    wxRichTextObject* first = nullptr;
    long length = 0;
    for (const TranscriptPiece& piece : runs) {
        BeginStyle(piece.attr);
        wxRichTextPlainText* run = NewRun(para, piece.text, before);
        EndStyle();
        if (!first) first = run;
        length += static_cast<long>(piece.text.length());
    }
    FinishAppend(para, first, position, length);
    return true;
}

bool ChatDisplayCtrl::AppendCodeRow(const wxString& row, long codeStart, long codeEnd, const wxColour& codeColour)
{
    if (!codeRowRuns || row.empty() || row.find_first_of(LineBreaks()) != wxString::npos) return false;
    wxRichTextParagraph* para = AppendTarget();
    if (!para || GetCaretPosition() + 1 != para->GetRange().GetEnd()) return false;
    runsMerged_ = false;
    const long position = para->GetRange().GetEnd();
    wxRichTextAttr charStyle = CharacterStyle(GetBuffer().GetDefaultStyle());
    wxRichTextObject* run =
        PlaceRun(para, new CodeRowText(row, para, &charStyle, codeStart, codeEnd, codeColour), ObjectsFrom(para, position));
    FinishAppend(para, run, position, static_cast<long>(row.length()));
    return true;
}

bool ChatDisplayCtrl::GetStyle(long position, wxRichTextAttr& style)
{
    if (!wxRichTextCtrl::GetStyle(position, style)) return false;
    const auto* row = wxDynamicCast(GetBuffer().GetLeafObjectAtPosition(position), CodeRowText);
    if (row && row->IsCodeAt(position)) style.SetTextColour(row->GetCodeColour());
    return true;
}

bool ChatDisplayCtrl::GetStyle(long position, wxTextAttr& style)
{
    wxRichTextAttr attr;
    if (!GetStyle(position, attr)) return false;
    style = attr;
    return true;
}

void ChatDisplayCtrl::WriteText(const wxString& text)
{
    runsMerged_ = false;
    if (WriteAtEnd(text)) return;
    ForgetRevealBoundary();
    wxRichTextCtrl::WriteText(text);
}

void ChatDisplayCtrl::ShowStyleAt(wxRichTextParagraph* para, long position)
{
    // The default style becomes the style of the character before `position` (or, at the start
    // of the paragraph, of what follows it): here an object of `para`.
    const long end = para->GetRange().GetEnd();
    const long at = position == para->GetRange().GetStart() ? position : position - 1;
    wxRichTextObject* leaf = nullptr;
    // Searched from the end, where the caret mostly is: ranges ascend and do not overlap.
    for (auto node = para->GetChildren().GetLast(); node; node = node->GetPrevious()) {
        const wxRichTextRange range = node->GetData()->GetRange();
        if (range.Contains(at)) {
            leaf = node->GetData();
            break;
        }
        if (range.GetEnd() < at && range.GetLength() > 0) break;
    }
    if (!leaf && at == end && para->GetChildCount() > 0) leaf = para->GetChildren().GetLast()->GetData();
    if (leaf) SetAndShowDefaultStyle(leaf->GetAttributes());
}

void ChatDisplayCtrl::SetInsertionPoint(long pos)
{
    wxRichTextParagraph* para = AppendTarget();
    if (!para || pos != para->GetRange().GetEnd()) {
        wxRichTextCtrl::SetInsertionPoint(pos);
        return;
    }
    SelectNone();
    SetCaretPosition(pos - 1, true);
    PositionCaret();
    ShowStyleAt(para, pos);
}

namespace {

// Whether the toolkit's deletion of `range` treats `child` as CutParagraph does: not for nested
// boxes, nor for an object the range cuts that is not text.
bool PlainlyDeleted(const wxRichTextObject* child, const wxRichTextRange& range)
{
    const wxRichTextRange own = child->GetRange();
    if (own.IsOutside(range)) return true;
    const bool whole = range.GetStart() <= own.GetStart() && range.GetEnd() >= own.GetEnd();
    return !child->IsComposite() && !child->IsTopLevel() && !child->IsFloating() &&
           (whole || wxDynamicCast(child, wxRichTextPlainText));
}

// Deletes what of `range` lies in `para`, as the toolkit's deletion does: the objects within it
// go, text reaching into it is cut, and empty objects it touches go too.
void CutParagraph(wxRichTextParagraph* para, const wxRichTextRange& range)
{
    wxRichTextObjectList& objects = para->GetChildren();
    // From the end: a long paragraph's objects before the range are not visited.
    for (auto node = objects.GetLast(); node;) {
        auto previous = node->GetPrevious();
        wxRichTextObject* child = node->GetData();
        const wxRichTextRange own = child->GetRange();
        if (own.GetEnd() < range.GetStart() && own.GetLength() > 0) break;
        if (!own.IsOutside(range)) {
            child->DeleteRange(range);
            if (child->IsEmpty() || (range.GetStart() <= own.GetStart() && range.GetEnd() >= own.GetEnd())) {
                objects.Erase(node);
                delete child;
            }
        }
        node = previous;
    }
}

}  // namespace

bool ChatDisplayCtrl::RemoveAtEnd(long from, long to)
{
    wxRichTextParagraph* lastPara = AppendTarget();
    if (!lastPara || from < 0 || from >= to || to > lastPara->GetRange().GetEnd()) return false;
    const wxRichTextRange range(from, to - 1);
    wxRichTextObjectList& paragraphs = GetBuffer().GetChildren();
    // The paragraphs from the one holding `from` to the end: plain ones, and only a few.
    wxRichTextObjectList::compatibility_iterator firstNode;
    size_t count = 0;
    for (auto node = paragraphs.GetLast(); node; node = node->GetPrevious()) {
        auto* para = wxDynamicCast(node->GetData(), wxRichTextParagraph);
        if (!para || ++count > kRemoveParagraphs) return false;
        const wxRichTextAttr& attr = para->GetAttributes();
        if (attr.HasParagraphStyleName() || attr.HasListStyleName() || attr.HasBulletStyle()) return false;
        if (para->GetRange().GetStart() <= from) {
            firstNode = node;
            break;
        }
    }
    if (!firstNode) return false;
    // Everything is checked before anything changes.
    for (auto node = firstNode; node; node = node->GetNext()) {
        wxRichTextObject* para = node->GetData();
        if (para->GetRange().GetStart() > range.GetEnd()) break;
        for (const wxRichTextObject* child : static_cast<wxRichTextParagraph*>(para)->GetChildren()) {
            if (!PlainlyDeleted(child, range)) return false;
        }
    }
    const long slotStart = firstNode->GetData()->GetRange().GetStart();
    const auto above = firstNode->GetPrevious();

    // The toolkit's deletion, over these paragraphs only: a paragraph within the range goes, and
    // where the range takes a paragraph's end, the paragraph after it joins the first one kept,
    // in the joined paragraph's style (the first one's when only its end went).
    wxRichTextParagraph* firstPara = nullptr;
    for (auto node = firstNode; node;) {
        auto next = node->GetNext();
        auto* para = static_cast<wxRichTextParagraph*>(node->GetData());
        const wxRichTextRange own = para->GetRange();
        if (own.IsOutside(range)) {
            node = next;
            continue;
        }
        const wxRichTextAttr ownAttr = para->GetAttributes();
        CutParagraph(para, range);
        if (range.GetStart() <= own.GetStart() && range.GetEnd() >= own.GetEnd()) {
            paragraphs.Erase(node);
            delete para;
            para = nullptr;
        } else if (!firstPara) {
            firstPara = para;
        }
        if (range.GetEnd() <= own.GetEnd()) {
            wxRichTextObjectList::compatibility_iterator joinedNode;
            if (range.GetEnd() < own.GetEnd() && para) {
                joinedNode = node;
            } else {
                joinedNode = next;
            }
            auto* joined = joinedNode ? static_cast<wxRichTextParagraph*>(joinedNode->GetData()) : nullptr;
            if (firstPara && joined && joined != firstPara) {
                const wxRichTextAttr joinedAttr =
                    range.GetStart() == range.GetEnd() && range.GetStart() == own.GetEnd() ? ownAttr
                                                                                          : joined->GetAttributes();
                wxRichTextObjectList& moved = joined->GetChildren();
                while (auto inner = moved.GetFirst()) {
                    firstPara->AppendChild(inner->GetData());
                    moved.Erase(inner);
                }
                paragraphs.Erase(joinedNode);
                delete joined;
                if (firstPara->GetChildren().IsEmpty()) firstPara->AppendChild(new wxRichTextPlainText(wxEmptyString));
                firstPara->SetAttributes(joinedAttr);
            } else if (firstPara && firstPara->GetChildren().IsEmpty()) {
                firstPara->AppendChild(new wxRichTextPlainText(wxEmptyString));
            }
            break;
        }
        node = next;
    }
    SelectNone();
    // The paragraph now in the first one's place starts where it did.
    auto* kept = static_cast<wxRichTextParagraph*>((above ? above->GetNext() : paragraphs.GetFirst())->GetData());
    kept->SetRange(wxRichTextRange(slotStart, kept->GetRange().GetEnd()));
    UpdateTailRanges(kept);
    InvalidateTail(wxRichTextRange(from, from));
    SetCaretPosition(from - 1);
    wxRichTextParagraph* at = kept;
    for (auto node = paragraphs.GetLast(); node; node = node->GetPrevious()) {
        if (node->GetData()->GetRange().GetStart() <= from) {
            at = static_cast<wxRichTextParagraph*>(node->GetData());
            break;
        }
    }
    ShowStyleAt(at, from);
    wxTextCtrl::SendTextUpdatedEvent(this);
    return true;
}

// --- Layout of the growing tail ---

void ChatDisplayCtrl::RememberLaidOutSize(const wxRichTextObject* last)
{
    wxRichTextBuffer& buffer = GetBuffer();
    if (!last) {
        auto node = buffer.GetChildren().GetLast();
        if (!node) {
            tailBottom_ = -1;
            return;
        }
        last = node->GetData();
    }
    tailBottom_ = last->GetPosition().y + last->GetCachedSize().y;
    laidOutSize_ = buffer.GetCachedSize();
    laidOutMinSize_ = buffer.GetMinSize();
    laidOutMaxSize_ = buffer.GetMaxSize();
}

bool ChatDisplayCtrl::LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& available)
{
    wxRichTextBuffer& buffer = GetBuffer();
    if (!appendFastPath || tailBottom_ < 0 || stagedHidden_ > 0 || bubblesDirty_ ||
        available.width != layoutWidthCache) {
        return false;
    }
    const wxRichTextRange invalid = buffer.GetInvalidRange();
    // Bubbles in the touched paragraphs are collected again after their layout.
    const bool bubblesInTail = TouchesBubble(invalid);
    if (bubblesInTail && GetScale() != 1.0) return false;
    // The paragraphs the changes touched, found from the end; the one before them stays.
    wxRichTextObjectList::compatibility_iterator first;
    for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
        if (node->GetData()->GetRange().GetEnd() < invalid.GetStart()) break;
        auto* para = wxDynamicCast(node->GetData(), wxRichTextParagraph);
        if (!para || !para->IsShown()) return false;
        first = node;
    }
    if (!first || !first->GetPrevious()) return false;
    auto* before = wxDynamicCast(first->GetPrevious()->GetData(), wxRichTextParagraph);
    if (!before || !before->IsShown() || before->GetLines().empty()) return false;
    // A bubble reaching from the text above into the touched paragraphs is measured whole.
    if (bubblesInTail && SameBubble(before, first->GetData())) return false;

    const int oldBottom = tailBottom_;
    wxRect space = buffer.GetAvailableContentArea(dc, context, available);
    space.y = before->GetPosition().y + before->GetCachedSize().y;
    const int style = wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT;
    int width = laidOutSize_.x;
    // The first paragraph left for a later turn, if any.
    wxRichTextObjectList::compatibility_iterator stop;
    for (auto node = first; node; node = node->GetNext()) {
        if (layoutBudgeted_ && !bubblesInTail && node != first &&
            std::chrono::steady_clock::now() > layoutDeadline_) {
            stop = node;
            break;
        }
        auto* para = static_cast<wxRichTextParagraph*>(node->GetData());
        // Runs of equal style written apart are merged; a merged run keeps the range of its
        // first part, so the paragraph's own ranges are set again (its length stays).
        para->Defragment(context);
        long end = 0;
        para->CalculateRange(para->GetRange().GetStart(), end);
        para->LayoutToBestSize(dc, context, &buffer, buffer.GetAttributes(), para->GetAttributes(), space,
                               available, style);
        space.y += para->GetCachedSize().y;
        width = std::max(width, para->GetCachedSize().x);
    }
    if (width != laidOutSize_.x) return false;
    ++layoutCount_;
    ++tailLayoutCount_;
    const int grown = space.y - oldBottom;
    buffer.SetCachedSize(wxSize(laidOutSize_.x, laidOutSize_.y + grown));
    buffer.SetMinSize(wxSize(laidOutMinSize_.x, laidOutMinSize_.y + grown));
    buffer.SetMaxSize(wxSize(laidOutMaxSize_.x, laidOutMaxSize_.y + grown));
    if (bubblesInTail) {
        const int tailTop = before->GetPosition().y + before->GetCachedSize().y;
        userBubbles_.erase(std::partition_point(userBubbles_.begin(), userBubbles_.end(),
                                                [&](const UserBubbleBounds& b) { return b.y < tailTop; }),
                           userBubbles_.end());
        CollectBubbles(first, nullptr, userBubbles_);
        FinishBubbleList(userBubbles_);
    }
    if (stop) {
        // The rest stays invalid, from its first paragraph on, for the next turn.
        tailPendingFrom_ = stop->GetData()->GetRange().GetStart();
        GetBuffer().*InvalidRangeAccess::Member() = wxRichTextRange(tailPendingFrom_, buffer.GetOwnRange().GetEnd());
        RememberLaidOutSize(stop->GetPrevious()->GetData());
        tailLayoutTimer_.StartOnce(kTailLayoutIntervalMs);
        return true;
    }
    // Only the touched paragraphs were invalidated, and laying them out validated them.
    MarkInvalidLaidOut();
    RememberLaidOutSize();
    return true;
}

void ChatDisplayCtrl::MarkInvalidLaidOut()
{
    GetBuffer().*InvalidRangeAccess::Member() = wxRICHTEXT_NONE;
}

void ChatDisplayCtrl::ShiftWaitingTail(long delta)
{
    wxRichTextRange& invalid = GetBuffer().*InvalidRangeAccess::Member();
    invalid = wxRichTextRange(invalid.GetStart() + delta, invalid.GetEnd() + delta);
    if (tailPendingFrom_ >= 0) tailPendingFrom_ += delta;
}

void ChatDisplayCtrl::WaitFrom(long from, long delta)
{
    wxRichTextRange& invalid = GetBuffer().*InvalidRangeAccess::Member();
    invalid = wxRichTextRange(from, invalid.GetEnd() + delta);
    if (tailPendingFrom_ >= 0) tailPendingFrom_ = std::min(tailPendingFrom_, from);
}
