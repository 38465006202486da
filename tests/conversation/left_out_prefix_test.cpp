// Requests of a long chat reuse the oldest messages earlier requests left out instead of building
// them again. Every request is made twice, by a history that reuses them and by one made to walk
// everything, and the two must agree byte for byte: the body, the sticky counts and every
// last_request_* figure; no more bodies are written unless the reuse had to be given up.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <functional>

#include "conversation/chat_history.h"
#include "conversation/chat_request.h"
#include "conversation/picture.h"
#include "conversation/request_warmup.h"
#include "conversation/request_wire.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

// The stored messages, changed in ways the chat's own edits never change them.
ChatHistory::MessageList& Stored(ChatHistory& h)
{
    return ChatHistoryTestAccess::Messages(h);
}

// What a request is built with.
struct Shape {
    int32_t context = 2000;
    bool native = false;
    bool agent = false;
    std::string system = "You are helpful.";
    std::string tools;
};

// How a chat grows by one round.
enum Kind {
    kText,         // questions and answers, some with reasoning spans, blank or retired messages
    kTextTools,    // saved tool blocks as results of calls the body does not carry
    kNativeTools,  // native calls with long arguments, results, a call left unanswered
    kBigResults,   // results large enough to be spooled, and variable cards
    kImages,       // image attachments, tool images, a message that looks like image data
    kResponses,    // replies carrying output items (reasoning among them)
};

std::string Words(const std::string& seed, size_t size)
{
    std::string text;
    while (text.size() < size)
        text += seed + " \"quoted\"\tand\\slashed words\n";
    text.resize(size);
    return text;
}

std::string Block(int r, int k, size_t size)
{
    return ChatHistory::FormatToolBlockAsUserMessage(k % 2 ? "read" : "shell", "cmd " + std::to_string(r),
                                                     Words("out" + std::to_string(r), size),
                                                     k == 2 ? "failed\nline two" : "", {"exit 0"}, "", {});
}

std::string Calls(int r, int count, size_t argument_size)
{
    std::string calls = "[";
    for (int k = 0; k < count; ++k) {
        calls += std::string(k ? "," : "") + R"({"id":"c)" + std::to_string(r) + "_" + std::to_string(k) +
                 R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\")" +
                 std::string(argument_size, 'p') + R"(\"}"}})";
    }
    return calls + "]";
}

const std::string kTools = R"([{"type":"function","function":{"name":"read_file"}}])";

// Every kind of chat, with windows from one that the newest turn alone overflows to one that holds
// everything, in chat and agent shapes.
const struct {
    Kind kind;
    Shape shape;
} kGrowingChats[] = {
    {kText, {2000, false, false, "You are helpful.", ""}},
    {kText, {700, false, false, "", ""}},
    {kText, {300, false, false, "S", ""}},
    {kText, {1000000, false, false, "S", ""}},
    {kTextTools, {2500, false, true, "S", ""}},
    {kTextTools, {2500, true, true, "S", kTools}},
    {kNativeTools, {3000, true, true, "S", kTools}},
    {kNativeTools, {1200, true, false, "", kTools}},
    {kNativeTools, {3000, false, true, "S", ""}},
    {kBigResults, {4000, true, true, "S", kTools}},
    {kBigResults, {2500, false, false, "S", ""}},
    {kImages, {2500, false, false, "S", ""}},
    {kImages, {2500, true, true, "S", kTools}},
    {kResponses, {3000, true, true, "S", kTools}},
};

class LeftOutMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ChatHistory::GenerateFilePath();
        ASSERT_TRUE(ChatHistory::EnsureChatFolder(path_, "prefix"));
        folder_ = ChatHistory::GetChatFolder(path_);
        ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(folder_ + "/attachments"), 0777, wxPATH_MKDIR_FULL));
        for (ChatHistory* h : {&fast_, &full_}) {
            h->MoveToFile(path_);
            // The prompt cache key of a Responses request is made from the creation time, which
            // a chat takes from the clock on its first request: the two would differ whenever a
            // second ends between their builds.
            ChatHistoryTestAccess::Settings(*h).created_at = "2026-03-01T09:05:07Z";
            h->SetElisionSpoolWorkspace(folder_ + "/Workspace");
        }
    }

    void Both(const std::function<void(ChatHistory&)>& change)
    {
        change(fast_);
        change(full_);
    }

    std::string Png(const std::string& name, int seed)
    {
        vt_image::Picture image = vt_image::Picture::Blank(2, 2);
        image.SetPixel(0, 0, static_cast<unsigned char>(seed), 1, 2);
        EXPECT_TRUE(vt_test::WriteFile(folder_ + "/" + name, image.Png()));
        return name;
    }

    void AddRound(ChatHistory& h, Kind kind, int r)
    {
        const std::string n = std::to_string(r);
        std::vector<AttachmentInfo> attachments;
        if (kind == kImages && r % 3 == 0)
            attachments.push_back({Image, "a.png", "image/png", 10, Png("attachments/a" + n + ".png", r)});
        // Now and then a question that reads like image data to the size measure.
        const bool like_image = kind == kImages && r % 5 == 1;
        h.AddUserMessage(like_image ? "data:image/png;base64,AAAA" + n : "question " + n + Words(n, 150 + 37 * (r % 4)),
                         "", attachments);
        switch (kind) {
        case kText:
            if (r % 7 == 3)
                h.AddUserMessage("Note: Goal continuation instruction: keep going", "", {});
            if (r % 5 == 2)
                h.AddAssistantMessage("  ", "m");
            h.AddAssistantMessage(
                r % 3 ? "answer " + n + Words("a", 300) : "<think>" + Words("t", 200) + "</think>answer " + n, "m");
            break;
        case kTextTools:
        case kNativeTools:
        case kBigResults: {
            const int count = 1 + r % 3;
            h.AddAssistantMessage(r % 4 ? "" : "calling", "m");
            h.SetLastAssistantToolCalls(Calls(r, count, kind == kNativeTools && r % 2 ? 900 : 20));
            // Now and then a call stays unanswered, or a result answers nothing.
            const int answered = kind == kNativeTools && r % 5 == 4 ? count - 1 : count;
            for (int k = 0; k < answered; ++k) {
                std::string content = Block(r, k, kind == kBigResults && k == 0 ? 3000 : 200 + 50 * k);
                if (kind == kBigResults && k == 1)
                    content = Block(r, k, 100) + "\n[LARGE OUTPUT -> stored as variable]\nfile: Vars/v" + n +
                              ".txt  (9 KB)\n";
                h.AddToolResultMessage(kind == kNativeTools && r % 6 == 5 ? "stray" : "c" + n + "_" + std::to_string(k),
                                       content, {});
            }
            h.AddAssistantMessage("done " + n + Words("d", 120), "m");
            break;
        }
        case kImages:
            h.AddAssistantMessage("", "m");
            h.SetLastAssistantToolCalls(Calls(r, 1, 10));
            h.AddToolResultMessage("c" + n + "_0", Block(r, 0, 150), {});
            if (r % 2)
                h.SetLastMessageToolImages({{folder_ + "/" + Png("t" + n + ".png", r + 50), "image/png"}});
            h.AddAssistantMessage("seen " + n, "m");
            break;
        case kResponses:
            h.AddAssistantMessage("", "m");
            h.SetLastAssistantToolCalls(Calls(r, 1, 700));
            h.SetLastAssistantResponsesOutput(R"([{"type":"reasoning","summary":")" + Words("r", 300) +
                                              R"("},{"type":"function_call","call_id":"c)" + n + R"(_0"}])");
            h.AddToolResultMessage("c" + n + "_0", Block(r, 0, 400), {});
            h.AddAssistantMessage("ok " + n, "m");
            break;
        }
    }

    // Builds the request in both histories and compares everything the two builds leave behind.
    void Send(const Shape& shape, const std::string& where)
    {
        SCOPED_TRACE(where);
        const bool reuse = !ChatHistoryTestAccess::Requests(fast_).left_out_prefix.messages.empty();
        reused_ += reuse ? 1 : 0;
        ChatHistoryTestAccess::Requests(full_).left_out_prefix = {};
        const auto build = [&](ChatHistory& h, uint64_t& writes) {
            const uint64_t before = RequestBodyWriteCount();
            TurnRequest turn;
            turn.shape = RequestShape{"x", shape.system, shape.context, shape.tools, shape.native, shape.agent, false};
            BuiltRequest built = h.BuildRequest(turn);
            writes = RequestBodyWriteCount() - before;
            return built;
        };
        uint64_t fast_writes = 0;
        uint64_t full_writes = 0;
        const BuiltRequest fast = build(fast_, fast_writes);
        const BuiltRequest full = build(full_, full_writes);
        ASSERT_EQ(fast.body, full.body);
        if (reuse)
            EXPECT_GE(fast_writes, full_writes);
        else
            EXPECT_EQ(fast_writes, full_writes);
        const RequestMemory& fast_memory = ChatHistoryTestAccess::Requests(fast_);
        const RequestMemory& full_memory = ChatHistoryTestAccess::Requests(full_);
        EXPECT_EQ(fast_memory.sticky_messages_dropped, full_memory.sticky_messages_dropped);
        EXPECT_EQ(fast_memory.sticky_results_elided, full_memory.sticky_results_elided);
        EXPECT_EQ(fast_memory.sticky_calls_shortened, full_memory.sticky_calls_shortened);
        EXPECT_EQ(fast_memory.last_request_messages_dropped, full_memory.last_request_messages_dropped);
        EXPECT_EQ(fast_memory.last_request_results_elided, full_memory.last_request_results_elided);
        EXPECT_EQ(fast_memory.last_request_calls_shortened, full_memory.last_request_calls_shortened);
        EXPECT_EQ(fast.too_large, full.too_large);
        EXPECT_EQ(fast.estimated_tokens, full.estimated_tokens);
        EXPECT_EQ(fast_.LastRequestHadImageParts(), full_.LastRequestHadImageParts());
        EXPECT_EQ(fast_.LastRequestBytes(), full_.LastRequestBytes());
        const RequestBreakdown& a = fast_.LastRequestBreakdown();
        const RequestBreakdown& b = full_.LastRequestBreakdown();
        EXPECT_EQ(a.message_count, b.message_count);
        EXPECT_EQ(a.elided, b.elided);
        EXPECT_EQ(a.args_elided, b.args_elided);
        EXPECT_EQ(a.user_bytes, b.user_bytes);
        EXPECT_EQ(a.assistant_bytes, b.assistant_bytes);
        EXPECT_EQ(a.tool_result_bytes, b.tool_result_bytes);
        EXPECT_EQ(a.reasoning_replay_bytes, b.reasoning_replay_bytes);
        EXPECT_EQ(a.image_count, b.image_count);
        dropped_any_ = dropped_any_ || ChatHistoryTestAccess::Requests(full_).last_request_messages_dropped > 0;
    }

    ChatHistory fast_;
    ChatHistory full_;
    std::string path_;
    std::string folder_;
    int reused_ = 0;
    bool dropped_any_ = false;
};

