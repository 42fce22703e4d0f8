#include "engine/Objs.h"

#include "engine/Services.h"

#include <algorithm>
#include <exception>
#include <sys/stat.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"

namespace reelwink {

namespace {

// Changed and read on the main thread only.
int RunningDownloadThreads = 0;
int RunningConvertThreads = 0;

TJobResolverFactory& ResolverFactory()
{
    static TJobResolverFactory factory;
    return factory;
}

std::unique_ptr<TJobResolver> MakeDefaultResolver();

const char* const kCRLF = "\r\n";

std::string ExceptionMessage(std::exception_ptr Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

std::string VideoFileExtension(const std::string& VideoURL, const std::string& ContentType)
{
    static const char* const kVideoExtensions[] = {"mp4", "m4v", "webm", "mkv", "flv", "f4v", "avi", "mov",
                                                   "wmv", "asf", "3gp", "3g2", "mpg", "mpeg", "ts", "m2ts",
                                                   "ogv", "ogg", "mp3", "m4a", "aac", "wav", "opus", "oga"};
    static const std::pair<const char*, const char*> kContentTypes[] = {
        {"video/mp4", ".mp4"},        {"video/webm", ".webm"},       {"video/x-flv", ".flv"},
        {"video/x-matroska", ".mkv"}, {"video/quicktime", ".mov"},   {"video/x-msvideo", ".avi"},
        {"video/avi", ".avi"},        {"video/x-ms-wmv", ".wmv"},    {"video/x-ms-asf", ".asf"},
        {"video/3gpp", ".3gp"},       {"video/3gpp2", ".3g2"},       {"video/mpeg", ".mpg"},
        {"video/mp2t", ".ts"},        {"video/ogg", ".ogv"},         {"audio/mpeg", ".mp3"},
        {"audio/mp4", ".m4a"},        {"audio/aac", ".aac"},         {"audio/webm", ".webm"},
        {"audio/ogg", ".ogg"},        {"audio/wav", ".wav"},         {"audio/x-wav", ".wav"},
    };
    auto known = [&](const std::string& Ext) {
        const std::string ext = LowerCaseASCII(Ext);
        return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                           [&](const char* k) { return ext == k; })
                   ? "." + ext
                   : std::string();
    };
    // A fragment such as "#.mkv" names the container a stream is copied into.
    if (const size_t hash = VideoURL.find('#'); hash != std::string::npos && VideoURL.compare(hash, 2, "#.") == 0)
        if (std::string ext = known(VideoURL.substr(hash + 2)); !ext.empty()) return ext;
    // The last segment of the address's path, without query or fragment.
    std::string path = VideoURL.substr(0, VideoURL.find_first_of("?#"));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    const std::string segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = segment.rfind('.');
    if (dot != std::string::npos)
        if (std::string ext = known(segment.substr(dot + 1)); !ext.empty()) return ext;
    std::string type = LowerCaseASCII(ContentType.substr(0, ContentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }), type.end());
    for (const auto& [name, ext] : kContentTypes)
        if (type == name) return ext;
    return ".flv";
}

std::string CopyPartName(const std::string& TempFile, const std::string& Folder)
{
    const size_t slash = TempFile.rfind('/');
    return IncludeTrailingBackslashSpecificToPlatform(Folder) + "." +
           TempFile.substr(slash == std::string::npos ? 0 : slash + 1) + ".part";
}

int GetRunningDownloadThreads() { return RunningDownloadThreads; }
int GetRunningConvertThreads() { return RunningConvertThreads; }

void SetJobResolverFactory(TJobResolverFactory Factory) { ResolverFactory() = std::move(Factory); }

// ---------------------------------------------------------------------------------------------
// TReelwinkThread

TReelwinkThread::TReelwinkThread(TJobKind Kind) : FKind(Kind)
{
    SetFreeOnTerminate(true);
    MainDispatcher::instance().invoke([this] {
        Count(+1);
        FCounted = true;
    });
}

TReelwinkThread::~TReelwinkThread()
{
    // A job deleted without ever running still leaves its counter.
    if (!Started()) {
        try {
            MainDispatcher::instance().invoke([this] {
                if (FCounted) Count(-1);
                FCounted = false;
            });
        } catch (...) {
        }
    }
}

void TReelwinkThread::Count(int Delta)
{
    (FKind == TJobKind::Download ? RunningDownloadThreads : RunningConvertThreads) += Delta;
}

void TReelwinkThread::Start()
{
    TThread::Start();
    TextSync(stFieldStatus, "Downloading");
}

void TReelwinkThread::Abort()
{
    FAborted.store(true);
    Terminate();
    TextSync(stFieldStatus, "Terminating");
}

void TReelwinkThread::TextSync(TSyncType SyncType, const std::string& Text)
{
    if (!OnTextSync) return;
    // Texts only inform the main thread, so the worker goes on without waiting for them. The
    // pair travels inside the call, so a main-thread call made meanwhile cannot replace it.
    // Queued calls keep their place among the job's blocking calls (a done report, the end of
    // the job): the main thread sees every text, in order, before those; one that has not run
    // when the job is gone is dropped with it. On the main thread the text is shown at once.
    Queue([this, SyncType, Text] { DoTextSync(SyncType, Text); });
}

void TReelwinkThread::DoTextSync(TSyncType SyncType, const std::string& Text)
{
    if (OnTextSync) OnTextSync(this, SyncType, Text);
}

void TReelwinkThread::InternalOnDownloadProgress(void*, const std::string& ContentType, int64_t DataSize,
                                                 int64_t BytesRead, int64_t ElapsedTime, int64_t EstimatedTimeLeft,
                                                 uint8_t PercentsDone, float TransferRate, TStream*)
{
    const uint8_t percent = std::min<uint8_t>(PercentsDone, 100);
    if (percent != FProgressPercent) {
        {
            std::lock_guard lock(FProgressLock);
            FProgressData.ContentType = ContentType;
            FProgressData.DataSize = DataSize;
            FProgressData.BytesRead = BytesRead;
            FProgressData.ElapsedTime = ElapsedTime;
            FProgressData.EstimatedTimeLeft = EstimatedTimeLeft;
            FProgressData.PercentsDone = percent;
            FProgressData.TransferRate = TransferRate;
        }
        // The call reads the record when it runs, so it shows the newest values; it is
        // dropped when the job has ended first.
        Queue([this] {
            if (!OnProgress) return;
            TProgressData data;
            {
                std::lock_guard lock(FProgressLock);
                data = FProgressData;
            }
            OnProgress(this, data);
        });
    }
    FProgressPercent = percent;
}

void TReelwinkThread::Execute()
{
    FWorking.store(true);
    std::exception_ptr failure;
    try {
        DoTheWork();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (Terminated() && Aborted()) {
            FTerminatedSent = true;
            TextSync(stFieldStatus, "Terminated");
        } else if (failure) {
            // Nothing a job meets may end the program: the job ends as an error instead.
            TextSync(stFieldError, ExceptionMessage(failure));
            TextSync(stFieldStatus, "Error");
        }
    } catch (...) {
        FWorking.store(false);
        throw;
    }
    FWorking.store(false);
}

void TReelwinkThread::DoTerminate()
{
    // A job aborted before its thread began never ran Execute().
    if (Aborted() && !FTerminatedSent) {
        FTerminatedSent = true;
        try {
            TextSync(stFieldStatus, "Terminated");
        } catch (...) {
        }
    }
    Synchronize([this] {
        if (FCounted) Count(-1);
        FCounted = false;
        if (OnTerminate) OnTerminate(this);
    });
}

// ---------------------------------------------------------------------------------------------
// TReelwinkDownloader

TReelwinkDownloader::TReelwinkDownloader() : TReelwinkThread(TJobKind::Download)
{
    FServiceXMLParser = ResolverFactory() ? ResolverFactory()() : MakeDefaultResolver();
}

TReelwinkDownloader::~TReelwinkDownloader() = default;

void TReelwinkDownloader::TerminatedSet()
{
    if (FServiceXMLParser) FServiceXMLParser->Terminate();
}

void TReelwinkDownloader::InstallHandlers()
{
    TJobResolver::Events e;
    e.OnStatusChange = [this](void*, const std::string& Text) { TextSync(stStatusBar, Text); };
    e.OnError = [this](void*, const std::string& Text) {
        TextSync(stFieldError, Text);
        TextSync(stFieldStatus, "Error");
    };
    e.OnDownloaderError = [this](void*, TDownloaderErrorType ErrorType, int ErrorCode, const std::string& ErrorText) {
        OnDownloaderError(ErrorType, ErrorCode, ErrorText);
    };
    e.OnDownloadDone = [this](void*, const std::string& ContentType, int64_t FileSize, TStream*) {
        ReportDone(ContentType, FileSize);
    };
    e.OnFirstAnswer = [this](void*, const TFirstAnswer& Answer) {
        FFirstAnswer = Answer;
        if (OnFirstAnswer) Synchronize([&] { OnFirstAnswer(this, Answer); });
    };
    e.OnDownloadProgress = [this](void* Sender, const std::string& ContentType, int64_t DataSize, int64_t BytesRead,
                                  int64_t ElapsedTime, int64_t EstimatedTimeLeft, uint8_t PercentsDone,
                                  float TransferRate, TStream* Stream) {
        InternalOnDownloadProgress(Sender, ContentType, DataSize, BytesRead, ElapsedTime, EstimatedTimeLeft,
                                   PercentsDone, TransferRate, Stream);
    };
    e.OnServiceAutorize = [this](void*, const std::string& ServiceName, bool WrongPassword, std::string& Username,
                                 std::string& Password, bool& Continue) {
        Username.clear();
        Password.clear();
        Continue = false;
        if (!OnServiceAutorize) return;
        // The worker waits here while the main thread asks the user.
        std::string user, password;
        bool go = false;
        Synchronize([&] { OnServiceAutorize(this, ServiceName, WrongPassword, user, password, go); });
        Username = std::move(user);
        Password = std::move(password);
        Continue = go;
    };
    FServiceXMLParser->SetEvents(e);
}

void TReelwinkDownloader::OnDownloaderError(TDownloaderErrorType ErrorType, int ErrorCode,
                                            const std::string& ErrorText)
{
    switch (ErrorType) {
    case detConnectionLost:
    case detHostUnrachable:
        TextSync(stFieldStatus, "Error");
        TextSync(stFieldError, ErrorText);
        break;
    case detHTTPError:
        TextSync(stFieldStatus, "Error");
        TextSync(stFieldError, FormatDebugText("HTTP error code: %d", {ErrorCode}) + kCRLF + ErrorText);
        break;
    case detAbort:
    case detProxyAuthenticationRequest:
    case detPasswordRequest:
        break;
    }
}

void TReelwinkDownloader::ReportDone(const std::string& ContentType, int64_t FileSize)
{
    FDoneContentType = ContentType;
    if (OnDownloadDone) Synchronize([&] { OnDownloadDone(this, ContentType, FileSize, nullptr); });
}

void TReelwinkDownloader::DoTheWork()
{
    TJobResolver& resolver = *FServiceXMLParser;
    const std::string outputFolder = Options()->OutputDir;
    // What an interrupted copy into the output folder left goes when the job starts again.
    if (FCopyFile) RemoveStalePart(CopyPartName(FFilename, outputFolder));
    // A temporary file with a second name already is the user's finished file, whatever an
    // earlier run that was cut short managed to record: it is never written again, and when
    // its name in the output folder is there, that name is the result. So is one whose copy
    // into another file system was finished (FinishedCopy).
    const bool finished = HasOtherLinks(FFilename);
    if (finished && FCopyFile) {
        if (const std::string dest = FindLinkInFolder(FFilename, outputFolder); !dest.empty()) {
            const std::string file = dest.substr(dest.rfind('/') + 1);
            TextSync(stFieldName, file.substr(0, file.rfind('.')));
            ReportDone(FFirstAnswer.ContentType, GetFileSize(FFilename));
            ReportCopied(dest);
            return;
        }
    }
    resolver.Clear();
    resolver.SetURL(FURL);
    InstallHandlers();

    if (!resolver.Check() || Terminated()) return;
    if (!resolver.GetVideoURL() || Terminated()) return;

    TextSync(stFieldName, resolver.GetTitle());
    TextSync(stFieldStatus, "Downloading");

    bool ok = true;
    if (finished || (FCopyFile && GetFileSize(FFilename) > 0 && !FinishedCopy().empty())) {
        ReportDone(FFirstAnswer.ContentType, GetFileSize(FFilename));
    } else {
        // A temporary file left by an earlier, interrupted run is continued; an empty one (a
        // freshly reserved name) is downloaded with a plain request.
        const bool resume = GetFileSize(FFilename) > 0 && !resolver.DisableResume();
        resolver.SetFirstAnswer(FFirstAnswer);
        ok = resolver.Download(FFilename, resume, FCopyFile);
    }

    if (ok && FCopyFile) {
        CopyToOutputFolder();
    } else if (!ok && !Terminated()) {
        TextSync(stFieldStatus, "Error");
    }
}

void TReelwinkDownloader::OutputName(const std::string& ContentType, std::string& Base, std::string& Ext) const
{
    std::string name = fCopyFile_Title;
    if (name.empty() || name == GetLangStr("cSUnknown")) name = FServiceXMLParser->GetTitle();
    Base = IncludeTrailingBackslashSpecificToPlatform(Options()->OutputDir) + TitleToFileName(name, "video");
    Ext = VideoFileExtension(FServiceXMLParser->VideoURL(), ContentType);
}

std::string TReelwinkDownloader::FinishedCopy() const
{
    std::string base, ext;
    OutputName(FFirstAnswer.ContentType, base, ext);
    const std::string part = CopyPartName(FFilename, Options()->OutputDir);
    return FindMarkedName(base, ext, part.substr(part.rfind('/') + 1));
}

void TReelwinkDownloader::CopyToOutputFolder()
{
    const std::string folder = IncludeTrailingBackslashSpecificToPlatform(Options()->OutputDir);
    ForceCreateDir(folder);
    std::string base, ext;
    OutputName(FDoneContentType, base, ext);
    // On one file system the finished temporary file gets a second name in the output folder:
    // nothing is copied, and the temporary file is never written again. Elsewhere a synced
    // copy takes the name once it is whole.
    std::string dest = LinkToFreeName(FFilename, base, ext);
    if (dest.empty()) dest = CopyToFreeName(FFilename, base, ext, CopyPartName(FFilename, folder));
    if (!dest.empty()) {
        ReportCopied(dest);
    } else {
        TextSync(stFieldStatus, "Error");
        TextSync(stFieldError, FormatDebugText(GetLangStr("cSErrorMoveFailed"), {base + ext}));
    }
}

void TReelwinkDownloader::ReportCopied(const std::string& Dest)
{
    TextSync(stFieldStatus, "OK");
    TextSync(stOutputFilename, Dest);
}

// ---------------------------------------------------------------------------------------------
// TReelwinkConverter

TReelwinkConverter::TReelwinkConverter()
    : TReelwinkThread(TJobKind::Convert), FVideoConverter(std::make_unique<TVideoConverter>())
{
}

TReelwinkConverter::~TReelwinkConverter() = default;

void TReelwinkConverter::AddParam(const TStringWithValue* Param) { FVideoConverter->AddParam(Param); }

void TReelwinkConverter::Start()
{
    TReelwinkThread::Start();
    TextSync(stFieldStatus, "Converting");
    FVideoConverter->Resume();
}

void TReelwinkConverter::TerminatedSet() { FVideoConverter->Terminate(); }

void TReelwinkConverter::DoTheWork()
{
    std::string errorText;
    TVideoConverter& c = *FVideoConverter;
    c.SetPriority(Options()->ConverterPriority);
    c.OnProgress = [this](void* Sender, int64_t Position, int64_t Max) {
        if (Max == 0) return;
        // 64-bit arithmetic: sources longer than six hours must not overflow.
        const int64_t percent = std::clamp<int64_t>((Position * 100 + Max / 2) / Max, 0, 100);
        InternalOnDownloadProgress(Sender, "", 0, 0, 0, 0, static_cast<uint8_t>(percent), 0, nullptr);
    };
    c.OnDone = [this](void* Sender) {
        InternalOnDownloadProgress(Sender, "", 0, 0, 0, 0, 100, 0, nullptr);
        if (OnConvertDone) Synchronize([this] { OnConvertDone(this); });
    };
    c.SetSourceFile(FInputFilename);
    c.SetOutputFolder(FOutputFolder);
    c.SetExtension(FOutputExtension);
    c.SetTitle(FOutputTitle);

    TextSync(stFieldStatus, "Converting");

    bool ok = false;
    try {
        ok = c.Encode();
    } catch (const std::exception& e) {
        ok = false;
        errorText = e.what();
    } catch (...) {
        errorText = "unknown error";
    }
    if (!ok && !Aborted()) {
        TextSync(stFieldError, GetLangStr("cSEncodingFailed") + kCRLF + c.ErrorText() + kCRLF + errorText);
        TextSync(stFieldStatus, "Error");
    }
}

namespace {

// The catalogue's resolver behind the job's view of it.
class TCatalogueResolver : public TJobResolver
{
public:
    void Clear() override { FParser.Clear(); }
    void SetURL(const std::string& URL) override { FParser.SetURL(URL); }
    void SetEvents(const Events& Handlers) override
    {
        FParser.SetOnStatusChange(Handlers.OnStatusChange);
        FParser.SetOnError(Handlers.OnError);
        FParser.SetOnServiceAutorize(Handlers.OnServiceAutorize);
        FParser.SetOnDownloadProgress(Handlers.OnDownloadProgress);
        FParser.SetOnDownloadDone(Handlers.OnDownloadDone);
        FParser.SetOnDownloaderError(Handlers.OnDownloaderError);
        FParser.SetOnFirstAnswer(Handlers.OnFirstAnswer);
    }
    bool Check() override { return FParser.Check(); }
    bool GetVideoURL() override { return FParser.GetVideoURL(); }
    std::string GetTitle() const override { return FParser.GetTitle(); }
    bool DisableResume() const override { return FParser.DisableResume(); }
    std::string VideoURL() const override { return FParser.VideoURL(); }
    void SetFirstAnswer(const TFirstAnswer& Answer) override { FParser.SetFirstAnswer(Answer); }
    bool Download(const std::string& Filepath, bool ResumeIfExists, bool CopyFile) override
    {
        return FParser.Download(Filepath, ResumeIfExists, CopyFile);
    }
    void Terminate() override { FParser.Terminate(); }

private:
    TServiceXMLParser FParser;
};

std::unique_ptr<TJobResolver> MakeDefaultResolver() { return std::make_unique<TCatalogueResolver>(); }

}  // namespace

}  // namespace reelwink
