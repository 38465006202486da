// One request of a conversation: what the turn asks for (`TurnRequest`) and what building it
// gave (`BuiltRequest`): the body in its final form and what the build found on the way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/chat_history.h"
#include "conversation/request_warmup.h"

// An image the user attached to the message being sent, sent from memory: always when the
// message carries no saved image, and beside the saved ones when it could not be saved.
struct PendingImage {
    std::string mime;         // from the fixed table of image types
    // The attachment's data, in the standard Base64 alphabet only (the attachment manager takes
    // no other): it goes into the body as it stands. Must outlive the build.
    std::string_view base64;
    bool saved = false;       // it was written into the chat folder with the message
};

// The Responses connection's own shape of the body, written instead of the chat-completions one.
struct ResponsesForm {
    bool write = false;
    // A ChatGPT-plan account: the system prompt as "instructions", the tools in a namespace.
    bool chatgpt_plan = false;
    bool send_cache_key = true;
    // Ask for the provider's implicit prompt caching.
    bool implicit_cache = false;
};

struct TurnRequest {
    RequestShape shape;
    bool stream = true;
    // The newest user message's pending images, in the order they were attached.
    std::vector<PendingImage> pending_images;
    ResponsesForm responses;
};

struct BuiltRequest {
    std::string body;
    // The newest turn alone does not fit the context window: the request must not be sent. The
    // estimate of its size in tokens goes with it.
    bool too_large = false;
    uint64_t estimated_tokens = 0;
    // The oldest messages left out because even shortened they did not fit.
    int32_t messages_dropped = 0;
    int32_t results_elided = 0;
    int32_t calls_shortened = 0;
    // Pending images that could not be saved and went in beside the saved ones.
    int32_t unsaved_images_sent = 0;
    // A request built ahead on a copy of the chat was taken over.
    bool built_ahead = false;
    // The body is in the Responses shape the turn asked for. Not when the turn holds something
    // that connection may refuse: the chat-completions body goes for its converter to judge.
    bool responses_shape = false;
};
