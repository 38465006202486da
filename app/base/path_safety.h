// Path helpers: safe single-component file names, model-path comparison, and the UTF-8/wide
// conversions every file-touching caller needs. Paths are UTF-8 byte strings in the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace path_safety {

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

// A name usable as one path component on any common file system (no separators, no control
// bytes, no reserved device names, at most 200 bytes), or `fallback` unchanged when nothing
// usable is left of `proposed`.
std::string SanitizeFilename(const std::string& proposed, const std::string& fallback);

// Absolute form of `path` (tilde expanded, "." and ".." resolved, symbolic links and letter
// case untouched), or empty for an empty or non-UTF-8 path.
std::string NormalizeModelPathForCompare(const std::string& path);

// True when both paths normalise to the same non-empty text (case-sensitive).
bool SameModelPath(const std::string& a, const std::string& b);

// The real path of `path` (every symbolic link followed) when the file exists and lies inside
// one of `roots` (resolved the same way; empty roots are skipped); empty otherwise. For paths
// read from stored files, which must not lead the program out of the folders they belong to.
std::string ResolveInside(const std::string& path, const std::vector<std::string>& roots);

}  // namespace path_safety
