/*
 * Decides where a conversation's tools work. A usable saved folder wins at once; otherwise the
 * chat folder and its workspace are created and a notice may be left about the saved folder that
 * was passed over. ConversationFolders remembers what was handled last, so repeated calls for the
 * same conversation skip the disk work and the notice.
 */
#include "tools/core/conversation_cwd.h"

#include <filesystem>
#include <system_error>

#include "conversation/chat_history.h"

namespace tool_path_safety {

void EnsureConversationChatFolder(ChatHistory& history, ConversationFolders& folders)
{
    // Must come first: the path it provides is the key compared and stored below.
    history.EnsureFilePath();
    if (history.FilePath() == folders.chat_folder_for)
        return;
    ChatHistory::EnsureChatFolder(history.FilePath(), history.GetChatFolderTitle());
    folders.chat_folder_for = history.FilePath();
}

std::string ResolveCurrentCwd(ChatHistory& history, ConversationFolders& folders)
{
    if (std::string cwd = history.UsableToolCwd(); !cwd.empty())
        return cwd;
    EnsureConversationChatFolder(history, folders);
    const std::string workspace = ChatHistory::GetConversationWorkspaceDir(history.FilePath());
    if (history.FilePath() != folders.workspace_for) {
        std::error_code ec;
        // The error is dropped and the path is recorded regardless, so a failed creation is not
        // tried again while this conversation stays current.
        std::filesystem::create_directories(workspace, ec);
        folders.workspace_for = history.FilePath();
    }
    NoteUnusedCwd(history, folders);
    return workspace;
}

bool NoteUnusedCwd(const ChatHistory& history, ConversationFolders& folders)
{
    if (history.Settings().tool_cwd.empty() || history.FilePath().empty())
        return false;
    // File and folder form one key, so choosing another unusable folder in the same chat gives a
    // new notice.
    const std::string unused = history.FilePath() + "\n" + history.Settings().tool_cwd;
    if (folders.unused_cwd_noted_for == unused || !history.UsableToolCwd().empty())
        return false;
    folders.unused_cwd_noted_for = unused;
    folders.notice = "This chat's saved working folder " + history.Settings().tool_cwd +
                     " lies outside the chat's own folder and was not granted in this session, so tools work in " +
                     ChatHistory::GetConversationWorkspaceDir(history.FilePath()) +
                     " for now. Choose it again with /cd, or grant access to it when a tool asks, to work there.";
    return true;
}

std::string PictureFolder(const ChatHistory& history)
{
    if (!history.Settings().tool_cwd.empty())
        return history.Settings().tool_cwd;
    return history.FilePath().empty() ? std::string() : ChatHistory::GetConversationWorkspaceDir(history.FilePath());
}

}  // namespace tool_path_safety
