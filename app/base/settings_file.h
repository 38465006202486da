// The one settings file, which every subsystem opens afresh for each read or write.
#pragma once

#include <wx/fileconf.h>

#include <memory>
#include <string>

// Opens the application's settings file (application name "Vantorell", local and global file,
// automatic text decoding), creating the folder it lives in when missing. Each caller owns the
// object for one operation only, so keys that other parts of the program wrote in between are
// read afresh and survive every write.
std::unique_ptr<wxFileConfig> VtOpenSettingsFile();

// Reads a text key as UTF-8; empty when missing.
std::string VtReadSettingsText(const wxString& key);
