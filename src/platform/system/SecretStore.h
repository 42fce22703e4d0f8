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

TSecretStatus StoreSecret(const std::string& Name, const std::string& Value);
TSecretLookup LookupSecret(const std::string& Name);
// Ok also when nothing was stored under Name.
TSecretStatus ClearSecret(const std::string& Name);

}  // namespace reelwink
