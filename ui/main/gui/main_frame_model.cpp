// The window's side of the model binding: whether a message may go now, queueing it while the
// conversation's local model loads and sending it once the server and its tool protocol are
// ready, and the handlers of the model service's and the protocol probe's events.
#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "agent/tool_protocol.h"
#include "app/app_state.h"
#include "app/base/ascii_trim.h"
#include "app/base/gui/os_services.h"
#include "app/base/path_safety.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_selection.h"
#include "server/model_service.h"
#include "server/startup_failure.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/turn_rules.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// Poco priorities get smaller as severity rises, so a logger set to information (6) lets a warning
// (4) through and drops debug (7). A null logger is accepted and nothing is written.
void LogAt(Poco::Logger* log, Poco::Message::Priority level, const std::string& text)
{
    if (log && log->getLevel() >= level)
        log->log(Poco::Message(log->name(), text, level));
}

}  // namespace

// Changes the button only. Whether a message waits is kept in queuedSend, so callers must change
// both together, as QueueSendForModel, JoinRunningLoad and ClearPendingSend do.
void MyFrame::SetPendingSendUi(bool pending)
{
    Probe("SetPendingSendUi");
    if (!inputWidgets.sendButton)
        return;
    inputWidgets.sendButton->SetLabel(pending ? "Queued" : "Send");
    inputWidgets.sendButton->Enable(!pending);
    // The two labels differ in width, so the parent has to lay out its children again.
    if (wxWindow* parent = inputWidgets.sendButton->GetParent())
        parent->Layout();
}

// Without a switcher there is nothing to check and the request is allowed. With quiet set only the
// chat line is left out; the refusal is still logged.
bool MyFrame::ConversationModelAllowsRequest(bool quiet)
{
    if (!modelSwitcher || modelSwitcher->MayStartRequest())
        return true;
    LogAt(appState->GetLog(), Poco::Message::PRIO_WARNING,
          "Request refused: this chat's local model is not the loaded, ready model");
    if (!quiet && chatDisplay)
        chatDisplay->DisplaySystemMessage("This chat's local model is not loaded, so nothing was sent. Your message "
                                          "is still in the input box: send it again to load the model.");
    return false;
}

// Queues by model path, not by text: OnServerReady compares the path with the model that finished
// loading, and FlushPendingSend reads the input box at that moment. The text must therefore stay
// in the box until then.
void MyFrame::QueueSendForModel(const std::string& path)
{
    queuedSend.Queue(path);
    SetPendingSendUi(true);
    if (topWidgets.protocolChip)
        UpdateProtocolChip(kToolProtocolUnknown);
    // The protocol of the model being replaced must not carry over: OnServerReady takes any value
    // other than unknown as permission to send at once.
    queuedSend.SetProtocol(kToolProtocolUnknown);
    if (topWidgets.statusDot) {
        topWidgets.statusDot->active = false;
        topWidgets.statusDot->Refresh();
    }
    chatDisplay->DisplaySystemMessage("Loading " + ServerManager::ModelDisplayName(path) +
                                      "\u2026 your message will send when it's ready.");
    // The load is requested last, when the queue, button and protocol are already set for the
    // events it will cause. The switcher's launch settings win over the application's when there
    // is a switcher.
    if (modelService)
        modelService->RequestLocalModel(path, modelSwitcher ? modelSwitcher->LaunchConfig() : appState->MakeServerConfig());
}

// Queues like QueueSendForModel but requests nothing, because the service is already loading this
// path; the ready event of that load releases the message.
void MyFrame::JoinRunningLoad(const std::string& path)
{
    queuedSend.Queue(path);
    SetPendingSendUi(true);
    chatDisplay->DisplaySystemMessage("Loading " + ServerManager::ModelDisplayName(path) +
                                      "\u2026 your message will send when it's ready.");
}

