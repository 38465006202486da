// The journal of a streaming reply: text reaches the file about once a second however it arrives,
// what a killed program kept is added to its chat once, marked as cut off, and the journal goes
// only when a save holds the finished reply.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "conversation/chat_history.h"
#include "conversation/reply_journal.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/support/test_env.h"

using conversation_test::ConversationPath;
using reply_journal::Clock;
using std::chrono::milliseconds;

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// What the journal holds after its header line.
std::string JournaledText(const std::string& conversation)
{
    const std::string all = vt_test::ReadFile(reply_journal::PathFor(conversation));
    const size_t end = all.find('\n');
    return end == std::string::npos ? std::string() : all.substr(end + 1);
}

// A saved chat of one answered question, then `question` asked.
ChatHistory AskedChat(const std::string& path, const std::string& question)
{
    ChatHistory h;
    h.AddUserMessage("first question", "", {});
    h.AddAssistantMessage("first answer", "m1");
    h.AddUserMessage(question, "", {});
    EXPECT_TRUE(h.SaveToFile(path, "m1", true, true));
    return h;
}

}  // namespace

TEST(ReplyJournal, TextIsWrittenOnceASecondAlsoWhenTheStreamPauses)
{
    const std::string path = ConversationPath("5e1f0001");
    ASSERT_EQ(::system(("mkdir -p '" + ChatHistory::GetConversationsDir() + "'").c_str()), 0);
    reply_journal::Writer writer;
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(writer.Begin(path, 3, "m1", t0));
    struct Step {
        int atMs;
        const char* piece;      // appended (empty: the timer's tick)
        const char* onDisk;     // the journal's text afterwards
        int dueInMs;            // what WriteIfDue says is left to wait
    };
    const Step steps[] = {
        {10, "Hello", "", 990},
        {500, ", wor", "", 500},
        {999, "", "", 1},
        {1000, "ld", "Hello, world", 0},
        {1200, "!", "Hello, world", 800},
        // The stream paused: the timer's tick writes what waited.
        {2000, "", "Hello, world!", 0},
        {2100, "", "Hello, world!", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMs);
        const Clock::time_point now = t0 + milliseconds(step.atMs);
        if (*step.piece)
            writer.Append(step.piece, now);
        EXPECT_EQ(writer.WriteIfDue(now).count(), step.dueInMs);
        EXPECT_EQ(JournaledText(path), step.onDisk);
    }
    EXPECT_EQ(writer.writes(), 3u);  // the header, then two writes of text
    reply_journal::Kept kept;
    ASSERT_TRUE(reply_journal::Read(reply_journal::PathFor(path), kept));
    EXPECT_EQ(kept.base, 3u);
    EXPECT_EQ(kept.model, "m1");
    EXPECT_EQ(kept.text, "Hello, world!");
    writer.Discard();
    EXPECT_FALSE(Exists(reply_journal::PathFor(path)));
}

