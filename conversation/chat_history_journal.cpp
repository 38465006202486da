// The conversation's side of its journal: recording a sent message before its request leaves,
// replaying what a killed program never saved, and folding journals into their files at start.
#include <sys/stat.h>

#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "conversation/chat_journal.h"

namespace {

const std::string kNoText;

// The message's text in place (no copy: a chat's messages may be megabytes); empty when the
// content is not a string.
const std::string& ContentText(const ChatMessage& message)
{
    const std::string* text = chat_detail::FindStringMember(message, "content");
    return text ? *text : kNoText;
}

bool SameMessage(const ChatMessage& a, const ChatMessage& b)
{
    const std::string* roleA = chat_detail::FindStringMember(a, "role");
    const std::string* roleB = chat_detail::FindStringMember(b, "role");
    return roleA && roleB && *roleA == *roleB && ContentText(a) == ContentText(b);
}

}  // namespace

size_t ChatHistory::WrittenBeforeLast() const
{
    // Counted the way a save picks messages, without copying any (the cost stays the same
    // whatever the size of the chat). Content that is not a string counts as text.
    static const std::string kSomeText = " ";
    size_t written = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        if (messages[i].isNull())
            continue;
        const std::string* text = chat_detail::FindStringMember(*messages[i], "content");
        if (IsWrittenToFile(*messages[i], text ? *text : messages[i]->has("content") ? kSomeText : kNoText))
            ++written;
    }
    return written;
}

bool ChatHistory::JournalLastMessage(const std::vector<std::string>& models, int& error)
{
    error = 0;
    if (file_path.empty() || messages.empty() || messages.back().isNull())
        return true;
    chat_journal::Record record;
    record.models = models.empty() ? stored_models : models;
    record.message = messages.back()->ToObject();
    record.base = WrittenBeforeLast();
    const bool appended = chat_journal::Append(file_path, record, error);
    const chat_journal::Held held = chat_journal::HeldBy(file_path);
    journal_records = held.records;
    journal_mark = held.mark;
    return appended;
}

size_t ChatHistory::ReplayJournal(std::vector<std::string>& models)
{
    const std::vector<chat_journal::Record> records = chat_journal::Read(file_path);
    size_t added = 0;
    for (const chat_journal::Record& record : records) {
        MessagePtr message;
        try {
            message = MessageFromFile(*record.message);
        } catch (...) {
            continue;
        }
        // A save that held the message may have been written before the journal could go.
        bool saved = false;
        for (size_t i = record.base; i < messages.size() && !saved; ++i)
            saved = !messages[i].isNull() && SameMessage(*messages[i], *message);
        if (saved)
            continue;
        if (models.empty())
            models = record.models;
        AppendMessage(std::move(message));
        ++added;
    }
    const chat_journal::Held held = chat_journal::HeldBy(file_path);
    journal_records = held.records;
    journal_mark = held.mark;
    if (added > 0 && stored_models.empty())
        stored_models = models;
    return added;
}

bool ChatHistory::MoveToCopy(const std::string& copy, int& error)
{
    const bool moved = file_path.empty() || chat_journal::Move(file_path, copy, error);
    file_path = copy;
    const chat_journal::Held held = chat_journal::HeldBy(file_path);
    journal_records = held.records;
    journal_mark = held.mark;
    return moved;
}

size_t ChatHistory::FoldJournals(const std::string& folder, std::vector<std::string>& failed)
{
    size_t folded = 0;
    for (const std::string& journal : chat_journal::JournalsIn(folder)) {
        const std::string path = chat_journal::ConversationFor(journal);
        ChatHistory history;
        std::vector<std::string> models;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!history.LoadFromFile(path, models)) {
                failed.push_back(journal);
                continue;
            }
        } else {
            // The first message of a chat whose first save never happened.
            history.MoveToFile(path);
            history.ReplayJournal(models);
        }
        if (history.journal_records == 0) {
            chat_journal::Remove(path);
            continue;
        }
        // A newer version's file is never written over: what its journal kept goes to a copy,
        // journal and all, and the file stays as that version left it.
        if (history.FileIsNewerFormat() && !history.HasUnsavedChanges()) {
            chat_journal::Remove(path);  // the file holds every message the journal kept
            continue;
        }
        int error = 0;
        if (history.FileIsNewerFormat() && !history.MoveToCopy(GenerateFilePath(), error)) {
            failed.push_back(journal);
            continue;
        }
        const std::string& target = history.FilePath();
        if (!history.IsEmpty())
            EnsureChatFolder(target, history.GetChatFolderTitle());
        if (history.IsEmpty() || !history.SaveToFile(target, models, true, true)) {
            if (!history.IsEmpty())
                failed.push_back(chat_journal::PathFor(target));
            else
                chat_journal::Remove(target);
            continue;
        }
        ++folded;
    }
    return folded;
}
