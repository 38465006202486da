// What happens to one finished model reply of a turn: a recovery note after an empty reply, the
// call of the reply handed to dispatch, a loop note when the reply only announced its next step
// or wrote its call inside leaked reasoning, or the end of the turn.
#include <Poco/Logger.h>

#include "agent/agent_controller.h"
#include "agent/announced_step.h"
#include "app/base/ascii_trim.h"
#include "conversation/records/think_strip.h"
#include "agent/tool_call_parser.h"
#include "conversation/chat_history.h"

namespace {

bool IsBlank(const std::string& text)
{
    return TrimAsciiView(text).empty();
}

// Sent by TrySendLoopNote. It tells the model outright that the call did not run, since its own
// reasoning may read as if it had.
const char* kLeakedCallNote =
    "[Vantorell loop note, not from the user] Your previous reply wrote a tool call inside your reasoning (before "
    "</think>), so it did NOT run and no tool result exists for it. Do not report it as done. If you still need it, "
    "emit the tool call now, outside your reasoning.";
// Offers both ways out, a final answer or a call, because the announced step may already be
// complete.
const char* kAnnouncedStepNote =
    "[Vantorell loop note, not from the user] Your previous reply described a next step but contained no tool call, "
    "so nothing ran. If every requested step is complete, give the final answer now. Otherwise call the tool for that "
    "step now.";

}  // namespace

// "15-1800 seconds", the range the shell tool accepts for a time-out.
std::string AgentShellTimeoutRangeText()
{
    return std::to_string(kShellTimeoutMinSeconds) + "-" + std::to_string(kShellTimeoutMaxSeconds) + " seconds";
}

// Text-protocol form of the shell time-out. "@timeout=60" on the first line and "dir" on the
// second give timeout_ms 60000 and the arguments "dir". A call without the prefix is left
// unchanged; a bad prefix makes the call invalid with an error that states the range.
void ApplyShellTimeoutPrefix(ToolInvocation& call)
{
    const size_t lf = call.args.find('\n');
    std::string_view first = std::string_view(call.args).substr(0, lf);
    // Lines may end in CR LF, and the search above stops at the LF.
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    first = TrimAsciiView(first);
    std::string_view value;
    // 9 and 17 are the lengths of the two prefixes. The "=" or "_" after "timeout" keeps them
    // apart, so the order of the tests does not matter.
    if (first.starts_with("@timeout="))
        value = first.substr(9);
    else if (first.starts_with("@timeout_seconds="))
        value = first.substr(17);
    else
        return;

    const std::string range_error =
        "shell @timeout must be followed by a command and use an integer from " + AgentShellTimeoutRangeText() + ".";
    // No line break means that no command follows the prefix.
    if (lf == std::string::npos) {
        call.valid = false;
        call.error = range_error;
        return;
    }
    value = TrimAsciiView(value);
    uint64_t seconds = 0;
    // Nine digits at most, so the sum cannot overflow before the range check. Signs and decimal
    // points fail the digit test, so "+60" and "1.5" are refused.
    bool ok = !value.empty() && value.size() <= 9;
    for (char c : value) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || seconds < kShellTimeoutMinSeconds || seconds > kShellTimeoutMaxSeconds) {
        call.valid = false;
        call.error = range_error;
        return;
    }
    call.timeout_ms = seconds * 1000;
    // `first` and `value` are views into call.args and must not be used after this assignment.
    call.args = TrimAsciiWhitespace(std::string_view(call.args).substr(lf + 1));
    // A line break followed by nothing but whitespace passes the earlier test, so the missing
    // command is caught here.
    if (call.args.empty()) {
        call.valid = false;
        call.error = "shell @timeout must be followed by a command.";
    }
}

