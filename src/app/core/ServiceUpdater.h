#pragma once
// The model of the catalogue update sheet (TServiceUpdaterDlg): asks the update server for the
// catalogue's version number, downloads the new catalogue when the server's number is higher,
// checks it and puts it in place, and reports the outcome once through OnDone.
//
// The server is the "UpdateServer" setting, a base address (see ServerAddress.h) to which
// "/reelwink/Services.ver" and "/reelwink/Services.xml.zip.enc" are appended; the requests
// carry the agent "Reelwink Mac Updater", honour the proxy settings and give up after 30 s
// each. With the setting empty, the resources folder beside the program plays the server:
// Services.ver and Services.xml.zip.enc are read from it by the same flow, through a local-file
// downloader. A refused setting is never used: the view shows why and the update fails.
//
// The download goes into a new file of mode 0600 beside the catalogue file; an answer larger
// than 64 MiB (kMaxCatalogueSize) fails the attempt. The file replaces the catalogue (by a
// rename) only after it has been checked on a worker thread: the envelope opens, the XML (at
// most 64 MiB) parses and at least one site loads; the catalogue it loaded is offered to the
// owner's reload (OfferRWWebsites). A failed check counts as a failed attempt;
// after three failed attempts the update fails. A failed or cancelled update leaves the old
// catalogue as it was and no temporary file behind. "ServicesVer" is stored only after a
// successful update, and only when the server told its number.
//
// Threads: every method, every view call and OnDone run on the main thread. The requests run
// on worker threads (nothing here blocks the main thread) and come back through the main
// dispatcher, so the application's run loop (or a test's pumpUntil) must keep pumping.
//
// Ownership: the owner creates one updater per run and keeps it at least until OnDone; it may
// delete it inside OnDone or later. The view and the settings store are not owned and must
// outlive the updater. Deleting the updater before its end stops its work and waits for its
// worker threads (pumping the dispatcher meanwhile); OnDone then never fires.
//
//   TServiceUpdater updater(sheet, settings);
//   updater.NeedToCheckVersions = catalogueFileExists;
//   updater.OnDone = [&](TServiceUpdater*, TServiceUpdaterResult r) { core.OnServiceUpdaterDone(r); };
//   updater.BeginSheetModal();          // shows the sheet through the view, returns at once
//   sheet's Cancel button:  updater.Cancel();

#include "app/core/CoreInterfaces.h"
#include "engine/Downloader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

class TThread;
class TDownloaderThread;
class TRWWebsites;

// What the update sheet shows. The window implements it with an alert sheet over the window
// that owns the update: title "cSGettingUpdates", one button "cSUpdatesCancelButton" (its
// ampersands removed) that calls TServiceUpdater::Cancel, and a progress bar 0..100 of width
// 300 as accessory view.
class IServiceUpdaterView
{
public:
    virtual ~IServiceUpdaterView() = default;
    // Show the sheet (progress 0, no informative text).
    virtual void ShowSheet() = 0;
    // Progress bar position and informative text ("45% done of 1.0 Mb", not translated).
    virtual void SetProgress(int PercentsDone, const std::string& Text) = 0;
    // End the sheet (endSheet: with -1). Called once, before OnDone.
    virtual void EndSheet() = 0;
    // A refused "UpdateServer" setting: an error box with this text (translated).
    virtual void ShowError(const std::string& Text) = 0;
};

// The agent of both requests.
inline constexpr const char* kUpdaterAgent = "Reelwink Mac Updater";
inline constexpr const char* kVersionPath = "/reelwink/Services.ver";
inline constexpr const char* kCataloguePath = "/reelwink/Services.xml.zip.enc";

// The version text as the server sends it: true with Number when the whole text, without
// leading and trailing blanks and line ends, is one integer.
bool ParseVersionText(const TDownloadedLines& Lines, int64_t& Number);

// Whether the start looks for a new catalogue: always; the version check decides the rest.
bool DoWeNeedToGetUpdate();

