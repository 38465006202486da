// Size estimates: history bytes without serialising, think-stripped sizes, and the next
// request's token estimate on the measured and the unmeasured path.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "conversation/records/think_strip.h"
#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace {

uint64_t AssistantBytes(const std::string& content)
{
    ChatHistory h;
    h.AddAssistantMessage(content, "");
    h.AddUserMessage("", "", {});  // keeps the assistant message from being the streamed last one
    return h.EstimateHistoryBytes(1);
}

TEST(ChatEstimates, TokensFromBytesAndBudgetShare)
{
    EXPECT_EQ(ChatHistory::EstimateTokensFromBytes(10), 3u);
    EXPECT_EQ(ChatHistory::EstimateTokensFromBytes(2), 0u);
    EXPECT_DOUBLE_EQ(ChatHistory::ElisionBudgetFraction(), 0.7);
}

TEST(ChatEstimates, HistoryBytesPerMessageKind)
{
    ChatHistory h;
    h.AddUserMessage("", "", {});
    EXPECT_EQ(h.EstimateHistoryBytes(99), 40u);

    ChatHistory placeholder;
    placeholder.AddAssistantPlaceholder("m");
    EXPECT_EQ(placeholder.EstimateHistoryBytes(99), 0u);

    ChatHistory empty_calls;
    empty_calls.AddAssistantMessage("", "");
    ChatHistoryTestAccess::Messages(empty_calls).back()->set("tool_calls",
                                                             Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    EXPECT_EQ(empty_calls.EstimateHistoryBytes(99), 240u);

    ChatHistory one_call;
    one_call.AddAssistantMessage("", "");
    one_call.SetLastAssistantToolCalls(R"([{"id":"1","function":{"name":"read","arguments":"{}"}}])");
    EXPECT_EQ(one_call.EstimateHistoryBytes(99), 110u);

    ChatHistory goal;
    ChatHistoryTestAccess::Messages(goal).push_back(new ChatMessage());
    ChatHistoryTestAccess::Messages(goal).back()->set("role", std::string("system"));
    ChatHistoryTestAccess::Messages(goal).back()->set("content", std::string("Goal continuation instruction: go on"));
    EXPECT_EQ(goal.EstimateHistoryBytes(99), 0u);
    goal.AddUserMessage("Goal continuation instruction: go on", "", {});
    EXPECT_EQ(goal.EstimateHistoryBytes(99), 36u + 40u);
}

TEST(ChatEstimates, StreamingLastMessageCountsTheBuffer)
{
    ChatHistory h;
    h.AddAssistantPlaceholder("");
    h.AppendToLastAssistantMessage("hello");
    EXPECT_EQ(h.EstimateHistoryBytes(99), 45u);
    h.AddUserMessage("next", "", {});
    EXPECT_EQ(h.EstimateHistoryBytesBeforeLastReply(), 0u);
}

// The estimate remembers what it counted: asked again after each kind of change, it answers what
// a history that never counted before answers.
TEST(ChatEstimates, RememberedCountsFollowEveryChange)
{
    using Step = std::function<void(ChatHistory&)>;
    const std::vector<std::pair<const char*, Step>> steps = {
        {"user", [](ChatHistory& h) { h.AddUserMessage("what is in the folder?", "", {}); }},
        {"reply with reasoning", [](ChatHistory& h) { h.AddAssistantMessage("<think>look first</think>Two files.", "m"); }},
        {"tool calls", [](ChatHistory& h) { h.SetLastAssistantToolCalls(R"([{"id":"1","function":{"name":"ls","arguments":"{}"}}])"); }},
        {"tool result", [](ChatHistory& h) { h.AddToolResultMessage("1", "a.txt\nb.txt", {}); }},
        {"placeholder", [](ChatHistory& h) { h.AddAssistantPlaceholder("m"); }},
        {"streamed piece", [](ChatHistory& h) { h.AppendToLastAssistantMessage("The folder holds "); }},
        {"streamed piece past a flush", [](ChatHistory& h) { h.AppendToLastAssistantMessage(std::string(70000, 'x')); }},
        {"flush", [](ChatHistory& h) { h.FlushStreamBuffer(); }},
        {"final text", [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>count</think>Two files, a and b."); }},
        {"next question", [](ChatHistory& h) { h.AddUserMessage("and the sizes?", "", {}); }},
        {"reply", [](ChatHistory& h) { h.AddAssistantMessage("Small.", "m"); }},
        {"reply taken back", [](ChatHistory& h) { h.RemoveLastAssistantMessage(); }},
        {"another reply", [](ChatHistory& h) { h.AddAssistantMessage("Tiny, both.", "m"); }},
        // A reply taken back leaves the one before it newest, and so open to changes again.
        {"second reply", [](ChatHistory& h) { h.AddAssistantMessage("Second thoughts.", "m"); }},
        {"second reply taken back", [](ChatHistory& h) { h.RemoveLastAssistantMessage(); }},
        {"earlier reply rewritten", [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>t</think>Tiny."); }},
        {"earlier reply streamed on", [](ChatHistory& h) { h.AppendToLastAssistantMessage(" Both of them."); }},
        {"question after it", [](ChatHistory& h) { h.AddUserMessage("thanks", "", {}); }},
        {"reply with calls", [](ChatHistory& h) { h.AddAssistantMessage("", "m"); }},
        {"its calls", [](ChatHistory& h) { h.SetLastAssistantToolCalls(R"([{"id":"2","function":{"name":"du"}}])"); }},
        {"its result", [](ChatHistory& h) { h.AddToolResultMessage("2", "4K", {}); }},
        // A reply with reasoning stored again as the text that streamed (with text still in the
        // buffer, and flushed), then as text of the same length that differs in its reasoning alone.
        {"reasoning reply", [](ChatHistory& h) { h.AddAssistantPlaceholder("m"); }},
        {"its reasoning streamed", [](ChatHistory& h) { h.AppendToLastAssistantMessage("<think>ab</think>xyz"); }},
        {"the same text, unflushed", [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>ab</think>xyz"); }},
        {"streamed on", [](ChatHistory& h) { h.AppendToLastAssistantMessage(" and a stray </think> too"); }},
        {"flushed", [](ChatHistory& h) { h.FlushStreamBuffer(); }},
        {"the same text, flushed",
         [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>ab</think>xyz and a stray </think> too"); }},
        {"other reasoning, same length",
         [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>a</think>bxyz and a stray </think> too"); }},
        {"the same text again",
         [](ChatHistory& h) { h.UpdateLastAssistantMessage("<think>a</think>bxyz and a stray </think> too"); }},
    };
    // Asked after every step, or after every second or third: a message changed while newest and
    // no longer newest when asked next is counted again too.
    for (size_t stride : {1, 2, 3}) {
        ChatHistory remembering;
        for (size_t k = 0; k < steps.size(); ++k) {
            SCOPED_TRACE(std::string(steps[k].first) + ", asked every " + std::to_string(stride));
            steps[k].second(remembering);
            if ((k + 1) % stride != 0)
                continue;
            ChatHistory fresh;
            for (size_t i = 0; i <= k; ++i)
                steps[i].second(fresh);
            for (size_t max = 0; max <= remembering.GetMessageCount() + 1; ++max)
                EXPECT_EQ(remembering.EstimateHistoryBytes(max), ChatHistory(fresh).EstimateHistoryBytes(max)) << max;
            EXPECT_EQ(remembering.EstimateHistoryBytesBeforeLastReply(), fresh.EstimateHistoryBytesBeforeLastReply());
        }
    }
}

TEST(ChatEstimates, ThinkStrippedSizeMatchesStripping)
{
    EXPECT_EQ(AssistantBytes("hello"), 45u);
    EXPECT_EQ(AssistantBytes("<think>plan</think>\n\nhello"), 45u);
    EXPECT_EQ(AssistantBytes("hello<think>never closed"), 45u);
    EXPECT_EQ(AssistantBytes("<think>only thinking"), 0u);
    EXPECT_EQ(AssistantBytes("  hello"), 47u);
    const char* texts[] = {
        "plan</think>\n\nAnswer",
        "a <b> c",
        "x</think>y</think>z",
        "<thi<think>x</think>nk>tail",
        "<think>a</think> <think>b</think> c",
        "```\n</think>\n```",
        "say \"</think>\" please",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const size_t stripped = vt_think::StripThinkBlocks(text).size();
        EXPECT_EQ(AssistantBytes(text), stripped == 0 ? 0 : stripped + 40);
    }
}

TEST(ChatEstimates, NextRequestWithoutMeasurement)
{
    ChatHistory h;
    h.AddUserMessage(std::string(260, 'x'), "", {});  // 300 bytes
    RequestBreakdown b;
    b.system_bytes = 600;
    bool elide = true;
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 0, &elide, b, 0, 0.0), 300u);
    EXPECT_FALSE(elide);
    // Budget 3 x 100 x 0.7 = 210 bytes: capped and marked.
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 100, &elide, b, 0, 0.0), 70u);
    EXPECT_TRUE(elide);
    // A calibration for another model is ignored for both budget and conversion.
    ChatHistoryTestAccess::Calibration(h) = {"other", 4.0, 5.0};
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 100, &elide, b, 0, 0.0), 70u);
    // For this model: budget 4 x 100 x 0.7 = 280 bytes at 5 bytes per token.
    ChatHistoryTestAccess::Calibration(h) = {"m", 4.0, 5.0};
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 100, &elide, b, 0, 0.0), 56u);
}

TEST(ChatEstimates, NextRequestFromMeasuredPrompt)
{
    ChatHistory h;
    h.AddUserMessage(std::string(960, 'x'), "", {});  // 1000 bytes of history now
    RequestBreakdown b;
    b.model = "m";
    b.history_bytes = 400;
    b.user_bytes = 300;
    b.system_bytes = 100;
    bool elide = true;
    // Measured 100 tokens for 400 text bytes: 0.25 tokens per byte, 600 new bytes -> 250.
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 0, &elide, b, 100, 0.0), 250u);
    EXPECT_FALSE(elide);
    // With images the smaller of the learned and measured rates counts: 1/8 < 1/4.
    b.image_count = 1;
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 0, &elide, b, 100, 8.0), 175u);
    b.image_count = 0;
    b.elided = 1;
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 100000, &elide, b, 100, 0.0), 250u);
    EXPECT_TRUE(elide);
    // Capped at the budget in tokens: 3 x 100 x 0.7 / 3 = 70.
    EXPECT_EQ(h.EstimateNextRequestTokens("m", 100, nullptr, b, 100, 0.0), 70u);
}

}  // namespace
