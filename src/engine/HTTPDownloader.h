// The HTTP and HTTPS downloader: files with resume, pages as text or bytes.
#pragma once

#include "engine/Downloader.h"
#include "platform/http/HttpClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace reelwink {

// The response class of a status: 0 whole body, 1 partial body, 2 redirect, 3 refused or
// missing, 4 anything else. Only classes 0 and 1 reach the target and the events.
int HTTPCodeType(int Status);

// The 23 user agents one of which an empty agent text picks at random.
const std::vector<std::string>& DefaultUserAgents();

class THTTPDownloader : public TDownloader
{
public:
    THTTPDownloader();
    ~THTTPDownloader() override;
    static std::unique_ptr<TDownloader> Create() { return std::make_unique<THTTPDownloader>(); }

    std::string GetURL() const override { return FURL; }
    void SetURL(const std::string& Value) override;
    std::string GetFilename() const override { return FFilename; }
    void SetFilename(const std::string& Value) override { FFilename = Value; }
    TOnProgressEvent GetOnProgressEvent() const override { return FOnProgressEvent; }
    void SetOnProgressEvent(TOnProgressEvent Value) override { FOnProgressEvent = std::move(Value); }
    TOnDoneFileEvent GetOnDoneFileEvent() const override { return FOnDoneFileEvent; }
    void SetOnDoneFileEvent(TOnDoneFileEvent Value) override { FOnDoneFileEvent = std::move(Value); }
    bool GetIsBusy() const override { return FIsBusy; }
    bool GetIsPauseAllowed() const override { return false; }

    // Not offered: callers use DownloadBinary, DownloadAsTStrings or DownloadAsMemoryStream.
    bool Download() override;
    void Clear() override;
    void AbortDownload() override;
    void Pause() override { FPaused = true; }
    void Resume() override { FPaused = false; }
    // Clear also applies the proxy of the current options: "Inet Access" 0 connects directly,
    // 2 goes through the HTTP proxy "ProxyHost":"ProxyPort" with its user name and password,
    // any other value keeps the proxy as it was.
    bool DownloadBinary(bool ResumeIfExists) override;
    bool DownloadAsTStrings(TDownloadedLines& aStrings, int CodePage) override;
    // aMemStream receives a new stream holding the body (empty when the request fails).
    bool DownloadAsMemoryStream(std::unique_ptr<TMemoryStream>& aMemStream);
    // The body as it came (empty when the request fails).
    bool DownloadAsBytes(std::string& aBytes);
    // The body decoded to UTF-8 as DownloadAsTStrings decodes it, in one text, not split.
    bool DownloadAsText(std::string& aText, int CodePage);
    // The status of a HEAD request as decimal text, or the failure's message.
    std::string GetURLResponseCode(const std::string& URL);

    void CopyCookies(THTTPDownloader& aTarget) const;

    // The largest file DownloadBinary makes (-1, the start value: no limit). An answer that
    // announces more, or goes on past it, stops the download as a failed request.
    void SetMaxFileSize(int64_t Value) { FMaxFileSize = Value; }

    const std::string& GetPostQuery() const { return FPostQuery; }
    void SetPostQuery(const std::string& Value) { FPostQuery = Value; }
    const std::string& GetReferer() const { return FReferer; }
    void SetReferer(const std::string& Value);
    const std::string& GetAddHeaders() const { return FAddHeaders; }
    void SetAddHeaders(const std::string& Value);
    const std::string& GetAcceptTypes() const { return FAcceptTypes; }
    void SetAcceptTypes(const std::string& Value);
    const std::string& GetAgent() const { return FAgent; }
    void SetAgent(const std::string& Value);
    bool GetUseCache() const { return false; }
    void SetUseCache(bool Value);

    // The client under this downloader, for settings the interface does not carry
    // (time-outs, certificate authorities).
    HttpClient& Client() { return FIdHTTP; }

private:
    class Transfer;
    class FileTransfer;
    class MemoryTransfer;
    bool Request(Transfer& Sink);
    // The content type a HEAD request for URL is answered with; "" when none comes.
    std::string HeadContentType();
    bool DownloadToMemory(std::string& Body, std::string& ContentType);

    HttpClient FIdHTTP;
    std::atomic<bool> FAborted{false};
    std::string FPostQuery;
    std::string FURL;
    std::string FFilename;
    std::atomic<bool> FIsBusy{false};
    int64_t FWorkCountMax = 0;
    int64_t FFileSize = 0;
    int64_t FMaxFileSize = -1;
    uint32_t FHTTPStartTime = 0;
    std::atomic<bool> FPaused{false};
    TOnProgressEvent FOnProgressEvent;
    TOnDoneFileEvent FOnDoneFileEvent;
    std::string FReferer, FAddHeaders, FAcceptTypes, FAgent;
};

}  // namespace reelwink
