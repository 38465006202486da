// What may be handed to the desktop's default application, and where a project's files are.
// Executables, .desktop entries and scripts are never opened that way: the desktop would run them.
#pragma once

#include <string>

// True when `path` (UTF-8) may be opened with the default application: a folder, or a file that is
// neither executable, a .desktop entry, a script (by name or "#!" line) nor a native program.
// A path that does not exist is allowed (the launcher itself reports it).
bool VtMayOpenWithDefaultApp(const std::string& path);

// The project's PROJECT.md, Sources folder and Workflows folder under its root.
std::string VtProjectInstructionsPath(const std::string& root);
std::string VtProjectSourcesPath(const std::string& root);
std::string VtProjectWorkflowsPath(const std::string& root);
