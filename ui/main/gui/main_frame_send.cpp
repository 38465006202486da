// Send and Stop: the composer's text as an approval answer, a typed command or a user turn, and
// the order in which Stop ends whatever the window is doing.
#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "app/app_state.h"
#include "app/base/ascii_trim.h"
#include "app/base/gui/os_services.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_client.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "stats/bench_controller.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_registry.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/main/input_parsers.h"
#include "ui/main/model_rules.h"
#include "ui/main/turn_rules.h"
#include "ui/transcript/fireworks_animation.h"
#include "ui/transcript/gui/chat_display.h"

// The length goes along with the pointer, so a zero character inside the text does not cut it
// short. When the conversion yields no buffer, the result is an empty string.
std::string MyFrame::WxToUtf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return utf8.data() ? std::string(utf8.data(), utf8.length()) : std::string();
}

// ChangeValue sets the text without raising wxEVT_TEXT, so whatever follows the composer's content
// has to be told by hand.
void MyFrame::ClearComposer()
{
    inputWidgets.input->ChangeValue(wxString());
    NotifyComposerChanged();
}

// The checks run in a fixed order: an approval answer is taken before the busy test, so it is not
// turned away if a waiting turn counts as busy. The event argument is not read, which lets
// OnRequestWarmed call this with a click it made itself.
void MyFrame::OnSendMessage(wxCommandEvent&)
{
    Probe("OnSendMessage");
    if (animation || closing)
        return;
    const std::string text(vt_input_parsers::WithoutLeadingWhitespace(WxToUtf8(inputWidgets.input->GetValue())));
    if (TryHandlePendingApprovalInput(text))
        return;
    if (IsBusy())
        return;
    // Attachments alone make a message: empty text with one file attached still gives hasMessage
    // as true.
    const bool hasAttachments = HasPendingAttachments();
    const bool hasMessage = !text.empty() || hasAttachments;
    // This runs before commands are recognized, so a typed command passes through it too. On false
    // the composer is not cleared here.
    if (!PrepareModelForSend(hasMessage))
        return;
    if (!TryHandleSpecialInputRouting(text, hasAttachments)) {
        // Nothing is recorded yet when the send waits. OnRequestWarmed runs this handler again
        // from the top and reads the composer anew, so a turn recorded before the wait would be
        // recorded twice.
        if (SendWaitsForRequestAhead())
            return;
        PrepareAndRecordUserTurn(text, hasAttachments);
        StartAssistantResponseForPreparedTurn();
    }
}

// True means Send is used up. While a question is open that holds for whatever text was typed, so
// it cannot slip through as a chat message.
bool MyFrame::TryHandlePendingApprovalInput(const std::string& text)
{
    if (!chatTurn.AwaitsApproval())
        return false;
    // An empty Send decides nothing: the question stays open, and no hint is shown.
    if (text.empty())
        return true;
    // In HandleApprovalCommand's arguments the first flag allows the call and the second makes
    // that lasting, so a denial passes false for both.
    switch (vt_input_parsers::ParseApprovalInput(text)) {
    case vt_input_parsers::kAllowOnce:
        ClearComposer();
        HandleApprovalCommand(true, false);
        break;
    case vt_input_parsers::kAllowAlways:
        ClearComposer();
        HandleApprovalCommand(true, true);
        break;
    case vt_input_parsers::kDeny:
        ClearComposer();
        HandleApprovalCommand(false, false);
        break;
    default:
        chatDisplay->DisplaySystemMessage(
            "Approval is still pending. Use the buttons above, or type approve / allow once / deny. Your draft is "
            "kept in the input box.");
        // The draft was not cleared in this branch, so the focus goes back to it for the user to
        // change into an answer.
        inputWidgets.input->SetFocus();
        break;
    }
    return true;
}

