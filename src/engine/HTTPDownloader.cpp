#include "engine/HTTPDownloader.h"

#include "foundation/CrossPlatform.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Debug.h"
#include "foundation/Settings.h"
#include "foundation/Types.h"
#include "platform/http/Charset.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace reelwink {

namespace {

// A connection that failed or fell silent, as the user reads it: a connection error in the
// user's language, never the system's error number as if it were an HTTP code.
std::string ConnectionErrorText(const HttpResult& R)
{
    const char* key = "cSErrorConnection";
    switch (R.timeLimit) {
    case HttpResult::TimeLimit::Connect:
    case HttpResult::TimeLimit::Headers:
        key = "cSErrorNoAnswer";
        break;
    case HttpResult::TimeLimit::Stall:
        key = "cSErrorStalled";
        break;
    case HttpResult::TimeLimit::Total:
        key = "cSErrorTooSlow";
        break;
    case HttpResult::TimeLimit::None:
        break;
    }
    const std::string text = GetLangStr(key);
    if (text.empty())
        return R.message;  // no language loaded (a tool, a test): the client's own words
    if (R.timeLimit == HttpResult::TimeLimit::None)
        return FormatDebugText(text, {R.message});
    return FormatDebugText(text, {std::max(1L, (R.timeLimitMs + 999) / 1000)});
}

// A page or byte download held in memory stops at this size.
constexpr size_t kMaxMemoryBody = 32u * 1024 * 1024;

std::string RandomAgent()
{
    static std::mutex m;
    static std::mt19937 rng{std::random_device{}()};
    const auto& agents = DefaultUserAgents();
    std::lock_guard lock(m);
    return agents[std::uniform_int_distribution<size_t>(0, agents.size() - 1)(rng)];
}

bool IsBlank(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Empties the file and rewinds it. A file that is already empty is left alone: truncating it
// anyway makes some file systems flush the whole new content when the file is closed.
bool EmptyFile(int Fd)
{
    struct stat St;
    if (::fstat(Fd, &St) != 0)
        return false;
    if (St.st_size > 0 && ::ftruncate(Fd, 0) != 0)
        return false;
    return ::lseek(Fd, 0, SEEK_SET) == 0;
}

}  // namespace

int HTTPCodeType(int Status)
{
    switch (Status) {
    case 200: return 0;
    case 206: return 1;
    case 301:
    case 302:
    case 303: return 2;
    case 403:
    case 404: return 3;
    default: return 4;
    }
}

const std::vector<std::string>& DefaultUserAgents()
{
    static const std::vector<std::string> agents = {
        "Mozilla/5.0 (Windows NT 6.1; rv:2.0.1) Gecko/20100101 Firefox/4.0.1",
        "Mozilla/5.0 (Windows NT 6.0; WOW64; rv:7.0.1) Gecko/20100101 Firefox/7.0.1",
        "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)",
        "Mozilla/5.0 (Windows NT 5.1; rv:7.0.1) Gecko/20100101 Firefox/7.0.1",
        "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; BOIE9;ENGB)",
        "Opera/9.80 (Windows NT 6.1; U; Edition Campaign 21; sk) Presto/2.9.168 Version/11.52",
        "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.9.168 Version/11.50",
        "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; B4F-5.8.0.0-; SLCC2; .NET CLR "
        "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0)",
        "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:8.0) Gecko/20100101 Firefox/8.0",
        "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.8.0.6) Gecko/20060728 Firefox/1.5.0.6",
        "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/535.1 (KHTML, like Gecko) Chrome/14.0.835.202 "
        "Safari/535.1",
        "Mozilla/5.0 (Windows NT 5.1; rv:5.0.1) Gecko/20100101 Firefox/5.0.1",
        "Mozilla/5.0 (Windows; U; Windows NT 5.2; en-US; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
        "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; .NET CLR 2.0.50727)",
        "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
        "Opera/9.02 (Windows NT 5.1; U; en)",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 2.0.50727)",
    };
    return agents;
}

// ---------------------------------------------------------------------------------------------
// Receivers of one request.

