// A panel that is drawn but never takes the keyboard focus: separators, grips, scroll rails and
// indicators. A plain panel without focusable children takes the focus itself, and Tab would
// stop on it with nothing to show.
#pragma once

#include <wx/panel.h>

class VtNoFocusPanel : public wxPanel {
public:
    using wxPanel::wxPanel;

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    bool AcceptsFocusRecursively() const override { return false; }
};
