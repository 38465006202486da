// Turning an AI connection and a model id into an InferenceTarget: address and API path,
// authorisation, headers, tool protocol, reasoning dialect and the model's flags.
#include "inference/target_resolution.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "app/base/ascii_case.h"
#include "app/base/secrets_store.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_store.h"
#include "inference/endpoint_store.h"

namespace {

// Looks up a configured endpoint and works out where a request goes, how it is authorised and
// which API shape it uses. ResolveTarget splits early: ChatGPT sign-in gets a fixed origin and
// path, while other schemes pass the key checks, copy the endpoint's settings and let
// ResolveChatPath adjust the path. Both branches fill a local target that is moved out only on
// success, so a failure leaves the caller's target as it was and puts a sentence for the user in
// the error string.
constexpr int32_t kDialectOpenRouter = 0;
constexpr int32_t kDialectOpenAi = 1;
constexpr int32_t kDialectTemplate = 2;

// Drops one slash at most: "/v1/responses/" becomes "/v1/responses", and "/" becomes empty.
std::string WithoutTrailingSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// The match is exact and case-sensitive, so a path with a further prefix, such as
// "/api/v1/responses", does not count.
bool IsResponsesPath(const std::string& path)
{
    const std::string trimmed = WithoutTrailingSlash(path);
    return trimmed == "/v1/responses" || trimmed == "/responses";
}

// The host of a base URL, found by hand so that a URL without a scheme still yields one.
std::string HostOf(std::string url)
{
    const size_t scheme_end = url.find("://");
    if (scheme_end != std::string::npos)
        url.erase(0, scheme_end + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const size_t at = url.rfind('@');
    if (at != std::string::npos)
        url.erase(0, at + 1);
    // Without a colon rfind gives npos, and substr then keeps the whole string.
    url = url.substr(0, url.rfind(':'));
    return vt_ascii::Lower(url);
}

// Decided from the parsed, lower-cased scheme, so "HTTPS://" never sends the key in clear.
bool UsesHttps(const std::string& base_url)
{
    // A base URL without "://" counts as not HTTPS.
    const size_t scheme_end = base_url.find("://");
    return scheme_end != std::string::npos && vt_ascii::Lower(base_url.substr(0, scheme_end)) == "https";
}

// A recognised setting wins over the host; an empty or unknown one falls through to the host
// comparison at the end.
int32_t DialectFor(const EndpointStore::Endpoint& endpoint)
{
    const std::string dialect = vt_ascii::Lower(endpoint.reasoning_dialect);
    if (dialect == "openai")
        return kDialectOpenAi;
    if (dialect == "openrouter")
        return kDialectOpenRouter;
    if (dialect == "template")
        return kDialectTemplate;
    return HostOf(endpoint.base_url) == vt_chatgpt::kOpenAiApiHost ? kDialectOpenAi : kDialectOpenRouter;
}

// The result points into the endpoint's model list, so it is valid only while that list is
// unchanged. Null means the id is not listed, which callers must allow for.
const EndpointStore::Model* FindModel(const EndpointStore::Endpoint& endpoint, const std::string& model_id)
{
    for (const auto& model : endpoint.models)
        if (model.id == model_id)
            return &model;
    return nullptr;
}

}  // namespace

namespace vt_responses {

bool IsChatCompletionsOnlyModel(std::string model_id)
{
    model_id = vt_ascii::Lower(model_id);
    // A marker may stand anywhere in the id, so "gpt-4o-audio-preview" matches through "audio".
    for (const char* marker : {"audio", "search-preview", "realtime", "instruct"})
        if (model_id.find(marker) != std::string::npos)
            return true;
    return false;
}

std::string ResolveChatPath(const std::string& base_url, const std::string& chat_path, const std::string& model_id)
{
    // These cases need no look at the host, so they return before the URL is parsed.
    if (IsResponsesPath(chat_path) || model_id.empty() || IsChatCompletionsOnlyModel(model_id))
        return chat_path;
    try {
        // Poco throws on a malformed URL, and the catch below turns that into an unchanged path. A
        // URL without a scheme parses with an empty host, so its path stays unchanged as well.
        const Poco::URI uri(base_url);
        if (vt_ascii::Lower(uri.getHost()) != vt_chatgpt::kOpenAiApiHost)
            return chat_path;
    } catch (const Poco::Exception&) {
        return chat_path;
    }
    // Only these exact paths move, and the "/v1" prefix stays as configured: a path without it
    // gets "/responses", so a base URL that already ends in "/v1" does not get it twice.
    if (chat_path == "/v1/chat/completions" || chat_path == "/v1/chat/completions/")
        return "/v1/responses";
    if (chat_path == "/chat/completions" || chat_path == "/chat/completions/")
        return "/responses";
    return chat_path;
}

}  // namespace vt_responses

bool EndpointStore::ResolveTarget(const std::string& endpoint_id, const std::string& model_id,
                                  const SecretsStore& secrets, InferenceTarget& target, std::string& error) const
{
    const Endpoint* endpoint = FindEndpoint(endpoint_id);
    if (!endpoint) {
        error = "The AI provider '" + endpoint_id +
                "' isn't set up any more. Pick another model, or add the provider again in Settings -> Connections.";
        return false;
    }
    if (model_id.empty()) {
        error = "No model id given for endpoint '" + endpoint->display_name + "'.";
        return false;
    }
    // May be null: an unlisted model still resolves, with its flags read as false below.
    const Model* model = FindModel(*endpoint, model_id);
    InferenceTarget resolved;
    resolved.is_local = false;
    resolved.model = model_id;

    if (endpoint->auth_scheme == AuthScheme::kChatGpt) {
        vt_chatgpt::AccountSummary account;
        // The order matters: FindAccount fills the summary, so signed_in is read only after it has
        // succeeded.
        if (endpoint->chatgpt_account.empty() ||
            !vt_chatgpt::Auth::Get().FindAccount(endpoint->chatgpt_account, account) || !account.signed_in) {
            error = "'" + endpoint->display_name +
                    "' isn't signed in to ChatGPT. Open Settings -> Connections, edit it, and choose Continue with "
                    "ChatGPT.";
            return false;
        }
        if (!account.plan_use_allowed) {
            error = "ChatGPT plan use wasn't allowed when '" + endpoint->display_name +
                    "' was signed in. Edit it and choose Continue with ChatGPT again.";
            return false;
        }
        // The origin comes from a constant and the endpoint's own base URL is ignored, so editing
        // that URL cannot redirect plan requests.
        resolved.base_url = vt_chatgpt::kOpenAiApiOrigin;
        resolved.api_path = "/v1/responses";
        resolved.use_responses = true;
        resolved.use_https = true;
        // Only the header name is set here; the account id goes along in place of a key.
        resolved.auth_header_name = "Authorization";
        resolved.chatgpt_account = endpoint->chatgpt_account;
        resolved.tool_protocol = kToolProtocolNative;
        resolved.no_tools = model && model->no_tools;
        resolved.reasoning_dialect = kDialectOpenAi;
        target = std::move(resolved);
        return true;
    }

    std::string key;
    // Endpoints without authorisation skip the secrets store, so a missing key is no error for
    // them.
    if (endpoint->auth_scheme != AuthScheme::kNone) {
        key = secrets.GetSecret(endpoint->secret_provider, endpoint->secret_key);
        if (key.empty()) {
            error = "No API key for '" + endpoint->display_name + "'. Open Settings -> Connections, edit '" +
                    endpoint->display_name + "', and paste the key (saved as " + endpoint->secret_provider + "." +
                    endpoint->secret_key + ").";
            return false;
        }
        // This must pass before the key is put into the target: a key is tied to the address it
        // was saved for, and a changed base URL stops here.
        if (!secrets.MaySendKeyTo(endpoint->secret_provider, endpoint->secret_key, endpoint->base_url)) {
            error = "The saved key for '" + endpoint->display_name + "' was saved for another address. Open File " +
                    "\u203A AI Providers, edit '" + endpoint->display_name +
                    "', and confirm the key for this address or paste a new one.";
            return false;
        }
    }
    resolved.base_url = endpoint->base_url;
    resolved.api_path = endpoint->chat_path;
    resolved.use_https = UsesHttps(endpoint->base_url);
    if (endpoint->auth_scheme == AuthScheme::kBearer) {
        resolved.auth_header_name = "Authorization";
        resolved.auth_header_value = "Bearer " + key;
    } else if (endpoint->auth_scheme == AuthScheme::kXApiKey) {
        resolved.auth_header_name = "x-api-key";
        resolved.auth_header_value = key;
    }
    resolved.extra_headers = endpoint->extra_headers;
    resolved.tool_protocol = endpoint->protocol;
    resolved.reasoning_dialect = DialectFor(*endpoint);
    resolved.image_output = model && model->image_output;
    resolved.no_tools = model && model->no_tools;
    // Image-output models keep their configured path, even on the OpenAI host.
    if (!resolved.image_output)
        resolved.api_path = vt_responses::ResolveChatPath(resolved.base_url, resolved.api_path, model_id);
    // Tests the final path, so it covers both a configured Responses path and one just moved
    // there. It has to follow DialectFor, whose choice it overrides.
    if (IsResponsesPath(resolved.api_path)) {
        resolved.use_responses = true;
        resolved.reasoning_dialect = kDialectOpenAi;
    }
    target = std::move(resolved);
    return true;
}
