// Minimising and restoring the window: it reports itself to the test probe, lets the context HUD
// follow and passes the event on.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

#include <wx/button.h>

void MyFrame::OnIconizeFrame(wxIconizeEvent& event)
{
    Probe("OnIconizeFrame");
    OnContextHudIconize(event.IsIconized());
    event.Skip();
}

