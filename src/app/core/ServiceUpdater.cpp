#include "app/core/ServiceUpdater.h"

#include "app/core/LocalFileDownloader.h"
#include "app/core/ServerAddress.h"
#include "engine/DownloaderThread.h"
#include "engine/HTTPDownloader.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "platform/threads/Thread.h"

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <exception>

namespace reelwink {

namespace {

// The version request on a worker thread; its result is read in OnTerminate (main thread).
class TVersionThread : public TThread
{
public:
    explicit TVersionThread(std::unique_ptr<TDownloader> Downloader) : FDownloader(std::move(Downloader)) {}
    ~TVersionThread() override
    {
        if (Started() && !Finished()) {
            Terminate();
            WaitFor();
        }
    }

    bool Ok = false;
    TDownloadedLines Lines;

protected:
    void Execute() override
    {
        try {
            Ok = FDownloader->DownloadAsTStrings(Lines, -1);
        } catch (const std::exception&) {
            Ok = false;
        }
    }
    void TerminatedSet() override
    {
        if (Started() && !Finished())
            FDownloader->AbortDownload();
    }

private:
    std::unique_ptr<TDownloader> FDownloader;
};

// The check of a downloaded catalogue on a worker thread: the envelope opens, the XML parses
// and at least one site loads. Why is read in OnTerminate (main thread); empty when it passed.
class TCheckThread : public TThread
{
public:
    explicit TCheckThread(std::string File) : FFile(std::move(File)) {}
    ~TCheckThread() override { WaitFor(); }

