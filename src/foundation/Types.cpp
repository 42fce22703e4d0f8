/*
 * Keeps the program options as immutable snapshots behind a shared pointer: Options() hands out
 * the current one, which stays unchanged for as long as the caller holds it, and ChangeOptions
 * copies it, edits the copy and publishes that. InitializeTypes must run first. It resets the
 * defaults, reads the product names, checks them and publishes them before it derives the services
 * path, since the folder helpers read those names back through Options().
 */
#include "foundation/Types.h"

#include <mutex>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/OEM.h"
#include "foundation/Tools.h"

namespace reelwink {
namespace {

// Leaked on purpose: job threads may still read the options while the process ends.
struct OptionsHolder {
    std::mutex read_mutex;    // guards the pointer only, for the instant of a copy
    std::mutex change_mutex;  // keeps read-modify-write changes whole
    std::shared_ptr<const TOptionGlobals> current = std::make_shared<const TOptionGlobals>();
};

OptionsHolder& Holder() {
    // Never deleted and built once on first use, so Options() still works while static objects are
    // destroyed at exit.
    static OptionsHolder* holder = new OptionsHolder;
    return *holder;
}

void Publish(std::shared_ptr<const TOptionGlobals> next) {
    std::shared_ptr<const TOptionGlobals> old;
    {
        std::lock_guard<std::mutex> lock(Holder().read_mutex);
        // Only the pointer swap holds read_mutex; the previous snapshot is freed after unlocking,
        // once no reader holds it, so readers never wait for its destruction.
        old = std::exchange(Holder().current, std::move(next));
    }
    // `old` is released here, outside the lock.
}

bool IsPlainFolderName(const std::string& name) {
    // Empty passes; ".", "..", and any name with "/" or a NUL byte, such as "../x", fail.
    return name.empty() || (name != "." && name != ".." && name.find('/') == std::string::npos &&
                            name.find('\0') == std::string::npos);
}

}  // namespace

std::shared_ptr<const TOptionGlobals> Options() {
    std::lock_guard<std::mutex> lock(Holder().read_mutex);
    return Holder().current;
}

void ChangeOptions(const std::function<void(TOptionGlobals&)>& Change) {
    // Holding change_mutex across copy and publish keeps two concurrent changes from both starting
    // from the same snapshot and losing one; Options() inside takes only read_mutex, so the two
    // locks never deadlock here.
    std::lock_guard<std::mutex> lock(Holder().change_mutex);
    auto next = std::make_shared<TOptionGlobals>(*Options());
    Change(*next);
    Publish(std::move(next));
}

void DefaultSettings() {
    std::lock_guard<std::mutex> lock(Holder().change_mutex);
    Publish(std::make_shared<const TOptionGlobals>());
}

void InitializeTypes() { InitializeTypes(GetConfPath() + "reg.enc"); }

void InitializeTypes(const std::string& ProductInfoFile) {
    DebugMode = false;
    DefaultSettings();  // TempFolder empty with the rest

    TOEMInfo info;
    try {
        info = GetOEMInfo(ProductInfoFile);
    } catch (const std::exception& e) {
        throw EStartupError("Cannot read product information \"" + ProductInfoFile + "\": " + e.what());
    }
    // The names become folder names under the user's data folder: one level each, no climbing.
    if (!IsPlainFolderName(info.CompanyName) || !IsPlainFolderName(info.ProductName))
        throw EStartupError("Cannot read product information \"" + ProductInfoFile +
                            "\": the company or product name is not a plain folder name");
    if (GetUserAppDataDir().empty())
        throw EStartupError("Cannot determine the home folder: set HOME to an absolute path");
    ChangeOptions([&](TOptionGlobals& o) {
        o.CompanyName = info.CompanyName;
        o.ProductName = info.ProductName;
    });
    // Must follow the name change above: GetProductAppSupportDir builds the path from the
    // published CompanyName and ProductName.
    std::string services = GetProductAppSupportDir() + "Services.zip.enc";
    ChangeOptions([&](TOptionGlobals& o) { o.ServicesFilePath = services; });
}

std::string GetProductAppSupportDir() {
    auto opts = Options();
    std::string dir = IncludeTrailingBackslashSpecificToPlatform(GetUserAppDataDir()) + opts->CompanyName;
    dir = IncludeTrailingBackslashSpecificToPlatform(dir) + opts->ProductName;
    return ForceCreateDir(dir);
}

std::string GetBatchFilesDir() { return ForceCreateDir(GetProductAppSupportDir() + "Save"); }

std::string GetDefaultBatchFile() { return GetBatchFilesDir() + "Default.xml"; }

std::string GetDefaultOutputFolder() {
    // Unlike the other folder helpers, this path is not passed to ForceCreateDir.
    return IncludeTrailingBackslashSpecificToPlatform(GetDownloadsDir()) + Options()->ProductName;
}

}  // namespace reelwink
