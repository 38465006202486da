// Completions of the executors a handler started (grep, shell) and the wait tool, which the loop
// runs itself: each becomes the result of the call in flight, shown, stored and fed back.
#include <charconv>

#include "agent/agent_controller.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_registry.h"
#include "tools/core/wait_executor.h"
#include "tools/files/tool_grep.h"
#include "tools/files/tool_results.h"
#include "tools/shell_web/cmd_result.h"
#include "app/base/ascii_trim.h"

namespace {

// Both bounds are inclusive and also appear in the error text of StartWaitTool, so the model reads
// the same limits ParseWaitArgs enforces.
constexpr int32_t kWaitMinSeconds = 15;
constexpr int32_t kWaitMaxSeconds = 600;

// Tests these four characters directly, so the split between seconds and reason does not depend on
// the locale.
bool IsWaitBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Two decimals below 10 s, none from 10 s.
std::string WaitElapsedChip(double seconds)
{
    // The conversion may use at most 63 characters, which leaves a place for the trailing 's' even
    // if to_chars runs out of room, since it then returns the end of the range it was given.
    char text[64];
    // The precision is chosen before rounding: 3.456 gives "3.46s" and 12.4 gives "12s", but 9.999
    // is still below 10 and gives "10.00s".
    const auto end = std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed,
                                   seconds < 10.0 ? 2 : 0).ptr;
    *end = 's';
    return std::string(text, end + 1);
}

}  // namespace

// Fills only the fields common to all executor results; the caller adds chips, output and error. A
// tool the router does not know still gets a usable card, with the fallback icon and the call's
// own name, or "Tool" when that is empty.
ToolInvocationResult AgentController::BaseAsyncResult(const ToolInvocation& call) const
{
    ToolInvocationResult r;
    const ToolSpec* spec = Router().Find(call.name);
    r.tool_kind = call.name;
    r.raw_call = call.raw;
    r.icon = spec && !spec->icon.empty() ? spec->icon : "\xE2\x9A\xA0";
    r.title = spec && !spec->display_title.empty() ? spec->display_title : (call.name.empty() ? "Tool" : call.name);
    return r;
}

// Matching by name lets a completion that no longer belongs to the turn be ignored: on false
// neither the members nor the two output arguments are touched.
bool AgentController::ClaimInflight(const char* tool, ToolInvocation& call, ToolContext& context)
{
    if (!running_ || !has_inflight_ || inflight_invocation_.name != tool)
        return false;
    // The call leaves the members before its result is processed, because feeding the result back
    // can start the next call, which stores itself in the same members. Clearing has_inflight_
    // also makes a second completion of the same call return false.
    call = std::move(inflight_invocation_);
    context = std::move(inflight_context_);
    inflight_invocation_ = {};
    inflight_context_ = {};
    has_inflight_ = false;
    return true;
}

bool AgentController::HandleGrepComplete(const GrepResult& grep)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight("grep", call, context))
        return false;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.command_echo = grep.command_echo;
    r.chips = grep.chips;
    r.output = grep.body;
    r.error = grep.error;
    r.output_language = grep.body_language;
    // A stop requested while grep ran counts as a cancellation even if the search itself finished,
    // so the turn ends here instead of going back to the model.
    return FinishAsyncToolResult(call, r, grep.cancelled || stop_requested_, true);
}

bool AgentController::HandleCmdComplete(const CmdResult& cmd)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight("shell", call, context))
        return false;
    ToolInvocationResult r = BaseAsyncResult(call);
    // The outcome chips come first; "truncated" and the background note are appended after them,
    // so their order on the card is fixed.
    r.chips = ProcessOutcomeChips(cmd.cancelled, cmd.timed_out, cmd.exit_code, cmd.seconds);
    if (cmd.truncated)
        r.chips.push_back("truncated");
    // One chip at most is added for stopped background processes; build_helpers_cleaned only
    // selects its wording and has no effect when background_stopped is false.
    if (cmd.background_stopped)
        r.chips.push_back(cmd.build_helpers_cleaned ? "build helpers cleaned" : "background stopped");
    r.command_echo = cmd.command;
    r.output = cmd.stdout;
    // FinishAsyncToolResult takes a non-empty error as a failed call when it resolves the
    // signature, so text on stderr has that effect as well as being shown.
    r.error = cmd.stderr;
    r.output_language = "bash";
    r.presented_files = cmd.presented_files;
    return FinishAsyncToolResult(call, r, cmd.cancelled || stop_requested_, true);
}

bool AgentController::FailInflight(const char* tool, const std::string& message)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight(tool, call, context))
        return false;
    // The signature is resolved as failed with no output before the result is fed back, since
    // feeding it can already lead to the next call. The launch error is passed as not counting
    // toward the step cap.
    ResolveToolSignatureOutcome(call, true, "");
    FeedResultAndIterate(MakeAsyncLaunchErrorResult(call, message), false);
    return true;
}

bool AgentController::HandleCmdError(const std::string& message)
{
    return FailInflight("shell", message);
}

