// Where one model request goes and how: endpoint address and path, API flavour, authorisation,
// the model named in the body and a few properties of that model. A plain value record that
// the client and the worker each copy, so later changes never affect a running request.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How tool calls are exchanged with a target.
enum ToolProtocol : int32_t {
    kToolProtocolUnknown = 0,
    kToolProtocolXml = 1,
    kToolProtocolNative = 2,
};

struct InferenceTarget {
    // When non-empty the request must not be sent; the client reports exactly this text.
    std::string error;
    // Request URL = base_url + api_path (plain concatenation, no slash handling).
    std::string base_url;
    std::string api_path = "/v1/chat/completions";
    bool use_responses = false;
    // TLS or plain HTTP, whatever the URL's scheme says.
    bool use_https = false;
    // Sent only when both name and value are non-empty.
    std::string auth_header_name;
    std::string auth_header_value;
    // ChatGPT-plan account id; the worker fills the Bearer token just before sending.
    std::string chatgpt_account;
    // Sent after the authorisation header; pairs with an empty name are skipped.
    std::vector<std::pair<std::string, std::string>> extra_headers;
    bool is_local = true;
    int32_t tool_protocol = kToolProtocolUnknown;
    // Model id sent in the body; for the local server the model file path.
    std::string model;
    bool image_output = false;
    bool no_tools = false;
    // 0 "reasoning" object, 1 "reasoning_effort", 2 "chat_template_kwargs".
    int32_t reasoning_dialect = 0;
};
