// The posting rule: events reach a receiver only while its alive flag is set; undeliverable
// events are destroyed with their payload.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "inference/chat_events.h"
#include "app/base/ui_event_post.h"
#include "tests/inference/event_sink.h"

namespace {

using namespace vantorell_ui_event_post;

// A payload that reports its destruction.
struct CountedPayload : AssistantCompletePayload {
    // The counter is borrowed, so the int behind it must outlive the payload, which writes to it
    // while being destroyed.
    explicit CountedPayload(int* deleted) : AssistantCompletePayload("", -1, -1, {}, ""), deleted_(deleted) {}
    ~CountedPayload() override { ++*deleted_; }
    int* deleted_;
};

// Returns a raw pointer that owns both the event and its payload, so each caller has to pass it on
// to something that frees it. `*deleted` grows by one when that payload goes.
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

    // A null event is refused with nothing to free. A null receiver is refused too, but the event
    // passed with it must still be destroyed, which takes the count to 1.
    EXPECT_FALSE(QueueIfAlive(&sink, sink.alive, nullptr));
    EXPECT_FALSE(QueueIfAlive(nullptr, sink.alive, CompleteEvent(&deleted)));
    EXPECT_EQ(deleted, 1);

    // A delivered event stays in the sink with its payload, so the count remains 1.
    EXPECT_TRUE(QueueIfAlive(&sink, sink.alive, CompleteEvent(&deleted)));
    EXPECT_EQ(sink.Total(), 1u);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(EventRequestId(*sink.Final()), 7u);

    // The only strong owner leaves its scope, so the weak handle has nothing behind it. The sink
    // still exists here: the refusal follows from the flag, not from the receiver pointer.
    WeakAlive expired;
    {
        AliveFlag owner = MakeAliveFlag();
        expired = owner;
    }
    EXPECT_FALSE(QueueIfAlive(&sink, expired, CompleteEvent(&deleted)));
    EXPECT_EQ(deleted, 2);

    // Unlike the expired handle above, this flag object still exists and is merely cleared; that
    // alone must stop delivery.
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
    // Both threads use the sink by reference, so they are joined before it is counted and
    // destroyed. With 500 posts each, 1000 events must be there.
    std::thread a(post), b(post);
    a.join();
    b.join();
    EXPECT_EQ(sink.Count(wxEVT_ASSISTANT_DELTA), 2u * kPerThread);
}

