// The one settings file, which every subsystem opens afresh for each read or write.
#pragma once

#include <wx/fileconf.h>

#include <ctime>
#include <memory>
#include <string>

// Opens the application's settings file (application name "Vantorell", local and global file,
// automatic text decoding), creating the folder it lives in when missing. Each caller owns the
// object for one operation only, so keys that other parts of the program wrote in between are
// read afresh and survive every write. Saving (Flush, or the end of the object after a change)
// replaces the file in one step, so a crash leaves the old or the new settings, never none.
std::unique_ptr<wxFileConfig> VtOpenSettingsFile();

// Reads a text key as UTF-8; empty when missing.
std::string VtReadSettingsText(const wxString& key);

// Removes the settings file's temporaries that a killed save left in its folder, this program's
// and the "VantorellXXXXXX" of older versions, when their writer is gone (see
// vt::RemoveAbandonedStagedWrites). Returns how many went.
size_t VtRemoveAbandonedSettingsFiles(std::time_t programStart);
