// Error texts come from several servers and clients, so the tests are plain, case-blind
// substring tests: refusals first, then the status codes, then the wording of passing trouble.
#include "agent/transient_error.h"

#include <array>

#include "app/base/ascii_case.h"
#include "app/base/utf8_scrub.h"

namespace vt_transient_error {

namespace {

// Decides from an error message's wording whether a request may be repeated, and shortens messages
// to one line. IsTransient lowers the text once and takes it through the three tables in a fixed
// order, where the first hit settles the answer, so needles must be written in lower case. Each
// array's size must equal its number of entries: a spare slot would be an empty needle, which Has
// finds in every text.
constexpr std::array<std::string_view, 26> kNever = {
    "stopped this reply", "exceeded the maximum", "single line",       "not found",
    "context length",     "context_length",       "maximum context",   "too many tokens",
    "prompt is too long", "invalid_request",      "sign-in",           "sign in",
    "blocked by an account", "api key",           "unauthorized",      "forbidden",
    "insufficient",       "quota",                "usage limit",       "usage_limit",
    "limit_exceeded",     "not eligible",         "invalid json",      "malformed event",
    "failed to start chat request", "instead of a stream"};

constexpr std::array<std::string_view, 12> kStatus = {"408", "409", "425", "429", "500", "502",
                                                      "503", "504", "520", "522", "524", "529"};

constexpr std::array<std::string_view, 17> kPassing = {
    "network error", "connection reset", "connection aborted", "connection refused", "no message received",
    "timeout", "timed out", "stream ended unexpectedly", "stream ended before the server sent",
    "server returned an error mid-stream", "overloaded", "server_error", "internal server error", "bad gateway",
    "service unavailable", "temporarily unavailable", "rate limit"};

}  // namespace

bool Has(std::string_view text, std::string_view needle)
{
    return needle.empty() || text.find(needle) != std::string_view::npos;
}

bool IsTransient(std::string_view message)
{
    if (message.empty())
        return false;
    const std::string lower = vt_ascii::Lower(message);
    // Refusals go first because they can share a message with a retryable code: "API error (429):
    // quota exceeded" ends here as false.
    for (std::string_view n : kNever)
        if (Has(lower, n))
            return false;
    for (std::string_view code : kStatus)
        if (Has(lower, "api error (" + std::string(code)) || Has(lower, "(http " + std::string(code)))
            return true;
    // An API error whose code is not in kStatus stops here, so "API error (400): timeout" is not
    // retried for its wording.
    if (Has(lower, "api error ("))
        return false;
    for (std::string_view n : kPassing)
        if (Has(lower, n))
            return true;
    return Has(lower, "try again");
}

std::string ShortForm(std::string_view message, size_t limit)
{
    std::string_view line = message.substr(0, message.find('\n'));
    if (line.size() <= limit)
        return std::string(line);
    // The dots come on top of the limit: with a limit of 10 the result can be 13 bytes long.
    return std::string(line.substr(0, vt_utf8::CharBoundaryPrefix(line, limit))) + "...";
}

}  // namespace vt_transient_error
