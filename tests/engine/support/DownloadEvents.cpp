#include "engine/support/DownloadEvents.h"

namespace reelwink::test {

TOnProgressEvent DownloadEvents::progress()
{
    return [this](void* sender, const std::string& type, int64_t size, int64_t read, int64_t elapsed,
                  int64_t left, uint8_t percent, float rate, TStream*) {
        DownloadEvent e;
        e.kind = DownloadEvent::Progress;
        e.sender = sender;
        e.contentType = type;
        e.dataSize = size;
        e.bytesRead = read;
        e.elapsed = elapsed;
        e.timeLeft = left;
        e.percent = percent;
        e.rate = rate;
        add(e);
    };
}

TOnDoneFileEvent DownloadEvents::done()
{
    return [this](void* sender, const std::string& type, int64_t size, TStream*) {
        DownloadEvent e;
        e.kind = DownloadEvent::Done;
        e.sender = sender;
        e.contentType = type;
        e.fileSize = size;
        add(e);
    };
}

TDownloaderErrorEvent DownloadEvents::error()
{
    return [this](void* sender, TDownloaderErrorType type, int code, const std::string& text) {
        DownloadEvent e;
        e.kind = DownloadEvent::Error;
        e.sender = sender;
        e.errorType = type;
        e.errorCode = code;
        e.errorText = text;
        add(e);
    };
}

void DownloadEvents::attach(TDownloader& d)
{
    d.SetOnProgressEvent(progress());
    d.SetOnDoneFileEvent(done());
    d.SetOnDownloaderErrorEvent(error());
}

void DownloadEvents::add(DownloadEvent e)
{
    e.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
}

std::vector<DownloadEvent> DownloadEvents::all() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<DownloadEvent> DownloadEvents::of(DownloadEvent::Kind kind) const
{
    std::vector<DownloadEvent> out;
    for (auto& e : all())
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

std::string DownloadEvents::summary() const
{
    std::string out;
    DownloadEvent::Kind last = DownloadEvent::Done;
    bool first = true;
    for (auto& e : all()) {
        std::string word;
        if (e.kind == DownloadEvent::Progress) {
            if (!first && last == DownloadEvent::Progress)
                continue;
            word = "P";
        } else if (e.kind == DownloadEvent::Done) {
            word = "D";
        } else if (e.errorType == detAbort) {
            word = "abort";
        } else if (e.errorType == detHTTPError) {
            word = "http:" + std::to_string(e.errorCode);
        } else if (e.errorType == detConnectionLost) {
            word = "connection:" + std::to_string(e.errorCode);
        } else {
            word = "error:" + std::to_string(static_cast<int>(e.errorType));
        }
        out += (first ? "" : " ") + word;
        first = false;
        last = e.kind;
    }
    return out;
}

void DownloadEvents::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace reelwink::test
