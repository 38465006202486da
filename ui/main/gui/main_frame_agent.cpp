// The window as observer of its agent loop: each event traced, then shown; the controls of the
// idle, streaming and approval states; answers to an approval card; the agent loop's callbacks,
// the tool context of every call and the agent system prompt.
#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include "agent/system_prompt.h"
#include "app/app_state.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_client.h"
#include "projects/project_manager.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/server_manager.h"
#include "tools/core/tool_registry.h"
#include "tools/core/tools_array.h"
#include "tools/memory/notes_index.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/main/turn_rules.h"
#include "ui/transcript/gui/chat_display.h"

// Turns what happens in an agent loop into changes of the transcript, the composer's controls and
// the saved chat, and supplies the loop with its requests, tool context and system prompt. Events
// arrive at OnAgentEvent, which hands them to one handler per stage. These share chatTurn, the
// record of whether a turn is streaming, awaiting approval or over, and SetStreamingState and
// SetApprovalState keep the buttons in step with it. In the other direction, WireAgentCallbacks
// must run before the controller needs the window's answers. A model chosen while the loop runs
// waits in deferredModelSwitch until OnAgentLoopEnd.
std::function<int(MyFrame&, const std::string&, const std::string&, std::string&)> MyFrame::connectionSetupHook;

// The trace entry is written before the switch, so kinds without a case still leave a trace. A new
// event kind stays invisible to the user until it gets a case here.
void MyFrame::OnAgentEvent(const AgentEvent& event)
{
    AppendAgentTraceEvent(event);
    switch (event.kind) {
    case AgentEvent::kLoopBegin:
        OnAgentLoopBegin();
        break;
    case AgentEvent::kIterationBegin:
        OnAgentIterationBegin();
        break;
    // Results, status notes, errors and file changes carry their content in event.block and share
    // one path, so they differ on screen only by what the block holds and whether it starts
    // expanded.
    case AgentEvent::kToolOutput:
    case AgentEvent::kAgentStatus:
    case AgentEvent::kError:
    case AgentEvent::kFileCreated:
    case AgentEvent::kEditApplied:
    case AgentEvent::kDirectoryCreated:
    case AgentEvent::kFileDeleted:
        OnAgentToolBlock(event.block, event.start_expanded);
        break;
    case AgentEvent::kApprovalRequired:
        OnAgentApprovalRequired(event.block);
        break;
    case AgentEvent::kTurnComplete:
        OnAgentTurnComplete(event.text);
        break;
    case AgentEvent::kLoopEnd:
        OnAgentLoopEnd(event.reason, event.text);
        break;
    default:  // tool_call and unknown kinds are only traced
        break;
    }
}

// Prepares for one model reply. What is left of the previous reply's stream is reset in both the
// client and chatTurn before the new speaker line is shown; otherwise old partial state would run
// into the new reply.
void MyFrame::OnAgentIterationBegin()
{
    chatClient->ResetStreamingState();
    chatTurn.ResetStream();
    chatDisplay->DisplayAssistantPrefix(modelSwitcher->SpeakerName(modelSwitcher->GetConversationModelForSave()),
                                        appState->GetTheme().assistantAccent);
    // The turn is marked as streaming outright, because SetStreamingState itself only calls
    // StreamIfIdle.
    chatTurn.Stream();
    SetStreamingState(true);
}

void MyFrame::OnAgentToolBlock(const ToolBlock& block, bool startExpanded)
{
    chatDisplay->DisplayToolBlock(block, startExpanded);
}

// The event's block is const, so a copy gets requires_approval set, whatever the sender put there.
// The card is drawn collapsed, then the controls change to the approval state.
void MyFrame::OnAgentApprovalRequired(const ToolBlock& block)
{
    ToolBlock card = block;
    card.requires_approval = true;
    chatDisplay->DisplayToolBlock(card, false);
    SetApprovalState(true);
}

// Shows the finished answer and records it in the history. Empty text changes neither the
// transcript nor the history.
void MyFrame::OnAgentTurnComplete(const std::string& text)
{
    if (text.empty())
        return;
    const std::string model = modelSwitcher->GetConversationModelForSave();
    chatDisplay->DisplayAssistantMessage(modelSwitcher->SpeakerName(model), text,
                                         appState->GetTheme().assistantAccent);
    // If the history already holds a placeholder for this answer, it is filled in place; adding a
    // message as well would leave two assistant entries for one reply.
    if (chatHistory->HasAssistantPlaceholder())
        chatHistory->UpdateLastAssistantMessage(text);
    else
        chatHistory->AddAssistantMessage(text, model);
}

