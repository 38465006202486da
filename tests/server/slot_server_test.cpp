// KV-slot work against the stand-in llama-server: save and restore with their log lines,
// failures, a stop during a save, prewarm priming, deduplication, supersede and cancellation.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Message.h>

#include <condition_variable>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "server/server_manager.h"
#include "server/slot_action_queue.h"
#include "server/slot_files.h"
#include "server/slot_http.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using vt_server_test::ServerEventSink;

// Drives a real ServerManager against a scripted llama-server process and checks what it does with
// the KV slot. The fixture links the scripted program into a fresh resources folder, hands it a
// scenario through the environment and waits for the ready event. Tests then call the manager's
// slot methods, whose work happens on the queue's worker thread, so results are awaited with
// bounded polling of the captured log, the server's request log or the queue state under its
// mutex. Tests that need a certain interleaving replace the queue's start or execute hook.
const std::string kHeadingSlotServer = "WORKING CONTEXT (this conversation)";

struct LoggedRequest {
    std::string method, target, contentType, body;
};

class SlotServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the model and conversation folders asked for below depend on the
        // file layout and application name it sets.
        vt_server_test::UseTestFolders();
        const std::string resources = vt_test::MakeTempDir("resources");
        ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        model = ServerManager::GetModelsDir() + "/tiny.gguf";
        ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
        requestLog = vt_test::HomeDir() + "/requests.jsonl";
        key = ServerManager::GetConversationsDir() + "/chat_00000001.json";
        config.port = vt_test::FreePort();
        ServerTimings timings;
        // A short polling step keeps the many launches in these tests quick.
        timings.pollWaitStepMs = 5;
        timings.killGraceMs = 3000;
        manager = std::make_unique<ServerManager>(&sink, sink.alive, log.logger);
        manager->SetTimings(timings);
    }
    // The manager was given pointers to the sink and the logger, so it is destroyed while both
    // still exist.
    void TearDown() override { manager.reset(); }

    // Starts the stand-in with `routes` scripted (a JSON object text) and waits until it is ready.
    void Launch(const std::string& routes = "{}")
    {
        // The scenario variable has to be set before StartServer, because the child process gets
        // its environment at launch. With the default routes the file reads
        // {"request_log":"...","routes":{}}. A failed ASSERT in here returns from Launch only; the
        // test itself carries on.
        const std::string scenario = vt_test::HomeDir() + "/scenario.json";
        ASSERT_TRUE(vt_test::WriteFile(scenario, R"({"request_log":")" + requestLog + R"(","routes":)" + routes + "}"));
        ::setenv("VT_STANDIN_SCENARIO", scenario.c_str(), 1);
        ASSERT_TRUE(manager->StartServer(model, config));
        // The sink keeps every event it got, so waiting for one event and looking at index 0 fits
        // only the first launch of a test.
        ASSERT_TRUE(sink.WaitForCount(1));
        ASSERT_EQ(sink.Events()[0].type, wxEVT_SERVER_READY);
    }

    // Computed from the same model and key the manager works with, so the expected names follow
    // the model file's fingerprint.
    std::string SlotFile() const { return kv_slot_files::SlotCacheFilenameFor(model, key); }

    // Bounded wait for a log line holding `text`; returns its priority, 0 when none came.
    int WaitForLine(const std::string& text)
    {
        // Matches a substring and returns the priority of the first line that holds it. Poco
        // priorities start at 1, which leaves 0 free for "none"; the timeout is reported as a test
        // failure as well.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& [priority, line] : log.channel->Entries())
                if (line.find(text) != std::string::npos)
                    return priority;
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "no log line with: " << text;
        return 0;
    }

    int CountLines(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : log.channel->Lines())
            n += line.find(text) != std::string::npos;
        return n;
    }

    std::vector<LoggedRequest> Requests() const
    {
        std::vector<LoggedRequest> out;
        std::istringstream lines(vt_test::ReadFile(requestLog));
        for (std::string line; std::getline(lines, line);) {
            Poco::JSON::Parser parser;
            const auto object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
            // Entries without a method are not requests and are skipped.
            if (!object->has("method"))
                continue;
            out.push_back({object->getValue<std::string>("method"), object->getValue<std::string>("target"),
                           object->getObject("headers")->optValue<std::string>("content-type", ""),
                           object->getValue<std::string>("body")});
        }
        return out;
    }

    // Bounded wait until the stand-in has read a request for `target`.
    bool WaitForRequest(const std::string& target)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The log is read afresh on every round, and the target must match in full, query
            // string included.
            for (const LoggedRequest& r : Requests())
                if (r.target == target)
                    return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // A chat request whose rendering has `systemBytes` of stable system text before the heading.
    static std::string PrewarmBody(size_t systemBytes = 3000)
    {
        Poco::JSON::Object system;
        system.set("role", "system");
        // The heading ends the stable part: the text before it belongs to the prefix worth
        // priming, while the chat folder line after it changes between conversations.
        system.set("content", std::string(systemBytes, 's') + "\n\n" + kHeadingSlotServer + "\nchat folder: /tmp");
        Poco::JSON::Object user;
        user.set("role", "user");
        user.set("content", ".");
        Poco::JSON::Array messages;
        messages.add(system);
        messages.add(user);
        Poco::JSON::Object body;
        body.set("messages", messages);
        std::ostringstream out;
        body.stringify(out);
        return out.str();
    }

    // Expected length of the stable prefix: "<|im_start|>system\n" + the system text + "\n\n".
    static size_t PrefixBytes(size_t systemBytes = 3000) { return 19 + systemBytes + 2; }

    // Bounded wait until the worker has taken the prewarm of `prewarmKey`.
    bool WaitForPrewarmInFlight(const std::string& prewarmKey)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(manager->GetSlotQueue()->mutex);
                // The key appears when the worker takes the action, possibly before any request is
                // sent, so the request log could not show this moment.
                if (manager->GetSlotQueue()->in_flight_prewarm_key == prewarmKey)
                    return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    vt_server_test::CapturedLog log;
    ServerEventSink sink;
    std::string model, requestLog, key;
    ServerConfig config;
    std::unique_ptr<ServerManager> manager;
};

}  // namespace

