// Prompt pre-warm: shortly after a new empty agent chat opens (or agent mode comes on, or the
// model's tool protocol becomes known) the local server evaluates the unchanging start of the
// agent system prompt, so the chat's first request finds it in the KV cache.
#include <Poco/Logger.h>

#include "agent/agent_events.h"
#include "agent/system_prompt.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/prompt_prewarm.h"
#include "tools/core/tools_array.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/model_rules.h"

namespace {

// At information level (6) the "not started" lines, which are debug (7), disappear while the
// "queued" line stays.
void LogPrewarm(Poco::Logger* log, Poco::Message::Priority level, const std::string& text)
{
    if (log && log->getLevel() >= level)
        log->log(Poco::Message(log->name(), text, level));
}

}  // namespace

// The fresh id keeps this timer's events apart from those of the window's other timers; it is
// returned so the owner can bind its handler to it. Call this before Schedule, or the expiry does
// not reach the owner.
int MyFrame::PromptPrewarm::SetTimerOwner(wxEvtHandler* owner)
{
    prewarmTimer.SetOwner(owner, wxWindow::NewControlId());
    return prewarmTimer.GetId();
}

// Starting a running timer restarts it, so a burst of calls gives one attempt: with calls at 0 and
// 600 ms it fires at about 1600 ms and reports the second reason.
void MyFrame::PromptPrewarm::Schedule(const std::string& reason)
{
    pendingPrewarmReason = reason;
    prewarmTimer.StartOnce(1000);
}

const std::string& MyFrame::PromptPrewarm::Reason() const { return pendingPrewarmReason; }

bool MyFrame::PromptPrewarm::HasFixedSystemPrompt() const { return static_cast<bool>(prewarmSystemPrompt); }

// Call only when HasFixedSystemPrompt is true; the stored function is called without a check.
std::string MyFrame::PromptPrewarm::FixedSystemPrompt(ToolProtocol protocol) const
{
    return prewarmSystemPrompt(protocol);
}

void MyFrame::SchedulePromptPrewarm(const std::string& reason) { promptPrewarm.Schedule(reason); }

// Collects the facts, lets model_rules decide, then builds a request and hands it to the service.
// True means the service accepted it, not that the prompt is already evaluated. The reason only
// appears in the log.
bool MyFrame::TryPromptPrewarm(const std::string& reason)
{
    Probe("TryPromptPrewarm");
    Poco::Logger* log = appState ? appState->GetLog() : nullptr;
    auto notStarted = [&](const std::string& why) {
        LogPrewarm(log, Poco::Message::PRIO_DEBUG, "prewarm: not started (" + reason + "): " + why);
        return false;
    };
    model_rules::PrewarmFacts facts;
    facts.closing = closing;
    facts.agentMode = agentMode;
    // A queued message counts as busy because it needs the server before any pre-warm does.
    facts.busy = IsBusy() || queuedSend.IsQueued();
    facts.hasConversation = chatHistory != nullptr;
    facts.conversationEmpty = chatHistory && chatHistory->IsEmpty();
    InferenceTarget target;
    if (modelSwitcher) {
        facts.serverReady = modelSwitcher->IsServerReady();
        facts.targetActive = modelSwitcher->IsConversationTargetActive();
        target = modelSwitcher->ResolveTargetForConversation();
    }
    facts.targetLocal = target.is_local;
    facts.targetWithoutTools = target.image_output || target.no_tools;
    facts.protocol = queuedSend.Protocol();
    // An empty string means no objection; any other text goes into the log as the cause.
    if (const std::string refusal = model_rules::PrewarmRefusal(facts); !refusal.empty())
        return notStarted(refusal);
    if (!modelService)
        return notStarted("no local model loaded");

    const bool native = queuedSend.Protocol() == kToolProtocolNative;
    // Only the native protocol sends the tools as a JSON array; otherwise the string stays empty,
    // in the request and in the key.
    const std::string tools = native ? GetCachedToolsArrayJson() : std::string();
    const std::string systemPrompt = promptPrewarm.HasFixedSystemPrompt()
        ? promptPrewarm.FixedSystemPrompt(queuedSend.Protocol())
        : BuildAgentSystemPrompt(true);
    const std::string model = modelSwitcher->GetConversationModelForSave();
    // A context size of 0 or less means none is set, and 8192 is used.
    const int contextTokens = appState->GetCtxSize() > 0 ? appState->GetCtxSize() : 8192;

    // A throwaway history, so the real chat stays empty. It copies the chat's thinking setting,
    // and "." merely stands in for the user's first message.
    ChatHistory scratch;
    scratch.SetThinking(chatHistory->Settings().thinking);
    scratch.AddUserMessage(".", "", {});
    const std::string body =
        scratch.BuildChatRequestJson(model, true, systemPrompt, contextTokens, tools, native, true, false);
    const std::string stable = prompt_prewarm::StablePart(systemPrompt, model_rules::kWorkingContextMarker);
    const std::string protocolName = ToolProtocolName(queuedSend.Protocol());
    const std::string thinking = model_rules::ThinkingName(chatHistory->Settings().thinking);
    // The key changes with the model, protocol, thinking setting, stable prompt text or tools.
    // Moving from native to xml, for instance, changes the protocol name and empties the tools, so
    // the two get different inputs.
    const std::string key = prompt_prewarm::MakeKey(model, protocolName, thinking, stable, tools);
    std::string skipped;
    if (!modelService->PrewarmPromptPrefix(this, body, model_rules::kWorkingContextMarker, key, skipped))
        return notStarted(skipped);
    LogPrewarm(log, Poco::Message::PRIO_INFORMATION,
               "prewarm: queued (" + reason + ", " + protocolName + ", " + std::to_string(stable.size()) +
                   " stable system bytes) [key " + key + "]");
    return true;
}
