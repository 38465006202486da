// Opening a long saved chat: the replay of the benchmark conversation into the window's real
// transcript is written inside one frozen batch over several event-loop turns, its first paint
// shows the last reply laid out at the bottom, and the older text is laid out over the following
// turns. A huge reply's shown part is split where the chat is read, not where it is drawn.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <wx/colour.h>

#include "bench/conversation_fixture.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/chat_display_replay_target.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

// Passes every call on to the window's transcript and notes whether the control was frozen.
class FreezeWatch : public ReplayDisplay {
public:
    FreezeWatch(ChatDisplay& display, wxWindow& control) : target_(display), control_(control) {}
    void BeginReplayBatch() override { target_.BeginReplayBatch(); }
    void EndReplayBatch() override { target_.EndReplayBatch(); }
    void Clear() override
    {
        Note();
        target_.Clear();
    }
    void DisplayUserMessage(const std::string& t, const std::string& g, const std::vector<std::string>& i) override
    {
        Note();
        target_.DisplayUserMessage(t, g, i);
    }
    void DisplayAssistantMessage(const std::string& s, const std::string& t, const vt::Rgb& c) override
    {
        Note();
        target_.DisplayAssistantMessage(s, t, c);
    }
    void DisplayInlineImages(const std::vector<std::string>& p) override
    {
        Note();
        target_.DisplayInlineImages(p);
    }
    void DisplaySystemMessage(const std::string& t) override
    {
        Note();
        target_.DisplaySystemMessage(t);
    }
    void DisplayToolBlock(const ToolBlock& b, bool o) override
    {
        Note();
        ++toolBlocks;
        target_.DisplayToolBlock(b, o);
    }

    int calls = 0;
    int unfrozenCalls = 0;
    int toolBlocks = 0;

private:
    void Note()
    {
        ++calls;
        unfrozenCalls += control_.IsFrozen() ? 0 : 1;
    }
    ChatDisplayReplayTarget target_;
    wxWindow& control_;
};

}  // namespace

TEST_F(TranscriptTest, LongConversationReplaysInOneFrozenBatch)
{
    ChatHistory history;
    vt_bench::FillConversation(history, 2000);
    ASSERT_EQ(history.GetMessageCount(), 2000u);
    display->DisplaySystemMessage("from the chat before");
    vt_test::PumpEvents(20);
    // All of it, as after the earlier messages were asked for.
    display->SetShownReplayWeight(0);
    // What the first paint after the replay shows.
    struct FirstPaint {
        bool seen = false;
        bool replayPending = true;
        bool laidOut = false;
        bool atBottom = false;
        int layouts = 0;
    };
    auto first = std::make_shared<FirstPaint>();
    const int layoutsBefore = ctrl->GetLayoutCount();
    ctrl->Bind(wxEVT_PAINT, [this, first, layoutsBefore](wxPaintEvent& event) {
        event.Skip();
        if (first->seen || !display) return;
        first->seen = true;
        first->replayPending = display->IsReplayPending();
        first->laidOut = !ctrl->GetBuffer().IsDirty();
        first->atBottom = AtBottom();
        first->layouts = ctrl->GetLayoutCount() - layoutsBefore;
    });
    FreezeWatch watch(*display, *ctrl);
    RedrawConversation(history, watch, "local-model", vt::Rgb::Of(125, 212, 160), nullptr);
    EXPECT_GT(watch.calls, 1000);
    EXPECT_EQ(watch.unfrozenCalls, 0);
    EXPECT_EQ(watch.toolBlocks, 500);
    // The messages are written over the following turns, the control still frozen.
    EXPECT_TRUE(ctrl->IsFrozen());
    EXPECT_TRUE(display->IsReplayPending());
    std::set<long> written;
    ASSERT_TRUE(vt_test::PumpUntil(
        [&] {
            if (ctrl->IsFrozen()) written.insert(ctrl->GetLastPosition());
            return first->seen;
        },
        60000));
    EXPECT_GE(written.size(), 3u);
    EXPECT_FALSE(first->replayPending);
    EXPECT_TRUE(first->laidOut);
    EXPECT_TRUE(first->atBottom);
    EXPECT_LE(first->layouts, 2);
    EXPECT_FALSE(ctrl->IsFrozen());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }, 60000));
    vt_test::PumpEvents(50);
    EXPECT_FALSE(ctrl->GetBuffer().IsDirty());
    EXPECT_EQ(Find("from the chat before"), -1);
    EXPECT_TRUE(display->IsFollowingBottom());
    EXPECT_TRUE(AtBottom());
    const std::string lastReply = history.GetMessages().back()->getValue<std::string>("content");
    EXPECT_GT(Find(lastReply.substr(0, 40)), 0);
}

