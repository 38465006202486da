// Settings file location and opening.
#include "app/settings_file.h"

#include <wx/convauto.h>
#include <wx/stdpaths.h>

// Sets the folder layout on wx's one process-wide paths object, then opens settings from there.
// With both files in use, a key the local file lacks can still come from the global one.
void VtUseXdgFileLayout()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

std::unique_ptr<wxFileConfig> VtOpenSettingsFile()
{
    return std::make_unique<wxFileConfig>("Vantorell", wxEmptyString, wxEmptyString, wxEmptyString,
                                          wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                                          wxConvAuto());
}

std::string VtReadSettingsText(const wxString& key)
{
    wxString value;
    if (!VtOpenSettingsFile()->Read(key, &value))
        return {};
    return value.utf8_string();
}
