// Parsing of the prompt-cache environment setting of Responses requests.
#include "inference/responses_cache.h"

#include <string>
#include <string_view>

#include "app/base/ascii_case.h"

namespace vt_responses {

namespace {

// Spaces and tabs only, not the ASCII trim: any other byte in a token of the variable keeps it
// from naming an experiment.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

CacheExperiment ParseCacheExperiment(const char* value)
{
    CacheExperiment result;
    if (!value)
        return result;
    const std::string lower = vt_ascii::Lower(value);
    std::string_view rest(lower);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view token = TrimBlanks(rest.substr(0, comma));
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
