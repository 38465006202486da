// Splitting of ID tokens (JSON Web Tokens) handed out by the provider's auth server.
#pragma once

#include <string>

namespace vt_chatgpt {

struct JwtParts {
    std::string header;         // decoded first part (JSON text)
    std::string payload;        // decoded second part (JSON text)
    std::string signing_input;  // the token up to, not including, its second "."
    std::string signature;      // decoded third part
};

// True when `token` has exactly two "." and all three parts decode (base64, either alphabet) to
// non-empty bytes.
bool SplitJwt(const std::string& token, JwtParts& parts);

}  // namespace vt_chatgpt
