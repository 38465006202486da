// The three events of a model request and the record that travels with its completion.
// Each is a vt::WorkerEvent whose extra long holds the request id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inference/worker_event.h"
#include "conversation/records/turn_stats.h"

// Text (EventText): the next piece of streamed text.
wxDECLARE_EVENT(wxEVT_ASSISTANT_DELTA, vt::WorkerEvent);
// Text: the whole reply; client object: an AssistantCompletePayload.
wxDECLARE_EVENT(wxEVT_ASSISTANT_COMPLETE, vt::WorkerEvent);
// Text: a message for the user.
wxDECLARE_EVENT(wxEVT_ASSISTANT_ERROR, vt::WorkerEvent);

// Client object of wxEVT_ASSISTANT_COMPLETE; the receiver detaches it from the event and owns it.
class AssistantCompletePayload : public wxClientData {
public:
    AssistantCompletePayload(std::string tool_calls_json, int64_t prompt_tokens,
                             int64_t completion_tokens, std::vector<std::string> images,
                             std::string responses_output);

    void SetStats(const TurnStats& stats) { this->stats = stats; }

    TurnStats stats;
    // Native tool calls as one compact JSON array text; empty when none.
    std::string tool_calls_json;
    int64_t prompt_tokens = -1;
    int64_t completion_tokens = -1;
    // Image URLs or data URLs the model produced, in arrival order, without duplicates.
    std::vector<std::string> images;
    // Responses output items as JSON text; empty for chat completions.
    std::string responses_output;
    // The whole reply as the event's text holds it, when the sender kept it here: the receiver
    // takes it over instead of copying the event's (megabytes of it) on its thread.
    std::optional<std::string> reply;
};

// A request event with UTF-8 `text` (scrubbed) and the request id.
vt::WorkerEvent* MakeRequestEvent(wxEventType type, const std::string& text, uint64_t request_id);

// UTF-8 text of a request event (its string converted, for an event made with one).
std::string EventText(const vt::WorkerEvent& event);

// The request id stored in a request event.
uint64_t EventRequestId(const vt::WorkerEvent& event);
