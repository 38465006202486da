// The model service: state publishing and sequence numbers, server events of the current and
// of older launches (against the stand-in llama-server), selections, and the busy guards.
#include <gtest/gtest.h>

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <thread>
#include <unistd.h>

#include "app/app_state.h"
#include "server/model_service.h"
#include "server/server_events.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// A window stand-in: records what is queued to it.
class RecordingWindow : public wxEvtHandler {
public:
    // Copies the fields out of an event, because the event itself is deleted as soon as it has
    // been recorded.
    struct Event {
        wxEventType type;
        // The kind of change for a state event; for a ready event, 1 or 0 for a launch with or
        // without --jinja.
        int integer;
        // The sequence number for a state event, the launch generation for a forwarded ready
        // event.
        long extra;
        std::string text;
    };

    // The flag tells posters whether this window still exists. The destructor clears it, and a
    // test may clear it earlier to play a window that has closed.
    RecordingWindow() : alive(vantorell_ui_event_post::MakeAliveFlag()) {}
    ~RecordingWindow() override { vantorell_ui_event_post::ClearAliveFlag(alive); }

    // Overriding this keeps events out of the wxWidgets pending queue: they are recorded during
    // the call, so a test can read them right after the service publishes. The callee owns a
    // queued event, hence the delete.
    void QueueEvent(wxEvent* event) override
    {
        // The cast is unchecked, so only vt::WorkerEvent objects may be queued to this window.
        auto* cmd = static_cast<vt::WorkerEvent*>(event);
        events.push_back({cmd->GetEventType(), cmd->GetInt(), cmd->GetExtraLong(), cmd->GetString().utf8_string()});
        delete event;
    }

    // Leaves out the forwarded server events, so an index here is the order of publishing and need
    // not match the index in events.
    std::vector<Event> StateEvents() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.type == wxEVT_MODEL_SERVICE_STATE_CHANGED)
                out.push_back(e);
        return out;
    }

    std::vector<Event> events;
    vantorell_ui_event_post::AliveFlag alive;
    // Read through the callback given in Attach each time the service asks, so a test can change
    // it after the window is attached.
    FrameBusyKind busy = Idle;
};

class ModelServiceStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the model path below is built from the folders it sets up.
        vt_server_test::UseTestFolders();
        state.InitializeLogger();
        Poco::Logger::get("Vantorell").setChannel(channel);
        resources = vt_test::MakeTempDir("resources");
        ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        model = ServerManager::GetModelsDir() + "/tiny.gguf";
        ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
        config.port = vt_test::FreePort();
        service = std::make_unique<ModelService>(state);
        ServerTimings timings;
        // A short step between polls keeps the tests that wait for a launch quick. The timings are
        // set before any test can start the server.
        timings.pollWaitStepMs = 5;
        timings.killGraceMs = 3000;
        service->Server().SetTimings(timings);
        Attach(a);
        Attach(b);
    }
    void TearDown() override
    {
        // The service goes first, while the log channel, the windows and the application state it
        // was given are still there.
        service.reset();
        Poco::Logger::get("Vantorell").setChannel(nullptr);
    }

    void Attach(RecordingWindow& window)
    {
        // The callback holds the window by reference, so a window has to outlive the service, be
        // detached or have its flag cleared.
        service->AttachFrameSink(&window, window.alive, [&window] { return window.busy; });
    }

    // Handles the service's queued server events until `window` has `count` state events.
    bool PumpUntilStates(RecordingWindow& window, size_t count)
    {
        // Server events wait in the service's queue until this loop processes them, so without it
        // a launch would never be seen to finish. The 20 seconds are a limit for failure only; the
        // loop returns as soon as enough states have arrived.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            wxTheApp->ProcessPendingEvents();
            if (window.StateEvents().size() >= count)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Hands the event to the service directly, past the queue, so its effect can be checked on the
    // next line. The extra long carries the launch generation the service compares with its own.
    void Deliver(wxEventType type, long generation, const std::string& text = "")
    {
        vt::WorkerEvent event(type, 0);
        event.SetExtraLong(generation);
        event.SetString(wxString::FromUTF8(text));
        service->ProcessEvent(event);
    }

    AppState state;
    Poco::AutoPtr<vt_server_test::CaptureChannel> channel{new vt_server_test::CaptureChannel};
    std::string resources, model;
    ServerConfig config;
    RecordingWindow a, b;
    std::unique_ptr<ModelService> service;
};

}  // namespace

