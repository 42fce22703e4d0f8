#pragma once
// A downloader whose "server" is a folder on this computer: the address is a local path (or a
// "file://" address) and the download copies that file. The catalogue updater uses it when no
// update server is configured, so the resources folder beside the program plays the server
// through the same flow (progress, abort, error events) as an HTTP server does.
//
// Who calls it: TServiceUpdater, through the TDownloader interface, on a worker thread
// (TDownloaderThread or the updater's version check). AbortDownload may come from any thread.
// The downloader owns nothing but its settings.

#include "engine/Downloader.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace reelwink {

class TLocalFileDownloader : public TDownloader
{
public:
    // The largest file DownloadAsTStrings reads (a version text is a few bytes).
    static constexpr int64_t kMaxTextSize = 1024 * 1024;

    std::string GetURL() const override { return FURL; }
    void SetURL(const std::string& Value) override { FURL = Value; }
    std::string GetFilename() const override { return FFilename; }
    void SetFilename(const std::string& Value) override { FFilename = Value; }
    TOnProgressEvent GetOnProgressEvent() const override { return FOnProgress; }
    void SetOnProgressEvent(TOnProgressEvent Value) override { FOnProgress = std::move(Value); }
    TOnDoneFileEvent GetOnDoneFileEvent() const override { return FOnDone; }
    void SetOnDoneFileEvent(TOnDoneFileEvent Value) override { FOnDone = std::move(Value); }
    bool GetIsBusy() const override { return FBusy; }
    bool GetIsPauseAllowed() const override { return false; }

    // Not offered, as for the HTTP downloader.
    bool Download() override;
    void Clear() override { FAborted = false; }
    // Raises the abort event, then ends a copy in progress at its next block.
    void AbortDownload() override;
    void Pause() override {}
    void Resume() override {}
    // Copies the source over Filename (emptied first; never resumed), reporting progress per
    // block; raises the done event on success and the error event on any failure.
    bool DownloadBinary(bool ResumeIfExists) override;
    // The source's lines (CR LF, LF or CR end a line); raises the error event on failure.
    bool DownloadAsTStrings(TDownloadedLines& aStrings, int CodePage) override;

private:
    // The path the address names: "file://" and "file:" prefixes removed.
    std::string SourcePath() const;
    bool Fail(int Code, const std::string& Text);

    std::string FURL, FFilename;
    TOnProgressEvent FOnProgress;
    TOnDoneFileEvent FOnDone;
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FAborted{false};
};

}  // namespace reelwink
