// Minimising and restoring the window: bound now so that the event reaches the window; it reports
// itself to the test probe and passes the event on.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

#include <wx/button.h>

void MyFrame::OnIconizeFrame(wxIconizeEvent& event)
{
    Probe("OnIconizeFrame");
    event.Skip();
}

