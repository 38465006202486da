// Stored value forms of the API-key store and the entry, listing and environment operations
// built on them.
#include "app/base/secrets_values.h"

#include <Poco/Logger.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <cstdlib>
#include <set>

#include "app/base/ascii_case.h"
#include "app/base/json_write.h"
#include "app/base/secrets_cipher.h"
#include "app/base/secrets_store.h"
#include "app/base/ascii_trim.h"

namespace vt_secrets {
namespace {

// Values in providers_ are JSON text, and a reader tells the two forms apart by trying a decoder
// and taking an empty optional as a no. The setters clean up their input and write one of the
// forms. Lookups, the listing and the environment snapshot decode the text again on each call, so
// a reference follows the variable's present value. None of these functions calls Save, so a
// change reaches the file only when the caller saves.
Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var v = parser.parse(text);
    if (v.type() != typeid(Poco::JSON::Object::Ptr))
        return nullptr;
    return v.extract<Poco::JSON::Object::Ptr>();
}

}  // namespace

std::string StripOneMatchingQuotePair(std::string_view text)
{
    std::string_view s = TrimAsciiView(text);
    // The length check keeps a lone quote from matching itself as both ends. Only the outer pair
    // goes: "'k'" in double quotes gives 'k' with its single quotes.
    if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\''))
        s = TrimAsciiView(s.substr(1, s.size() - 2));
    return std::string(s);
}

std::string NormalizeEnvRefName(std::string_view text)
{
    std::string s = StripOneMatchingQuotePair(text);
    std::string_view v = s;
    // The order matters: quotes come off first, then one prefix, then the percent signs, so
    // "$env:%HOME%" in quotes gives HOME.
    if (vt_ascii::StartsWithNoCase(v, "$env:"))
        v.remove_prefix(5);
    else if (vt_ascii::StartsWithNoCase(v, "env:"))
        v.remove_prefix(4);
    v = TrimAsciiView(v);
    if (v.size() >= 2 && v.front() == '%' && v.back() == '%')
        v = TrimAsciiView(v.substr(1, v.size() - 2));
    return std::string(v);
}

std::string EnvNameComponent(std::string_view text)
{
    std::string out;
    bool pendingSeparator = false;
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            // A run of other characters is only remembered here and written as "_" when the next
            // letter or digit arrives, so leading and trailing runs vanish: "open-ai (v2)" gives
            // OPEN_AI_V2. Bytes of non-ASCII letters count as separators.
            pendingSeparator = !out.empty();
            continue;
        }
        if (pendingSeparator)
            out += '_';
        pendingSeparator = false;
        out += vt_ascii::Upper(c);
    }
    return out;
}

