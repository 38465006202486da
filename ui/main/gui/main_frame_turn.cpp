// Recording the user's turn and starting the request for it: the session-context header, the
// history entry, the plain or agent request body, the placeholder reply and the new request id;
// and the turn in flight, which only this file's ChatTurn changes.
#include <Poco/Logger.h>

#include "agent/system_prompt.h"
#include "agent/tool_call_parser.h"
#include "agent/tool_protocol.h"
#include "app/app_state.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_request.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_client.h"
#include "projects/skill_draft_controller.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "tools/core/tools_array.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/turn_rules.h"
#include "ui/transcript/gui/chat_display.h"

// Takes a user's message from the composer to a running chat request. DispatchUserTurn filters the
// input, PrepareAndRecordUserTurn puts it in the history, and
// StartAssistantResponseForPreparedTurn shapes the request from that history, adds the reply
// placeholder and sends. ChatTurn holds the state of the turn in flight: turnState is 0 when idle,
// 1 while streaming and 2 while waiting for approval, and the request id tells the current request
// from older ones. Recording must come before starting, since the request is built from what the
// history holds.
std::function<std::time_t()> MyFrame::clockHook;

namespace {

// The one model id that refuses a request without reasoning.
bool RefusesThinkingOff(const InferenceTarget& target)
{
    return target.model == "gpt-6-astra";
}

}  // namespace

uint64_t MyFrame::ChatTurn::RequestId() const { return currentRequestId; }

bool MyFrame::ChatTurn::IsCurrent(uint64_t requestId) const { return requestId == currentRequestId; }

// Makes older ids stale without touching turnState, unlike BeginTurn.
uint64_t MyFrame::ChatTurn::NextRequestId() { return ++currentRequestId; }

// Raising the id makes IsCurrent false for the request before: after going from 7 to 8, an answer
// tagged 7 no longer matches.
void MyFrame::ChatTurn::BeginTurn()
{
    ++currentRequestId;
    turnState = 1;
}

bool MyFrame::ChatTurn::IsActive() const { return turnState != 0; }

bool MyFrame::ChatTurn::AwaitsApproval() const { return turnState == 2; }

void MyFrame::ChatTurn::Stream() { turnState = 1; }

// Leaves a wait for approval (2) as it is, where Stream would overwrite it.
void MyFrame::ChatTurn::StreamIfIdle()
{
    if (turnState == 0)
        turnState = 1;
}

void MyFrame::ChatTurn::AwaitApproval() { turnState = 2; }

void MyFrame::ChatTurn::End() { turnState = 0; }

void MyFrame::ChatTurn::ResetStream()
{
    streamDetector.Reset();
    visibleProseCount = 0;
}

void MyFrame::ChatTurn::Feed(const std::string& text) { streamDetector.Feed(text); }

// The reference points into the detector, so read it before MarkProseShown empties it.
const std::string& MyFrame::ChatTurn::NewProse() const { return streamDetector.visible_prose(); }

void MyFrame::ChatTurn::MarkProseShown()
{
    // The size is added before the detector forgets the text, otherwise nothing would be counted.
    // The count is in bytes and adds up until ResetStream: 12 and then 8 bytes give 20.
    visibleProseCount += static_cast<int64_t>(streamDetector.visible_prose().size());
    streamDetector.ForgetVisibleProse();
}

bool MyFrame::ChatTurn::AnyProseShown() const { return visibleProseCount > 0; }

bool MyFrame::ChatTurn::ToolCallLatched() const { return streamDetector.latched(); }

const std::string& MyFrame::ChatTurn::HeldText() const { return streamDetector.pending_text(); }

// Held text may be shown only if no tool call has latched and the text has no opening marker of
// one; empty held text gives false.
bool MyFrame::ChatTurn::HoldsShowableProse() const
{
    const std::string& tail = streamDetector.pending_text();
    return !streamDetector.latched() && !tail.empty() && !ContainsToolCallOpenMarker(tail);
}

void MyFrame::ChatTurn::NoteRetry(uint64_t loopGeneration) { retryGeneration = static_cast<int64_t>(loopGeneration); }

uint64_t MyFrame::ChatTurn::RetryGeneration() const { return static_cast<uint64_t>(retryGeneration); }

// Allows one resend for a given message count. With 12 messages the first call returns true and
// the second false; at 13 it is true again. Only the last count is kept.
bool MyFrame::ChatTurn::ResendOnce(size_t messageCount)
{
    if (contextResendAt == messageCount)
        return false;
    contextResendAt = messageCount;
    return true;
}

void MyFrame::DispatchUserTurn(const std::string& text)
{
    Probe(("DispatchUserTurn " + text).c_str());
    const bool hasAttachments = HasPendingAttachments();
    if (text.empty() && !hasAttachments)
        return;
    // Routing comes before recording, so input it handles is not added to the history here.
    if (TryHandleSpecialInputRouting(text, hasAttachments))
        return;
    PrepareAndRecordUserTurn(text, hasAttachments);
    StartAssistantResponseForPreparedTurn();
}