    std::string Why = "the check did not run";
    std::shared_ptr<const TRWWebsites> Sites;  // the catalogue it loaded, when it passed

protected:
    void Execute() override
    {
        DebugStr("TServiceUpdaterDlg: checking the downloaded catalogue");
        try {
            Sites = LoadRWWebsitesFromFile(FFile);
            Why = !Sites || Sites->Count() < 1 ? "the downloaded catalogue holds no site" : "";
        } catch (const std::exception& e) {
            Why = std::string("the downloaded catalogue is damaged: ") + e.what();
        }
    }

private:
    const std::string FFile;
};

std::string Folder(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string("./") : Path.substr(0, slash + 1);
}

}  // namespace

bool DoWeNeedToGetUpdate()
{
    DebugStr("begin DoWeNeedToGetUpdate");
    DebugStr("end DoWeNeedToGetUpdate");
    return true;
}

bool ParseVersionText(const TDownloadedLines& Lines, int64_t& Number)
{
    std::string text;
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (i)
            text += '\n';
        text += Lines[i];
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (*begin == '+')
        ++begin;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return false;
    Number = value;
    return true;
}

TServiceUpdater::TServiceUpdater(IServiceUpdaterView& View, ISettingsStore& Settings)
    : TServiceUpdater(View, Settings, TPlaces{})
{
}

TServiceUpdater::TServiceUpdater(IServiceUpdaterView& View, ISettingsStore& Settings, TPlaces Places)
    : FView(View), FSettings(Settings), FPlaces(std::move(Places))
{
    if (FPlaces.CatalogueFile.empty())
        FPlaces.CatalogueFile = Options()->ServicesFilePath;
    if (FPlaces.ResourcesFolder.empty())
        FPlaces.ResourcesFolder = GetResourcesPath();
    FPlaces.ResourcesFolder = IncludeTrailingBackslashSpecificToPlatform(FPlaces.ResourcesFolder);
}

TServiceUpdater::~TServiceUpdater()
{
    FDestroying = true;
    MainDispatcher::instance().forget(this);
    // Each reset stops a thread still at work and waits for it; its end handler then only
    // removes the attempt's file.
    FVersionThread.reset();
    FDownloader.reset();
    FCheckThread.reset();
    FRetired.clear();
    RemoveTempFile();
}

std::unique_ptr<TDownloader> TServiceUpdater::NewDownloader(bool WholeRequestLimit) const
{
    if (FLocal)
        return std::make_unique<TLocalFileDownloader>();
    auto http = std::make_unique<THTTPDownloader>();
    http->SetAgent(kUpdaterAgent);
    // The version text is a few bytes; the catalogue may take minutes on a slow link.
    if (WholeRequestLimit)
        http->Client().setTotalTimeoutMs(FPlaces.TimeoutMs);
    else if (FPlaces.StallSec > 0)
        http->Client().setStallTimeoutSec(FPlaces.StallSec);
    http->SetMaxFileSize(kMaxCatalogueSize);
    // A redirect may lead only where the setting itself could point.
    http->Client().setRedirectCheck([loopback = FServerLoopback](const std::string& Target) {
        return CheckRedirectTarget(Target, loopback);
    });
    return http;
}

void TServiceUpdater::BeginSheetModal()
{
    DebugStr("begin TServiceUpdaterDlg.BeginSheetModal");
    if (FStarted)
        return;
    FStarted = true;
    const std::string setting = FSettings.GetString("UpdateServer", "");
    const TServerBase server = CheckServerBase(setting);
    if (server.Kind == TServerBase::Refused) {
        FLastError = "UpdateServer refused: " + server.Reason;
        FView.ShowError(ServerRefusedText("UpdateServer", setting, server));
        FFinished = true;
        FResult = surFailed;
        MainDispatcher::instance().post(this, [this] {
            TOnDone done = OnDone;
            if (done)
                done(this, surFailed);
        });
        return;
    }
    FLocal = server.Kind == TServerBase::Empty;
    FServerLoopback = !FLocal && IsLoopbackBase(server.Base);
    const std::string base = FLocal ? FPlaces.ResourcesFolder.substr(0, FPlaces.ResourcesFolder.size() - 1)
                                    : server.Base;
    // The local paths take the files' names alone.
    FVersionURL = FLocal ? FPlaces.ResourcesFolder + "Services.ver" : base + kVersionPath;
    FCatalogueURL = FLocal ? FPlaces.ResourcesFolder + "Services.xml.zip.enc" : base + kCataloguePath;

    FView.ShowSheet();
    if (NeedToCheckVersions)
        StartVersionCheck();
    else
        StartAttempt();
    DebugStr("end TServiceUpdaterDlg.BeginSheetModal");
}

void TServiceUpdater::StartVersionCheck()
{
    auto downloader = NewDownloader(true);
    downloader->SetURL(FVersionURL);
    auto thread = std::make_unique<TVersionThread>(std::move(downloader));
    TVersionThread* raw = thread.get();
    raw->OnTerminate = [this, raw](TThread*) {
        if (!FDestroying)
            OnVersionChecked(raw->Ok, raw->Lines);
    };
    FVersionThread = std::move(thread);
    raw->Start();
}

void TServiceUpdater::OnVersionChecked(bool Ok, const TDownloadedLines& Lines)
{
    if (FFinished)
        return;
    int64_t remote = 0;
    if (Ok && ParseVersionText(Lines, remote)) {
        const int64_t local = FSettings.GetInt("ServicesVer", -1);
        DebugStr("TServiceUpdaterDlg.CheckVersions: local " + std::to_string(local) + ", remote " +
                 std::to_string(remote));
        if (!(local < remote)) {
            DebugStr("inside TServiceUpdaterDlg.BeginSheetModal: no new updates");
            Finish(surNoUpdates);
            return;
        }
        FRemoteVersion = remote;
        FRemoteKnown = true;
    }
    // A failed request or a text that is no number counts as a newer version.
    DebugStr("inside TServiceUpdaterDlg.BeginSheetModal: update available");
    StartAttempt();
}

int TServiceUpdater::RemoveLeftoverDownloads(const std::string& Folder)
{
    return RemoveLeftovers(Folder, kDownloadPrefix, 6, kDownloadSuffix, TLeftoverKind::File);
}

void TServiceUpdater::StartAttempt()
{
    DebugStr("begin TServiceUpdaterDlg.CreateDownloaderThread");
    ++FAttempt;
    FGotFile = false;
    // Beside the catalogue, so that putting it in place is a rename on one file system.
    const std::string folder = Folder(FPlaces.CatalogueFile);
    ForceCreateDir(folder);
    // Created exclusively with mode 0600 (mkstemps), so nobody else can hold or read it.
    std::string name = folder + kDownloadPrefix + "XXXXXX" + kDownloadSuffix;
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        AttemptFailed("cannot create a file in " + folder);
        return;
    }
    ::close(fd);
    FTempFile = name;
    auto thread = std::make_unique<TDownloaderThread>([this] { return NewDownloader(false); });
    thread->SetURL(FCatalogueURL);
    thread->SetFilename(FTempFile);
    thread->SetResumeIfExists(false);
    thread->OnProgressEvent = [this](void*, const std::string&, int64_t DataSize, int64_t, int64_t, int64_t,
                                     uint8_t PercentsDone, float, TStream*) {
        if (!FFinished)
            FView.SetProgress(PercentsDone,
                              std::to_string(PercentsDone) + "% done of " + FileSizeToString(DataSize));
    };
    thread->OnDoneFileEvent = [this](void*, const std::string&, int64_t, TStream*) { FGotFile = true; };
    thread->OnDownloaderErrorEvent = [this](void*, TDownloaderErrorType, int, const std::string& Text) {
        if (!Text.empty())
            FLastError = Text;
    };
    thread->OnTerminate = [this](TThread*) { OnAttemptEnded(); };
    if (FDownloader)
        FRetired.push_back(std::move(FDownloader));
    FDownloader = std::move(thread);
    FDownloader->Start();
    DebugStr("end TServiceUpdaterDlg.CreateDownloaderThread");
}

