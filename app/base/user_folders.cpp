// Per-user folders of the program.
#include "app/base/user_folders.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

void VtUseXdgFileLayout()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

std::string VtUserLocalDataDir()
{
    wxString base;
    // The XDG rules: only an absolute value counts.
    if (!wxGetEnv("XDG_DATA_HOME", &base) || !wxIsAbsolutePath(base))
        base = wxFileName::GetHomeDir() + "/.local/share";
    const wxString app = wxTheApp ? wxTheApp->GetAppName() : wxString("Vantorell");
    return (base + "/" + app).utf8_string();
}
