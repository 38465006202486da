// Deleting conversations: the confirmation, the files and their chat folders, and the open chat
// when it was among them.
#include <Poco/Logger.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <filesystem>
#include <system_error>

#include "app/base/gui/os_services.h"
#include "app/base/test_pause.h"
#include "conversation/chat_history.h"
#include "conversation/chat_journal.h"
#include "conversation/reply_journal.h"
#include "conversations/chat_folder_removal.h"
#include "conversations/conversation_registry.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/conversation_controller.h"

namespace {

namespace fs = std::filesystem;

// True when `folder` is a direct child of one of the chat roots (links in the roots resolved,
// the folder's own name taken as it stands), so a removal can never reach outside them.
bool IsChatFolderInsideRoots(const std::string& folder)
{
    if (folder.empty())
        return false;
    const fs::path path(folder);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec)
        return false;
    for (const std::string& root : {ChatHistory::GetChatsRootDir(), ChatHistory::GetLegacyChatsRootDir()}) {
        if (root.empty())
            continue;
        const fs::path canonicalRoot = fs::weakly_canonical(root, ec);
        if (!ec && canonicalRoot == parent)
            return true;
    }
    return false;
}

// Removes a folder and what it holds; a link is removed itself, never followed. True when
// nothing is left.
bool RemoveFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(status))
        return true;
    fs::remove_all(folder, ec);
    return !ec;
}

std::string Skipped(size_t count, const char* one, const char* many)
{
    return count == 1 ? std::string(one) : std::to_string(count) + many;
}

// A folder of a deleted conversation: moved aside under a marked name, or, where it could not be
// moved, still where it was.
struct FolderToRemove {
    std::string folder;
    std::string marked;
    const char* what;
};

struct PendingCleanup {
    std::string path;
    std::vector<FolderToRemove> folders;
};

// Moves each folder aside before the conversation file goes: a kill from then on leaves them
// under marked names, which the next start removes. False (with every folder back in place)
// when the file could not be removed.
bool RemoveFileAfterMarkingFolders(const std::string& path, std::vector<FolderToRemove>& folders)
{
    for (FolderToRemove& f : folders)
        if (!chat_folder_removal::Mark(f.folder, f.marked))
            f.marked.clear();  // removed where it is, after the file, as before
    {
        wxLogNull quiet;
        if (wxRemoveFile(wxString::FromUTF8(path)))
            return true;
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        chat_folder_removal::Unmark(it->marked, it->folder);
    return false;
}

}  // namespace

void ConversationController::DeleteConversations(const std::vector<std::string>& paths,
                                                 const std::function<void(const std::string&)>& onDeleted)
{
    if (paths.empty())
        return;
    if (IsBusy()) {
        VtShowMessageBox("Stop the current response before deleting conversations.", "Response in Progress",
                         wxOK | wxICON_INFORMATION, frame_);
        return;
    }
    const auto keepUnowned = [this](const std::vector<std::string>& from, size_t& removed) {
        std::vector<std::string> kept;
        removed = 0;
        for (const std::string& path : from) {
            if (ports_.registry && ports_.registry->OwnerOf(path, frame_))
                ++removed;
            else
                kept.push_back(path);
        }
        return kept;
    };
    size_t removed = 0;
    std::vector<std::string> kept = keepUnowned(paths, removed);
    if (removed > 0)
        SystemMessage(Skipped(removed, "1 conversation was skipped because it is open in another window.",
                              " conversations were skipped because they are open in another window."));
    if (kept.empty())
        return;
    const wxString question =
        kept.size() == 1
            ? wxString("Delete this conversation? This cannot be undone.\n\nAny files in this conversation's chat "
                       "folder will also be deleted.")
            : wxString::Format("Delete %zu conversations? This cannot be undone.\n\nAny files in those "
                               "conversations' chat folders will also be deleted.",
                               kept.size());
    if (VtMacConfirm(question, "Delete Conversation", "Delete", wxICON_WARNING | wxNO_DEFAULT, frame_, "Cancel") !=
        wxYES)
        return;
    kept = keepUnowned(kept, removed);
    if (removed > 0)
        SystemMessage(Skipped(removed,
                              "1 conversation was not deleted because it was opened in another window while the "
                              "confirmation was showing.",
                              " conversations were not deleted because they were opened in another window while "
                              "the confirmation was showing."));
    if (kept.empty())
        return;
    WaitForPendingSaves();

    std::vector<PendingCleanup> cleanups;
    bool clearedOpen = false;
    const std::string conversationsDir = ChatHistory::GetConversationsDir();
    for (const std::string& path : kept) {
        if (onDeleted && wxFileExists(wxString::FromUTF8(path)))
            onDeleted(path);
        PendingCleanup cleanup;
        cleanup.path = path;
        const std::string stem = wxFileName(wxString::FromUTF8(path)).GetName().utf8_string();
        if (!stem.empty() && stem != "." && stem != "..") {
            cleanup.folders.push_back({conversationsDir + "/attachments/" + stem, "", "attachment dir"});
            cleanup.folders.push_back({conversationsDir + "/files/" + stem, "", "generated files dir"});
        }
        const std::string chatFolder = ChatHistory::GetChatFolder(path);
        const bool inside = IsChatFolderInsideRoots(chatFolder);
        if (inside)
            cleanup.folders.push_back({chatFolder, "", "chat folder"});
        if (!RemoveFileAfterMarkingFolders(path, cleanup.folders))
            continue;
        if (!inside && !chatFolder.empty())
            LogWarning("Left a chat folder outside the chats folder in place: " + chatFolder);
        chat_journal::Remove(path);
        reply_journal::Remove(path);
        ChatHistory::ForgetChatFolder(path);
        // A later conversation at this path must not inherit what the user granted this one.
        if (ports_.registry)
            ports_.registry->ForgetGrants(path);
        cleanups.push_back(std::move(cleanup));
        if (!clearedOpen && history_ && history_->FilePath() == path) {
            clearedOpen = true;
            history_->Clear();
            if (ports_.transcript)
                ports_.transcript->Clear();
            if (ports_.attachments)
                ports_.attachments->Clear();
            if (callbacks_.cancel_for_chat_switch)
                callbacks_.cancel_for_chat_switch();
            SetCurrent(std::string());
            UpdateWindowTitle();
        }
    }
    if (!cleanups.empty()) {
        if (ports_.list)
            ports_.list->ClearSelection();
        RefreshList(history_ ? history_->FilePath() : std::string());
    }
    if (!cleanups.empty()) {
        wxBusyCursor busy;
        VtTestPause("chat-delete:removing-folders");
        for (const PendingCleanup& c : cleanups) {
            for (const FolderToRemove& f : c.folders) {
                const bool removed = f.marked.empty() ? RemoveFolder(f.folder) : chat_folder_removal::Remove(f.marked);
                if (!removed)
                    LogWarning(std::string("Could not fully remove ") + f.what + ": " + f.folder +
                               (f.marked.empty() ? "" : " (its rest, " + f.marked + ", goes at the next start)"));
            }
            LogInformation("Deleted conversation: " + c.path);
        }
    }
    if (cleanups.size() < kept.size())
        VtShowMessageBox(wxString::Format("Failed to delete %d of %zu files.",
                                          static_cast<int>(kept.size() - cleanups.size()), kept.size()),
                         "Error", wxOK | wxICON_ERROR, nullptr);
}