// Splits at the first blank after the number: "30 check build" gives 30 and "check build", and
// "30" alone gives an empty reason. "30s", "+30" and "-30" are refused, because every character up
// to that blank must be a digit.
bool AgentController::ParseWaitArgs(const std::string& text, int32_t& seconds, std::string& reason)
{
    // The outputs are reset first and written again only after all checks pass, so a refused text
    // cannot leave a half-parsed value behind.
    seconds = 0;
    reason.clear();
    size_t at = 0;
    while (at < text.size() && IsWaitBlank(text[at]))
        ++at;
    size_t end = at;
    int64_t value = 0;
    while (end < text.size() && !IsWaitBlank(text[end])) {
        const char c = text[end];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Stopping here keeps a long run of digits from overflowing: value is at most 100000
        // before each multiplication, so it never exceeds 1000009. The real upper limit is checked
        // after the loop.
        if (value >= 100001)
            return false;
        ++end;
    }
    // end == at means that no digit was found, as with empty or blank text. 15 and 600 pass, 14
    // and 601 do not.
    if (end == at || value < kWaitMinSeconds || value > kWaitMaxSeconds)
        return false;
    seconds = static_cast<int32_t>(value);
    reason = TrimAsciiWhitespace(std::string_view(text).substr(end));
    return true;
}

// The checks run from cheapest to final: arguments, then budget, then the timer itself. Each
// refusal resolves the signature as failed and feeds an error the model can read, without using a
// tool step. Only a started timer leaves a call in flight, which HandleWaitComplete later claims.
bool AgentController::StartWaitTool(const ToolInvocation& call, const ToolContext& context)
{
    int32_t seconds = 0;
    std::string reason;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.tool_kind = "wait";
    r.command_echo = tool_approval::CommandEcho(call);
    if (!ParseWaitArgs(call.args, seconds, reason)) {
        ResolveToolSignatureOutcome(call, true, "");
        r.chips = {"error"};
        r.error = "wait args must be '<seconds> [reason]' with seconds " + std::to_string(kWaitMinSeconds) + "-" +
                  std::to_string(kWaitMaxSeconds) + ".";
        FeedResultAndIterate(r, false);
        return true;
    }
    // A request equal to the remainder is allowed. With a budget of 1800 and 1700 used, 100
    // seconds pass and 120 are blocked.
    const int32_t remaining = wait_budget_seconds_ - wait_seconds_used_;
    if (seconds > remaining) {
        ResolveToolSignatureOutcome(call, true, "");
        r.chips = {"blocked", "wait budget"};
        r.error = "Wait budget exhausted for this turn (" + std::to_string(wait_seconds_used_) + "s used of " +
                  std::to_string(wait_budget_seconds_) + "s; " + std::to_string(remaining < 0 ? 0 : remaining) +
                  "s remaining, " + std::to_string(seconds) +
                  "s requested). Do not call wait again this turn. Report the current status of the monitored work "
                  "from the evidence you already have, tell the user it is still in progress, and suggest they ask "
                  "you to check again later.";
        FeedResultAndIterate(r, false);
        return true;
    }
    // A missing timer and one that refuses to start are treated alike; neither has been charged to
    // the budget at this point.
    if (!executors_.wait || !executors_.wait->Start(seconds, reason)) {
        ResolveToolSignatureOutcome(call, true, "");
        FeedResultAndIterate(MakeAsyncLaunchErrorResult(call, "The wait timer is unavailable or already running."),
                             false);
        return true;
    }
    // The full requested time is charged as soon as the timer runs, and HandleWaitComplete does
    // not give back the rest of a wait that was cut short.
    wait_seconds_used_ += seconds;
    // The call must be recorded as in flight before the completion is handled, or ClaimInflight
    // would refuse it and the turn would not continue.
    inflight_invocation_ = call;
    inflight_context_ = context;
    has_inflight_ = true;
    EmitPendingToolBlock(call, context);
    return true;
}

bool AgentController::HandleWaitComplete(const WaitResult& wait)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight("wait", call, context))
        return false;
    // Computed once, because the chip, the budget text, the signature history and the way the turn
    // ends must all agree.
    const bool cancelled = wait.cancelled || stop_requested_;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.tool_kind = "wait";
    r.command_echo = tool_approval::CommandEcho(call);
    r.chips = {cancelled ? "cancelled" : "waited", WaitElapsedChip(wait.elapsed_seconds)};
    r.output = "Waited " + std::to_string(wait.seconds) + " seconds";
    if (!wait.reason.empty())
        r.output += " (" + wait.reason + ")";
    r.output += ".";
    if (!cancelled) {
        r.output += " Wait budget this turn: " + std::to_string(wait_seconds_used_) + "s used of " +
                    std::to_string(wait_budget_seconds_) +
                    "s. Run ONE status check now; if the work is still in progress, you may wait again.";
        // After a full wait, repeating the same status check is expected, so the earlier
        // signatures are dropped and the next check is not compared with those made before the
        // wait.
        signature_history_.clear();
    }
    return FinishAsyncToolResult(call, r, cancelled, false);
}
