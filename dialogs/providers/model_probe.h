// The model test's protocol: the chat-completions request bodies, one probe request and its
// verdict, and the whole test (a plain chat, then a tool round trip with a "ping" tool whose
// result carries a fixed marker the model must repeat). Free of any window; the editor runs
// RunModelTest on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "dialogs/providers/model_list_fetch.h"

// The token the ping tool returns and the model's final reply must contain.
extern const char* const kProbeEchoMarker;

struct ProbeOutcome {
    bool ok = false;
    int32_t status = 0;  // HTTP status; 0 when no reply arrived
    std::string error;
    std::shared_ptr<const rapidjson::Document> message;  // the assistant message as received
    std::string content;                                 // its "content" as text
    int64_t elapsed_ms = 0;
};

struct TestConnectionResult {
    std::string model_id;
    std::string reasoning_level;  // "auto", "none", "low", "medium" or "high"
    std::string tool_note;
    ProbeOutcome chat;
    ProbeOutcome tool;
    bool tool_attempted = false;
};

// One request body, written compactly with every object's members in byte order. With an
// assistant message (the answer to the first tool request) the body is the second tool request.
std::string BuildProbeBody(const std::string& modelId, bool withTool, const std::string& level,
                           const std::string& dialect, const rapidjson::Value* assistantMessage,
                           const std::string& callId);

// How long one request of the model test may take, answer included.
inline constexpr std::chrono::milliseconds kProbeTimeout{60000};

// One POST of `body` to `url`, judged as a chat completion. Never throws.
ProbeOutcome PostChatProbe(const std::string& url, const std::string& body, const std::string& headerName,
                           const std::string& headerValue, const HeaderList& extraHeaders,
                           std::chrono::milliseconds timeout = kProbeTimeout);

// The base joined with a chat path (empty: "/v1/chat/completions"); empty for an empty base.
std::string JoinEndpointUrl(std::string base, std::string path);

// The "id" of the answer's one valid ping call, or empty when the answer has none.
std::string ValidPingCallId(const rapidjson::Value* message);

struct ModelTestRequest {
    std::string url;
    std::string model_id;
    std::string header_name;
    std::string header_value;
    HeaderList extra_headers;
    std::string level;
    std::string dialect;
    bool tool_step = true;
    std::string tool_note;
    std::string key;  // removed from the error texts
    std::chrono::milliseconds timeout = kProbeTimeout;  // for each request
};

// The whole test: the chat step, then (when asked and the chat passed) both tool requests. The
// errors are redacted and cut; the messages and contents are dropped.
TestConnectionResult RunModelTest(const ModelTestRequest& request);
