#pragma once
// The shared option globals, the start-up work that fills them, and the product's folders.
//
// The option globals are one immutable snapshot. Any thread reads the current one with
// Options() and keeps it as long as it likes; the main thread publishes changes with
// ChangeOptions(), which swaps in a new snapshot. A reader therefore always sees a whole,
// consistent set of values, the old one or the new one.
//
//   auto opts = Options();                              // job thread
//   if (opts->InetAccess == 2) UseProxy(opts->ProxyHost, opts->ProxyPort);
//
//   ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = folder; });   // main thread

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Exception.h"

namespace reelwink {

struct TOptionGlobals {
    std::string OutputDir;
    std::string TempFolder;
    uint8_t InetAccess = 0;  // 0 direct connection, 2 HTTP proxy
    std::string ProxyHost;
    int32_t ProxyPort = 0;
    std::string ProxyUsername;
    // The proxy password once it is known in this run (typed, or read when first needed);
    // until then ProxyPasswordRead is false and ProxyPasswordInForce reads the stored one.
    std::string ProxyPassword;
    bool ProxyPasswordRead = false;
    int32_t ConverterPriority = 0;
    uint8_t MaxDownloadersThreads = 3;
    uint8_t MaxConvertersThreads = 1;
    bool YouTubeHQ = true;
    bool AutoRemoveDownloaded = false;
    bool AutoDownload = false;
    bool AutoShutdown = false;
    // Set once by the start-up from the product information.
    std::string CompanyName;
    std::string ProductName;
    std::string ServicesFilePath;
};

// The current snapshot; never null.
std::shared_ptr<const TOptionGlobals> Options();
// Publishes a new snapshot built from the current one (main thread). Change must not call
// ChangeOptions or DefaultSettings itself.
void ChangeOptions(const std::function<void(TOptionGlobals&)>& Change);

// Sets every option global to its start value (texts empty, numbers and flags as listed).
void DefaultSettings();

// The product information could not be read: the start-up cannot go on.
class EStartupError : public Exception {
public:
    using Exception::Exception;
};

// The start-up work, in order: DebugMode off and TempFolder empty, DefaultSettings, the
// product information from Conf/reg.enc (or ProductInfoFile) into CompanyName and ProductName,
// and ServicesFilePath in the product folder (created). Raises EStartupError when the product
// information file cannot be opened or decrypted, or names a folder that is not one plain
// folder name.
void InitializeTypes();
void InitializeTypes(const std::string& ProductInfoFile);

// User data folder + CompanyName + ProductName, created with all missing levels.
std::string GetProductAppSupportDir();
// The product folder's "Save/", created.
std::string GetBatchFilesDir();
// "Default.xml" in the list folder (the folder is created).
std::string GetDefaultBatchFile();
// The download folder (created) + "/" + ProductName, without a trailing "/".
std::string GetDefaultOutputFolder();

}  // namespace reelwink
