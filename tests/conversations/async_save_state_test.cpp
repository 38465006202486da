// The background save writer: coalescing of queued saves, a GUI thread that never waits on a
// write, draining on destruction, failed and throwing writes, tasks queued among the saves, and a
// process killed mid-write or while sending journaled messages.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/event.h>

#include "conversations/async_save_state.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/support/fault_injection.h"

namespace {

ChatHistory::SaveSnapshot Snap(const std::string& path, int64_t counter)
{
    ChatHistory::SaveSnapshot s;
    s.path = path;
    s.change_counter = counter;
    return s;
}

// A write function that records each write and, while the gate is closed, holds the writer
// inside the write.
class GatedWriter {
public:
    struct Write {
        std::string path;
        int64_t counter;
        bool durable;
    };

    AsyncSaveState::WriteFunction Function(bool result = true)
    {
        return [this, result](const ChatHistory::SaveSnapshot& s, bool durable) {
            std::unique_lock<std::mutex> lock(mutex_);
            writes_.push_back({s.path, s.change_counter, durable});
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            if (throws_)
                throw std::runtime_error("disk on fire");
            return result;
        };
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void SetThrows() { throws_ = true; }
    // Blocks until `count` writes have started.
    void WaitForWrites(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return writes_.size() >= count; });
    }
    std::vector<Write> Writes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Write> writes_;
    bool open_ = false;
    bool throws_ = false;
};

// The window side: a plain handler that collects the results of the events it receives.
struct ResultSink {
    ResultSink()
    {
        handler.Bind(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, [this](ConversationSaveCompleteEvent& e) {
            ConversationSaveResultData* r = e.Result();
            ASSERT_NE(r, nullptr);
            results.push_back({r->snapshot.path, r->snapshot.change_counter, r->success, r->refreshSidebar,
                               r->saveCommand});
        });
    }
    struct Result {
        std::string path;
        int64_t counter;
        bool success;
        bool refresh;
        bool command = false;
    };
    wxEvtHandler handler;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    std::vector<Result> results;
};

struct QueuedSave {
    const char* path;
    int64_t counter;
    bool refresh;
    bool command = false;
};
struct ExpectedWrite {
    const char* path;
    int64_t counter;
    bool refresh;
    bool command = false;
};
struct CoalesceCase {
    const char* name;
    std::vector<QueuedSave> queued;      // while the writer is held in a write of "hold" #1
    std::vector<ExpectedWrite> written;  // after the held write
};

// Runs `work` on the chat at `path` as loaded in a forked child, which is killed at a random
// moment once it reported `reports` times (see vt_test::RunAndKill).
void RunAndKill(const std::string& path, const std::function<void(ChatHistory&, int progress)>& work, int reports,
                unsigned spin, std::mt19937& random, size_t& reported, int round)
{
    vt_test::RunAndKill(
        [&](int progress) {
            ChatHistory h;
            std::vector<std::string> models;
            if (::access(path.c_str(), F_OK) == 0 && !h.LoadFromFile(path, models))
                ::_exit(3);
            work(h, progress);
        },
        reports, spin, random, reported, round);
}

}  // namespace

