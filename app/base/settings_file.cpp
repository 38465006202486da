// Opening the settings file.
#include "app/base/settings_file.h"

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>

std::unique_ptr<wxFileConfig> VtOpenSettingsFile()
{
    // A fresh account may have no configuration folder yet; without it nothing could be saved.
    const wxFileName file(wxFileConfig::GetLocalFileName("Vantorell"));
    if (!file.DirExists()) {
        wxLogNull quiet;
        wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
    }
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