class THTTPDownloader::Transfer : public HttpTransferHandler
{
public:
    explicit Transfer(THTTPDownloader& Owner) : FOwner(Owner) {}
    bool onTick() override { return !FOwner.FAborted; }
    // The target already held the whole resource, so the failed answer is no failure.
    virtual bool Complete() const { return false; }
    // The resource changed since the target's first bytes came: the transfer stopped so that
    // the download starts again from byte 0.
    virtual bool Restart() const { return false; }
    // After a transfer that ended well: whether the target got all of it (else FStopReason).
    virtual bool Whole() { return true; }
    // The body arrived whole (work end).
    virtual void Completed() {}
    // Why this side stopped the transfer, when it did for a reason of its own.
    std::string FStopReason;

protected:
    THTTPDownloader& FOwner;
};

namespace {

// A Content-Range value: "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL" (TOTAL may be "*").
// First is -1 for the unsatisfied form, Total -1 when unknown. False when it does not parse.
bool ParseContentRange(const std::string& Value, int64_t& First, int64_t& Total)
{
    auto number = [](const std::string& S, size_t& Pos, int64_t& Out) {
        const size_t Begin = Pos;
        Out = 0;
        while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9' && Pos - Begin < 18)
            Out = Out * 10 + (S[Pos++] - '0');
        return Pos > Begin;
    };
    if (Value.size() < 7 || strncasecmp(Value.c_str(), "bytes ", 6) != 0)
        return false;
    size_t Pos = 6;
    while (Pos < Value.size() && Value[Pos] == ' ')
        ++Pos;
    int64_t Last = 0;
    if (Pos < Value.size() && Value[Pos] == '*') {
        First = -1;
        ++Pos;
    } else if (!number(Value, Pos, First) || Pos >= Value.size() || Value[Pos++] != '-' ||
               !number(Value, Pos, Last) || Last < First) {
        return false;
    }
    if (Pos >= Value.size() || Value[Pos++] != '/')
        return false;
    if (Pos < Value.size() && Value[Pos] == '*') {
        Total = -1;
        return Pos + 1 == Value.size() && First >= 0;
    }
    return number(Value, Pos, Total) && Pos == Value.size();
}

}  // namespace

// The validator an If-Range may carry: a strong ETag; without any ETag, a Last-Modified date
// at least a minute older than the answer's own Date (a file changed twice within one second
// would keep its date). A weak ETag allows neither. "" when the answer offers none.
std::string StrongValidator(const HttpResponseInfo& Info)
{
    if (!Info.etag.empty())
        return Info.etag.rfind("W/", 0) == 0 ? std::string() : Info.etag;
    const int64_t Modified = httpDateSeconds(Info.lastModified), Date = httpDateSeconds(Info.date);
    return Modified >= 0 && Date >= 0 && Date - Modified >= 60 ? Info.lastModified : std::string();
}

namespace {

// ETags compared as a resume must compare them: W/"x" and "x" name one version.
bool SameETag(const std::string& A, const std::string& B)
{
    const auto opaque = [](const std::string& Tag) { return Tag.rfind("W/", 0) == 0 ? Tag.substr(2) : Tag; };
    return opaque(A) == opaque(B);
}

bool SameDate(const std::string& A, const std::string& B)
{
    const int64_t SecondsA = httpDateSeconds(A), SecondsB = httpDateSeconds(B);
    return SecondsA >= 0 && SecondsB >= 0 ? SecondsA == SecondsB : A == B;
}

}  // namespace

// Whether an answer describes another version of the file than the first answer did: another
// ETag or Last-Modified than the one kept, strong or not, or neither where the first answer
// had one (a server that stopped sending them cannot show that the file stayed the same). A
// resume without If-Range (a weak ETag, a recent date) has only this check, and a server that
// ignores If-Range needs it too.
bool OtherVersion(const TFirstAnswer& Known, const HttpResponseInfo& Info)
{
    const bool KnownAny = !Known.ETag.empty() || !Known.LastModified.empty() || !Known.Validator.empty();
    if (KnownAny && Info.etag.empty() && Info.lastModified.empty())
        return true;
    if (!Known.ETag.empty() && !Info.etag.empty() && !SameETag(Known.ETag, Info.etag))
        return true;
    if (!Known.LastModified.empty() && !Info.lastModified.empty() && !SameDate(Known.LastModified, Info.lastModified))
        return true;
    // A first answer kept before the ETag and date were: its strong validator alone.
    const std::string& Validator = Known.Validator;
    if (Validator.empty())
        return false;
    const std::string& Now = httpDateSeconds(Validator) >= 0 ? Info.lastModified : Info.etag;
    return !Now.empty() && Now != Validator;
}

