// Paths that a model writes into tool calls: turning the free text into one absolute, lexically
// normal path, and the two existence tests every tool, the approval policy and the window use.
#pragma once

#include <string>
#include <string_view>

#include "tools/core/ascii_trim.h"

// Absolute, lexically normal path of a tool path argument (blanks and one pair of matching
// quotes removed, "~" and environment references expanded, relative text joined to `base`), or
// empty when none can be formed. A relative text with backslashes that names nothing as written
// is retried with "/" in their place.
std::string ResolveToolPath(const std::string& raw, const std::string& base);

// One status call each, symbolic links followed; any error counts as false.
bool IsDirectory(const std::string& path);
// True for every existing object that is not a directory (pipes and devices included).
bool IsFile(const std::string& path);

// Line feeds in the text, plus one for a last line without one; 0 for an empty text.
size_t CountTextLines(std::string_view text);
