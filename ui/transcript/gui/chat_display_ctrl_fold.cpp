// ChatDisplayCtrl: folding a long replay. Every write into the rich-text buffer recomputes the
// ranges of all its paragraphs and searches them for the insertion point, so writing a whole
// saved chat one message at a time would be quadratic. While the control is frozen the
// paragraphs already written are moved aside and one placeholder paragraph of the same length
// keeps every later position where it belongs; they are put back in one step before anything
// lays out, removes or clears the text.
#include <algorithm>
#include <vector>

#include <wx/richtext/richtextbuffer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

// Paragraphs written since the last fold before the next fold is worth its walk.
constexpr size_t kFoldParagraphs = 48;

// The content of a placeholder: counts as `length` characters without holding them, so making
// and merging placeholders costs nothing per character. It is never laid out or drawn (every
// fold is undone first); read as text it is blanks.
class FoldSpan : public wxRichTextObject {
public:
    FoldSpan(wxRichTextObject* parent, long length) : wxRichTextObject(parent), length_(length) {}

    bool Draw(wxDC&, wxRichTextDrawingContext&, const wxRichTextRange&, const wxRichTextSelection&,
              const wxRect&, int, int) override
    {
        return true;
    }
    bool Layout(wxDC&, wxRichTextDrawingContext&, const wxRect&, const wxRect&, int) override
    {
        SetCachedSize(wxSize(0, 0));
        return true;
    }
    bool GetRangeSize(const wxRichTextRange&, wxSize& size, int& descent, wxDC&, wxRichTextDrawingContext&,
                      int, const wxPoint&, const wxSize&, wxArrayInt*) const override
    {
        size = wxSize(0, 0);
        descent = 0;
        return true;
    }
    wxRichTextObject* Clone() const override { return new FoldSpan(nullptr, length_); }
    void CalculateRange(long start, long& end) override
    {
        end = start + std::max(length_, 1L) - 1;
        m_range.SetRange(start, end);
    }
    wxString GetTextForRange(const wxRichTextRange& range) const override
    {
        const long from = std::max(range.GetStart(), m_range.GetStart());
        const long to = std::min(range.GetEnd(), m_range.GetEnd());
        return to < from ? wxString() : wxString(static_cast<size_t>(to - from + 1), ' ');
    }

private:
    long length_;
};

// A paragraph standing in for `length` characters (a paragraph of n characters spans n + 1
// positions: its line break counts).
wxRichTextParagraph* NewPlaceholder(wxRichTextBuffer& buffer, long length)
{
    auto* placeholder = new wxRichTextParagraph(&buffer);
    placeholder->AppendChild(new FoldSpan(placeholder, length));
    return placeholder;
}

}  // namespace

void ChatDisplayCtrl::FoldWrittenParagraphs(int64_t fromPosition)
{
    if (!IsFrozen() || foldRefused_) return;
    ForgetRevealBoundary();
    runsMerged_ = false;
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& children = buffer.GetChildren();
    wxRichTextObjectList::compatibility_iterator last = children.GetLast();
    if (!last) return;
    // The last paragraph is still being written into: it stays.
    const wxRichTextObject* previousPlaceholder = folds_.empty() ? nullptr : folds_.back().placeholder;
    std::vector<wxRichTextObjectList::compatibility_iterator> nodes;
    for (auto node = last->GetPrevious(); node; node = node->GetPrevious()) {
        const wxRichTextObject* child = node->GetData();
        if (child == previousPlaceholder || child->GetRange().GetStart() < fromPosition) break;
        nodes.push_back(node);
    }
    if (nodes.size() < kFoldParagraphs) return;
    std::reverse(nodes.begin(), nodes.end());
    // These paragraphs are written for good: their runs of equal style are merged now, in the
    // turn that wrote them, instead of in one pass over the whole replay before its layout.
    wxRichTextDrawingContext context(&buffer);
    for (const auto& node : nodes) {
        auto* paragraph = static_cast<wxRichTextCompositeObject*>(node->GetData());
        paragraph->Defragment(context);
        long paragraphEnd = 0;
        paragraph->CalculateRange(paragraph->GetRange().GetStart(), paragraphEnd);
    }
    const long start = nodes.front()->GetData()->GetRange().GetStart();
    const long end = nodes.back()->GetData()->GetRange().GetEnd();
    auto* placeholder = NewPlaceholder(buffer, end - start);
    children.Insert(nodes.front(), placeholder);
    Fold fold;
    fold.placeholder = placeholder;
    fold.paragraphs.reserve(nodes.size());
    for (const auto& node : nodes) {
        fold.paragraphs.push_back(node->GetData());
        children.Erase(node);
    }
    folds_.push_back(std::move(fold));
    foldedEnd_ = end;
    buffer.UpdateRanges();
    // Neighbouring folds of similar size become one, so the placeholders stay few (a write
    // still walks every one of them).
    while (folds_.size() >= 2 &&
           folds_.back().paragraphs.size() >= folds_[folds_.size() - 2].paragraphs.size() &&
           MergeLastFolds()) {
    }
    placeholder = folds_.back().placeholder;
    buffer.UpdateRanges();
    if (placeholder->GetRange().GetEnd() != end) {
        // The placeholder would move later text: this control writes unfolded from now on.
        UnfoldParagraphs();
        foldRefused_ = true;
    }
}

