/*
 * Keeps typed preferences in a per-user XML file and converts each stored value to the kind the
 * caller asks for. A TSettingsStore loads its file once, under its mutex, into a map; each write
 * saves a full copy of the changed map to a temporary file renamed over the old one, and only then
 * replaces the map in memory. The key ProxyPassword goes to the secret backend set by
 * SetSecretBackend, and writes fall back to the file only when no backend answers. The free
 * functions and TSettings all reach one shared user store, reopened when the configuration folder
 * changes.
 */
#include "foundation/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/Types.h"
#include "platform/system/SecretStore.h"
#include "platform/system/UserDirs.h"

namespace reelwink {
namespace {

// Only this one key is routed to the secret backend; every other key lives in the file.
bool IsSecretKey(const std::string& key) { return key == "ProxyPassword"; }

// Not owned here, so the backend must outlive its use; atomic so a backend set on one thread is
// seen by readers on others.
std::atomic<const TSecretBackend*> Secrets{nullptr};

// Without a backend both helpers answer Unavailable, which the store treats as no service running.
TSecretStatus StoreInBackend(const std::string& Name, const std::string& Value) {
    const TSecretBackend* backend = Secrets.load();
    return backend != nullptr ? backend->Store(Name, Value) : TSecretStatus::Unavailable;
}

TSecretLookup LookupInBackend(const std::string& Name) {
    const TSecretBackend* backend = Secrets.load();
    return backend != nullptr ? backend->Lookup(Name) : TSecretLookup{TSecretStatus::Unavailable, {}};
}

const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Skips leading blanks and one sign, then reads decimal digits up to the first non-digit: " -42px"
// gives -42, and "abc" or "" give 0.
int64_t TextToInt(const std::string& s) {
    const char* p = SkipBlanks(s.data(), s.data() + s.size());
    const char* end = s.data() + s.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint64_t magnitude = 0;
    // The negative limit is one larger, so the text -9223372036854775808 reaches the minimum
    // exactly.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude >= limit) {
            magnitude = limit;  // saturate, as the platform's getter does
            break;
        }
    }
    // Negating 2^63 as int64_t would overflow, so that magnitude maps straight to the minimum.
    if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

// Skips blanks, a sign and leading zeros, then judges the first remaining character: "007" and
// "Yes" are true, while "0", "-0.5" and "false" are false.
bool TextToBool(const std::string& s) {
    const char* end = s.data() + s.size();
    const char* p = SkipBlanks(s.data(), end);
    if (p < end && (*p == '+' || *p == '-')) ++p;
    while (p < end && *p == '0') ++p;
    return p < end && (std::strchr("YyTt", *p) != nullptr || (*p >= '1' && *p <= '9'));
}

double TextToDouble(const std::string& s) {
    const char* end = s.data() + s.size();
    const char* p = SkipBlanks(s.data(), end);
    // std::from_chars rejects a leading '+', so it is skipped here; text that starts no number
    // gives 0.0, and "3.5kg" gives 3.5.
    if (p < end && *p == '+') ++p;
    double value = 0.0;
    if (std::from_chars(p, end, value).ec != std::errc()) return 0.0;
    return value;
}

std::string DoubleToText(double d) {
    char buffer[64];
    // std::to_chars without a precision gives the shortest text that reads back to the same
    // double, such as "0.1".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

// NaN gives 0; round uses the current rounding mode, which by default sends 2.5 to 2, while
// truncation sends -2.7 to -2.
int64_t DoubleToInt(double d, bool round) {
    if (std::isnan(d)) return 0;
    d = round ? std::nearbyint(d) : std::trunc(d);
    // 9223372036854775807.0 is 2^63 as a double, so this catches everything too large for int64_t
    // before the cast; the next line clamps the low end likewise.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// A stored value read as Kind (the typed getters' rules).
TSettingValue Read(const TSettingValue& stored, TValueKind kind) {
    if (const auto* s = std::get_if<std::string>(&stored)) {
        switch (kind) {
            case vkText: return *s;
            case vkInteger: return TextToInt(*s);
            case vkBoolean: return TextToBool(*s);
            default: return TextToDouble(*s);
        }
    }
    if (const auto* i = std::get_if<int64_t>(&stored)) {
        switch (kind) {
            case vkText: return std::to_string(*i);
            case vkInteger: return *i;
            case vkBoolean: return *i != 0;
            default: return static_cast<double>(*i);
        }
    }
    if (const auto* b = std::get_if<bool>(&stored)) {
        switch (kind) {
            case vkText: return std::string(*b ? "1" : "0");
            case vkInteger: return int64_t{*b ? 1 : 0};
            case vkBoolean: return *b;
            default: return *b ? 1.0 : 0.0;
        }
    }
    if (const auto* d = std::get_if<double>(&stored)) {
        switch (kind) {
            case vkText: return DoubleToText(*d);
            case vkInteger: return DoubleToInt(*d, false);
            case vkBoolean: return *d != 0.0;
            default: return *d;
        }
    }
    // So an empty value reads as "", 0, false or 0.0.
    return Read(std::string(), kind);  // empty: as an empty text
}

// A caller's value converted to Kind for storing (the variant conversions of the caller's side).
TSettingValue ForStoring(const TSettingValue& value, TValueKind kind) {
    // Storing differs from reading twice: a Boolean stored as text becomes "True"/"False" instead
    // of "1"/"0", and a real stored as integer is rounded, so 2.7 stores 3 while a stored 2.7 read
    // as integer gives 2.
    if (const auto* b = std::get_if<bool>(&value); b != nullptr && kind == vkText)
        return std::string(*b ? "True" : "False");
    if (const auto* d = std::get_if<double>(&value); d != nullptr && kind == vkInteger) return DoubleToInt(*d, true);
    return Read(value, kind);
}

// TypeName and Parse are the two halves of the file format: the type attribute written here
// chooses how Parse rebuilds the value on load, with text as the catch-all in both.
const char* TypeName(const TSettingValue& v) {
    if (std::holds_alternative<int64_t>(v)) return "integer";
    if (std::holds_alternative<bool>(v)) return "boolean";
    if (std::holds_alternative<double>(v)) return "real";
    return "text";
}

std::string TextOf(const TSettingValue& v) { return std::get<std::string>(Read(v, vkText)); }

TSettingValue Parse(const std::string& type, const std::string& data) {
    if (type == "integer") return TextToInt(data);
    // Only the exact text "true" loads as true, which is why Save writes Booleans as
    // "true"/"false" and not through TextOf.
    if (type == "boolean") return data == "true";
    if (type == "real") return TextToDouble(data);
    return data;
}

// "prefs.xml" gives "." and "/a/b/prefs.xml" gives "/a/b".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}


}  // namespace

TSettingsStore::TSettingsStore(std::string FileName) : file_name_(std::move(FileName)) {}

void TSettingsStore::LoadOnce() {
    // loaded_ is set before any work, so a missing or damaged file is examined once and not
    // retried on later calls.
    if (loaded_) return;
    loaded_ = true;
    struct stat st {};
    // No file name, or no file, is an empty store and not damage.
    if (file_name_.empty() || ::stat(file_name_.c_str(), &st) != 0) return;
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(file_name_.c_str());
    pugi::xml_node root = doc.child("preferences");
    // A parse error or a missing preferences root both count as damage.
    if (!parsed || !root) {
        // Kept aside, never written over: the user may want back what it held. Where it cannot
        // be moved, nothing is stored in its place.
        damaged_ = file_name_;
        kept_as_ = SetAsideDamagedFile(file_name_);
        DebugStr("Preferences file unreadable, kept as %s", {kept_as_});
        return;
    }
    for (pugi::xml_node node : root.children("value")) {
        std::string key = node.attribute("key").value();
        // Entries without a key are skipped; a repeated key keeps its last value.
        if (!key.empty()) values_[key] = Parse(node.attribute("type").value(), node.attribute("data").value());
    }
}

// Writes the map passed in rather than values_, so callers commit a new map only once it is on
// disk; a damaged file that could not be set aside blocks every save.
bool TSettingsStore::Save(const std::map<std::string, TSettingValue>& values) {
    if (file_name_.empty() || (!damaged_.empty() && kept_as_.empty())) return false;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("preferences");
    for (const auto& [key, value] : values) {
        pugi::xml_node node = root.append_child("value");
        node.append_attribute("key") = key.c_str();
        node.append_attribute("type") = TypeName(value);
        node.append_attribute("data") = std::holds_alternative<bool>(value)
                                            ? (std::get<bool>(value) ? "true" : "false")
                                            : TextOf(value).c_str();
    }
    std::ostringstream text;
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);

    std::string folder = FolderOf(file_name_);
    // The temporary file sits beside the target, so the rename stays within one folder.
    if (!CreateDirectories(folder, 0700)) return false;
    std::string temp = file_name_ + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // mkostemp replaces the six X's in name with a unique suffix, which temp then copies back.
    int fd = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    temp.assign(name.data());
    // Syncing before the rename ensures the renamed file already holds all its data.
    bool ok = WriteAll(fd, text.str()) && ::fsync(fd) == 0;
    // close runs even after a failed write, and its own failure also counts.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file_name_.c_str()) == 0;
    // On any failure the temporary file is removed and the old file is left as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; its failure does not fail the save, as
    // the new file is already in place.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The mutex is held across the backend call, so secret lookups on one store run one at a time.
TSettingValue TSettingsStore::GetValue(const std::string& Key, TValueKind Kind, const TSettingValue& Default) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsSecretKey(Key)) {
        TSecretLookup secret = LookupInBackend(Key);
        if (secret.Status == TSecretStatus::Ok) return Read(secret.Value, Kind);
        // Otherwise a value kept in the file while no service ran, or the default.
    }
    LoadOnce();
    auto it = values_.find(Key);
    // The default comes back as given, without conversion to Kind.
    return it == values_.end() ? Default : Read(it->second, Kind);
}

