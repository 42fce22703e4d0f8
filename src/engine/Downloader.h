// The common interface of the downloaders: the HTTP downloader and the stream downloader.
#pragma once

#include "foundation/KXHTTPHelper.h"
#include "foundation/TreeViewRecord.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace reelwink {

// A misuse of a downloader (an operation it does not offer) or a code page it cannot decode.
class EDownloaderError : public Exception
{
public:
    using Exception::Exception;
};

enum TDownloaderErrorType {
    detConnectionLost,
    detHTTPError,
    detAbort,
    detProxyAuthenticationRequest,
    detHostUnrachable,
    detPasswordRequest,
};

// Events name their sender first: the downloader, or the thread that relays its events.
// Sizes are 64-bit, times whole seconds, the rate kilobytes (1024 bytes) per second.
using TOnProgressEvent =
    std::function<void(void* Sender, const std::string& ContentType, int64_t DataSize, int64_t BytesRead,
                       int64_t ElapsedTime, int64_t EstimatedTimeLeft, uint8_t PercentsDone,
                       float TransferRate, TStream* Stream)>;
using TOnDoneFileEvent =
    std::function<void(void* Sender, const std::string& ContentType, int64_t FileSize, TStream* Stream)>;
using TDownloaderErrorEvent = std::function<void(void* Sender, TDownloaderErrorType ErrorType,
                                                 int ErrorCode, const std::string& ErrorText)>;
// A file download began from its first byte: what its answer said about the file.
using TOnFirstAnswerEvent = std::function<void(void* Sender, const TFirstAnswer& Answer)>;

// Until the string list class exists, a text download yields its lines as UTF-8 strings.
using TDownloadedLines = std::vector<std::string>;

// The lines of a text as a string list takes them: a UTF-8 byte order mark skipped, CR LF, LF
// and CR end a line, a final line break adds no empty line.
TDownloadedLines SplitLines(std::string_view text);

class TDownloader
{
public:
    virtual ~TDownloader() = default;

    const TDownloaderErrorEvent& GetOnDownloaderErrorEvent() const { return FDownloaderErrorEvent; }
    void SetOnDownloaderErrorEvent(TDownloaderErrorEvent Value) { FDownloaderErrorEvent = std::move(Value); }
    // Set by the resolver; neither downloader acts on it.
    bool GetDontDecodeURL() const { return FDontDecodeURL; }
    void SetDontDecodeURL(bool Value) { FDontDecodeURL = Value; }
    // What the first answer for the target file said, kept from an earlier run (empty when
    // nothing was kept): the HTTP downloader resumes only the same file, and starts again
    // from byte 0 when the file has changed. OnFirstAnswer tells what a download that begins
    // from byte 0 learnt. The stream downloader has no use for either.
    const TFirstAnswer& GetFirstAnswer() const { return FFirstAnswer; }
    void SetFirstAnswer(const TFirstAnswer& Value) { FFirstAnswer = Value; }
    const TOnFirstAnswerEvent& GetOnFirstAnswer() const { return FOnFirstAnswer; }
    void SetOnFirstAnswer(TOnFirstAnswerEvent Value) { FOnFirstAnswer = std::move(Value); }

    virtual std::string GetURL() const = 0;
    virtual void SetURL(const std::string& Value) = 0;
    virtual std::string GetFilename() const = 0;
    virtual void SetFilename(const std::string& Value) = 0;
    virtual TOnProgressEvent GetOnProgressEvent() const = 0;
    virtual void SetOnProgressEvent(TOnProgressEvent Value) = 0;
    virtual TOnDoneFileEvent GetOnDoneFileEvent() const = 0;
    virtual void SetOnDoneFileEvent(TOnDoneFileEvent Value) = 0;
    virtual bool GetIsBusy() const = 0;
    virtual bool GetIsPauseAllowed() const = 0;
    virtual bool Download() = 0;
    virtual void Clear() = 0;
    virtual void AbortDownload() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual bool DownloadBinary(bool ResumeIfExists) = 0;
    // aStrings is replaced by the lines of the body, also when the request fails.
    virtual bool DownloadAsTStrings(TDownloadedLines& aStrings, int CodePage) = 0;

protected:
    TFirstAnswer FFirstAnswer;
    TOnFirstAnswerEvent FOnFirstAnswer;

    // Raises the error event when one is assigned.
    void RaiseError(TDownloaderErrorType ErrorType, int ErrorCode, const std::string& ErrorText)
    {
        if (FDownloaderErrorEvent)
            FDownloaderErrorEvent(this, ErrorType, ErrorCode, ErrorText);
    }

private:
    TDownloaderErrorEvent FDownloaderErrorEvent;
    bool FDontDecodeURL = false;
};

// Makes a new downloader of one kind (the "class" a downloader thread is created with).
using TDownloaderClass = std::function<std::unique_ptr<TDownloader>()>;

// A new downloader for the protocol: HTTP(S) pages through the HTTP downloader; local files
// and mms, rtsp, rtmp, tcp and udp streams through ffmpeg; null for anything else.
std::unique_ptr<TDownloader> GetDownloaderInstanceForProtocol(TURLProtocol Protocol);
// The same for the protocol of URL.
std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(const std::string& URL);

}  // namespace reelwink