TEST(AsyncSaveState, QueuedSavesCoalesceByPath)
{
    const std::vector<CoalesceCase> cases = {
        {"higher counter replaces", {{"A", 2, false}, {"A", 3, false}}, {{"A", 3, false}}},
        {"equal counter replaces", {{"A", 2, false}, {"A", 2, true}}, {{"A", 2, true}}},
        {"lower counter keeps the queued snapshot", {{"A", 5, false}, {"A", 4, false}}, {{"A", 5, false}}},
        {"refresh true merged into false", {{"A", 1, false}, {"A", 2, true}}, {{"A", 2, true}}},
        {"refresh false merged into true", {{"A", 1, true}, {"A", 2, false}}, {{"A", 2, true}}},
        {"A B A keeps A's place with the newer snapshot",
         {{"A", 1, false}, {"B", 1, false}, {"A", 2, false}},
         {{"A", 2, false}, {"B", 1, false}}},
        {"the path being written is queued again", {{"hold", 2, false}}, {{"hold", 2, false}}},
        // The Save command is written durably and reported as such, also when merged.
        {"save command alone", {{"A", 1, false, true}}, {{"A", 1, false, true}}},
        {"autosave merged into a save command", {{"A", 1, false, true}, {"A", 2, true}}, {{"A", 2, true, true}}},
        {"save command merged into an autosave", {{"A", 1, true}, {"A", 2, false, true}}, {{"A", 2, true, true}}},
    };
    for (const CoalesceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultSink sink;
        GatedWriter gate;
        {
            AsyncSaveState writer(&sink.handler, sink.alive, gate.Function());
            writer.Queue(Snap("hold", 1), false);
            gate.WaitForWrites(1);
            // Queue never waits for the write in progress (this would hang otherwise).
            for (const QueuedSave& q : c.queued)
                writer.Queue(Snap(q.path, q.counter), q.refresh, q.command);
            EXPECT_FALSE(writer.IsIdle());
            gate.Open();
            writer.WaitUntilIdle();
        }
        wxTheApp->ProcessPendingEvents();
        const std::vector<GatedWriter::Write> writes = gate.Writes();
        ASSERT_EQ(writes.size(), c.written.size() + 1);
        ASSERT_EQ(sink.results.size(), c.written.size() + 1);
        for (size_t i = 0; i < c.written.size(); ++i) {
            EXPECT_EQ(writes[i + 1].path, c.written[i].path) << i;
            EXPECT_EQ(writes[i + 1].counter, c.written[i].counter) << i;
            EXPECT_EQ(writes[i + 1].durable, c.written[i].command) << i;
            EXPECT_EQ(sink.results[i + 1].path, c.written[i].path) << i;
            EXPECT_EQ(sink.results[i + 1].counter, c.written[i].counter) << i;
            EXPECT_EQ(sink.results[i + 1].refresh, c.written[i].refresh) << i;
            EXPECT_EQ(sink.results[i + 1].command, c.written[i].command) << i;
            EXPECT_TRUE(sink.results[i + 1].success);
        }
    }
    EXPECT_EQ(ConversationSaveResultData::LiveCount(), 0);
}

// Destroying the writer with one write held and three queued writes all four before the
// destructor returns; the window has gone meanwhile, so every event is dropped with its result.
TEST(AsyncSaveState, DestructorWritesEverythingAndFreesEveryResult)
{
    ResultSink sink;
    GatedWriter gate;
    auto writer = std::make_unique<AsyncSaveState>(&sink.handler, sink.alive, gate.Function());
    writer->Queue(Snap("a", 1), true);
    gate.WaitForWrites(1);
    writer->Queue(Snap("b", 1), false);
    writer->Queue(Snap("c", 1), false);
    writer->Queue(Snap("d", 1), false);
    vantorell_ui_event_post::ClearAliveFlag(sink.alive);
    std::thread release([&gate] { gate.Open(); });
    writer.reset();
    release.join();
    const std::vector<GatedWriter::Write> writes = gate.Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[3].path, "d");
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(sink.results.empty());
    EXPECT_EQ(ConversationSaveResultData::LiveCount(), 0);
}

// Events still queued on a handler that is destroyed free their results with them.
TEST(AsyncSaveState, QueuedEventsFreeTheirResultsWithTheHandler)
{
    auto sink = std::make_unique<ResultSink>();
    {
        AsyncSaveState writer(&sink->handler, sink->alive, [](const ChatHistory::SaveSnapshot&, bool) { return true; });
        writer.Queue(Snap("a", 1), false);
        writer.Queue(Snap("b", 1), false);
        writer.WaitUntilIdle();
    }
    EXPECT_EQ(ConversationSaveResultData::LiveCount(), 2);
    sink.reset();
    EXPECT_EQ(ConversationSaveResultData::LiveCount(), 0);
}

