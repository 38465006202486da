// Process entry of the Vantorell desktop application.
#include <wx/app.h>
#include <wx/log.h>

#include <cstdlib>

#include "app/gui/my_app.h"
#include "ui/main/gui/main_frame.h"

namespace {

// The application object with the real main window.
class VantorellApp : public MyApp {
public:
    VantorellApp() : MyApp(WithMainWindow()) {}

private:
    static Hooks WithMainWindow()
    {
        Hooks hooks;
        hooks.createMainFrame = &CreateMainFrame;
        hooks.prepareForcedExit = &PrepareForcedExitCopies;
        return hooks;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(VantorellApp);

int main(int argc, char** argv)
{
    // Toolkit assertion failures are ignored in the shipped program.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // Classic (non-overlay) scrollbars: the scroll rails clip the native scrollbar of their list
    // away, which needs its real width. Must be set before the toolkit starts.
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    // The window draws with cairo only: without this the toolkit loads and probes the OpenGL
    // stack when it opens the display, which costs a large part of the start-up.
    setenv("GDK_GL", "disable", 0);
    return wxEntry(argc, argv);
}
