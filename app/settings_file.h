// Where the program keeps its settings: the file layout of per-user folders and the one
// settings file every subsystem opens afresh for each read or write.
#pragma once

#include <wx/fileconf.h>

#include <memory>

// Switches the toolkit to the XDG folder layout. Must run before anything resolves a per-user
// folder: with the default layout the settings file and the data folder are the same path.
void VtUseXdgFileLayout();

// Opens the application's settings file (application name "Vantorell", local and global file,
// automatic text decoding). Each caller owns the object for one operation only, so keys that
// other parts of the program wrote in between are read afresh and survive every write.
std::unique_ptr<wxFileConfig> VtOpenSettingsFile();

// Reads a text key as UTF-8; empty when missing.
std::string VtReadSettingsText(const wxString& key);