// Whatever becomes of a worker event, its client object is freed exactly once: taken by the
// handler, left in the event, shared by a copy the toolkit queues, replaced, or waiting in the
// queue of a receiver that is destroyed before it runs.
TEST(WorkerEvent, ClientObjectIsFreedOnceWhateverBecomesOfTheEvent)
{
    struct Fate {
        const char* what;
        std::function<void(wxEvtHandler& receiver, int* deleted)> run;
    };
    const Fate fates[] = {
        {"queued to a receiver destroyed first",
         [](wxEvtHandler& receiver, int* deleted) { receiver.QueueEvent(CompleteEvent(deleted)); }},
        {"handled, left in the event",
         [](wxEvtHandler& receiver, int* deleted) {
             // The handler ignores the payload, so it goes with the event after dispatch.
             // ProcessPendingEvents runs the queue on this thread, without an event loop.
             receiver.Bind(wxEVT_ASSISTANT_COMPLETE, [](vt::WorkerEvent&) {});
             receiver.QueueEvent(CompleteEvent(deleted));
             receiver.ProcessPendingEvents();
         }},
        {"handled, taken",
         [](wxEvtHandler& receiver, int* deleted) {
             receiver.Bind(wxEVT_ASSISTANT_COMPLETE, [deleted](vt::WorkerEvent& e) {
                 // Taking empties the event, so its later destruction cannot free the payload
                 // again. `taken` frees it when the handler returns, hence the count of 0 until
                 // then.
                 std::unique_ptr<CountedPayload> taken = e.TakeClientObject<CountedPayload>();
                 EXPECT_TRUE(taken);
                 EXPECT_EQ(e.GetClientObject(), nullptr);
                 EXPECT_EQ(*deleted, 0);
             });
             receiver.QueueEvent(CompleteEvent(deleted));
             receiver.ProcessPendingEvents();
         }},
        {"posted as a copy, the original gone first",
         [](wxEvtHandler& receiver, int* deleted) {
             std::unique_ptr<vt::WorkerEvent> original(CompleteEvent(deleted));
             // AddPendingEvent queues a clone, which shares the payload. Dropping the original
             // therefore frees nothing; the clone does so when the receiver is destroyed with its
             // queue.
             receiver.AddPendingEvent(*original);
             original.reset();
             EXPECT_EQ(*deleted, 0);
         }},
        {"replaced by another",
         [](wxEvtHandler&, int* deleted) {
             std::unique_ptr<vt::WorkerEvent> e(CompleteEvent(deleted));
             int other = 0;
             // Setting a second object frees the first at once. `other` is declared after `e` and
             // would go out of scope first, so `e` is reset explicitly while the counter still
             // exists.
             e->SetClientObject(new CountedPayload(&other));
             EXPECT_EQ(*deleted, 1);
             e.reset();
             EXPECT_EQ(other, 1);
         }},
    };
    for (const Fate& fate : fates) {
        int deleted = 0;
        {
            // The receiver lives in an inner scope so that events still in its queue are freed
            // before the count is checked.
            wxEvtHandler receiver;
            fate.run(receiver, &deleted);
        }
        EXPECT_EQ(deleted, 1) << fate.what;
    }
}

TEST(RequestEvents, TextIsScrubbedAndIdKept)
{
    // The byte FF never occurs in valid UTF-8 and comes back as U+FFFD, the three bytes EF BF BD.
    // The id needs 40 bits, so it would not survive being stored in a 32-bit integer.
    std::unique_ptr<vt::WorkerEvent> e(MakeRequestEvent(wxEVT_ASSISTANT_ERROR, "bad \xFF byte", 0xFFFFFFFFFFull));
    EXPECT_EQ(EventText(*e), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(EventRequestId(*e), 0xFFFFFFFFFFull);
    EXPECT_NE(wxEVT_ASSISTANT_DELTA, wxEVT_ASSISTANT_COMPLETE);
    EXPECT_NE(wxEVT_ASSISTANT_COMPLETE, wxEVT_ASSISTANT_ERROR);
}

// A clone (a completion held back until its text is shown) carries the text; setting a string
// replaces it in that event only.
TEST(RequestEvents, CloneKeepsTheTextAndASetStringReplacesIt)
{
    std::unique_ptr<vt::WorkerEvent> e(MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, "caf\xC3\xA9 \xE2\x82\xAC", 3));
    // Clone returns a base pointer to a new event that the caller owns, hence the cast and the
    // unique_ptr.
    std::unique_ptr<vt::WorkerEvent> copy(static_cast<vt::WorkerEvent*>(e->Clone()));
    EXPECT_EQ(EventText(*copy), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(EventRequestId(*copy), 3u);
    e->SetString(wxString::FromUTF8("other \xE2\x82\xAC"));
    EXPECT_EQ(EventText(*e), "other \xE2\x82\xAC");
    EXPECT_EQ(EventText(*copy), "caf\xC3\xA9 \xE2\x82\xAC");
    // An empty string is a replacement as well: the event must not fall back to the text it was
    // made with.
    e->SetString(wxString());
    EXPECT_EQ(EventText(*e), "");
}

TEST(AssistantCompletePayload, StartsEmptyAndTakesStats)
{
    AssistantCompletePayload p("[]", 1, 2, {"img"}, "out");
    // Before SetStats the prompt token count is -1, which can be told from a real count of 0.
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
