// Chat folders and data roots: conversation-file names, chat ids, chat-folder names and the
// reverse step from a tool working directory to its chat folder. Pure text functions here; the
// index of chat folders lives behind ChatHistory's static members.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace chat_folders {

// The id that ties "chat_<id>.json" to its chat folder: 8 hex digits or a whole UUID taken from
// the stem, lower-cased; HashId of the stem for any other name.
std::string ChatIdFromConversationStem(const std::string& stem);
// Standard 32-bit FNV-1a of the ASCII-lower-cased text, as 8 lower-case hex digits.
std::string HashId(const std::string& text);
// Lower-case ASCII slug of a title (Latin-1 letters transliterated), at most `max_len` bytes.
std::string MakeTitleSlug(const std::string& title, size_t max_len);
// "<date>_<slug>_<id>", or "<date>_<id>" when the slug is empty.
std::string BuildChatFolderName(const std::string& date, const std::string& title, const std::string& chat_id);
// The chat id of a chat folder name (dated or legacy "chat_" form); empty for other names.
std::string ChatIdFromFolderName(const std::string& name);
// "chats" or "workflows", ASCII case ignored.
bool IsChatsRootName(const std::string& name);
// The chat folder of a "Workspace" folder inside a chat folder of either root; else empty.
std::string ChatFolderFromWorkspaceCwd(const std::string& cwd);
// A relative path stored in a conversation (an attachment, a generated image) that cannot lead
// out of the folder it is relative to: not empty, not absolute, no ".." component. A file
// edited by hand must not make the program read or upload an arbitrary local file.
bool StaysInsideChatFolder(const std::string& relative);

// The mutex that guards the process-wide chat-folder index.
std::mutex& ChatFolderMutex();

// One entry of the index: a chat's folder, provisional while it is only a proposed name.
struct ChatFolderEntry {
    std::string path;
    bool provisional = false;
};

// Index operations; the caller holds ChatFolderMutex(). The lookup builds the index on first use
// and rescans the roots once on a miss.
std::optional<ChatFolderEntry> FindChatFolderLocked(const std::string& stem, const std::string& chat_id);
void RebuildChatFolderIndexLocked();
void IndexChatFoldersLocked(const std::string& root);
// Forgets every entry and marks the index not built (after folders were moved).
void ResetChatFolderIndexLocked();

}  // namespace chat_folders

// The home folder (else the documents folder) joined with "Vantorell"; nothing is created.
std::string VantorellUserRootDir();
// The last path component without its extension; "chat_unsaved" when that is empty.
std::string ConversationStemFromPath(const std::string& path);
// Today's local date as "YYYY-MM-DD".
std::string TodayYmdLocal();
