// Process entry of the Vantorell desktop application.
#include <wx/app.h>
#include <wx/log.h>

#include "app/gui/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    // Toolkit assertion failures are ignored in the shipped program.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
