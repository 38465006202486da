// Native look of text buttons. On this platform the toolkit's GTK buttons are kept as they are
// (colours stay as set); the role decision is still available for code that wants it.
#pragma once

#include "app/base/button_role.h"

class wxButton;
class wxColour;
class wxWindow;
struct ThemeData;

// Installs the application-wide native button styling. Nothing to install here: GTK buttons
// already follow the colours the windows give them. Safe to call more than once.
void VtMacInstallNativeControls();

// Asks GTK for its dark or light variant by the brightness of `theme`'s background, so that what
// GTK draws itself (the menu bar, native scrollbars, drop-down lists, message boxes, the file
// chooser) matches the themed windows. Does nothing when the value is already set.
void VtMatchToolkitTheme(const ThemeData& theme);

// Whether the window that holds `window` shows where the keyboard focus is, as GTK decides for its
// own controls: once the window has been used from the keyboard. A control that draws its own
// focus ring draws it only then.
bool VtFocusShownIn(const wxWindow* window);

// Gives the GTK widget of `control` (and the label inside a button) the colours it shows while
// disabled: the toolkit's colours hold for every state, so a filled button would look the same
// enabled or not. Calling it again replaces the colours.
void VtSetDisabledColours(wxWindow* control, const wxColour& background, const wxColour& text);

namespace vt {

// The native role of a real button under `theme` (see ClassifyRole).
Role TakeRole(const wxButton* button, const ThemeData& theme);

// A confirming button: OK, Apply, Yes or Save, or the current default item of its top-level window.
bool IsAffirmative(const wxButton* button);

}  // namespace vt