// Closes a turn for whatever reason it ended: stream state is reset and the controls freed first,
// then the chat is saved, and a waiting model switch comes last. The receipt check runs only after
// a normal end.
void MyFrame::OnAgentLoopEnd(AgentEndReason reason, const std::string& text)
{
    // A turn that ended asks nothing any more.
    chatDisplay->ClearApprovalButtons();
    if (!text.empty())
        chatDisplay->DisplaySystemMessage(text);
    chatClient->ResetStreamingState();
    chatTurn.ResetStream();
    SetStreamingState(false);
    chatDisplay->ClearFilePersistenceContext();
    if (reason == AgentEndReason::kNormal)
        RunAnswerReceiptCheck();
    if (!chatHistory->IsEmpty())
        conversationController->AutoSaveConversation(true, false, true);
    // The swap empties deferredModelSwitch before anything else, so a choice is used at most once.
    // If the loop ended otherwise than normally, or the window is closing, the choice is dropped
    // and does not carry over to a later turn.
    if (!deferredModelSwitch.empty()) {
        std::string name;
        name.swap(deferredModelSwitch);
        if (reason == AgentEndReason::kNormal && !closing) {
            Probe(("SwitchToModel " + name).c_str());
            modelSwitcher->SwitchToModel(name);
            inputWidgets.input->SetFocus();
        }
    }
}

// Swaps Send for Stop and locks the controls that could change the chat under a running reply.
// Turning it off also ends the turn in chatTurn, so code that goes on streaming must mark the turn
// again afterwards.
void MyFrame::SetStreamingState(bool on)
{
    if (on)
        chatTurn.StreamIfIdle();
    chatDisplay->SetToolBlockInteractionEnabled(!on);
    inputWidgets.sendButton->Show(!on);
    inputWidgets.stopButton->Show(on);
    // The casts give the differently typed controls one common type, which the braced list needs
    // for the loop.
    for (wxWindow* w : {static_cast<wxWindow*>(inputWidgets.input), static_cast<wxWindow*>(inputWidgets.attachButton),
                        static_cast<wxWindow*>(agentButton), static_cast<wxWindow*>(topWidgets.settingsButton),
                        static_cast<wxWindow*>(topWidgets.newChatButton)}) {
        if (w)
            w->Enable(!on);
    }
    // Showing or hiding a button does not rearrange its row, so the sizer has to be laid out
    // again.
    if (inputWidgets.rowSizer)
        inputWidgets.rowSizer->Layout();
    if (!on) {
        chatTurn.End();
        inputWidgets.input->SetFocus();
        // A tool protocol probe that was put off during the reply is started now. CallAfter runs
        // it from the event loop, once the present handler has returned, so it does not start in
        // the middle of the turn's clean-up.
        if (queuedSend.ProbeDeferred())
            CallAfter(&MyFrame::RunDeferredToolProtocolProbe);
    }
}

// Unlike streaming, a pending approval leaves the input and the tool blocks usable, since the user
// has to answer the card. Stop stays visible, while attaching, settings, agent and new chat are
// locked.
void MyFrame::SetApprovalState(bool pending)
{
    chatDisplay->SetToolBlockInteractionEnabled(true);
    inputWidgets.sendButton->Show(!pending);
    inputWidgets.stopButton->Show(pending);
    inputWidgets.input->Enable(true);
    for (wxWindow* w : {static_cast<wxWindow*>(inputWidgets.attachButton), static_cast<wxWindow*>(agentButton),
                        static_cast<wxWindow*>(topWidgets.settingsButton), static_cast<wxWindow*>(topWidgets.newChatButton)}) {
        if (w)
            w->Enable(!pending);
    }
    // Passing false ends the turn, even when an approved tool is about to continue it;
    // HandleApprovalCommand therefore sets the streaming state again where needed.
    if (pending)
        chatTurn.AwaitApproval();
    else
        chatTurn.End();
    if (inputWidgets.rowSizer)
        inputWidgets.rowSizer->Layout();
    inputWidgets.input->SetFocus();
}

