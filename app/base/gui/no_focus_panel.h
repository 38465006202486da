// A panel that never takes the keyboard focus itself: separators, grips, scroll rails, indicators
// and boxes of labels. A plain panel without focusable children takes the focus itself, and Tab
// would stop on it with nothing to show; controls inside this one still take the focus.
#pragma once

#include <wx/panel.h>

class VtNoFocusPanel : public wxPanel {
public:
    explicit VtNoFocusPanel(wxWindow* parent, const wxSize& size = wxDefaultSize, long style = wxBORDER_NONE)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, size, style)
    {
        m_container.DisableSelfFocus();
    }
};
