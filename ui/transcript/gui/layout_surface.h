#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/richtext/richtextctrl.h>

// An off-screen surface to lay the transcript out on, measured as the window measures: the
// control's font and zoom, its buffer's drawing context, and the area its text fills.
class LayoutSurface {
    wxBitmap bitmap_{1, 1};

public:
    explicit LayoutSurface(wxRichTextCtrl& control)
        : dc(bitmap_), context(&control.GetBuffer()), available(Area(control))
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

    wxMemoryDC dc;
    wxRichTextDrawingContext context;
    wxRect available;
};