// Answers the pending tool call. The buttons go first, so the same card cannot be answered twice,
// and the controller's pending state is read before approving or denying can change it.
void MyFrame::HandleApprovalCommand(bool approve, bool always)
{
    chatDisplay->ClearApprovalButtons();
    const bool pending = agentController && agentController->has_pending_approval();
    // True when the pending request asks for access to a folder and not just for one tool run.
    const bool folderGrant = pending && !agentController->pending_grant_folder().empty();
    if (approve && always && !folderGrant && !chatHistory->FilePath().empty())
        Probe(("RememberSessionTrust " + chatHistory->FilePath()).c_str());
    if (!pending) {
        SetApprovalState(false);
        chatDisplay->DisplaySystemMessage("No approval is pending.");
        return;
    }
    // Leaves the approval state before the controller acts, because this call ends the turn; doing
    // it afterwards would undo the streaming state set below.
    SetApprovalState(false);
    if (!approve) {
        agentController->DenyPendingTool();
        return;
    }
    // Streaming resumes only if the approval succeeded and a request is in flight. Otherwise the
    // controls stay idle.
    if (agentController->ApprovePendingTool(always) && agentController->has_inflight()) {
        chatTurn.Stream();
        SetStreamingState(true);
    }
}

// Resolving the folder can leave a notice in conversationFolders. It is shown and cleared here, so
// the user reads it once although the folder is resolved again for later calls.
std::string MyFrame::ResolveCurrentCwd()
{
    std::string cwd = tool_path_safety::ResolveCurrentCwd(*chatHistory, conversationFolders);
    if (!conversationFolders.notice.empty()) {
        chatDisplay->DisplaySystemMessage(conversationFolders.notice);
        conversationFolders.notice.clear();
    }
    return cwd;
}

// Collects what a tool call may know and touch, from the chat as it is at this moment. Since it is
// built anew on request, changed settings or newly granted write folders reach the next call.
ToolContext MyFrame::BuildToolContext()
{
    ToolContext context;
    context.setup_connection = [this](const std::string& provider, const std::string& query) {
        return RunConnectionSetup(provider, query);
    };
    context.cwd = ResolveCurrentCwd();
    const uint64_t timeoutMs = chatHistory->Settings().tool_timeout_ms;
    // A stored timeout of 0 means that none is set and gives 300000 ms, which is five minutes; a
    // stored 60000 is used as it is.
    context.timeout_ms = timeoutMs != 0 ? static_cast<int64_t>(timeoutMs) : 300000;
    context.context_tokens = modelSwitcher->ConversationContextTokens();
    context.alive = alive;
    // A plain pointer without ownership: the context must not be used after chatHistory has been
    // replaced or destroyed.
    context.history = chatHistory.get();
    if (chatHistory->InProject()) {
        context.project_id = chatHistory->Settings().project_id;
        context.project_name = chatHistory->Settings().project_name;
        context.project_root = chatHistory->Settings().project_root;
    }
    context.skills_dir = ProjectManager::GetSkillsDir();
    context.notes_dir = GetNotesRootDir();
    context.write_roots = chatHistory->GrantedWriteRoots();
    return context;
}

// Runs the setup dialog, or the hook if one is installed, and returns a sentence describing the
// result. Outcome 0 is a cancel, 1 is saved without choosing a model, and other values count as a
// choice only if model was filled.
std::string MyFrame::RunConnectionSetup(const std::string& provider, const std::string& modelQuery)
{
    // A worker must never open a dialog: only the GUI thread gets past this line.
    if (!wxIsMainThread() || closing)
        return "Connection setup is unavailable.";
    std::string model;
    const int outcome = connectionSetupHook ? connectionSetupHook(*this, provider, modelQuery, model)
                                            : ShowConnectionSetup(provider, modelQuery, model);
    if (outcome == 0)
        return "Connection setup cancelled. No changes were saved.";
    if (outcome == 1 || model.empty())
        return "Connection saved. Model selection unchanged.";
    // Switching now would change the model beneath the running loop, so the name is parked for
    // OnAgentLoopEnd.
    if (agentController && agentController->running()) {
        deferredModelSwitch = model;
        return "Connection saved. Applying your selected model when this setup turn ends.";
    }
    Probe(("SwitchToModel " + model).c_str());
    modelSwitcher->SwitchToModel(model);
    inputWidgets.input->SetFocus();
    return "Connection saved. Model selection requested.";
}