// Returns true only when the caller may send right now, and never without a message. Once a load
// plan is needed the answer is always false: the message is either queued for FlushPendingSend to
// send later, or the chat says why it was not.
bool MyFrame::PrepareModelForSend(bool hasMessage)
{
    if (queuedSend.WaitsForProtocol()) {
        chatDisplay->DisplaySystemNotice("Model is ready \u2014 finishing setup, your message will send in a moment.");
        return false;
    }
    if (!modelSwitcher || !modelService)
        return hasMessage;
    // Only a notice, the send goes on. It is limited to local targets because the windows share
    // one local server.
    if (hasMessage && modelSwitcher->IsServerReady() && modelService->ResolveTarget().is_local &&
        modelService->AnyOtherWindowBusyOnLocalServer(this))
        chatDisplay->DisplaySystemMessage(
            "Model busy in another window \u2014 this reply will start when that response finishes.");
    // A successful activation does not return here: readiness is asked again below, and if the
    // server is still not ready the load plan decides.
    if (!modelSwitcher->IsServerReady() && modelSwitcher->NeedsRemoteActivationForConversation()) {
        if (!hasMessage || !modelSwitcher->ActivateConversationPreferredRemoteTarget())
            return false;
    }
    if (modelSwitcher->IsServerReady())
        return hasMessage && ConversationModelAllowsRequest(false);
    if (!hasMessage)
        return false;

    // The plan is chosen from this one set of facts. The pending model is only read here, not
    // taken, so answering No in the box below leaves it in place for the next send.
    vt_turn::LoadFacts facts;
    facts.queued = queuedSend.IsQueued();
    facts.pending_local_model = modelSwitcher->GetPendingModel();
    facts.pending_exists = ModelSwitcher::ModelFileExists(facts.pending_local_model);
    facts.other_window_busy_local = modelService->AnyOtherWindowBusyOnLocalServer(this);
    facts.service_model_path = modelService->Server().GetModelPath();
    facts.target_is_local = modelService->ResolveTarget().is_local;
    // The test for an empty path keeps "no pending model" from matching "no model in the service".
    // With the pending path and the service's path naming the same file while the state is
    // LocalLoading, this is true and the running load can be joined instead of started again.
    facts.pending_is_loading = modelService->GetLastChange() == LocalLoading && !facts.service_model_path.empty() &&
                               path_safety::SameModelPath(facts.pending_local_model, facts.service_model_path);
    facts.service_state = modelService->GetLastChange();
    facts.session_uses_local = modelSwitcher->SessionUsesLocalServer();
    facts.conversation_model = modelSwitcher->GetConversationModelForSave();
    facts.conversation_model_exists = ModelSwitcher::ModelFileExists(facts.conversation_model);

    vt_turn::LoadPlan plan = vt_turn::PlanModelLoad(facts);
    if (plan == vt_turn::LoadPlan::kAskSwitch) {
        if (VtShowMessageBox("Another window is generating on the local model. Loading this conversation's model "
                             "will interrupt it.\n\nLoad anyway?",
                             "Model Switch", wxYES_NO | wxYES_DEFAULT | wxICON_WARNING, this) != wxYES)
            return false;
        // The same facts are planned a second time with only the consent added, so the answer
        // changes the plan and nothing else does.
        facts.switch_confirmed = true;
        plan = vt_turn::PlanModelLoad(facts);
    }
    switch (plan) {
    case vt_turn::LoadPlan::kAlreadyQueued:
        chatDisplay->DisplaySystemNotice("Model is still loading \u2014 your message will send when it's ready.");
        break;
    // Reached only if the second plan asks again; nothing is queued and the send is refused.
    case vt_turn::LoadPlan::kAskSwitch:
        break;
    case vt_turn::LoadPlan::kQueueForPending:
        QueueSendForModel(modelSwitcher->TakePendingModel());
        break;
    case vt_turn::LoadPlan::kPendingMissing:
        // Called for its effect alone, the returned path is not needed: the file does not exist,
        // so there is nothing to queue for.
        modelSwitcher->TakePendingModel();
        chatDisplay->DisplaySystemMessage("The saved model for this conversation was not found. Choose a model "
                                          "from Settings or the model pill, then send again.");
        break;
    case vt_turn::LoadPlan::kWaitForRunningLoad:
        // Uses the service's own spelling of the path, which is also what OnServerReady reads back
        // when it looks for the queued message.
        JoinRunningLoad(facts.service_model_path);
        break;
    case vt_turn::LoadPlan::kStillLoading:
        chatDisplay->DisplaySystemMessage("Server is still loading the model. Please wait...");
        break;
    case vt_turn::LoadPlan::kQueueForConversation:
        QueueSendForModel(facts.conversation_model);
        break;
    case vt_turn::LoadPlan::kNoModel:
        chatDisplay->DisplaySystemMessage(vt_turn::NoModelText(modelSwitcher->HasUsableConnection()));
        break;
    }
    return false;
}

