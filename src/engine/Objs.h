// Download and conversion jobs: the background work for one item of the download list.
//
// A download job resolves the item's page address, downloads the video into the item's
// temporary file and, when no conversion follows, copies it into the output folder. A
// conversion job converts a downloaded file (or a stream address) with ffmpeg.
//
// Each job is a thread of its own that frees itself when it ends. The main thread creates it,
// sets its fields and events, and calls Start(). Jobs never touch the list item: texts reach
// the main thread as queued calls that do not wait (OnTextSync), progress likewise (OnProgress,
// once per change of the whole percentage, carrying the newest values when the call runs),
// done reports and log-in requests as blocking calls. All of a job's calls arrive in the order
// it made them. OnTerminate is raised on the main thread after the job's counter has gone
// down, after every text of the job; the object is freed right after.
//
//   auto* job = new TReelwinkDownloader();
//   job->SetURL(address); job->SetFilename(temp); job->SetCopyFile(true);
//   job->OnTextSync = [&](TReelwinkThread*, TSyncType t, const std::string& s) { ... };
//   job->OnTerminate = [&](TThread*) { item.DownloaderThread = nullptr; };
//   job->Start();
//
// Status words sent with stFieldStatus: "Downloading", "Converting", "Terminating",
// "Terminated", "OK" and "Error". An exception that escapes a job's work ends the job as an
// error (its message as the error text), or as "Terminated" when the job was aborted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/Converter.h"
#include "engine/Downloader.h"
#include "foundation/KXTypes.h"
#include "platform/threads/Thread.h"

namespace reelwink {

// What a job's text is for, on the main thread.
enum TSyncType {
    stStatusBar,             // a progress message for the status bar
    stFieldStatus,           // the item's status word
    stFieldError,            // the item's error text
    stFieldName,             // the item's name (the video title)
    stFieldTestingVideoURL,  // never sent
    stOutputFilename,        // the finished file in the output folder
};

// One progress report. A conversion fills only PercentsDone.
struct TProgressData {
    std::string ContentType;
    int64_t DataSize = 0;
    int64_t BytesRead = 0;
    int64_t ElapsedTime = 0;
    int64_t EstimatedTimeLeft = 0;
    uint8_t PercentsDone = 0;  // 0..100
    float TransferRate = 0;    // KB per second
};

class TReelwinkThread;
class TReelwinkDownloader;
class TReelwinkConverter;

using TOnTextSync = std::function<void(TReelwinkThread* Sender, TSyncType SyncType, const std::string& Text)>;
using TOnProgressExtended = std::function<void(TReelwinkThread* Sender, const TProgressData& Progress)>;

// Download and conversion jobs that exist and have not ended. Main thread only.
int GetRunningDownloadThreads();
int GetRunningConvertThreads();

class TReelwinkThread : public TThread
{
public:
    enum class TJobKind { Download, Convert };
    // Created suspended and counted (on the main thread); frees itself when its thread has
    // ended.
    explicit TReelwinkThread(TJobKind Kind);
    ~TReelwinkThread() override;

    // Starts the thread, then sends the status "Downloading".
    void Start();
    // Sets the terminated flag; the subclasses also stop their work at once.
    void Terminate() { TThread::Terminate(); }
    // The user stops the job: Aborted, Terminate, then the status "Terminating".
    virtual void Abort();

    void* TreeListNode() const { return FTreeListNode; }
    void SetTreeListNode(void* Value) { FTreeListNode = Value; }
    bool Aborted() const { return FAborted.load(); }
    bool Working() const { return FWorking.load(); }

