// The scan of the models folder (loose model files and, without an override, bundled model
// folders), display names of model paths, and the file-name tests behind them.
#include "server/model_files.h"
#include "app/base/ascii_case.h"
#include "server/server_manager.h"

#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "server/gguf_probe.h"

#include <wx/dir.h>

#include <fnmatch.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <filesystem>

namespace model_files {
namespace {

// Lists the models in the models folder and derives the names shown for model paths. ScanModels
// first checks that the folder opens, then in casual mode adds sub-folders holding exactly one
// usable model file, then adds the loose files and sorts by display name; ScanModelPaths keeps
// just the paths of that result. Files are tested by name first and by content last.
// ModelDisplayName uses the bundled-folder test to choose between folder name and file name, so a
// path gets the name the scan gives it. No listing is kept between calls.
bool OpenDir(const std::string& folder, wxDir& dir)
{
    wxLogNull quiet;
    const wxString path = wxString::FromUTF8(folder);
    return !folder.empty() && wxDir::Exists(path) && dir.Open(path);
}

// Names in a folder matching a shell pattern (all when empty), hidden ones left out, either the
// sub-folders or everything else. Entry types come from the directory listing itself, so a folder
// of hundreds of models lists without a status call per file.
std::vector<std::string> List(const std::string& folder, const char* pattern, bool folders)
{
    std::vector<std::string> names;
    if (folder.empty())
        return names;
    // With error codes nothing throws here: a failed open or step ends the loop, and the names
    // gathered so far are returned.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // The hidden-file test stands apart from the pattern because fnmatch without flags lets
        // "*.gguf" match ".a.gguf" too.
        if (name.empty() || name.front() == '.' || (*pattern && ::fnmatch(pattern, name.c_str(), 0) != 0))
            continue;
        // A separate error code keeps one unreadable entry from ending the loop; is_directory then
        // gives false, so the entry counts as a file.
        std::error_code typeError;
        if (it->is_directory(typeError) == folders)
            names.push_back(std::move(name));
    }
    return names;
}

// The file name without its last extension, as the toolkit splits it.
std::string StemOf(const std::string& name)
{
    return wxFileName(wxString::FromUTF8(name)).GetName().utf8_string();
}

}  // namespace

bool IsMmprojFilename(const std::string& name) { return vt_ascii::Lower(name).find("mmproj") != std::string::npos; }
bool IsDraftFilename(const std::string& name) { return vt_ascii::Lower(name).find("draft") != std::string::npos; }

std::string ModelFolderForGgufPath(const std::string& path)
{
    return wxFileName(wxString::FromUTF8(path)).GetPath().utf8_string();
}

bool IsBundledModelFolder(const std::string& folder) { return IsBundledModelFolder(folder, ServerManager::GetModelsDir()); }

bool IsBundledModelFolder(const std::string& folder, const std::string& models)
{
    if (folder.empty())
        return false;
    if (models.empty() || path_safety::SameModelPath(folder, models))
        return false;
    // The folder is parsed as if it were a file, so GetPath drops its last part: "/models/alpha"
    // gives "/models" and passes, "/models/alpha/v2" gives "/models/alpha" and fails. A trailing
    // separator would break this.
    const std::string parent = wxFileName(wxString::FromUTF8(folder)).GetPath().utf8_string();
    return path_safety::SameModelPath(parent, models);
}

std::vector<std::string> ListFiles(const std::string& folder, const char* pattern)
{
    return List(folder, pattern, false);
}

std::string JoinBundleFileUtf8(const std::string& folder, const std::string& name) { return vt_path::Join(folder, name); }

std::string RealPathOf(const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return path;
    return buffer;
}

}  // namespace model_files

using namespace model_files;

std::vector<ServerManager::ModelEntry> ServerManager::ScanModels()
{
    const std::string models = GetModelsDir();
    std::vector<ModelEntry> entries;
    wxDir probe;
    if (!OpenDir(models, probe))
        return entries;

    if (IsCasualMode()) {
        for (const std::string& sub : List(models, "", true)) {
            const std::string folder = vt_path::Join(models, sub);
            std::vector<std::string> candidates;
            for (const std::string& name : ListFiles(folder, "*.gguf"))
                if (!IsMmprojFilename(name) && !IsDraftFilename(name) && HasGgufMagic(folder + "/" + name))
                    candidates.push_back(name);
            // With no candidate or several there is no telling which file the folder stands for,
            // so it is left out. "a.gguf" beside "mmproj-a.gguf" and "draft-a.gguf" still counts
            // as one.
            if (candidates.size() != 1)
                continue;
            entries.push_back({vt_path::Join(folder, candidates.front()), ResolveBundleMmproj(folder, nullptr), sub, folder, true});
        }
    }
    for (const std::string& name : ListFiles(models, "*.gguf")) {
        if (IsMmprojFilename(name) || !HasGgufMagic(models + "/" + name))
            continue;
        entries.push_back({vt_path::Join(models, name), "", StemOf(name), "", false});
    }
    // Names compare byte by byte, so "Zeta" sorts before "alpha"; entries with equal names have no
    // fixed order.
    std::sort(entries.begin(), entries.end(),
              [](const ModelEntry& a, const ModelEntry& b) { return a.display_name < b.display_name; });
    return entries;
}

std::vector<std::string> ServerManager::ScanModelPaths()
{
    std::vector<std::string> paths;
    for (ModelEntry& entry : ScanModels())
        paths.push_back(std::move(entry.path));
    return paths;
}

std::string ServerManager::ModelsFolderProblem()
{
    const std::string models = GetModelsDir();
    DIR* d = ::opendir(models.c_str());
    if (d) {
        ::closedir(d);
        return {};
    }
    // errno is copied at once, before building the message can overwrite it. A missing folder
    // counts as no problem.
    const int error = errno;
    if (error == ENOENT)
        return {};
    return "The models folder " + models + " could not be read: " + std::strerror(error) + ".";
}

std::string ServerManager::ModelDisplayName(const std::string& path)
{
    return ModelDisplayName(path, path.empty() ? std::string() : GetModelsDir());
}

std::string ServerManager::ModelDisplayName(const std::string& path, const std::string& modelsDir)
{
    if (path.empty())
        return {};
    const std::string lower = vt_ascii::Lower(path);
    // The length test must come first: with fewer than 5 characters the unsigned subtraction would
    // wrap and compare would throw.
    if (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".gguf") == 0) {
        const std::string folder = ModelFolderForGgufPath(path);
        if (IsBundledModelFolder(folder, modelsDir))
            return vt_path::FileName(folder, vt_path::kNativeSeparator);
        return StemOf(vt_path::FileName(path, vt_path::kNativeSeparator));
    }
    const size_t slash = path.find_last_of("/\\");
    // A text ending in a separator is returned whole, since cutting it would leave an empty name.
    if (slash == std::string::npos || slash + 1 == path.size())
        return path;
    return path.substr(slash + 1);
}
