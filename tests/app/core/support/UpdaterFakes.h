// Stand-ins for the update and report tests: an in-memory settings store, a recording update
// sheet, and the test catalogues packed as the catalogue file is.
#pragma once

#include "app/core/CoreInterfaces.h"
#include "app/core/ServiceUpdater.h"
#include "foundation/enc/Encryption.h"
#include "platform/threads/MainDispatcher.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace reelwink::test {

// Keeps one map per value type, so a key set with SetString is invisible to GetInt. A missing key
// returns the caller's Default, every setter reports success, and no damaged file is ever
// reported.
class MapSettings : public ISettingsStore
{
public:
    std::map<std::string, std::string> Strings;
    std::map<std::string, int64_t> Ints;
    std::map<std::string, bool> Bools;

    std::string GetString(const std::string& Key, const std::string& Default) override
    {
        auto it = Strings.find(Key);
        return it == Strings.end() ? Default : it->second;
    }
    int64_t GetInt(const std::string& Key, int64_t Default) override
    {
        auto it = Ints.find(Key);
        return it == Ints.end() ? Default : it->second;
    }
    bool GetBool(const std::string& Key, bool Default) override
    {
        auto it = Bools.find(Key);
        return it == Bools.end() ? Default : it->second;
    }
    bool SetString(const std::string& Key, const std::string& Value) override
    {
        Strings[Key] = Value;
        return true;
    }
    bool SetInt(const std::string& Key, int64_t Value) override
    {
        Ints[Key] = Value;
        return true;
    }
    bool SetBool(const std::string& Key, bool Value) override
    {
        Bools[Key] = Value;
        return true;
    }
    TDamagedSettings TakeDamagedFile() override { return {}; }
};

class RecordingUpdateSheet : public IServiceUpdaterView
{
public:
    int Shown = 0;
    int Ended = 0;
    std::vector<std::pair<int, std::string>> Progress;
    std::vector<std::string> Errors;
    // Runs after each progress entry is recorded, letting a test act in the middle of an update.
    std::function<void()> OnProgress;

    void ShowSheet() override { ++Shown; }
    void SetProgress(int Percent, const std::string& Text) override
    {
        Progress.emplace_back(Percent, Text);
        if (OnProgress)
            OnProgress();
    }
    void EndSheet() override { ++Ended; }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
};

// The bytes of a catalogue file holding Xml (compressed and encrypted with the data-file key).
inline std::string PackCatalogue(const std::string& Xml)
{
    // Xml is encrypted from one memory stream into another, and the packed bytes are copied out as
    // a string.
    TStringStream plain(Xml);
    TStringStream packed;
    Encrypt(plain, packed);
    return std::string(reinterpret_cast<const char*>(packed.Memory()), static_cast<size_t>(packed.Size()));
}

inline std::string CatalogueXml(const std::string& SiteName)
{
    // Building for "demo" gives a single webservice with URL '/demo.test/' and DisplayName 'demo'.
    // SiteName is inserted exactly as given.
    return "<services><webservice URL='/" + SiteName + ".test/' DisplayName='" + SiteName + "'/></services>";
}

// Pumps the main dispatcher until Condition holds; false after Seconds.
inline bool PumpUntil(const std::function<bool()>& Condition, int Seconds = 20)
{
    // Seconds is turned into a chrono duration for the dispatcher; the default is 20 seconds.
    return MainDispatcher::instance().pumpUntil(Condition, std::chrono::seconds(Seconds));
}

}  // namespace reelwink::test
