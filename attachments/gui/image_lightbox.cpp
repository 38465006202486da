#include "attachments/gui/image_lightbox.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/themed_dialogs.h"

void VtShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                         const wxColour& foreground, const wxString& title,
                         const std::vector<VtLightboxAction>& actions)
{
    if (!image.IsOk())
        return;
    wxDialog dialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    dialog.SetBackgroundColour(background);
    dialog.SetForegroundColour(foreground);

    // Fit within the parent window (or the screen) less a margin, never enlarged.
    wxSize room = parent ? wxGetTopLevelParent(parent)->GetSize() : wxSize(1200, 900);
    room.DecBy(120, 160);
    room.IncTo(wxSize(100, 100));
    wxImage shown = image;
    const double scale =
        std::min({1.0, double(room.x) / image.GetWidth(), double(room.y) / image.GetHeight()});
    if (scale < 1.0)
        shown.Rescale(std::max(1, int(image.GetWidth() * scale)), std::max(1, int(image.GetHeight() * scale)),
                      wxIMAGE_QUALITY_HIGH);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(&dialog, wxID_ANY, title);
    heading->SetForegroundColour(foreground);
    column->Add(heading, 0, wxALL, 10);
    column->Add(new wxStaticBitmap(&dialog, wxID_ANY, wxBitmap(shown)), 0, wxLEFT | wxRIGHT | wxALIGN_CENTER, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (const VtLightboxAction& action : actions) {
        auto* button = new wxButton(&dialog, wxID_ANY, action.label);
        button->Bind(wxEVT_BUTTON, [run = action.run](wxCommandEvent&) {
            if (run)
                run();
        });
        buttons->Add(button, 0, wxRIGHT, 8);
    }
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Close"));
    column->Add(buttons, 0, wxEXPAND | wxALL, 10);
    dialog.SetEscapeId(wxID_CANCEL);
    dialog.SetSizerAndFit(column);
    dialog.CentreOnParent();
    VtShowModalWithScrim(parent, &dialog, false);
}
