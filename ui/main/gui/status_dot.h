// The status dot of the model pill: a painted circle in the active or the idle colour. Its
// owners (model binding, conversation management) write `active` and repaint it, hence a small
// library of its own below them.
#pragma once

#include <wx/panel.h>

#include <cstdint>

#include "app/base/gui/no_focus_panel.h"

class wxDC;

// A painted circle: `activeColour` while `active`, else `idleColour`. Owners write `active`
// and call Refresh.
class StatusDot : public VtNoFocusPanel {
public:
    StatusDot(wxWindow* parent, int32_t diameter);
    ~StatusDot() override;

    void OnPaint(wxPaintEvent& event);
    // Draws the dot into any device context (the paint handler uses a buffered one).
    void Draw(wxDC& dc);

    bool active = true;
    int32_t diameter = 0;
    wxColour activeColour{94, 181, 247};
    wxColour idleColour{109, 127, 142};
};
