// Placement of top-level windows on the desktop's terms.
#pragma once

class wxTopLevelWindow;

// Puts the native window of `window` where the toolkit means it to stand, at the size it means it
// to have, when the window has been made but not yet mapped. The toolkit holds back the first
// window's mapping until the window manager has told the size of its frame, and the place and size
// asked for before then never reach the native window: a manager that honours a program's position
// would put it in the screen's corner, a few pixels wide. Does nothing for a window already mapped
// (the manager has placed it).
void VtPlaceBeforeMapping(wxTopLevelWindow* window);
