// The Vars folder of a chat's working folder.
#include "conversation/vars_folder.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <sys/stat.h>

#include "app/base/path_safety.h"

namespace varstore {

std::string EnsureVarsDir(const std::string& folder)
{
    if (folder.empty())
        return {};
    try {
        const bool has_sep = folder.back() == '/' || folder.back() == '\\';
        const std::string vars = folder + (has_sep ? "" : "/") + kVarsLaneName;
        wxLogNull quiet;
        const wxString wide(path_safety::Utf8ToWide(vars));
        struct stat st;
        if (::lstat(vars.c_str(), &st) != 0 && !wxFileName::Mkdir(wide, 0777, wxPATH_MKDIR_FULL))
            return {};
        // A link planted in the working folder must not lead stored outputs elsewhere.
        if (::lstat(vars.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        return vars;
    } catch (...) {
        return {};
    }
}

}  // namespace varstore