TEST(AsyncSaveState, FailedOrThrowingWritePostsFailure)
{
    {
        ResultSink sink;
        GatedWriter gate;
        gate.Open();
        {
            AsyncSaveState writer(&sink.handler, sink.alive, gate.Function(false));
            writer.Queue(Snap("a", 7), true);
            writer.WaitUntilIdle();
        }
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(sink.results.size(), 1u);
        EXPECT_FALSE(sink.results[0].success);
        EXPECT_EQ(sink.results[0].counter, 7);
    }
    {
        ResultSink sink;
        GatedWriter gate;
        gate.SetThrows();
        AsyncSaveState writer(&sink.handler, sink.alive, gate.Function());
        writer.Queue(Snap("a", 1), false);
        gate.WaitForWrites(1);
        // An idle waiter is released although the write throws.
        std::thread waiter([&writer] { writer.WaitUntilIdle(); });
        gate.Open();
        waiter.join();
        writer.Queue(Snap("b", 1), false);
        writer.WaitUntilIdle();
        wxTheApp->ProcessPendingEvents();
        // Each is reported as failed: a window waiting for its save hears of it.
        ASSERT_EQ(sink.results.size(), 2u);
        EXPECT_FALSE(sink.results[0].success);
        EXPECT_EQ(sink.results[1].path, "b");
        EXPECT_FALSE(sink.results[1].success);
        EXPECT_EQ(gate.Writes().size(), 2u);
    }
    EXPECT_EQ(ConversationSaveResultData::LiveCount(), 0);
}

// A process running the real writer, killed at random moments, leaves the previous or the new
// file whole: it loads, every message is intact and none that a finished write reported is lost.
TEST(AsyncSaveState, KilledWriterLeavesWholeConversation)
{
    const std::string path = conversation_test::ConversationPath("5a5e0001");
    auto content_of = [](size_t i) { return "message " + std::to_string(i) + " " + std::string(8000 + i % 13, 'y'); };
    std::mt19937 random(4242);
    size_t reported = 0;
    for (int round = 0; round < 30; ++round) {
        const int reports = 1 + static_cast<int>(random() % 4);
        ASSERT_NO_FATAL_FAILURE(RunAndKill(
            path,
            [&](ChatHistory& h, int progress) {
                AsyncSaveState writer(nullptr, {}, [&](const ChatHistory::SaveSnapshot& s, bool durable) {
                    const bool ok = ChatHistory::WriteSaveSnapshot(s, durable);
                    const uint32_t count = static_cast<uint32_t>(s.messages.size());
                    if (!ok || ::write(progress, &count, sizeof count) != sizeof count)
                        ::_exit(4);
                    return ok;
                });
                // One message per autosave; every third autosave waits for the writer, so that saves
                // both coalesce and reach the disk while the parent watches.
                for (int i = 0; i < 40; ++i) {
                    h.AddUserMessage(content_of(h.GetMessageCount()), "", {});
                    ChatHistory::SaveSnapshot snapshot;
                    if (!h.CreateSaveSnapshot(path, {"m"}, snapshot, true))
                        ::_exit(5);
                    writer.Queue(std::move(snapshot), false);
                    if (i % 3 == 2)
                        writer.WaitUntilIdle();
                }
                writer.WaitUntilIdle();
            },
            reports, 4000000, random, reported, round));

        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models)) << "round " << round;
        const size_t count = loaded.GetMessageCount();
        EXPECT_GE(count, reported) << "round " << round;
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(loaded.GetMessages()[i]->getValue<std::string>("content"), content_of(i)) << i;
        reported = count;
    }
}

