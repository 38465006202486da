// Where the program keeps its files: the data folder and its children, the models folder, the
// user root with its shared work lanes, and the move of lanes from the older layout.
#include "server/server_manager.h"

#include "app/base/atomic_file.h"
#include "app/base/settings_file.h"
#include "app/base/user_folders.h"
#include "conversation/chat_folders.h"
#include "app/base/path_text.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The home folder comes first; the documents folder serves only when no home folder is known.
std::string GetDefaultWorkspaceRootDir()
{
    const std::string home = VtHomeDir();
    if (!home.empty())
        return vt_path::Join(home, "Vantorell");
    return vt_path::Join(wxStandardPaths::Get().GetDocumentsDir().utf8_string(), "Vantorell");
}

// Creates missing parents too. Nothing is returned and nothing is shown on failure, so a caller
// that needs the folder must check for it itself.
void MakeDir(const std::string& path)
{
    if (path.empty())
        return;
    // Silences wxWidgets' log messages until the function returns, including the one for a failed
    // Mkdir.
    wxLogNull quiet;
    wxFileName::Mkdir(wxString::FromUTF8(path), 0777, wxPATH_MKDIR_FULL);
}

bool IsDir(const std::string& path)
{
    return !path.empty() && wxDir::Exists(wxString::FromUTF8(path));
}

// The lanes that older versions kept directly in the user root, in the order they are moved.
constexpr const char* kKnownLanes[] = {"Workspace", "Documents", "Spreadsheets", "PDFs",       "Word",
                                       "Filled Forms", "Extracted", "Scripts", "ToolOutputs", "Web Pages"};

}  // namespace

std::string ServerManager::GetDataDir() { return VtUserLocalDataDir(); }
std::string ServerManager::GetDefaultModelsDir() { return GetDataDir() + "/models"; }
std::string ServerManager::GetLogsDir() { return GetDataDir() + "/logs"; }
std::string ServerManager::GetConfigDir() { return GetDataDir() + "/config"; }
std::string ServerManager::GetConversationsDir() { return GetDataDir() + "/conversations"; }
std::string ServerManager::GetCacheDir() { return GetDataDir() + "/cache"; }
std::string ServerManager::GetKvSlotCacheDir() { return GetCacheDir() + "/kvslots"; }

// The setting is read on each call, so a changed override takes effect at the next call; paths
// obtained earlier do not follow it.
std::string ServerManager::GetModelsDir()
{
    std::string over = GetModelsDirOverride();
    return over.empty() ? GetDefaultModelsDir() : over;
}

std::string ServerManager::GetVantorellRootDir() { return GetDefaultWorkspaceRootDir(); }
std::string ServerManager::GetSharedLanesRootDir() { return vt_path::Join(GetVantorellRootDir(), "Shared"); }
std::string ServerManager::GetDefaultWorkspaceDir() { return vt_path::Join(GetSharedLanesRootDir(), "Workspace"); }

std::string ServerManager::GetWorkspaceDir()
{
    std::string over = GetWorkspaceDirOverride();
    return over.empty() ? GetDefaultWorkspaceDir() : over;
}

std::string ServerManager::GetModelsDirOverride() { return VtReadSettingsText("ModelsFolderOverride"); }
std::string ServerManager::GetWorkspaceDirOverride() { return VtReadSettingsText("WorkspaceFolderOverride"); }

// Stores the path without checking or creating the folder; EnsureDataDirs creates it when it next
// runs.
void ServerManager::SetModelsDirOverride(const std::string& path)
{
    auto config = VtOpenSettingsFile();
    config->Write("ModelsFolderOverride", wxString::FromUTF8(path));
    // Writes the change out now instead of leaving it to the settings object's destruction.
    config->Flush();
}

// Casual mode is no setting of its own: choosing a models folder through SetModelsDirOverride ends
// it.
bool ServerManager::IsCasualMode() { return GetModelsDirOverride().empty(); }

std::string ServerManager::ChatFolderFromCwd(const std::string& cwd)
{
    return chat_folders::ChatFolderFromWorkspaceCwd(cwd);
}

// Lanes belong to the chat folder that the working directory lies in; without one they are shared,
// so "Scripts" becomes "Shared/Scripts" under the user root. Only the path is composed, no folder
// is created.
std::string ServerManager::ConversationLaneDirForCwd(const std::string& cwd, const std::string& lane)
{
    std::string base = ChatFolderFromCwd(cwd);
    if (base.empty())
        base = GetSharedLanesRootDir();
    if (base.empty())
        return {};
    return vt_path::Join(base, lane);
}

std::string ServerManager::ConversationScriptsDirForCwd(const std::string& cwd)
{
    return ConversationLaneDirForCwd(cwd, "Scripts");
}

// Goes through the getters, so an overridden models folder is created in place of the default one.
// Existing folders make repeated calls harmless.
void ServerManager::EnsureDataDirs()
{
    MakeDir(GetDataDir());
    MakeDir(GetModelsDir());
    MakeDir(GetLogsDir());
    MakeDir(GetConfigDir());
    MakeDir(GetConversationsDir());
    MakeDir(GetCacheDir());
    MakeDir(GetKvSlotCacheDir());
    EnsureWorkspaceDir();
}

void ServerManager::EnsureWorkspaceDir()
{
    // Must come before the workspace is created: an existing "Shared/Workspace" would make the
    // migration skip the old "Workspace" lane and leave its files behind. With an override nothing
    // is moved.
    if (GetWorkspaceDirOverride().empty())
        MigrateRootLanesToShared();
    MakeDir(GetWorkspaceDir());
}

// Can run at every start: a lane already moved has no source folder any more and is passed over.
void ServerManager::MigrateRootLanesToShared()
{
    const std::string root = GetVantorellRootDir();
    const std::string shared = GetSharedLanesRootDir();
    for (const char* lane : kKnownLanes) {
        const std::string source = vt_path::Join(root, lane);
        const std::string target = vt_path::Join(shared, lane);
        // A lane present in both places is left alone, because its contents are never merged.
        if (!IsDir(source) || IsDir(target))
            continue;
        // Created only once there is a lane to move, since the rename needs the parent folder to
        // exist.
        MakeDir(shared);
        // The result is not looked at, so a lane that cannot be moved does not hold up the ones
        // after it.
        vt::RenameNoReplace(source, target);
    }

    // rmdir removes only an empty folder, hidden entries counting as content.
    const std::string downloads = vt_path::Join(root, "Downloads");
    if (IsDir(downloads))
        ::rmdir(downloads.c_str());
}
