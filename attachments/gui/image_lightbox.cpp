// The image lightbox: fit, layout, closing clicks and keys, and the actions menu.
#include "attachments/gui/image_lightbox.h"

#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "attachments/attachment_intake.h"

namespace {

// Ends the lightbox: the modal loop when there is one, else just the answer (a hook shows it).
void Finish(wxDialog& dialog, int id)
{
    if (dialog.IsModal())
        dialog.EndModal(id);
    else
        dialog.SetReturnCode(id);
}

}  // namespace

// Fits the image to the parent's size and shows it in a borderless dialog built on the stack. The
// handlers capture the dialog and `actions` by reference, so both must outlive the modal call at
// the end.
void VtShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                         const wxColour& foreground, const wxString& caption,
                         const std::vector<VtLightboxAction>& actions)
{
    // An invalid image only rings the bell; no dialog is created.
    if (!image.IsOk()) {
        VtBell();
        return;
    }
    // Without a parent a 1200 × 900 area is assumed.
    const wxSize client = parent ? parent->GetClientSize() : wxSize(1200, 900);
    int maxWidth = 0, maxHeight = 0, width = 0, height = 0;
    LightboxLimits(client.GetWidth(), client.GetHeight(), !caption.empty(), maxWidth, maxHeight);
    LightboxFit(image.GetWidth(), image.GetHeight(), maxWidth, maxHeight, width, height);
    // The copy is what gets rescaled, so the caller's image stays as it is and the caption can
    // still give its original size.
    wxImage shown = image;
    if (width != image.GetWidth() || height != image.GetHeight())
        shown.Rescale(width, height, wxIMAGE_QUALITY_HIGH);

    wxDialog dialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    VtKeepKeyboardFocus(&dialog);
    dialog.SetBackgroundColour(background);
    // Halfway between the two colours: 240 on 20 gives 130.
    const wxColour muted((foreground.Red() + background.Red()) / 2, (foreground.Green() + background.Green()) / 2,
                         (foreground.Blue() + background.Blue()) / 2, 255);

    // The controls are children of the dialog, which deletes them with itself.
    auto* close = new wxStaticText(&dialog, wxID_ANY, wxString::FromUTF8("\xE2\x9C\x95"));
    close->SetForegroundColour(muted);
    close->SetBackgroundColour(background);
    close->SetFont(close->GetFont().Larger().Larger().Larger());
    close->SetCursor(wxCursor(wxCURSOR_HAND));
    close->SetToolTip("Close (Esc)");
    close->Bind(wxEVT_ENTER_WINDOW, [close, foreground](wxMouseEvent& e) {
        close->SetForegroundColour(foreground);
        close->Refresh();
        e.Skip();
    });
    close->Bind(wxEVT_LEAVE_WINDOW, [close, muted](wxMouseEvent& e) {
        close->SetForegroundColour(muted);
        close->Refresh();
        e.Skip();
    });
    auto* bitmap = new wxStaticBitmap(&dialog, wxID_ANY, wxBitmap(shown));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->AddStretchSpacer(1);
    top->Add(close, 0, wxRIGHT | wxTOP, 10);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 0, wxEXPAND);
    // Mouse clicks go to the control under the pointer and not on to the dialog, so each one needs
    // the closing handler. The caption joins the list only when there is one.
    std::vector<wxWindow*> closers = {close, bitmap, &dialog};
    if (caption.empty()) {
        column->Add(bitmap, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    } else {
        column->Add(bitmap, 0, wxLEFT | wxRIGHT, 12);
        auto* text = new wxStaticText(&dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_CENTRE_HORIZONTAL);
        text->SetForegroundColour(muted);
        text->SetBackgroundColour(background);
        wxFont font = text->GetFont();
        font.SetPointSize(font.GetPointSize() < 10 ? 8 : font.GetPointSize() - 1);
        // Set before the caption is built, because `measure` uses this font to decide how much of
        // the name fits.
        text->SetFont(font);
        // As wide as the picture (wider only for the pixel size of a tiny one): the name gives way.
        const auto measure = [text](const std::string& line) {
            return text->GetTextExtent(wxString::FromUTF8(line)).GetWidth();
        };
        // SetLabelText shows an ampersand in a file name as it is, where SetLabel would take it as
        // a shortcut mark.
        text->SetLabelText(wxString::FromUTF8(
            LightboxCaption(caption.utf8_string(), image.GetWidth(), image.GetHeight(), shown.GetWidth(), measure)));
        column->Add(text, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
        closers.push_back(text);
    }
    // Fitted once all controls are in the sizer, and centred only then, as centring needs the
    // final size.
    dialog.SetSizerAndFit(column);
    dialog.Centre(wxBOTH);

    for (wxWindow* w : closers)
        w->Bind(wxEVT_LEFT_UP, [&dialog](wxMouseEvent&) { Finish(dialog, wxID_OK); });
    dialog.Bind(wxEVT_CLOSE_WINDOW, [&dialog](wxCloseEvent&) { Finish(dialog, wxID_CANCEL); });
    // The char hook sees a key before the focused control does, so these keys close the lightbox
    // wherever the focus is.
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_RETURN || key == WXK_ESCAPE || key == WXK_SPACE || key == WXK_NUMPAD_ENTER)
            Finish(dialog, wxID_CANCEL);
        else
            e.Skip();
    });
    if (!actions.empty()) {
        for (wxWindow* w : {static_cast<wxWindow*>(bitmap), static_cast<wxWindow*>(&dialog)}) {
            // The event is not skipped, so a right click on the picture does not go on to the
            // dialog and open a second menu.
            w->Bind(wxEVT_CONTEXT_MENU, [w, &actions](wxContextMenuEvent& e) {
                wxMenu menu;
                // Menu ids are the index plus one, so id 2 runs actions[1] and a result below 1
                // means that nothing was chosen.
                for (size_t i = 0; i < actions.size(); ++i)
                    menu.Append(static_cast<int>(i + 1), actions[i].label);
                wxPoint at = e.GetPosition();
                // A menu opened from the keyboard may carry no position; the mouse pointer's place
                // is used then.
                at = at == wxDefaultPosition ? wxGetMousePosition() : at;
                const int chosen = VtPopupMenu(w, menu, w->ScreenToClient(at));
                // The range is checked before the index is used, and an entry with an empty action
                // does nothing.
                if (chosen >= 1 && chosen <= static_cast<int>(actions.size()) && actions[chosen - 1].action)
                    actions[chosen - 1].action();
            });
        }
    }
    VtShowModalWithScrim(parent, &dialog, true);
}