    TOnTextSync OnTextSync;
    TOnProgressExtended OnProgress;

protected:
    void Execute() override;
    void DoTerminate() override;
    virtual void DoTheWork() = 0;
    // Runs OnTextSync on the main thread without waiting for it (inline on the main thread).
    // Each call hands over its own kind and text.
    void TextSync(TSyncType SyncType, const std::string& Text);
    virtual void DoTextSync(TSyncType SyncType, const std::string& Text);
    // A downloader progress report (worker thread): forwarded to the main thread only when
    // the whole percentage differs from the last one seen.
    void InternalOnDownloadProgress(void* Sender, const std::string& ContentType, int64_t DataSize,
                                    int64_t BytesRead, int64_t ElapsedTime, int64_t EstimatedTimeLeft,
                                    uint8_t PercentsDone, float TransferRate, TStream* Stream);

private:
    void Count(int Delta);  // main thread only

    TJobKind FKind;
    void* FTreeListNode = nullptr;
    uint8_t FProgressPercent = 0;  // worker thread only
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FWorking{false};
    bool FTerminatedSent = false;  // worker thread only
    bool FCounted = false;         // main thread only
    std::mutex FProgressLock;      // the worker writes, queued calls read
    TProgressData FProgressData;
};

// What a download job needs of the resolver that finds and downloads the video.
class TJobResolver
{
public:
    using TOnStatus = std::function<void(void* Sender, const std::string& Text)>;
    using TOnAutorize = std::function<void(void* Sender, const std::string& ServiceName, bool WrongPassword,
                                           std::string& Username, std::string& Password, bool& Continue)>;
    struct Events {
        TOnStatus OnStatusChange;
        TOnErrorEvent OnError;
        TOnAutorize OnServiceAutorize;
        TOnProgressEvent OnDownloadProgress;
        TOnDoneFileEvent OnDownloadDone;
        TDownloaderErrorEvent OnDownloaderError;
        TOnFirstAnswerEvent OnFirstAnswer;
    };

    virtual ~TJobResolver() = default;
    virtual void Clear() = 0;
    virtual void SetURL(const std::string& URL) = 0;
    virtual void SetEvents(const Events& Handlers) = 0;
    virtual bool Check() = 0;
    virtual bool GetVideoURL() = 0;
    virtual std::string GetTitle() const = 0;
    // The site asked not to resume its downloads.
    virtual bool DisableResume() const = 0;
    // The address of the video, once found; it names the type of a copied file.
    virtual std::string VideoURL() const { return {}; }
    // What the first answer for the file said in an earlier run, for the video downloader.
    virtual void SetFirstAnswer(const TFirstAnswer&) {}
    virtual bool Download(const std::string& Filepath, bool ResumeIfExists, bool CopyFile) = 0;
    // Stop request from another thread.
    virtual void Terminate() = 0;
};

// The extension a downloaded video keeps when it is copied without conversion: the one its
// address's fragment names ("#.mkv": the container a stream is copied into), else the one its
// address names (".mp4", ".webm", ...), else the one of its content type, else ".flv".
std::string VideoFileExtension(const std::string& VideoURL, const std::string& ContentType);

// The name under which a copy into Folder is made before it takes its final name; one per
// temporary file, so a job started again finds and removes what an interrupted copy left.
std::string CopyPartName(const std::string& TempFile, const std::string& Folder);

using TJobResolverFactory = std::function<std::unique_ptr<TJobResolver>()>;
// The resolver every new download job gets: the catalogue's resolver unless replaced.
// Main thread only; an empty factory restores the default.
void SetJobResolverFactory(TJobResolverFactory Factory);

class TReelwinkDownloader : public TReelwinkThread
{
public:
    using TOnDownloadDone =
        std::function<void(TReelwinkDownloader* Sender, const std::string& ContentType, int64_t FileSize, TStream* Stream)>;
    using TOnServiceAutorize =
        std::function<void(TReelwinkDownloader* Sender, const std::string& ServiceName, bool WrongPassword,
                           std::string& Username, std::string& Password, bool& Continue)>;
    using TOnFirstAnswer = std::function<void(TReelwinkDownloader* Sender, const TFirstAnswer& Answer)>;

    TReelwinkDownloader();
    ~TReelwinkDownloader() override;