TEST_F(SlotServerTest, SaveAndRestoreFollowTheOwner)
{
    Launch();
    const std::string name = SlotFile();

    // Nothing of this conversation is in the slot yet: no save.
    manager->SaveSlotStateForConversation(key);
    EXPECT_EQ(CountLines("kvslot: dispatch"), 0);

    // Stamping marks the slot as holding content of this conversation that is not yet saved; the
    // save further down depends on it.
    manager->NoteSlotOwner(key);
    EXPECT_EQ(manager->GetSlotOwnerFile(), name);
    EXPECT_TRUE(manager->IsSlotOwnerStamped());
    EXPECT_EQ(CountLines("kvslot: purged"), 0);  // nothing was queued

    manager->SaveSlotStateForConversation(key);
    EXPECT_EQ(manager->GetSlotOwnerFile(), name);
    // Checked before waiting for the save: the stamp goes when the save is queued, not when the
    // server has answered, while the owner stays.
    EXPECT_FALSE(manager->IsSlotOwnerStamped());
    EXPECT_EQ(WaitForLine("kvslot: save \"" + name + "\" ok (n_saved=4095, 3.754 ms)"), Poco::Message::PRIO_INFORMATION);
    EXPECT_TRUE(std::filesystem::exists(ServerManager::GetKvSlotCacheDir() + "/" + name));
    manager->SaveSlotStateForConversation(key);  // clean now: nothing more to save
    // The count is still 1 because the second call found the stamp gone and queued nothing.
    EXPECT_EQ(CountLines("kvslot: dispatch save"), 1);

    // This queues a request only because the save above left a slot file on disk. Afterwards slot
    // and file agree, so the owner is set without a stamp.
    manager->RestoreSlotStateForConversation(key);
    EXPECT_EQ(WaitForLine("kvslot: restore \"" + name + "\" ok (n_restored=4095, 2.48 ms)"),
              Poco::Message::PRIO_INFORMATION);
    EXPECT_EQ(manager->GetSlotOwnerFile(), name);
    EXPECT_FALSE(manager->IsSlotOwnerStamped());

    const auto requests = Requests();
    std::vector<std::string> slotTargets;
    for (const LoggedRequest& r : requests) {
        // With position 0, rfind is a prefix test; it leaves out requests that have nothing to do
        // with slots.
        if (r.target.rfind("/slots/0", 0) != 0)
            continue;
        slotTargets.push_back(r.method + " " + r.target);
        EXPECT_EQ(r.body, "{\"filename\":\"" + name + "\"}");
        EXPECT_EQ(r.contentType, "application/json");
    }
    EXPECT_EQ(slotTargets, (std::vector<std::string>{"POST /slots/0?action=save", "POST /slots/0?action=restore"}));

    manager->InvalidateSlotOwner();
    EXPECT_EQ(manager->GetSlotOwnerFile(), "");
    EXPECT_FALSE(manager->IsSlotOwnerStamped());
    EXPECT_TRUE(log.channel->Has("kvslot: ownership invalidated (out-of-conversation generation)"));
}