class TServiceUpdater
{
public:
    using TOnDone = std::function<void(TServiceUpdater* Sender, TServiceUpdaterResult Result)>;

    // Where the update comes from and goes to; the defaults are the real ones.
    struct TPlaces
    {
        std::string CatalogueFile;    // empty: Options()->ServicesFilePath
        std::string ResourcesFolder;  // empty: GetResourcesPath()
        long TimeoutMs = 30000;       // the version request, counted over the whole request
        // The catalogue file ends only when no byte arrives this long (0: the client's own
        // limit), or on Cancel: a slow link that still moves keeps it going.
        long StallSec = 0;
        int MaxAttempts = 3;
    };

    TServiceUpdater(IServiceUpdaterView& View, ISettingsStore& Settings);
    TServiceUpdater(IServiceUpdaterView& View, ISettingsStore& Settings, TPlaces Places);
    ~TServiceUpdater();
    TServiceUpdater(const TServiceUpdater&) = delete;
    TServiceUpdater& operator=(const TServiceUpdater&) = delete;

    // Ask for the version first (set before BeginSheetModal); false downloads at once.
    bool NeedToCheckVersions = true;
    // Raised once per run, on the main thread, from the dispatcher (never from inside
    // BeginSheetModal or Cancel).
    TOnDone OnDone;

    // Shows the sheet and starts the work; returns at once. Once per object.
    void BeginSheetModal();
    // The sheet's Cancel: ends the sheet at once and reports surTerminated; a download in
    // progress is stopped and its file removed. Does nothing after the end.
    void Cancel();

    bool Finished() const { return FFinished; }
    TServiceUpdaterResult Result() const { return FResult; }
    int Attempts() const { return FAttempt; }
    // The version request's address and the catalogue's ("" before BeginSheetModal or when
    // the setting was refused); local paths when the resources folder plays the server.
    const std::string& VersionURL() const { return FVersionURL; }
    const std::string& CatalogueURL() const { return FCatalogueURL; }
    // Why the last attempt failed, in English, for debug lines.
    const std::string& LastError() const { return FLastError; }

    // A download goes to a hidden file beside the catalogue, kDownloadPrefix + six random
    // letters or digits + kDownloadSuffix, until it is whole. Removes what updates cut short
    // by a kill left in Folder; for the start of the one program that holds the profile.
    static constexpr const char* kDownloadPrefix = ".Services.";
    static constexpr const char* kDownloadSuffix = ".tmp";
    static int RemoveLeftoverDownloads(const std::string& Folder);

private:
    // WholeRequestLimit: the version request's limit on the whole request; else the file's
    // limit on a stalled transfer.
    std::unique_ptr<TDownloader> NewDownloader(bool WholeRequestLimit) const;
    void StartVersionCheck();
    void OnVersionChecked(bool Ok, const TDownloadedLines& Lines);
    void StartAttempt();
    void OnAttemptEnded();
    void OnChecked(const std::string& Why, std::shared_ptr<const TRWWebsites> Sites);
    void AttemptFailed(const std::string& Why);
    void Finish(TServiceUpdaterResult Result);
    void RemoveTempFile();

    IServiceUpdaterView& FView;
    ISettingsStore& FSettings;
    TPlaces FPlaces;
    bool FLocal = false;
    bool FServerLoopback = false;
    std::string FVersionURL, FCatalogueURL;
    bool FStarted = false;
    bool FFinished = false;
    bool FDestroying = false;
    TServiceUpdaterResult FResult = surFailed;
    int FAttempt = 0;
    int64_t FRemoteVersion = -1;
    bool FRemoteKnown = false;
    std::string FTempFile;
    bool FGotFile = false;
    std::string FLastError;
    std::unique_ptr<TThread> FVersionThread;
    std::unique_ptr<TDownloaderThread> FDownloader;
    std::unique_ptr<TThread> FCheckThread;
    // Threads whose work has ended; deleted with the updater (never from their own handlers).
    std::vector<std::unique_ptr<TThread>> FRetired;
};

}  // namespace reelwink
