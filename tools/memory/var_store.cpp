// The Vars folder of a chat's working folder.
#include "tools/memory/var_store.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "app/base/path_safety.h"

namespace varstore {

// Answers the path of the Vars folder, creating it and missing parents if needed; on failure it is
// empty, and MaybeDemoteToolBody then leaves the body inline.
std::string EnsureVarsDir(const std::string& folder)
{
    if (folder.empty())
        return {};
    try {
        const bool has_sep = folder.back() == '/' || folder.back() == '\\';
        const std::string vars = folder + (has_sep ? "" : "/") + kVarsLaneName;
        // Mutes wx's own error logging until the try block ends.
        wxLogNull quiet;
        const wxString wide(path_safety::Utf8ToWide(vars));
        if (!wxFileName::DirExists(wide) && !wxFileName::Mkdir(wide, 0777, wxPATH_MKDIR_FULL))
            return {};
        return vars;
    } catch (...) {
        return {};
    }
}

}  // namespace varstore
