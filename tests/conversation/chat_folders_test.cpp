// Chat folders: ids, hashes and slugs, folder names, the provisional-then-ensured folder of a
// new chat, the Chats root before the legacy root, and workspace-to-chat-folder mapping.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "tests/support/test_env.h"
#include "app/base/path_text.h"

namespace {

bool Exists(const std::string& dir)
{
    return wxFileName::DirExists(wxString::FromUTF8(dir));
}

// With wxPATH_MKDIR_FULL missing parents are made and an existing directory is no error. A failed
// ASSERT returns from this helper only, so the calling test runs on.
void MakeDir(const std::string& dir)
{
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(dir), 0777, wxPATH_MKDIR_FULL));
}

// Whether the folder `step` answers is `chats`/<day><suffix> for the local day before or after
// the step: a step that runs across midnight may name either day.
template <typename Step>
::testing::AssertionResult DatedFolder(const std::string& chats, const std::string& suffix, Step step)
{
    const std::string before = TodayYmdLocal();
    // The step runs exactly once, between the two clock readings, so it may have side effects such
    // as making the folder or storing its path for the caller.
    const std::string folder = step();
    const std::string after = TodayYmdLocal();
    if (folder == chats + "/" + before + suffix || folder == chats + "/" + after + suffix)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << folder << " is not " << chats << "/" << before << suffix;
}

TEST(ChatFolders, StemsAndIds)
{
    const std::string uuid = "0123abcd-4567-89ab-cdef-0123456789ab";
    // Only the last extension is cut, and a leading dot does not start one: ".notes" stays whole.
    // Backslashes separate directories as slashes do, and a path without a file name gets the stem
    // "chat_unsaved". The id is the lowercased part after "chat_" when that is eight hex digits or
    // a UUID; for the other stems here, such as "chat_abcdef12.bak", it is the hash of the whole
    // stem.
    const struct {
        const char* path;
        std::string stem;
        std::string id;
    } cases[] = {
        {"a/chat_ABCDEF12.json", "chat_ABCDEF12", "abcdef12"},
        {"a/chat_abcdef12.bak.json", "chat_abcdef12.bak", chat_folders::HashId("chat_abcdef12.bak")},
        {"", "chat_unsaved", chat_folders::HashId("chat_unsaved")},
        {"dir/", "chat_unsaved", chat_folders::HashId("chat_unsaved")},
        {"a/.notes", ".notes", chat_folders::HashId(".notes")},
        {"c:\\x\\CHAT_0123ABCD-4567-89AB-CDEF-0123456789AB.json", "CHAT_0123ABCD-4567-89AB-CDEF-0123456789AB", uuid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ConversationStemFromPath(c.path), c.stem);
        EXPECT_EQ(chat_folders::ChatIdFromConversationStem(c.stem), c.id);
    }
    // Fixed values, because a changed hash would give the same conversation another id and so
    // another folder name. Case does not count: "a" and "A" hash alike.
    EXPECT_EQ(chat_folders::HashId(""), "811c9dc5");
    EXPECT_EQ(chat_folders::HashId("a"), "e40c292c");
    EXPECT_EQ(chat_folders::HashId("A"), "e40c292c");
}

TEST(ChatFolders, FolderNameIds)
{
    // In a dated name the last part counts as an id only if it looks like one, so "notes" gives
    // none. After "chat_", in either case, the whole rest is the id, lowercased, even if it is
    // short or has spaces.
    const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"2024-05-01_plan-the-trip_abcdef12", "abcdef12"},
        {"2024-05-01_ABCDEF12", "abcdef12"},
        {"2024-05-01_notes", ""},
        {"2024-05-01_x_0123abcd-4567-89ab-cdef-0123456789ab", "0123abcd-4567-89ab-cdef-0123456789ab"},
        {"chat_", ""},
        {"CHAT_Ab12", "ab12"},
        {"chat_My Notes", "my notes"},
        {"Notes", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat_folders::ChatIdFromFolderName(c.name), c.id) << c.name;
    EXPECT_TRUE(chat_folders::IsChatsRootName("CHATS"));
    EXPECT_TRUE(chat_folders::IsChatsRootName("Workflows"));
    EXPECT_FALSE(chat_folders::IsChatsRootName("Other"));
}

