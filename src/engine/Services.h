// The resolver: finds the catalogue site of a page address, runs the site's actions to find
// the video, and hands the video to the right downloader.
//
//   TServiceXMLParser r;
//   r.SetOnError([](void*, const std::string& text) { report(text); });
//   r.SetURL(address);
//   if (r.Check() && r.GetVideoURL()) r.Download(target, false, true);
//
// A resolver is used by one thread at a time; only Terminate() may come from another one.
// It keeps the catalogue it recognised the address with, so a catalogue replaced meanwhile
// stays alive while the resolver uses it.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Downloader.h"
#include "engine/HTTPDownloader.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXTypes.h"
#include "platform/regex/RegularExpressions.h"

namespace reelwink {

using TOnStatusChange = std::function<void(void* Sender, const std::string& AStatus)>;
// The log-in request: the listener fills Username and Password and sets Continue, or
// leaves Continue false to cancel. WrongPassword tells that the last attempt was refused.
using TOnServiceAutorize = std::function<void(void* Sender, const std::string& ServiceName, bool WrongPassword,
                                              std::string& Username, std::string& Password, bool& Continue)>;

// The Accept text of requests whose catalogue entry names none.
inline constexpr const char* DefaultAcceptTypes =
    "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,*/*;q=0.5";

// How deep "inheritwebsite" may hand over from site to site.
inline constexpr int MaxInheritDepth = 16;

// The largest parameter value, script result or filled template a resolution holds: the
// limit of a page read into memory. Beyond it the resolution ends with an error.
inline constexpr std::size_t MaxResolverText = 32u * 1024 * 1024;

// One named value found by an action.
struct TParsedParam
{
    std::string ParamName;
    std::string ParamValue;
};

class TServiceXMLParser
{
public:
    using TVirtualWebsiteCallback = std::function<void(const std::string& URL, const std::string& Title)>;

    TServiceXMLParser();
    virtual ~TServiceXMLParser();
    TServiceXMLParser(const TServiceXMLParser&) = delete;
    TServiceXMLParser& operator=(const TServiceXMLParser&) = delete;

    // Resets the resolution: stop flag, title, video fields, site name, parameters, target,
    // address and credentials.
    virtual void Clear();
    // Recognition: the first site whose recognition text occurs in URL and whose address
    // test passes. Raises the error event on failure.
    virtual bool Check();
    // The address test of the site in Website(); adds the address parameter.
    virtual bool CheckIsURLValid();
    // Runs the recognised site's actions. Any failure inside, an exception included, ends as
    // the error event and False.
    virtual bool GetVideoURL();
    // Fills "%name%" placeholders, "%URL%", "%Title%", character codes, then the credentials.
    virtual std::string ReplaceParamsWithValues(const std::string& Text) const;
    // The same for a block of header lines: the template's own line breaks (CR, LF, "~13~",
    // "~10~") still separate its headers, while CR and LF that filled values bring in are
    // dropped, so no page text can add a header line.
    std::string ReplaceParamsInHeaders(const std::string& Text) const;
    // Downloads the video into aFilepath; see the action interpreter.
    virtual bool Download(const std::string& aFilepath, bool aResumeIfExists, bool aCopyFile);

    // The title cleaned for display, or the language's "unknown".
    std::string GetTitle() const;
    // DisplayName of the current catalogue's sites, filtered by kind.
    std::vector<std::string> GetServicesList(bool IncludeProtocols, bool IncludeWebsites,
                                             bool IncludeAdultWebsites) const;
    std::string GetExampleURL(const std::string& DisplayName) const;
    // Reports the videos of a multi-video page, then prepares the next page; true when there
    // is one.
    bool ParseResultsOfVirtual(const TVirtualWebsiteCallback& Callback);
    // Stop request from another thread: ends the running resolution and aborts transfers.
    void Terminate();

    const std::string& GetURL() const { return FURL; }
    // The page address to resolve, as the user gave it.
    void SetURL(const std::string& Value)
    {
        FURL = Value;
        FGivenURL = Value;
    }
    const std::string& VideoURL() const { return FVideoURL; }
    const std::string& ServiceName() const { return FServiceName; }
    const std::string& DownloadedFile() const { return FDownloadedFile; }
    const std::vector<TParsedParam>& Params() const { return FParams; }
    const TRWWebsiteObj* Website() const { return FWebsite; }
    bool Working() const { return FWorking; }
    bool DisableResume() const { return FDisableResume; }
    bool SkipTesting() const { return FTestingSkip; }
    bool DoTestingDownload() const { return FDoTestingDownload; }
    const std::string& VideoURLReferer() const { return FVideoURLReferer; }
    const std::string& VideoURLCustomHeaders() const { return FVideoURLCustomHeaders; }
    const std::string& VideoURLAcceptTypes() const { return FVideoURLAcceptTypes; }
    const std::string& VideoURLPostQuery() const { return FVideoURLPostQuery; }
    const std::string& VideoURLAgent() const { return FVideoURLAgent; }
    // The page client; its cookies carry over from request to request.
    THTTPDownloader& Downloader() { return *FDownloader; }