TEST_F(SlotServerTest, AWorkerThatCannotStartIsLoggedNotThrown)
{
    manager->GetSlotQueue()->start_thread = [](std::function<void()>) { throw std::runtime_error("no threads left"); };
    // Enqueue lets the exception of the start hook through, so it is the manager that has to catch
    // it and turn it into a log line.
    EXPECT_NO_THROW(manager->EnqueueSlotAction("save", "a.kvbin", "", ""));
    EXPECT_TRUE(log.channel->Has("kvslot: slot worker could not be started (no threads left)"));
    std::lock_guard<std::mutex> lock(manager->GetSlotQueue()->mutex);
    EXPECT_FALSE(manager->GetSlotQueue()->worker_running);
    // The action remains queued, so a later enqueue that does get a worker will still run it.
    EXPECT_EQ(manager->GetSlotQueue()->actions.size(), 1u);
}

TEST_F(SlotServerTest, FailedRestoreIsLoggedWithTheAnswer)
{
    Launch();
    // No slot file of this conversation: nothing is queued.
    manager->RestoreSlotStateForConversation(key);
    EXPECT_EQ(CountLines("kvslot: dispatch"), 0);

    // Going to the queue directly passes by the check for an existing slot file, so the server
    // really is asked for a file it cannot find.
    manager->EnqueueSlotAction("restore", "missing.kvbin", "", "");
    EXPECT_EQ(WaitForLine("kvslot: restore \"missing.kvbin\" failed (HTTP 400) - full reprocess fallback | "
                          "{\"error\":{\"code\":400,\"message\":\"Unable to restore slot: No available space in KV "
                          "cache or invalid slot save file\",\"type\":\"invalid_request_error\"}}"),
              Poco::Message::PRIO_WARNING);
}

TEST_F(SlotServerTest, OkReplyWithoutCountsAndNonObjectReplies)
{
    // A list of answers is used up in order: the first save gets {} and the second gets [1].
    Launch(R"({"POST /slots/0?action=save":[{"body":"{}"},{"body":"[1]"}]})");
    manager->EnqueueSlotAction("save", "a.kvbin", "", "");
    EXPECT_EQ(WaitForLine("kvslot: save \"a.kvbin\" ok"), Poco::Message::PRIO_INFORMATION);
    // The wait above matches a prefix, so it would also accept a line with counts; the absence of
    // "ok (" shows that none were printed.
    EXPECT_TRUE(log.channel->Has("kvslot: save \"a.kvbin\" ok") && !log.channel->Has("ok ("));
    manager->EnqueueSlotAction("save", "b.kvbin", "", "");
    // A reply that is not a JSON object is reported in the same words as a broken connection, even
    // though the server did answer.
    EXPECT_EQ(WaitForLine("kvslot: save \"b.kvbin\" failed (connection error/timeout) - full reprocess fallback"),
              Poco::Message::PRIO_WARNING);
}

TEST_F(SlotServerTest, StopAbortsASaveInFlight)
{
    // The answer is held back for 60 seconds, which keeps the save in flight until something
    // aborts it.
    Launch(R"({"POST /slots/0?action=save":{"head_stall_ms":60000,"body_json":{"n_saved":1}}})");
    manager->NoteSlotOwner(key);
    manager->SaveSlotStateForConversation(key);
    // Stopping before the request has gone out could drop the action as stale, and the abort would
    // not be tested.
    ASSERT_TRUE(WaitForRequest("/slots/0?action=save"));
    const auto started = std::chrono::steady_clock::now();
    manager->StopServer();
    EXPECT_TRUE(log.channel->Has("kvslot: queue abandoned (server stopping)"));
    EXPECT_EQ(WaitForLine("kvslot: save \"" + SlotFile() + "\" failed (connection error/timeout) - full reprocess fallback"),
              Poco::Message::PRIO_WARNING);
    // Half the stall time: finishing below it shows that the request was aborted and not waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(manager->GetSlotOwnerFile(), "");
}

