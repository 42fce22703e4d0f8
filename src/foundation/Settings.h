#pragma once
// The preferences store: typed values under fixed keys, kept in our own file
// $XDG_CONFIG_HOME/reelwink/preferences.xml (mode 0600). Every write replaces the file
// atomically (a temporary file, synced, renamed over the old one) before the call returns, so a
// crash or a full disk never leaves a half-written store.
//
// Secrets ("ProxyPassword") live in the desktop's Secret Service; only when no Secret Service
// answers do they go to the store file. They are never written to the file while a service
// runs, and a service that answers but refuses (a locked keyring) makes the write fail rather
// than fall back.
//
// A value is stored with its kind, and read back converted to the kind asked for, in the manner
// of the platform's typed getters:
//
//   stored \ read as  text                  integer               Boolean               real
//   text              itself                leading number or 0   first significant     leading number or 0
//                                                                 char Y y T t 1-9
//   integer           decimal text          itself                not 0                 the number
//   Boolean           "1" / "0"             1 / 0                 itself                1.0 / 0.0
//   real              shortest text         truncated             not 0                 itself
//
// A key the store does not hold gives the caller's default, unchanged.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace reelwink {

struct TSecretBackend;

// Value kinds passed with every read and write.
enum TValueKind : int {
    vkText = 0,
    vkInteger = 1,
    vkBoolean = 2,
    vkReal = 3,
    vkDateTime = 4,  // a date-time number, kept as a real
};

// Empty, text, integer, Boolean or real.
using TSettingValue = std::variant<std::monostate, std::string, int64_t, bool, double>;

// A store file that could not be read: its name and the free name it was kept under
// (SetAsideDamagedFile), empty when it could not be moved; then nothing is written in its place
// for the rest of the run. Both empty when the file was fine.
struct TDamagedSettings {
    std::string File, KeptAs;
};

// One store file. TSettings and the free GetValue/SetValue use the user's store; tests may
// open stores of their own.
class TSettingsStore {
public:
    explicit TSettingsStore(std::string FileName);

    const std::string& FileName() const { return file_name_; }

    // Key absent: Default. Key present: the stored value converted to Kind (a text for
    // vkText, an int64_t for vkInteger, a bool for vkBoolean, a double for vkReal/vkDateTime).
    TSettingValue GetValue(const std::string& Key, TValueKind Kind, const TSettingValue& Default);

    // Stores Value converted to Kind and flushes. False when it could not be stored; the store
    // then keeps its previous content, in memory and on disk.
    bool SetValue(const std::string& Key, const TSettingValue& Value, TValueKind Kind);

    // What the first read found damaged, told once, whichever caller read first (the start
    // reads the language long before the window could say anything).
    TDamagedSettings TakeDamage();

private:
    void LoadOnce();
    bool Save(const std::map<std::string, TSettingValue>& values);

    std::string file_name_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::map<std::string, TSettingValue> values_;
    std::string damaged_, kept_as_;
    bool told_ = false;
};

// The user's store file: $XDG_CONFIG_HOME/reelwink/preferences.xml.
std::string DefaultSettingsFile();

// The user's store.
TSettingValue GetValue(const std::string& Key, TValueKind Kind, const TSettingValue& Default);

// Where the stores keep secrets. The windowed program gives the desktop's Secret Service
// (SecretServiceBackend) before it reads any preference; with none given, secrets are kept as
// when no service answers, so a tool that keeps no password needs no secret-service library.
void SetSecretBackend(const TSecretBackend* Backend);

// The proxy password in force: the one typed in this run, else the stored one, read from the
// user's store the first time something asks (a download through the proxy, on its worker
// thread, or the preferences window) rather than at start, and kept for the run.
std::string ProxyPasswordInForce();
bool SetValue(const std::string& Key, const TSettingValue& Value, TValueKind Kind);
// TSettingsStore::TakeDamage of the user's store.
TDamagedSettings TakeDamagedSettings();

class TSettings {
public:
    static int32_t GetIntValue(const std::string& Key, int32_t Default);
    static std::string GetStringValue(const std::string& Key, const std::string& Default);
    static bool GetBoolValue(const std::string& Key, bool Default);
    static bool SetIntValue(const std::string& Key, int32_t Value);
    static bool SetStringValue(const std::string& Key, const std::string& Value);
    static bool SetBoolValue(const std::string& Key, bool Value);
};

}  // namespace reelwink
