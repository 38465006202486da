// Conversation titles: a short title derived from what the user wrote, the attachment-name
// fallback, and the test for a provisional title that a later save may replace.
#pragma once

#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "conversation/chat_message.h"

namespace chat_titles {

using MessageList = std::vector<ChatMessage::Ptr>;

// The title of a conversation with nothing to derive one from; it counts as no title.
inline constexpr const char* kUntitledTitle = "Untitled conversation";

// A title of at most 64 bytes from one user message, or empty when the text yields none.
std::string TitleFromUserText(const std::string& text);

// The first title found in the user messages, else the attachment title, else "Untitled
// conversation"; never empty.
std::string GenerateTitle(const MessageList& messages);

// "Image: a.png", "Files: a.png, doc.pdf", ... from the first user message naming attachments;
// empty when none does.
std::string AttachmentFallbackTitle(const MessageList& messages);

// True for a title a later save may replace: empty, "Untitled conversation", a legacy session
// context title, or this conversation's own attachment fallback title.
bool IsProvisionalTitle(const std::string& title, const MessageList& messages);

// The title a chat folder is named after: the stored one unless it is no real title.
std::string ChatFolderTitle(const std::string& stored_title, const MessageList& messages);

}  // namespace chat_titles
