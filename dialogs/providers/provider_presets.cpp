/*
 * Brings typed addresses into the form requests are built from, and converts between preset
 * numbers and provider records. NormalizeBaseUrl takes a last "/v1" off the base and
 * RequestChatPath puts it on the path, so the latter must be given the address as typed, not the
 * normalized one. Both rely on EndsWithVersion to agree on when that applies.
 */
#include "dialogs/providers/provider_presets.h"

#include "app/base/ascii_case.h"

namespace vt_providers {

std::string NormalizeBaseUrl(std::string url)
{
    while (url.size() >= 9 && url.back() == '/')
        url.pop_back();
    if (EndsWithVersion(url)) {
        url.resize(url.size() - 3);
        // Removing the version can expose more slashes: a path "/api//v1/" becomes "/api//v1",
        // then "/api/", then "/api".
        while (url.size() >= 9 && url.back() == '/')
            url.pop_back();
    }
    return url;
}

std::string RequestChatPath(const std::string& typedBase, std::string path)
{
    // With a typed base ending in "/v1", "chat/completions" becomes "/chat/completions" and then
    // "/v1/chat/completions"; a path already starting with "/v1/" is not given a second one.
    if (path.empty())
        path = "/v1/chat/completions";
    else if (path.front() != '/')
        path.insert(path.begin(), '/');
    // The "/v1" the base URL lost belongs in front of a path that does not bring its own.
    if (EndsWithVersion(typedBase) && path.rfind("/v1/", 0) != 0)
        path = "/v1" + path;
    return path;
}

bool EndsWithVersion(std::string url)
{
    while (url.size() >= 9 && url.back() == '/')
        url.pop_back();
    // The path is searched for behind "://", so a host named "v1" is not mistaken for the version.
    // An address without a scheme gives false.
    const size_t scheme = url.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    return path != std::string::npos && url.size() >= path + 3 && url.size() - 3 >= path &&
           vt_ascii::Lower(url.substr(url.size() - 3)) == "/v1";
}

bool IsResponsesPath(std::string path)
{
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path == "/responses" || path == "/v1/responses";
}

std::string HostOfUrl(const std::string& url)
{
    std::string rest = url;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    // The path goes before the user information is looked for, so an "@" inside a path or query is
    // not taken for its end.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // A bracketed IPv6 host holds colons of its own, so it ends at "]" and not at the port's
    // colon: "[::1]:8080" gives "::1".
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        rest = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        rest = rest.substr(0, colon);
    }
    return vt_ascii::Lower(rest);
}

}  // namespace vt_providers

EndpointStore::Endpoint MakeProviderPreset(int number)
{
    using namespace vt_providers;
    // These values hold for each preset unless its case overrides them; kPresetCustom has no case
    // and keeps them, with no id, name or address set here.
    EndpointStore::Endpoint e;
    e.chat_path = "/v1/chat/completions";
    e.auth_scheme = EndpointStore::AuthScheme::kBearer;
    e.secret_key = "api_key";
    e.protocol = kToolProtocolNative;
    switch (number) {
    case kPresetOpenAI:
        e.id = "openai";
        e.display_name = "OpenAI";
        e.base_url = kOpenAIBaseUrl;
        e.secret_provider = "openai";
        break;
    case kPresetOpenRouter:
        e.id = "openrouter";
        e.display_name = "OpenRouter";
        e.base_url = kOpenRouterBaseUrl;
        e.secret_provider = "openrouter";
        e.extra_headers = {{"HTTP-Referer", kVendorSiteUrl}, {"X-Title", "Vantorell"}};
        break;
    case kPresetChatGpt:
        e.id = "chatgpt";
        e.display_name = "ChatGPT plan";
        e.base_url = kOpenAIBaseUrl;
        e.chat_path = "/v1/responses";
        e.auth_scheme = EndpointStore::AuthScheme::kChatGpt;
        e.secret_provider = "chatgpt";
        e.secret_key = "account";
        break;
    case kPresetLocal:
        e.id = "local_server";
        e.display_name = "Local server";
        e.base_url = "http://127.0.0.1:8080";
        e.auth_scheme = EndpointStore::AuthScheme::kNone;
        e.secret_provider = "local";
        e.reasoning_dialect = "openai";
        break;
    default:
        break;
    }
    return e;
}

int DetectProviderPreset(const std::string& baseUrl, EndpointStore::AuthScheme auth)
{
    using namespace vt_providers;
    const std::string host = HostOfUrl(baseUrl);
    if (host == kOpenAIHost)
        return kPresetOpenAI;
    if (host == kOpenRouterHost)
        return kPresetOpenRouter;
    // A loopback host counts as the local preset only without a key; with another key type it is
    // custom. The port plays no part.
    if (auth == EndpointStore::AuthScheme::kNone && (host == "127.0.0.1" || host == "localhost" || host == "::1"))
        return kPresetLocal;
    return kPresetCustom;
}
