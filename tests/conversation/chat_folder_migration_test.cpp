// Moving legacy chat folders into the Chats root, on a temporary home tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Each test builds one Tree, which asks ChatHistory for its roots, so the fixtures land exactly
// where the migration looks. A legacy folder and its conversation file are tied by name alone: the
// folder chat_abcdef12 gets its title and date from the conversation stem chat_abcdef12, so a test
// must pass the same string to both helpers.
struct Tree {
    std::string legacy = ChatHistory::GetLegacyChatsRootDir();
    std::string chats = ChatHistory::GetChatsRootDir();
    std::string conversations = ChatHistory::GetConversationsDir();

    void LegacyFolder(const std::string& name, const std::string& title_file = "")
    {
        // Missing parents are made too, so this also brings back a legacy root that an earlier
        // migration removed.
        fs::create_directories(legacy + "/" + name + "/Workspace");
        // The note holds the folder's own name, so a test can tell after a move whose contents
        // arrived.
        vt_test::WriteFile(legacy + "/" + name + "/Workspace/notes.txt", name);
        // An empty title means no _title.txt at all, not an empty one.
        if (!title_file.empty())
            vt_test::WriteFile(legacy + "/" + name + "/_title.txt", title_file);
    }
    void Conversation(const std::string& stem, const std::string& json)
    {
        vt_test::WriteFile(conversations + "/" + stem + ".json", json);
    }
};

// The local day a folder was made on, as the file system recorded it (today where it records none):
// the day an undated chat folder is named after, whatever the clock says by the time it moves.
std::string FolderDay(const std::string& path)
{
    struct statx st {};
    // A successful statx may still lack the birth time; only stx_mask tells. Without that check
    // the zeroed field would be formatted as a day around 1970-01-01.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return TodayYmdLocal();
    const time_t seconds = static_cast<time_t>(st.stx_btime.tv_sec);
    std::tm local {};
    char text[16];
    localtime_r(&seconds, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace

TEST(ChatFolderMigration, WithoutLegacyRootNothingHappens)
{
    ChatHistory::ChatFolderMigrationResult r = ChatHistory::MigrateLegacyChatFolders();
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(r.failed_paths.empty());
}

TEST(ChatFolderMigration, MovesChatFoldersUnderDatedTitledNames)
{
    Tree t;
    t.LegacyFolder("chat_abcdef12");
    // Read before the migration, because this path is gone once the folder has moved.
    const std::string today = FolderDay(t.legacy + "/chat_abcdef12");
    const std::string lisbon = R"({"title": "Trip to Lisbon", "created_at": "2024-03-05T10:00:00Z"})";
    t.Conversation("chat_abcdef12", lisbon);
    // There is no conversation file here: the title comes from the first line of _title.txt,
    // without its carriage return, and the day from the folder.
    t.LegacyFolder("chat_0000bcde", "Budget\r\n\r\nCreated: x\n");
    t.LegacyFolder("chat_0000cdef");
    // A created_at that does not start with year-month-day is passed over for the folder's day,
    // and the default title adds no slug, so the name is just day and id.
    t.Conversation("chat_0000cdef", R"({"title": "Untitled conversation", "created_at": "05/03/2024 10:00"})");
    t.LegacyFolder("chat_0000def0");
    // A date without a day is not used either, but the title beside it still is.
    t.Conversation("chat_0000def0", R"({"title": "Short date", "created_at": "2024-03"})");
    t.LegacyFolder("chat_0000ef01");
    t.Conversation("chat_0000ef01", "not json");
    // Neither this name nor the bare "chat_" below carries a chat id, so both stay put and appear
    // in none of the three counts.
    t.LegacyFolder("Notes");
    t.LegacyFolder("chat_");
    t.LegacyFolder("chat_00001111");
    fs::create_directories(t.chats + "/" + today + "_00001111");  // exact target name taken
    t.LegacyFolder("chat_00002222");
    // A plain file at the target counts as a failure, whereas the directory at the target above
    // counts as a skip.
    vt_test::WriteFile(t.chats + "/" + today + "_00002222", "a file in the way");
    // The same id under another name in the Chats root does not stop the move.
    t.LegacyFolder("chat_00003333", "Other name");
    fs::create_directories(t.chats + "/2023-01-01_old_00003333");

    // The index knows the legacy folder before the move and the new one after it.
    const std::string conversation = t.conversations + "/chat_abcdef12.json";
    EXPECT_EQ(ChatHistory::GetChatFolder(conversation), t.legacy + "/chat_abcdef12");

    ChatHistory::ChatFolderMigrationResult r = ChatHistory::MigrateLegacyChatFolders();
    // Ten legacy folders: six move (abcdef12, 0000bcde, 0000cdef, 0000def0, 0000ef01, 00003333),
    // 00001111 is skipped, 00002222 fails, and the two without an id are not counted.
    EXPECT_EQ(r.moved, 6);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.failed_paths, std::vector<std::string> {t.legacy + "/chat_00002222"});

    const std::string moved = t.chats + "/2024-03-05_trip-to-lisbon_abcdef12";
    EXPECT_EQ(vt_test::ReadFile(moved + "/Workspace/notes.txt"), "chat_abcdef12");
    EXPECT_TRUE(fs::exists(t.chats + "/" + today + "_budget_0000bcde/_title.txt"));
    EXPECT_TRUE(fs::exists(t.chats + "/" + today + "_0000cdef"));
    EXPECT_TRUE(fs::exists(t.chats + "/" + today + "_short-date_0000def0"));
    EXPECT_TRUE(fs::exists(t.chats + "/" + today + "_0000ef01"));
    EXPECT_TRUE(fs::exists(t.chats + "/" + today + "_other-name_00003333"));
    for (const char* stays : {"Notes", "chat_", "chat_00001111", "chat_00002222"})
        EXPECT_TRUE(fs::exists(t.legacy + "/" + stays)) << stays;
    EXPECT_FALSE(fs::exists(t.legacy + "/chat_abcdef12"));
    // The move leaves the conversation file byte for byte as it was.
    EXPECT_EQ(vt_test::ReadFile(t.conversations + "/chat_abcdef12.json"), lisbon);
    EXPECT_EQ(ChatHistory::GetChatFolder(conversation), moved);
}

TEST(ChatFolderMigration, EmptiedLegacyRootIsRemovedUnlessSomethingRemains)
{
    Tree t;
    t.LegacyFolder("chat_abcdef12");
    ChatHistory::ChatFolderMigrationResult r = ChatHistory::MigrateLegacyChatFolders();
    EXPECT_EQ(r.moved, 1);
    EXPECT_FALSE(fs::exists(t.legacy));

    t.LegacyFolder("chat_12345678");
    // One leftover file is enough to keep the legacy root, though the chat folder beside it still
    // moves.
    vt_test::WriteFile(t.legacy + "/.DS_Store", "");
    r = ChatHistory::MigrateLegacyChatFolders();
    EXPECT_EQ(r.moved, 1);
    EXPECT_TRUE(fs::exists(t.legacy + "/.DS_Store"));
}
