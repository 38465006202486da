// The built-in tool families of this library and their installation into the tool table.
#pragma once

#include <vector>

#include "tools/core/tool_registry.h"

namespace tool_handlers {

// read, read_head, read_range, ls, hash, grep.
std::vector<ToolEntryPoints> ReadingToolEntryPoints();
// open, write, overwrite_file, mkdir, copy, edit, delete.
std::vector<ToolEntryPoints> ChangingToolEntryPoints();
// shell, wait, pwd, setup_connection.
std::vector<ToolEntryPoints> ShellToolEntryPoints();

// All of the above.
std::vector<ToolEntryPoints> FileAndShellToolEntryPoints();

// Hands them to the built-in table; false once the registry has been filled.
bool InstallFileAndShellTools();

}  // namespace tool_handlers
