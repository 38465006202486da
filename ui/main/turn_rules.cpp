// Window-free rules of a chat turn.
#include "ui/main/turn_rules.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "agent/transient_error.h"
#include "app/base/utf8_scrub.h"
#include "conversation/chat_request.h"
#include "inference/chat_worker.h"
#include "inference/http_error_text.h"
#include "inference/inference_target.h"
#include "inference/responses_cache.h"
#include "ui/main/completion_text.h"
#include "app/base/local_time.h"

namespace vt_turn {

ResponsesForm ResponsesFormFor(const InferenceTarget& target)
{
    ResponsesForm form;
    // Either the target's own flag or a Responses path is enough to choose this form.
    form.write = target.use_responses || ChatWorkerThread::IsResponsesPath(target.api_path);
    form.chatgpt_plan = !target.chatgpt_account.empty();
    // The variable is read again on each call; getenv yields null when it is unset, and that null
    // is passed on to the parser.
    const vt_responses::CacheExperiment cache =
        vt_responses::ParseCacheExperiment(std::getenv("VANTORELL_RESPONSES_CACHE"));
    form.send_cache_key = !cache.no_key;
    form.implicit_cache = cache.implicit;
    return form;
}

// The first matching rule wins, so the order carries meaning. A pending local model is settled
// completely before the service's state is looked at, and the conversation's own model is the last
// resort.
LoadPlan PlanModelLoad(const LoadFacts& f)
{
    if (f.queued)
        return LoadPlan::kAlreadyQueued;
    // Asking for the model that is loading already would stop and restart its load.
    if (!f.pending_local_model.empty() && f.pending_is_loading && f.target_is_local)
        return LoadPlan::kWaitForRunningLoad;
    // Once the switch is confirmed, the same facts fall through to the next rule and the pending
    // model is queued.
    if (!f.pending_local_model.empty() && f.pending_exists && f.other_window_busy_local && !f.switch_confirmed)
        return LoadPlan::kAskSwitch;
    // Every case with a pending model ends here, so the rules below may assume there is none.
    if (!f.pending_local_model.empty())
        return f.pending_exists ? LoadPlan::kQueueForPending : LoadPlan::kPendingMissing;
    // A service that never started a model, or whose load failed or server stopped, has nothing on
    // its way: the path it kept of a failed load is no load to wait for.
    const bool started = ModelServiceHasStartedModel(f.service_state);
    if (started && !f.service_model_path.empty() && f.target_is_local)
        return LoadPlan::kWaitForRunningLoad;
    // A started service gets here when the target is not local or no model path is known. A
    // session that does not use a local model stops here too, so the conversation's model is
    // considered only for local sessions.
    if (started || !f.session_uses_local)
        return LoadPlan::kStillLoading;
    if (!f.conversation_model.empty() && f.conversation_model_exists)
        return LoadPlan::kQueueForConversation;
    return LoadPlan::kNoModel;
}

std::string NoModelText(bool provider_usable)
{
    std::string text = "No model is loaded. Choose a model from the model pill, then send again.";
    if (!provider_usable)
        text += "\nTo use a hosted model, add an AI provider and its API key with File \u2192 AI Providers\u2026; "
                "to run one on this computer, download it with Settings \u2192 Download models.";
    return text;
}

namespace {

// The search is case-sensitive, which is why FailureMessage looks for both "Timeout" and
// "timeout".
bool Has(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

}  // namespace

std::string FailureMessage(const std::string& message, const std::string& model_display_name, bool loading,
                           bool* connection)
{
    // Cleared before any return, so the caller's flag is true only for a connection failure; the
    // pointer may be null.
    if (connection)
        *connection = false;
    const std::string shortForm = vt_transient_error::ShortForm(message, 160);
    // Tested before the time-out, so a message that mentions both is reported as a connection
    // failure and sets the flag.
    if (Has(message, "Connection refused") || Has(message, "Network error") || Has(message, "No connection") ||
        Has(message, "Connection reset") || Has(message, "Net Exception")) {
        if (connection)
            *connection = true;
        return "Connection to the model endpoint failed (" + shortForm + ")." +
               (loading ? "\nThe local server may still be loading the model — try again in a moment." : "");
    }
    if (Has(message, "Timeout") || Has(message, "timeout"))
        return "Request timed out (" + shortForm + ")." +
               (loading ? " The local model may still be loading — try again in a moment." : "");
    // Sentences written for the user already.
    if (message.rfind(vt_http_errors::kRefusedKeyText, 0) == 0 || message == vt_http_errors::kWebPageText ||
        message.rfind(vt_http_errors::kContextTooLongText, 0) == 0)
        return message;
    // The two parts may stand anywhere in the message, so this loose match comes after the more
    // specific ones.
    if (Has(message, "model") && Has(message, "not found"))
        return "Model \"" + model_display_name + "\" was not found. Open Settings to pick an available model.";
    return "Error: " + message;
}

std::string RetryNotice(const std::string& message, int64_t delay_ms, int32_t attempt)
{
    // The division drops the fraction: 2500 ms reads "2 s", and anything under a second reads "0
    // s".
    return "Model request failed (" + vt_transient_error::ShortForm(message, 160) + "). Retrying in " +
           std::to_string(delay_ms / 1000) + " s (attempt " + std::to_string(attempt) +
           " of 2). Press Stop to cancel.";
}

std::string LongToolStopQuestion(double elapsed_sec)
{
    // The fraction is cut off and minutes are not folded into hours: 3725.8 seconds become 3725
    // and are shown as 62:05.
    const long long whole = static_cast<long long>(elapsed_sec);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "A tool has been running for %lld:%02lld. Stop this tool and cancel the current turn?\n\n"
                  "Output already captured is kept. Files already written are not undone.\n\n"
                  "If this tool finishes while this dialog is open, this confirmation will not stop the next step.",
                  whole / 60, whole % 60);
    return buf;
}

std::string SessionContextHeader(std::time_t now, bool attachments_only)
{
    std::string when = VtLocalTimeText(now, "%A, %B %d, %Y, %I:%M %p");
    // A time that formats to nothing still leaves a complete sentence in the header.
    when = when.empty() ? "(unavailable)" : vt_utf8::Scrub(when);
    std::string header = "[Session context: current local date/time is " + when +
                         ". Dates are m/d/yyyy. Trust this over any internal assumption about today's date.";
    if (attachments_only)
        header += " The user sent the attached file(s) without typing a message; respond to them in the context "
                  "of this conversation.";
    // The bracket is added last so that the optional attachment sentence stays inside the header.
    return header + "]";
}

namespace {

const char* ProtocolLogName(int32_t protocol)
{
    switch (protocol) {
    case 2: return "native protocol";
    case 1: return "xml protocol";
    default: return "protocol unknown";
    }
}

}  // namespace

std::string RequestShapeLine(int32_t protocol, const std::string& body, size_t message_count)
{
    // A plain text search, not a parse. Quotes inside JSON strings are escaped, so a message that
    // quotes this key does not match.
    const bool tools = body.find("\"tools\":") != std::string::npos;
    return std::string("Request shape (") + ProtocolLogName(protocol) + "): tools=" + (tools ? "yes" : "no") +
           ", messages=" + std::to_string(message_count) + ", body=" + std::to_string(body.size()) + " bytes";
}

std::string OutboundProjectionLine(const std::string& api_path, int32_t protocol, const std::string& body)
{
    std::string line = "Outbound chat projection (target " + api_path + "; " + ProtocolLogName(protocol) + "): ";
    if (body.size() <= 2000)
        return line + body;
    // The cut moves to a character boundary, so a multi-byte character at byte 2000 is not split
    // and the logged part may be slightly shorter.
    return line + body.substr(0, vt_utf8::CharBoundaryPrefix(body, 2000)) + "...(truncated)";
}

bool IsBlank(std::string_view text)
{
    // An empty text has no such character either and counts as blank.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Estimates how many of the reply's tokens remain once its reasoning is left out. A reported
// reasoning count is subtracted exactly; without one, the share is estimated from byte sizes.
int64_t CarriedReplyTokens(int64_t completion_tokens, int64_t reasoning_tokens, const std::string& reply,
                           const std::string& tool_calls_json)
{
    if (completion_tokens <= 0)
        return 0;
    // 500 completion tokens with 120 for reasoning give 380. A reasoning count above the total
    // gives 0 rather than a negative number.
    if (reasoning_tokens > 0)
        return reasoning_tokens > completion_tokens ? 0 : completion_tokens - reasoning_tokens;
    const uint64_t visible = answer_receipts::StrippedThinkSize(reply);
    const uint64_t total = reply.size() + tool_calls_json.size();
    const uint64_t kept = visible + tool_calls_json.size();
    // Tool calls count as kept in full. With 100 tokens, an 800-byte reply of which 200 bytes are
    // visible, and 200 bytes of tool calls, 400 of 1000 bytes remain, giving 40 tokens. Adding 0.5
    // before floor rounds to the nearest whole number. The test for zero protects the division,
    // and when nothing was stripped the full count is returned below.
    if (total != 0 && kept < total)
        return static_cast<int64_t>(std::floor(static_cast<double>(completion_tokens) * static_cast<double>(kept) /
                                                   static_cast<double>(total) +
                                               0.5));
    return completion_tokens;
}

void KeepTurnStats(std::vector<TurnStats>& list, const TurnStats& stats)
{
    // Drops the oldest entries from the front, one more than the excess, to make room for the new
    // one. A full list loses one and a list two over the limit loses three, so the size ends
    // exactly at the limit.
    if (list.size() >= kMaxKeptTurnStats)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxKeptTurnStats + 1));
    list.push_back(stats);
}

bool HasTurnStatsWorthKeeping(const TurnStats& stats)
{
    // Zero counts as a measurement; only negative values are treated as absent.
    return stats.total_ms >= 0.0 || stats.prompt_tokens >= 0 || stats.server_timings;
}

}  // namespace vt_turn
