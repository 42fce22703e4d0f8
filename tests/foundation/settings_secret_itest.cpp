// "ProxyPassword" with a real Secret Service running (a private gnome-keyring).

#include <gtest/gtest.h>

#include "foundation/Settings.h"
#include "platform/system/SecretStore.h"
#include "support/PrivateSecretService.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;

TEST(SettingsSecret, ProxyPasswordNeverReachesTheFileWhileAServiceRuns) {
    // Every TSettings call in this test goes through the Secret Service backend, whether or not a
    // service answers.
    SetSecretBackend(&SecretServiceBackend());
    ScratchHome home;
    const std::string file = home.Path(".config/reelwink/preferences.xml");
    // A copy written earlier, while no service ran.
    {
        // With the session bus cut off, the password can only land in the preferences file, which
        // the check below confirms; this copy must vanish once the service takes over.
        test::DisconnectSessionBus(home);
        ASSERT_TRUE(TSettings::SetStringValue("ProxyPassword", "old-fallback-secret"));
        ASSERT_NE(ReadTextFile(file)->find("old-fallback-secret"), std::string::npos);
    }
    test::PrivateSecretService service(home);
    // Without a service there is nothing to check, so the test is skipped rather than failed.
    if (!service.Running()) GTEST_SKIP() << service.Error();

    ASSERT_TRUE(TSettings::SetStringValue("ProxyUsername", "user"));
    // A space, quote, dollar and semicolon in the value expose any quoting lost on the way to the
    // service.
    ASSERT_TRUE(TSettings::SetStringValue("ProxyPassword", "s3cret \"$;x"));
    auto text = ReadTextFile(file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("ProxyPassword"), std::string::npos) << *text;
    EXPECT_EQ(text->find("s3cret"), std::string::npos);
    EXPECT_EQ(text->find("old-fallback-secret"), std::string::npos) << "the stale copy is gone";
    EXPECT_NE(text->find("ProxyUsername"), std::string::npos);

    EXPECT_EQ(TSettings::GetStringValue("ProxyPassword", ""), "s3cret \"$;x");
    // A fresh store on a file that no longer holds the password still returns it, and so does the
    // secret store itself.
    EXPECT_EQ(TSettingsStore(file).GetValue("ProxyPassword", vkText, {}), TSettingValue(std::string("s3cret \"$;x")));
    EXPECT_EQ(LookupSecret("ProxyPassword").Value, "s3cret \"$;x") << "kept by the service";

    ASSERT_TRUE(TSettings::SetStringValue("ProxyPassword", ""));
    EXPECT_EQ(TSettings::GetStringValue("ProxyPassword", "default"), "") << "an empty password is a value too";
    EXPECT_EQ(ReadTextFile(file)->find("ProxyPassword"), std::string::npos);
}

}  // namespace
}  // namespace reelwink