TEST(ChatFolders, TitleSlugs)
{
    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "word ";
    // Accented letters fall back to their base letter, while the multiplication and division
    // signs, which share their lead byte, are dropped. The literal is split before the last "e"
    // because the hex escape would otherwise swallow it. Twelve words shrink to eight, 39
    // characters, as the fortieth would be a trailing dash; a long word is cut in the middle
    // instead: 10 + 1 + 29 = 40.
    const struct {
        std::string title;
        std::string slug;
    } cases[] = {
        {"Hello, World!", "hello-world"},
        {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "creme-brulee"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", ""},
        {twelve, "word-word-word-word-word-word-word-word"},
        {std::string(50, 'a'), std::string(40, 'a')},
        {"\xC3\x97 \xC3\xB7 test", "test"},
        {"UNTITLED CONVERSATION", ""},
        {"--Plan -- the  trip--", "plan-the-trip"},
        {std::string(10, 'a') + " " + std::string(40, 'b'), std::string(10, 'a') + "-" + std::string(29, 'b')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat_folders::MakeTitleSlug(c.title, 40), c.slug) << c.title;
    EXPECT_EQ(chat_folders::BuildChatFolderName("2024-05-01", "Plan the trip", "abcdef12"),
              "2024-05-01_plan-the-trip_abcdef12");
    // Without a slug its underscore goes too, so day and id stay one underscore apart.
    EXPECT_EQ(chat_folders::BuildChatFolderName("2024-05-01", "", "abcdef12"), "2024-05-01_abcdef12");
}

TEST(ChatFolders, WorkspaceToChatFolder)
{
    // A trailing slash and the case of "Workspace" make no difference, but the path must be the
    // workspace itself, inside a chat folder, inside a folder with one of the two root names. A
    // subfolder, another root name or too few path parts give an empty string.
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/u/Vantorell/Chats/2024-05-01_x_abcdef12/Workspace/"),
              "/u/Vantorell/Chats/2024-05-01_x_abcdef12");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/u/Vantorell/Workflows/chat_abcdef12/workspace"),
              "/u/Vantorell/Workflows/chat_abcdef12");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/u/Vantorell/Chats/2024-05-01_x_abcdef12/Workspace/sub"), "");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/u/Vantorell/Other/2024-05-01_x_abcdef12/Workspace"), "");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("///"), "");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/u/Workspace"), "");
    EXPECT_EQ(chat_folders::ChatFolderFromWorkspaceCwd("/Workspace"), "");
}

TEST(ChatFolders, RootsLiveUnderHome)
{
    const std::string root = VantorellUserRootDir();
    EXPECT_EQ(root, vt_test::HomeDir() + "/Vantorell");
    EXPECT_EQ(ChatHistory::GetChatsRootDir(), root + "/Chats");
    EXPECT_TRUE(Exists(root + "/Chats"));
    EXPECT_EQ(ChatHistory::GetLegacyChatsRootDir(), root + "/Workflows");
    const std::string conversations = ChatHistory::GetConversationsDir();
    EXPECT_TRUE(Exists(conversations));
    const std::string path = ChatHistory::GenerateFilePath();
    EXPECT_EQ(path.substr(0, conversations.size() + 6), conversations + "/chat_");
    // After the directory come a slash (1), "chat_" (5), eight id characters and ".json" (5).
    EXPECT_EQ(path.size(), conversations.size() + 1 + 5 + 8 + 5);
    // An empty base adds no slash, which would turn a relative path into an absolute one.
    EXPECT_EQ(vt_path::Join("", "b"), "b");
    EXPECT_EQ(vt_path::Join("a/", "b"), "a/b");
    EXPECT_EQ(vt_path::Join("a", "b"), "a/b");
}

