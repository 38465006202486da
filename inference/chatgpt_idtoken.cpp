// The ID-token check: split the token, check its header, find its signing key in the provider's
// key set (downloaded at most once a minute for unknown keys). This platform has no RSA signature
// check, so a token whose key is found still fails.
#include "inference/chatgpt_idtoken.h"

#include <Poco/JSON/Object.h>

#include "app/base/base64url.h"
#include "inference/chatgpt_authserver.h"
#include "inference/chatgpt_errors.h"
#include "inference/chatgpt_store.h"

namespace vt_chatgpt {
namespace {

constexpr int64_t kJwksMinAgeSeconds = 60;

bool DecodePart(const std::string& text, std::string& out)
{
    const auto bytes = Base64DecodeAnyAlphabet(text);
    if (!bytes)
        return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}

// The first RSA key whose "kid" equals `kid` (a key without "kid" matches an empty one).
Poco::JSON::Object::Ptr FindJwk(const AuthImpl& impl, const std::string& kid)
{
    if (!impl.jwks_keys)
        return nullptr;
    for (size_t i = 0; i < impl.jwks_keys->size(); ++i) {
        const auto key = impl.jwks_keys->getObject(static_cast<unsigned>(i));
        if (key && OptString(key, "kid") == kid && OptString(key, "kty") == "RSA")
            return key;
    }
    return nullptr;
}

// Downloads the key set into the cache; false with `error` set when it fails.
bool DownloadKeys(AuthImpl& impl, std::string& error)
{
    const HttpResult answer = HttpCall("GET", impl.auth_base + "/.well-known/jwks.json", "", "", {}, kAuthBodyCap);
    if (answer.status != 200) {
        const std::string reason = answer.status == 0 ? answer.error : "HTTP " + std::to_string(answer.status);
        error = "OpenAI's signing keys could not be downloaded (" + reason + ")";
        return false;
    }
    const auto object = ParseObject(answer.body);
    Poco::JSON::Array::Ptr keys;
    try {
        if (object)
            keys = object->getArray("keys");
    } catch (...) {
        keys = nullptr;
    }
    if (!keys) {
        error = "OpenAI's signing key list was malformed";
        return false;
    }
    impl.jwks_keys = keys;
    impl.jwks_fetched_at = impl.now();
    return true;
}

}  // namespace

bool SplitJwt(const std::string& token, JwtParts& parts)
{
    const size_t first = token.find('.');
    if (first == std::string::npos || first + 1 == token.size())
        return false;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return false;
    JwtParts out;
    out.signing_input = token.substr(0, second);
    if (!DecodePart(token.substr(0, first), out.header) ||
        !DecodePart(token.substr(first + 1, second - first - 1), out.payload) ||
        !DecodePart(token.substr(second + 1), out.signature))
        return false;
    if (out.header.empty() || out.payload.empty() || out.signature.empty())
        return false;
    parts = std::move(out);
    return true;
}

bool VerifyIdToken(AuthImpl& impl, const std::string& id_token, std::string& error)
{
    JwtParts parts;
    if (!SplitJwt(id_token, parts)) {
        error = "the ID token is malformed";
        return false;
    }
    const auto header = ParseObject(parts.header);
    if (!header || OptString(header, "alg") != "RS256") {
        error = "the ID token uses an unexpected signature algorithm";
        return false;
    }
    const std::string kid = OptString(header, "kid");
    {
        std::lock_guard<std::mutex> lock(impl.jwks_mutex);
        if (!FindJwk(impl, kid)) {
            if (impl.jwks_keys && impl.now() - impl.jwks_fetched_at < kJwksMinAgeSeconds) {
                error = "the ID token was signed with an unknown key";
                return false;
            }
            if (!DownloadKeys(impl, error))
                return false;
            if (!FindJwk(impl, kid)) {
                error = "the ID token was signed with an unknown key";
                return false;
            }
        }
    }
    // No RSA signature check exists on this platform, so no ID token is ever accepted.
    error = "the ID token signature did not verify";
    return false;
}

}  // namespace vt_chatgpt
