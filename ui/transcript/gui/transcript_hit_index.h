// The text position under a point of the transcript, found by a binary search over the laid-out
// paragraphs instead of the toolkit's walk from the first one: pointer motion over a long
// transcript stays cheap. Answers as the control's own hit test does.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/gdicmn.h>

class wxRichTextCtrl;
class wxRichTextParagraph;

class TranscriptHitIndex {
public:
    TranscriptHitIndex();

    // The position under `point` (client coordinates) when the control's hit test would report
    // the point on text or before a line's start; -1 otherwise.
    int64_t TextPositionAt(wxRichTextCtrl& control, const wxPoint& point);

    // How often the paragraph list was collected (for tests).
    int GetRebuildCount() const { return rebuilds_; }

private:
    // Collects the shown paragraphs when the layout changed; false when the buffer can only be
    // searched by the control itself (not laid out, or paragraphs hidden for a staged layout).
    bool Refresh(wxRichTextCtrl& control);

    std::vector<wxRichTextParagraph*> paragraphs_;
    // The paragraph bottoms, ascending.
    std::vector<int> bottoms_;
    const void* buffer_ = nullptr;
    int layoutCount_ = -1;
    size_t childCount_ = 0;
    bool usable_ = false;
    int rebuilds_ = 0;
    wxBitmap surface_;
    wxMemoryDC dc_;
};
