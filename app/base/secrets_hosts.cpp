// Where each stored key may be sent (the addresses it was saved for, kept beside the keys in the
// encrypted payload so that a key typed for one server never goes to another) and what protects it.
#include "app/base/secrets_store.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/json_write.h"
#include "app/base/secrets_backend.h"

// Ties stored keys to the servers they may be sent to, as "host:port" strings in keyHosts_ by
// provider and key. SetKeyHosts fills the map, MaySendKeyTo reduces a request's address with
// KeyHostOfUrl and looks it up, and KeyHostsJson and LoadKeyHosts carry the map through the saved
// payload. The lookup compares plain text, so recorded hosts must have the form KeyHostOfUrl
// gives.
std::string SecretsStore::ProtectionNotice() const { return secrets_backend::KeyProtectionNotice(backend_); }

std::string SecretsStore::KeyHostOfUrl(const std::string& url)
{
    try {
        const Poco::URI uri(url);
        const std::string scheme = vt_ascii::Lower(uri.getScheme());
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty())
            return {};
        return vt_ascii::Lower(uri.getHost()) + ":" + std::to_string(uri.getPort());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> SecretsStore::KeyHosts(const std::string& provider, const std::string& key) const
{
    auto p = keyHosts_.find(provider);
    if (p == keyHosts_.end())
        return {};
    auto k = p->second.find(key);
    return k == p->second.end() ? std::vector<std::string>{} : k->second;
}

void SecretsStore::SetKeyHosts(const std::string& provider, const std::string& key, std::vector<std::string> hosts)
{
    // An empty list removes the entry, and a provider left without entries goes with it, so no
    // empty inner map stays behind.
    if (hosts.empty()) {
        auto p = keyHosts_.find(provider);
        if (p != keyHosts_.end() && p->second.erase(key) && p->second.empty())
            keyHosts_.erase(p);
        return;
    }
    keyHosts_[provider][key] = std::move(hosts);
}

bool SecretsStore::MaySendKeyTo(const std::string& provider, const std::string& key, const std::string& url) const
{
    const std::vector<std::string> hosts = KeyHosts(provider, key);
    // A key without recorded hosts is not restricted.
    if (hosts.empty())
        return true;
    const std::string host = KeyHostOfUrl(url);
    return !host.empty() && std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::string SecretsStore::KeyHostsJson() const
{
    std::string out;
    for (const auto& [provider, keys] : keyHosts_) {
        std::string entries;
        for (const auto& [key, hosts] : keys) {
            // Hosts recorded for a key that is no longer stored are left out of the file.
            if (!HasSecret(provider, key))
                continue;
            std::string list;
            for (const std::string& host : hosts)
                list += (list.empty() ? "" : ", ") + vt_json::Quoted(host);
            entries += (entries.empty() ? "\n      " : ",\n      ") + vt_json::Quoted(key) + ": [" + list + "]";
        }
        if (!entries.empty())
            out += (out.empty() ? "\n    " : ",\n    ") + vt_json::Quoted(provider) + ": {" + entries + "\n    }";
    }
    // Starts with a comma because BuildPayloadText appends it right after the "providers" object;
    // with nothing to write it is empty and the JSON stays valid.
    return out.empty() ? std::string() : ",\n  \"key_hosts\": {" + out + "\n  }";
}

void SecretsStore::LoadKeyHosts(const Poco::Dynamic::Var& section)
{
    if (section.type() != typeid(Poco::JSON::Object::Ptr))
        return;
    // Load has cleared the map before this call, so it ends up with just the entries read here.
    for (const auto& [provider, keysVar] : *section.extract<Poco::JSON::Object::Ptr>()) {
        if (keysVar.type() != typeid(Poco::JSON::Object::Ptr))
            continue;
        for (const auto& [key, listVar] : *keysVar.extract<Poco::JSON::Object::Ptr>()) {
            if (listVar.type() != typeid(Poco::JSON::Array::Ptr))
                continue;
            std::vector<std::string> hosts;
            for (const Poco::Dynamic::Var& host : *listVar.extract<Poco::JSON::Array::Ptr>())
                if (host.isString())
                    hosts.push_back(host.extract<std::string>());
            SetKeyHosts(provider, key, std::move(hosts));
        }
    }
}
