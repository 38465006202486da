#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/richtext/richtextctrl.h>


class MeasuringDCImpl;

// What the layouts measured, kept from one layout to the next: the runs measured whole and their
// fonts' metrics (a streamed reply lays its last paragraph out again at every turn), and the
// widths of characters in each font, learnt two by two. Shaping a run of text costs a pass of the
// text shaper however short the run is, and a long line of alternating styles is thousands of
// short runs; the width of a character in simple scripts depends only on the character after it
// (kerning), so a run of them is summed from pairs measured once. A run holding a pair shaped
// together (a ligature) is measured whole.
class LayoutMeasures {
public:
    LayoutMeasures();
    ~LayoutMeasures();
    LayoutMeasures(const LayoutMeasures&) = delete;
    LayoutMeasures& operator=(const LayoutMeasures&) = delete;
    // Pairs measured so far, in all fonts.
    size_t PairCount() const;
    // Off, each layout measures its runs anew (for comparisons).
    bool keepRuns = true;

private:
    friend class MeasuringDCImpl;
    struct Memory;
    std::unique_ptr<Memory> memory_;
};

// A drawing context for measuring text only: it measures as the context it wraps does, and
// remembers what it measured, per font. Laying out a paragraph measures the same runs and the
// font's metrics many times, each measurement a text shaping pass. With `kept`, what it measures
// is kept there for the next context, and runs of simple scripts are summed from the character
// pairs it holds (at a scale of 1).
class MeasuringDC : public wxDC {
public:
    explicit MeasuringDC(wxMemoryDC& target, LayoutMeasures* kept = nullptr);
    // Measurements taken, and those answered from what was measured before.
    size_t Measured() const;
    size_t Remembered() const;
    // Measurements answered by summing character pairs.
    size_t Summed() const;
};

// An off-screen surface to lay the transcript out on, measured as the window measures: the
// control's font and zoom, its buffer's drawing context, and the area its text fills.
class LayoutSurface {
    wxBitmap bitmap_{1, 1};
    wxMemoryDC target_{bitmap_};

public:
    explicit LayoutSurface(wxRichTextCtrl& control, LayoutMeasures* kept = nullptr)
        : dc(target_, kept), context(&control.GetBuffer()), available(Area(control))
    {
        dc.SetFont(control.GetFont());
        dc.SetUserScale(control.GetScale(), control.GetScale());
    }

    // The area the text is laid out in; never empty, even for a window not shown yet.
    static wxRect Area(const wxRichTextCtrl& control)
    {
        wxRect area(control.GetUnscaledSize(control.GetClientSize()));
        if (area.width <= 0) area.width = 10;
        if (area.height <= 0) area.height = 10;
        return area;
    }

    MeasuringDC dc;
    wxRichTextDrawingContext context;
    wxRect available;
};
