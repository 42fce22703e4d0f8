// The preferences store: typed round trips, conversions, atomic writes, the secret's fallback.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "foundation/FileUtils.h"
#include "foundation/Settings.h"
#include "foundation/Types.h"
#include "platform/system/SecretStore.h"
#include "support/PrivateSecretService.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;

// Gives the permission bits including setuid, setgid and sticky (mask 07777), or 0 when stat
// fails, so a missing file never matches an expected mode such as 0600.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Settings, ValuesSurviveANewStoreInstance) {
    ScratchHome home;
    const std::string file = home.Path("prefs/store.xml");
    {
        TSettingsStore store(file);
        // Quotes, an ampersand, angle brackets, a tab, a newline and a two-byte UTF-8 sequence
        // check that text survives whatever escaping the file uses.
        ASSERT_TRUE(store.SetValue("Output dir", std::string("/x/\"q\" & <t>\ttab\nline \xC3\xA9"), vkText));
        ASSERT_TRUE(store.SetValue("ProxyPort", int64_t{8080}, vkInteger));
        ASSERT_TRUE(store.SetValue("YouTubeHQ", false, vkBoolean));
        // 0.1 + 0.2 is not exactly 0.3, so equality after a reload shows the real is written
        // without rounding.
        ASSERT_TRUE(store.SetValue("Ratio", 0.1 + 0.2, vkReal));
        ASSERT_TRUE(store.SetValue("When", 45123.75, vkDateTime));
        ASSERT_TRUE(store.SetValue("Blank", std::string(" "), vkText));
        // -9000000000 lies outside the 32-bit range, so integers must be kept as 64-bit values.
        ASSERT_TRUE(store.SetValue("Big", int64_t{-9000000000}, vkInteger));
    }
    EXPECT_EQ(ModeOf(file), 0600u);
    TSettingsStore again(file);
    EXPECT_EQ(again.GetValue("Output dir", vkText, {}), TSettingValue(std::string("/x/\"q\" & <t>\ttab\nline \xC3\xA9")));
    EXPECT_EQ(again.GetValue("ProxyPort", vkInteger, {}), TSettingValue(int64_t{8080}));
    EXPECT_EQ(again.GetValue("YouTubeHQ", vkBoolean, true), TSettingValue(false));
    EXPECT_EQ(again.GetValue("Ratio", vkReal, {}), TSettingValue(0.1 + 0.2)) << "reals keep every bit";
    EXPECT_EQ(again.GetValue("When", vkDateTime, {}), TSettingValue(45123.75));
    EXPECT_EQ(again.GetValue("Blank", vkText, {}), TSettingValue(std::string(" ")));
    EXPECT_EQ(again.GetValue("Big", vkInteger, {}), TSettingValue(int64_t{-9000000000}));
}

TEST(Settings, MissingKeyGivesTheDefaultUnchanged) {
    ScratchHome home;
    TSettingsStore store(home.Path("s.xml"));
    // A missing key returns the default exactly as passed, even a text default for a boolean read,
    // and an empty TSettingValue default comes back empty.
    EXPECT_EQ(store.GetValue("Never", vkInteger, int64_t{0}), TSettingValue(int64_t{0}));
    EXPECT_EQ(store.GetValue("Never", vkInteger, int64_t{-1}), TSettingValue(int64_t{-1}));
    EXPECT_EQ(store.GetValue("Never", vkBoolean, std::string("as given")), TSettingValue(std::string("as given")));
    EXPECT_EQ(store.GetValue("Never", vkText, {}), TSettingValue());
    struct stat st {};
    EXPECT_NE(stat(home.Path("s.xml").c_str(), &st), 0) << "reading writes nothing back";
}

