// A message queued while the conversation's local model loads: released once the server and its
// tool protocol are ready, dropped (text kept) when another model or an error comes instead, and
// left alone by stale events; a stopped server's words and log. Driven with synthetic events
// against a loaded stand-in server.
#include <algorithm>
#include <wx/button.h>

#include "agent/tool_protocol.h"
#include "server/startup_failure.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"

using vt_main_test::ModelWindowTest;

namespace {

// Runs each test against a window whose model is really loaded and ready, then calls the frame's
// event handlers directly with hand-made events. Each handler has finished by the time its helper
// returns, so a test can check the queue, the composer and the transcript at once without pumping
// events.
class QueuedSendTest : public ModelWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because OpenLater and LoadAndWait below work through
        // the service it leaves behind.
        ModelWindowTest::SetUp();
        model = Model("Alpha");
        // OpenLater marks the initial server as already started before it opens the window, so the
        // load on the next line is the one the tests build on.
        frame = OpenLater();
        LoadAndWait(model);
        Internals(frame).modelSwitcher->SetConversationPreferredLocalModel(model);
        Internals(frame).modelSwitcher->OnServiceStateChanged();
        // The blank space and line break in front are deliberate: a dispatched turn must carry the
        // trimmed "hello there", while a dropped message must leave this exact text in the
        // composer.
        Internals(frame).inputWidgets.input->SetValue("  \n hello there");
        // Forgets whatever opening and loading recorded, so Dispatched() counts from zero.
        calls.clear();
    }

    // The number of the launch now running. A server event counts as current when it carries this
    // number; the tests use 0 or this plus 7 to make stale ones.
    uint32_t Generation() const { return service->Server().GetLaunchGeneration(); }

    // Reports a server as ready. The launch generation travels in the event's extra long, which is
    // where the frame reads it to tell a current launch from an old one.
    void Ready(uint32_t generation)
    {
        vt::WorkerEvent event(wxEVT_SERVER_READY);
        event.SetExtraLong(static_cast<long>(generation));
        event.SetInt(0);
        Internals(frame).OnServerReady(event);
    }

    void Error(uint32_t generation)
    {
        vt::WorkerEvent event(wxEVT_SERVER_ERROR);
        event.SetExtraLong(static_cast<long>(generation));
        event.SetString("boom");
        Internals(frame).OnServerError(event);
    }

    // Hands over a detection result as if the probe of the model at `path` had just ended; `path`
    // decides whether the result concerns the awaited model.
    void Detected(const std::string& path, ToolProtocol protocol, bool fromCache)
    {
        ProtocolDetectionResult result;
        result.protocol = protocol;
        result.from_cache = fromCache;
        result.model_path = path;
        result.note = "test";
        Internals(frame).OnToolProtocolDetected(result);
    }

    // Announces a change of the model service. `seq` must equal the service's current sequence
    // number to be acted on; the table below shows that even a number one ahead is ignored.
    void State(ModelServiceChange kind, uint64_t seq)
    {
        vt::WorkerEvent event(wxEVT_MODEL_SERVICE_STATE_CHANGED);
        event.SetInt(kind);
        event.SetExtraLong(static_cast<long>(seq));
        Internals(frame).OnModelServiceStateChanged(event);
    }

    // Matches whole entries, so a turn sent with untrimmed or different text is not counted.
    int Dispatched() const { return static_cast<int>(std::count(calls.begin(), calls.end(), "DispatchUserTurn hello there")); }
    bool Queued() const { return Internals(frame).sendQueued; }
    std::string SendLabel() const { return Internals(frame).inputWidgets.sendButton->GetLabel().utf8_string(); }

    // The full path of the model file. The transcript shows only its base name, "Alpha".
    std::string model;
    MyFrame* frame = nullptr;
};

}  // namespace

TEST_F(QueuedSendTest, ReleasedOnceTheModelAndItsProtocolAreKnown)
{
    // Alpha is already loaded, so queueing against its load leaves the message waiting until the
    // test supplies the ready event itself.
    Internals(frame).JoinRunningLoad(model);
    EXPECT_EQ(SendLabel(), "Queued");
    EXPECT_FALSE(Internals(frame).inputWidgets.sendButton->IsEnabled());
    EXPECT_TRUE(Shows(frame, "Loading Alpha\u2026 your message will send when it's ready."));

    // Ready for the same model: the protocol is not known yet, so the message waits for it.
    Ready(Generation());
    EXPECT_EQ(Dispatched(), 0);
    EXPECT_TRUE(Internals(frame).sendWaitsForProtocol);
    // The timer bounds the wait for detection; when it fires first, the message is sent with the
    // XML protocol instead, as a later test shows.
    EXPECT_TRUE(Internals(frame).protocolWaitTimer.IsRunning());
    EXPECT_EQ(Internals(frame).toolProtocol, kToolProtocolUnknown);

    // A cached answer sends on detection; the text is read from the composer then.
    Detected(model, kToolProtocolNative, true);
    EXPECT_EQ(Dispatched(), 1);
    EXPECT_FALSE(Queued());
    EXPECT_FALSE(Internals(frame).sendWaitsForProtocol);
    EXPECT_FALSE(Internals(frame).protocolWaitTimer.IsRunning());
    EXPECT_EQ(SendLabel(), "Send");
    EXPECT_TRUE(Internals(frame).inputWidgets.sendButton->IsEnabled());
    EXPECT_EQ(Internals(frame).toolProtocol, kToolProtocolNative);
    // "model ready" arms the pre-warm.
    EXPECT_TRUE(Internals(frame).prewarmTimer.IsRunning());
    EXPECT_EQ(Internals(frame).pendingPrewarmReason, "model ready");
}