// True means the text was consumed as a command or by the Skill design session, and the composer
// is empty. False leaves the composer alone, and the caller goes on to send the text as a user
// turn.
bool MyFrame::TryHandleSpecialInputRouting(const std::string& text, bool hasAttachments)
{
    const vt_input_parsers::TypedCommand command = vt_input_parsers::RecognizeCommand(text, hasAttachments);
    if (command.kind == vt_input_parsers::CommandKind::kNone) {
        // While a Skill is designed, its control phrases are handled by the design session.
        if (hasAttachments || !SkillDesignActive() || !SkillDesign().RouteTypedMessage(text))
            return false;
        ClearComposer();
        return true;
    }
    // The text parsed above is the caller's own copy, so emptying the control does not touch the
    // command's arguments.
    ClearComposer();
    RunTypedCommand(static_cast<int>(command.kind), command.args, command.tool);
    return true;
}

// The kind arrives as a plain int and must hold a CommandKind value, since it is cast back without
// a check.
void MyFrame::RunTypedCommand(int kind, const std::string& args, const std::string& tool)
{
    using vt_input_parsers::CommandKind;
    // As a sent message does, a typed command brings the view to the bottom, where its result lands.
    if (chatDisplay)
        chatDisplay->EnsureVisibleAtEnd();
    // There is no default case: a new kind without a case here would do nothing, although the
    // composer has been cleared by then.
    switch (static_cast<CommandKind>(kind)) {
    case CommandKind::kFireworks:
        ShowFireworks();
        break;
    case CommandKind::kCd:
        HandleSlashCd(args);
        break;
    case CommandKind::kAgentSteps:
        ApplyAgentStepsCommand(args);
        break;
    case CommandKind::kThink:
        ApplyThinkCommand(args);
        break;
    case CommandKind::kBench:
        HandleBenchCommand(args);
        break;
    case CommandKind::kToolSlash:
        HandleSlashCommand(tool, args);
        break;
    case CommandKind::kNone:
        break;
    }
}

// The animation pointer doubles as the running flag: while it is set, OnSendMessage ignores Send
// and Stop ends the animation instead of a reply.
void MyFrame::ShowFireworks()
{
    chatDisplay->DisplaySystemMessage("* fireworks *");
    animation = std::make_unique<FireworksAnimation>();
    animationTimer.Start(animation->GetIntervalMs(), wxTIMER_CONTINUOUS);
}

// Each refusal returns before ChooseToolCwd, so a bad path leaves the chat's directory as it was.
void MyFrame::HandleSlashCd(const std::string& rawArgs)
{
    const std::string args = TrimAsciiWhitespace(rawArgs);
    const std::string cwd = ResolveCurrentCwd();
    if (args.empty()) {
        chatDisplay->DisplaySystemMessage("Working directory: " + cwd + "\nUsage: /cd <path>");
        return;
    }
    // The argument is resolved against the directory in force now, and an empty result stands for
    // failure.
    const std::string resolved = ResolveToolPath(args, cwd);
    if (resolved.empty()) {
        chatDisplay->DisplaySystemMessage("Could not resolve path: " + args);
        return;
    }
    if (!IsDirectory(resolved)) {
        chatDisplay->DisplaySystemMessage("Not a directory: " + resolved);
        return;
    }
    chatHistory->ChooseToolCwd(resolved);
    chatDisplay->DisplaySystemMessage("Working directory: " + resolved);
    // A chat without messages is not saved just because its directory was chosen.
    if (!chatHistory->IsEmpty())
        conversationController->AutoSaveConversation(true, false, true);
}

