// A failed model request of a running turn: sent again after a short wait when the failure looks
// passing (at most twice in a row), otherwise the turn ends with a card saying what failed.
#include <Poco/Logger.h>

#include <algorithm>

#include "agent/agent_controller.h"
#include "agent/system_prompt.h"
#include "agent/transient_error.h"
#include "inference/http_error_text.h"

namespace {

constexpr int32_t kMaxTransientRetries = 2;
// The longest wait a provider's Retry-After is followed for; a longer one ends the turn with it.
constexpr int64_t kLongestRetryAfterSeconds = 120;

}  // namespace

bool AgentController::BeginTransientRetry(const std::string& message, int32_t& attempt, int64_t& delay_ms)
{
    attempt = 0;
    delay_ms = 0;
    if (!running_ || stop_requested_ || has_inflight_ || has_pending_approval_)
        return false;
    if (!vt_transient_error::IsTransient(message) || transient_retries_ >= kMaxTransientRetries)
        return false;
    const int64_t asked = vt_http_errors::RetryAfterInText(message);
    if (asked > kLongestRetryAfterSeconds)
        return false;
    attempt = ++transient_retries_;
    delay_ms = std::max<int64_t>(attempt == 1 ? 3000 : 10000, asked * 1000);
    retry_pending_ = true;
    ++loop_generation_;
    if (Poco::Logger* log = Logger())
        log->warning("Agent: transient model error, retry " + std::to_string(attempt) + " of " +
                     std::to_string(kMaxTransientRetries) + " in " + std::to_string(delay_ms) +
                     " ms: " + vt_transient_error::ShortForm(message, 400));
    return true;
}

void AgentController::ResumeAfterTransientRetry(uint64_t generation)
{
    if (!running_ || !retry_pending_ || generation != loop_generation_)
        return;
    retry_pending_ = false;
    ContinueLoop();
}

void AgentController::HandleAssistantError(const std::string& message)
{
    if (!running_)
        return;
    if (message != "repetition loop" && message != "Failed to start chat request" && !stop_requested_) {
        std::string shown = vt_transient_error::ShortForm(message, 300);
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '.'))
            shown.pop_back();
        // A request too long for the context says so in its own words: sending `continue` would
        // only repeat it.
        const bool tooLong = message.rfind(vt_http_errors::kContextTooLongText, 0) == 0;
        std::string text = tooLong ? shown + "." : "The model request failed: " + shown + ".";
        if (transient_retries_ > 0)
            text += " Automatic retries used: " + std::to_string(transient_retries_) + ".";
        text += tooLong ? std::string(" No tool from the failed reply ran. ") + kAgentContextAdvice
                        : " No tool from the failed reply ran. Send `continue` to resume from the last completed step.";
        EmitAndStoreAgentStatusCard("Agent Status", {"stopped", "model request failed"}, text, true);
    }
    EndLoop(AgentEndReason::kStreamError, "");
}
