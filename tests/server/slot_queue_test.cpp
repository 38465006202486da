// The KV-slot action queue: one worker in order, stale generations dropped, prewarm drops,
// and a worker thread that cannot be started.
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <filesystem>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "server/slot_action_queue.h"
#include "server/slot_http.h"
#include "tests/server/server_test_support.h"

namespace {

using namespace std::chrono_literals;

// Runs the slot action queue without any server by replacing its two hooks: one starts the worker,
// the other carries out an action. The replaced start hook either detaches a real thread or keeps
// the worker body in the fixture, so a test can arrange the queue before the worker looks at it.
// The replaced execute hook only records what ran and on which thread. Tests set the live
// generation, enqueue actions, let the worker run until it ends, and then compare the records and
// the captured log.
class SlotQueueTest : public ::testing::Test {
protected:
    SlotQueueTest() : queue(std::make_shared<SlotActionQueue>())
    {
        // Enqueue calls this on the enqueuing thread, so a test can look at the thread count and
        // the held body as soon as Enqueue returns.
        queue->start_thread = [this](std::function<void()> body) {
            ++threadsStarted;
            if (holdWorker)
                heldWorker = std::move(body);
            else
                std::thread(std::move(body)).detach();
        };
        queue->execute = [this](SlotAction& action, const std::shared_ptr<SlotActionQueue>&) {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(action.kind + ":" + action.name);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        };
    }

    // The default generation 1 runs only if the test also sets live_generation to 1, since a new
    // queue has 0 there and drops the action.
    SlotAction Action(const std::string& kind, const std::string& name, uint32_t generation = 1)
    {
        SlotAction action;
        action.generation = generation;
        action.kind = kind;
        action.name = name;
        action.logger = log.logger;
        return action;
    }

    // Waits (bounded) until the worker has ended.
    bool WorkerEnded()
    {
        // worker_running is read under the queue's own mutex. It is also false when no worker was
        // started, so a true result alone does not show that anything ran.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(queue->mutex);
                if (!queue->worker_running)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::vector<std::string> Queued()
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<std::string> out;
        for (const SlotAction& a : queue->actions)
            out.push_back(a.kind + ":" + a.name);
        return out;
    }

    vt_server_test::CapturedLog log;
    std::shared_ptr<SlotActionQueue> queue;
    int threadsStarted = 0;
    bool holdWorker = false;
    std::function<void()> heldWorker;
    // Guards `ran` and `threads`, which the worker fills; the queue's own state is under
    // queue->mutex instead.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
};

}  // namespace

TEST_F(SlotQueueTest, TwoEnqueuesShareOneWorkerInOrder)
{
    queue->live_generation = 1;
    holdWorker = true;  // the second enqueue comes while the first worker has not looked yet
    slot_queue::Enqueue(queue, Action("save", "a.kvbin"));
    slot_queue::Enqueue(queue, Action("restore", "b.kvbin"));
    // The first enqueue already marked a worker as running, although its body is still held, so
    // the second one only adds to the queue.
    EXPECT_EQ(threadsStarted, 1);
    ASSERT_TRUE(heldWorker);
    std::thread(std::move(heldWorker)).detach();
    ASSERT_TRUE(WorkerEnded());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"save:a.kvbin", "restore:b.kvbin"}));
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_TRUE(log.channel->Has("kvslot: dispatch save \"a.kvbin\""));
    EXPECT_TRUE(log.channel->Has("kvslot: dispatch restore \"b.kvbin\""));
}

TEST_F(SlotQueueTest, StaleGenerationsAreDroppedNotExecuted)
{
    queue->live_generation = 8;
    holdWorker = true;
    slot_queue::Enqueue(queue, Action("save", "old.kvbin", 7));
    slot_queue::Enqueue(queue, Action("prewarm", "k", 8));
    {
        // The worker is still held, so the key is in place before the prewarm is taken. That it is
        // empty at the end is therefore the worker's doing.
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->primed_key = "k";
    }
    std::thread(std::move(heldWorker)).detach();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(ran, (std::vector<std::string>{"prewarm:k"}));
    EXPECT_TRUE(log.channel->Has("kvslot: dropped stale save \"old.kvbin\" (generation 7 != live 8)"));
    // Taking a live prewarm forgets what the slot was primed with.
    EXPECT_EQ(queue->primed_key, "");
}

TEST_F(SlotQueueTest, AfterAStopEverythingIsStale)
{
    queue->live_generation = 0;
    slot_queue::Enqueue(queue, Action("restore", "r.kvbin", 3));
    ASSERT_TRUE(WorkerEnded());
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(log.channel->Has("kvslot: dropped stale restore \"r.kvbin\" (generation 3 != live 0)"));
}

TEST_F(SlotQueueTest, DroppingQueuedPrewarmsKeepsTheRestInOrder)
{
    holdWorker = true;
    // The element type is deduced from the first entry, which is why only that one names
    // std::pair.
    for (auto [kind, name] : {std::pair{"restore", "r"}, {"prewarm", "p1"}, {"prewarm", "p2"}, {"save", "s"}})
        slot_queue::Enqueue(queue, Action(kind, name));
    slot_queue::DropQueuedPrewarm(*queue, false, log.logger);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"restore:r", "save:s"}));
    const auto lines = log.channel->Lines();
    EXPECT_EQ(lines.back(), "prewarm: cancelled (dropped queued)");
}