// Every kind of chat, grown round by round and sent after each round.
TEST_F(LeftOutMessages, RequestsAgreeWithAFullWalkAsTheChatGrows)
{
    for (const auto& c : kGrowingChats) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", context " + std::to_string(c.shape.context) +
                     (c.shape.native ? ", native" : ""));
        fast_.Clear();
        full_.Clear();
        SetUp();
        reused_ = 0;
        dropped_any_ = false;
        for (int r = 0; r < 40; ++r) {
            Both([&](ChatHistory& h) { AddRound(h, c.kind, r); });
            // An agent step sends with its loop note; a chat sends the newest question.
            if (c.shape.agent && r % 4 == 1)
                Both([&](ChatHistory& h) { h.SetLoopNote("[loop note " + std::to_string(r) + "]"); });
            Send(c.shape, "round " + std::to_string(r));
            Both([](ChatHistory& h) { h.ClearLoopNote(); });
            if (HasFatalFailure())
                return;
        }
        if (c.shape.context < 100000 && c.shape.context > 300) {
            EXPECT_TRUE(dropped_any_);
            EXPECT_GT(reused_, 10);
        }
    }
}

// What may undo the leaving out: replies taken back, a larger or smaller window, another request
// shape, another spool folder, a chat cleared. Each request still equals the full walk.
TEST_F(LeftOutMessages, ChangesThatUndoTheLeavingOutAreFollowed)
{
    Shape shape{2500, true, true, "S", kTools};
    int r = 0;
    const auto grow = [&](int rounds, Kind kind) {
        for (int i = 0; i < rounds; ++i, ++r) {
            Both([&](ChatHistory& h) { AddRound(h, kind, r); });
            Send(shape, "round " + std::to_string(r));
        }
    };
    grow(30, kNativeTools);
    ASSERT_GT(reused_, 10);

    const struct {
        std::string name;
        std::function<void(ChatHistory&)> change;
        Shape shape;
    } steps[] = {
        {"reply taken back", [](ChatHistory& h) { h.RemoveLastAssistantMessage(); }, shape},
        {"window grows to hold all", [](ChatHistory&) {}, {10000000, true, true, "S", kTools}},
        {"window shrinks again", [](ChatHistory&) {}, shape},
        {"window shrinks more", [](ChatHistory&) {}, {1200, true, true, "S", kTools}},
        {"window grows a little", [](ChatHistory&) {}, {4000, true, true, "S", kTools}},
        {"text tools", [](ChatHistory&) {}, {2500, false, true, "S", ""}},
        {"native again, no system prompt", [](ChatHistory&) {}, {2500, true, true, "", kTools}},
        {"no window", [](ChatHistory&) {}, {0, true, true, "S", kTools}},
        {"responses api", [](ChatHistory& h) { h.UseRequestForm(h.RequestReasoningDialect(), true); }, shape},
        {"chat api", [](ChatHistory& h) { h.UseRequestForm(h.RequestReasoningDialect(), false); }, shape},
        {"another spool folder", [&](ChatHistory& h) { h.SetElisionSpoolWorkspace(folder_ + "/Other"); }, shape},
        {"newest turn taken back to its question",
         [](ChatHistory& h) {
             while (h.GetMessageCount() > 0 && !h.IsLastMessageRole("user"))
                 Stored(h).pop_back();
         },
         shape},
    };
    for (const auto& step : steps) {
        Both(step.change);
        shape = step.shape;
        Send(shape, step.name);
        grow(3, kNativeTools);
    }
    // A cleared chat starts over.
    Both([](ChatHistory& h) { h.Clear(); });
    grow(25, kText);
    EXPECT_TRUE(ChatHistoryTestAccess::Requests(fast_).left_out_prefix.messages.size() > 0);
}

