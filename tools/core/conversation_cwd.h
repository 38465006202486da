// The working directory every tool call of a window's open conversation runs in, and the chat
// folder it lives in. The window keeps one ConversationFolders and touches the disk only when
// the conversation file differs from the one handled last.
#pragma once

#include <string>

class ChatHistory;

namespace tool_path_safety {

// The conversation files the window last made a chat folder and a workspace for.
struct ConversationFolders {
    std::string chat_folder_for;
    std::string workspace_for;
};

// Gives the conversation a file path when it has none and makes sure its chat folder exists.
void EnsureConversationChatFolder(ChatHistory& history, ConversationFolders& folders);

// The conversation's saved tool working directory, else its chat's "Workspace" folder (created
// with its parents on first use; a failure to create is left to the tools to report).
std::string ResolveCurrentCwd(ChatHistory& history, ConversationFolders& folders);

}  // namespace tool_path_safety