TEST_F(SlotQueueTest, DroppingAbortsOnlyAnInFlightPrewarm)
{
    // Nothing queued, nothing in flight: no line.
    slot_queue::DropQueuedPrewarm(*queue, true, log.logger);
    EXPECT_TRUE(log.channel->Lines().empty());

    // A save in flight is not touched.
    queue->in_flight_kind = "save";
    // The in-flight record is written by hand and no request runs, so the effect to check is the
    // cancel flag and the log.
    queue->in_flight_request = true;
    slot_queue::DropQueuedPrewarm(*queue, true, log.logger);
    EXPECT_FALSE(queue->cancel_requested);
    EXPECT_TRUE(log.channel->Lines().empty());

    // A prewarm in flight is aborted when asked, and only then.
    queue->in_flight_kind = "prewarm";
    slot_queue::DropQueuedPrewarm(*queue, false, log.logger);
    EXPECT_FALSE(queue->cancel_requested);
    slot_queue::DropQueuedPrewarm(*queue, true, log.logger);
    EXPECT_TRUE(queue->cancel_requested);
    EXPECT_EQ(log.channel->Lines(), (std::vector<std::string>{"prewarm: cancelled (aborted in-flight)"}));
}

// Open descriptors of this process.
size_t OpenDescriptors()
{
    // The iterator's own descriptor is counted as well, but equally in every call, so it cancels
    // out when two counts are compared.
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(SlotQueueTest, AStopShutsTheSocketDownAndTheWorkerClosesWhatItOwns)
{
    // A server that takes the request and never answers.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    // Counted while the listener is already open, so that it appears in both counts.
    const size_t before = OpenDescriptors();
    queue->live_generation = 1;
    SlotAction action = Action("prewarm", "k");
    action.server_url = "http://127.0.0.1:" + std::to_string(listener.address().port());
    std::string failure;
    std::thread worker([&] {
        // Declared outside the try block, so the in-flight record is ended after an exception too,
        // once the thread body is left.
        SlotInFlightGuard guard(queue);
        std::string reply;
        try {
            PostSlotJson(action, queue, "/completion", "{}", 60, reply);
        } catch (const Poco::Exception& e) {
            failure = e.className();
        }
    });
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    // The connection can be accepted before the worker has recorded its socket. Without this wait
    // the cancel could come too early to have a socket to shut down.
    for (int i = 0; i < 20000; ++i) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->in_flight_socket >= 0)
            break;
        std::this_thread::sleep_for(1ms);
    }
    slot_queue::DropQueuedPrewarm(*queue, true, log.logger);
    worker.join();
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(queue->in_flight_socket, -1);
    // This end belongs to the test and must be closed before counting, or it would look like a
    // leftover of the request.
    accepted.close();
    EXPECT_EQ(OpenDescriptors(), before);  // nothing of the request is left open
    EXPECT_EQ(log.channel->Lines(), (std::vector<std::string>{"prewarm: cancelled (aborted in-flight)"}));
}

TEST_F(SlotQueueTest, InFlightGuardEndsTheRecord)
{
    {
        SlotInFlightGuard guard(queue);
        queue->in_flight_request = true;
        queue->in_flight_kind = "prewarm";
        queue->in_flight_prewarm_key = "k";
        queue->cancel_requested = true;
    }
    EXPECT_FALSE(queue->in_flight_request);
    EXPECT_EQ(queue->in_flight_kind, "");
    EXPECT_EQ(queue->in_flight_prewarm_key, "");
    EXPECT_FALSE(queue->cancel_requested);
}

TEST_F(SlotQueueTest, AWorkerThatCannotStartLetsTheNextEnqueueTryAgain)
{
    queue->live_generation = 1;
    queue->start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW(slot_queue::Enqueue(queue, Action("save", "a.kvbin")), std::system_error);
    // Left at true, the flag would make the next enqueue rely on a worker that does not exist, and
    // the queue would never drain.
    EXPECT_FALSE(queue->worker_running);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"save:a.kvbin"}));

    queue->start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    slot_queue::Enqueue(queue, Action("save", "b.kvbin"));
    ASSERT_TRUE(WorkerEnded());
    std::lock_guard<std::mutex> lock(mutex);
    // The action whose enqueue threw stayed queued, so the later worker runs it first and then the
    // new one.
    EXPECT_EQ(ran, (std::vector<std::string>{"save:a.kvbin", "save:b.kvbin"}));
}

TEST_F(SlotQueueTest, SupersedingRaisesTheEpochAndForgetsThePrimedKey)
{
    queue->primed_key = "k";
    slot_queue::SupersedePrewarm(*queue);
    EXPECT_EQ(queue->supersede_epoch, 1u);
    EXPECT_EQ(queue->primed_key, "");
    holdWorker = true;
    slot_queue::Enqueue(queue, Action("prewarm", "k"));
    // Action() sets no epoch, so the 1 was stamped by Enqueue. A prewarm can thus be told apart
    // from one queued before a later supersede.
    EXPECT_EQ(queue->actions.front().supersede_epoch, 1u);
}

TEST_F(SlotQueueTest, NothingIsLiveBeforeTheFirstLaunch)
{
    // The two generations are equal here and the action is still dropped: live generation 0 means
    // that nothing is live, not that 0 matches.
    slot_queue::Enqueue(queue, Action("save", "early.kvbin", 0));
    ASSERT_TRUE(WorkerEnded());
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(log.channel->Has("kvslot: dropped stale save \"early.kvbin\" (generation 0 != live 0)"));
}