TEST_F(ModelServiceStateTest, EventsOfOtherLaunchesAreDroppedWithAWarning)
{
    // With the current launch set to 5, the generations 0, 4 and 6 are all dropped: the number has
    // to be equal, and a higher one is no better than an older one.
    service->Server().SetLaunchGenerationForTesting(5);
    Deliver(wxEVT_SERVER_READY, 0);
    Deliver(wxEVT_SERVER_READY, 4);
    Deliver(wxEVT_SERVER_ERROR, 6, "boom");
    // A dropped event uses up no sequence number and reaches no window.
    EXPECT_EQ(service->GetStateSeq(), 0u);
    EXPECT_FALSE(service->IsReady());
    EXPECT_TRUE(a.events.empty());
    const auto entries = channel->Entries();
    const std::vector<std::string> expected = {
        "Dropped stale server ready event: eventGeneration=0 currentGeneration=5",
        "Dropped stale server ready event: eventGeneration=4 currentGeneration=5",
        "Dropped stale server error event: eventGeneration=6 currentGeneration=5"};
    std::vector<std::string> warnings;
    for (const auto& [priority, text] : entries)
        if (priority == Poco::Message::PRIO_WARNING)
            warnings.push_back(text);
    EXPECT_EQ(warnings, expected);
}

TEST_F(ModelServiceStateTest, ReadyEventSetsSelectionAndLocalTarget)
{
    ASSERT_TRUE(service->RequestLocalModel(model, config));
    // The selection changes at once when the request is accepted, while readiness waits for the
    // server's own event.
    EXPECT_EQ(service->GetSelectionKey(), model);
    EXPECT_FALSE(service->IsReady());
    ASSERT_TRUE(PumpUntilStates(a, 2));

    EXPECT_TRUE(service->IsReady());
    EXPECT_EQ(service->GetLastChange(), LocalReady);
    EXPECT_EQ(state.GetLastSelection(), model);
    const InferenceTarget target = service->ResolveTarget();
    EXPECT_EQ(target.base_url, "http://127.0.0.1:" + std::to_string(config.port));
    EXPECT_EQ(target.api_path, "/v1/chat/completions");
    EXPECT_EQ(target.model, model);
    EXPECT_TRUE(target.is_local);
    EXPECT_FALSE(target.use_https || target.use_responses);
    EXPECT_TRUE(channel->Has("Accepted server ready event: generation=1 elapsedMs="));

    // Both windows get their own copies with the same sequence numbers. The state change is queued
    // before the server event is forwarded, so a window that receives the latter has already been
    // told the new state.
    for (RecordingWindow* w : {&a, &b}) {
        ASSERT_EQ(w->events.size(), 3u);
        EXPECT_EQ(w->events[0].integer, LocalLoading);
        EXPECT_EQ(w->events[0].extra, 1);
        EXPECT_EQ(w->events[1].integer, LocalReady);
        EXPECT_EQ(w->events[1].extra, 2);
        EXPECT_EQ(w->events[2].type, wxEVT_SERVER_READY);
        EXPECT_EQ(w->events[2].integer, 1);  // launched with --jinja
        EXPECT_EQ(w->events[2].extra, 1);
    }
}

TEST_F(ModelServiceStateTest, ErrorWithoutRetryIsPublishedAndForwarded)
{
    ::setenv("VT_STANDIN_EXIT_CODE", "1", 1);
    ::setenv("VT_STANDIN_EXIT_LOG", "error: out of memory while loading tensors\n", 1);
    service->RequestLocalModel(model, config);
    // Two states are expected, loading and then the error, since this failure leads to no
    // relaunch.
    ASSERT_TRUE(PumpUntilStates(a, 2));
    const auto states = a.StateEvents();
    EXPECT_EQ(states[1].integer, LocalError);
    EXPECT_NE(states[1].text.find("out of memory"), std::string::npos);
    EXPECT_EQ(service->GetLastMessage(), states[1].text);
    EXPECT_FALSE(service->IsReady());
    // A failed launch keeps the selection, so the model that failed can still be named.
    EXPECT_EQ(service->GetSelectionKey(), model);
    // The third event is the forwarded error, with the same text as the state before it.
    ASSERT_EQ(a.events.size(), 3u);
    EXPECT_EQ(a.events[2].type, wxEVT_SERVER_ERROR);
    EXPECT_EQ(a.events[2].text, states[1].text);
    EXPECT_EQ(b.events.size(), 3u);
}

