// The journal of sent messages beside a conversation file: what a program killed before its next
// full save leaves on disk is found again when the file is read or folded at start, exactly once,
// and a record cut short is ignored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "conversation/chat_history.h"
#include "conversation/chat_journal.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

using conversation_test::ConversationPath;

namespace {

bool JournalFileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Contents(const ChatHistory& h)
{
    std::vector<std::string> out;
    for (const auto& m : h.GetMessages())
        out.push_back(m->getValue<std::string>("role") + ":" + m->getValue<std::string>("content"));
    return out;
}

// A chat of `turns` saved turns at `path`.
void SaveChat(const std::string& path, int turns)
{
    ChatHistory h;
    for (int i = 0; i < turns; ++i) {
        h.AddUserMessage("question " + std::to_string(i), "", {});
        h.AddAssistantMessage("answer " + std::to_string(i), "m1");
    }
    ASSERT_TRUE(h.SaveToFile(path, "m1", true, true));
}

// Opens `path`, sends `text` the way the window does (journal, then placeholder) and returns the
// history as the program had it when it was killed.
void SendWithoutSave(ChatHistory& h, const std::string& text)
{
    h.AddUserMessage(text, "", {});
    int error = 0;
    ASSERT_TRUE(h.JournalLastMessage({"m1"}, error)) << error;
    h.AddAssistantPlaceholder("m1");
}

}  // namespace

TEST(ChatJournal, ASentMessageOutlivesAKillAndIsFoundOnceWhateverWasSaved)
{
    struct Row {
        const char* moment;
        // After the message was journaled: save the whole file (the background writer's write)
        // and release the journal after it (the writer's next step) or not.
        bool fullSaveWritten;
        bool released;
        // Another message was sent and journaled before the kill.
        bool second;
        // The second message was journaled while the save was being written, before the release.
        bool secondDuringSave = false;
    };
    const std::vector<Row> rows = {
        {"killed before the full save", false, false, false},
        {"killed after the full save, before the journal went", true, false, false},
        {"killed after the journal went", true, true, false},
        {"two messages journaled, no save", false, false, true},
        {"two messages, the first saved, journal kept", true, false, true},
        {"two messages, the first saved and its journal gone", true, true, true},
        {"the second journaled while the first was saved: the journal stays", true, true, true, true},
    };
    int id = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moment);
        const std::string path = ConversationPath("j000000" + std::to_string(id++));
        SaveChat(path, 3);
        {
            ChatHistory h;
            std::vector<std::string> models;
            ASSERT_TRUE(h.LoadFromFile(path, models));
            SendWithoutSave(h, "sent before the kill");
            const auto sendSecond = [&] {
                h.RemoveLastAssistantMessage();
                SendWithoutSave(h, "sent second");
            };
            if (row.fullSaveWritten) {
                ChatHistory::SaveSnapshot snapshot;
                ASSERT_TRUE(h.CreateSaveSnapshot(path, {"m1"}, snapshot, true));
                EXPECT_EQ(snapshot.journal_records, 1);
                ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(snapshot, true));
                if (row.secondDuringSave)
                    sendSecond();
                if (row.released)
                    ChatHistory::ReleaseJournal(snapshot);
                h.CommitSaveSnapshot(snapshot);
                EXPECT_EQ(ChatHistoryTestAccess::JournalRecords(h), row.secondDuringSave ? 2 : row.released ? 0 : 1);
            }
            if (row.second && !row.secondDuringSave)
                sendSecond();
        }  // the program dies: nothing else reaches the disk
        EXPECT_EQ(JournalFileExists(chat_journal::PathFor(path)), !row.released || row.second);

        ChatHistory reopened;
        std::vector<std::string> models;
        ASSERT_TRUE(reopened.LoadFromFile(path, models));
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i) {
            expected.push_back("user:question " + std::to_string(i));
            expected.push_back("assistant:answer " + std::to_string(i));
        }
        expected.push_back("user:sent before the kill");
        if (row.second)
            expected.push_back("user:sent second");
        EXPECT_EQ(Contents(reopened), expected);

        // The next save of the opened chat takes the journal over, and it goes.
        ASSERT_TRUE(reopened.SaveToFile(path, models, true, true));
        EXPECT_FALSE(JournalFileExists(chat_journal::PathFor(path)));
        ChatHistory again;
        ASSERT_TRUE(again.LoadFromFile(path, models));
        EXPECT_EQ(Contents(again), expected);
    }
}

// Two saves of a chat queued one behind the other, both taken after the first message: the first
// written removes the journal; the second message is journaled before the second save, which does
// not hold it, is written. That save must leave the new journal for the save that holds it.
TEST(ChatJournal, ASaveTakenBeforeALaterMessageNeverRemovesItsJournal)
{
    const std::string path = ConversationPath("j2000000");
    SaveChat(path, 1);
    {
        ChatHistory h;
        std::vector<std::string> models;
        ASSERT_TRUE(h.LoadFromFile(path, models));
        SendWithoutSave(h, "first");
        ChatHistory::SaveSnapshot earlier;
        ChatHistory::SaveSnapshot later;
        ASSERT_TRUE(h.CreateSaveSnapshot(path, {"m1"}, earlier, true));
        ASSERT_TRUE(h.CreateSaveSnapshot(path, {"m1"}, later, true));
        ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(earlier, true));
        ChatHistory::ReleaseJournal(earlier);
        EXPECT_FALSE(JournalFileExists(chat_journal::PathFor(path)));
        h.RemoveLastAssistantMessage();
        SendWithoutSave(h, "second");
        ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(later, true));
        ChatHistory::ReleaseJournal(later);
        EXPECT_TRUE(JournalFileExists(chat_journal::PathFor(path)));
    }  // killed before the save holding the second message
    ChatHistory reopened;
    std::vector<std::string> models;
    ASSERT_TRUE(reopened.LoadFromFile(path, models));
    EXPECT_EQ(Contents(reopened), (std::vector<std::string>{"user:question 0", "assistant:answer 0", "user:first",
                                                             "user:second"}));
}

