// Paths that a model writes into tool calls: turning the free text into one absolute, lexically
// normal path, and the two existence tests every tool, the approval policy and the window use.
#pragma once

#include <string>
#include <string_view>

#include "app/base/ascii_trim.h"

// Absolute, lexically normal path of a tool path argument (blanks and one pair of matching
// quotes removed, "~" and environment references expanded, relative text joined to `base`), or
// empty when none can be formed. A relative text with backslashes that names nothing as written
// is retried with "/" in their place.
std::string ResolveToolPath(const std::string& raw, const std::string& base);

// The path the kernel reaches: every symbolic link of the existing part of the absolute `path`
// followed, and each ".." applied to what the link before it leads to; the part that does not
// exist yet is normalised as text. Empty for an empty or relative path.
std::string FollowLinks(const std::string& path);

// As ResolveToolPath, but "." and ".." are applied the way the kernel does (after the links
// before them), so "link/../x" names the folder the link leads to, not the folder it sits in.
std::string ResolveToolPathFollowingLinks(const std::string& raw, const std::string& base);

// One status call each, symbolic links followed; any error counts as false.
bool IsDirectory(const std::string& path);
// True for every existing object that is not a directory (pipes and devices included).
bool IsFile(const std::string& path);

// Line feeds in the text, plus one for a last line without one; 0 for an empty text.
size_t CountTextLines(std::string_view text);
