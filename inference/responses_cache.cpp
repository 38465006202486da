// Parsing of the prompt-cache environment setting of Responses requests.
#include "inference/responses_cache.h"

#include <string>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace vt_responses {

namespace {

}  // namespace

// Walks the list comma by comma, with the tokens in any order: " NoKey, implicit" sets both flags.
// An empty token matches neither name, so doubled or trailing commas do no harm.
CacheExperiment ParseCacheExperiment(const char* value)
{
    CacheExperiment result;
    if (!value)
        return result;
    const std::string lower = vt_ascii::Lower(value);
    std::string_view rest(lower);
    while (true) {
        const size_t comma = rest.find(',');
        // Without a comma, npos makes substr take the whole remainder, which is the last token.
        const std::string_view token = TrimSpaceTabView(rest.substr(0, comma));
        if (token == "nokey")
            result.no_key = true;
        else if (token == "implicit")
            result.implicit = true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}

}  // namespace vt_responses
