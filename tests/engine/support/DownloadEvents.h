// Records a downloader's events in arrival order, from whichever thread they come.
#pragma once

#include "engine/Downloader.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelwink::test {

struct DownloadEvent
{
    enum Kind { Progress, Done, Error };
    Kind kind = Progress;
    void* sender = nullptr;
    std::string contentType;
    int64_t dataSize = 0, bytesRead = 0, elapsed = 0, timeLeft = 0;
    int percent = 0;
    float rate = 0;
    int64_t fileSize = 0;
    TDownloaderErrorType errorType = detConnectionLost;
    int errorCode = 0;
    std::string errorText;
    std::thread::id thread = std::this_thread::get_id();
};

class DownloadEvents
{
public:
    TOnProgressEvent progress();
    TOnDoneFileEvent done();
    TDownloaderErrorEvent error();
    void attach(TDownloader& d);

    std::vector<DownloadEvent> all() const;
    std::vector<DownloadEvent> of(DownloadEvent::Kind kind) const;
    size_t count(DownloadEvent::Kind kind) const { return of(kind).size(); }
    // "P" for each run of progress events, then "D", "abort", "http:<code>" and so on, e.g.
    // "P D" or "P abort http:0".
    std::string summary() const;
    void clear();

private:
    void add(DownloadEvent e);
    mutable std::mutex mutex_;
    std::vector<DownloadEvent> events_;
};

}  // namespace reelwink::test