// The body goes to the file as each block arrives: nothing is held back in memory, so a kill
// at any moment loses only what the kernel never received, and progress counts only bytes
// that are in the file.
class THTTPDownloader::FileTransfer : public Transfer
{
public:
    FileTransfer(THTTPDownloader& Owner, int Fd) : Transfer(Owner), FFd(Fd), FStream(Fd) {}

    bool onResponse(const HttpResponseInfo& Info) override
    {
        FClass = HTTPCodeType(Info.status);
        FContentType = Info.contentType;
        FLength = Info.contentLength;
        FCount = 0;
        if (FOwner.FAborted)
            return true;
        const TFirstAnswer& Known = FOwner.FFirstAnswer;
        int64_t First = 0, Total = 0;
        const bool HasRange = ParseContentRange(Info.contentRange, First, Total);
        if (Info.status == 416 && FOwner.FFileSize > 0 && HasRange && First < 0) {
            if (Known.TotalSize > 0 && Total != Known.TotalSize)
                return Changed();
            // Asked to resume a file that is already whole: the server says so with the size.
            if (Total == FOwner.FFileSize) {
                FComplete = true;
                // The refusal's own content type says nothing about the file.
                FContentType = Known.ContentType;
                return true;
            }
        }
        if (FClass > 1)
            return true;
        if (FClass == 0) {  // the whole body, also when a range was asked for
            FOwner.FFileSize = 0;
            if (!EmptyFile(FFd))
                return WriteFailed();
            Learnt(Info, FLength);
        } else if (FOwner.FFileSize == 0 || !HasRange || First != FOwner.FFileSize) {
            // A part that does not continue the file would corrupt it: leave the file as it is.
            // A range is asked for only when the file holds data, so a part in answer to a
            // request without one is refused too.
            FStopReason = "The server sent a part from " +
                          (HasRange ? "byte " + std::to_string(First) : std::string("an unknown byte")) +
                          " instead of byte " + std::to_string(FOwner.FFileSize);
            FClass = 4;
            return false;
        } else if ((Known.TotalSize > 0 && Total >= 0 && Total != Known.TotalSize) ||
                   OtherVersion(Known, Info)) {
            return Changed();
        } else if (Known.TotalSize == 0 && Known.Validator.empty() && Known.ContentType.empty() &&
                   Known.ETag.empty() && Known.LastModified.empty()) {
            // Nothing was kept of the first answer (a list from before): this part tells the
            // file as it is now, for the next resume.
            Learnt(Info, Total);
        }
        FTotal = FClass == 1 ? Total : FLength;
        if (FLength >= 0 && TooLarge(FLength))
            return false;
        FOwner.FWorkCountMax = FLength >= 0 ? FOwner.FFileSize + FLength : 0;
        FOwner.FHTTPStartTime = GetTickCount();
        return true;
    }