// The parsed number carries three cases: zero shows the current cap, a negative one shows the
// usage, and a positive one is stored.
void MyFrame::ApplyAgentStepsCommand(const std::string& args)
{
    const std::string current = std::to_string(appState->GetAgentMaxToolSteps());
    const int64_t requested = vt_input_parsers::ParseAgentStepsRequest(args);
    if (requested == 0) {
        chatDisplay->DisplaySystemMessage("Agent tool-step cap: " + current +
                                          " steps per turn. Use /agent_steps <n> (4-60) to change it.");
        return;
    }
    if (requested < 0) {
        chatDisplay->DisplaySystemMessage("Usage: /agent_steps <n> where n is 4-60. Current: " + current + ".");
        return;
    }
    appState->SetAgentMaxToolSteps(static_cast<int>(requested));
    // The stored value is read back because it may differ from the one asked for. If 100 is
    // requested and 60 comes back, the controller gets 60 and the message names both numbers.
    const int applied = appState->GetAgentMaxToolSteps();
    if (agentController)
        agentController->SetMaxToolSteps(applied);
    std::string text = "Agent tool-step cap set to " + std::to_string(applied) + " steps per turn.";
    if (applied != requested)
        text += " (Requested " + std::to_string(requested) + " was clamped to the supported 4-60 range.)";
    chatDisplay->DisplaySystemMessage(text);
}

// The parser's -1 asks for the current mode, any other negative value is an argument it refused,
// and the rest are settings handed on as they are.
void MyFrame::ApplyThinkCommand(const std::string& args)
{
    const std::string current = model_rules::ThinkingName(chatHistory->Settings().thinking);
    const int setting = vt_input_parsers::ParseThinkArgument(args);
    if (setting == -1) {
        chatDisplay->DisplaySystemMessage(
            "Thinking mode: " + current +
            ". Use /think on | off | auto, or an effort level: /think low | medium | high. auto = backend default "
            "(nothing added to the request); off requests no reasoning; on/low/medium/high request thinking. "
            "Support depends on the model and provider. Local models treat any level as on.");
        return;
    }
    if (setting < 0) {
        chatDisplay->DisplaySystemMessage("Usage: /think on | off | auto | low | medium | high. Current: " + current +
                                          ".");
        return;
    }
    SetConversationThinking(setting);
}

// The tool runs directly in this call, with no approval question and no worker. Only a tool that
// needs neither of them, nor a write-root grant, gets through; the others produce a "blocked"
// result.
void MyFrame::HandleSlashCommand(const std::string& tool, const std::string& args)
{
    ToolInvocation invocation;
    invocation.name = tool;
    invocation.args = args;
    invocation.valid = ValidateToolArgs(tool, args, invocation.error);
    const ToolContext context = BuildToolContext();
    const ToolRouter& router = GetGlobalRouter();
    const ToolSpec* spec = router.Find(tool);

    // The null test comes first because the dispatcher is read through the same pointer.
    bool refused = !spec || !spec->dispatcher || ShouldDispatchToolOnWorker(router, tool);
    // Invalid arguments skip the approval tests but are not refused here: the invocation goes to
    // DispatchInvocation with valid as false and the error text filled in.
    if (!refused && invocation.valid) {
        tool_approval::ApprovalDecision decision;
        refused = tool_approval::RequiresWriteRootGrant(router, invocation, context, decision) ||
                  tool_approval::RequiresApproval(router, invocation, context, decision);
    }
    ToolInvocationResult result;
    if (refused) {
        // An unknown tool also lands here, with a null spec, so icon and title each need a
        // fallback.
        result.icon = spec && !spec->icon.empty() ? spec->icon : "⚠";
        result.title = spec && !spec->display_title.empty() ? spec->display_title : (tool.empty() ? "Tool" : tool);
        result.command_echo = args.empty() ? tool : args;
        result.chips = {"blocked"};
        result.error = "This tool can't be run as a typed command. Ask the model to run it instead.";
        result.tool_kind = tool;
    } else {
        result = DispatchInvocation(router, invocation, context, nullptr, nullptr, nullptr, nullptr, nullptr).result;
    }
    toolResults->RenderAndPersistSlashResult(result);
    // A refusal is rendered like a result but does not trigger this save.
    if (!refused && !chatHistory->IsEmpty())
        conversationController->AutoSaveConversation(true, false, true);
}

