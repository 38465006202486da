// Placement of top-level windows on the desktop's terms.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;

// Puts the native window of `window` where the toolkit means it to stand, at the size it means it
// to have, when the window has been made but not yet mapped. The toolkit holds back the first
// window's mapping until the window manager has told the size of its frame, and the place and size
// asked for before then never reach the native window: a manager that honours a program's position
// would put it in the screen's corner, a few pixels wide. Does nothing for a window already mapped
// (the manager has placed it).
void VtPlaceBeforeMapping(wxTopLevelWindow* window);

// Where the top-left corner of the frame its manager drew round `window` stands on the screen, in
// the toolkit's pixels: the place a move asks for. The toolkit's own idea of a managed window's
// position can leave out the frame (once the window has been moved) or lag behind the manager.
// Without a native window, the toolkit's idea.
wxPoint VtFramePosition(const wxTopLevelWindow* window);

// Keeps the frame size the toolkit remembers for each kind of window true once a window has been
// hidden. A manager that lets a hidden window go writes an empty frame on it; the toolkit takes
// that as the frame of every window of its kind, and each dialog opened after a hidden one still
// held (a dialog closed, destroyed later) was mapped a few pixels wide in the screen's corner.
// The news of a frame on a window that is not shown is dropped. Installed once; later calls do
// nothing.
void VtKeepFramesOfHiddenWindows();
