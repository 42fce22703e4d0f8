// The stream downloader: sources that only ffmpeg can read (mms, rtsp, rtmp, tcp and udp
// streams, local files) are copied into the target file without re-encoding. ffmpeg writes
// a hidden part file named after the target beside it, which replaces the target when ffmpeg
// has succeeded (a download started again replaces what an interrupted one left).
//
// Everything runs on the calling (worker) thread; only AbortDownload() comes from another
// thread.
#pragma once

#include <memory>
#include <string>

#include "engine/Converter.h"
#include "engine/Downloader.h"
#include "foundation/KXHTTPHelper.h"

namespace reelwink {

// The source address as ffmpeg wants it: "mms://" and "mmsu://" become "mmsh://" (MMS over
// HTTP); a file address becomes "file:" + its path ("file:///home/a/b.avi" ->
// "file:/home/a/b.avi", "file://x/b.flv" -> "file:x/b.flv"). Other addresses stay as they are.
std::string CorrectURL(const std::string& URL, TURLProtocol Protocol);

// The extension of the intermediate file: ".wmv" for mms, ".rm" for rtsp, ".flv" for rtmp,
// otherwise none; an address whose last four characters begin with "." ("clip.mp4") gives
// those four characters instead.
std::string GetExtension(const std::string& URL, TURLProtocol Protocol);

// The ffmpeg driver as a stream copier into a given target file.
class TFFMPEGVideoDownloader : public TVideoConverter {
public:
    TFFMPEGVideoDownloader() = default;

    // Adds "-acodec copy" and "-vcodec copy": both streams are copied as they are.
    void AddSameQualityParams();

    const std::string& GetOutputFileName() const { return FOutputFile; }
    void SetOutputFileName(std::string Value) { FOutputFile = std::move(Value); }

    // The output folder is always the target's folder; Value is not used.
    void SetOutputFolder(const std::string& Value) override;

protected:
    // "." + the target's name + ".part" + the stream's extension, beside the target.
    std::string GetOutputTempFile() override;
    // The result replaces the target.
    bool PlaceOutput(const std::string& Temp) override;
    // A stream download always runs again.
    bool FindPlacedOutput(const std::string&) override { return false; }

private:
    std::string FOutputFile;
    TStringWithValue FAudioCopy{"-acodec copy", "-acodec copy"};
    TStringWithValue FVideoCopy{"-vcodec copy", "-vcodec copy"};
};

class TFFMPEGDownload : public TDownloader {
public:
    TFFMPEGDownload();
    ~TFFMPEGDownload() override;

    std::string GetURL() const override;
    void SetURL(const std::string& Value) override;
    std::string GetFilename() const override;
    void SetFilename(const std::string& Value) override;
    TOnProgressEvent GetOnProgressEvent() const override { return FOnProgress; }
    void SetOnProgressEvent(TOnProgressEvent Value) override { FOnProgress = std::move(Value); }
    TOnDoneFileEvent GetOnDoneFileEvent() const override { return FOnDone; }
    void SetOnDoneFileEvent(TOnDoneFileEvent Value) override { FOnDone = std::move(Value); }
    // True while ffmpeg runs.
    bool GetIsBusy() const override;
    bool GetIsPauseAllowed() const override { return true; }

    // Runs ffmpeg from the start. On failure the error event gets detHostUnrachable with
    // ffmpeg's last message line. A missing ffmpeg raises ECmdRunnerError.
    bool Download() override;
    void Clear() override {}
    // Stops ffmpeg and removes the intermediate file.
    void AbortDownload() override;
    // Pausing has no effect on this platform.
    void Pause() override;
    void Resume() override;
    // A stream always starts afresh: ResumeIfExists is not used.
    bool DownloadBinary(bool ResumeIfExists) override;
    // Downloads, then reads the target's lines. CodePage is not used.
    bool DownloadAsTStrings(TDownloadedLines& aStrings, int CodePage) override;

    TFFMPEGVideoDownloader& Driver() { return *FDownloader; }

private:
    TOnProgressEvent FOnProgress;
    TOnDoneFileEvent FOnDone;
    std::unique_ptr<TFFMPEGVideoDownloader> FDownloader;
};

}  // namespace reelwink