TEST_F(SlotServerTest, PrewarmPrimesOnceAndRefusesTheSameKey)
{
    std::string reason;
    EXPECT_FALSE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k1", reason));
    EXPECT_EQ(reason, "no local model loaded");
    EXPECT_TRUE(log.channel->Lines().empty());

    Launch();
    // An owner is set first so that the prewarm can be seen to clear it.
    manager->NoteSlotOwner(key);
    // Hold the worker so the second request finds the first one still queued.
    std::function<void()> held;
    manager->GetSlotQueue()->start_thread = [&](std::function<void()> body) { held = std::move(body); };
    EXPECT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k1", reason));
    // The variable still held the refusal from before the launch, so an accepted prewarm resets
    // it.
    EXPECT_EQ(reason, "");
    EXPECT_EQ(manager->GetSlotOwnerFile(), "");  // the prewarm replaces what the slot holds
    EXPECT_FALSE(manager->IsSlotOwnerStamped());
    EXPECT_FALSE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k1", reason));
    EXPECT_EQ(reason, "a prewarm of this prefix is already queued or running");
    EXPECT_TRUE(log.channel->Has("prewarm: skipped, already pending [key k1]"));

    ASSERT_TRUE(held);
    std::thread(std::move(held)).detach();
    // The scripted server reports a quarter of the prompt bytes as tokens: 19 + 3000 + 2 = 3021
    // bytes give 755 by integer division.
    const size_t tokens = PrefixBytes() / 4;
    EXPECT_EQ(WaitForLine("prewarm: primed " + std::to_string(tokens) + " tokens (processed " + std::to_string(tokens) +
                          " in 0.0 s), "),
              Poco::Message::PRIO_INFORMATION);
    EXPECT_TRUE(log.channel->Has(" s total [key k1, " + std::to_string(PrefixBytes()) + " bytes]"));

    EXPECT_FALSE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k1", reason));
    // A different refusal from the one above: the first prewarm is no longer pending, but its key
    // is now remembered as what the slot holds.
    EXPECT_EQ(reason, "the slot already holds this prefix");
    EXPECT_TRUE(log.channel->Has("prewarm: skipped, slot already primed [key k1]"));

    std::string completionBody;
    for (const LoggedRequest& r : Requests())
        if (r.target == "/completion")
            completionBody = r.body;
    Poco::JSON::Parser parser;
    const auto sent = parser.parse(completionBody).extract<Poco::JSON::Object::Ptr>();
    // The prompt ends with the blank line before the heading, so nothing specific to one
    // conversation gets primed.
    EXPECT_EQ(sent->getValue<std::string>("prompt"), "<|im_start|>system\n" + std::string(3000, 's') + "\n\n");
    // Comparing the raw text also pins the order of the members. One predicted token is requested,
    // since only the processing of the prompt matters.
    EXPECT_EQ(completionBody.substr(completionBody.find("\",\"n_predict")),
              "\",\"n_predict\":1,\"cache_prompt\":true,\"stream\":false,\"temperature\":0}");
}

TEST_F(SlotServerTest, ChatRequestSupersedesAPrewarm)
{
    Launch();
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool open = false;
    // The gate stops the worker after it has taken the prewarm and before the real execution sends
    // anything.
    manager->GetSlotQueue()->execute = [&](SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue) {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateCv.wait(lock, [&] { return open; });
        }
        ExecuteSlotAction(action, queue);
    };
    std::string reason;
    ASSERT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k2", reason));
    // Needed before taking the slot: a prewarm still in the queue would be purged there, and the
    // superseded case would never be reached.
    ASSERT_TRUE(WaitForPrewarmInFlight("k2"));
    // This raises the supersede epoch, so the prewarm held at the gate carries an older one when
    // it goes on.
    manager->NoteSlotOwner(key);  // the chat request takes the slot
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateCv.notify_all();
    EXPECT_EQ(WaitForLine("prewarm: skipped: superseded (a chat request took the slot first) [key k2, 0 bytes]"),
              Poco::Message::PRIO_INFORMATION);
    // Not even the first request of a prewarm goes out, so the epoch is compared before any
    // contact with the server.
    for (const LoggedRequest& r : Requests())
        EXPECT_NE(r.target, "/apply-template");
}

