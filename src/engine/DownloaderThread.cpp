/*
 * Runs a downloader's binary download on a worker thread. The constructor routes the downloader's
 * progress, done and error events to the thread's own handlers, which run on the main thread
 * through Synchronize with the thread as sender. A stop can come from the progress callback or
 * from a termination request, and both go through AbortOnce, so the downloader is aborted at most
 * once.
 */
#include "engine/DownloaderThread.h"

#include <exception>

namespace reelwink {

TDownloaderThread::TDownloaderThread(const TDownloaderClass& DownloaderClass) : FDownloader(DownloaderClass())
{
    FDownloader->SetOnProgressEvent([this](void*, const std::string& ContentType, int64_t DataSize,
                                           int64_t BytesRead, int64_t ElapsedTime, int64_t EstimatedTimeLeft,
                                           uint8_t PercentsDone, float TransferRate, TStream* Stream) {
        // A stop request is also noticed here, at the next progress report, and the report is
        // still relayed afterwards.
        if (Terminated())
            AbortOnce();
        if (OnProgressEvent)
            Synchronize([&] {
                OnProgressEvent(this, ContentType, DataSize, BytesRead, ElapsedTime, EstimatedTimeLeft,
                                PercentsDone, TransferRate, Stream);
            });
    });
    FDownloader->SetOnDoneFileEvent([this](void*, const std::string& ContentType, int64_t FileSize,
                                           TStream* Stream) {
        if (OnDoneFileEvent)
            Synchronize([&] { OnDoneFileEvent(this, ContentType, FileSize, Stream); });
    });
    FDownloader->SetOnDownloaderErrorEvent([this](void*, TDownloaderErrorType ErrorType, int ErrorCode,
                                                  const std::string& ErrorText) {
        if (OnDownloaderErrorEvent)
            Synchronize([&] { OnDownloaderErrorEvent(this, ErrorType, ErrorCode, ErrorText); });
    });
}

TDownloaderThread::~TDownloaderThread()
{
    // A thread still running is stopped and waited for here, while the downloader it uses
    // still exists.
    if (Started() && !Finished()) {
        Terminate();
        WaitFor();
    }
}

void TDownloaderThread::AbortOnce()
{
    // exchange returns the previous flag, so only the first caller reaches AbortDownload.
    if (!FAbortSent.exchange(true))
        FDownloader->AbortDownload();
}

void TDownloaderThread::TerminatedSet()
{
    if (Started() && !Finished())
        AbortOnce();
}

void TDownloaderThread::Execute()
{
    try {
        FDownloader->DownloadBinary(FResumeIfExists);
    } catch (const std::exception& E) {
        // The target file could not be opened: the owner learns it like any other failure.
        FDownloader->GetOnDownloaderErrorEvent()(FDownloader.get(), detHTTPError, 0, E.what());
    }
}

}  // namespace reelwink