std::string MyFrame::BuildSessionContextHeader(bool attachmentsOnly)
{
    // clockHook, when set, replaces the system clock, which makes the header's time predictable.
    const std::time_t now = clockHook ? clockHook() : std::time(nullptr);
    return vt_turn::SessionContextHeader(now, attachmentsOnly);
}

std::string MyFrame::BuildNormalSystemPrompt()
{
    AgentPromptBuilderInput input;
    input.workspace_default = false;
    input.project_context_block = ProjectContextBlock();
    if (skillDesign)
        input.skill_authoring_block = SkillDesign().BuildPendingSkillAuthoringContextBlock();
    // The leading :: is needed: without it the name finds this member, which takes no argument,
    // instead of the free function.
    return ::BuildNormalSystemPrompt(input);
}

void MyFrame::PrepareAndRecordUserTurn(std::string text, bool hasAttachments)
{
    // Worked out before text is replaced below, because the prepared attachment text may no longer
    // be empty.
    const bool attachmentsOnly = text.empty() && hasAttachments;
    std::vector<AttachmentInfo> infos;
    sendAttachmentInfos.clear();
    if (hasAttachments && HasPendingAttachments())
        text = PrepareAttachmentsForSend(text, infos);
    else
        chatDisplay->DisplayUserMessage(text, std::string());
    ClearComposer();
    // The header goes only into the history entry; the plain display call above gets the text
    // without it.
    const std::string content = BuildSessionContextHeader(attachmentsOnly) + "\n\n" + text;
    chatHistory->AddUserMessage(content, std::string(), infos);
}

// agentProtocol may be null and is written only for an agent turn; a plain turn returns early and
// leaves the caller's value alone.
RequestShape MyFrame::NextRequestShape(const InferenceTarget& target, ToolProtocol* agentProtocol)
{
    RequestShape shape;
    shape.model = modelSwitcher->GetConversationModelForSave();
    shape.context_tokens = modelSwitcher->ConversationContextTokens();
    // Agent mode gives way for this request when the target produces images or takes no tools; the
    // agentMode setting itself is not changed.
    shape.agent_mode = agentMode && !target.image_output && !target.no_tools;
    if (!shape.agent_mode) {
        shape.system_prompt = BuildNormalSystemPrompt();
        shape.image_output = target.image_output;
        return shape;
    }
    ToolProtocol protocol = queuedSend.Protocol();
    // A local session keeps the protocol from queuedSend. Otherwise the target's own protocol
    // counts, with native as the fallback when the target has an error or its protocol is unknown.
    if (!modelSwitcher->SessionUsesLocalServer()) {
        const InferenceTarget second = modelSwitcher->ResolveTargetForConversation();
        protocol = (!second.error.empty() || second.tool_protocol == kToolProtocolUnknown)
                       ? kToolProtocolNative
                       : static_cast<ToolProtocol>(second.tool_protocol);
    }
    if (agentProtocol)
        *agentProtocol = protocol;
    shape.native_tools = protocol == kToolProtocolNative;
    // Only native tools fill tools_json; with another protocol it keeps its default.
    if (shape.native_tools)
        shape.tools_json = GetCachedToolsArrayJson();
    shape.system_prompt = BuildAgentSystemPrompt(false);
    return shape;
}

void MyFrame::SetRequestTarget(ChatHistory& history, const InferenceTarget& target)
{
        history.UseRequestForm(target.reasoning_dialect, target.use_responses);
    history.SetElisionSpoolWorkspace(ResolveCurrentCwd());
}