// Work queued beside the saves (the chat's statistics rows) runs on the writer's thread in the
// order it was queued among them; waiting for the writer and destroying it wait for it too, and a
// task that throws ends only itself.
TEST(AsyncSaveState, TasksRunInQueueOrderAndAreWaitedForLikeSaves)
{
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    };
    GatedWriter gate;
    const AsyncSaveState::WriteFunction held = gate.Function();
    const std::thread::id gui = std::this_thread::get_id();
    bool ranOnGui = false;
    auto writer = std::make_unique<AsyncSaveState>(nullptr, vantorell_ui_event_post::WeakAlive{},
                                                   [&](const ChatHistory::SaveSnapshot& s, bool durable) {
                                                       const bool ok = held(s, durable);
                                                       note("save " + s.path);
                                                       return ok;
                                                   });
    writer->Queue(Snap("hold", 1), false);
    gate.WaitForWrites(1);
    writer->QueueTask([&] {
        ranOnGui = ranOnGui || std::this_thread::get_id() == gui;
        note("task 1");
    });
    writer->Queue(Snap("a", 1), false);
    writer->QueueTask([&] {
        note("task 2 throws");
        throw std::runtime_error("disk on fire");
    });
    writer->QueueTask([&] { note("task 3"); });
    // Coalesced into the queued save of "a", ahead of the tasks queued after that one.
    writer->Queue(Snap("a", 2), false);
    EXPECT_FALSE(writer->IsIdle());
    gate.Open();
    writer->WaitUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"save hold", "task 1", "save a", "task 2 throws", "task 3"}));
    EXPECT_FALSE(ranOnGui);

    // Destroyed with a task still queued behind a write: the task runs before the writer goes.
    GatedWriter second;
    const AsyncSaveState::WriteFunction secondWrite = second.Function();
    writer = std::make_unique<AsyncSaveState>(nullptr, vantorell_ui_event_post::WeakAlive{}, secondWrite);
    writer->Queue(Snap("b", 1), false);
    second.WaitForWrites(1);
    writer->QueueTask([&] { note("task after b"); });
    std::thread release([&second] { second.Open(); });
    writer.reset();
    release.join();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "task after b");
}

// A process sending message after message the way the window does (each journaled and flushed
// before its request would leave, then saved by the background writer, which removes the journal
// once a durable save holds all of it), killed at random moments: every message it reported as
// sent reads back from the file and its journal, once and in order.
TEST(AsyncSaveState, KilledWhileSendingLosesNoJournaledMessage)
{
    const std::string path = conversation_test::ConversationPath("5a5e0002");
    auto content_of = [](size_t i) { return "sent " + std::to_string(i) + " " + std::string(3000 + i % 17, 's'); };
    std::mt19937 random(777);
    size_t reported = 0;
    for (int round = 0; round < 20; ++round) {
        const int reports = 1 + static_cast<int>(random() % 12);
        ASSERT_NO_FATAL_FAILURE(RunAndKill(
            path,
            [&](ChatHistory& h, int progress) {
                h.MoveToFile(path);
                AsyncSaveState writer(nullptr, {});
                for (int i = 0; i < 30; ++i) {
                    h.AddUserMessage(content_of(h.GetMessageCount()), "", {});
                    int error = 0;
                    if (!h.JournalLastMessage({"m"}, error))
                        ::_exit(4);
                    const uint32_t count = static_cast<uint32_t>(h.GetMessageCount());
                    if (::write(progress, &count, sizeof count) != sizeof count)
                        ::_exit(5);
                    ChatHistory::SaveSnapshot snapshot;
                    if (!h.CreateSaveSnapshot(path, {"m"}, snapshot, true))
                        ::_exit(6);
                    const ChatHistory::SaveSnapshot queued = snapshot;
                    writer.Queue(std::move(snapshot), false);
                    // Now and then the window takes the writer's results back.
                    if (i % 4 == 3) {
                        writer.WaitUntilIdle();
                        h.CommitSaveSnapshot(queued);
                    }
                }
                writer.WaitUntilIdle();
            },
            reports, 2000000, random, reported, round));

        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models)) << "round " << round;
        const size_t count = loaded.GetMessageCount();
        ASSERT_GE(count, reported) << "round " << round;
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(loaded.GetMessages()[i]->getValue<std::string>("content"), content_of(i))
                << "round " << round << ", message " << i;
        reported = count;
    }
}
