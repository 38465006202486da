// The prompt-cache behaviour of Responses requests, chosen by the environment variable
// VANTORELL_RESPONSES_CACHE (comma-separated, case-insensitive tokens "nokey", "implicit").
#pragma once

namespace vt_responses {

struct CacheExperiment {
    bool no_key = false;    // "nokey": withhold the conversation's prompt_cache_key
    bool implicit = false;  // "implicit": ask for the provider's implicit caching mode
};

// value: the variable's text, or null when it is not set. Unknown tokens are ignored.
CacheExperiment ParseCacheExperiment(const char* value);

}  // namespace vt_responses