// The shown part of a long reply, split where the chat is read for the tail the transcript shows,
// draws what the reply split where it is drawn does: with its reasoning long before that part,
// inside it, across its start, or open to the end, and with a code box longer than the tail at its
// end, closed or open, with or without a language, after reasoning (its top shown again over its
// last rows). A split made for another tail is not used.
TEST_F(TranscriptTest, ALongReplySplitWhereTheChatIsReadDrawsAsOneSplitWhereItIsDrawn)
{
    constexpr size_t kTail = 2000;
    auto paragraphs = [](int from, int to) {
        std::string out;
        for (int i = from; i < to; ++i)
            out += "Paragraph " + std::to_string(i) + " says something about item " + std::to_string(i) + ".\n";
        return out;
    };
    auto rows = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "    print(" + std::to_string(i) + ")\n";
        return out;
    };
    struct Reply {
        std::string text;
        std::string last;
        std::string boxTitle;
    };
    const Reply replies[] = {
        {"<think>" + paragraphs(0, 20) + "</think>" + paragraphs(20, 200), "Paragraph 199 says", ""},
        {paragraphs(0, 170) + "<think>" + paragraphs(170, 180) + "</think>" + paragraphs(180, 200), "Paragraph 199 says", ""},
        {paragraphs(0, 140) + "<think>" + paragraphs(140, 180) + "</think>\n\n" + paragraphs(180, 200),
         "Paragraph 199 says", ""},
        {paragraphs(0, 150) + "<think>" + paragraphs(150, 200), "Paragraph 199 says", ""},
        {paragraphs(0, 10) + "```python\n" + rows(300) + "```\n", "print(299)", " Python "},
        {paragraphs(0, 10) + "```\n" + rows(300), "print(299)", " Text "},
        {"<think>" + paragraphs(0, 10) + "</think>\n  ```cpp\n" + rows(300) + "  ```\n", "print(299)", " C++ "},
    };
    ChatDisplayReplayTarget target(*display);
    const vt::Rgb colour = vt::Rgb::Of(125, 212, 160);
    auto draw = [&](const ReplayItems& items) {
        RedrawConversation(items, target, colour);
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !display->IsReplayPending() && !ctrl->IsStagedLayoutPending(); }));
        return Text();
    };
    for (const auto& [reply, last, boxTitle] : replies) {
        ChatHistory history;
        history.AddUserMessage("Write it all out.", "", {});
        history.AddAssistantMessage(reply, "tiny");
        const ReplayItems ahead = ReadReplayItems(history, "tiny", nullptr, nullptr, kTail);
        ASSERT_EQ(ahead.size(), 2u);
        EXPECT_EQ(ahead[0].shownTail.tail, 0u);
        EXPECT_EQ(ahead[1].shownTail.tail, kTail);
        const ReplayItems plain = ReadReplayItems(history, "tiny", nullptr);
        for (const size_t shown : {kTail, kTail / 2}) {
            display->SetShownReplyTail(shown);
            const std::string drawn = draw(plain);
            const size_t notice = drawn.find("of this reply are not shown.");
            EXPECT_NE(notice, std::string::npos) << drawn;
            EXPECT_NE(drawn.find(last), std::string::npos) << drawn;
            if (!boxTitle.empty()) {
                EXPECT_EQ(drawn.find("print(0)"), std::string::npos);
                EXPECT_NE(drawn.find("\xE2\x94\x82 </>" + boxTitle, notice), std::string::npos) << drawn;
            }
            EXPECT_EQ(draw(ahead), drawn) << reply.substr(0, 200) << " tail " << shown;
        }
    }
}
