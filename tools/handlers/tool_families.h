// The built-in tool families of this library and their installation into the tool table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core/tool_registry.h"

namespace tool_handlers {

// read, read_head, read_range, ls, hash, grep.
std::vector<ToolEntryPoints> ReadingToolEntryPoints();
// open, write, overwrite_file, mkdir, copy, edit, delete.
std::vector<ToolEntryPoints> ChangingToolEntryPoints();
// shell, wait, pwd, setup_connection.
std::vector<ToolEntryPoints> ShellToolEntryPoints();

// The fourteen document helpers (python_health, csv_*, xlsx_*, pdf_*, docx_*, zip_*).
std::vector<ToolEntryPoints> DocumentToolEntryPoints();
// python_create_script, python_run_script, python_install_package, py.
std::vector<ToolEntryPoints> PythonToolEntryPoints();
// view_image.
std::vector<ToolEntryPoints> ImageToolEntryPoints();
// notes_append, reminder_create, reminder_list, reminder_cancel, web_fetch_url.
std::vector<ToolEntryPoints> MemoryAndWebToolEntryPoints();

// Every family above, in one list.
std::vector<ToolEntryPoints> BuiltinToolEntryPoints();
// Hands every family to the built-in table: the one place where the program's tools get their
// validators, handlers and path arguments. Later calls do nothing; the first one throws
// std::logic_error when the table was built before it.
void InstallBuiltinTools();

// view_image's entries: one a line, or ";"-separated on a single line; blanks and one pair of
// matching quotes removed, empty entries dropped.
std::vector<std::string> SplitViewImageArgs(const std::string& args);
// ".png", ".jpg", ".jpeg", ".gif", ".bmp" or ".webp" (any case) after the last separator.
bool HasViewableImageExtension(const std::string& path);

}  // namespace tool_handlers
