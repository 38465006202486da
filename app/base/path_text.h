// Paths as text: joining a name to a folder and splitting a path into its folder and last name.
// Both '/' and '\' count as separators by default, as in a path a user or a model typed; a
// caller holding a path this system gave it splits at '/' alone (kNativeSeparator), since a name
// here may hold a backslash. Nothing here looks at the file system.
//
// The edge cases, decided here once (tests/app/base/path_text_test.cpp holds the table):
//   path      FileName  BaseName  ParentDir
//   ""        ""        ""        ""
//   "a"       "a"       "a"       ""     a bare name has no folder part; a caller that opens
//                                          the folder reads "" as the working folder
//   "a/"      ""        "a"       ""     a trailing separator names a folder, not a file
//   "/"       ""        ""        ""     the root has no name and no parent
//   "/a"      "a"       "a"       "/"
//   "/a/b/"   ""        "b"       "/a"
//   "/a//b"   "b"       "b"       "/a"   the separators between folder and name all go
#pragma once

#include <string>
#include <string_view>

namespace vt_path {

inline constexpr std::string_view kAnySeparator = "/\\";
inline constexpr std::string_view kNativeSeparator = "/";

constexpr bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// `name` under `folder`: no separator is added after a folder that already ends in one, and an
// empty folder gives `name` alone.
std::string Join(std::string_view folder, std::string_view name);

// `path` without its trailing separators ("/" gives "").
std::string_view TrimTrailingSeparators(std::string_view path);

// The file name of `path`: the text after its last separator (any byte of `separators`), the
// whole path when it has none, and empty when it ends in a separator.
std::string FileName(std::string_view path, std::string_view separators = kAnySeparator);

// The last name of `path`, file or folder, trailing separators ignored: "a/b/" gives "b".
std::string BaseName(std::string_view path);

// The folder part of `path`, trailing separators ignored: "/a/b" gives "/a", "/a" gives "/",
// and a bare name or the root gives "".
std::string ParentDir(std::string_view path);

}  // namespace vt_path