std::optional<std::string> TryDecodeJsonStringLiteral(const std::string& stored)
{
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"')
        return std::nullopt;
    try {
        // ParseObject accepts only an object at the top level, so the bare literal is wrapped in
        // one; the parser then resolves its escapes.
        Poco::JSON::Object::Ptr obj = ParseObject("{\"value\":" + stored + "}");
        if (!obj)
            return std::nullopt;
        Poco::Dynamic::Var v = obj->get("value");
        if (!v.isString())
            return std::nullopt;
        return v.extract<std::string>();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> TryParseEnvRefJson(const std::string& stored)
{
    try {
        Poco::JSON::Object::Ptr obj = ParseObject(stored);
        if (!obj || !obj->has("$env"))
            return std::nullopt;
        // The name is normalised on reading too, so a stored "%FOO%" still yields FOO.
        std::string name = NormalizeEnvRefName(obj->get("$env").convert<std::string>());
        if (name.empty())
            return std::nullopt;
        return name;
    } catch (...) {
        // Text that does not parse throws; it is reported as "not a reference", so callers can
        // probe any stored value.
        return std::nullopt;
    }
}

std::string EnvRefJson(const std::string& name) { return "{\"$env\":" + vt_json::Quoted(name) + "}"; }

}  // namespace vt_secrets

using namespace vt_secrets;

namespace {
// The same text for every literal, so a listing reveals neither the secret nor its length.
constexpr const char* kHiddenValue = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                                     "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
}  // namespace

bool SecretsStore::HasSecret(const std::string& provider, const std::string& key) const
{
    auto p = providers_.find(provider);
    return p != providers_.end() && p->second.count(key) > 0;
}

bool SecretsStore::TryGetSecretEntry(const std::string& provider, const std::string& key, SecretEntry& entry) const
{
    // Reset first, so a caller that gets false never sees a value left from an earlier lookup.
    entry = SecretEntry{};
    auto p = providers_.find(provider);
    if (p == providers_.end())
        return false;
    auto k = p->second.find(key);
    if (k == p->second.end())
        return false;
    if (auto name = TryParseEnvRefJson(k->second)) {
        entry.kind = 1;
        entry.value = *name;
        return true;
    }
    if (auto literal = TryDecodeJsonStringLiteral(k->second)) {
        entry.value = *literal;
        return true;
    }
    // The key exists but its text is in neither form, so this can be false where HasSecret is
    // true.
    return false;
}

std::string SecretsStore::GetSecret(const std::string& provider, const std::string& key) const
{
    auto p = providers_.find(provider);
    if (p == providers_.end())
        return {};
    auto k = p->second.find(key);
    if (k == p->second.end())
        return {};
    if (auto literal = TryDecodeJsonStringLiteral(k->second))
        return *literal;
    if (auto name = TryParseEnvRefJson(k->second)) {
        // An unset variable gives an empty string, which callers cannot tell from a missing key;
        // the null check is needed because a string cannot be built from a null pointer.
        const char* value = std::getenv(name->c_str());
        return value ? value : "";
    }
    return {};
}

void SecretsStore::SetSecret(const std::string& provider, const std::string& key, const std::string& value)
{
    std::string stripped = StripOneMatchingQuotePair(value);
    std::string& slot = providers_[provider][key];
    // The old secret is wiped before the assignment, which may release or only partly overwrite
    // its buffer. An empty new value is still stored, so HasSecret stays true; RemoveSecret is
    // what deletes a key.
    Wipe(slot);
    slot = vt_json::Quoted(stripped);
    Wipe(stripped);
}

void SecretsStore::SetSecretEnvRef(const std::string& provider, const std::string& key, const std::string& envName)
{
    std::string& slot = providers_[provider][key];
    Wipe(slot);
    slot = EnvRefJson(NormalizeEnvRefName(envName));
}

void SecretsStore::RemoveSecret(const std::string& provider, const std::string& key)
{
    // Done before the early return, so the recorded addresses are handled even when no value is
    // stored.
    SetKeyHosts(provider, key, {});
    auto p = providers_.find(provider);
    if (p == providers_.end())
        return;
    auto k = p->second.find(key);
    if (k != p->second.end()) {
        Wipe(k->second);
        p->second.erase(k);
    }
    // A provider left without keys is dropped, so the map keeps no empty entry for it.
    if (p->second.empty())
        providers_.erase(p);
}

std::vector<SecretsStore::ConnectionRow> SecretsStore::ListConnections() const
{
    std::vector<ConnectionRow> rows;
    for (const auto& [provider, keys] : providers_) {
        for (const auto& [key, stored] : keys) {
            ConnectionRow row{provider, key, false, kHiddenValue};
            // The variable itself is not looked up, so a reference is listed alike whether or not
            // it is set.
            if (auto name = TryParseEnvRefJson(stored)) {
                row.isEnvRef = true;
                row.display = "$env:" + *name;
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<SecretsStore::EnvInjection> SecretsStore::BuildEnvInjectionSnapshot() const
{
    std::vector<EnvInjection> out;
    std::set<std::string> seen;
    for (const auto& [provider, keys] : providers_) {
        for (const auto& entry : keys) {
            const std::string& key = entry.first;
            std::string value = GetSecret(provider, key);
            // Checked before the name is claimed below, so an unset reference does not block a
            // later key that maps to the same name.
            if (value.empty())
                continue;
            std::string providerPart = EnvNameComponent(provider);
            std::string keyPart = EnvNameComponent(key);
            if (providerPart.empty() || keyPart.empty()) {
                Wipe(value);
                continue;
            }
            std::string name = providerPart + "_" + keyPart;
            // Different pairs can map to one name: "open-ai" and "open_ai", each with key "key",
            // both give OPEN_AI_KEY. The first in map order wins, here "open-ai", since "-" sorts
            // before "_".
            if (!seen.insert(name).second) {
                Wipe(value);
                Poco::Logger::get("Vantorell").warning("SecretsStore: duplicate injected env var '" + name +
                                                       "' from " + provider + "." + key + " skipped.");
                continue;
            }
            out.push_back(EnvInjection{provider, std::move(name), std::move(value)});
        }
    }
    return out;
}