// Sorts a finished reply: a stop request wins, then an empty or reasoning-only reply gets one
// recovery attempt, and anything else goes to the handler of the protocol used for the request.
bool AgentController::HandleAssistantComplete(const std::string& reply, const std::string& tool_calls_json)
{
    if (!running_)
        return false;
    if (stop_requested_) {
        EndLoop(AgentEndReason::kCancelled, "Agent stopped by user.");
        return true;
    }
    // The flag is read and cleared together: it covers just the reply that directly follows a note
    // and keeps that reply from triggering another.
    const bool note_just_sent = loop_note_just_sent_;
    loop_note_just_sent_ = false;

    const bool native = last_protocol_ == kToolProtocolNative;
    // Every tag and call marker starts with '<': found once, it spares each check below a read of
    // the reply up to it (a reply of megabytes is then read about once).
    const size_t first_tag = reply.find('<');
    bool reasoning_only = false;
    // Is any answer left outside the reasoning? (A reply without a reasoning tag strips to itself.)
    if (tool_calls_json.empty() && !IsBlank(reply)) {
        // A call inside leaked reasoning also strips to nothing, but it is left out here so that
        // TrySendLoopNote can tell the model about it.
        if (vt_think::StripsToBlank(reply, first_tag) &&
            !vt_announced_step::HasCallInsideLeakedReasoning(reply, first_tag)) {
            if (native) {
                reasoning_only = true;
            } else {
                // In the text protocol the call is part of the reply itself, so the reply is
                // parsed before it is judged empty. A malformed call counts as content too, as the
                // model should hear what was wrong with it.
                const ParsedAssistantResponse parsed = ParseAssistantResponse(reply, false, first_tag);
                reasoning_only = !parsed.has_call && parsed.malformed.empty();
            }
        }
    }

    if (tool_calls_json.empty() && (IsBlank(reply) || reasoning_only)) {
        // A blank message is taken out of the history before the loop continues or ends.
        if (history()->IsLastAssistantMessageBlank())
            history()->RemoveLastAssistantMessage();
        // The first empty reply raises the counter from 0 to 1 and asks again; a second one in a
        // row ends the loop. A usable reply in between resets the counter.
        if (empty_replies_in_row_ > 0) {
            ++empty_replies_in_row_;
            EndLoop(AgentEndReason::kStreamError,
                    reasoning_only ? "Agent stopped: the model replied with reasoning only and no answer or tool call "
                                     "twice in a row. Send `continue` to resume from the completed tool result."
                                   : "Agent stopped: the model returned an empty response twice in a row. Send "
                                     "`continue` to resume from the completed tool result.");
            return false;
        }
        ++empty_replies_in_row_;
        // Must be set before ContinueLoop, which starts the next step; the next usable reply
        // clears it.
        recovery_note_ =
            std::string("EMPTY ASSISTANT RESPONSE RECOVERY: The immediately previous agent continuation completed with "
                        "no prose and no tool call") +
            (reasoning_only ? " (it contained only reasoning, which the user cannot see). " : ". ") +
            "Continue the user's original task now. If the task is complete, provide a concise final answer; "
            "otherwise call the next necessary tool. Do not return another empty response.";
        ContinueLoop();
        return true;
    }

    // A usable reply ends any run of failures, so the counters and the note start afresh.
    empty_replies_in_row_ = 0;
    transient_retries_ = 0;
    recovery_note_.clear();
    if (native)
        return HandleNativeReply(reply, first_tag, tool_calls_json, note_just_sent);
    return HandleTextReply(reply, first_tag, tool_calls_json, note_just_sent);
}

// Removes the call's block, the half-open range from cut_begin to cut_end, from the stored
// assistant message. The offsets refer to `reply`, so it must be the same text that was parsed.
void AgentController::StoreReplyWithoutBlock(const std::string& reply, const ParsedAssistantResponse& parsed)
{
    // A placeholder is a message too, so "a placeholder or any message" is any message.
    ChatHistory* h = history();
    if (h->IsEmpty())
        return;
    // The block was the whole reply, so the message goes too instead of staying behind empty.
    if (parsed.cut_end - parsed.cut_begin == reply.size()) {
        h->RemoveLastAssistantMessage();
        return;
    }
    // The stored message normally holds the reply: the block is cut out where it is stored, so a
    // reply of megabytes is not copied.
    if (h->EraseFromLastAssistantMessage(reply, parsed.cut_begin, parsed.cut_end))
        return;
    // Used when the stored text could not be edited in place. For a reply of 100 bytes with the
    // block at 40 to 70, the first 40 and the last 30 bytes are kept.
    std::string text = reply.substr(0, parsed.cut_begin);
    text.append(reply, parsed.cut_end);
    h->UpdateLastAssistantMessage(std::move(text));
}

