// The working directory of a window's open conversation.
#include <gtest/gtest.h>

#include <filesystem>

#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"
#include "tools/core/conversation_cwd.h"

namespace {

namespace fs = std::filesystem;

TEST(ConversationCwd, WorkspaceMadeOnFirstUsePerConversation)
{
    tool_path_safety::ConversationFolders folders;
    ChatHistory first;
    const std::string a = tool_path_safety::ResolveCurrentCwd(first, folders);
    ASSERT_FALSE(first.FilePath().empty());
    EXPECT_EQ(a, ChatHistory::GetConversationWorkspaceDir(first.FilePath()));
    EXPECT_TRUE(fs::is_directory(a));

    ChatHistory second;
    const std::string b = tool_path_safety::ResolveCurrentCwd(second, folders);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(b));

    // Back to the first: its folder is found (or made) again.
    fs::remove_all(a);
    EXPECT_EQ(tool_path_safety::ResolveCurrentCwd(first, folders), a);
    EXPECT_TRUE(fs::is_directory(a));

}

// A working folder read from a conversation file is used only where the chat may work anyway,
// or once the user chose or granted it in this session; otherwise the chat works in its own
// Workspace and says so once.
TEST(ConversationCwd, AStoredFolderGrantsNothingByItself)
{
    const std::string outside = vt_test::MakeTempDir("home-like");
    const std::string project = vt_test::MakeTempDir("project");
    fs::create_directories(project + "/src");
    enum Source { kStored, kChosen, kGrantedParent, kInChat, kInProject };
    const struct {
        Source source;
        bool used;
    } rows[] = {
        {kStored, false}, {kChosen, true}, {kGrantedParent, true}, {kInChat, true}, {kInProject, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.source));
        tool_path_safety::ConversationFolders folders;
        ChatHistory h;
        tool_path_safety::EnsureConversationChatFolder(h, folders);
        const std::string workspace = ChatHistory::GetConversationWorkspaceDir(h.FilePath());
        ChatHistoryTestAccess::Settings(h).project_root = project;
        ChatHistoryTestAccess::Settings(h).tool_cwd = outside;
        if (row.source == kChosen)
            h.ChooseToolCwd(outside);
        if (row.source == kGrantedParent)
            h.GrantWriteRootForChat(fs::path(outside).parent_path().string());
        if (row.source == kInChat)
            ChatHistoryTestAccess::Settings(h).tool_cwd = ChatHistory::GetChatFolder(h.FilePath()) + "/Downloads";
        if (row.source == kInProject)
            ChatHistoryTestAccess::Settings(h).tool_cwd = project + "/src";
        const std::string expected = row.used ? h.Settings().tool_cwd : workspace;
        EXPECT_EQ(tool_path_safety::ResolveCurrentCwd(h, folders), expected);
        EXPECT_EQ(h.UsableToolCwd(), row.used ? h.Settings().tool_cwd : "");
        EXPECT_EQ(folders.notice.empty(), row.used);
        if (!row.used) {
            EXPECT_NE(folders.notice.find(outside), std::string::npos);
            EXPECT_NE(folders.notice.find(workspace), std::string::npos);
            folders.notice.clear();
            EXPECT_EQ(tool_path_safety::ResolveCurrentCwd(h, folders), workspace);
            EXPECT_TRUE(folders.notice.empty());  // said once
        }
    }
}

}  // namespace
