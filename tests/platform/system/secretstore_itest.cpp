// Secrets in a real Secret Service (a private gnome-keyring), and the answer when none runs.

#include <gtest/gtest.h>

#include "platform/system/SecretStore.h"
#include "support/PrivateSecretService.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::PrivateSecretService;
using test::ScratchHome;

// The test is skipped, not failed, when no private keyring could be started in the scratch home.
TEST(SecretStore, RoundTripThroughARealService) {
    ScratchHome home;
    PrivateSecretService service(home);
    if (!service.Running()) GTEST_SKIP() << service.Error();

    // A fresh home starts with no stored value, so the lookup says NotFound rather than
    // Unavailable.
    EXPECT_EQ(LookupSecret("ProxyPassword").Status, TSecretStatus::NotFound);
    // Spaces, quotes, $, ; and non-ASCII bytes must all come back byte for byte.
    const std::string secret = "pa ss\"w$rd;\xC3\xA9";
    ASSERT_EQ(StoreSecret("ProxyPassword", secret), TSecretStatus::Ok);
    TSecretLookup found = LookupSecret("ProxyPassword");
    ASSERT_EQ(found.Status, TSecretStatus::Ok);
    EXPECT_EQ(found.Value, secret);
    // Lookups are keyed by name, so a different name finds nothing.
    EXPECT_EQ(LookupSecret("OtherName").Status, TSecretStatus::NotFound);

    ASSERT_EQ(StoreSecret("ProxyPassword", "second"), TSecretStatus::Ok);
    EXPECT_EQ(LookupSecret("ProxyPassword").Value, "second") << "a new value replaces the old one";
    EXPECT_EQ(ClearSecret("ProxyPassword"), TSecretStatus::Ok);
    EXPECT_EQ(LookupSecret("ProxyPassword").Status, TSecretStatus::NotFound);
    EXPECT_EQ(ClearSecret("ProxyPassword"), TSecretStatus::Ok) << "clearing nothing is fine";
}

// With the session bus cut off, all three calls report Unavailable, which callers can tell apart
// from NotFound.
TEST(SecretStore, NoServiceIsUnavailable) {
    ScratchHome home;
    test::DisconnectSessionBus(home);
    EXPECT_EQ(StoreSecret("ProxyPassword", "x"), TSecretStatus::Unavailable);
    EXPECT_EQ(LookupSecret("ProxyPassword").Status, TSecretStatus::Unavailable);
    EXPECT_EQ(ClearSecret("ProxyPassword"), TSecretStatus::Unavailable);
}

}  // namespace
}  // namespace reelwink
