/*
 * Adapts settings files, the site catalogue and the desktop openers to the core's interfaces, and
 * adds a settings store held in memory. A TRealSettingsStore for the user's file calls the
 * unqualified GetValue and SetValue, while any other file name is served by one store object per
 * name, created on first use and never freed. The memory store keeps one variant per key and
 * converts between text, number and flag when read.
 */
#include "app/core/RealServices.h"

#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "app/core/CoreText.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "foundation/Types.h"
#include "platform/system/Launcher.h"

namespace reelwink {

namespace {

TSettingsStore& StoreFor(const std::string& FileName)
{
    // One store object per file for the process's life, as the user's store is.
    static std::map<std::string, std::unique_ptr<TSettingsStore>> stores;
    // operator[] inserts an empty pointer for a new name, which the next line fills, so each name
    // is opened once; entries are never erased, so the returned reference stays valid.
    auto& store = stores[FileName];
    if (!store) store = std::make_unique<TSettingsStore>(FileName);
    return *store;
}

}  // namespace

TRealSettingsStore::TRealSettingsStore(std::string FileName)
    : FFileName(std::move(FileName)), FUser(FFileName == DefaultSettingsFile())
{
}

std::string TRealSettingsStore::GetString(const std::string& Key, const std::string& Default)
{
    const TSettingValue v = FUser ? GetValue(Key, vkText, Default) : StoreFor(FFileName).GetValue(Key, vkText, Default);
    // When the value that comes back is of another kind than the one asked for, Default is
    // returned instead.
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : Default;
}

int64_t TRealSettingsStore::GetInt(const std::string& Key, int64_t Default)
{
    const TSettingValue v = FUser ? GetValue(Key, vkInteger, Default) : StoreFor(FFileName).GetValue(Key, vkInteger, Default);
    return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : Default;
}

bool TRealSettingsStore::GetBool(const std::string& Key, bool Default)
{
    const TSettingValue v = FUser ? GetValue(Key, vkBoolean, Default) : StoreFor(FFileName).GetValue(Key, vkBoolean, Default);
    return std::holds_alternative<bool>(v) ? std::get<bool>(v) : Default;
}

bool TRealSettingsStore::SetString(const std::string& Key, const std::string& Value)
{
    return FUser ? SetValue(Key, Value, vkText) : StoreFor(FFileName).SetValue(Key, Value, vkText);
}

bool TRealSettingsStore::SetInt(const std::string& Key, int64_t Value)
{
    return FUser ? SetValue(Key, Value, vkInteger) : StoreFor(FFileName).SetValue(Key, Value, vkInteger);
}

bool TRealSettingsStore::SetBool(const std::string& Key, bool Value)
{
    return FUser ? SetValue(Key, Value, vkBoolean) : StoreFor(FFileName).SetValue(Key, Value, vkBoolean);
}

TDamagedSettings TRealSettingsStore::TakeDamagedFile()
{
    return FUser ? TakeDamagedSettings() : StoreFor(FFileName).TakeDamage();
}

std::string TMemorySettingsStore::GetString(const std::string& Key, const std::string& Default)
{
    auto it = Values.find(Key);
    if (it == Values.end()) return Default;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    if (auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
    // Neither text nor number, so a flag, given as "1" or "0".
    return std::get<bool>(it->second) ? "1" : "0";
}

int64_t TMemorySettingsStore::GetInt(const std::string& Key, int64_t Default)
{
    auto it = Values.find(Key);
    if (it == Values.end()) return Default;
    if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
    if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
    // The leading number of a text, else 0.
    const std::string& s = std::get<std::string>(it->second);
    int64_t value = 0;
    // from_chars reads only a leading number and skips no blanks: "42abc" gives 42 and "-7" gives
    // -7, while "abc", " 42" or a number too big for int64_t leave value at 0.
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

bool TMemorySettingsStore::GetBool(const std::string& Key, bool Default)
{
    auto it = Values.find(Key);
    if (it == Values.end()) return Default;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    if (auto* i = std::get_if<int64_t>(&it->second)) return *i != 0;
    const std::string s = TrimText(std::get<std::string>(it->second));
    // A present key always decides, even when its text is empty: after trimming, "yes", "True" or
    // "5" give true, while "", "no", "0" and "false" give false, not Default.
    return !s.empty() && std::string("YyTt123456789").find(s[0]) != std::string::npos;
}

bool TMemorySettingsStore::Put(const std::string& Key, TValue Value)
{
    // A later Put under the same key replaces both the value and its kind; it never fails.
    Values[Key] = std::move(Value);
    return true;
}

std::string TRealCatalogueLoader::CatalogueFile() const { return Options()->ServicesFilePath; }
bool TRealCatalogueLoader::IsLoaded() const { return RWWebsites() != nullptr; }
void TRealCatalogueLoader::Initialize(const std::string& FileName, bool Force)
{
    // A damaged file leaves the catalogue as it was; the next update replaces the file.
    try {
        InitializeRWWebsites(FileName, Force);
    } catch (const std::exception& e) {
        // Only std::exception is caught; its text goes to the debug log and Initialize returns
        // normally.
        DebugStr("Catalogue not loaded: %s", {e.what()});
    }
}
void TRealCatalogueLoader::Finalize() { FinalizeRWWebsites(); }

bool TRealFileOpener::OpenFile(const std::string& Path) { return OpenWithDefaultApplication(Path); }
// A folder is opened through the same call as a file.
bool TRealFileOpener::OpenFolder(const std::string& Folder) { return OpenWithDefaultApplication(Folder); }
bool TRealFileOpener::OpenInBrowser(const std::string& URL) { return reelwink::OpenInBrowser(URL); }

}  // namespace reelwink