// Tries the outcomes in order: a parsed call, a malformed call, a loop note, the end of the turn.
// Structured calls are logged and ignored, because this protocol carries its call in the text.
bool AgentController::HandleTextReply(const std::string& reply, size_t first_tag, const std::string& tool_calls_json,
                                      bool note_just_sent)
{
    if (!tool_calls_json.empty()) {
        Poco::Logger* log = Logger();
        if (log && log->warning())
            log->warning("Text-protocol turn received structured tool_calls, which are ignored - possible "
                         "tool-protocol mismatch");
    }
    // The text without the block is taken from the reply, not copied by the parser.
    ParsedAssistantResponse parsed = ParseAssistantResponse(reply, false, first_tag);
    if (parsed.has_call) {
        StoreReplyWithoutBlock(reply, parsed);
        // The name is brought to its registered form first, otherwise the comparison with "shell"
        // could miss another spelling.
        UseRegisteredName(parsed.invocation);
        if (parsed.invocation.name == "shell")
            ApplyShellTimeoutPrefix(parsed.invocation);
        return DispatchAndContinue(std::move(parsed.invocation));
    }
    if (!parsed.malformed.empty()) {
        StoreReplyWithoutBlock(reply, parsed);
        // The first malformed block becomes a call without a name that carries the parser's
        // reason, so the model gets it back as a tool result.
        ToolInvocation malformed;
        malformed.raw = parsed.malformed.front().preview;
        malformed.error = parsed.malformed.front().reason;
        return DispatchAndContinue(std::move(malformed));
    }
    if (TrySendLoopNote(reply, first_tag, note_just_sent))
        return true;
    EndLoop(AgentEndReason::kNormal, "");
    return false;
}

// Sends the model on with a note instead of ending the turn. Two limits prevent an endless
// exchange: no note directly after another, and at most kLoopNoteCap in total. False means that
// the caller should end the turn.
bool AgentController::TrySendLoopNote(const std::string& reply, size_t first_tag, bool note_just_sent)
{
    if (note_just_sent || loop_notes_sent_ >= kLoopNoteCap)
        return false;
    // An announced step earns a note only after some tool work in this turn; before that, such
    // wording may be the answer itself. A leaked call needs no earlier work.
    const bool ran = steps_used_ > 0 || calls_dispatched_ > 0;
    const char* note = nullptr;
    if (vt_announced_step::HasCallInsideLeakedReasoning(reply, first_tag))
        note = kLeakedCallNote;
    else if (ran && vt_announced_step::LooksLikeAnnouncedNextStep(reply, first_tag))
        note = kAnnouncedStepNote;
    if (!note)
        return false;
    // Counter, flag and note are set before ContinueLoop, because the next step and its reply
    // depend on them.
    ++loop_notes_sent_;
    loop_note_just_sent_ = true;
    pending_loop_note_ = note;
    ContinueLoop();
    return true;
}

// With structured calls the reply goes to DispatchNativeToolCalls. Without them the turn ends
// unless a loop note applies.
bool AgentController::HandleNativeReply(const std::string& reply, size_t first_tag,
                                        const std::string& tool_calls_json, bool note_just_sent)
{
    if (tool_calls_json.empty()) {
        if (TrySendLoopNote(reply, first_tag, note_just_sent))
            return true;
        // Call markup in the text is not run in this protocol; it is just logged. The search
        // starts at the first "<", since the marker cannot occur earlier.
        if (first_tag != std::string::npos && reply.find("<tool_call", first_tag) != std::string::npos) {
            Poco::Logger* log = Logger();
            if (log && log->warning())
                log->warning("Native turn ended with no structured tool_calls but the response text contains "
                             "<tool_call - possible tool-protocol mismatch");
        }
        EndLoop(AgentEndReason::kNormal, "");
        return false;
    }
    return DispatchNativeToolCalls(reply, tool_calls_json);
}
