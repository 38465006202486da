// The posting rule: events reach a receiver only while its alive flag is set; undeliverable
// events are destroyed with their payload.
#include <gtest/gtest.h>

#include <thread>

#include "inference/chat_events.h"
#include "inference/ui_event_post.h"
#include "tests/inference/event_sink.h"

namespace {

using namespace vantorell_ui_event_post;

// A payload that reports its destruction.
struct CountedPayload : AssistantCompletePayload {
    explicit CountedPayload(int* deleted) : AssistantCompletePayload("", -1, -1, {}, ""), deleted_(deleted) {}
    ~CountedPayload() override { ++*deleted_; }
    int* deleted_;
};

vt::WorkerEvent* CompleteEvent(int* deleted)
{
    vt::WorkerEvent* e = MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, "done", 7);
    e->SetClientObject(new CountedPayload(deleted));
    return e;
}

TEST(QueueIfAlive, DeliversOnlyToLiveReceivers)
{
    vt_test::EventSink sink;
    int deleted = 0;

    EXPECT_FALSE(QueueIfAlive(&sink, sink.alive, nullptr));
    EXPECT_FALSE(QueueIfAlive(nullptr, sink.alive, CompleteEvent(&deleted)));
    EXPECT_EQ(deleted, 1);

    EXPECT_TRUE(QueueIfAlive(&sink, sink.alive, CompleteEvent(&deleted)));
    EXPECT_EQ(sink.Total(), 1u);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(EventRequestId(*sink.Final()), 7u);

    WeakAlive expired;
    {
        AliveFlag owner = MakeAliveFlag();
        expired = owner;
    }
    EXPECT_FALSE(QueueIfAlive(&sink, expired, CompleteEvent(&deleted)));
    EXPECT_EQ(deleted, 2);

    ClearAliveFlag(sink.alive);
    EXPECT_FALSE(QueueIfAlive(&sink, sink.alive, CompleteEvent(&deleted)));
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(sink.Total(), 1u);
}

TEST(QueueIfAlive, ConcurrentPostersAllArrive)
{
    vt_test::EventSink sink;
    constexpr int kPerThread = 500;
    auto post = [&] {
        for (int i = 0; i < kPerThread; ++i)
            QueueIfAlive(&sink, sink.alive, MakeRequestEvent(wxEVT_ASSISTANT_DELTA, "x", 1));
    };
    std::thread a(post), b(post);
    a.join();
    b.join();
    EXPECT_EQ(sink.Count(wxEVT_ASSISTANT_DELTA), 2u * kPerThread);
}

TEST(RequestEvents, TextIsScrubbedAndIdKept)
{
    std::unique_ptr<vt::WorkerEvent> e(MakeRequestEvent(wxEVT_ASSISTANT_ERROR, "bad \xFF byte", 0xFFFFFFFFFFull));
    EXPECT_EQ(EventText(*e), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(EventRequestId(*e), 0xFFFFFFFFFFull);
    EXPECT_NE(wxEVT_ASSISTANT_DELTA, wxEVT_ASSISTANT_COMPLETE);
    EXPECT_NE(wxEVT_ASSISTANT_COMPLETE, wxEVT_ASSISTANT_ERROR);
}

TEST(AssistantCompletePayload, StartsEmptyAndTakesStats)
{
    AssistantCompletePayload p("[]", 1, 2, {"img"}, "out");
    EXPECT_EQ(p.stats.prompt_tokens, -1);
    EXPECT_FALSE(p.stats.stopped_by_repetition);
    TurnStats s;
    s.model = "m";
    s.finish_reason = "stop";
    p.SetStats(s);
    EXPECT_EQ(p.stats.model, "m");
    EXPECT_EQ(p.stats.finish_reason, "stop");
}

}  // namespace
