#pragma once
// Passwords in the desktop's Secret Service (GNOME Keyring, KWallet and others), through
// libsecret. Each secret is filed under the attributes application = "reelwink" and
// name = the caller's name.
//
// Unavailable means that no Secret Service answered at all (no session bus, or nobody owns
// the service name): only then may a caller keep the secret elsewhere. Failed means that a
// service answered but refused (a locked keyring whose unlock prompt was dismissed, ...):
// the secret must then not be written anywhere else.

#include <string>

namespace reelwink {

enum class TSecretStatus { Ok, NotFound, Unavailable, Failed };

struct TSecretLookup {
    TSecretStatus Status = TSecretStatus::NotFound;
    std::string Value;  // set when Status is Ok
};

// These three are in the library rw_secret, which only the windowed program and the tests of
// secrets link: a tool that keeps no password loads none of libsecret's libraries.
// One connection to the service is kept for the run, opened by the first call, and opened
// anew only when the session bus changes. Without a session bus none is started: the service
// counts as unavailable.
TSecretStatus StoreSecret(const std::string& Name, const std::string& Value);
TSecretLookup LookupSecret(const std::string& Name);
// Ok also when nothing was stored under Name.
TSecretStatus ClearSecret(const std::string& Name);

// The functions a preferences store keeps its secrets with, so that the store itself does not
// depend on libsecret. SecretServiceBackend() gives the three above.
struct TSecretBackend {
    TSecretStatus (*Store)(const std::string& Name, const std::string& Value);
    TSecretLookup (*Lookup)(const std::string& Name);
};
const TSecretBackend& SecretServiceBackend();

}  // namespace reelwink
