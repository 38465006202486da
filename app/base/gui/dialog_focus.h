// Keeps a dialog's keyboard where it can act: a control that is disabled or hidden while it has
// the focus leaves the dialog without one (Escape and Tab then reach nothing), so the focus moves
// on to its nearest neighbour that takes it in Tab order (the next, else the one before), and a
// control that was only disabled for a while (a button while its work runs) takes it back when
// enabled again, unless the user has moved it meanwhile.
// Controls that draw their own focus mark repaint as the focus comes and goes.
#pragma once

class wxTopLevelWindow;
class wxWindow;

// Watches `window` for as long as it lives. Every dialog calls it from its constructor.
void VtKeepKeyboardFocus(wxTopLevelWindow* window);

// Repaints `window` whenever it gains or loses the keyboard focus, for a control that draws its
// own focus mark; `eraseBackground` as wxWindow::Refresh takes it.
void VtRepaintOnFocusChange(wxWindow* window, bool eraseBackground = true);