TEST_F(ModelServiceStateTest, ErrorWithRetryPublishesLoadingAndIsNotForwarded)
{
    ::setenv("VT_STANDIN_EXIT_CODE", "1", 1);
    ::setenv("VT_STANDIN_EXIT_IF_ARG", "--jinja", 1);
    ::setenv("VT_STANDIN_EXIT_LOG", "error: failed to parse template\n", 1);
    service->RequestLocalModel(model, config);
    // Loading, loading again for the retry, then ready from the relaunch without --jinja.
    ASSERT_TRUE(PumpUntilStates(a, 3));
    const auto states = a.StateEvents();
    EXPECT_EQ(states[0].integer, LocalLoading);
    EXPECT_EQ(states[1].integer, LocalLoading);
    // The retry is published without text, so the windows do not see the first failure.
    EXPECT_EQ(states[1].text, "");
    EXPECT_EQ(states[2].integer, LocalReady);
    for (const auto& e : a.events)
        EXPECT_NE(e.type, wxEVT_SERVER_ERROR);
    EXPECT_EQ(a.events.back().type, wxEVT_SERVER_READY);
    EXPECT_EQ(a.events.back().integer, 0);  // relaunched without --jinja
    EXPECT_TRUE(service->IsReady());
}

TEST_F(ModelServiceStateTest, SequenceNumbersAndSelections)
{
    RecordingWindow lone;
    // The snapshot goes only to the window named, which need not be attached, and carries the
    // current number without advancing it.
    service->QueueCurrentStateTo(&lone, lone.alive);
    ASSERT_EQ(lone.events.size(), 1u);
    EXPECT_EQ(lone.events[0].integer, Snapshot);
    EXPECT_EQ(lone.events[0].extra, 0);
    EXPECT_EQ(service->GetStateSeq(), 0u);

    // An empty path is refused before anything is published.
    EXPECT_FALSE(service->RequestLocalModel("", config));
    EXPECT_TRUE(a.events.empty());

    const std::string missing = ServerManager::GetModelsDir() + "/missing.gguf";
    service->RequestLocalModel(missing, config);
    // Asking for the same missing file again is not treated as a repeat: it publishes once more
    // and takes the next number.
    service->RequestLocalModel(missing, config);
    ASSERT_EQ(a.StateEvents().size(), 2u);
    EXPECT_EQ(a.StateEvents()[0].extra, 1);
    EXPECT_EQ(a.StateEvents()[1].extra, 2);

    InferenceTarget remote;
    remote.base_url = "https://api.example.test";
    remote.model = "gpt-x";
    remote.is_local = false;
    remote.tool_protocol = kToolProtocolNative;
    service->ActivateRemoteTarget(remote, "remote:conn/gpt-x");
    EXPECT_TRUE(service->IsReady());
    EXPECT_EQ(service->GetLastChange(), RemoteActive);
    EXPECT_EQ(service->GetActiveToolProtocol(), kToolProtocolNative);
    EXPECT_EQ(state.GetLastSelection(), "remote:conn/gpt-x");
    EXPECT_EQ(service->ResolveTarget().base_url, "https://api.example.test");

    // Stopping also ends a remote selection. It clears the key and the tool protocol and publishes
    // number 4, after the two requests and the remote activation.
    service->StopLocalServer();
    EXPECT_FALSE(service->IsReady());
    EXPECT_EQ(service->GetSelectionKey(), "");
    EXPECT_EQ(service->GetActiveToolProtocol(), 0);
    EXPECT_EQ(service->ResolveTarget().base_url, "https://api.example.test");  // left as it was
    EXPECT_EQ(a.StateEvents().back().integer, LocalStopped);
    EXPECT_EQ(a.StateEvents().back().extra, 4);

    // This is the largest value a signed 64-bit number holds, and windows receive the number in a
    // signed long. The next publish therefore starts again at 1 instead of going negative.
    service->SetStateSeqForTesting(9223372036854775807ULL);
    service->PublishState(LocalError, "x");
    EXPECT_EQ(service->GetStateSeq(), 1u);
    EXPECT_EQ(a.StateEvents().back().text, "x");

    // A window that has gone loses its copy.
    vantorell_ui_event_post::ClearAliveFlag(b.alive);
    const size_t before = b.events.size();
    service->PublishState(LocalStopped, "");
    EXPECT_EQ(b.events.size(), before);
}

