// The small HTTP client of the ChatGPT-plan account store: one blocking call to the provider's
// auth server (status and capped body, failures as status 0), form posts and OAuth error answers.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vt_chatgpt {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    int status = 0;     // 0 when no answer was obtained
    std::string body;   // possibly cut just past the cap
    std::string error;  // why no answer came; empty when status is not 0
};

inline constexpr size_t kAuthBodyCap = 1048576;

// Never throws for network, TLS or URL failures: they come back as status 0 with the reason.
HttpResult HttpCall(const std::string& method, const std::string& url, const std::string& content_type,
                    const std::string& body, const FormFields& headers, size_t body_cap);

// POST of `fields` as "application/x-www-form-urlencoded".
HttpResult PostForm(const std::string& url, const FormFields& fields);

// name=value pairs, percent-encoded, joined with "&".
std::string BuildQuery(const FormFields& pairs);

// Keeps ASCII letters, digits and - . _ ~; every other byte becomes %XX (upper-case hex).
std::string PercentEncode(const std::string& text);

// The code and description of an OAuth error answer ("error" as a text or as an object);
// both empty when the body is not a JSON object. The description is cut to 300 bytes.
void ReadOAuthError(const std::string& body, std::string& code, std::string& description);

}  // namespace vt_chatgpt