TEST(Settings, ConversionTable) {
    ScratchHome home;
    TSettingsStore store(home.Path("s.xml"));
    // Each row writes stored under the kind stored_as and expects expected when it is read back as
    // read_as.
    struct Case {
        TSettingValue stored;
        TValueKind stored_as;
        TValueKind read_as;
        TSettingValue expected;
    };
    using S = std::string;
    // Text read as an integer takes the leading signed digits after spaces ("  -17xyz" gives -17),
    // gives 0 when there are none and clamps past the 64-bit range; YES, true and " t" read as
    // true, False and no as false, and any nonzero number as true. Reals read as integers truncate
    // toward zero (-2.75 gives -2) and clamp, while a real written as an integer is rounded half
    // to even (2.5 gives 2, 3.5 gives 4).
    const Case cases[] = {
        {S("42"), vkText, vkInteger, int64_t{42}},
        {S("  -17xyz"), vkText, vkInteger, int64_t{-17}},
        {S("abc"), vkText, vkInteger, int64_t{0}},
        {S("+5"), vkText, vkInteger, int64_t{5}},
        {S("99999999999999999999"), vkText, vkInteger, int64_t{INT64_MAX}},
        {S("YES"), vkText, vkBoolean, true},
        {S("true"), vkText, vkBoolean, true},
        {S(" t"), vkText, vkBoolean, true},
        {S("0009"), vkText, vkBoolean, true},
        {S("-1"), vkText, vkBoolean, true},
        {S("False"), vkText, vkBoolean, false},
        {S("no"), vkText, vkBoolean, false},
        {S("0"), vkText, vkBoolean, false},
        {S(""), vkText, vkBoolean, false},
        {S(" 2.5e1 m"), vkText, vkReal, 25.0},
        {S("x"), vkText, vkReal, 0.0},
        {int64_t{7}, vkInteger, vkText, S("7")},
        {int64_t{7}, vkInteger, vkBoolean, true},
        {int64_t{0}, vkInteger, vkBoolean, false},
        {int64_t{7}, vkInteger, vkReal, 7.0},
        {true, vkBoolean, vkText, S("1")},
        {false, vkBoolean, vkInteger, int64_t{0}},
        {true, vkBoolean, vkReal, 1.0},
        {2.75, vkReal, vkInteger, int64_t{2}},
        {-2.75, vkReal, vkInteger, int64_t{-2}},
        {0.5, vkReal, vkText, S("0.5")},
        {3.0, vkReal, vkText, S("3")},
        {0.0, vkReal, vkBoolean, false},
        {1e300, vkReal, vkInteger, int64_t{INT64_MAX}},
        // Writing converts the caller's value to the kind first.
        {S("12"), vkInteger, vkText, S("12")},
        {true, vkText, vkText, S("True")},
        {2.5, vkInteger, vkInteger, int64_t{2}},  // rounded half to even
        {3.5, vkInteger, vkInteger, int64_t{4}},
        {S("1.5"), vkReal, vkReal, 1.5},
        {TSettingValue(), vkInteger, vkInteger, int64_t{0}},
    };
    // n numbers the keys k0, k1 and so on, so each row writes a key of its own and a failure names
    // its row.
    int n = 0;
    for (const Case& c : cases) {
        const std::string key = "k" + std::to_string(n++);
        ASSERT_TRUE(store.SetValue(key, c.stored, c.stored_as));
        EXPECT_EQ(store.GetValue(key, c.read_as, {}), c.expected) << "case " << n - 1;
        // Each row is checked twice, on the live store and on a new store over the same file, so
        // the result must not depend on whether the value came from memory or from disk.
        EXPECT_EQ(TSettingsStore(store.FileName()).GetValue(key, c.read_as, {}), c.expected)
            << "case " << n - 1 << " after reloading";
    }
}

TEST(Settings, TSettingsUseTheUsersStoreFile) {
    ScratchHome home;
    test::DisconnectSessionBus(home);
    EXPECT_EQ(TSettings::GetIntValue("MaxDownloadersThreads", 3), 3);
    EXPECT_EQ(TSettings::GetIntValue("Never", -1), -1);
    ASSERT_TRUE(TSettings::SetBoolValue("AutoShutdown", true));
    ASSERT_TRUE(TSettings::SetIntValue("ProxyPort", 3128));
    ASSERT_TRUE(TSettings::SetStringValue("ProxyPort text", "12"));
    ASSERT_TRUE(TSettings::SetStringValue("Language", "English"));
    const std::string file = home.Path(".config/reelwink/preferences.xml");
    // The static TSettings calls use this file under the scratch home; its directory is made 0700
    // and the file 0600.
    EXPECT_EQ(DefaultSettingsFile(), file);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(home.Path(".config/reelwink")), 0700u);

    TSettingsStore restarted(file);  // another instance reads what the first wrote
    EXPECT_EQ(restarted.GetValue("AutoShutdown", vkBoolean, false), TSettingValue(true));
    EXPECT_TRUE(TSettings::GetBoolValue("AutoShutdown", false));
    EXPECT_EQ(TSettings::GetIntValue("ProxyPort", 0), 3128);
    // Conversions hold here too: the text "12" reads as the integer 12, and the integer 3128 reads
    // as the text "3128".
    EXPECT_EQ(TSettings::GetIntValue("ProxyPort text", 0), 12);
    EXPECT_EQ(TSettings::GetStringValue("ProxyPort", ""), "3128");
    EXPECT_EQ(TSettings::GetStringValue("Language", ""), "English");
    ASSERT_TRUE(TSettings::SetStringValue("Huge", "5000000000"));
    EXPECT_EQ(TSettings::GetIntValue("Huge", 0), INT32_MAX) << "clamped, never wrapped";
}

