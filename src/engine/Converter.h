// The ffmpeg driver: one TVideoConverter serves one piece of work. Encode() runs ffmpeg with
// the chosen options into a hidden part file in the output folder while a second, short run
// probes the source for its duration; it reports progress from ffmpeg's "time=" lines once
// the duration is known, and gives the result the first free name made from the title when
// it is whole (a link that never replaces anything), so no placeholder ever stands under a
// final name. The part file's name follows from the source, title and extension: a conversion
// started again after a kill replaces what the interrupted one left, or keeps its result when
// that had already taken its name.
//
// ffmpeg's command lines (each word one argument; nothing goes through a shell):
//   conversion  -i SOURCE -y -v 16 -stats OPTION-WORDS... TEMPORARY-OUTPUT
//   probe       -i FILE                  (standard error collected; the exit status is ignored)
//   version     -version                 (standard output collected)
// "-v 16" keeps ffmpeg's error messages and "-stats" its progress lines, which plain low
// verbosity would hide. Option values are split into words at blanks; empty values and
// empty words add nothing.
//
// Encode(), the probe and all events run on the calling (worker) thread. Terminate() may
// come from any thread at any time during Encode(); the work then ends without a result and
// leaves no output or temporary file behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFMPEGOutParser.h"
#include "foundation/KXTypes.h"

namespace reelwink {

class TCmdRunner;

// Position: milliseconds of output done; Max: the source's duration in milliseconds, 0 when
// unknown.
using TOnProgress = std::function<void(void* Sender, std::int64_t Position, std::int64_t Max)>;
using TConverterDoneEvent = std::function<void(void* Sender)>;

// Path of the ffmpeg program (beside the executable, else on PATH; resolved once).
std::string GetEncodeFilePath();

// A file name (without folder or extension) made from a title: the characters a file name
// cannot hold, path separators and control characters become "_", leading dots and blanks
// too; the result is cut to 200 bytes on a character boundary. An empty result gives
// Fallback.
std::string TitleToFileName(const std::string& Title, const std::string& Fallback);

class TVideoConverter {
public:
    TVideoConverter();
    virtual ~TVideoConverter();
    TVideoConverter(const TVideoConverter&) = delete;
    TVideoConverter& operator=(const TVideoConverter&) = delete;

    // Appends an option. Only its Value is used (for example "-c:v libx264"); the converter
    // keeps a reference, so Param must live until Encode() has returned. nullptr adds nothing.
    void AddParam(const TStringWithValue* Param);

    // The whole conversion. True when ffmpeg succeeded and the result is at OutputFile.
    // An ffmpeg that cannot be started raises ECmdRunnerError (after cleaning up).
    bool Encode();
    // Stops the work: the running ffmpeg gets SIGINT (SIGKILL 5 s later) and the temporary
    // output is deleted at once. Encode() then returns false without calling OnDone.
    void Terminate();

    // Probes Filename with ffmpeg and parses what it prints.
    bool GetVideoInfo(const std::string& Filename, TVideoInfo& VI);
    // Everything "ffmpeg -version" writes to standard output.
    std::string GetFFMPEGVersion();

    // Pausing is not supported on this platform: these do nothing.
    void Suspend();
    void Resume();
    void PauseOrResume();

    // Names this piece of work across runs of the program (the list item's temporary file).
    // With it, a conversion started again after a kill replaces the part file the interrupted
    // run left, and keeps a result that had already taken its name; without it every Encode()
    // starts afresh under a part name of its own.
    const std::string& ResumeKey() const { return FResumeKey; }
    void SetResumeKey(std::string Value) { FResumeKey = std::move(Value); }

