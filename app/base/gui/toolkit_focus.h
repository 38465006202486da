// Where GTK has put the keyboard focus. The toolkit's own record of the focus (FindFocus) is empty
// while a part of a control that it does not know of has it, as the button inside a drop-down
// list does; GTK's is not.
#pragma once

class wxWindow;

// GTK's focus widget in the window that holds `window`; null when no widget has the focus.
void* VtToolkitFocus(const wxWindow* window);

// The window inside `within` (or `within` itself) whose widget is GTK's widget `focus` or holds
// it, the deepest such; null when none.
wxWindow* VtWindowHolding(wxWindow* within, void* focus);
