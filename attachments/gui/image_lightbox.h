// A modal, borderless image viewer over a window: the image scaled down to fit, a close mark,
// an optional caption with the pixel size, and the caller's actions in a right-click menu. Any
// left click, Escape, Return, Space or keypad Enter closes it. Shown through the program's modal
// hook, so tests answer it without a modal loop.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class wxImage;
class wxWindow;

struct VtLightboxAction {
    wxString label;
    std::function<void()> action;
};

// The caption also titles the dialog (not shown: the dialog has no frame).
void VtShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                         const wxColour& foreground, const wxString& caption,
                         const std::vector<VtLightboxAction>& actions);
