// Conversations and file paths shared by the save and load tests.
#pragma once

#include <string>

#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace conversation_test {

// Gives tests a file path made from a chat id and a ChatHistory filled with known content. Header
// values are written directly through the test access, while messages go in through the public
// calls. The order of those calls matters, since each SetLastAssistant call changes the assistant
// message added before it.
inline std::string ConversationPath(const std::string& id = "ab12cd34")
{
    return ChatHistory::GetConversationsDir() + "/chat_" + id + ".json";
}

// A conversation with every kind of message and every optional header member.
inline void FillRichConversation(ChatHistory& h)
{
    ChatHistoryTestAccess::Settings(h).title = "Trip plans";
    ChatHistoryTestAccess::Settings(h).created_at = "2026-03-01T09:05:07Z";
    ChatHistoryTestAccess::Settings(h).updated_at = "2026-03-01T10:00:00Z";
    ChatHistoryTestAccess::Settings(h).tool_cwd = "/home/u/Workspace";
    ChatHistoryTestAccess::Settings(h).tool_timeout_ms = 60000;
    ChatHistoryTestAccess::Settings(h).thinking = ChatHistory::kThinkHigh;
    ChatHistoryTestAccess::Settings(h).project_id = "p1";
    ChatHistoryTestAccess::Settings(h).project_name = "Travel";
    ChatHistoryTestAccess::Settings(h).project_root = "/home/u/Projects/Travel";
    ChatHistoryTestAccess::Settings(h).pinned = true;
    ChatHistoryTestAccess::Settings(h).archived = true;
    ChatHistoryTestAccess::Settings(h).model_selection = "local:m1";
    AttachmentInfo image;
    image.type = Image;
    image.name = "a.png";
    image.mimeType = "image/png";
    image.size = 10;
    image.storagePath = "attachments/a.png";
    h.AddUserMessage("Plan a trip to Lisbon", "local", {image});
    h.AddAssistantMessage("", "m1");
    // Applies to the empty assistant message just added. Its call id c1 is the one the tool result
    // below answers to, so the two have to change together.
    h.SetLastAssistantToolCalls(
        R"([{"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"/a\"}"}}])");
    h.SetLastAssistantResponsesOutput(R"([{"type":"function_call","call_id":"c1"}])");
    h.AddToolResultMessage("c1", "line1\nline2\t\"q\"", {{"/img/p.png", ""}});
    h.AddAssistantMessage("Here you go \xC3\xA9", "m1");
    h.SetLastAssistantImages({"/x/gen.png"});
    // Saves leave this empty reply out, so a test that compares the chat with its reloaded copy
    // has to remove it first.
    h.AddAssistantPlaceholder("m1");
}

}  // namespace conversation_test
