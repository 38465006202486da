// Handlers that the turn flow, model binding, attachments, Skills, the context meter and the
// settings fill in. Bound now so that every event reaches the window; each reports itself to the
// test probe and otherwise does nothing yet.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

#include <wx/button.h>

void MyFrame::OnOpenSettings(wxCommandEvent&) { Probe("OnOpenSettings"); }
void MyFrame::OnAbout(wxCommandEvent&) { Probe("OnAbout"); }
void MyFrame::OnIconizeFrame(wxIconizeEvent& event)
{
    Probe("OnIconizeFrame");
    event.Skip();
}
void MyFrame::ApplyThemeToUI() { Probe("ApplyThemeToUI"); }

