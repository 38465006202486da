// A modal, borderless image viewer over a window: the image scaled to fit, a title and one button
// per action. Shown through the program's modal hook, so tests answer it without a modal loop.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class wxImage;
class wxWindow;

struct VtLightboxAction {
    wxString label;
    std::function<void()> run;
};

void VtShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                         const wxColour& foreground, const wxString& title,
                         const std::vector<VtLightboxAction>& actions);