    // Set these before Start().
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& Value) { FURL = Value; }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& Value) { FFilename = Value; }
    bool CopyFile() const { return FCopyFile; }
    void SetCopyFile(bool Value) { FCopyFile = Value; }
    const std::string& CopyFile_Title() const { return fCopyFile_Title; }
    void SetCopyFile_Title(const std::string& Value) { fCopyFile_Title = Value; }
    // What the first answer for Filename said in an earlier run: a resume then asks for the
    // same file (see TDownloader::SetFirstAnswer).
    void SetFirstAnswer(const TFirstAnswer& Value) { FFirstAnswer = Value; }

    TOnDownloadDone OnDownloadDone;
    TOnServiceAutorize OnServiceAutorize;
    // A download into Filename began from byte 0: what its answer said, to keep with the item
    // (a blocking call on the main thread, before the first byte is written).
    TOnFirstAnswer OnFirstAnswer;

protected:
    void DoTheWork() override;
    // A stop reaches the resolver at once: it ends its actions and aborts its transfers.
    void TerminatedSet() override;

private:
    void InstallHandlers();
    void OnDownloaderError(TDownloaderErrorType ErrorType, int ErrorCode, const std::string& ErrorText);
    void CopyToOutputFolder();
    // The name in the output folder a copy of the download takes (Base without, Ext with its
    // extension), for the given content type.
    void OutputName(const std::string& ContentType, std::string& Base, std::string& Ext) const;
    // A copy of the temporary file that an earlier run finished in the output folder on
    // another file system but could not report; "" when there is none.
    std::string FinishedCopy() const;
    // The download is whole: the done report, on the main thread.
    void ReportDone(const std::string& ContentType, int64_t FileSize);
    // The finished file has its name in the output folder.
    void ReportCopied(const std::string& Dest);

    std::string FURL;
    std::string FFilename;
    std::unique_ptr<TJobResolver> FServiceXMLParser;
    std::string FDoneContentType;  // worker thread only
    TFirstAnswer FFirstAnswer;     // set before Start, then worker thread only
    bool FCopyFile = false;
    std::string fCopyFile_Title;
};

class TReelwinkConverter : public TReelwinkThread
{
public:
    using TOnConvertDone = std::function<void(TReelwinkConverter* Sender)>;

    TReelwinkConverter();
    ~TReelwinkConverter() override;

    // Set these before Start(). InputFilename is the downloaded file or the stream address;
    // OutputExtension carries its ".".
    const std::string& InputFilename() const { return FInputFilename; }
    void SetInputFilename(const std::string& Value) { FInputFilename = Value; }
    const std::string& OutputFolder() const { return FOutputFolder; }
    void SetOutputFolder(const std::string& Value) { FOutputFolder = Value; }
    const std::string& OutputTitle() const { return FOutputTitle; }
    void SetOutputTitle(const std::string& Value) { FOutputTitle = Value; }
    const std::string& OutputExtension() const { return FOutputExtension; }
    void SetOutputExtension(const std::string& Value) { FOutputExtension = Value; }
    // Names the conversion across runs of the program (see TVideoConverter::SetResumeKey).
    void SetResumeKey(const std::string& Value) { FVideoConverter->SetResumeKey(Value); }
    // One converter option; Param must live until the job has ended.
    void AddParam(const TStringWithValue* Param);
    // The final file, chosen when the conversion starts; read once the job has ended.
    const std::string& OutputFilePath() const { return FVideoConverter->OutputFile(); }

    // Sends "Downloading", then "Converting".
    void Start();

    TOnConvertDone OnConvertDone;

protected:
    void DoTheWork() override;
    // A stop reaches ffmpeg at once; the converter removes its temporary output.
    void TerminatedSet() override;

private:
    std::string FInputFilename;
    std::string FOutputFolder;
    std::string FOutputTitle;
    std::string FOutputExtension;
    std::unique_ptr<TVideoConverter> FVideoConverter;
};

}  // namespace reelwink
