// What a chat's requests remember between one build and the next: the shortening counts that
// keep consecutive requests alike, the spool references of shortened texts, the oldest messages
// left out, a request built ahead, and the last request's size for the meter and the calibration.
// The chat holds it privately and lends it to the steps of its own request build; what a build
// finds for its caller comes back in its BuiltRequest instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <Poco/JSON/Object.h>

#include "conversation/chat_message.h"

#include "conversation/left_out_prefix.h"

struct RequestWarmup;

// What the last request body consisted of; the byte names follow the columns of the chat's
// ctx_calibration.tsv.
struct RequestBreakdown {
    uint64_t req_bytes = 0;
    uint64_t system_bytes = 0;
    uint64_t tools_bytes = 0;
    uint64_t user_bytes = 0;
    uint64_t assistant_bytes = 0;
    uint64_t tool_result_bytes = 0;
    uint64_t image_bytes = 0;
    uint64_t reasoning_replay_bytes = 0;
    int32_t image_count = 0;
    // The image count was counted from a body rather than guessed from a log row.
    bool image_count_exact = true;
    int32_t message_count = 0;
    int32_t elided = 0;
    int32_t args_elided = 0;
    // Fingerprint of the system prompt and the tools: changes only when either changes.
    uint32_t prefix_hash = 0;
    bool cache_control = false;
    uint64_t history_bytes = 0;
    std::string model;
};

struct RequestMemory {
    // What the shortening walks count during a build.
    int32_t last_request_results_elided = 0;
    int32_t last_request_calls_shortened = 0;
    // How many of the oldest tool calls / results stay shortened in later requests.
    int32_t sticky_calls_shortened = 0;
    int32_t sticky_results_elided = 0;
    // Oldest messages left out of the last request because even shortened it did not fit, and
    // how many stay left out in later requests.
    int32_t last_request_messages_dropped = 0;
    int32_t sticky_messages_dropped = 0;
    // The last request held nothing older than its newest turn: leaving more out cannot help it.
    bool last_request_newest_turn_only = false;
    // Folder whose "Vars" receives spooled elided texts; empty means no spooling.
    std::string elision_spool_workspace;
    // Spool reference of each text already spooled, by the text's 64-bit hash.
    std::unordered_map<uint64_t, std::string> elision_spool_cache;
    // The same references for stored messages, found by the message itself so that the text of
    // a long result is not hashed again on every request. An entry holds its message, so no
    // other message can take its address, and the stored text it was made from.
    struct SpooledMessage {
        ChatMessage::Ptr message;
        const std::string* text = nullptr;
        size_t size = 0;
        std::string ref;
    };
    std::unordered_map<const ChatMessage*, SpooledMessage> elision_spool_by_message;
    // What the meter, the calibration and a refused request's handling read of the last request
    // after it went.
    uint64_t last_request_bytes = 0;
    std::string last_request_model;
    RequestBreakdown last_request_breakdown;
    // The last body carried the newest user message's image attachments as image parts.
    bool last_request_had_image_parts = false;
    // The oldest messages the requests have been leaving out, measured once (see
    // left_out_prefix.h). Forgetting it makes the next request walk every message again.
    LeftOutPrefix left_out_prefix;
    // A request built ahead on a copy of this chat, for the next one to take over; how many
    // requests this chat has built; whether the last one took such a request over.
    std::shared_ptr<RequestWarmup> pending_warmup;
    uint64_t requests_built = 0;
    bool last_request_built_ahead = false;
};