// A chat that opens has its first request built ahead on a copy; the request then sent, with the
// new question, takes over what that build learned. It counts as an earlier request: what is
// sent equals a full walk by a chat that built the same request in place before the question
// (its sticky counts held: within the budget, a first request after it may leave out a turn
// fewer than one of a chat that built nothing), for every kind of chat, window and length.
TEST_F(LeftOutMessages, ARequestBuiltAheadOnACopyCountsAsAnEarlierRequest)
{
    for (const auto& c : kGrowingChats) {
        for (const int rounds : {12, 40}) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + ", context " + std::to_string(c.shape.context) + ", " +
                         std::to_string(rounds) + " rounds");
            fast_.Clear();
            full_.Clear();
            SetUp();
            for (int r = 0; r < rounds; ++r)
                Both([&](ChatHistory& h) { AddRound(h, c.kind, r); });
            const RequestShape shape{"x", c.shape.system, c.shape.context, c.shape.tools, c.shape.native,
                                     c.shape.agent, false};
            ChatHistory copy(fast_);
            std::shared_ptr<RequestWarmup> warmup = copy.WarmUpRequest(shape);
            // A window that holds the whole chat leaves nothing to take over.
            if (c.shape.context >= 100000) {
                EXPECT_FALSE(warmup);
                continue;
            }
            ASSERT_TRUE(warmup);
            ASSERT_TRUE(fast_.AcceptWarmup(warmup));
            full_.BuildChatRequestJson(shape);
            Both([&](ChatHistory& h) { h.AddUserMessage("and the next question" + Words("q", 90), "", {}); });
            const size_t left_out = warmup->prefix.messages.size();
            ASSERT_TRUE(request_warmup::TakeOver(fast_, ChatHistoryTestAccess::Requests(fast_), shape));
            ASSERT_EQ(ChatHistoryTestAccess::Requests(fast_).left_out_prefix.messages.size(), left_out);
            Send(c.shape, "first request");
            if (HasFatalFailure())
                return;
        }
    }
}