bool ChatDisplayCtrl::MergeLastFolds()
{
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& children = buffer.GetChildren();
    Fold later = std::move(folds_.back());
    folds_.pop_back();
    Fold& earlier = folds_.back();
    // Both placeholders sit together just before the paragraph being written.
    wxRichTextObjectList::compatibility_iterator laterNode;
    for (auto node = children.GetLast(); node; node = node->GetPrevious()) {
        if (node->GetData() == later.placeholder) {
            laterNode = node;
            break;
        }
    }
    wxRichTextObjectList::compatibility_iterator earlierNode;
    if (laterNode) earlierNode = laterNode->GetPrevious();
    if (!earlierNode || earlierNode->GetData() != earlier.placeholder) {
        folds_.push_back(std::move(later));
        return false;
    }
    const long start = earlier.placeholder->GetRange().GetStart();
    const long end = later.placeholder->GetRange().GetEnd();
    auto* placeholder = NewPlaceholder(buffer, end - start);
    children.Insert(earlierNode, placeholder);
    children.Erase(earlierNode);
    children.Erase(laterNode);
    delete earlier.placeholder;
    delete later.placeholder;
    earlier.placeholder = placeholder;
    earlier.paragraphs.insert(earlier.paragraphs.end(), later.paragraphs.begin(), later.paragraphs.end());
    // The new placeholder's range is set by the caller's range update.
    placeholder->SetRange(wxRichTextRange(start, end));
    return true;
}

void ChatDisplayCtrl::UnfoldParagraphs()
{
    if (folds_.empty()) return;
    ForgetRevealBoundary();
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& children = buffer.GetChildren();
    // The placeholders are in the buffer in the order they were made.
    size_t next = 0;
    long invalidFrom = -1;
    for (auto node = children.GetFirst(); node && next < folds_.size();) {
        auto following = node->GetNext();
        Fold& fold = folds_[next];
        if (node->GetData() == fold.placeholder) {
            if (invalidFrom < 0) invalidFrom = fold.placeholder->GetRange().GetStart();
            for (wxRichTextObject* paragraph : fold.paragraphs) children.Insert(node, paragraph);
            fold.paragraphs.clear();
            children.Erase(node);
            delete fold.placeholder;
            ++next;
        }
        node = following;
    }
    DropFolds();
    buffer.UpdateRanges();
    if (invalidFrom >= 0) buffer.Invalidate(wxRichTextRange(invalidFrom, buffer.GetOwnRange().GetEnd()));
}

void ChatDisplayCtrl::UnfoldForLayout()
{
    if (folds_.empty()) return;
    // The folded paragraphs were merged when they were folded: only those written after them.
    const long unmergedFrom = foldedEnd_ + 1;
    UnfoldParagraphs();
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextDrawingContext context(&buffer);
    const wxRichTextRange invalid = buffer.GetInvalidRange(true);
    const wxRichTextRange unmerged(std::max(unmergedFrom, invalid.GetStart()), invalid.GetEnd());
    if (invalid.GetStart() < 0) {
        buffer.Defragment(context, invalid);
        buffer.UpdateRanges();
    } else if (unmerged.GetStart() <= unmerged.GetEnd()) {
        buffer.Defragment(context, unmerged);
        wxRichTextParagraph* first = buffer.GetParagraphAtPosition(unmerged.GetStart());
        if (first) {
            UpdateTailRanges(first);
        } else {
            buffer.UpdateRanges();
        }
    }
    mergedInvalid_ = buffer.GetInvalidRange();
    mergedLength_ = GetLastPosition();
    runsMerged_ = true;
}

void ChatDisplayCtrl::DropFolds()
{
    // Paragraphs whose placeholder is gone were cleared with it.
    for (Fold& fold : folds_) {
        for (wxRichTextObject* paragraph : fold.paragraphs) delete paragraph;
    }
    folds_.clear();
    foldedEnd_ = -1;
}

void ChatDisplayCtrl::Clear()
{
    runsMerged_ = false;
    ForgetRevealBoundary();
    DropFolds();
    wxRichTextCtrl::Clear();
}

void ChatDisplayCtrl::Remove(long from, long to)
{
    runsMerged_ = false;
    ForgetRevealBoundary();
    if (!folds_.empty() && from <= foldedEnd_) UnfoldParagraphs();
    if (RemoveAtEnd(from, to)) return;
    wxRichTextCtrl::Remove(from, to);
}
