// The window-free rules of a chat turn: how Send gets a model loaded, the texts of failures,
// retries and questions, the session-context header, the reply tokens carried into the next
// request and the window's bounded list of reply statistics.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records/turn_stats.h"
#include "server/model_service_change.h"

struct InferenceTarget;
struct ResponsesForm;

namespace vt_turn {

// ----- The body's shape -----

// The shape a request's body takes for `target`: a Responses connection (by its setting or its
// path) gets that connection's own, written directly rather than rewritten by its worker, with
// the plan's form and the prompt-cache choices of VANTORELL_RESPONSES_CACHE (read on every call).
ResponsesForm ResponsesFormFor(const InferenceTarget& target);

// ----- Send while the model is not ready -----

// What the window knows when a message cannot be sent yet.
struct LoadFacts {
    bool queued = false;
    std::string pending_local_model;
    bool pending_exists = false;
    bool other_window_busy_local = false;
    // The user already agreed to interrupt the other window.
    bool switch_confirmed = false;
    // The model service's loaded or loading local model path.
    std::string service_model_path;
    bool target_is_local = false;
    // The pending local model is the very one the service is loading now.
    bool pending_is_loading = false;
    // The model service's last published state.
    ModelServiceChange service_state = Snapshot;
    bool session_uses_local = true;
    std::string conversation_model;
    bool conversation_model_exists = false;
};

enum class LoadPlan {
    kAlreadyQueued,      // notice: still loading, will send when ready
    kAskSwitch,          // ask before interrupting another window, then plan again
    kQueueForPending,    // queue for the pending local model and load it
    kPendingMissing,     // the saved model file is gone
    kWaitForRunningLoad, // queue behind the load that already runs
    kStillLoading,       // "Server is still loading the model."
    kQueueForConversation,
    kNoModel,            // NoModelText
};

LoadPlan PlanModelLoad(const LoadFacts& facts);

// What Send says when no model is loaded and none is on its way; where no AI provider can answer
// either (none listed, or each still needs its key), it says how to add one.
std::string NoModelText(bool provider_usable);

// ----- Texts -----

// The failure message shown for a request error (plain chat); `connection` is set for the class
// that also turns the status dot to not ready.
// The hint that the model may still be loading is given only while the local server is loading
// (`loading`): a server that was ready and stopped is reported by the model service instead.
std::string FailureMessage(const std::string& message, const std::string& model_display_name, bool loading,
                           bool* connection);

// "Model request failed (...). Retrying in 3 s (attempt 1 of 2). Press Stop to cancel."
std::string RetryNotice(const std::string& message, int64_t delay_ms, int32_t attempt);

// The question asked before stopping a tool that ran for `elapsed_sec` seconds.
std::string LongToolStopQuestion(double elapsed_sec);

// "[Session context: current local date/time is ...]" for `now` in the local time zone.
std::string SessionContextHeader(std::time_t now, bool attachments_only);

// "Request shape (native protocol): tools=yes, messages=3, body=120 bytes"
std::string RequestShapeLine(int32_t protocol, const std::string& body, size_t message_count);
// The debug line of the outbound body, cut to 2000 bytes on a character boundary.
std::string OutboundProjectionLine(const std::string& api_path, int32_t protocol, const std::string& body);

// ----- Reply accounting -----

// Only space, tab, carriage return and line feed (or nothing).
bool IsBlank(std::string_view text);

// The reply tokens that count against the next request: the completion tokens without the
// reasoning ones, or scaled by how much of the reply survives think-block removal.
int64_t CarriedReplyTokens(int64_t completion_tokens, int64_t reasoning_tokens, const std::string& reply,
                           const std::string& tool_calls_json);

inline constexpr size_t kMaxKeptTurnStats = 1000;
// Appends, dropping the oldest entry first when the list is full.
void KeepTurnStats(std::vector<TurnStats>& list, const TurnStats& stats);

// The statistics are worth keeping: a total time, a prompt token count or server timings.
bool HasTurnStatsWorthKeeping(const TurnStats& stats);

}  // namespace vt_turn
