// Start-up message boxes and their file seam.
#include "app/gui/startup_alert.h"

#include "app/base/gui/os_services.h"

#include <cstdlib>
#include <fstream>

// Sends a start-up alert either to a log file or to the screen; an empty variable counts as unset,
// and the log is flushed and closed on return.
void VtShowStartupAlert(const wxString& text, const wxString& caption, long style)
{
    if (const char* file = std::getenv("VANTORELL_ALERT_LOG"); file && *file) {
        std::ofstream out(file, std::ios::app | std::ios::binary);
        out << caption.utf8_string() << "\n" << text.utf8_string() << "\n--\n";
        return;
    }
    VtShowMessageBox(text, caption, style, nullptr);
}
