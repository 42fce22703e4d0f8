// Runs one downloader's file download on a worker thread and hands every event of it to the
// main thread as a blocking call, so the main thread sees them in order.
#pragma once

#include "engine/Downloader.h"
#include "platform/threads/Thread.h"

#include <atomic>
#include <memory>

namespace reelwink {

class TDownloaderThread : public TThread
{
public:
    // Created suspended and not freed on its end (the owner decides); the downloader is made
    // from DownloaderClass and owned by the thread.
    explicit TDownloaderThread(const TDownloaderClass& DownloaderClass);
    ~TDownloaderThread() override;

    TDownloader* Downloader() const { return FDownloader.get(); }
    bool GetResumeIfExists() const { return FResumeIfExists; }
    void SetResumeIfExists(bool Value) { FResumeIfExists = Value; }

    // Events arrive on the main thread with the thread as their sender. Set before Start().
    TOnProgressEvent OnProgressEvent;
    TOnDoneFileEvent OnDoneFileEvent;
    TDownloaderErrorEvent OnDownloaderErrorEvent;

    std::string GetURL() const { return FDownloader->GetURL(); }
    void SetURL(const std::string& Value) { FDownloader->SetURL(Value); }
    std::string GetFilename() const { return FDownloader->GetFilename(); }
    void SetFilename(const std::string& Value) { FDownloader->SetFilename(Value); }
    bool GetIsBusy() const { return FDownloader->GetIsBusy(); }
    bool GetIsPauseAllowed() const { return FDownloader->GetIsPauseAllowed(); }

protected:
    void Execute() override;
    // A stop request aborts the downloader at once rather than at its next progress report,
    // so a stalled transfer ends too.
    void TerminatedSet() override;

private:
    void AbortOnce();

    std::unique_ptr<TDownloader> FDownloader;
    bool FResumeIfExists = false;
    std::atomic<bool> FAbortSent{false};
};

}  // namespace reelwink
