// ChatHistory's title operations, over its own messages and stored title.
#include "conversation/chat_history.h"
#include "conversation/chat_titles.h"

// Forwards each title request to the chat_titles functions, handing them the object's own messages
// and, for the folder title, the stored title as well; the title from user text depends on its
// argument alone.
std::string ChatHistory::TitleFromUserText(const std::string& text)
{
    return chat_titles::TitleFromUserText(text);
}

std::string ChatHistory::GenerateTitle() const
{
    return chat_titles::GenerateTitle(messages);
}

std::string ChatHistory::AttachmentFallbackTitle() const
{
    return chat_titles::AttachmentFallbackTitle(messages);
}

bool ChatHistory::IsProvisionalTitle(const std::string& candidate) const
{
    return chat_titles::IsProvisionalTitle(candidate, messages);
}

std::string ChatHistory::GetChatFolderTitle() const
{
    return chat_titles::ChatFolderTitle(title, messages);
}
