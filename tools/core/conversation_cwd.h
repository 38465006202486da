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
    // The conversation file and stored working folder the window last said it does not use.
    std::string unused_cwd_noted_for;
    // What the window is to say once in the transcript; the window clears it when shown.
    std::string notice;
};

// Gives the conversation a file path when it has none and makes sure its chat folder exists.
void EnsureConversationChatFolder(ChatHistory& history, ConversationFolders& folders);

// The conversation's saved tool working directory when it may be used (ChatHistory::UsableToolCwd),
// else its chat's "Workspace" folder (created with its parents on first use; a failure to create
// is left to the tools to report). A saved folder left unused sets `folders.notice`, once per
// conversation and folder.
std::string ResolveCurrentCwd(ChatHistory& history, ConversationFolders& folders);

// Sets `folders.notice` when the conversation's saved working folder may not be used now, once
// per conversation and folder; true when it did. Touches nothing on disk.
bool NoteUnusedCwd(const ChatHistory& history, ConversationFolders& folders);

// The folder a picture the conversation names by a relative path is read from to be shown: the
// saved working folder even when tools may not work in it (showing a picture grants the model
// nothing), else the chat's Workspace folder; empty for a chat without a file. Touches nothing
// on disk and never sets a notice.
std::string PictureFolder(const ChatHistory& history);

}  // namespace tool_path_safety
