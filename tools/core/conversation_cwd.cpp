#include "tools/core/conversation_cwd.h"

#include <filesystem>
#include <system_error>

#include "conversation/chat_history.h"

namespace tool_path_safety {

void EnsureConversationChatFolder(ChatHistory& history, ConversationFolders& folders)
{
    if (history.file_path.empty())
        history.file_path = ChatHistory::GenerateFilePath();
    if (history.file_path == folders.chat_folder_for)
        return;
    ChatHistory::EnsureChatFolder(history.file_path, history.GetChatFolderTitle());
    folders.chat_folder_for = history.file_path;
}

std::string ResolveCurrentCwd(ChatHistory& history, ConversationFolders& folders)
{
    if (!history.tool_cwd.empty())
        return history.tool_cwd;
    EnsureConversationChatFolder(history, folders);
    const std::string workspace = ChatHistory::GetConversationWorkspaceDir(history.file_path);
    if (history.file_path != folders.workspace_for) {
        std::error_code ec;
        std::filesystem::create_directories(workspace, ec);
        folders.workspace_for = history.file_path;
    }
    return workspace;
}

}  // namespace tool_path_safety
