// The first request of a long chat walks every message to learn which of the oldest ones it
// leaves out; the requests after it start past them. A chat that opens has that walk done once
// on a worker, on a copy that shares its messages: the next request built with the same shape,
// on the same messages, takes over what the walk learned and starts past the left-out messages
// too. It is then the request after an earlier one, whose sticky counts hold (see
// chat_elision.cpp). A request of another shape, or a chat changed meanwhile, walks everything as
// before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "conversation/chat_history.h"

// What a request is built with, beside the chat itself.
struct RequestShape {
    std::string model;
    std::string system_prompt;
    int32_t context_tokens = 0;
    std::string tools_json;
    bool native_tools = false;
    bool agent_mode = false;
    bool image_output = false;

    bool operator==(const RequestShape&) const = default;
};

// The chat's own settings a request is built with.
struct RequestState {
    int32_t thinking = 0;
    int32_t reasoning_dialect = 0;
    bool responses_api = false;
    std::string spool_workspace;
    std::string calibration_model;
    double calibration_value = 0.0;
    std::string file_path;
    std::string working_folder;
    std::string loop_note;

    static RequestState Of(const ChatHistory& history);
    bool operator==(const RequestState&) const = default;
};

// What a built request leaves on its chat for the next one.
struct RequestWarmup {
    // What the walk was built with: anything else may leave out other messages.
    RequestShape shape;
    RequestState state;
    // Requests the chat had built when it was copied: one built since then knows better.
    uint64_t requests_built = 0;

    LeftOutPrefix prefix;
    int32_t sticky_calls_shortened = 0;
    int32_t sticky_results_elided = 0;
    int32_t sticky_messages_dropped = 0;
    std::unordered_map<uint64_t, std::string> spool_cache;
    std::unordered_map<const ChatMessage*, RequestMemory::SpooledMessage> spool_by_message;
};

namespace request_warmup {

// True when a chat this long makes its first request walk long enough to be felt.
bool WorthWarming(const ChatHistory& history);

// The chat calls these with its own request memory (ChatHistory::WarmUpRequest, AcceptWarmup and
// its request build).

// Builds the request `shape` makes of `copy` (a copy of the chat, sharing its messages; `memory`
// is the copy's) and answers what it leaves for the next request; null when it leaves nothing out.
// Runs on any thread while nothing else changes `copy`; the shared messages are only read.
std::shared_ptr<RequestWarmup> Warm(ChatHistory& copy, RequestMemory& memory, const RequestShape& shape);

// Hands a warm-up to its chat when the chat still starts with the messages it leaves out and has
// built no request since it was copied; true when taken.
bool Offer(const ChatHistory& history, RequestMemory& memory, std::shared_ptr<RequestWarmup> warmup);

// Called by a request that is being built: when the chat holds a warm-up of this shape and its
// state, the chat takes over what the warm-up learned, moving it out (true). The warm-up is spent
// either way.
bool TakeOver(const ChatHistory& history, RequestMemory& memory, const RequestShape& shape);

}  // namespace request_warmup