TEST_F(QueuedSendTest, EventsThatDropTheQueueOrChangeNothing)
{
    // Each row fires one event at a freshly queued message. Rows that drop the queue name the
    // notice to expect; rows that keep it have a null message and must also leave the protocol
    // unknown.
    const struct {
        const char* what;
        std::function<void()> event;
        bool stillQueued;
        const char* message;  // shown when the queue is dropped
    } cases[] = {
        {"ready for another model",
         [this] {
             // The server still runs Alpha under the current generation, so only the changed path
             // makes this ready event a mismatch.
             Internals(frame).awaitedModelPath = Model("Other");
             Ready(Generation());
         },
         false, "A different model finished loading than the one your message was queued for."},
        {"server error", [this] { Error(Generation()); }, false,
         "Your queued message was not sent because the model failed to load. It is still in the input box."},
        {"ready of generation 0", [this] { Ready(0); }, true, nullptr},
        {"ready of an old launch", [this] { Ready(Generation() + 7); }, true, nullptr},
        {"error of an old launch", [this] { Error(Generation() + 7); }, true, nullptr},
        {"remote state with an old number",
         [this] { State(RemoteActive, service->GetStateSeq() + 1); }, true, nullptr},
        {"a remote target made active",
         [this] { State(RemoteActive, service->GetStateSeq()); }, false,
         "Your queued message was not sent because a remote model became active."},
        {"detection for another model",
         [this] { Detected(Model("Other"), kToolProtocolNative, false); }, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt_test::LogCapture log;
        // All rows share one window, so the queue, transcript and protocol are reset first.
        // Otherwise a notice left by an earlier row could satisfy the check for this one.
        Internals(frame).ClearPendingSend();
        Internals(frame).chatDisplay->Clear();
        Internals(frame).toolProtocol = kToolProtocolUnknown;
        Internals(frame).JoinRunningLoad(model);
        c.event();
        EXPECT_EQ(Queued(), c.stillQueued);
        EXPECT_EQ(Dispatched(), 0);
        EXPECT_EQ(Internals(frame).inputWidgets.input->GetValue(), "  \n hello there");
        if (c.message) {
            EXPECT_TRUE(Shows(frame, c.message)) << Transcript(frame);
            EXPECT_EQ(SendLabel(), "Send");
        } else {
            // Matters most for the detection row: it reports the native protocol for another
            // model, which must not be adopted for this one.
            EXPECT_EQ(Internals(frame).toolProtocol, kToolProtocolUnknown);
        }
        // The rows are picked by words in their names, so renaming one of these three would
        // silently skip its log check.
        if (std::string(c.what).find("old launch") != std::string::npos ||
            std::string(c.what).find("generation 0") != std::string::npos)
            EXPECT_NE(log.All().find("Frame dropped stale server"), std::string::npos) << log.All();
    }
}

TEST_F(QueuedSendTest, TimeOutSendsWithXmlAndABusyWindowKeepsTheText)
{
    Internals(frame).JoinRunningLoad(model);
    Ready(Generation());
    ASSERT_TRUE(Internals(frame).sendWaitsForProtocol);
    {
        vt_test::LogCapture log;
        // Calling the handler with a made-up timer event spares the test the real waiting time.
        wxTimerEvent timeout(Internals(frame).protocolWaitTimer);
        Internals(frame).OnPendingSendProtocolTimeout(timeout);
        EXPECT_EQ(Internals(frame).toolProtocol, kToolProtocolXml);
        EXPECT_EQ(Dispatched(), 1);
        EXPECT_NE(log.All().find("Tool protocol detection did not report in time for a queued prompt - sending with xml"),
                  std::string::npos);
    }
    // A late answer only updates the protocol.
    Detected(model, kToolProtocolNative, false);
    EXPECT_EQ(Internals(frame).toolProtocol, kToolProtocolNative);
    EXPECT_EQ(Dispatched(), 1);

    // Busy when released: the notice, the text stays, nothing is sent.
    Internals(frame).JoinRunningLoad(model);
    Ready(Generation());
    // Any turn state other than 0 counts as busy here. It has to be set before the detection,
    // because that is when the queued message is released.
    Internals(frame).turnState = 1;
    Detected(model, kToolProtocolXml, false);
    Internals(frame).turnState = 0;
    EXPECT_FALSE(Queued());
    // Calls are not cleared in between: the 1 is still the send from the timeout, and a second
    // dispatch would make it 2.
    EXPECT_EQ(Dispatched(), 1);
    // The first reply is still open in the transcript: the notice waits below it.
    const std::vector<std::string> held = Internals(frame).chatDisplay->HeldNotices();
    EXPECT_NE(std::find(held.begin(), held.end(),
                        "Another operation started before the model finished loading. Your message is still in "
                        "the input box."),
              held.end())
        << Transcript(frame);
}

TEST_F(QueuedSendTest, AReadyEventWhileARemoteTargetIsActiveDropsTheQueue)
{
    AddConnections();
    Internals(frame).JoinRunningLoad(model);
    ASSERT_TRUE(Internals(frame).modelSwitcher->ActivateRemoteModel("remote:one/own-one"));
    Internals(frame).sendQueued = true;  // the state event of the activation is not delivered yet
    // The generation is current, so the event is not dropped as stale; the active remote target
    // alone makes the frame give up the message.
    Ready(Generation());
    EXPECT_FALSE(Queued());
    EXPECT_EQ(Dispatched(), 0);
    EXPECT_TRUE(Shows(frame, "Your queued message was not sent because a remote model is active."));
}

TEST_F(QueuedSendTest, AMessageSentWhileTheModelLoadsIsReleasedWhenReady)
{
    // Unlike the tests above, this one goes through a real load. The delay is set after Alpha has
    // loaded, so it slows only this model and leaves time for a second Send.
    const std::string slow = Model("Slow");
    ::setenv("VT_STANDIN_READY_AFTER_MS", "300", 1);
    Internals(frame).modelSwitcher->SetConversationPreferredLocalModel(slow);
    EXPECT_EQ(Internals(frame).modelSwitcher->GetPendingModel(), slow);
    // False means the caller must not send now: the call has started the load of the pending model
    // and queued the message.
    EXPECT_FALSE(Internals(frame).PrepareModelForSend(true));
    EXPECT_TRUE(Queued());
    EXPECT_EQ(Internals(frame).modelSwitcher->GetPendingModel(), "") << "the pending model is consumed by the load";
    EXPECT_TRUE(Shows(frame, "Loading Slow\u2026 your message will send when it's ready."));
    // A second Send while it loads only says so.
    EXPECT_FALSE(Internals(frame).PrepareModelForSend(true));
    EXPECT_TRUE(Shows(frame, "Model is still loading \u2014 your message will send when it's ready."));
    // Pumping delivers the real server events, which release the message exactly once although
    // Send was pressed twice.
    ASSERT_TRUE(vt_test::PumpUntil([this] { return Dispatched() == 1; }));
    EXPECT_EQ(service->Server().GetModelPath(), slow);
    EXPECT_TRUE(Internals(frame).PrepareModelForSend(true)) << "ready now: the next message goes at once";
}

// A server that stopped after it was ready is said in words; its log lines wait behind a
// disclosure instead of filling the transcript.
TEST_F(QueuedSendTest, AStoppedServerIsSaidInWordsWithItsLogBehindADisclosure)
{
    vt::WorkerEvent event(wxEVT_MODEL_SERVICE_STATE_CHANGED);
    event.SetInt(LocalStopped);
    // The current sequence number keeps the frame from ignoring the event as outdated.
    event.SetExtraLong(static_cast<long>(service->GetStateSeq()));
    event.SetString(wxString::FromUTF8(
        startup_failure::StoppedAfterReady(3, "llama_kv_cache: failed to allocate buffer\nGGML_ASSERT(buf) failed\n")));
    Internals(frame).OnModelServiceStateChanged(event);
    EXPECT_TRUE(Shows(frame, "The local model server stopped (exit status 3). Your next message will start it again."))
        << Transcript(frame);
    EXPECT_TRUE(Shows(frame, "Last lines of the server's log"));
    // The copied transcript leaves out the body of a collapsed block, so the log line must be
    // missing here yet present in the region's text below.
    EXPECT_FALSE(Shows(frame, "GGML_ASSERT(buf) failed"));
    const auto& regions = Internals(frame).chatDisplay->GetToolBlockRegions();
    // Must be fatal, since back() on an empty list is undefined.
    ASSERT_FALSE(regions.empty());
    EXPECT_FALSE(regions.back().expanded);
    // Both log lines are kept in order, without the final line break of the input.
    EXPECT_EQ(regions.back().body_text, "llama_kv_cache: failed to allocate buffer\nGGML_ASSERT(buf) failed");
}