TEST(ChatJournal, ATornRecordIsIgnoredAndTheNextRecordStillReads)
{
    const std::string path = ConversationPath("j1000000");
    SaveChat(path, 1);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    SendWithoutSave(h, "whole record");
    // A second write cut short by the kill: half a line, no newline.
    const std::string journal = chat_journal::PathFor(path);
    std::string text = vt_test::ReadFile(journal);
    ASSERT_TRUE(vt_test::WriteFile(journal, text + text.substr(0, text.size() / 2)));
    EXPECT_EQ(chat_journal::Read(path).size(), 1u);
    // The program starts again and sends: the new record starts a line of its own.
    ChatHistory next;
    ASSERT_TRUE(next.LoadFromFile(path, models));
    SendWithoutSave(next, "after the torn one");
    ASSERT_EQ(chat_journal::Read(path).size(), 2u) << vt_test::ReadFile(journal);
    ChatHistory reopened;
    ASSERT_TRUE(reopened.LoadFromFile(path, models));
    EXPECT_EQ(Contents(reopened), (std::vector<std::string> {"user:question 0", "assistant:answer 0",
                                                              "user:whole record", "user:after the torn one"}));
}

TEST(ChatJournal, FoldingAtStartWritesEveryJournalIntoItsFileAndCreatesAFirstSave)
{
    const std::string folder = ChatHistory::GetConversationsDir();
    const std::string existing = ConversationPath("f0000001");
    SaveChat(existing, 2);
    {
        ChatHistory h;
        std::vector<std::string> models;
        ASSERT_TRUE(h.LoadFromFile(existing, models));
        SendWithoutSave(h, "journaled into an existing chat");
    }
    // The very first message of a new chat: its file was never written.
    const std::string fresh = ConversationPath("f0000002");
    {
        ChatHistory h;
        h.MoveToFile(fresh);
        SendWithoutSave(h, "first message of a new chat");
    }
    ASSERT_FALSE(JournalFileExists(fresh));

    std::vector<std::string> failed;
    EXPECT_EQ(ChatHistory::FoldJournals(folder, failed), 2u);
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(chat_journal::JournalsIn(folder).empty());
    for (const auto& [path, last] : std::vector<std::pair<std::string, std::string>> {
             {existing, "user:journaled into an existing chat"}, {fresh, "user:first message of a new chat"}}) {
        ChatHistory h;
        std::vector<std::string> models;
        ASSERT_TRUE(h.LoadFromFile(path, models)) << path;
        ASSERT_FALSE(h.IsEmpty());
        EXPECT_EQ(Contents(h).back(), last);
        EXPECT_EQ(models, (std::vector<std::string> {"m1"}));
        EXPECT_FALSE(h.HasUnsavedChanges()) << "nothing left to save";
    }
}

// A newer version's file with a sent message journaled beside it (as an earlier build left it):
// folding writes one copy holding the file's messages and the journaled one, the journal goes, the
// file stays byte for byte as it was and opens as it is; another start writes nothing more.
TEST(ChatJournal, AJournalBesideANewerVersionsFileGoesToOneCopy)
{
    const std::string folder = ChatHistory::GetConversationsDir();
    const std::string newer = ConversationPath("f0000003");
    const std::string text =
        R"({"version": 99999, "title": "Later", "messages": [{"role": "user", "content": "from later"}]})";
    ASSERT_TRUE(vt_test::WriteFile(newer, text));
    {
        ChatHistory h;
        std::vector<std::string> models;
        ASSERT_TRUE(h.LoadFromFile(newer, models));
        SendWithoutSave(h, "x");
    }
    ASSERT_TRUE(JournalFileExists(chat_journal::PathFor(newer)));
    const auto chats = [&] { return chat_journal::ChatFilesIn(folder, ".json"); };
    const size_t before = chats().size();

    for (int start = 0; start < 2; ++start) {
        std::vector<std::string> failed;
        ChatHistory::FoldJournals(folder, failed);
        EXPECT_TRUE(failed.empty());
        EXPECT_TRUE(chat_journal::JournalsIn(folder).empty()) << "start " << start;
        EXPECT_EQ(chats().size(), before + 1) << "start " << start;
        EXPECT_EQ(vt_test::ReadFile(newer), text);
    }
    ChatHistory original;
    std::vector<std::string> models;
    ASSERT_TRUE(original.LoadFromFile(newer, models));
    EXPECT_EQ(Contents(original), (std::vector<std::string>{"user:from later"}));
    size_t copies = 0;
    for (const std::string& path : chats()) {
        if (path == newer || vt_test::ReadFile(path).find("from later") == std::string::npos)
            continue;
        ++copies;
        ChatHistory h;
        ASSERT_TRUE(h.LoadFromFile(path, models));
        EXPECT_EQ(Contents(h), (std::vector<std::string>{"user:from later", "user:x"}));
    }
    EXPECT_EQ(copies, 1u);

    // A journal whose message the newer file holds already goes without a copy.
    {
        ChatHistory h;
        ASSERT_TRUE(h.LoadFromFile(newer, models));
        int error = 0;
        ASSERT_TRUE(h.JournalLastMessage({"m1"}, error)) << error;
    }
    std::vector<std::string> failed;
    ChatHistory::FoldJournals(folder, failed);
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(chat_journal::JournalsIn(folder).empty());
    EXPECT_EQ(chats().size(), before + 1);
    EXPECT_EQ(vt_test::ReadFile(newer), text);
}