TEST(Settings, FailedWriteLeavesThePreviousFileIntact) {
    ScratchHome home;
    const std::string file = home.Path("s.xml");
    TSettingsStore store(file);
    ASSERT_TRUE(store.SetValue("Output dir", std::string("/kept"), vkText));
    // before holds the file's bytes after one good write; every later check compares against it.
    const auto before = ReadTextFile(file);

    // A file-size limit makes the write fail half-way, as a full disk would.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    // Together with SIGXFSZ ignored, the 4096-byte limit makes writing past it fail with an error
    // instead of ending the process; the 100000-byte value is sure to cross it.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = store.SetValue("Huge", std::string(100000, 'x'), vkText);
    // The old limit and handler go back at once, before any check can abort the test, so later
    // writes are unaffected.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadTextFile(file), before);
    EXPECT_EQ(store.GetValue("Huge", vkText, std::string("absent")), TSettingValue(std::string("absent")))
        << "the store keeps what the disk holds";
    EXPECT_EQ(GetFilesListInFolder(home.Root()), std::vector<std::string>{"s.xml"}) << "no temporary file left";
    // root may write into a read-only directory, so this part runs only for other users.
    if (geteuid() != 0) {
        // With the directory at 0500 nothing new can be created in it; the write must fail and
        // leave the file untouched.
        chmod(home.Root().c_str(), 0500);
        EXPECT_FALSE(store.SetValue("Other", int64_t{1}, vkInteger));
        chmod(home.Root().c_str(), 0700);
        EXPECT_EQ(ReadTextFile(file), before);
    }
}

// An unreadable store is kept under a free time-stamped name and told once, whoever read it
// first; a second damage, even within the same second, never destroys the first copy.
TEST(Settings, AnUnreadableStoreIsKeptUnderAFreeNameEachTime) {
    ScratchHome home;
    const std::string file = home.Path("preferences.xml");
    // One truncated document and one text starting with a control byte; both must be recognised as
    // unreadable.
    const std::string damage[] = {"<preferences><value key=\"a\" type=\"text\" data=\"1\"></prefer", "\x01 not XML"};
    std::vector<std::string> kept;
    for (const std::string& text : damage) {
        ASSERT_TRUE(WriteTextFile(file, text));
        TSettingsStore store(file);
        // Reading a damaged file yields the default, and TakeDamage then reports the file and the
        // name it was kept under.
        EXPECT_EQ(store.GetValue("a", vkText, std::string("default")), TSettingValue(std::string("default")));
        const TDamagedSettings told = store.TakeDamage();
        EXPECT_EQ(told.File, file);
        ASSERT_FALSE(told.KeptAs.empty());
        EXPECT_EQ(store.TakeDamage().File, "") << "told once";
        kept.push_back(told.KeptAs);
        // After the damage the store writes a new file that a fresh store reads normally.
        ASSERT_TRUE(store.SetValue("b", int64_t{2}, vkInteger));
        EXPECT_EQ(TSettingsStore(file).GetValue("b", vkInteger, {}), TSettingValue(int64_t{2}));
    }
    // Both damages happen within one run, quite possibly in the same second, yet each gets its own
    // name.
    ASSERT_NE(kept[0], kept[1]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kept[i]);
        // Kept copies sit beside the original as preferences.damaged-*.xml, with their bytes
        // unchanged.
        EXPECT_EQ(kept[i].rfind(home.Path("preferences.damaged-"), 0), 0u);
        EXPECT_TRUE(kept[i].ends_with(".xml"));
        EXPECT_EQ(ReadTextFile(kept[i]), damage[i]) << "each damaged file is kept as it was";
    }

    // Damage found by a first read through TSettings (as the start's language is read) is
    // still told to the one who asks later.
    test::DisconnectSessionBus(home);
    // TSettings works on the user's file, so the damage is planted there.
    const std::string user = home.Path(".config/reelwink/preferences.xml");
    ASSERT_EQ(DefaultSettingsFile(), user);
    std::filesystem::create_directories(home.Path(".config/reelwink"));
    ASSERT_TRUE(WriteTextFile(user, "<prefer"));
    EXPECT_EQ(TSettings::GetStringValue("Language", "none"), "none");
    // The damage found by the earlier TSettings read is still held and handed out here by
    // TakeDamagedSettings.
    const TDamagedSettings told = TakeDamagedSettings();
    EXPECT_EQ(told.File, user);
    EXPECT_EQ(ReadTextFile(told.KeptAs), "<prefer");

    // A damaged store that cannot be moved is never written over.
    if (geteuid() != 0) {
        // A damaged file in a read-only directory cannot be moved aside: the write fails, no kept
        // name is reported and the file keeps its text.
        ScratchHome locked;
        const std::string stuck = locked.Put("s.xml", "<prefer");
        chmod(locked.Root().c_str(), 0500);
        TSettingsStore store(stuck);
        EXPECT_FALSE(store.SetValue("b", int64_t{2}, vkInteger));
        EXPECT_EQ(store.TakeDamage().KeptAs, "");
        chmod(locked.Root().c_str(), 0700);
        EXPECT_EQ(ReadTextFile(stuck), "<prefer");
    }
}