// Composes the prompt from the chat's folder, safety summary, project and any skill draft. With
// allowPlaceholder, an unsaved chat without a usable folder gets a descriptive text, and
// ResolveCurrentCwd is not called.
std::string MyFrame::BuildAgentSystemPrompt(bool allowPlaceholder)
{
    AgentPromptBuilderInput input;
    input.workspace_default = chatHistory->UsableToolCwd().empty();
    if (allowPlaceholder && input.workspace_default && chatHistory->FilePath().empty())
        input.working_directory = "(this chat's Workspace folder, created with the first message)";
    else
        input.working_directory = ResolveCurrentCwd();
    input.tool_safety_summary = BuildToolSafetySummaryText(GetGlobalRouter());
    input.project_context_block = ProjectContextBlock();
    if (skillDesign)
        input.skill_authoring_block = SkillDesign().BuildPendingSkillAuthoringContextBlock();

    // The prompt must describe the same call format that the tool_protocol callback reports. For a
    // remote target, an error or an unknown protocol counts as native in both places; only an
    // error-free XML target gets the XML prompt.
    bool native = false;
    if (modelSwitcher->SessionUsesLocalServer()) {
        native = queuedSend.Protocol() == kToolProtocolNative;
    } else {
        const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
        native = !target.error.empty() || target.tool_protocol != kToolProtocolXml;
    }
    return native ? BuildAgentSystemPromptNative(input) : BuildAgentSystemPromptXml(input);
}

// The callbacks capture this and look up the model, target and folder when called, so a change
// between two iterations takes effect without wiring again. The controller must not call them once
// the window is gone.
void MyFrame::WireAgentCallbacks()
{
    AgentController::Callbacks callbacks;
    callbacks.responses_form = [this] {
        return vt_turn::ResponsesFormFor(modelSwitcher->ResolveTargetForConversation());
    };
    callbacks.send_request = [this](const std::string&, BuiltRequest request, uint64_t requestId) {
        const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
        // The history is told the target's request form before sending. If the model check then
        // refuses, the && skips SendMessage and the callback returns false.
        chatHistory->UseRequestForm(target.reasoning_dialect, target.use_responses);
        // The writer's strings are valid UTF-8 as written: the worker need not scan the body again.
        return ConversationModelAllowsRequest(true) &&
               chatClient->SendMessage(target, std::move(request.body), requestId,
                                       BodyForm{request.responses_shape, true});
    };
    callbacks.tool_context = [this] { return BuildToolContext(); };
    callbacks.system_prompt = [this] { return BuildAgentSystemPrompt(false); };
    callbacks.next_request_id = [this] { return chatTurn.NextRequestId(); };
    callbacks.tool_protocol = [this] {
        if (modelSwitcher->SessionUsesLocalServer())
            return queuedSend.Protocol();
        const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
        if (target.tool_protocol != kToolProtocolUnknown && target.error.empty())
            return static_cast<ToolProtocol>(target.tool_protocol);
        return kToolProtocolNative;
    };
    callbacks.wire_model = [this] { return modelSwitcher->GetConversationModelForSave(); };
    agentController->SetCallbacks(std::move(callbacks));
}

// Brings the project strip, statistics and context meter into line with the current chat. It copes
// with a missing chatHistory, which counts as an empty path.
void MyFrame::OnConversationChanged()
{
    RefreshProjectStrip();
    // A reopened chat says after its replay that its saved working folder is not used now.
    if (chatHistory && tool_path_safety::NoteUnusedCwd(*chatHistory, conversationFolders)) {
        chatDisplay->DisplaySystemMessage(conversationFolders.notice);
        conversationFolders.notice.clear();
    }
    const std::string path = chatHistory ? chatHistory->FilePath() : std::string();
    if (statsLog.Follow(path)) {
        // If the meter's anchor still matches the history's change count, the figures on hand
        // belong to this chat and are kept; otherwise they are rebuilt from the log.
        const bool anchorHolds = chatHistory && contextMeter.AnchorHolds(chatHistory->ChangeCount());
        if (!anchorHolds) {
            // The statistics of another chat: the reply list and the anchor start over.
            Probe("ReloadTurnStats");
            InvalidateContextAnchor(false);
            RestoreTurnStatsFromLog();
            RestoreRequestBreakdownFromLog();
            InvalidateContextAnchor(true);
        }
        // Once the chat's own model is chosen.
        CallAfter(&MyFrame::StartRequestWarmup);
    }
    RefreshContextMeter();
}

void MyFrame::CancelQueuedSendForChatSwitch() { ClearPendingSend(); }