    const std::string& SourceFile() const { return FSourceFile; }
    void SetSourceFile(std::string Value) { FSourceFile = std::move(Value); }
    // The finished file; empty until Encode() has put it in place.
    const std::string& OutputFile() const { return FOutputFilepath; }
    bool Terminated() const { return GetIsTerminated(); }
    bool Working() const { return GetIsWorking(); }
    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string Value) { FTitle = std::move(Value); }
    const std::string& OutputFolder() const { return FOutputFolder; }
    // Stores the folder and creates it when missing.
    virtual void SetOutputFolder(const std::string& Value);
    bool CanWeUseProgressBar() const { return GetCanWeUseProgressBar(); }
    const std::string& Extension() const { return FExtension; }
    void SetExtension(std::string Value) { FExtension = std::move(Value); }
    std::int64_t MilisecondsCount() const { return FMilisecondsCount.load(); }
    // The last line of ffmpeg's messages during the conversion run (or why the result could
    // not be put in place).
    const std::string& ErrorText() const { return FFFMpegLastRowOfOutput; }
    // Always 0 here: the child's priority is not changed.
    std::int32_t Priority() const { return GetPriority(); }
    virtual std::int32_t GetPriority() const;
    virtual void SetPriority(std::int32_t Value);

    TOnProgress OnProgress;
    TConverterDoneEvent OnDone;

    // The conversion's arguments (after the executable).
    virtual std::vector<std::string> GetArgs();

protected:
    // Where ffmpeg writes (the part file); the output folder is created when missing.
    virtual std::string GetOutputTempFile();
    virtual bool GetIsTerminated() const;
    virtual bool GetIsWorking() const;
    // Gives the whole result Temp its final name and sets FOutputFilepath; false when it cannot.
    virtual bool PlaceOutput(const std::string& Temp);
    // Whether an earlier run of this conversion, cut short by a kill, already put its result
    // in place (then FOutputFilepath names it).
    virtual bool FindPlacedOutput(const std::string& Temp);
    // The output folder and the file name made from the title, without the extension.
    std::string OutputBase() const;
    virtual void RunCommand(const std::string& Executable, const std::vector<std::string>& Arguments,
                            const std::string& Directory);
    virtual bool EncodeVideoFFMPEG();
    virtual bool GetCanWeUseProgressBar() const;
    // Starts the probe for the duration on a thread of its own, beside the conversion run; none
    // for a live network input (mms, rtsp, rtmp, tcp, udp), whose duration stays unknown.
    virtual void InitProgressBar();
    virtual void FinishWithProgressBar();

    // The standard-error handler of the conversion run: one raw chunk.
    void OnOutputConvert(const std::string& Data);
    void OnOutputVideoInfo(const std::string& Data);

    std::string FOutputFolder;
    std::string FOutputFilepath;
    std::atomic<std::int64_t> FMilisecondsCount{0};

private:
    // Raises OnProgress for a new position, never beyond the known duration.
    void ReportProgress(std::int64_t Position);
    // Whether the probe beside the run has ended (there is none when InitProgressBar() started
    // none); takes the duration it found.
    bool ProbeDone();
    // Kills the probe when it still runs, or keeps it from starting.
    void StopProbe();
    // Removes what a conversion that failed or was stopped leaves behind.
    void DiscardOutput();
    // Runs one private probe or version run, collecting one stream.
    std::string RunCollecting(const std::vector<std::string>& Arguments, bool StdErr);

    std::unique_ptr<TCmdRunner> FCmdRunner;
    std::string FSourceFile;
    std::string FResumeKey;
    std::vector<const TStringWithValue*> FParams;
    std::string FTitle;
    bool FProbed = true;  // the probe has ended: progress may be reported (worker thread only)
    std::int64_t FCurrentMilisecond = -1;
    std::int64_t FLastReported = -1;
    std::string FExtension;
    std::string FFFMpegEmptyArgsOutput;
    std::string FFFMpegLastRowOfOutput;
    std::atomic<bool> FPaused{false};

    // Shared with Terminate(), which may come from another thread.
    mutable std::mutex FLock;
    std::string FOutputTempFile;
    TCmdRunner* FProbeRunner = nullptr;  // a GetVideoInfo() run
    struct TProbe;
    std::shared_ptr<TProbe> FProbe;      // the probe beside the conversion run
    std::thread FProbeThread;
    std::atomic<bool> FStopRequested{false};
};

}  // namespace reelwink