TEST_F(SlotServerTest, RestoreCancelsAPrewarmDuringASlowCompletion)
{
    ::setenv("VT_STANDIN_COMPLETION_STALL_MS", "60000", 1);
    Launch();
    const std::string slotPath = ServerManager::GetKvSlotCacheDir() + "/" + SlotFile();
    // A restore is queued only if the conversation's slot file exists, so one is put in place by
    // hand.
    ASSERT_TRUE(vt_test::WriteFile(slotPath, "standin-slot"));
    std::string reason;
    ASSERT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k3", reason));
    // By now the template has been applied and the prefix is known, which is why the failure line
    // below gives its full 3021 bytes, not 0.
    ASSERT_TRUE(WaitForRequest("/completion"));

    manager->RestoreSlotStateForConversation(key);
    EXPECT_TRUE(log.channel->Has("prewarm: cancelled (aborted in-flight)"));
    EXPECT_EQ(manager->GetSlotOwnerFile(), SlotFile());
    EXPECT_EQ(WaitForLine("prewarm: failed: cancelled (the slot was needed for a restore) [key k3, " +
                          std::to_string(PrefixBytes()) + " bytes]"),
              Poco::Message::PRIO_WARNING);
    // The same worker moves on to the restore once the stalled completion has been cut off.
    EXPECT_EQ(WaitForLine("kvslot: restore \"" + SlotFile() + "\" ok"), Poco::Message::PRIO_INFORMATION);
    std::lock_guard<std::mutex> lock(manager->GetSlotQueue()->mutex);
    // A cancelled prewarm must not leave its key behind, or a later request for the same prefix
    // would be refused as already primed.
    EXPECT_EQ(manager->GetSlotQueue()->primed_key, "");
}

TEST_F(SlotServerTest, PrewarmFailuresAreLoggedAsWarnings)
{
    ::setenv("VT_STANDIN_NO_APPLY_TEMPLATE", "1", 1);
    Launch();
    std::string reason;
    ASSERT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(), kHeadingSlotServer, "k4", reason));
    // The prefix is cut from the rendered template, so a failure at that step logs 0 bytes. The
    // server's error body is appended to the message.
    EXPECT_EQ(WaitForLine("prewarm: failed: HTTP 404 from /apply-template (llama-server too old?) | "
                          "{\"error\":{\"message\":\"File Not Found\",\"type\":\"not_found_error\",\"code\":404}} "
                          "[key k4, 0 bytes]"),
              Poco::Message::PRIO_WARNING);
    ::unsetenv("VT_STANDIN_NO_APPLY_TEMPLATE");
}

TEST_F(SlotServerTest, PrewarmWithAShortPrefixSendsNoCompletion)
{
    Launch();
    std::string reason;
    // Accepted although it will fail: the length is judged only after the server has rendered the
    // template. Here the prefix has 19 + 100 + 2 = 121 bytes.
    ASSERT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(100), kHeadingSlotServer, "", reason));
    EXPECT_EQ(WaitForLine("prewarm: failed: stable prefix too short to be worth priming [key , 0 bytes]"),
              Poco::Message::PRIO_WARNING);
    // An empty key turns deduplication off.
    EXPECT_TRUE(manager->PrewarmPromptPrefix(PrewarmBody(100), kHeadingSlotServer, "", reason));
    for (const LoggedRequest& r : Requests())
        EXPECT_NE(r.target, "/completion");
}

TEST_F(SlotServerTest, ActionsOfAnEarlierLaunchAreNotSent)
{
    Launch();
    // A save queued under this launch but taken only after a relaunch.
    std::function<void()> held;
    manager->GetSlotQueue()->start_thread = [&](std::function<void()> body) { held = std::move(body); };
    const uint32_t first = manager->GetLaunchGeneration();
    manager->EnqueueSlotAction("save", "a.kvbin", "", "");
    {
        std::lock_guard<std::mutex> lock(manager->GetSlotQueue()->mutex);
        // Only the number is moved. The server keeps running and would log a save sent by mistake,
        // which the loop at the end looks for.
        manager->GetSlotQueue()->live_generation = first + 1;  // as a relaunch leaves it
    }
    ASSERT_TRUE(held);
    std::thread(std::move(held)).detach();
    EXPECT_EQ(WaitForLine("kvslot: dropped stale save \"a.kvbin\" (generation " + std::to_string(first) + " != live " +
                          std::to_string(first + 1) + ")"),
              Poco::Message::PRIO_INFORMATION);

    // Taken while live, refused just before sending.
    SlotAction action;
    // Built by hand and posted on the test's own thread, which skips the worker's check and
    // reaches the second one just before sending.
    action.generation = first;
    action.server_url = manager->GetBaseUrl();
    action.kind = "save";
    action.name = "b.kvbin";
    action.logger = log.logger;
    std::string reply;
    // A refusal returns 0 where an HTTP status would otherwise stand, and does not throw.
    EXPECT_EQ(PostSlotJson(action, manager->GetSlotQueue(), "/slots/0?action=save", "{}", 5, reply), 0);
    EXPECT_TRUE(log.channel->Has("kvslot: dropped stale save \"b.kvbin\" before send (generation " +
                                 std::to_string(first) + " != live " + std::to_string(first + 1) + ")"));
    // Without a queue the live generation cannot be checked, so the action is refused as well.
    EXPECT_EQ(PostSlotJson(action, nullptr, "/slots/0?action=save", "{}", 5, reply), 0);
    EXPECT_TRUE(log.channel->Has("kvslot: dropped stale save \"b.kvbin\" before send (queue unavailable)"));
    for (const LoggedRequest& r : Requests())
        EXPECT_EQ(r.target.find("/slots/0"), std::string::npos);
}

