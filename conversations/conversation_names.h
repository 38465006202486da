// Names the window derives from a conversation: the window title and the file names proposed by
// the save and export dialogs. Pure functions on UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ChatHistory;
struct ChatLoadReport;

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// "Vantorell", or "<title> - Vantorell" once the chat holds messages (titles over 40 bytes cut
// to 37 plus "..."), with "[<project>] " in front when a project is attached (names over 28
// bytes cut to 25 plus "...").
std::string ConversationWindowTitle(const ChatHistory& history);

// The file name the Save dialog proposes for a new chat: its generated title with / \ : ? * " < > |
// replaced by "_", plus ".json".
std::string SaveDialogDefaultName(const std::string& generatedTitle);

// The file name the export dialog proposes: control bytes and " < > : / \ | ? * replaced by "_",
// spaces trimmed, trailing dots and spaces dropped, cut to 80 bytes on a character boundary,
// "conversation" when nothing is left; then ".md" or " (metrics).md".
std::string ExportDefaultFileName(const std::string& title, bool withMetrics);

// The notice of a conversation that could not be saved to `path` (shown once per failure streak).
std::string SaveFailureNotice(const std::string& path);

// What the window says about a chat it just opened: entries of its message list that were left
// out (how many, why), and a file of a newer version that is never written over.
std::vector<std::string> LoadNotices(const ChatHistory& history, const ChatLoadReport& report);
