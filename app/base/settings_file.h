// The one settings file, which every subsystem opens afresh for each read or write.
#pragma once

#include <wx/fileconf.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Opens the application's settings file (application name "Vantorell", local and global file,
// automatic text decoding), creating the folder it lives in when missing. Each caller owns the
// object for one operation only, so keys that other parts of the program wrote in between are
// read afresh and survive every write. Saving (Flush, or the end of the object after a change)
// replaces the file in one step, so a crash leaves the old or the new settings, never none; a save
// that fails (a full disk, no rights) leaves the file as it was and says so as a warning in the
// toolkit's log, which shows it to the user. A file that was there but could not be read (no
// permission, not a file, text that is not UTF-8) is never written over: saves fail while it is
// there.
std::unique_ptr<wxFileConfig> VtOpenSettingsFile();

// What start-up did about a settings file it could not read.
struct VtSettingsSetAside {
    std::string path;     // the settings file
    std::string problem;  // why it could not be read; empty when it could (or was absent)
    std::string movedTo;  // where it was moved; empty when it stays (and is then never saved over)
    // Lines that are no setting ("=", "[[[["), left out of the file, and the copy of the file as
    // it was ("<path>.unreadable-<stamp>.bak"; empty when none could be made: the file then stays
    // as it was, and is never saved over).
    std::vector<std::string> droppedLines;
    std::string copyPath;
    // What the user is told, in words; empty when there was nothing to say.
    std::string Message() const;
};

// Moves a settings file the program cannot read out of the way ("<path>.unreadable-<stamp>.bak",
// in one rename) so that the program goes on with defaults and loses nothing. Lines that are no
// setting are taken out of a file that reads otherwise, after a copy of it is kept, so that the
// toolkit neither complains of them in its own words nor drops them unseen at the next save. Only the program's
// one running instance calls it, before anything reads the settings.
VtSettingsSetAside VtSetAsideUnreadableSettingsFile(std::time_t now);

// Reads a text key as UTF-8; empty when missing.
std::string VtReadSettingsText(const wxString& key);

// Removes the settings file's temporaries that a killed save left in its folder, this program's
// and the "VantorellXXXXXX" of older versions, when their writer is gone (see
// vt::RemoveAbandonedStagedWrites). Returns how many went.
size_t VtRemoveAbandonedSettingsFiles(std::time_t programStart);