TEST_F(SlotServerTest, ChatDispatchPurgesTheQueueAndInvalidationOnlyPrewarms)
{
    Launch();
    std::function<void()> held;
    // The held worker is never run, so the queue keeps exactly what the manager's calls leave in
    // it.
    manager->GetSlotQueue()->start_thread = [&](std::function<void()> body) { held = std::move(body); };
    auto queued = [&] {
        std::vector<std::string> kinds;
        std::lock_guard<std::mutex> lock(manager->GetSlotQueue()->mutex);
        for (const SlotAction& action : manager->GetSlotQueue()->actions)
            kinds.push_back(action.kind);
        return kinds;
    };
    const uint64_t epoch = manager->GetSlotQueue()->supersede_epoch;

    manager->EnqueueSlotAction("save", "a.kvbin", "", "");
    manager->EnqueueSlotAction("prewarm", "k", "{}", kHeadingSlotServer);
    manager->InvalidateSlotOwner();
    // Giving up ownership removes the prewarm but not the save.
    EXPECT_EQ(queued(), (std::vector<std::string>{"save"}));
    EXPECT_TRUE(log.channel->Has("prewarm: cancelled (dropped queued)"));
    EXPECT_FALSE(log.channel->Has("kvslot: ownership invalidated"));  // there was no owner

    manager->EnqueueSlotAction("restore", "b.kvbin", "", "");
    manager->NoteSlotOwner(key);
    // A chat request is about to overwrite the slot, so here the waiting save goes too, along with
    // the restore.
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(log.channel->Has("kvslot: purged queued action(s) superseded by generation dispatch for \"" +
                                 SlotFile() + "\""));
    // One step for the invalidation and one for the new owner; the three direct enqueues do not
    // raise the epoch.
    EXPECT_EQ(manager->GetSlotQueue()->supersede_epoch, epoch + 2);
}

TEST_F(SlotServerTest, DestroyingTheManagerAbortsTheRequestInFlight)
{
    Launch(R"({"POST /slots/0?action=save":{"head_stall_ms":60000,"body_json":{"n_saved":1}}})");
    // A weak pointer lets the test see when the queue is freed without keeping it alive itself.
    const std::weak_ptr<SlotActionQueue> queue = manager->GetSlotQueue();
    manager->EnqueueSlotAction("save", "a.kvbin", "", "");
    manager->EnqueueSlotAction("save", "b.kvbin", "", "");
    // The first save has to be in flight and stalled, so that the second is certainly still
    // waiting behind it.
    ASSERT_TRUE(WaitForRequest("/slots/0?action=save"));
    manager.reset();
    // The line is written after the manager is gone; the worker can still log because the logger
    // belongs to the fixture.
    EXPECT_EQ(WaitForLine("kvslot: save \"a.kvbin\" failed (connection error/timeout)"), Poco::Message::PRIO_WARNING);
    // The worker ends at its next look and frees the queue; the second save is never sent.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!queue.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // Expiry means that the worker has let go of its reference too, so nothing is left that could
    // write a line about the second save.
    EXPECT_TRUE(queue.expired());
    EXPECT_FALSE(log.channel->Has("\"b.kvbin\" failed"));
    EXPECT_FALSE(log.channel->Has("\"b.kvbin\" ok"));
}
