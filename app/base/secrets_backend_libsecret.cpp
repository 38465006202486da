// The keychain layer over the freedesktop Secret Service (GNOME Keyring, KWallet) via libsecret:
// items of one schema with the attributes "service" = "Vantorell" and "account".
#include <cstdlib>
#include <libsecret/secret.h>

#include "app/base/secrets_backend.h"

namespace secrets_backend {
namespace {

const SecretSchema* Schema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vantorell.Secret";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Frees a GError on scope exit and says whether one was set.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    explicit operator bool() const { return error != nullptr; }
};

class SecretServiceBackend final : public Backend {
public:
    std::string Describe() const override { return "Secret Service"; }

protected:
    bool DoSet(const std::string& account, const Bytes& bytes) override
    {
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                              static_cast<gssize>(bytes.size()), "application/octet-stream");
        std::string label = std::string(kServiceName) + ": " + account;
        ErrorHolder err;
        // Storing an item with the same attributes replaces the old one in place.
        gboolean ok = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &err.error, "service", kServiceName, "account",
                                                        account.c_str(), nullptr);
        secret_value_unref(value);
        return ok && !err;
    }
    std::optional<Bytes> DoGet(const std::string& account) override
    {
        ErrorHolder err;
        SecretValue* value = secret_password_lookup_binary_sync(Schema(), nullptr, &err.error, "service",
                                                                kServiceName, "account", account.c_str(), nullptr);
        if (!value)
            return std::nullopt;
        gsize size = 0;
        const gchar* data = secret_value_get(value, &size);
        Bytes bytes(data, data + size);
        secret_value_unref(value);
        return bytes;
    }
    bool DoDelete(const std::string& account) override
    {
        ErrorHolder err;
        secret_password_clear_sync(Schema(), nullptr, &err.error, "service", kServiceName, "account",
                                   account.c_str(), nullptr);
        return !err;
    }
    std::vector<std::string> DoListKeys() override
    {
        std::vector<std::string> keys;
        ErrorHolder err;
        GList* items = secret_password_search_sync(Schema(), SECRET_SEARCH_ALL, nullptr, &err.error, "service",
                                                   kServiceName, nullptr);
        for (GList* l = items; l; l = l->next) {
            GHashTable* attrs = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(l->data));
            if (!attrs)
                continue;
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account")))
                keys.emplace_back(account);
            g_hash_table_unref(attrs);
        }
        g_list_free_full(items, g_object_unref);
        return keys;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeSecretServiceBackend()
{
    // Without a session bus libsecret would try to autolaunch one; never start a bus ourselves.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return nullptr;
    ErrorHolder err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
    if (!service)
        return nullptr;
    // A keyring answers when it has a default collection to store into; creating one would
    // prompt the user, so without it the file store is used instead.
    ErrorHolder aliasErr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         &aliasErr.error);
    g_object_unref(service);
    if (!collection)
        return nullptr;
    g_object_unref(collection);
    return std::make_unique<SecretServiceBackend>();
}

}  // namespace secrets_backend
