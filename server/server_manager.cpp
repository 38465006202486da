// Folders of the local model server and the scan of model files.
#include "server/server_manager.h"

#include "app/settings_file.h"
#include "app/user_folders.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>

namespace {

std::string ToUtf8(const wxString& s)
{
    return s.utf8_string();
}

// Joins under the user root: no separator is added after a part that already ends in one.
std::string JoinPath(const std::string& first, const std::string& second)
{
    if (first.empty())
        return second;
    if (first.back() == '/' || first.back() == '\\')
        return first + second;
    return first + "/" + second;
}

void MakeDir(const std::string& path)
{
    if (path.empty())
        return;
    wxLogNull quiet;
    wxFileName::Mkdir(wxString::FromUTF8(path), 0777, wxPATH_MKDIR_FULL);
}

bool IsMmprojFilename(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("mmproj") != std::string::npos;
}

}  // namespace

ServerManager::ServerManager(wxEvtHandler* eventTarget, Poco::Logger* log)
    : eventTarget_(eventTarget), log_(log)
{
}

void ServerManager::StopServer() {}

std::string ServerManager::GetDataDir()
{
    return VtUserLocalDataDir();
}

std::string ServerManager::GetDefaultModelsDir() { return GetDataDir() + "/models"; }
std::string ServerManager::GetLogsDir() { return GetDataDir() + "/logs"; }
std::string ServerManager::GetConfigDir() { return GetDataDir() + "/config"; }
std::string ServerManager::GetConversationsDir() { return GetDataDir() + "/conversations"; }
std::string ServerManager::GetCacheDir() { return GetDataDir() + "/cache"; }
std::string ServerManager::GetKvSlotCacheDir() { return GetCacheDir() + "/kvslots"; }

std::string ServerManager::GetModelsDir()
{
    std::string over = GetModelsDirOverride();
    return over.empty() ? GetDefaultModelsDir() : over;
}

std::string ServerManager::GetVantorellRootDir()
{
    std::string home = ToUtf8(wxGetHomeDir());
    if (home.empty())
        home = ToUtf8(wxStandardPaths::Get().GetDocumentsDir());
    return JoinPath(home, "Vantorell");
}

std::string ServerManager::GetSharedLanesRootDir() { return JoinPath(GetVantorellRootDir(), "Shared"); }
std::string ServerManager::GetDefaultWorkspaceDir() { return JoinPath(GetSharedLanesRootDir(), "Workspace"); }

std::string ServerManager::GetWorkspaceDir()
{
    std::string over = GetWorkspaceDirOverride();
    return over.empty() ? GetDefaultWorkspaceDir() : over;
}

std::string ServerManager::GetModelsDirOverride() { return VtReadSettingsText("ModelsFolderOverride"); }
std::string ServerManager::GetWorkspaceDirOverride() { return VtReadSettingsText("WorkspaceFolderOverride"); }

void ServerManager::EnsureDataDirs()
{
    MakeDir(GetDataDir());
    MakeDir(GetModelsDir());
    MakeDir(GetLogsDir());
    MakeDir(GetConfigDir());
    MakeDir(GetConversationsDir());
    MakeDir(GetCacheDir());
    MakeDir(GetKvSlotCacheDir());
    MakeDir(GetWorkspaceDir());
}

std::vector<std::string> ServerManager::ScanModelPaths()
{
    const std::string models = GetModelsDir();
    wxLogNull quiet;
    wxDir dir;
    if (!wxDir::Exists(wxString::FromUTF8(models)) || !dir.Open(wxString::FromUTF8(models)))
        return {};
    struct Entry {
        std::string display;
        std::string path;
    };
    std::vector<Entry> entries;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.gguf", wxDIR_FILES); more; more = dir.GetNext(&name)) {
        std::string n = ToUtf8(name);
        if (IsMmprojFilename(n))
            continue;
        entries.push_back({ToUtf8(wxFileName(name).GetName()), models + "/" + n});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.display < b.display; });
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (auto& e : entries)
        paths.push_back(std::move(e.path));
    return paths;
}