TEST(ChatFolders, ProvisionalFolderBecomesTheEnsuredOne)
{
    const std::string conv = ChatHistory::GetConversationsDir() + "/chat_12345678.json";
    const std::string chats = ChatHistory::GetChatsRootDir();
    std::string proposed;
    EXPECT_TRUE(DatedFolder(chats, "_12345678", [&] { return proposed = ChatHistory::GetChatFolder(conv); }));
    // Asking for the folder only proposes a path; nothing is made on disk yet. That is why the
    // title can still change the name in the next step.
    EXPECT_FALSE(Exists(proposed));
    std::string named;
    // Ensuring and asking again share one step, so the two clock readings enclose the moment the
    // final name is chosen.
    EXPECT_TRUE(DatedFolder(chats, "_plan-the-trip_12345678", [&] {
        EXPECT_TRUE(ChatHistory::EnsureChatFolder(conv, "Plan the trip"));
        return named = ChatHistory::GetChatFolder(conv);
    }));
    EXPECT_TRUE(Exists(named));
    EXPECT_EQ(ChatHistory::GetChatFolder(conv), named);
    EXPECT_EQ(ChatHistory::GetConversationWorkspaceDir(conv), named + "/Workspace");
    EXPECT_EQ(ChatHistory::GetAttachmentDir(conv), named + "/attachments");
    EXPECT_EQ(ChatHistory::GetGeneratedFilesDir(conv), named + "/artifacts");
    // A later title never renames the folder; a deleted folder is made again at the same path.
    ASSERT_TRUE(wxFileName::Rmdir(wxString::FromUTF8(named)));
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(conv, "Another title"));
    EXPECT_TRUE(Exists(named));
}

TEST(ChatFolders, ProposedFolderMadeBySomeoneElseIsKept)
{
    const std::string conv = "/x/chat_aaaabbbb.json";
    const std::string proposed = ChatHistory::GetChatFolder(conv);
    // Unlike in the test before, the proposed path exists by the time a title arrives, so the
    // untitled name stays and the title is not used.
    MakeDir(proposed);
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(conv, "Some title"));
    EXPECT_EQ(ChatHistory::GetChatFolder(conv), proposed);
}

TEST(ChatFolders, ChatsRootWinsOverLegacyRoot)
{
    // Both roots hold a folder for the id abcdef12, so the lookup has to choose, and the one in
    // the Chats root is the answer.
    MakeDir(ChatHistory::GetLegacyChatsRootDir() + "/chat_abcdef12");
    MakeDir(ChatHistory::GetChatsRootDir() + "/2024-05-01_a_abcdef12");
    MakeDir(ChatHistory::GetLegacyChatsRootDir() + "/My chat");
    EXPECT_EQ(ChatHistory::GetChatFolder("/c/chat_abcdef12.json"),
              ChatHistory::GetChatsRootDir() + "/2024-05-01_a_abcdef12");
    // A conversation file named like a legacy folder finds that folder by its stem.
    EXPECT_EQ(ChatHistory::GetChatFolder("/c/My chat.json"), ChatHistory::GetLegacyChatsRootDir() + "/My chat");
    ChatHistory::ForgetChatFolder("/c/chat_abcdef12.json");
    // The answer must not depend on what was remembered: after forgetting, the lookup comes to the
    // same folder again.
    EXPECT_EQ(ChatHistory::GetChatFolder("/c/chat_abcdef12.json"),
              ChatHistory::GetChatsRootDir() + "/2024-05-01_a_abcdef12");
}

// "..json" and "...json" have the stems "." and "..": they must never map the chat folder onto
// the legacy root or its parent.
TEST(ChatFolders, DotStemsNeverNameAParentFolder)
{
    // The legacy root has to exist, or a stem of "." looked up beneath it would find nothing and
    // the test would prove little.
    MakeDir(ChatHistory::GetLegacyChatsRootDir());
    for (const char* name : {"/c/..json", "/c/...json"}) {
        const std::string folder = ChatHistory::GetChatFolder(name);
        // rfind from position 0 can match only at the start, so this is a prefix check: the folder
        // must lie below the Chats root.
        EXPECT_EQ(folder.rfind(ChatHistory::GetChatsRootDir() + "/", 0), 0u) << name << " -> " << folder;
        EXPECT_EQ(folder.find("/.."), std::string::npos) << folder;
        // Legacy root plus "/." is the legacy root itself under another spelling, which would make
        // every legacy chat part of this one's folder.
        EXPECT_NE(folder, ChatHistory::GetLegacyChatsRootDir() + "/.");
    }
}

}  // namespace
