// The starting records of new AI providers, the hosts they name, and how an existing record's
// address maps back to one of them.
#pragma once

#include <string>

#include "inference/endpoint_store.h"

namespace vt_providers {

// The preset numbers, as the editor's preset buttons number them.
enum Preset : int { kPresetOpenAI = 0, kPresetOpenRouter = 1, kPresetCustom = 2, kPresetChatGpt = 3, kPresetLocal = 4 };

inline constexpr const char* kOpenAIHost = "api.openai.com";
inline constexpr const char* kOpenRouterHost = "openrouter.ai";
inline constexpr const char* kOpenAIBaseUrl = "https://api.openai.com";
inline constexpr const char* kOpenRouterBaseUrl = "https://openrouter.ai/api";
// Sent to OpenRouter as the referring site.
inline constexpr const char* kVendorSiteUrl = "https://vantorell.invalid";

// The lower-cased host of a base URL: scheme, user information, port and path removed.
std::string HostOfUrl(const std::string& url);

// A base URL with trailing "/" removed while it is 9 or more bytes long, so "https://" and
// "http:///" keep theirs, and without a last "/v1": requests add "/v1/..." themselves, and many
// servers document their address with it.
std::string NormalizeBaseUrl(std::string url);

// True when the path of `url` ends in "/v1" (a trailing "/" aside).
bool EndsWithVersion(std::string url);

// The chat path requests use with the base URL as typed: "/v1/chat/completions" when empty, with
// a leading "/", and with the "/v1" the normalized base lost when the path lacks one.
std::string RequestChatPath(const std::string& typedBase, std::string path);

// True when a resolved chat path, less one trailing "/", is the Responses path.
bool IsResponsesPath(std::string path);

}  // namespace vt_providers

// A provider record as preset `number` starts it (any other number: the plain defaults).
EndpointStore::Endpoint MakeProviderPreset(int number);

// The preset an existing record belongs to, from its address and key type.
int DetectProviderPreset(const std::string& baseUrl, EndpointStore::AuthScheme auth);
