// Paths as text: joining a name to a folder and splitting a path into its folder and last name.
// Both '/' and '\' count as separators, as in a path a user or a model typed; nothing here looks
// at the file system.
#pragma once

#include <string>
#include <string_view>

namespace vt_path {

constexpr bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// `name` under `folder`: no separator is added after a folder that already ends in one, and an
// empty folder gives `name` alone.
std::string Join(std::string_view folder, std::string_view name);

// `path` without its trailing separators ("/" gives "").
std::string_view TrimTrailingSeparators(std::string_view path);

// The last name of `path`, trailing separators ignored: "a/b/" gives "b", "/" and "" give "".
std::string BaseName(std::string_view path);

// The folder part of `path`, trailing separators ignored; empty when there is none to give: no
// separator at all, or only the one that starts an absolute path ("/a" gives "").
std::string ParentDir(std::string_view path);

}  // namespace vt_path