// A request built ahead is taken over only by a request of its shape, on the chat's settings it
// was built with, while the chat still starts with the same messages and built nothing since;
// any other request walks everything and equals a chat that built nothing ahead (one taken over
// equals a chat that built it in place).
TEST_F(LeftOutMessages, ARequestBuiltAheadIsDroppedWhenAnythingChanged)
{
    const Shape built{3000, true, true, "S", kTools};
    const struct {
        std::string name;
        std::function<void(ChatHistory&)> change;
        Shape sent;
        bool offered;
    } cases[] = {
        {"nothing changed", [](ChatHistory&) {}, built, true},
        {"a smaller window", [](ChatHistory&) {}, {2000, true, true, "S", kTools}, true},
        {"a larger window", [](ChatHistory&) {}, {6000, true, true, "S", kTools}, true},
        {"another system prompt", [](ChatHistory&) {}, {3000, true, true, "Longer instructions", kTools}, true},
        {"text tools", [](ChatHistory&) {}, {3000, false, true, "S", ""}, true},
        {"thinking changed", [](ChatHistory& h) { h.SetThinking(ChatFileSettings::kThinkHigh); }, built, true},
        {"another spool folder", [&](ChatHistory& h) { h.SetElisionSpoolWorkspace(folder_ + "/Other"); }, built,
         true},
        {"the responses api", [](ChatHistory& h) { h.UseRequestForm(h.RequestReasoningDialect(), true); }, built, true},
        {"a loop note", [](ChatHistory& h) { h.SetLoopNote("[loop]"); }, built, true},
        {"the oldest message deleted", [](ChatHistory& h) { Stored(h).erase(Stored(h).begin()); }, built, false},
        {"a request built meanwhile",
         [](ChatHistory& h) { h.BuildChatRequestJson("x", true, "S", 1000000, "", false, false, false); }, built,
         false},
        {"the chat cleared and refilled",
         [&](ChatHistory& h) {
             h.Clear();
             h.MoveToFile(path_);
             h.SetElisionSpoolWorkspace(folder_ + "/Workspace");
             for (int r = 0; r < 30; ++r)
                 AddRound(h, kNativeTools, r);
         },
         built, false},
    };
    const RequestShape shape{"x", built.system, built.context, built.tools, built.native, built.agent, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fast_.Clear();
        full_.Clear();
        SetUp();
        for (int r = 0; r < 30; ++r)
            Both([&](ChatHistory& h) { AddRound(h, kNativeTools, r); });
        ChatHistory copy(fast_);
        std::shared_ptr<RequestWarmup> warmup = copy.WarmUpRequest(shape);
        ASSERT_TRUE(warmup);
        const bool takes = c.offered && c.name == "nothing changed";
        if (takes)
            full_.BuildChatRequestJson(shape);
        // What changes while the copy is built.
        Both(c.change);
        EXPECT_EQ(fast_.AcceptWarmup(warmup), c.offered);
        Both([](ChatHistory& h) { h.AddUserMessage("next", "", {}); });
        const RequestShape sent{"x", c.sent.system, c.sent.context, c.sent.tools, c.sent.native, c.sent.agent, false};
        EXPECT_EQ(request_warmup::TakeOver(fast_, ChatHistoryTestAccess::Requests(fast_), sent), takes);
        EXPECT_EQ(ChatHistoryTestAccess::Requests(fast_).pending_warmup, nullptr);
        if (!takes) {
            EXPECT_TRUE(ChatHistoryTestAccess::Requests(fast_).left_out_prefix.messages.empty());
        }
        Send(c.sent, "sent");
        if (HasFatalFailure())
            return;
    }
}

// The left-out messages stand for the start of the chat only while no message before their end
// was put in or taken out and the chat was not replaced; adding after them keeps them.
TEST(LeftOutPrefixCheck, FollowsMessagesPutInOrTakenOutBeforeItsEnd)
{
    const auto fresh = [] {
        ChatHistory::MessagePtr message = new ChatMessage();
        message->set("role", "user");
        message->set("content", "added");
        return message;
    };
    const struct {
        std::string name;
        std::function<void(ChatHistory&)> change;
        bool holds;
    } cases[] = {
        {"nothing changed", [](ChatHistory&) {}, true},
        {"a message added at the end", [&](ChatHistory& h) { Stored(h).push_back(fresh()); }, true},
        {"the first taken out", [](ChatHistory& h) { Stored(h).erase(Stored(h).begin()); }, false},
        {"one in the middle taken out", [](ChatHistory& h) { Stored(h).erase(Stored(h).begin() + 4); }, false},
        {"the last covered taken out", [](ChatHistory& h) { Stored(h).erase(Stored(h).begin() + 9); }, false},
        {"one put in the middle", [&](ChatHistory& h) { Stored(h).insert(Stored(h).begin() + 4, fresh()); }, false},
        {"taken back to the covered ones", [](ChatHistory& h) { Stored(h).resize(10); }, false},
        {"taken back below them and grown again",
         [&](ChatHistory& h) {
             Stored(h).resize(8);
             for (int i = 0; i < 6; ++i)
                 Stored(h).push_back(fresh());
         },
         false},
        {"cleared and refilled",
         [&](ChatHistory& h) {
             Stored(h).clear();
             for (int i = 0; i < 14; ++i)
                 Stored(h).push_back(fresh());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHistory h;
        for (int i = 0; i < 14; ++i)
            h.AddUserMessage("message " + std::to_string(i), "", {});
        LeftOutPrefix prefix;
        prefix.messages.assign(h.GetMessages().begin(), h.GetMessages().begin() + 10);
        c.change(h);
        EXPECT_EQ(request_wire::StartsHistory(prefix, h), c.holds);
    }
}

}  // namespace
