// Starting, refusing and stopping model requests.
#include "inference/chat_client.h"

#include "inference/chat_events.h"

namespace {

// Runs one model request at a time and reports through events to the sink. `busy_` and `control_`
// are set together when a request begins and cleared together on failure, stop or reset. After the
// final event the owner must call ResetStreamingState, or further sends are refused.
constexpr char kNoServerAddress[] = "Selected AI connection has no server address. No request was sent.";

}  // namespace

ChatClient::ChatClient(wxEvtHandler* sink, vantorell_ui_event_post::WeakAlive alive)
    : sink_(sink), alive_(std::move(alive))
{
}

ChatClient::~ChatClient() { StopGeneration(); }

bool ChatClient::SendMessage(const InferenceTarget& target, std::string body, uint64_t request_id, BodyForm form)
{
    if (busy_)
        return false;
    busy_ = true;
    // Made anew for each request, because a cancelled mark is never cleared again.
    control_ = std::make_shared<ChatRequestControl>();

    if (!target.error.empty() || target.base_url.empty()) {
        const std::string text = target.error.empty() ? kNoServerAddress : target.error;
        // The client stays busy although no worker exists; the owner resets it on handling this
        // event, as after a real request.
        if (vantorell_ui_event_post::QueueIfAlive(
                sink_, alive_, MakeRequestEvent(wxEVT_ASSISTANT_ERROR, text, request_id)))
            return true;
        busy_ = false;
        control_.reset();
        return false;
    }

    auto worker = std::make_unique<ChatWorkerThread>(sink_, target, std::move(body), control_, alive_, request_id,
                                                     options_, form);
    // If the thread did not start, the unique_ptr still owns it and frees it.
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        busy_ = false;
        control_.reset();
        return false;
    }
    // A running detached thread deletes itself when its work ends.
    worker.release();
    return true;
}

bool ChatClient::SendMessage(const std::string& model, const std::string& base_url, const std::string& body,
                             uint64_t request_id)
{
    InferenceTarget target;
    target.base_url = base_url;
    target.model = model;
    return SendMessage(target, body, request_id);
}

void ChatClient::StopGeneration()
{
    if (!busy_ || !control_)
        return;
    // Must precede the reset, after which the client can no longer reach this request.
    control_->Cancel();
    control_.reset();
    busy_ = false;
}

void ChatClient::ResetStreamingState()
{
    busy_ = false;
    control_.reset();
}
