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

std::string_view TrimTrailingSeparators(std::string_view path)
{
    while (!path.empty() && IsSeparator(path.back()))
        path.remove_suffix(1);
    return path;
}

std::string BaseName(std::string_view path)
{
    const std::string_view trimmed = TrimTrailingSeparators(path);
    const size_t sep = trimmed.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1));
}

std::string ParentDir(std::string_view path)
{
    const std::string_view trimmed = TrimTrailingSeparators(path);
    const size_t sep = trimmed.find_last_of("/\\");
    if (sep == std::string_view::npos || sep == 0)
        return {};
    return std::string(trimmed.substr(0, sep));
}

}  // namespace vt_path
