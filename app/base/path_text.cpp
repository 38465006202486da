/*
 * Splits and joins paths purely as text. BaseName and ParentDir first drop trailing separators
 * through TrimTrailingSeparators, whereas FileName does not, which is why "a/" has a base name but
 * no file name.
 */
#include "app/base/path_text.h"

namespace vt_path {

std::string Join(std::string_view folder, std::string_view name)
{
    std::string joined(folder);
    if (!folder.empty() && !IsSeparator(folder.back()))
        joined += '/';
    joined += name;
    return joined;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view TrimTrailingSeparators(std::string_view path)
{
    while (!path.empty() && IsSeparator(path.back()))
        path.remove_suffix(1);
    return path;
}

std::string FileName(std::string_view path, std::string_view separators)
{
    const size_t sep = path.find_last_of(separators);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string BaseName(std::string_view path)
{
    return FileName(TrimTrailingSeparators(path));
}

std::string ParentDir(std::string_view path)
{
    const std::string_view trimmed = TrimTrailingSeparators(path);
    const size_t sep = trimmed.find_last_of(kAnySeparator);
    if (sep == std::string_view::npos)
        return {};
    // Trims again for repeated separators: "/a//b" is cut to "/a/", then "/a".
    const std::string_view folder = TrimTrailingSeparators(trimmed.substr(0, sep));
    // Only separators before the name: the folder is the root.
    return folder.empty() ? std::string(1, trimmed.front()) : std::string(folder);
}

}  // namespace vt_path
