/*
 * Wraps the engine's downloader and converter threads as IJob objects whose callbacks report to an
 * IJobEvents receiver. Each Create method builds and configures the thread, makes the job around
 * it, routes text and progress through Forward and the kind-specific events directly, and returns
 * the job without starting it. The terminate callback reports to Events and then deletes the IJob,
 * so nobody may use the job pointer after that event has been handled.
 */
#include "app/core/RealJobFactory.h"

#include <vector>

namespace reelwink {

namespace {

class TDownloadJob : public IJob
{
public:
    explicit TDownloadJob(TReelwinkDownloader* Thread) : FThread(Thread) {}
    void Start() override { FThread->Start(); }
    void Abort() override { FThread->Abort(); }
    bool Aborted() const override { return FThread->Aborted(); }
    std::string OutputFilePath() const override { return {}; }

private:
    TReelwinkDownloader* FThread;
};

class TConvertJob : public IJob
{
public:
    TConvertJob(TReelwinkConverter* Thread, std::vector<TStringWithValue> Params)
        : FThread(Thread), FParams(std::move(Params))
    {
        // Pointers are taken into FParams after the move, not into the parameter; the vector is
        // const and never resized, so they stay valid while the job lives.
        for (const TStringWithValue& p : FParams) FThread->AddParam(&p);
    }
    void Start() override { FThread->Start(); }
    void Abort() override { FThread->Abort(); }
    bool Aborted() const override { return FThread->Aborted(); }
    std::string OutputFilePath() const override { return FThread->OutputFilePath(); }

private:
    TReelwinkConverter* FThread;
    const std::vector<TStringWithValue> FParams;  // the converter holds pointers into these
};

// Reports common to both kinds of job.
void Forward(TReelwinkThread* Thread, IJob* Job, IJobEvents& Events)
{
    // Events is captured by reference and must outlive every job made with it; each report passes
    // the IJob, not the thread.
    Thread->OnTextSync = [Job, &Events](TReelwinkThread*, TSyncType Type, const std::string& Text) {
        Events.OnDownloaderThreadTextSync(Job, Type, Text);
    };
    Thread->OnProgress = [Job, &Events](TReelwinkThread*, const TProgressData& Progress) {
        Events.OnProgress(Job, Progress);
    };
}

}  // namespace

IJob* TRealJobFactory::CreateDownloader(const TDownloadJobSettings& Settings, IJobEvents& Events)
{
    auto* thread = new TReelwinkDownloader();
    // The job is made before any handler is set so that every lambda can capture it.
    auto* job = new TDownloadJob(thread);
    thread->SetURL(Settings.URL);
    thread->SetFilename(Settings.Filename);
    thread->SetCopyFile(Settings.CopyFile);
    thread->SetFirstAnswer(Settings.FirstAnswer);
    Forward(thread, job, Events);
    thread->OnDownloadDone = [job, &Events](TReelwinkDownloader*, const std::string& ContentType, int64_t FileSize,
                                            TStream*) { Events.OnDownloaderThreadDone(job, ContentType, FileSize); };
    thread->OnFirstAnswer = [job, &Events](TReelwinkDownloader*, const TFirstAnswer& Answer) {
        Events.OnDownloaderFirstAnswer(job, Answer);
    };
    thread->OnServiceAutorize = [job, &Events](TReelwinkDownloader*, const std::string& ServiceName, bool WrongPassword,
                                               std::string& Username, std::string& Password, bool& Continue) {
        Events.OnDownloaderAutorize(job, ServiceName, WrongPassword, Username, Password, Continue);
    };
    thread->OnTerminate = [job, &Events](TThread*) {
        Events.OnDownloaderThreadTerminate(job);
        // The job is deleted only after the receiver has been told, so that handler may still use
        // it; the thread is not deleted here.
        delete job;
    };
    return job;
}

IJob* TRealJobFactory::CreateConverter(const TConvertJobSettings& Settings, IJobEvents& Events)
{
    auto* thread = new TReelwinkConverter();
    thread->SetInputFilename(Settings.InputFilename);
    thread->SetOutputFolder(Settings.OutputFolder);
    thread->SetOutputTitle(Settings.OutputTitle);
    thread->SetOutputExtension(Settings.OutputExtension);
    thread->SetResumeKey(Settings.ResumeKey);
    // Settings.Params is taken by value here, so later changes to the settings' vector do not
    // reach a running conversion.
    auto* job = new TConvertJob(thread, Settings.Params);
    Forward(thread, job, Events);
    thread->OnConvertDone = [job, &Events](TReelwinkConverter*) { Events.OnConverterThreadDone(job); };
    thread->OnTerminate = [job, &Events](TThread*) {
        Events.OnConverterThreadTerminate(job);
        delete job;
    };
    return job;
}

}  // namespace reelwink
