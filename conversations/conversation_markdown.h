// A conversation as a Markdown document for people to read: title and metadata, then the turns
// ("You" under a rule, replies under their model's name, tool blocks as quoted headers with
// collapsible sections, system notes in italics). Reasoning spans and internal instructions
// are left out. Pure: it reads the conversation and writes nothing.
#pragma once

#include <string>

class ChatHistory;

// The document, without a trailing newline. `model` names the conversation's model (empty when
// unknown); `exportedAt` is the "Exported" time as written ("%Y-%m-%d %H:%M").
std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model,
                                      const std::string& exportedAt);
// As above, exported now (local time).
std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model);

// The whole content of `fileName` in the chat folder `folder`; empty when it cannot be read.
std::string ReadChatLog(const std::string& folder, const std::string& fileName);
