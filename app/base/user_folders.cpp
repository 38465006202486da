// Per-user folders of the program.
#include "app/base/path_text.h"
#include "app/base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

// Selects the toolkit's XDG layout and works out the home and data folders from the environment,
// with the password database as fallback for the home folder.
void VtUseXdgFileLayout()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

std::string VtHomeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A missing entry also returns 0, so `found` must be checked as well.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string VtUserLocalDataDir()
{
    // The XDG rules: only an absolute value counts.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base = xdg && *xdg == '/' ? std::string(xdg) : VtHomeDir() + "/.local/share";
    // Before the application object exists, the fixed name stands in.
    const wxString app = wxTheApp ? wxTheApp->GetAppName() : wxString("Vantorell");
    return vt_path::Join(base, app.utf8_string());
}
