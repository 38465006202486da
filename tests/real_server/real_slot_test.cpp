// KV-slot work against a real llama-server: a conversation's slot saved, the server restarted and
// the slot restored through the slot queue reuses the whole prompt; a prewarm through
// "/apply-template" and "/completion" primes the next request's prefix.
#include "tests/real_server/real_server_fixture.h"

namespace {

using vt_real_server::ChatBody;
using vt_real_server::LongSystemText;
using vt_real_server::RealServerTest;

const std::string kHeading = "WORKING CONTEXT (this conversation)";

TEST_F(RealServerTest, RestoredSlotAfterARestartReusesNearlyTheWholePrompt)
{
    Launch();
    const std::string key = ServerManager::GetConversationsDir() + "/chat_00000001.json";
    const std::string name = kv_slot_files::SlotCacheFilenameFor(model, key);
    const std::string body = ChatBody(vt_real_server::LongSystemText(2200), "Go on.", 4);
    const TurnStats first = Completed(body);
    EXPECT_GT(first.prompt_tokens, 2000);
    EXPECT_EQ(first.server_cache_n, 0);

    manager->NoteSlotOwner(key);
    manager->SaveSlotStateForConversation(key);
    ASSERT_TRUE(WaitForLine("kvslot: save \"" + name + "\" ok"));

    manager->StopServer();
    Launch();
    manager->RestoreSlotStateForConversation(key);
    ASSERT_TRUE(WaitForLine("kvslot: restore \"" + name + "\" ok"));
    const TurnStats restored = Completed(body);
    EXPECT_EQ(restored.prompt_tokens, first.prompt_tokens);
    EXPECT_GE(restored.server_cache_n, first.prompt_tokens - 2);
    EXPECT_LE(restored.server_prompt_n, 2);

    manager->StopServer();
    Launch();
    const TurnStats cold = Completed(body);  // the same request without the restore
    EXPECT_EQ(cold.server_cache_n, 0);
    EXPECT_EQ(cold.server_prompt_n, first.prompt_tokens);
}

TEST_F(RealServerTest, PrewarmPrimesTheStablePrefixOfTheNextRequest)
{
    Launch();
    const std::string stable = LongSystemText(3000);
    const std::string system = stable + "\n\n" + kHeading + "\nchat folder: /tmp";
    const std::string body = ChatBody(system, "Go on.", 4);
    std::string reason;
    ASSERT_TRUE(manager->PrewarmPromptPrefix(body, kHeading, "prefix-1", reason)) << reason;
    ASSERT_TRUE(WaitForLine("prewarm: primed ")) << "no prewarm outcome";
    EXPECT_TRUE(log.channel->Has("[key prefix-1, "));

    const TurnStats stats = Completed(body);
    EXPECT_GE(stats.server_cache_n, static_cast<int64_t>(stable.size()));  // the primed prefix
    EXPECT_LT(stats.server_prompt_n, 100);  // only the working context and the user's turn
}

}  // namespace
