// Where the program's per-user folders are on this platform. The toolkit's XDG layout places
// the settings file in $XDG_CONFIG_HOME; the data folder follows $XDG_DATA_HOME, which the
// toolkit's own data-folder lookup ignores.
#pragma once

#include <string>

// Switches the toolkit to the XDG folder layout. Must run before anything resolves a per-user
// folder: with the default layout the settings file and the data folder are the same path.
void VtUseXdgFileLayout();

// The per-user data folder, UTF-8: $XDG_DATA_HOME (else ~/.local/share) + "/" + the application
// name. Nothing is created.
std::string VtUserLocalDataDir();

// The user's home folder, UTF-8: $HOME when set and not empty, else the password database's
// entry, else "". Safe on any thread, unlike the toolkit's lookup, which converts through one
// shared buffer.
std::string VtHomeDir();
