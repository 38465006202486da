// Asking a provider which models it offers: the GET of "/v1/models" and the shapes its answer
// may take, OpenRouter's key check, a llama.cpp server's "/props" context probe, and the naming
// rules for model ids. Free of any window; the editor runs these on worker threads.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/fwd.h>

class ChatRequestControl;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchModelsResult {
    bool ok = false;
    int status = 0;     // HTTP status; 0 when no reply arrived
    std::string error;  // the reason when ok is false
    std::vector<std::string> ids;
    std::vector<std::string> names;  // one per id, only from the "models" shape
    bool key_confirmed = false;
    std::map<std::string, int> context_sizes;  // id -> context window in tokens
    std::string owner;                         // first "owned_by" of the "data" shape
    bool too_large = false;  // the answer went on past what is read of a model list
    bool timed_out = false;  // the server took the request but did not answer in time
    bool compressed = false;  // the answer came compressed, which is not read
};

// One GET of `url` read as a model list, or with `keyCheck` as the answer of a key check.
// Never throws.
FetchModelsResult FetchModelIds(const std::string& url, const std::string& headerName,
                                const std::string& headerValue, const HeaderList& extraHeaders, bool keyCheck,
                                int timeoutSeconds, std::shared_ptr<ChatRequestControl> control = nullptr);

// Reads a reply body (status 200) as a model list or key check; the part of FetchModelIds
// after the transfer.
void ParseModelListBody(const std::string& body, bool keyCheck, FetchModelsResult& result);

// The context size a llama.cpp server at `baseUrl` reports at "/props", or 0.
int FetchPropsContext(const std::string& baseUrl);

// The context size a model entry states, or 0 (null or not an object too).
int ContextFromModelEntry(const rapidjson::Value* entry);

// Replaces every occurrence of `secret` with "[redacted]", makes the text valid UTF-8 and cuts
// it to at most 900 bytes at a character boundary.
void RedactProbeError(std::string& text, const std::string& secret);

std::string PrettyNameFromId(const std::string& id);
bool IdLooksLikeImageModel(const std::string& id);

// The ordinary providers' fetch: OpenRouter's key check first (unless `noKey`), the model
// list, and for a keyless server that lists one unsized model its "/props" size. The key is
// removed from the error text.
struct ProviderFetchRequest {
    std::string base_url;
    std::string header_name;
    std::string header_value;
    HeaderList extra_headers;
    std::string key;
    bool no_key = false;
    // A slow server is waited for this long (its window says so after kSlowModelListWait); a
    // cancel of `control` ends the wait sooner.
    int timeout_seconds = 300;
    std::shared_ptr<ChatRequestControl> control;
};
// How long a model list may take before the window says the server is slow, still waiting.
inline constexpr std::chrono::milliseconds kSlowModelListWait{15000};
FetchModelsResult RunProviderFetch(const ProviderFetchRequest& request);

// What a failed model-list fetch from `baseUrl` means, in words a user can act on: the headline
// for the model column and the sentence for the status line (the server's own answer follows
// it; an empty sentence: the error says it all). Not for a rejected key or a server that never
// answered.
struct CatalogFailure {
    std::string headline;
    std::string explanation;
};
CatalogFailure ExplainCatalogFailure(const std::string& baseUrl, const FetchModelsResult& result);

// The ChatGPT plan's fetch: the OpenAI API's model list with the account's access token. A 401
// makes the account store forget that token, so the next request renews it.
FetchModelsResult RunPlanFetch(const std::string& accountId);