// The early branches each end one activity and return, so one press during the fireworks stops the
// animation and touches nothing else. What comes last is the plain stopping of a streamed reply.
void MyFrame::OnStopGeneration(wxCommandEvent&)
{
    Probe("OnStopGeneration");
    if (closing)
        return;
    if (benchRunning) {
        Probe("BenchStop");
        if (benchController)
            benchController->Stop();
        return;
    }
    if (animation) {
        // The timer stops before the animation is freed, so that no later tick looks for it.
        animationTimer.Stop();
        animation.reset();
        chatDisplay->ClearAnimation();
        return;
    }
    if (chatTurn.AwaitsApproval()) {
        // The question is over: its row of choices goes as it does when the user answers.
        chatDisplay->ClearApprovalButtons();
        // A running agent that holds the question cancels it itself; otherwise the window resets
        // its own approval state.
        if (agentController && agentController->running() && agentController->has_pending_approval())
            agentController->CancelPendingApproval();
        else
            SetApprovalState(false);
        return;
    }
    // Up to and including 120 seconds Stop acts at once; at 121 it asks first.
    if (activityStrip && activityStrip->IsActive() && activityStrip->ElapsedSec() > 120.0) {
        // Events still run while the question is open, so one tool may finish and another begin.
        // The counter kept here tells them apart, and a late Yes does not stop an activity the
        // user was not asked about.
        const uint64_t counter = toolActivityCounter;
        const int answer = VtShowMessageBox(vt_turn::LongToolStopQuestion(activityStrip->ElapsedSec()),
                                            "Stop Long-Running Task", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this);
        if (answer != wxYES || closing || !activityStrip->IsActive() || toolActivityCounter != counter)
            return;
    }
    // The server already finished this reply and only its text is still being shown: it
    // completes as it is, with its statistics; a turn that goes on after it is stopped below.
    if (replyFlush.CompletionDeferred()) {
        FlushPendingAssistantDelta();
        wxTimerEvent shown;
        OnAssistantDeltaFlushTimer(shown);  // with all text shown, the held completion runs
        if (!IsBusy())
            return;
    }
    if (SkillDraftInFlight() && SkillDesign().HandleStopGeneration())
        return;
    // Taken before Cancel(), which may change what running() says; the end of the method still
    // needs to know.
    const bool agentActive = agentController && agentController->running();
    // A retry waiting on this timer must not start a request after Stop.
    retryTimer.Stop();
    if (agentActive) {
        agentController->Cancel();
        // With something still in flight the handler ends here and leaves the streaming state as
        // it is.
        if (agentController->has_inflight())
            return;
    }
    if (!IsBusy())
        return;
    // Text that has arrived but is not shown yet goes out first, while the reply is still open in
    // the transcript.
    FlushPendingAssistantDelta();
    // The stopped request's events that still arrive are stale.
    chatTurn.NextRequestId();
    // This follows the new request id, so events raised by the stopping itself already count as
    // stale.
    chatClient->StopGeneration();
    chatDisplay->DisplayAssistantComplete();
    static const std::string kStoppedText = "Generation stopped by user";
    chatDisplay->DisplaySystemMessage(kStoppedText);
    // The placeholder goes before EndReplyJournal, which looks at the last message to decide
    // whether the notice and the journal are kept.
    if (chatHistory->HasAssistantPlaceholder())
        chatHistory->RemoveLastAssistantMessage();
    EndReplyJournal(kStoppedText);
    // When FinishCancelledStream returns true, the steps below are skipped; on false the window
    // ends the turn itself.
    if (agentActive) {
        chatTurn.ResetStream();
        if (agentController->FinishCancelledStream())
            return;
    }
    SetStreamingState(false);
    chatDisplay->ClearFilePersistenceContext();
    // Saving comes after the notice is set, so the partial reply is saved together with it.
    if (!chatHistory->IsEmpty())
        conversationController->AutoSaveConversation(true, false, true);
}
