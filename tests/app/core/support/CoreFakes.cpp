/*
 * Forwards every report a test fires through a FakeJob, synchronously on the calling thread, to
 * the IJobEvents the job was created with, so the core reacts as it would to a real worker's
 * report. FakeJobFactory owns each job it makes, and the raw pointers it returns stay valid while
 * Jobs holds them. FakeDialogs appends every call to Log and answers by taking entries from the
 * front of its deques, falling back to a fixed answer when a deque is empty. CoreFixture prepares
 * settings and the main thread in its constructor, and Create wires all the fakes into a core and
 * runs FormCreate; AddItems, Statuses and Row use Core, so they need Create first.
 */
#include "app/core/support/CoreFakes.h"

#include <algorithm>

#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Types.h"
#include "platform/rtl/Streams.h"
#include "platform/threads/MainDispatcher.h"

namespace reelwink::test {

// ---------------------------------------------------------------------------------------------
// Jobs

void FakeJob::Start()
{
    // A download reports only "Downloading"; a conversion reports "Downloading" and then
    // "Converting".
    Started = true;
    FEvents.OnDownloaderThreadTextSync(this, stFieldStatus, "Downloading");
    if (!IsDownload) FEvents.OnDownloaderThreadTextSync(this, stFieldStatus, "Converting");
}

void FakeJob::Abort()
{
    // FAborted is set before the report, so a handler that calls Aborted() during "Terminating"
    // sees true.
    FAborted = true;
    FEvents.OnDownloaderThreadTextSync(this, stFieldStatus, "Terminating");
}

void FakeJob::Text(TSyncType Type, const std::string& Text) { FEvents.OnDownloaderThreadTextSync(this, Type, Text); }

void FakeJob::Progress(int Percent, int64_t Size)
{
    TProgressData p;
    // Percent is narrowed to 8 bits, so only values 0 to 255 pass unchanged.
    p.PercentsDone = static_cast<uint8_t>(Percent);
    p.DataSize = Size;
    FEvents.OnProgress(this, p);
}

void FakeJob::Done(int64_t Size)
{
    // A finished download always reports the type "video/mp4" with the given size.
    if (IsDownload)
        FEvents.OnDownloaderThreadDone(this, "video/mp4", Size);
    else
        FEvents.OnConverterThreadDone(this);
}

void FakeJob::Fail(const std::string& Error)
{
    // The error text is reported first, then the status word "Error".
    Text(stFieldError, Error);
    Status("Error");
}

void FakeJob::End()
{
    // ASSERT_FALSE returns from this void function on a second End, so no second terminate event
    // reaches the core.
    ASSERT_FALSE(Ended) << "a job ends once";
    Ended = true;
    if (IsDownload)
        FEvents.OnDownloaderThreadTerminate(this);
    else
        FEvents.OnConverterThreadTerminate(this);
}

bool FakeJob::LogIn(const std::string& Service, bool Wrong, std::string& User, std::string& Password)
{
    bool go = true;
    // Preset to "stale" so a test can see whether the handler filled them in. go starts true, so
    // the login goes ahead unless the handler clears it.
    User = "stale";
    Password = "stale";
    FEvents.OnDownloaderAutorize(this, Service, Wrong, User, Password, go);
    return go;
}

IJob* FakeJobFactory::CreateDownloader(const TDownloadJobSettings& Settings, IJobEvents& Events)
{
    // The factory keeps ownership; the pointer returned stays valid as long as Jobs holds the job.
    Jobs.push_back(std::make_unique<FakeJob>(true, Events));
    Jobs.back()->Download = Settings;
    return Jobs.back().get();
}

IJob* FakeJobFactory::CreateConverter(const TConvertJobSettings& Settings, IJobEvents& Events)
{
    Jobs.push_back(std::make_unique<FakeJob>(false, Events));
    Jobs.back()->Convert = Settings;
    return Jobs.back().get();
}

std::vector<FakeJob*> FakeJobFactory::Running(bool Downloads) const
{
    std::vector<FakeJob*> out;
    // Jobs of the other kind and jobs that have ended are left out; creation order is kept.
    for (const auto& job : Jobs)
        if (job->IsDownload == Downloads && !job->Ended) out.push_back(job.get());
    return out;
}

FakeJob* FakeJobFactory::ForURL(const std::string& URL) const
{
    // Conversions never match. The first running download with this URL, in creation order, wins,
    // and nullptr means none.
    for (const auto& job : Jobs)
        if (!job->Ended && job->IsDownload && job->Download.URL == URL) return job.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dialogs

TMsgAnswer FakeDialogs::MessageDlg(const TMessage& Message)
{
    Messages.push_back(Message);
    Log.push_back("message " + Message.Key);
    // std::exchange clears the hook before calling it, so it runs only once. A hook that shows
    // another message cannot re-enter itself.
    if (DuringMessage) std::exchange(DuringMessage, nullptr)();
    if (!Answers.empty()) {
        const TMsgAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
    // With no scripted answer, YesNo questions get Yes and every other button set gets OK.
    return Message.Buttons == TMsgButtons::YesNo ? TMsgAnswer::Yes : TMsgAnswer::OK;
}

TLoginAnswer FakeDialogs::AskLogin(const std::string& ServiceName, bool WrongPassword)
{
    Log.push_back("login " + ServiceName + (WrongPassword ? " wrong" : ""));
    // An empty script answers with a default TLoginAnswer.
    if (Logins.empty()) return {};
    TLoginAnswer a = Logins.front();
    Logins.pop_front();
    return a;
}

bool FakeDialogs::SelectDirectory(const std::string&, std::string& Directory)
{
    // The log records the folder the chooser starts at. When Folders is empty, Directory keeps its
    // value and false means cancelled.
    Log.push_back("choose folder at " + Directory);
    if (Folders.empty()) return false;
    Directory = Folders.front();
    Folders.pop_front();
    return true;
}

bool FakeDialogs::OpenBatchDlg(const std::string&, std::string& FileName, std::string& Extension)
{
    Log.push_back("open list");
    // Nothing is consumed, so every open dialog gives the same answer until ListFile changes. An
    // empty ListFile means cancel.
    if (ListFile.empty()) return false;
    FileName = ListFile;
    Extension = ListExtension;
    return true;
}

bool FakeDialogs::SaveBatchDlg(const std::string&, std::string& FileName, std::string& Extension)
{
    Log.push_back("save list");
    // Shares ListFile and ListExtension with OpenBatchDlg, so one setting answers both choosers.
    if (ListFile.empty()) return false;
    FileName = ListFile;
    Extension = ListExtension;
    return true;
}

void FakeDialogs::ShowErrorSheet(const TErrorSheetInfo& Info)
{
    ErrorSheets.push_back(Info);
    Log.push_back("error sheet");
}

void FakeDialogs::ShowAddLinkSheet(const std::vector<std::string>& Formats)
{
    std::string line = "add link";
    // Each format is bracketed, for example "add link [MP4] [AVI]".
    for (const auto& f : Formats) line += " [" + f + "]";
    Log.push_back(line);
}

void FakeDialogs::StartCatalogueUpdate(bool NeedToCheckVersions)
{
    Log.push_back(std::string("update ") + (NeedToCheckVersions ? "checking versions" : "without version check"));
}

std::vector<std::string> FakeDialogs::MessageKeys() const
{
    std::vector<std::string> keys;
    for (const auto& m : Messages) keys.push_back(m.Key);
    return keys;
}

// ---------------------------------------------------------------------------------------------
// Settings and catalogue

void FakeCatalogue::Initialize(const std::string& FileName, bool Force)
{
    // No file is read. Only the log and the Loaded flag change.
    Log.push_back("initialize " + FileName + (Force ? " forced" : ""));
    Loaded = true;
}

void FakeCatalogue::Finalize()
{
    Log.push_back("finalize");
    Loaded = false;
}

// ---------------------------------------------------------------------------------------------
// Presets and the fixture

std::unique_ptr<TVideoSettings> SmallPresets()
{
    // Built once per process and parsed into fresh settings on every call.
    static const std::string xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Presets>
  <VideoFormats>
    <videoformat Name="AVI" Extension=".avi">
      <VideoSettingsParams>
        <videosettingsparam Name="Video Encoder" category="Video">
          <item name="xvid" value="-c:v libxvid" default="true"/>
          <item name="mpeg4" value="-c:v mpeg4"/>
        </videosettingsparam>
      </VideoSettingsParams>
    </videoformat>
    <videoformat Name="MP4" Extension=".mp4" default="true">
      <VideoSettingsParams>
        <videosettingsparam Name="Frame size" category="Video">
          <item name="320x240" value="-s 320x240" default="true"/>
          <item name="640x480" value="-s 640x480"/>
        </videosettingsparam>
        <videosettingsparam Name="Bitrate (Kbps)" category="Audio">
          <item name="128" value="-b:a 128k" default="true"/>
          <item name="192" value="-b:a 192k"/>
        </videosettingsparam>
      </VideoSettingsParams>
    </videoformat>
  </VideoFormats>
</Presets>)xml";
    TMemoryStream stream;
    stream.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
    auto settings = std::make_unique<TVideoSettings>();
    settings->LoadFromStream(stream);
    return settings;
}

CoreFixture::CoreFixture()
{
    // The constructing thread, which is the test thread, becomes the main thread, so main-thread
    // checks in the core pass.
    MainDispatcher::instance().bindMainThread();
    DefaultSettings();
    ChangeOptions([](TOptionGlobals& o) { o.ProductName = "Reelwink"; });
    Settings.Values["Language"] = std::string("English");
    // Only a path inside the scratch home; FakeCatalogue does not read it.
    Catalogue.File = Home.Path("Services.zip.enc");
}

CoreFixture::~CoreFixture() = default;

void CoreFixture::Create()
{
    TCoreServices s;
    s.View = &View;
    s.Dialogs = &Dialogs;
    s.Jobs = &Jobs;
    s.Catalogue = &Catalogue;
    s.Settings = &Settings;
    // An opener set in OpenerInUse before Create replaces the built-in FakeOpener.
    s.Opener = OpenerInUse ? OpenerInUse : &Opener;
    s.Clipboard = &Clipboard;
    // Each load returns new SmallPresets, so the core owns what it gets.
    s.LoadPresets = [] { return SmallPresets(); };
    Core = std::make_unique<TReelwinkMainFormCore>(s);
    // The core is constructed first and only then runs its form-creation step.
    Core->FormCreate();
}

void CoreFixture::AddItems(const std::vector<std::string>& URLs)
{
    for (const std::string& url : URLs) {
        TTreeViewRecord r;
        r.URL = url;
        // The name is the current language's "cSUnknown" string, which is "Unknown" under English.
        r.Name = GetLangStr("cSUnknown");
        Core->AddItemToTreeList(r);
    }
}

std::vector<std::string> CoreFixture::Statuses() const
{
    std::vector<std::string> out;
    for (const auto& item : Core->Records()) out.push_back(item->Status);
    return out;
}

void CoreFixture::SetLimits(int Downloads, int Conversions)
{
    ChangeOptions([&](TOptionGlobals& o) {
        // Both limits are narrowed to uint8_t to fit the option fields.
        o.MaxDownloadersThreads = static_cast<uint8_t>(Downloads);
        o.MaxConvertersThreads = static_cast<uint8_t>(Conversions);
    });
}

}  // namespace reelwink::test