bool TSettingsStore::SetValue(const std::string& Key, const TSettingValue& Value, TValueKind Kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    // Works on a copy of the map, so a failed save leaves values_ unchanged.
    TSettingValue stored = ForStoring(Value, Kind);
    auto next = values_;
    if (IsSecretKey(Key)) {
        TSecretStatus status = StoreInBackend(Key, TextOf(stored));
        if (status == TSecretStatus::Failed) return false;  // a service runs: never fall back to the file
        if (status == TSecretStatus::Ok) {
            // Kept by the service; drop a copy left in the file from a time without one.
            if (next.erase(Key) == 0) return true;
            // Reached only when the file held a copy; with none, erase returned 0 and the call
            // already succeeded.
            if (!Save(next)) return false;
            values_ = std::move(next);
            return true;
        }
        // Unavailable: the value falls through to the file like any other key.
        DebugStr("No Secret Service answered: %s is kept in the private preferences file", {Key});
    }
    next[Key] = std::move(stored);
    if (!Save(next)) return false;
    values_ = std::move(next);
    return true;
}

TDamagedSettings TSettingsStore::TakeDamage() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loading here lets damage be reported even before any value has been read.
    LoadOnce();
    // After the first call every caller gets two empty names.
    if (told_) return {};
    told_ = true;
    return {damaged_, kept_as_};
}