// Attaching the same window twice keeps one entry, and neither detaching an unknown window nor
// attaching a null one changes the list.
TEST_F(ModelServiceStateTest, SinksAttachOnceAndDetach)
{
    Attach(a);
    EXPECT_EQ(service->GetFrameSinks().size(), 2u);
    RecordingWindow stranger;
    service->DetachFrameSink(&stranger);
    EXPECT_EQ(service->GetFrameSinks().size(), 2u);
    service->AttachFrameSink(nullptr, {}, {});
    EXPECT_EQ(service->GetFrameSinks().size(), 2u);
    service->DetachFrameSink(&a);
    ASSERT_EQ(service->GetFrameSinks().size(), 1u);
    EXPECT_EQ(service->GetFrameSinks()[0].handler, &b);
}

TEST_F(ModelServiceStateTest, BusyGuardsWithTwoWindows)
{
    // The server is brought up first, so that the refusals below come from the busy guard and not
    // from a missing server.
    ASSERT_TRUE(service->RequestLocalModel(model, config));
    ASSERT_TRUE(PumpUntilStates(a, 2));
    const std::string key = ServerManager::GetConversationsDir() + "/chat_00000001.json";

    // The asking window's own business never counts.
    a.busy = LocalGenerating;
    EXPECT_FALSE(service->AnyOtherWindowBusy(&a));
    a.busy = Idle;

    b.busy = LocalGenerating;
    EXPECT_TRUE(service->AnyOtherWindowBusyOnLocalServer(&a));
    // While b generates, the slot holds b's conversation, so a's turn must not be recorded as its
    // owner. Saving, restoring and pre-warming are turned down for the same reason.
    service->NoteSlotOwner(&a, key);
    EXPECT_EQ(service->Server().GetSlotOwnerFile(), "");
    EXPECT_TRUE(channel->Has(
        "kvslot: ownership not stamped (another window is generating); KV fast path skipped for this turn"));
    service->SaveSlotStateForConversation(&a, key);
    EXPECT_TRUE(channel->Has("kvslot: save skipped (another window is generating)"));
    service->RestoreSlotStateForConversation(&a, key);
    EXPECT_TRUE(channel->Has("kvslot: restore skipped (another window is generating)"));
    std::string error;
    EXPECT_FALSE(service->PrewarmPromptPrefix(&a, "{}", "H", "k", error));
    EXPECT_EQ(error, "another window is using the model");

    // Generating remotely does not hold the local slot.
    b.busy = RemoteGenerating;
    // The two questions differ here: remote work makes a window busy, but not on the local server,
    // so the ownership stamp and the save refused before now go through.
    EXPECT_TRUE(service->AnyOtherWindowBusy(&a));
    EXPECT_FALSE(service->AnyOtherWindowBusyOnLocalServer(&a));
    service->NoteSlotOwner(&a, key);
    EXPECT_TRUE(service->Server().IsSlotOwnerStamped());
    service->SaveSlotStateForConversation(&a, key);
    EXPECT_TRUE(channel->Has("kvslot: dispatch save"));

    // A closed window is never busy.
    b.busy = LocalGenerating;
    vantorell_ui_event_post::ClearAliveFlag(b.alive);
    // The window still reports LocalGenerating, so only its cleared flag can explain the answer.
    EXPECT_FALSE(service->AnyOtherWindowBusy(&a));
}