// Stops the protocol timer even when nothing is queued, so no late timeout is left behind. The
// button is reset only if Clear reports that a message was waiting. The input box is not touched,
// which is why the callers can say the text is still there.
void MyFrame::ClearPendingSend()
{
    protocolWaitTimer.Stop();
    if (!queuedSend.Clear())
        return;
    SetPendingSendUi(false);
}

// Sends the text that is in the input box now, so edits made while the model loaded are included.
void MyFrame::FlushPendingSend()
{
    if (!queuedSend.IsQueued())
        return;
    // The queue is emptied before the checks. If one of them refuses, the Send button works again
    // and the user can retry by hand instead of being left with a message that stays queued.
    ClearPendingSend();
    if (IsBusy() || (agentController && agentController->has_pending_approval())) {
        chatDisplay->DisplaySystemNotice("Another operation started before the model finished loading. Your message "
                                         "is still in the input box.");
        return;
    }
    if (!ConversationModelAllowsRequest(false))
        return;
    // Only leading whitespace is cut: "\n  hi " is sent as "hi ".
    DispatchUserTurn(std::string(TrimStartView(inputWidgets.input->GetValue().utf8_string(), " \t\n\r")));
}

// Ends the wait that OnServerReady starts when the model is ready but its protocol is not known.
// If the message was sent or dropped meanwhile, WaitsForProtocol is false and the timeout does
// nothing.
void MyFrame::OnPendingSendProtocolTimeout(wxTimerEvent&)
{
    Probe("OnPendingSendProtocolTimeout");
    if (closing || !queuedSend.WaitsForProtocol())
        return;
    // A protocol that has arrived by now is kept; xml is the fallback only while it is still
    // unknown.
    if (queuedSend.Protocol() == kToolProtocolUnknown) {
        queuedSend.SetProtocol(kToolProtocolXml);
        if (topWidgets.protocolChip)
            UpdateProtocolChip(kToolProtocolXml);
        LogAt(appState->GetLog(), Poco::Message::PRIO_WARNING,
              "Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    FlushPendingSend();
}

void MyFrame::ResetContextEstimate()
{
    // Another model or server: the server's count no longer applies, the chat's figures do.
    InvalidateContextAnchor(true);
    RefreshContextMeter();
}

// The event carries the sequence number of the state it reports. If the service has moved on
// since, the numbers differ and the event is dropped, so an old state never overwrites a newer
// one.
void MyFrame::OnModelServiceStateChanged(vt::WorkerEvent& event)
{
    Probe("OnModelServiceStateChanged");
    if (closing || !modelService || static_cast<uint64_t>(event.GetExtraLong()) != modelService->GetStateSeq())
        return;
    // The switcher is told first because the questions put to it below should be answered for the
    // new state.
    if (modelSwitcher)
        modelSwitcher->OnServiceStateChanged();
    const int kind = event.GetInt();
    const bool active = modelSwitcher && modelSwitcher->IsConversationTargetActive();
    const InferenceTarget target = modelService->ResolveTarget();
    const bool remoteActive = model_selection::IsRemoteKey(modelService->GetSelectionKey());
    // A remote target made active while a message waits for a local load: that load will never
    // release it, so the queue is dropped and the text stays in the composer.
    if (kind == RemoteActive && queuedSend.IsQueued()) {
        ClearPendingSend();
        chatDisplay->DisplaySystemMessage("Your queued message was not sent because a remote model became active. "
                                          "It is still in the input box.");
    }
    // A Snapshot leaves both the protocol and the context estimate as they are.
    if (kind != Snapshot) {
        auto setProtocol = [this](ToolProtocol protocol) {
            queuedSend.SetProtocol(protocol);
            if (topWidgets.protocolChip)
                UpdateProtocolChip(protocol);
        };
        // The order matters: an inactive target has no usable protocol whatever the event says, a
        // remote one takes the service's, and a local one is unknown until its server is up.
        // LocalReady on an active local target changes nothing here, since OnServerReady does the
        // reset and starts the probe.
        if (!active)
            setProtocol(kToolProtocolUnknown);
        else if (remoteActive && !target.is_local)
            setProtocol(static_cast<ToolProtocol>(modelService->GetActiveToolProtocol()));
        else if (kind == LocalLoading || kind == LocalError || kind == LocalStopped)
            setProtocol(kToolProtocolUnknown);
        // News of the local server does not concern a session that does not use it, so its
        // estimate survives and the meter is only redrawn.
        const bool localKind = kind == LocalLoading || kind == LocalReady || kind == LocalError || kind == LocalStopped;
        if (localKind && modelSwitcher && !modelSwitcher->SessionUsesLocalServer())
            RefreshContextMeter();
        else
            ResetContextEstimate();
    }
    // A server that ended by itself: every window using it says so in words (the next message
    // restarts it), the last lines of its log behind a disclosure.
    if (kind == LocalStopped && !event.GetString().empty() && modelSwitcher &&
        modelSwitcher->SessionUsesLocalServer() && modelSwitcher->IsConversationTargetActive()) {
        std::string lines;
        // The call also fills lines, so it has to come before the test whether there is a log tail
        // to show.
        chatDisplay->DisplaySystemMessage(startup_failure::WithoutLogLines(event.GetString().utf8_string(), lines));
        if (!lines.empty()) {
            ToolBlock block;
            block.title = "Last lines of the server's log";
            block.output = lines;
            chatDisplay->DisplayToolBlock(block, false);
        }
    }
    UpdateStripEjectIcon();
}

// Both conditions are needed: while a remote target is active, a local load running in the
// background does not count.
bool MyFrame::ModelMayStillBeLoading() const
{
    return modelService && modelService->ResolveTarget().is_local && modelService->GetLastChange() == LocalLoading;
}

// Order of work: reject outdated or unrelated events, reset what belonged to the previous model,
// let the switcher take the new state, then start or defer the probe, and last decide about a
// queued message.
void MyFrame::OnServerReady(vt::WorkerEvent& event)
{
    Probe("OnServerReady");
    if (closing || !modelService)
        return;
    ServerManager& server = modelService->Server();
    // Recovers the unsigned 32-bit number from a signed long. Where long has 32 bits, generation
    // 0x80000001 arrives negative; the cast and mask give 0x80000001 back, and do so with a 64-bit
    // long as well.
    const auto generation = static_cast<uint32_t>(static_cast<unsigned long>(event.GetExtraLong()) & 0xffffffffUL);
    const uint32_t current = server.GetLaunchGeneration();
    // An event of launch 3 that arrives when launch 4 is current speaks of a server already
    // replaced. Generation 0 is never accepted.
    if (generation == 0 || generation != current) {
        LogAt(appState->GetLog(), Poco::Message::PRIO_WARNING,
              "Frame dropped stale server ready event: eventGeneration=" + std::to_string(generation) +
                  " currentGeneration=" + std::to_string(current));
        return;
    }
    if (!modelService->ResolveTarget().is_local) {
        LogAt(appState->GetLog(), Poco::Message::PRIO_INFORMATION,
              "Local server ready while a remote endpoint is active; keeping the remote session.");
        if (queuedSend.IsQueued()) {
            ClearPendingSend();
            chatDisplay->DisplaySystemMessage("Your queued message was not sent because a remote model is active. "
                                              "It is still in the input box.");
        }
        return;
    }
    if (!modelSwitcher || !modelSwitcher->IsConversationTargetActive())
        return;
    queuedSend.SetProtocol(kToolProtocolUnknown);
    if (topWidgets.protocolChip)
        UpdateProtocolChip(kToolProtocolUnknown);
    ResetContextEstimate();
    modelSwitcher->OnServerReady();
    if (topWidgets.protocolChip) {
        topWidgets.protocolChip->Hide();
        topWidgets.protocolChip->SetLabel(wxString());
        if (wxWindow* parent = topWidgets.protocolChip->GetParent())
            parent->Layout();
    }
    const std::string loaded = server.GetModelPath();
    const bool usesJinja = event.GetInt() != 0;
    // Notes the jinja flag before any deferral, because DeferProbe takes no argument and
    // RunDeferredToolProtocolProbe gets the flag back from TakeDeferredProbe.
    queuedSend.ExpectProbe(usesJinja);
    ProtocolDetectionResult known;
    const bool answerKnown = KnownToolProtocol(server.GetBaseUrl(), loaded, server.GetMmprojPath(), usesJinja,
                                               server.GetServerPath(), known);
    // Taken before the branches below: the probe is put off only if the queued message waits for
    // exactly this model and no answer is on record.
    const bool queuedForThis = queuedSend.WaitsFor(loaded);
    if (queuedForThis && !answerKnown) {
        // The message that waited for the load goes first; the probe follows once it is answered.
        queuedSend.DeferProbe();
        LogAt(appState->GetLog(), Poco::Message::PRIO_INFORMATION,
              "Tool protocol probe deferred: a queued message takes the server first");
    } else {
        StartToolProtocolProbe(usesJinja, generation);
    }
    if (!queuedSend.IsQueued())
        return;
    if (queuedForThis) {
        // The protocol can already be set here, for example to xml when the probe could not start.
        // If it is set or the probe was deferred, nothing more will be reported soon, so the
        // message goes now; otherwise it waits up to 15 seconds for OnToolProtocolDetected.
        if (queuedSend.Protocol() != kToolProtocolUnknown || queuedSend.ProbeDeferred()) {
            FlushPendingSend();
        } else {
            queuedSend.AwaitProtocol();
            protocolWaitTimer.StartOnce(15000);
        }
        return;
    }
    // Sending to a model the user did not queue for would be a surprise, so the message is
    // released and the user decides.
    ClearPendingSend();
    chatDisplay->DisplaySystemMessage("A different model finished loading than the one your message was queued for. "
                                      "Your message is still in the input box \u2014 press Send to use this model.");
}

// The generation check matters most for the queue: a late error from a launch since replaced must
// not cancel a message that waits for the new one.
void MyFrame::OnServerError(vt::WorkerEvent& event)
{
    Probe("OnServerError");
    if (closing || !modelService)
        return;
    const auto generation = static_cast<uint32_t>(static_cast<unsigned long>(event.GetExtraLong()) & 0xffffffffUL);
    const uint32_t current = modelService->Server().GetLaunchGeneration();
    if (generation == 0 || generation != current) {
        LogAt(appState->GetLog(), Poco::Message::PRIO_WARNING,
              "Frame dropped stale server error event: eventGeneration=" + std::to_string(generation) +
                  " currentGeneration=" + std::to_string(current));
        return;
    }
    if (!modelSwitcher || !modelSwitcher->IsConversationTargetActive())
        return;
    if (topWidgets.protocolChip)
        UpdateProtocolChip(kToolProtocolUnknown);
    queuedSend.SetProtocol(kToolProtocolUnknown);
    modelSwitcher->OnServerError(event.GetString().utf8_string());
    if (queuedSend.IsQueued()) {
        ClearPendingSend();
        chatDisplay->DisplaySystemMessage(
            "Your queued message was not sent because the model failed to load. It is still in the input box.");
    }
}

// Needs a model service; both callers check for it. With no model path or base URL it returns
// without setting a protocol.
void MyFrame::StartToolProtocolProbe(bool usesJinja, uint32_t generation)
{
    ServerManager& server = modelService->Server();
    const std::string loaded = server.GetModelPath();
    const std::string baseUrl = server.GetBaseUrl();
    if (loaded.empty() || baseUrl.empty())
        return;
    if (!KickOffToolProtocolDetection(this, alive,
                                      [this](const ProtocolDetectionResult& result) { OnToolProtocolDetected(result); },
                                      baseUrl, loaded, server.GetMmprojPath(), usesJinja, generation,
                                      server.GetServerPath())) {
        // No callback will come after a failed start, so the fallback is set here. OnServerReady
        // sees it right after this call and can send the queued message without the timer.
        queuedSend.SetProtocol(kToolProtocolXml);
        if (topWidgets.protocolChip)
            UpdateProtocolChip(kToolProtocolXml);
        LogAt(appState->GetLog(), Poco::Message::PRIO_WARNING, "Tool protocol probe failed to start - falling back to xml");
    }
}

// Each early return leaves the probe deferred, so a later call can try again. The deferral is
// taken only when the local server is ready, belongs to this chat and no window is using it.
void MyFrame::RunDeferredToolProtocolProbe()
{
    if (!queuedSend.ProbeDeferred() || closing || IsBusy() || !modelService || !modelService->IsReady() ||
        !modelService->ResolveTarget().is_local || modelService->AnyOtherWindowBusyOnLocalServer(this) ||
        (modelSwitcher && !modelSwitcher->IsConversationTargetActive()))
        return;
    const bool usesJinja = queuedSend.TakeDeferredProbe();
    StartToolProtocolProbe(usesJinja, modelService->Server().GetLaunchGeneration());
}

void MyFrame::OnToolProtocolDetected(const ProtocolDetectionResult& result)
{
    Probe("OnToolProtocolDetected");
    if (closing)
        return;
    // Comes before the stale test, so a result for a model that has since been replaced is still
    // handed to the cache.
    CommitProtocolCacheEntry(result);
    const std::string loaded = modelService ? modelService->Server().GetModelPath() : std::string();
    // Without a service the loaded path is empty, so a result that names a model counts as stale.
    const bool stale = result.model_path != loaded;
    std::string line = result.gave_way ? std::string("Tool protocol probe postponed - ") + result.note
                                       : std::string("Tool protocol detected: ") + ToolProtocolName(result.protocol) +
                                             (result.from_cache ? " (cache hit)" : "") + " - " + result.note;
    if (stale)
        line += " [stale result for " + result.model_path + ", ignored]";
    LogAt(appState->GetLog(), Poco::Message::PRIO_INFORMATION, line);
    if (stale || !topWidgets.protocolChip)
        return;
    if (result.gave_way) {
        // Asked again once this window (and the server) is idle.
        queuedSend.DeferProbe();
        // Posted to the event loop instead of called, so this handler finishes first.
        CallAfter(&MyFrame::RunDeferredToolProtocolProbe);
        return;
    }
    queuedSend.SetProtocol(result.protocol);
    UpdateProtocolChip(result.protocol);
    // Both tests are needed: a message queued for a load still in progress must not be released by
    // a result for another model.
    if (queuedSend.WaitsForProtocol() && queuedSend.WaitsFor(result.model_path))
        FlushPendingSend();
    SchedulePromptPrewarm("model ready");
    StartRequestWarmup();
}
