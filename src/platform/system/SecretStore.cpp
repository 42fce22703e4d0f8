/*
 * Stores, looks up and clears named secrets in the desktop's Secret Service through libsecret,
 * keyed by a fixed application attribute and the caller's name. Each public call goes through
 * WithService. WithService first checks that a session bus exists, then, under one process-wide
 * mutex, reuses the kept connection or opens a new one when the bus address changed, and runs the
 * operation on it. Outcomes map to TSecretStatus: Unavailable without bus or service, Failed on a
 * GError, NotFound for an absent lookup.
 */
#include "platform/system/SecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace reelwink {
namespace {

// Secrets are matched on two string attributes; the entry with a null name ends the list.
const SecretSchema kSchema = {
    "org.reelwink.Password",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Frees any GError a libsecret call left behind when the holder goes out of scope.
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

// Whether a session bus is there to ask. GLib would otherwise start a bus of its own through
// dbus-launch (and the bus a keyring daemon), which outlive the program.
bool HasSessionBus() {
    // A non-empty address counts without being checked; otherwise the bus socket under
    // XDG_RUNTIME_DIR must exist.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The connection kept for the run: opening one costs a key exchange with the service, too much
// for every lookup. It is opened anew when the session bus changes (tests start their own).
struct TKeptService {
    std::mutex Lock;
    std::string Bus;
    ServicePtr Service;
};

TKeptService& Kept() {
    static auto* kept = new TKeptService;  // never destroyed: a call may come during exit
    return *kept;
}

// Runs Use with the kept connection under its lock; Unavailable when no service answers.
template <typename F>
auto WithService(F&& Use, decltype(Use(std::declval<SecretService*>())) Unavailable) {
    // Checked before taking the lock, so a process without a bus never opens a connection.
    if (!HasSessionBus()) return Unavailable;
    TKeptService& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.Lock);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string bus = address != nullptr ? address : "";
    // The bus address keys the connection; when the bus was found only through XDG_RUNTIME_DIR,
    // the key is the empty text.
    if (!kept.Service || kept.Bus != bus) {
        kept.Service.reset();
        ErrorHolder e;
        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                          nullptr, &e.error);
        // A failed open leaves no kept connection, so the next call tries again.
        if (service == nullptr) return Unavailable;
        kept.Service.reset(service);
        kept.Bus = bus;
    }
    // Use runs while the lock is held, so all secret calls in the process take turns on the one
    // connection.
    return Use(kept.Service.get());
}

AttributesPtr Attributes(const std::string& name) {
    // Keys are string literals and are not freed; values are copies released with g_free when the
    // table goes.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, const_cast<char*>("application"), g_strdup("reelwink"));
    g_hash_table_insert(table, const_cast<char*>("name"), g_strdup(name.c_str()));
    return AttributesPtr(table);
}

}  // namespace

TSecretStatus StoreSecret(const std::string& Name, const std::string& Value) {
    return WithService(
        [&](SecretService* service) {
            // The value is passed with its size, so bytes after an embedded NUL are kept.
            ValuePtr value(secret_value_new(Value.data(), static_cast<gssize>(Value.size()), "text/plain"));
            std::string label = "Reelwink: " + Name;
            ErrorHolder e;
            // The temporary attributes table lives until this call returns and is released after
            // it. The secret goes into the default collection, labelled with a fixed prefix before
            // Name.
            gboolean ok = secret_service_store_sync(service, &kSchema, Attributes(Name).get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), nullptr, &e.error);
            return ok ? TSecretStatus::Ok : TSecretStatus::Failed;
        },
        TSecretStatus::Unavailable);
}

TSecretLookup LookupSecret(const std::string& Name) {
    return WithService(
        [&](SecretService* service) -> TSecretLookup {
            ErrorHolder e;
            ValuePtr value(secret_service_lookup_sync(service, &kSchema, Attributes(Name).get(), nullptr, &e.error));
            // An error takes precedence over any value; no value and no error means nothing is
            // stored under Name.
            if (e.error != nullptr) return {TSecretStatus::Failed, {}};
            if (!value) return {TSecretStatus::NotFound, {}};
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            return {TSecretStatus::Ok, std::string(bytes, length)};
        },
        TSecretLookup{TSecretStatus::Unavailable, {}});
}

TSecretStatus ClearSecret(const std::string& Name) {
    return WithService(
        [&](SecretService* service) {
            ErrorHolder e;
            secret_service_clear_sync(service, &kSchema, Attributes(Name).get(), nullptr, &e.error);
            // Only the error decides the outcome: the result is Ok whenever the call set no error.
            return e.error == nullptr ? TSecretStatus::Ok : TSecretStatus::Failed;
        },
        TSecretStatus::Unavailable);
}

const TSecretBackend& SecretServiceBackend() {
    // Bundles StoreSecret and LookupSecret; ClearSecret is not part of the table.
    static const TSecretBackend backend{&StoreSecret, &LookupSecret};
    return backend;
}

}  // namespace reelwink