    bool onBody(const char* Data, size_t Size) override
    {
        if (FOwner.FAborted)
            return false;
        if (FClass > 1)
            return true;  // error and redirect bodies never reach the file
        if (TooLarge(FCount + static_cast<int64_t>(Size)))
            return false;
        while (Size > 0) {
            const ssize_t n = ::write(FFd, Data, Size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return WriteFailed();
            Data += n;
            Size -= static_cast<size_t>(n);
            FCount += n;
        }
        return Work();
    }

    // The resource was already whole in the file (a 416 naming the file's size).
    bool Complete() const override { return FComplete; }
    bool Restart() const override { return FRestart; }

    // A transfer that ended well filled the file up to the resource's announced size: a part
    // that stops before the end, or a body shorter than its length, is no finished download.
    bool Whole() override
    {
        if (FComplete || FClass > 1)
            return true;
        const int64_t Size = FOwner.FFileSize + FCount;
        if ((FLength < 0 || FCount == FLength) && (FTotal < 0 || Size == FTotal))
            return true;
        FStopReason = "The server sent " + std::to_string(Size) + " bytes of " +
                      std::to_string(FTotal >= 0 ? FTotal : FOwner.FFileSize + FLength);
        return false;
    }

    void Completed() override
    {
        if (FOwner.FAborted || (FClass > 1 && !FComplete))
            return;
        // A file found whole whose type no earlier answer told: the server says what it is.
        if (FComplete && FContentType.empty())
            FContentType = FOwner.HeadContentType();
        if (FOwner.FOnDoneFileEvent)
            FOwner.FOnDoneFileEvent(&FOwner, FContentType, FComplete ? 0 : FLength >= 0 ? FLength : FCount, &FStream);
        FOwner.FWorkCountMax = 0;
    }

private:
    // Whether the file would grow past the owner's limit with Count bytes of this answer.
    bool TooLarge(int64_t Count)
    {
        const int64_t Max = FOwner.FMaxFileSize;
        if (Max < 0 || FOwner.FFileSize + Count <= Max)
            return false;
        FStopReason = "The file is larger than " + std::to_string(Max) + " bytes";
        FClass = 4;
        return true;
    }

    // What the answer that begins the file from byte 0 says about it is kept.
    void Learnt(const HttpResponseInfo& Info, int64_t Total)
    {
        TFirstAnswer Answer;
        Answer.Validator = StrongValidator(Info);
        Answer.TotalSize = std::max<int64_t>(Total, 0);
        Answer.ContentType = Info.contentType;
        Answer.ETag = Info.etag;
        Answer.LastModified = Info.lastModified;
        FOwner.FFirstAnswer = Answer;
        if (FOwner.FOnFirstAnswer)
            FOwner.FOnFirstAnswer(&FOwner, Answer);
    }

    bool Changed()
    {
        FRestart = true;
        FClass = 4;
        return false;
    }

    bool WriteFailed()
    {
        FStopReason = "Cannot write the file: " + std::string(std::strerror(errno));
        return false;
    }

    bool Work()
    {
        while (FOwner.FPaused && !FOwner.FAborted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (FOwner.FAborted)
            return false;
        const int64_t Max = FOwner.FWorkCountMax;
        if (!FOwner.FOnProgressEvent || Max <= 0)
            return true;
        const int64_t Offset = FOwner.FFileSize;
        const int64_t Elapsed = static_cast<uint32_t>(GetTickCount() - FOwner.FHTTPStartTime) / 1000;
        int64_t TimeLeft = 0;
        if (FCount != 0)
            TimeLeft = static_cast<int64_t>(std::nearbyint(static_cast<double>(Max - Offset) / FCount * Elapsed)) -
                       Elapsed;
        float Rate = static_cast<float>(FCount) / 1024.0f;
        if (Elapsed != 0)
            Rate /= static_cast<float>(Elapsed);
        double Percent = std::nearbyint(static_cast<double>(Offset + FCount) / Max * 100.0);
        auto PercentsDone = static_cast<uint8_t>(std::clamp(Percent, 0.0, 100.0));
        FOwner.FOnProgressEvent(&FOwner, FContentType, Max, Offset + FCount, Elapsed, TimeLeft, PercentsDone,
                                Rate, &FStream);
        return true;
    }

    int FFd;
    THandleStream FStream;
    int FClass = 4;
    int64_t FTotal = -1;  // the resource's size as the answer gives it; -1 unknown
    bool FComplete = false;
    bool FRestart = false;
    std::string FContentType;
    int64_t FLength = -1;
    int64_t FCount = 0;
};

class THTTPDownloader::MemoryTransfer : public Transfer
{
public:
    MemoryTransfer(THTTPDownloader& Owner, std::string& Body) : Transfer(Owner), FBody(Body) {}

    bool onResponse(const HttpResponseInfo& Info) override
    {
        FKeep = Info.status >= 200 && Info.status < 300;
        FContentType = Info.contentType;
        // Room for the announced body at once: growing by doubling would copy a large page
        // several times and hold two copies at the last step.
        if (FKeep && Info.contentLength > 0 && static_cast<uint64_t>(Info.contentLength) <= kMaxMemoryBody)
            FBody.reserve(static_cast<size_t>(Info.contentLength));
        return !FOwner.FAborted;
    }

    bool onBody(const char* Data, size_t Size) override
    {
        if (FOwner.FAborted)
            return false;
        if (!FKeep)
            return true;
        if (static_cast<uint64_t>(FBody.size()) + Size > kMaxMemoryBody) {
            FStopReason = "The page is larger than 32 MiB";
            return false;
        }
        FBody.append(Data, Size);
        return true;
    }

    std::string& FBody;
    std::string FContentType;

private:
    bool FKeep = false;
};

// ---------------------------------------------------------------------------------------------

THTTPDownloader::THTTPDownloader()
{
    FWorkCountMax = 0;
    SetAcceptTypes("text/html, */*");
    Clear();
    SetAgent("");
    FPaused = false;
}

THTTPDownloader::~THTTPDownloader() = default;

void THTTPDownloader::SetURL(const std::string& Value)
{
    FURL = Value;
    FIdHTTP.setUrl(Value);
}

void THTTPDownloader::SetReferer(const std::string& Value)
{
    FReferer = Value;
    FIdHTTP.setReferer(Value);
}

void THTTPDownloader::SetAddHeaders(const std::string& Value)
{
    FAddHeaders = Value;
    FIdHTTP.setExtraHeaders(Value);
}

void THTTPDownloader::SetAcceptTypes(const std::string& Value)
{
    FAcceptTypes = Value;
    FIdHTTP.setAccept(Value);
}

void THTTPDownloader::SetAgent(const std::string& Value)
{
    FAgent = IsBlank(Value) ? RandomAgent() : Value;
    FIdHTTP.setUserAgent(FAgent);
}

void THTTPDownloader::SetUseCache(bool Value)
{
    if (Value)
        throw EDownloaderError("Cache is not supported");
}

bool THTTPDownloader::Download()
{
    throw EDownloaderError("Assertion failure");
}

void THTTPDownloader::Clear()
{
    FAborted = false;
    FIdHTTP.setRangeFrom(-1);
    FIdHTTP.setMaxRedirects(15);
    FIdHTTP.clearCookies();
    const auto Opts = Options();
    if (Opts->InetAccess == 0)
        FIdHTTP.setProxy(HttpProxy{});
    else if (Opts->InetAccess == 2)
        FIdHTTP.setProxy(HttpProxy{Opts->ProxyHost, Opts->ProxyPort, Opts->ProxyUsername, ProxyPasswordInForce()});
}

void THTTPDownloader::AbortDownload()
{
    // The abort event goes out before the flag is set, so it always precedes the error event
    // of the request that the flag ends on the transfer's thread.
    RaiseError(detAbort, 0, "");
    FAborted = true;
    FIdHTTP.wakeup();
}

void THTTPDownloader::CopyCookies(THTTPDownloader& aTarget) const
{
    FIdHTTP.copyCookiesTo(aTarget.FIdHTTP);
}

bool THTTPDownloader::Request(Transfer& Sink)
{
    FIsBusy = true;
    struct NotBusy  // also when an event handler throws
    {
        std::atomic<bool>& Busy;
        ~NotBusy() { Busy = false; }
    } notBusy{FIsBusy};
    if (FPostQuery.empty())
        FIdHTTP.clearPostBody();
    else
        FIdHTTP.setPostBody(FPostQuery);
    bool Result = false;
    // What arrived before a failure stays in the file, so a later download can resume after it.
    HttpResult R = FIdHTTP.perform(Sink);
    if (Sink.Restart())
        return false;  // the caller asks again; nothing failed
    if (R.ok() && !Sink.Whole()) {
        R.kind = HttpResult::Kind::Stopped;
        R.code = 0;
    }
    if (R.ok() || (R.kind == HttpResult::Kind::Status && Sink.Complete())) {
        Sink.Completed();
        Result = !FAborted;
    } else {
        std::string Message = R.message;
        if (R.kind == HttpResult::Kind::Stopped)
            Message = FAborted ? "The download was aborted" : Sink.FStopReason.empty() ? Message : Sink.FStopReason;
        if (R.kind == HttpResult::Kind::Network)
            RaiseError(detConnectionLost, R.code, ConnectionErrorText(R));
        else
            RaiseError(detHTTPError, R.code, Message);
    }
    return Result;
}

bool THTTPDownloader::DownloadBinary(bool ResumeIfExists)
{
    // A file with a second name is a finished download that has become the user's file in
    // the output folder: whatever a server answers, it is never opened for writing again.
    if (HasOtherLinks(FFilename))
        throw EFOpenError("The file \"" + FFilename + "\" is a finished download and is not written again");
    // Never through a symbolic link, and only into a regular file of this user: a list file
    // from elsewhere may name a temporary file that someone made a link to another file.
    int Fd = OpenOwnFile(FFilename, O_RDWR | O_CREAT, 0666);
    if (Fd < 0)
        throw EFOpenError("Cannot open the file \"" + FFilename + "\": " + std::strerror(errno));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{Fd};

    if (ResumeIfExists) {
        // A range is asked for only when the file holds data: an empty file (a freshly
        // reserved name) downloads the whole body with a plain request.
        const off_t Offset = ::lseek(Fd, 0, SEEK_END);
        if (Offset < 0)
            throw EFOpenError("Cannot read the file \"" + FFilename + "\": " + std::strerror(errno));
        FIdHTTP.setRangeFrom(Offset > 0 ? Offset : -1);
        FIdHTTP.setIfRange(Offset > 0 ? FFirstAnswer.Validator : std::string());
        FFileSize = Offset;
    } else {
        FIdHTTP.setRangeFrom(-1);
        if (!EmptyFile(Fd))
            throw EFOpenError("Cannot empty the file \"" + FFilename + "\": " + std::strerror(errno));
        FFileSize = 0;
    }
    bool Result;
    {
        FileTransfer Sink(*this, Fd);
        Result = Request(Sink);
        if (Sink.Restart()) {
            // The server's file is not the one whose first bytes are on disk (its size or its
            // validator changed): the download starts again from byte 0.
            FIdHTTP.setRangeFrom(-1);
            FIdHTTP.setIfRange("");
            FFirstAnswer = {};
            if (!EmptyFile(Fd))
                throw EFOpenError("Cannot empty the file \"" + FFilename + "\": " + std::strerror(errno));
            FFileSize = 0;
            FileTransfer Again(*this, Fd);
            Result = Request(Again);
        }
    }
    FIdHTTP.setRangeFrom(-1);
    FIdHTTP.setIfRange("");
    return Result;
}

bool THTTPDownloader::DownloadToMemory(std::string& Body, std::string& ContentType)
{
    Body.clear();
    MemoryTransfer Sink(*this, Body);
    const bool Result = Request(Sink);
    ContentType = std::move(Sink.FContentType);
    return Result;
}

bool THTTPDownloader::DownloadAsMemoryStream(std::unique_ptr<TMemoryStream>& aMemStream)
{
    aMemStream = std::make_unique<TMemoryStream>();
    std::string Body, ContentType;
    const bool Result = DownloadToMemory(Body, ContentType);
    aMemStream->WriteBuffer(Body.data(), static_cast<int64_t>(Body.size()));
    return Result;
}

bool THTTPDownloader::DownloadAsBytes(std::string& aBytes)
{
    std::string ContentType;
    return DownloadToMemory(aBytes, ContentType);
}

bool THTTPDownloader::DownloadAsText(std::string& aText, int CodePage)
{
    std::string Body;
    std::string ContentType;
    const bool Result = DownloadToMemory(Body, ContentType);

    aText.clear();
    if (CodePage != -1) {
        const std::string Charset = charsetOfCodePage(CodePage);
        if (Charset.empty())
            throw EDownloaderError("No mapping for the code page " + std::to_string(CodePage));
        aText = decodeCharset(Body, Charset).value_or("");
    }
    if (aText.empty()) {
        const std::string Charset = charsetOfContentType(ContentType);
        if (!Charset.empty())
            aText = decodeCharset(Body, Charset).value_or("");
    }
    // Text that needs no decoding is handed over as it came, without a second copy.
    if (aText.empty() && isValidUtf8(Body))
        aText = std::move(Body);
    if (aText.empty())
        aText = decodeFallback(Body);
    return Result;
}

bool THTTPDownloader::DownloadAsTStrings(TDownloadedLines& aStrings, int CodePage)
{
    std::string Text;
    const bool Result = DownloadAsText(Text, CodePage);
    aStrings = SplitLines(Text);
    return Result;
}

namespace {

// The answer to a HEAD request.
class HeadReceiver : public HttpTransferHandler
{
public:
    bool onResponse(const HttpResponseInfo& Info) override
    {
        FContentType = Info.contentType;
        return true;
    }
    bool onBody(const char*, size_t) override { return true; }
    std::string FContentType;
};

}  // namespace

std::string THTTPDownloader::HeadContentType()
{
    if (!FPostQuery.empty())
        return {};  // a form's answer is not asked for twice
    FIdHTTP.setRangeFrom(-1);
    HeadReceiver Sink;
    const HttpResult R = FIdHTTP.perform(Sink, true);
    return R.ok() ? Sink.FContentType : std::string();
}

std::string THTTPDownloader::GetURLResponseCode(const std::string& URL)
{
    HeadReceiver Sink;
    FIdHTTP.setUrl(URL);
    FIdHTTP.clearPostBody();
    HttpResult R = FIdHTTP.perform(Sink, true);
    FIdHTTP.setUrl(FURL);
    if (R.ok() || R.kind == HttpResult::Kind::Status)
        return std::to_string(R.status);
    return R.message;
}

}  // namespace reelwink