TEST(ReplyJournal, WhatAKilledRunKeptIsAddedOnceAsACutReply)
{
    const std::string cut(reply_journal::kCutNotice);
    struct Row {
        const char* name;
        // The chat as saved before the kill: after the question, a saved part of the reply.
        const char* savedPart;  // null: the reply never reached the file
        bool movedOn;           // the chat went on after the reply (another turn saved)
        std::string journaled;
        // Expected last message after the fold ("" with `unchanged`: the file is left as it was).
        bool unchanged;
        std::string reply;
    };
    const Row rows[] = {
        {"never saved", nullptr, false, "The answer is forty", false, "The answer is forty"},
        {"saved in part", "The answer", false, "The answer is forty", false, "The answer is forty"},
        {"saved whole", "The answer is forty-two.", false, "The answer is forty", true, ""},
        {"chat moved on", nullptr, true, "The answer is forty", true, ""},
        {"cut inside a character", nullptr, false, "caf\xC3", false, "caf"},
        {"nothing arrived", nullptr, false, "", true, ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char id[16];
        std::snprintf(id, sizeof id, "5e1f01%02d", ++n);
        const std::string path = ConversationPath(id);
        ChatHistory h = AskedChat(path, "what is the answer?");
        const size_t base = h.GetMessageCount();
        {
            reply_journal::Writer writer;
            ASSERT_TRUE(writer.Begin(path, base, "m2", Clock::now()));
            writer.Append(row.journaled, Clock::now());
            writer.End();  // written, as the timer would have, and never released: the kill
        }
        if (row.savedPart) {
            h.AddAssistantMessage(row.savedPart, "m2");
            ASSERT_TRUE(h.SaveToFile(path, "m1", true, true));
        }
        if (row.movedOn) {
            h.AddAssistantMessage("another answer", "m2");
            h.AddUserMessage("and then?", "", {});
            ASSERT_TRUE(h.SaveToFile(path, "m1", true, true));
        }
        const std::string before = vt_test::ReadFile(path);

        std::vector<std::string> failed;
        EXPECT_EQ(reply_journal::FoldJournals(ChatHistory::GetConversationsDir(), failed), row.unchanged ? 0u : 1u);
        EXPECT_TRUE(failed.empty());
        EXPECT_FALSE(Exists(reply_journal::PathFor(path)));
        if (row.unchanged) {
            EXPECT_EQ(vt_test::ReadFile(path), before);
            continue;
        }
        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models));
        ASSERT_EQ(loaded.GetMessageCount(), base + 1);
        const ChatHistory::MessagePtr last = loaded.GetMessages().back();
        EXPECT_EQ(last->getValue<std::string>("role"), "assistant");
        EXPECT_EQ(last->getValue<std::string>("content"), row.reply);
        EXPECT_EQ(ChatHistory::GetMessageNotice(last), cut);
        // A second start finds nothing more to add.
        EXPECT_EQ(reply_journal::FoldJournals(ChatHistory::GetConversationsDir(), failed), 0u);
    }
}

TEST(ReplyJournal, OnlyASaveHoldingTheFinishedReplyRemovesTheJournal)
{
    const std::string path = ConversationPath("5e1f0201");
    ChatHistory h = AskedChat(path, "q");
    const std::string journal = reply_journal::PathFor(path);
    reply_journal::Writer writer;
    ASSERT_TRUE(writer.Begin(path, h.GetMessageCount(), "m1", Clock::now()));
    writer.Append("part", Clock::now());
    // A save taken while the reply streams never removes the journal.
    EXPECT_FALSE(reply_journal::ReleaseIfSaved(path, 10));
    writer.End();
    reply_journal::Finished(path, 12);
    EXPECT_FALSE(reply_journal::ReleaseIfSaved(path, 11)) << "a save taken before the reply finished";
    EXPECT_TRUE(Exists(journal));
    EXPECT_TRUE(reply_journal::ReleaseIfSaved(path, 12));
    EXPECT_FALSE(Exists(journal));
    // A new reply begun after the finish waits for its own.
    reply_journal::Finished(path, 20);
    ASSERT_TRUE(writer.Begin(path, h.GetMessageCount(), "m1", Clock::now()));
    EXPECT_FALSE(reply_journal::ReleaseIfSaved(path, 30));
    EXPECT_TRUE(Exists(journal));
}

// The notice of a reply that ended early is part of the saved reply, also when the reply's text
// was saved before the notice was added.
TEST(ReplyJournal, AReplysNoticeIsSavedAndReadBack)
{
    const std::string path = ConversationPath("5e1f0301");
    ChatHistory h = AskedChat(path, "q");
    h.AddAssistantMessage("a long answer", "m1");
    ASSERT_TRUE(h.SaveToFile(path, "m1", true, true));
    h.SetLastAssistantNotice("Stopped this reply at 4 MB: that is the most text");
    ASSERT_TRUE(h.SaveToFile(path, "m1", true, true));
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    ASSERT_FALSE(loaded.GetMessages().empty());
    EXPECT_EQ(ChatHistory::GetMessageNotice(loaded.GetMessages().back()),
              "Stopped this reply at 4 MB: that is the most text");
    // A request never carries it.
    EXPECT_EQ(loaded.BuildChatRequestJson("m1", true, "sys", 8192, "", false, false, false).find("Stopped this reply"), std::string::npos);
}
