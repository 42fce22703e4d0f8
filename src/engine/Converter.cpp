#include "engine/Converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/CmdRunner.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/MD5.h"

namespace reelwink {

namespace {

std::string WithSlash(const std::string& Dir) { return IncludeTrailingBackslashSpecificToPlatform(Dir); }

bool FileExists(const std::string& Name)
{
    struct stat st {};
    return ::stat(Name.c_str(), &st) == 0;
}

// ---- Helpers -----------------------------------------------------------------------------

std::int64_t FileSizeOf(const std::string& Name)
{
    struct stat st {};
    if (::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// The last line of a chunk: lines end at CR, LF or CR LF, and a break at the very end starts
// no further line.
std::string LastLine(const std::string& Chunk)
{
    std::size_t end = Chunk.size();
    if (end > 0 && Chunk[end - 1] == '\n') {
        --end;
        if (end > 0 && Chunk[end - 1] == '\r')
            --end;
    } else if (end > 0 && Chunk[end - 1] == '\r') {
        --end;
    }
    const std::size_t pos = end == 0 ? std::string::npos : Chunk.find_last_of("\r\n", end - 1);
    const std::size_t start = pos == std::string::npos ? 0 : pos + 1;
    return end >= start ? Chunk.substr(start, end - start) : std::string();
}

bool IsBlank(const std::string& S)
{
    for (char c : S)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

}  // namespace

std::string GetEncodeFilePath()
{
    return GetFFmpegPath();
}

std::string TitleToFileName(const std::string& Title, const std::string& Fallback)
{
    std::string name = StrToFileName(Title, '_');
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    for (char& c : name) {
        if (c != '.' && c != ' ')
            break;
        c = '_';
    }
    constexpr std::size_t kMaxNameBytes = 200;
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        // Back up over continuation bytes so a UTF-8 character is never split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name.empty() ? Fallback : name;
}

TVideoConverter::TVideoConverter() : FCmdRunner(std::make_unique<TCmdRunner>())
{
    FCmdRunner->SetOnStdErrData([this](const std::string& Data) { OnOutputConvert(Data); });
}

TVideoConverter::~TVideoConverter()
{
    StopProbe();
    if (FProbeThread.joinable())
        FProbeThread.join();
}

void TVideoConverter::AddParam(const TStringWithValue* Param)
{
    FParams.push_back(Param);
}

void TVideoConverter::SetOutputFolder(const std::string& Value)
{
    FOutputFolder = Value;
    if (!Value.empty() && !FileExists(Value))
        CreateDir(Value);
}

std::int32_t TVideoConverter::GetPriority() const
{
    return 0;  // the runner cannot change a child's priority here
}

void TVideoConverter::SetPriority(std::int32_t) {}

void TVideoConverter::Suspend() {}
void TVideoConverter::Resume() {}
void TVideoConverter::PauseOrResume() {}

bool TVideoConverter::GetIsTerminated() const
{
    return FStopRequested.load() || FCmdRunner->Terminated();
}

bool TVideoConverter::GetIsWorking() const
{
    return FCmdRunner->Running();
}

bool TVideoConverter::GetCanWeUseProgressBar() const
{
    return FMilisecondsCount > 0;
}

// The probe beside a conversion run. Its thread touches only this state, so a probe that is
// no longer wanted is killed and left to end on its own; the converter's destructor waits
// for that thread.
struct TVideoConverter::TProbe {
    std::mutex Lock;
    TCmdRunner* Runner = nullptr;  // while the probe's ffmpeg runs
    bool Unwanted = false;
    std::atomic<std::int64_t> Duration{0};
    std::atomic<bool> Done{false};

    void Stop()
    {
        std::lock_guard lock(Lock);
        Unwanted = true;
        if (Runner != nullptr)
            Runner->Kill();  // it writes nothing, so nothing is lost
    }
};

void TVideoConverter::InitProgressBar()
{
    switch (GetURLProtocol(FSourceFile)) {
    case upMMS:
    case upRTSP:
    case upRTMP:
    case upTCP:
    case upUDP: {
        // A second reader of a live network input would take the stream's start or its only
        // connection (a UDP port takes one listener): the duration stays unknown.
        std::lock_guard lock(FLock);
        FProbe.reset();
        return;
    }
    default:
        break;
    }
    auto probe = std::make_shared<TProbe>();
    {
        std::lock_guard lock(FLock);
        FProbe = probe;
    }
    if (FProbeThread.joinable())
        FProbeThread.join();
    FProbeThread = std::thread([probe, source = FSourceFile, exe = GetEncodeFilePath(), dir = GetBINPath()] {
        try {
            TCmdRunner runner;
            runner.SetExecutable(exe);
            runner.SetArguments({"-i", source});
            runner.SetDirectory(dir);
            // It must not take processor time from the conversion it serves.
            runner.SetBackground(true);
            bool wanted = false;
            {
                std::lock_guard lock(probe->Lock);
                wanted = !probe->Unwanted;
                if (wanted)
                    probe->Runner = &runner;
            }
            // Unregistered however the run ends: a start that throws must not leave Stop()
            // a runner that is gone.
            struct Unregister {
                TProbe& probe;
                ~Unregister()
                {
                    std::lock_guard lock(probe.Lock);
                    probe.Runner = nullptr;
                }
            } unregister{*probe};
            std::string text;
            if (wanted)
                text = runner.RunAndWaitForResults(true);
            TVideoInfo vi;
            if (!text.empty() && reelwink::GetVideoInfo(text, vi))
                probe->Duration = vi.DurationMSec;
        } catch (...) {
            // ffmpeg cannot be started: the conversion run reports it.
        }
        probe->Done = true;
    });
}

bool TVideoConverter::ProbeDone()
{
    std::shared_ptr<TProbe> probe;
    {
        std::lock_guard lock(FLock);
        probe = FProbe;
    }
    if (!probe)
        return true;
    if (!probe->Done.load())
        return false;
    FMilisecondsCount = probe->Duration.load();
    return true;
}

void TVideoConverter::StopProbe()
{
    std::shared_ptr<TProbe> probe;
    {
        std::lock_guard lock(FLock);
        probe = std::move(FProbe);
    }
    if (probe)
        probe->Stop();
}

void TVideoConverter::FinishWithProgressBar()
{
    FCurrentMilisecond = -1;
    FLastReported = -1;
}

std::string TVideoConverter::GetOutputTempFile()
{
    ForceCreateDir(FOutputFolder);
    // With a resume key the name is the same in every run of this work; without one it is new.
    const std::string id = FResumeKey.empty() ? GetTempFile("", FOutputFolder) : std::string();
    if (!id.empty())
        DeleteFile(id);  // only its name is wanted: the part file is hidden
    const std::string name = FResumeKey.empty() ? id.substr(id.rfind('/') + 1)
                                                : StrMD5(FResumeKey + '\n' + FTitle + '\n' + FExtension);
    return WithSlash(FOutputFolder) + "." + name + ".part" + FExtension;
}

std::string TVideoConverter::OutputBase() const
{
    return WithSlash(FOutputFolder) + TitleToFileName(FTitle, GetLangStr("cSUnknown"));
}

bool TVideoConverter::FindPlacedOutput(const std::string& Temp)
{
    if (FResumeKey.empty())
        return false;
    struct stat st {};
    if (::lstat(Temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1 && PlaceOutput(Temp))
        return true;
    const std::string earlier = FindMarkedName(OutputBase(), FExtension, Temp.substr(Temp.rfind('/') + 1));
    if (earlier.empty())
        return false;
    FOutputFilepath = earlier;
    DeleteFile(Temp);
    return true;
}

bool TVideoConverter::PlaceOutput(const std::string& Temp)
{
    const std::string base = OutputBase();
    // Marked with the part file's name, linked, the part file removed after: a run of this
    // conversion started again after a kill finds the result by its mark (or, where no mark
    // is kept, by the part file's second link).
    if (!FResumeKey.empty())
        MarkFile(Temp, Temp.substr(Temp.rfind('/') + 1));
    std::string name = LinkToFreeName(Temp, base, FExtension);
    if (!name.empty())
        ::unlink(Temp.c_str());
    else
        name = RenameToFreeName(Temp, base, FExtension);  // a file system without hard links
    FOutputFilepath = name;
    return !name.empty();
}

std::vector<std::string> TVideoConverter::GetArgs()
{
    DebugStr("TVideoConverter.GetArgs()");
    std::vector<std::string> args{"-i", FSourceFile, "-y", "-v", "16", "-stats"};
    for (const TStringWithValue* param : FParams) {
        if (param == nullptr)
            continue;
        const std::string& value = param->Value();
        // Every blank separates two words; empty words would reach ffmpeg as file names.
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t end = value.find(' ', start);
            if (end == std::string::npos)
                end = value.size();
            if (end > start)
                args.push_back(value.substr(start, end - start));
            start = end + 1;
        }
    }
    {
        std::lock_guard lock(FLock);
        args.push_back(FOutputTempFile);
    }
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    DebugStr("result = " + text);
    return args;
}

void TVideoConverter::RunCommand(const std::string& Executable, const std::vector<std::string>& Arguments,
                                 const std::string& Directory)
{
    DebugStr("TVideoConverter.RunCommand()");
    FCmdRunner->SetExecutable(Executable);
    FCmdRunner->SetArguments(Arguments);
    FCmdRunner->SetDirectory(Directory);
    if (FStopRequested.load())
        return;
    FCmdRunner->Execute();
    FCmdRunner->WaitThread();
}

bool TVideoConverter::EncodeVideoFFMPEG()
{
    DebugStr("TVideoConverter.EncodeVideoFFMPEG()");
    RunCommand(GetEncodeFilePath(), GetArgs(), GetBINPath());
    const bool ok = !GetIsTerminated() && FCmdRunner->ReturnValue() == 0;
    DebugStr(std::string("Result = ") + (ok ? "True" : "False"));
    return ok;
}

void TVideoConverter::OnOutputConvert(const std::string& Data)
{
    DebugStr("OnOutputConvert ... " + Data);
    // A stop that came before the child was running reaches it at its first message.
    if (FStopRequested.load() && !FCmdRunner->Terminated())
        FCmdRunner->Terminate();
    if (IsBlank(Data))
        return;
    const std::string line = LastLine(Data);
    FFFMpegLastRowOfOutput = line;
    std::int64_t ms = 0;
    // Progress waits for the duration, which the probe beside this run finds.
    if (ParseTimeFromVStats(line, ms)) {
        if (ms != FCurrentMilisecond && (FProbed || (FProbed = ProbeDone())))
            ReportProgress(ms);
        FCurrentMilisecond = ms;
    }
}

void TVideoConverter::ReportProgress(std::int64_t Position)
{
    // The output often runs a few milliseconds past the probed duration.
    const std::int64_t duration = FMilisecondsCount.load();
    if (duration > 0 && Position > duration)
        Position = duration;
    if (Position == FLastReported)
        return;
    FLastReported = Position;
    if (OnProgress)
        OnProgress(this, Position, duration);
}

void TVideoConverter::OnOutputVideoInfo(const std::string& Data)
{
    FFFMpegEmptyArgsOutput += Data;
    DebugStr("OnOutputVideoInfo ... " + Data);
}

void TVideoConverter::DiscardOutput()
{
    std::string temp;
    {
        std::lock_guard lock(FLock);
        temp = FOutputTempFile;
    }
    DeleteFile(temp);
}

bool TVideoConverter::Encode()
{
    FPaused = false;
    DebugStr("TVideoConverter.Encode()");
    if (FStopRequested.load())
        return false;

    struct Finish {
        TVideoConverter* self;
        ~Finish() { self->FinishWithProgressBar(); }
    } finish{this};

    FOutputFilepath.clear();
    std::string temp = GetOutputTempFile();
    {
        std::lock_guard lock(FLock);
        FOutputTempFile = temp;
    }
    if (FindPlacedOutput(temp)) {
        // An earlier run of this conversion was cut short after its result took its name.
        if (OnDone)
            OnDone(this);
        return true;
    }
    DeleteFile(temp);  // what an interrupted run left

    // The probe runs beside the conversion instead of before it.
    FMilisecondsCount = 0;
    FProbed = false;
    InitProgressBar();
    struct EndProbe {
        TVideoConverter* self;
        ~EndProbe() { self->StopProbe(); }
    } endProbe{this};

    bool ok = false;
    try {
        ok = !FStopRequested.load() && EncodeVideoFFMPEG();
        // The duration, when the probe has found it in time, serves the final report.
        if (!FProbed)
            FProbed = ProbeDone();
        StopProbe();
        if (ok) {
            if (FileSizeOf(temp) < 0) {
                FFFMpegLastRowOfOutput = "ffmpeg wrote no output file";
                ok = false;
            } else if (FStopRequested.load()) {
                ok = false;
            } else if (!PlaceOutput(temp)) {
                FFFMpegLastRowOfOutput = "Cannot put the converted file in " + FOutputFolder + ": " + std::strerror(errno);
                ok = false;
            }
        }
    } catch (...) {
        DiscardOutput();
        throw;
    }
    if (!ok) {
        DiscardOutput();
        return false;
    }
    // A finished conversion ends at 100 percent even when ffmpeg's last time fell short. When
    // the probe has not told the duration in time, the length ffmpeg wrote stands for it.
    if (FMilisecondsCount <= 0 && FCurrentMilisecond > 0)
        FMilisecondsCount = FCurrentMilisecond;
    if (FMilisecondsCount > 0)
        ReportProgress(FMilisecondsCount);
    if (OnDone)
        OnDone(this);
    return true;
}

void TVideoConverter::Terminate()
{
    std::lock_guard lock(FLock);
    FStopRequested = true;
    if (FProbeRunner != nullptr)
        FProbeRunner->Terminate();
    if (FProbe)
        FProbe->Stop();
    if (FCmdRunner->Running()) {
        FCmdRunner->Terminate();
        DeleteFile(FOutputTempFile);
    }
    FPaused = false;
}

std::string TVideoConverter::RunCollecting(const std::vector<std::string>& Arguments, bool StdErr)
{
    TCmdRunner runner;
    runner.SetExecutable(GetEncodeFilePath());
    runner.SetArguments(Arguments);
    runner.SetDirectory(GetBINPath());
    {
        std::lock_guard lock(FLock);
        if (FStopRequested.load())
            return {};
        FProbeRunner = &runner;
    }
    struct Unregister {
        TVideoConverter* self;
        ~Unregister()
        {
            std::lock_guard lock(self->FLock);
            self->FProbeRunner = nullptr;
        }
    } unregister{this};
    return runner.RunAndWaitForResults(StdErr);
}

bool TVideoConverter::GetVideoInfo(const std::string& Filename, TVideoInfo& VI)
{
    DebugStr("TVideoConverter.GetVideoInfo()");
    FFFMpegEmptyArgsOutput = RunCollecting({"-i", Filename}, true);
    DebugStr("GetVideoInfo output: " + FFFMpegEmptyArgsOutput);
    if (FFFMpegEmptyArgsOutput.empty())
        return false;
    return reelwink::GetVideoInfo(FFFMpegEmptyArgsOutput, VI);
}

std::string TVideoConverter::GetFFMPEGVersion()
{
    return RunCollecting({"-version"}, false);
}

}  // namespace reelwink