    void SetOnStatusChange(TOnStatusChange Value) { FOnStatusChange = std::move(Value); }
    void SetOnError(TOnErrorEvent Value) { FOnError = std::move(Value); }
    void SetOnServiceAutorize(TOnServiceAutorize Value) { FOnServiceAutorize = std::move(Value); }
    void SetOnDownloadProgress(TOnProgressEvent Value) { FOnProgressEvent = std::move(Value); }
    void SetOnDownloadDone(TOnDoneFileEvent Value) { FOnDoneFileEvent = std::move(Value); }
    // Handed to the video downloader (TDownloader::SetFirstAnswer, SetOnFirstAnswer).
    void SetFirstAnswer(const TFirstAnswer& Value) { FFirstAnswer = Value; }
    void SetOnFirstAnswer(TOnFirstAnswerEvent Value) { FOnFirstAnswer = std::move(Value); }
    // The page client's own error event (also given to the video downloader).
    void SetOnDownloaderError(TDownloaderErrorEvent Value) { FDownloader->SetOnDownloaderErrorEvent(std::move(Value)); }
    const TDownloaderErrorEvent& GetOnDownloaderError() const { return FDownloader->GetOnDownloaderErrorEvent(); }

protected:
    virtual void DoStatusChange(const std::string& Text);
    virtual void DoOnError(void* Sender, const std::string& Text);
    // A downloader error handler that reports the language's "download failed".
    virtual void OnDownloadErrorEvent(void* Sender, TDownloaderErrorType ErrorType, int ErrorCode,
                                      const std::string& ErrorText);
    // Runs the actions of one level (a site, an "autorize" or an "if").
    bool GetVideoURLBase(const TRWWebsiteAction& Action);

private:
    void AddParam(const std::string& Name, std::string Value);
    void RunParseKeyword(const TRWWebsiteActionParseKeyword& A, bool ByteForm);
    bool RunGet(const TRWWebsiteActionGET& A, bool& ByteForm);
    void RunScriptCall(const TRWWebsiteActionPScript& A);
    bool RunVideoURL(const TRWWebsiteActionVIDEOURL& A);
    bool RunInherit(const TRWWebsiteActionINHERIT& A);
    // Text for debug lines: no user part of an address, no password.
    std::string ForDebug(const std::string& Text) const;
    bool DownloadVideo(const std::string& aFilepath, bool aResumeIfExists, bool aCopyFile);
    // The page the actions read: its lines, each ended by a line feed, in one text (what an
    // expression on the whole page searches) and a view of each line (what a cut-out reads
    // line by line, made when one first asks). Made once per page, so no action copies a
    // large page again.
    struct TPage
    {
        std::string Text;
        const std::vector<std::string_view>& Lines() const;
        // Text as the expressions search it: its UTF-8 is checked when the first one asks,
        // once for all the expressions of the page.
        const TRegExSubject& Subject() const;

    private:
        mutable std::vector<std::string_view> FLines;
        mutable std::optional<TRegExSubject> FSubject;
    };
    // Text with every line break (CR, LF, CR LF) made a line feed and the last line ended.
    static std::unique_ptr<const TPage> MakePage(std::string Text);
    void DropPage();

    bool FDoTestingDownload = false;
    bool FTestingSkip = false;
    std::string FURL;
    // The address given through SetURL; the only one that may name a local file.
    std::string FGivenURL;
    int FInheritDepth = 0;
    std::string FVideoURL;
    std::string FTitle;
    std::string FVideoURLReferer, FVideoURLCustomHeaders, FVideoURLAcceptTypes, FVideoURLPostQuery, FVideoURLAgent;
    std::string FServiceName;
    std::vector<TParsedParam> FParams;
    std::string FDownloadedFile;
    std::unique_ptr<THTTPDownloader> FDownloader;
    // Guards FBinaryDownloader against Terminate() from another thread.
    mutable std::mutex FBinaryLock;
    std::unique_ptr<TDownloader> FBinaryDownloader;
    TOnStatusChange FOnStatusChange;
    TOnErrorEvent FOnError;
    TOnServiceAutorize FOnServiceAutorize;
    std::string FUsername, FPassword;
    TOnProgressEvent FOnProgressEvent;
    TOnDoneFileEvent FOnDoneFileEvent;
    TFirstAnswer FFirstAnswer;
    TOnFirstAnswerEvent FOnFirstAnswer;
    // The page of the last fetch or script call; none when it failed or none was made.
    std::unique_ptr<const TPage> FPage;
    std::atomic<bool> FWorking{false};
    bool FDisableResume = false;
    bool FNeedToForceProtocol = false;
    TURLProtocol FForceProtocol = upUnknown;
    std::atomic<bool> FTerminated{false};
    bool FDontDecodeURL = false;
    const TRWWebsiteObj* FWebsite = nullptr;
    // The catalogue FWebsite belongs to, kept alive while this resolver uses it.
    std::shared_ptr<const TRWWebsites> FCatalogue;
};

}  // namespace reelwink
