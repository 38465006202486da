// The wire list: the stored messages as they will be sent in one request. Shared by the request
// builder and the context-budget elision; lives only during one build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>

class ChatHistory;

struct WireMsg {
    std::string role;
    std::string content;
    // A "user" message holding a saved tool block ("[tool: ...").
    bool is_tool_block = false;
    std::string tool_call_id;
    Poco::JSON::Array::Ptr tool_calls;
    Poco::JSON::Array::Ptr responses_output;
    Poco::JSON::Array::Ptr attachments;
    bool send_attachment_images = false;
    Poco::JSON::Array::Ptr tool_images;
    bool send_tool_images = false;
};

// Shortens old tool traffic in `wire` when the estimate of `body` exceeds the context budget,
// keeping earlier shortenings (the sticky counts on `history`). True when `wire` changed.
bool ApplyContextElision(ChatHistory& history, std::vector<WireMsg>& wire, const std::string& body,
                         const std::string& model, int32_t context_tokens, bool native_tools);

// How many request bodies were written in this process (a build writes one, or two when the
// elision walk or the tool-call repair changed the wire list).
uint64_t RequestBodyWriteCount();

// The replacement text of an elided tool result: its header and command lines, a sentence on
// where the full result is (`spool_ref`, may be empty), the error summary and status line.
std::string BuildElidedToolResultText(const std::string& content, const std::string& spool_ref);
