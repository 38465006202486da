// The working directory of a window's open conversation.
#include <gtest/gtest.h>

#include <filesystem>

#include "conversation/chat_history.h"
#include "tools/core/conversation_cwd.h"

namespace {

namespace fs = std::filesystem;

TEST(ConversationCwd, WorkspaceMadeOnFirstUsePerConversation)
{
    tool_path_safety::ConversationFolders folders;
    ChatHistory first;
    const std::string a = tool_path_safety::ResolveCurrentCwd(first, folders);
    ASSERT_FALSE(first.file_path.empty());
    EXPECT_EQ(a, ChatHistory::GetConversationWorkspaceDir(first.file_path));
    EXPECT_TRUE(fs::is_directory(a));

    ChatHistory second;
    const std::string b = tool_path_safety::ResolveCurrentCwd(second, folders);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(b));

    // Back to the first: its folder is found (or made) again.
    fs::remove_all(a);
    EXPECT_EQ(tool_path_safety::ResolveCurrentCwd(first, folders), a);
    EXPECT_TRUE(fs::is_directory(a));

    ChatHistory saved;
    saved.tool_cwd = "/somewhere/else";
    EXPECT_EQ(tool_path_safety::ResolveCurrentCwd(saved, folders), "/somewhere/else");
    EXPECT_TRUE(saved.file_path.empty());
}

}  // namespace