void MyFrame::StartAssistantResponseForPreparedTurn()
{
    Poco::Logger* log = appState->GetLog();
    const std::string model = modelSwitcher->GetConversationModelForSave();
    const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
    SetRequestTarget(*chatHistory, target);

    // Must run before the shape and body are built, so that this same request already uses Low.
    // The change is saved with the conversation.
    if (!target.is_local && !target.image_output && chatHistory->Settings().thinking == ChatFileSettings::kThinkOff &&
        target.reasoning_dialect == 1 && RefusesThinkingOff(target)) {
        chatHistory->SetThinking(ChatFileSettings::kThinkLow);
        wxUpdateUIEvent refresh;
        RefreshThinkingSelector(refresh);
        chatDisplay->DisplaySystemMessage(
            "This model does not support Thinking Off. Changed this conversation to Low, its lowest supported "
            "reasoning effort.");
        if (conversationController)
            conversationController->AutoSaveConversation(true, false, true);
    }

    ToolProtocol protocol = kToolProtocolUnknown;
    const RequestShape shape = NextRequestShape(target, &protocol);
    const int32_t contextTokens = shape.context_tokens;
    const bool agentTurn = shape.agent_mode;
    // Tells the user only when agent mode is on but this turn goes without it. If both reasons
    // hold, the image message is the one shown.
    if (!agentTurn && agentMode && target.image_output)
        chatDisplay->DisplaySystemMessage("image model: agent tools are disabled for this turn.");
    else if (!agentTurn && agentMode && target.no_tools)
        chatDisplay->DisplaySystemMessage("chat/reasoning-only model: agent tools are disabled for this turn.");
    BuiltRequest built = BuildTurnRequest(shape, target);
    std::string body = std::move(built.body);
    if (built.too_large) {
        // The server would refuse it: say so now instead of sending. A later, shorter message
        // leaves this one out with the other old turns.
        const std::string size = "about " + std::to_string(built.estimated_tokens) +
                                 " tokens; the model takes " + std::to_string(contextTokens);
        chatDisplay->DisplaySystemMessage(
            agentTurn ? "Nothing was sent: with agent mode's instructions, this request is too long for the model's "
                        "context window (" + size + "). " + kAgentContextAdvice
                      : "Nothing was sent: this message is too long for the model's context window (" + size +
                            "). Send a shorter message, or choose a model with a larger context.");
        if (conversationController)
            conversationController->AutoSaveConversation(true, false, true);
        // Leaves before the placeholder, the agent loop and BeginTurn, so no turn starts, while
        // the user's message stays in the history.
        return;
    }
    if (log && log->information() && built.messages_dropped > 0)
        log->information("Left out the " + std::to_string(built.messages_dropped) +
                         " oldest messages to fit the context window");
    if (log && log->debug())
        log->debug("Request sent (" + std::to_string(body.size()) + " bytes)");

    // Counted before the placeholder is added, so the log line below leaves the empty reply out.
    const size_t count = chatHistory->GetMessageCount();
    // The path must exist first: the slot owner and the generated files folder below are both
    // derived from it.
    chatHistory->EnsureFilePath();
    // The sent message (and the references of its saved images) is on disk before the request
    // leaves: flushed to the conversation's journal at once, whatever the conversation's size,
    // and written with the whole file by the background writer.
    if (conversationController)
        conversationController->JournalSentMessage();
    chatHistory->AddAssistantPlaceholder(model);
    chatDisplay->DisplayAssistantPrefix(modelSwitcher->SpeakerName(model), appState->GetTheme().assistantAccent);
    if (conversationController)
        conversationController->AutoSaveConversation(true, false, true);
    if (modelService)
        modelService->NoteSlotOwner(this, chatHistory->FilePath());
    const size_t count_after = chatHistory->GetMessageCount();
    // The index of the last message, the new placeholder: 5 messages give 4. The test for zero
    // keeps the unsigned subtraction from wrapping.
    chatDisplay->SetFilePersistenceContext(ChatHistory::GetGeneratedFilesDir(chatHistory->FilePath()),
                                           count_after > 0 ? count_after - 1 : 0);

    // Begun only after the size check, so a request that is too long never starts an agent loop.
    if (agentTurn) {
        chatTurn.ResetStream();
        agentController->set_context_tokens(contextTokens);
        agentController->Begin();
        agentController->set_last_protocol(protocol);
    }
    flushTimer.Stop();
    replyFlush.Restart();

    // Must come before SendMessage, which is given the new id through RequestId.
    chatTurn.BeginTurn();
    SetStreamingState(true);

    if (log && log->information())
        log->information(vt_turn::RequestShapeLine(queuedSend.Protocol(), body, count));
    if (log && log->debug())
        log->debug(vt_turn::OutboundProjectionLine(target.api_path, queuedSend.Protocol(), body));

    // The server has one slot: a tool-protocol probe holding it gives way to the user's request.
    if (target.is_local)
        YieldToolProtocolProbes();
    // The check comes first: if it refuses, SendMessage is not called and the body is not moved.
    const bool started =
        ConversationModelAllowsRequest(false) &&
        chatClient->SendMessage(target, std::move(body), chatTurn.RequestId(),
                                BodyForm{built.responses_shape, true});
    if (started) {
        // Pending attachments are cleared only once the request has started, so a failed start
        // does not clear them here.
        if (attachmentManager)
            attachmentManager->Clear();
        return;
    }
    if (agentController && agentController->running()) {
        chatTurn.ResetStream();
        agentController->HandleAssistantError("Failed to start chat request");
    }
    // Reached both when the model check refuses and when the send does not start. Only an
    // assistant message is removed; the user's stays recorded.
    SetStreamingState(false);
    chatDisplay->DisplaySystemMessage("Failed to start chat request");
    chatHistory->RemoveLastAssistantMessage();
}