// Without a session bus the password goes into the preferences file, which stays 0600, and both
// TSettings and a fresh store read it back unchanged.
TEST(Settings, ProxyPasswordFallsBackToThePrivateFileWithoutSecretService) {
    ScratchHome home;
    test::DisconnectSessionBus(home);
    ASSERT_TRUE(TSettings::SetStringValue("ProxyPassword", "pa$$ \"word\""));
    const std::string file = home.Path(".config/reelwink/preferences.xml");
    auto text = ReadTextFile(file);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("ProxyPassword"), std::string::npos);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(TSettings::GetStringValue("ProxyPassword", ""), "pa$$ \"word\"");
    EXPECT_EQ(TSettingsStore(file).GetValue("ProxyPassword", vkText, {}), TSettingValue(std::string("pa$$ \"word\"")));
}

// A secret service that counts how often it is asked.
struct CountingSecrets {
    // kept and lookups are static so the backend built from the two static functions can reach
    // them; they last for the whole test process.
    static inline std::map<std::string, std::string> kept;
    static inline int lookups = 0;
    static TSecretStatus Store(const std::string& name, const std::string& value) {
        kept[name] = value;
        return TSecretStatus::Ok;
    }
    static TSecretLookup Lookup(const std::string& name) {
        ++lookups;
        auto it = kept.find(name);
        // An unknown name gives NotFound with an empty value; a known one gives Ok with the stored
        // text.
        return it == kept.end() ? TSecretLookup{TSecretStatus::NotFound, {}} : TSecretLookup{TSecretStatus::Ok, it->second};
    }
};

// The stored proxy password is read when something first needs it, once for the run; one typed
// in this run is in force without asking the service.
TEST(Settings, TheProxyPasswordIsReadWhenFirstNeededAndOnce) {
    ScratchHome home;
    // Static, so the backend outlives the test and the pointer handed to SetSecretBackend stays
    // valid.
    static const TSecretBackend counting{&CountingSecrets::Store, &CountingSecrets::Lookup};
    SetSecretBackend(&counting);
    ASSERT_TRUE(TSettings::SetStringValue("ProxyPassword", "st0red"));
    // The counter is reset after the write, so only lookups made by reads are counted.
    CountingSecrets::lookups = 0;
    // Clearing the password and its read flag returns the options to the state of a fresh run; the
    // count still at 0 shows this step does not ask the service.
    ChangeOptions([](TOptionGlobals& o) {
        o.ProxyPassword.clear();
        o.ProxyPasswordRead = false;
    });
    EXPECT_EQ(CountingSecrets::lookups, 0);
    // Two calls, one lookup: the first call fetches the password and the second uses what was
    // remembered.
    EXPECT_EQ(ProxyPasswordInForce(), "st0red");
    EXPECT_EQ(ProxyPasswordInForce(), "st0red");
    EXPECT_EQ(CountingSecrets::lookups, 1);
    // A password typed in this run and marked as read is returned without asking the service.
    ChangeOptions([](TOptionGlobals& o) {
        o.ProxyPassword = "typed";
        o.ProxyPasswordRead = true;
    });
    EXPECT_EQ(ProxyPasswordInForce(), "typed");
    EXPECT_EQ(CountingSecrets::lookups, 1);
    // The flag and the backend are reset so the tests that follow start without this test's state.
    ChangeOptions([](TOptionGlobals& o) { o.ProxyPasswordRead = false; });
    SetSecretBackend(nullptr);
}

}  // namespace
}  // namespace reelwink
