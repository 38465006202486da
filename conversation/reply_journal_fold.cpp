// Adding the replies an ended program left only in their journals to their chats.
#include <sys/stat.h>

#include "conversation/chat_history.h"
#include "conversation/chat_journal.h"
#include "conversation/reply_journal.h"

namespace reply_journal {
namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

enum class Fold { kAdded, kNothingToAdd, kFailed };

Fold FoldOne(const std::string& journal, const std::string& conversation)
{
    Kept kept;
    if (!Read(journal, kept) || kept.text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Fold::kNothingToAdd;
    if (!Exists(conversation))
        // A chat whose first save waits in its message journal gets its reply once that is folded.
        return Exists(chat_journal::PathFor(conversation)) ? Fold::kFailed : Fold::kNothingToAdd;
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(conversation, models))
        return Fold::kFailed;
    const ChatHistory::MessageList& messages = history.GetMessages();
    const ChatHistory::MessagePtr last = messages.empty() ? nullptr : messages.back();
    if (last && history.IsLastMessageRole("assistant") && messages.size() == kept.base + 1) {
        // A save during the reply holds its beginning: the journal holds at least as much.
        const std::string saved = history.GetLastAssistantMessage();
        if (saved.size() >= kept.text.size() || kept.text.compare(0, saved.size(), saved) != 0)
            return Fold::kNothingToAdd;
        history.UpdateLastAssistantMessage(kept.text);
    } else if (messages.size() == kept.base) {
        history.AddAssistantMessage(kept.text, kept.model);
    } else {
        // The chat went on after the reply, or holds it whole.
        return Fold::kNothingToAdd;
    }
    history.SetLastAssistantNotice(std::string(kCutNotice));
    return history.SaveToFile(conversation, models, true, false) ? Fold::kAdded : Fold::kFailed;
}

}  // namespace

size_t FoldJournals(const std::string& folder, std::vector<std::string>& failed)
{
    size_t added = 0;
    for (const std::string& journal : JournalsIn(folder)) {
        const std::string conversation = ConversationFor(journal);
        Fold fold = Fold::kFailed;
        try {
            fold = FoldOne(journal, conversation);
        } catch (...) {
        }
        if (fold == Fold::kFailed) {
            failed.push_back(journal);
            continue;
        }
        added += fold == Fold::kAdded ? 1 : 0;
        Remove(conversation);
    }
    return added;
}

}  // namespace reply_journal
