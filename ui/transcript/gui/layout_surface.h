#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/richtext/richtextctrl.h>


class MeasuringDCImpl;

// A drawing context for measuring text only: it measures as the context it wraps does, and
// remembers what it measured, per font. Laying out a paragraph measures the same runs and the
// font's metrics many times, each measurement a text shaping pass.
class MeasuringDC : public wxDC {
public:
    explicit MeasuringDC(wxMemoryDC& target);
    // Measurements taken, and those answered from what was measured before.
    size_t Measured() const;
    size_t Remembered() const;
};

// An off-screen surface to lay the transcript out on, measured as the window measures: the
// control's font and zoom, its buffer's drawing context, and the area its text fills.
class LayoutSurface {
    wxBitmap bitmap_{1, 1};
    wxMemoryDC target_{bitmap_};

public:
    explicit LayoutSurface(wxRichTextCtrl& control)
        : dc(target_), context(&control.GetBuffer()), available(Area(control))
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
