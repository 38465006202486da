// How a window looks to the person using it, checked as they would see it: every label given the
// room its text needs, no control cut off by the panels that hold it, text that stands off its
// background, and a visible change wherever the keyboard focus lands. Each check returns one
// line per fault ("" when there is none), so a failing test names every control at once.
#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <string>

class wxWindow;
class wxTopLevelWindow;

namespace vt_look {

// WCAG contrast ratio of two colours (1 for equal colours to 21 for black on white).
double Contrast(const wxColour& a, const wxColour& b);

// Shown labelled controls narrower or lower than their text (an ellipsis counts as a cut unless
// the tooltip holds the whole text), text fields too narrow for their hint, controls reaching
// past what their parents show, and labels whose colour barely stands off their background.
std::string LayoutFaults(wxWindow* top);

// The column headers of report lists under `top` whose text cannot be read on the screen: the
// pixels of each caption measured against the header's own background.
std::string HeaderFaults(wxWindow* top);

// Walks the keyboard focus through `top` with real Tab presses until it comes round again, and
// names each control where taking the focus changed nothing a person could see.
std::string InvisibleFocus(wxTopLevelWindow* top);

// Walks the keyboard focus through `top` with real Tab presses until it comes round again, and
// names each stop that assistive technology announces without a name, as a bare panel, or under
// the same name as another stop (read from GTK's accessibility tree, as the desktop's bridge reads
// it), and each stop that lies outside the part of the window the screen shows (a scrolled page
// that does not follow the focus).
std::string StopFaults(wxTopLevelWindow* top);

// What assistive technology is told as the keyboard focus lands in `top`: the name and role of
// the accessible object of GTK's focus widget there. An empty role when GTK cannot be reached;
// "nothing" when no widget has the focus.
struct Announced {
    std::string name;
    std::string role;
};
Announced AnnouncedFocus(wxTopLevelWindow* top);

// How `rect` (on the screen, in the toolkit's pixels) is drawn: the colour most of it shows (the
// background) and the pixel that stands off it most (its text), read from the screen.
struct Drawn {
    wxColour background;
    wxColour strongest;
    double contrast = 1.0;
};
Drawn DrawnColours(wxWindow* window, const wxRect& rect);

// The window's rectangle on the screen in the display's own pixels (a scaled desktop counts
// each of the toolkit's pixels as several).
wxRect ScreenPixels(wxWindow* window, const wxRect& rect);

}  // namespace vt_look
