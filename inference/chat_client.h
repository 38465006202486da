// The object through which a window starts and stops model requests: at most one at a time,
// each on its own detached worker thread; the client never waits for a worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "inference/inference_target.h"
#include "app/base/ui_event_post.h"

class wxEvtHandler;

class ChatClient {
public:
    ChatClient(wxEvtHandler* sink, vantorell_ui_event_post::WeakAlive alive);
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Starts a request; true when a worker runs or an error event is on its way, false when
    // nothing was started (busy, or neither could happen). The body goes to the worker without
    // a copy. A chat-completions body is rewritten for a Responses target unless `form` says it
    // has that shape already.
    bool SendMessage(const InferenceTarget& target, std::string body, uint64_t request_id, BodyForm form = {});
    // The same with a default target that has only a model and a base URL.
    bool SendMessage(const std::string& model, const std::string& base_url, const std::string& body,
                     uint64_t request_id);

    // Stops the running request: no further event is posted for it.
    void StopGeneration();
    // Marks the client idle once the owner has handled the request's final event.
    void ResetStreamingState();

    bool IsBusy() const { return busy_; }

    // Time-outs, caps and clock of the workers started from now on.
    void SetWorkerOptions(ChatWorkerOptions options) { options_ = std::move(options); }

private:
    wxEvtHandler* sink_;
    vantorell_ui_event_post::WeakAlive alive_;
    std::shared_ptr<ChatRequestControl> control_;
    bool busy_ = false;
    ChatWorkerOptions options_;
};
