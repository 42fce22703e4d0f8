#include "platform/system/SecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace reelwink {
namespace {

const SecretSchema kSchema = {
    "org.reelwink.Password",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
};

struct ObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashDeleter {
    void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct ValueDeleter {
    void operator()(SecretValue* p) const { secret_value_unref(p); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// A connection of our own per call, so that a change of session bus (tests) is honoured and
// nothing stays connected between the rare uses.
ServicePtr OpenService() {
    ErrorHolder e;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    return ServicePtr(service);
}

AttributesPtr Attributes(const std::string& name) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, const_cast<char*>("application"), g_strdup("reelwink"));
    g_hash_table_insert(table, const_cast<char*>("name"), g_strdup(name.c_str()));
    return AttributesPtr(table);
}

}  // namespace

TSecretStatus StoreSecret(const std::string& Name, const std::string& Value) {
    ServicePtr service = OpenService();
    if (!service) return TSecretStatus::Unavailable;
    ValuePtr value(secret_value_new(Value.data(), static_cast<gssize>(Value.size()), "text/plain"));
    std::string label = "Reelwink: " + Name;
    ErrorHolder e;
    gboolean ok = secret_service_store_sync(service.get(), &kSchema, Attributes(Name).get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                            &e.error);
    return ok ? TSecretStatus::Ok : TSecretStatus::Failed;
}

TSecretLookup LookupSecret(const std::string& Name) {
    ServicePtr service = OpenService();
    if (!service) return {TSecretStatus::Unavailable, {}};
    ErrorHolder e;
    ValuePtr value(secret_service_lookup_sync(service.get(), &kSchema, Attributes(Name).get(), nullptr, &e.error));
    if (e.error != nullptr) return {TSecretStatus::Failed, {}};
    if (!value) return {TSecretStatus::NotFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {TSecretStatus::Ok, std::string(bytes, length)};
}

TSecretStatus ClearSecret(const std::string& Name) {
    ServicePtr service = OpenService();
    if (!service) return TSecretStatus::Unavailable;
    ErrorHolder e;
    secret_service_clear_sync(service.get(), &kSchema, Attributes(Name).get(), nullptr, &e.error);
    return e.error == nullptr ? TSecretStatus::Ok : TSecretStatus::Failed;
}

}  // namespace reelwink
