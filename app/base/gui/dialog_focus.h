// Keeps a dialog's keyboard where it can act: a control that is disabled or hidden while it has
// the focus leaves the dialog without one (Escape and Tab then reach nothing), so the focus moves
// on to the next control that takes it in Tab order.
#pragma once

class wxTopLevelWindow;

// Watches `window` for as long as it lives. Every dialog calls it from its constructor.
void VtKeepKeyboardFocus(wxTopLevelWindow* window);