void TServiceUpdater::OnAttemptEnded()
{
    // The thread has ended its work: the file is closed and nobody writes it any more.
    if (FDestroying || FFinished) {
        RemoveTempFile();
        return;
    }
    if (!FGotFile) {
        AttemptFailed(FLastError.empty() ? "the download ended without the file" : FLastError);
        return;
    }
    // Checking a catalogue of up to 64 MiB takes a while: never on the main thread.
    auto thread = std::make_unique<TCheckThread>(FTempFile);
    TCheckThread* raw = thread.get();
    raw->OnTerminate = [this, raw](TThread*) { OnChecked(raw->Why, std::move(raw->Sites)); };
    if (FCheckThread)
        FRetired.push_back(std::move(FCheckThread));
    FCheckThread = std::move(thread);
    raw->Start();
}

void TServiceUpdater::OnChecked(const std::string& Why, std::shared_ptr<const TRWWebsites> Sites)
{
    // The file is no longer read; it is removed or put in place.
    if (FDestroying || FFinished) {
        RemoveTempFile();
        return;
    }
    if (!Why.empty()) {
        AttemptFailed(Why);
        return;
    }
    if (!MoveFile(FTempFile, FPlaces.CatalogueFile)) {
        AttemptFailed("cannot replace " + FPlaces.CatalogueFile);
        return;
    }
    FTempFile.clear();
    // The owner's reload takes the catalogue the check loaded, not the file once more.
    OfferRWWebsites(FPlaces.CatalogueFile, std::move(Sites));
    if (FRemoteKnown)
        FSettings.SetInt("ServicesVer", FRemoteVersion);
    Finish(surOK);
}

void TServiceUpdater::AttemptFailed(const std::string& Why)
{
    FLastError = Why;
    DebugStr("TServiceUpdaterDlg: attempt " + std::to_string(FAttempt) + " failed: " + Why);
    RemoveTempFile();
    if (FAttempt < FPlaces.MaxAttempts)
        StartAttempt();
    else
        Finish(surFailed);
}

void TServiceUpdater::Cancel()
{
    if (FFinished || !FStarted)
        return;
    Finish(surTerminated);
    // The threads stop at once; the download's file goes when its thread has ended.
    if (FVersionThread)
        FVersionThread->Terminate();
    if (FDownloader)
        FDownloader->Terminate();
}

void TServiceUpdater::Finish(TServiceUpdaterResult Result)
{
    if (FFinished)
        return;
    FFinished = true;
    FResult = Result;
    FView.EndSheet();
    MainDispatcher::instance().post(this, [this, Result] {
        TOnDone done = OnDone;
        if (done)
            done(this, Result);
    });
}

void TServiceUpdater::RemoveTempFile()
{
    if (!FTempFile.empty()) {
        ::unlink(FTempFile.c_str());
        FTempFile.clear();
    }
}

}  // namespace reelwink