std::string DefaultSettingsFile() {
    std::string config = GetXdgConfigHome();
    // A store with an empty name holds nothing and refuses every save.
    if (config.empty()) return {};
    return config + "/" + kProgramFolderName + "/preferences.xml";
}

namespace {

// The user's store, opened again when the configuration folder changes (tests move HOME).
std::shared_ptr<TSettingsStore> UserStore() {
    static std::mutex mutex;
    // Allocated and never freed, so calls made while the program exits still find a live object.
    static auto* store = new std::shared_ptr<TSettingsStore>();
    // The name is computed before locking; a changed name makes a new store, while holders of the
    // old shared_ptr keep using theirs.
    std::string file = DefaultSettingsFile();
    std::lock_guard<std::mutex> lock(mutex);
    if (!*store || (*store)->FileName() != file) *store = std::make_shared<TSettingsStore>(file);
    return *store;
}

int64_t AsInt(const TSettingValue& v) { return std::get<int64_t>(Read(v, vkInteger)); }

}  // namespace

void SetSecretBackend(const TSecretBackend* Backend) { Secrets.store(Backend); }

TSettingValue GetValue(const std::string& Key, TValueKind Kind, const TSettingValue& Default) {
    return UserStore()->GetValue(Key, Kind, Default);
}

std::string ProxyPasswordInForce() {
    // When ProxyPasswordRead is set in the options, that password wins over any stored one.
    const auto options = Options();
    if (options->ProxyPasswordRead) return options->ProxyPassword;
    // Read once per store file, by whichever thread asks first; the answer is kept for the run.
    static std::mutex mutex;
    static auto* readFor = new std::string;
    static auto* stored = new std::string;
    const std::string file = DefaultSettingsFile();
    std::lock_guard<std::mutex> lock(mutex);
    // An empty readFor forces a read, so with an empty file name the store is asked on every call.
    if (*readFor != file || readFor->empty()) {
        *stored = TextOf(GetValue("ProxyPassword", vkText, std::string()));
        *readFor = file;
    }
    return *stored;
}

bool SetValue(const std::string& Key, const TSettingValue& Value, TValueKind Kind) {
    return UserStore()->SetValue(Key, Value, Kind);
}

TDamagedSettings TakeDamagedSettings() { return UserStore()->TakeDamage(); }

// Values outside int32_t clamp to its ends: a stored "5000000000" gives 2147483647.
int32_t TSettings::GetIntValue(const std::string& Key, int32_t Default) {
    int64_t v = AsInt(GetValue(Key, vkInteger, int64_t{Default}));
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::string TSettings::GetStringValue(const std::string& Key, const std::string& Default) {
    return TextOf(GetValue(Key, vkText, Default));
}

bool TSettings::GetBoolValue(const std::string& Key, bool Default) {
    // An absent key returns the bool Default as given and a present one a bool from Read, so the
    // outer Read always yields a bool.
    return std::get<bool>(Read(GetValue(Key, vkBoolean, Default), vkBoolean));
}

bool TSettings::SetIntValue(const std::string& Key, int32_t Value) { return SetValue(Key, int64_t{Value}, vkInteger); }

bool TSettings::SetStringValue(const std::string& Key, const std::string& Value) { return SetValue(Key, Value, vkText); }

bool TSettings::SetBoolValue(const std::string& Key, bool Value) { return SetValue(Key, Value, vkBoolean); }

}  // namespace reelwink
