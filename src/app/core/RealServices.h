// The real outside services of the main window's core: the user's preferences store, the
// global site catalogue, the desktop's openers, and a clipboard held in memory (for front ends
// without a pasteboard; the GNUstep application gives the core its pasteboard instead).
//
// Created by the application's entry (and the console tool) on the main thread, given to
// TReelwinkMainFormCore in TCoreServices, and kept until the process ends. Main thread only.
#pragma once

#include <map>
#include <string>
#include <variant>

#include <utility>

#include "app/core/CoreInterfaces.h"

namespace reelwink {

// The preferences file of foundation/Settings.h. A file that cannot be read is set aside by
// the store at its first read, whoever reads first; this adapter reports it once.
class TRealSettingsStore : public ISettingsStore
{
public:
    // FileName: the store file (DefaultSettingsFile() for the user's).
    explicit TRealSettingsStore(std::string FileName);
    std::string GetString(const std::string& Key, const std::string& Default) override;
    int64_t GetInt(const std::string& Key, int64_t Default) override;
    bool GetBool(const std::string& Key, bool Default) override;
    bool SetString(const std::string& Key, const std::string& Value) override;
    bool SetInt(const std::string& Key, int64_t Value) override;
    bool SetBool(const std::string& Key, bool Value) override;
    TDamagedSettings TakeDamagedFile() override;

private:
    std::string FFileName;
    bool FUser;  // the user's store: reached through the process-wide functions
};

// The global catalogue of engine/ServicesDeserializer.h.
class TRealCatalogueLoader : public ICatalogueLoader
{
public:
    std::string CatalogueFile() const override;
    bool IsLoaded() const override;
    void Initialize(const std::string& FileName, bool Force) override;
    void Finalize() override;
};

// xdg-open with one argument and no shell; the browser takes only http and https.
class TRealFileOpener : public IFileOpener
{
public:
    bool OpenFile(const std::string& Path) override;
    bool OpenFolder(const std::string& Folder) override;
    bool OpenInBrowser(const std::string& URL) override;
};

// Preferences held in memory, for front ends that must not touch the user's store (the
// console tool) and for tests. Reads convert between kinds as the real store does.
class TMemorySettingsStore : public ISettingsStore
{
public:
    using TValue = std::variant<std::string, int64_t, bool>;
    std::string GetString(const std::string& Key, const std::string& Default) override;
    int64_t GetInt(const std::string& Key, int64_t Default) override;
    bool GetBool(const std::string& Key, bool Default) override;
    bool SetString(const std::string& Key, const std::string& Value) override { return Put(Key, Value); }
    bool SetInt(const std::string& Key, int64_t Value) override { return Put(Key, Value); }
    bool SetBool(const std::string& Key, bool Value) override { return Put(Key, Value); }
    TDamagedSettings TakeDamagedFile() override { return std::exchange(Damage, TDamagedSettings()); }

    bool Put(const std::string& Key, TValue Value);
    std::map<std::string, TValue> Values;
    TDamagedSettings Damage;  // the damaged file, told once
};

class TMemoryClipboard : public IClipboard
{
public:
    std::string GetText() override { return FText; }
    void SetText(const std::string& Text) override { FText = Text; }

private:
    std::string FText;
};

}  // namespace reelwink
