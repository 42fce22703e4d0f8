// Download and conversion jobs driven the way the main window drives them: created and
// configured on the test thread (playing the main thread), their events gathered by pumping
// the main dispatcher. The resolver here is a small stand-in that downloads the page address
// itself with the real HTTP downloader from the loopback server.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ConverterOptions.h"
#include "engine/ServicesDeserializer.h"
#include "engine/support/CatalogueFixture.h"
#include "engine/HTTPDownloader.h"
#include "engine/Objs.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Types.h"
#include "platform/http/HttpClient.h"
#include "platform/threads/MainDispatcher.h"
#include "support/FFmpegMedia.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// The stand-in resolver. The page address picks its behaviour:
//   ".../nosite..."  recognition fails with an error text
//   ".../throw..."   resolution throws
//   ".../login..."   asks for a log-in until the answer is "user"/"secret" or cancelled
//   ".../slowpage"   resolution reads a page that never ends (until stopped)
//   ".../chatty..."  resolution sends many status texts first
//   tcp://...        a stream: with no copy wanted, an empty file marks it downloaded
// otherwise the address itself is the video, titled after its last path segment.
struct FakeResolverLog {
    // Shared by every FakeResolver the factory makes during one test; each constructor call adds
    // one here.
    std::atomic<int> created{0};
    // Set once any Download call asks to resume.
    std::atomic<bool> resumeAsked{false};
    std::string username, password;  // the accepted log-in (written on the job thread before it ends)
    // Counts each call to the log-in handler, the repeated asks after a wrong answer included.
    std::atomic<int> loginAsks{0};
    std::atomic<bool> chatted{false};  // a chatty resolution has sent all its texts
};

// Its Terminate arrives from the main thread while the other methods run on the job's thread;
// FPageLock and FTerminated keep a stop and the page's setup in order.
class FakeResolver : public TJobResolver
{
public:
    explicit FakeResolver(FakeResolverLog& Log) : FLog(Log) { ++Log.created; }

    // Only the title is reset; the address and handlers stay until they are set again.
    void Clear() override { FTitle.clear(); }
    void SetURL(const std::string& URL) override { FURL = URL; }
    void SetEvents(const Events& Handlers) override { FEvents = Handlers; }
    // Only an address containing "/nosite" fails, and its error text goes out through OnError
    // before false is returned.
    bool Check() override
    {
        if (FURL.find("/nosite") == std::string::npos) return true;
        FEvents.OnError(this, "This address belongs to no known site.");
        return false;
    }
    bool GetVideoURL() override
    {
        // The throw comes before any status text, so such a job reports no "Reading the page".
        if (FURL.find("/throw") != std::string::npos) throw std::runtime_error("the site script broke");
        if (FEvents.OnStatusChange) FEvents.OnStatusChange(this, "Reading the page");
        if (FURL.find("/chatty") != std::string::npos) {
            // 200 texts sent back to back; chatted is set only after the last of them has been
            // sent.
            for (int i = 0; i < 200; ++i) FEvents.OnStatusChange(this, "Step " + std::to_string(i));
            FLog.chatted = true;
        }
        if (FURL.find("/slowpage") != std::string::npos) {
            TDownloadedLines lines;
            // Blocks while the page is being read; it returns false when a stop came before the
            // page was set up, or when the request fails or is aborted.
            return ConfigurePage(FURL) && FPage.DownloadAsTStrings(lines, 0);
        }
        if (FURL.find("/login") != std::string::npos) {
            bool wrong = false;
            // Asks until the answer is accepted or cancelled; wrong is false on the first ask and
            // true after each rejected answer.
            for (;;) {
                std::string user, password;
                bool go = true;
                ++FLog.loginAsks;
                FEvents.OnServiceAutorize(this, "LoginSite", wrong, user, password, go);
                if (!go) {
                    FEvents.OnError(this, "Log-in cancelled");
                    return false;
                }
                if (user == "user" && password == "secret") {
                    FLog.username = user;
                    FLog.password = password;
                    break;
                }
                wrong = true;
            }
        }
        // The title is the last path segment before any query, cut at its first dot, e.g.
        // ".../media/Clip.mp4?a" gives "Clip"; a path with no '/' is taken whole.
        const std::string path = FURL.substr(0, FURL.find('?'));
        FTitle = path.substr(path.rfind('/') + 1);
        FTitle = FTitle.substr(0, FTitle.find('.'));
        // A stop that arrived while resolving turns an otherwise finished resolution into a
        // failure.
        return !FTerminated.load();
    }
    // An empty title gives the language's unknown text, "Unknown" in English.
    std::string GetTitle() const override { return FTitle.empty() ? GetLangStr("cSUnknown") : FTitle; }
    bool DisableResume() const override { return false; }
    void SetFirstAnswer(const TFirstAnswer& Answer) override { FFirstAnswer = Answer; }
    bool Download(const std::string& Filepath, bool ResumeIfExists, bool CopyFile) override
    {
        if (ResumeIfExists) FLog.resumeAsked = true;
        if (FURL.find("/progress") != std::string::npos) {
            // Reports finer than whole percents, repeats, and a first report of 0 %.
            for (int tenths : {0, 0, 4, 10, 12, 19, 20, 20, 500, 504, 1000, 1000}) {
                const auto percent = static_cast<uint8_t>(tenths / 10);
                // The total is 1000 and the bytes read equal the tenths, so the last report reads
                // 1000 of 1000.
                FEvents.OnDownloadProgress(this, "video/mp4", 1000, tenths, 0, 0, percent, 0, nullptr);
            }
            FEvents.OnDownloadDone(this, "video/mp4", 1000, nullptr);
            return true;
        }
        // rfind(..., 0) tests only for a prefix; a stream address with no copy wanted just gets an
        // empty file and a done report with an empty type and size 0.
        if (!CopyFile && FURL.rfind("tcp://", 0) == 0) {
            test::writeWholeFile(Filepath, "");
            FEvents.OnDownloadDone(this, "", 0, nullptr);
            return true;
        }
        // The target file, progress, done and first-answer handlers are set under the same lock as
        // a stop, so a stop either prevents the request or aborts it.
        if (!ConfigurePage(FURL, [&] {
                FPage.SetFilename(Filepath);
                FPage.SetOnProgressEvent(FEvents.OnDownloadProgress);
                FPage.SetOnDoneFileEvent(FEvents.OnDownloadDone);
                FPage.SetFirstAnswer(FFirstAnswer);
                FPage.SetOnFirstAnswer(FEvents.OnFirstAnswer);
            }))
            return false;
        return FPage.DownloadBinary(ResumeIfExists);
    }
    // A stop from the main thread reaches the page only once it is set up for its request, as
    // the catalogue's resolver aborts only a busy downloader.
    void Terminate() override
    {
        std::lock_guard lock(FPageLock);
        FTerminated = true;
        // A stop that comes before the page is set up is caught later by FTerminated in
        // ConfigurePage or at the end of GetVideoURL.
        if (FPageReady) FPage.AbortDownload();
    }

private:
    // Sets the page up for a request unless a stop came first.
    bool ConfigurePage(const std::string& URL, const std::function<void()>& More = {})
    {
        std::lock_guard lock(FPageLock);
        // A stop that came first means no request is made at all.
        if (FTerminated) return false;
        FPage.Clear();
        FPage.SetURL(URL);
        FPage.SetOnDownloaderErrorEvent(FEvents.OnDownloaderError);
        if (More) More();
        // FPageReady is set only here and never cleared, so once the page has been set up, every
        // later Terminate aborts it.
        FPageReady = true;
        return true;
    }

    FakeResolverLog& FLog;
    Events FEvents;
    TFirstAnswer FFirstAnswer;
    std::string FURL;
    std::string FTitle;
    THTTPDownloader FPage;
    std::mutex FPageLock;
    bool FPageReady = false;  // under FPageLock
    std::atomic<bool> FTerminated{false};
};

// Everything a job told the main thread.
struct JobLog {
    // Each text with its type, in the order the main thread received them.
    std::vector<std::pair<TSyncType, std::string>> texts;
    std::vector<TProgressData> progress;
    std::vector<std::string> done;  // "content-type size" per done report
    bool ended = false;
    // Cleared if any callback ran on a thread other than the bound main thread.
    bool mainThreadOnly = true;
    // Stays -1 until OnTerminate records the sum of both running counters.
    int countersAtEnd = -1;

    // Keeps only the texts of one type, in their order.
    std::vector<std::string> Of(TSyncType type) const
    {
        std::vector<std::string> out;
        for (const auto& [t, s] : texts)
            if (t == type) out.push_back(s);
        return out;
    }
    std::vector<std::string> Statuses() const { return Of(stFieldStatus); }
    std::string Last(TSyncType type) const
    {
        auto all = Of(type);
        return all.empty() ? std::string() : all.back();
    }
};

// Replaces the job's text, progress and end handlers; log is held by reference, so it must outlive
// every call the job still makes.
void Watch(TReelwinkThread* job, JobLog& log)
{
    auto onMain = [&log] {
        if (!MainDispatcher::instance().isMainThread()) log.mainThreadOnly = false;
    };
    job->OnTextSync = [&log, onMain](TReelwinkThread*, TSyncType type, const std::string& text) {
        onMain();
        log.texts.emplace_back(type, text);
    };
    job->OnProgress = [&log, onMain](TReelwinkThread*, const TProgressData& p) {
        onMain();
        log.progress.push_back(p);
    };
    job->OnTerminate = [&log, onMain](TThread*) {
        onMain();
        // Records both counters at the end; the tests expect 0 here, which shows that a job's
        // count drops before its OnTerminate runs.
        log.countersAtEnd = GetRunningDownloadThreads() + GetRunningConvertThreads();
        log.ended = true;
    };
}

// Runs the main dispatcher's queued calls on this thread until every log has ended, and returns
// false if the timeout comes first.
bool WaitEnd(const std::vector<JobLog*>& logs, std::chrono::milliseconds timeout = 60s)
{
    return MainDispatcher::instance().pumpUntil(
        [&] { return std::all_of(logs.begin(), logs.end(), [](JobLog* l) { return l->ended; }); }, timeout);
}

const TVideoSettings& ShippedPresets()
{
    // Loaded once, on the first call, from the build tree and kept for the rest of the process.
    static TVideoSettings* presets = [] {
        auto* s = new TVideoSettings;
        s->LoadFromFile(std::string(RW_BINARY_DIR) + "/bin/Resources/Conf/Converter.zip.enc");
        return s;
    }();
    return *presets;
}

// Returns the first shipped preset with exactly this extension, e.g. ".avi"; a missing one throws
// and fails the test that asked for it.
const TVideoFormat& PresetFor(const std::string& extension)
{
    for (int i = 0; i < ShippedPresets().GetCount(); ++i)
        if (ShippedPresets().GetFormat(i)->Extension() == extension) return *ShippedPresets().GetFormat(i);
    throw std::runtime_error("no shipped preset for " + extension);
}

class Jobs : public testing::Test
{
protected:
    void SetUp() override
    {
        // The test thread becomes the main thread, so the job callbacks run only while this thread
        // pumps the dispatcher.
        MainDispatcher::instance().bindMainThread();
        ASSERT_TRUE(InitializeLanguage("English"));
        ASSERT_EQ(GetLangStr("cSUnknown"), "Unknown");
        out = home.Path("out");
        temp = home.Path("temp");
        ForceCreateDir(out);
        ForceCreateDir(temp);
        // Output and temporary folders live in the scratch home for every job the test makes.
        ChangeOptions([&](TOptionGlobals& o) {
            o.OutputDir = out;
            o.TempFolder = temp;
        });
        // Every job made from now on gets a FakeResolver writing to resolverLog; the factory
        // captures this, so TearDown clears it.
        SetJobResolverFactory([this] { return std::make_unique<FakeResolver>(resolverLog); });
    }
    void TearDown() override
    {
        SetJobResolverFactory({});
        // Both counters must be 0 again: every job the test created has ended or been deleted.
        EXPECT_EQ(GetRunningDownloadThreads(), 0);
        EXPECT_EQ(GetRunningConvertThreads(), 0);
    }

    TReelwinkDownloader* NewDownload(const std::string& url, JobLog& log, bool copy = true)
    {
        auto* job = new TReelwinkDownloader();
        job->SetURL(url);
        // Temporary files are numbered 1.tmp, 2.tmp and so on in creation order within the test.
        job->SetFilename(temp + "/" + std::to_string(++files) + ".tmp");
        job->SetCopyFile(copy);
        // Each done report is stored as "type size", e.g. "video/mp4 1000", or " 0" when the type
        // is empty.
        job->OnDownloadDone = [&log](TReelwinkDownloader*, const std::string& type, int64_t size, TStream*) {
            log.done.push_back(type + " " + std::to_string(size));
        };
        Watch(job, log);
        return job;
    }

    TReelwinkConverter* NewConversion(const std::string& input, const std::string& extension, JobLog& log)
    {
        const TVideoFormat& format = PresetFor(extension);
        auto* job = new TReelwinkConverter();
        job->SetInputFilename(input);
        job->SetOutputFolder(out);
        job->SetOutputTitle("My clip");
        job->SetOutputExtension(format.Extension());
        // The preset's values are added as parameters in the preset's order.
        for (int i = 0; i < format.Count(); ++i) job->AddParam(format.GetValue(i)->GetEffectiveValue());
        Watch(job, log);
        return job;
    }

    std::vector<std::string> Entries(const std::string& folder) const
    {
        std::vector<std::string> names = GetFilesListInFolder(folder);
        return names;
    }

    test::ScratchHome home;
    std::string out, temp;
    int files = 0;
    FakeResolverLog resolverLog;
    TestHttpServer server;
};

using Texts = std::vector<std::string>;

TEST_F(Jobs, DownloadOnlyPlacesAFreeNameWithWholePercentProgress)
{
    // 3,000,000 pattern bytes are served at this path.
    server.servePattern("/media/Clip.mp4", 3'000'000);
    // Clip.flv is taken, so the job has to pick "Clip - 1.flv".
    test::writeWholeFile(out + "/Clip.flv", "someone else's");  // the first name is taken

    JobLog log;
    auto* job = NewDownload(server.url("/media/Clip.mp4"), log);
    const std::string tempFile = job->Filename();
    // The job counts as running from its creation, before Start.
    EXPECT_EQ(GetRunningDownloadThreads(), 1);
    job->Start();
    ASSERT_TRUE(WaitEnd({&log}));

    EXPECT_EQ(log.Statuses(), (Texts{"Downloading", "Downloading", "OK"}));
    EXPECT_EQ(log.Of(stFieldName), Texts{"Clip"});
    EXPECT_EQ(log.Of(stStatusBar), Texts{"Reading the page"});
    EXPECT_EQ(log.Last(stOutputFilename), out + "/Clip - 1.flv");
    EXPECT_EQ(test::readWholeFile(out + "/Clip - 1.flv"), test::patternBytes(0, 3'000'000));
    EXPECT_EQ(test::readWholeFile(tempFile), test::patternBytes(0, 3'000'000)) << "the temporary file stays";
    // One file system: the output is a second link to the temporary file, nothing is copied.
    struct stat a {}, b {};
    ASSERT_EQ(::stat(tempFile.c_str(), &a), 0);
    ASSERT_EQ(::stat((out + "/Clip - 1.flv").c_str(), &b), 0);
    // Equal inode numbers on one file system mean that both names point to the same file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(log.done.size(), 1u);
    EXPECT_TRUE(log.Of(stFieldError).empty());
    EXPECT_TRUE(log.mainThreadOnly);
    EXPECT_EQ(log.countersAtEnd, 0) << "the counter goes down before OnTerminate";
    EXPECT_EQ(Entries(out), (Texts{"Clip - 1.flv", "Clip.flv"}));

    // Progress only on whole-percent changes: never 0 %, never the same percentage twice in a
    // row, at most one report per percent, and the last one 100 %.
    ASSERT_FALSE(log.progress.empty());
    // Each whole percent is reported at most once, so there are at most 100 reports.
    EXPECT_LE(log.progress.size(), 100u);
    EXPECT_EQ(log.progress.back().PercentsDone, 100);
    EXPECT_EQ(log.progress.back().DataSize, 3'000'000);
    for (size_t i = 0; i < log.progress.size(); ++i) {
        EXPECT_GT(log.progress[i].PercentsDone, 0);
        if (i > 0) {
            EXPECT_GE(log.progress[i].PercentsDone, log.progress[i - 1].PercentsDone);
        }
    }
}

// Texts only inform the main thread: a worker sends them without waiting for the main thread,
// which still gets every one, in order, and all before the job's done report and its end.
TEST_F(Jobs, TextsDoNotHoldTheWorkerAndAllArriveInOrderBeforeTheEnd)
{
    // The "/chatty" path makes the resolver send 200 status texts before its download starts.
    server.servePattern("/media/chatty.mp4", 5000);
    JobLog log;
    size_t textsAtDone = 0;
    bool textAfterEnd = false;
    auto* job = NewDownload(server.url("/media/chatty.mp4"), log);
    // Replaces the handler from NewDownload, so it can count the texts that had arrived when the
    // done report ran.
    job->OnDownloadDone = [&](TReelwinkDownloader*, const std::string&, int64_t, TStream*) {
        textsAtDone = log.texts.size();
    };
    // Replaces Watch's text handler; it also notes whether any text came after the job's end.
    job->OnTextSync = [&](TReelwinkThread*, TSyncType type, const std::string& text) {
        textAfterEnd = textAfterEnd || log.ended;
        log.texts.emplace_back(type, text);
    };
    job->Start();
    // The main thread does not serve calls until the worker has sent all its texts (bounded).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!resolverLog.chatted.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(resolverLog.chatted.load()) << "the worker waited for the main thread to show a text";
    // Nothing from the worker has been delivered yet, because nothing has been pumped.
    EXPECT_EQ(log.texts.size(), 1u) << "only the text of the main thread's own Start";
    ASSERT_TRUE(WaitEnd({&log}));

    Texts expected{"Reading the page"};
    for (int i = 0; i < 200; ++i) expected.push_back("Step " + std::to_string(i));
    EXPECT_EQ(log.Of(stStatusBar), expected);
    EXPECT_EQ(log.Statuses(), (Texts{"Downloading", "Downloading", "OK"}));
    // 1 + 201 + 2 = 204: the first status, "Reading the page" and the 200 steps, then the name and
    // the second status.
    EXPECT_EQ(textsAtDone, 1u + expected.size() + 2u) << "status, bar texts, name and status came before the done report";
    EXPECT_FALSE(textAfterEnd);
    // After the end, no call for this job remains in the dispatcher's queue.
    EXPECT_EQ(MainDispatcher::instance().pending(), 0u) << "nothing of the job is left to run";
}

TEST_F(Jobs, ProgressGoesToTheMainThreadOncePerWholePercentChange)
{
    JobLog log;
    // copy=false sends this path to the resolver's scripted reports, with no network involved.
    NewDownload(server.url("/progress/x"), log, /*copy=*/false)->Start();
    ASSERT_TRUE(WaitEnd({&log}));
    // 0 % is never forwarded (the last percentage starts at 0); 1, 2, 50 and 100 are, once
    // each. Each call shows the newest report when it runs, so only the count is fixed.
    EXPECT_EQ(log.progress.size(), 4u);
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back().PercentsDone, 100);
    // The last report read 1000 bytes and carries the "video/mp4" type of the scripted reports.
    EXPECT_EQ(log.progress.back().BytesRead, 1000);
    EXPECT_EQ(log.progress.back().ContentType, "video/mp4");
    EXPECT_EQ(log.done, Texts{"video/mp4 1000"});
}

TEST_F(Jobs, CopyNamesTheFileAfterTheGivenTitleUnlessItIsTheUnknownText)
{
    server.servePattern("/media/Resolved.mp4", 1000);
    struct Case {
        std::string title;
        std::string expected;
    };
    // "/" becomes "_" and leading dots become "_"; "Unknown" and an empty title fall back to the
    // resolved title, and as Resolved.flv exists from the case before, the empty one gets " - 1".
    for (const Case& c : {Case{"Chosen / name", "Chosen _ name.flv"}, Case{"Unknown", "Resolved.flv"},
                          Case{"", "Resolved - 1.flv"}, Case{"..hidden", "__hidden.flv"}}) {
        JobLog log;
        auto* job = NewDownload(server.url("/media/Resolved.mp4"), log);
        job->SetCopyFile_Title(c.title);
        job->Start();
        ASSERT_TRUE(WaitEnd({&log}));
        EXPECT_EQ(log.Last(stFieldStatus), "OK") << c.title;
        EXPECT_EQ(log.Last(stOutputFilename), out + "/" + c.expected) << c.title;
    }
}

TEST_F(Jobs, ACopyThatCannotBeMadeIsAnErrorAndLeavesNothing)
{
    server.servePattern("/media/Clip.mp4", 1000);
    test::writeWholeFile(home.Path("plainfile"), "x");
    // The output folder lies under a plain file, so it cannot be created.
    ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = home.Path("plainfile/out"); });

    JobLog log;
    NewDownload(server.url("/media/Clip.mp4"), log)->Start();
    ASSERT_TRUE(WaitEnd({&log}));
    EXPECT_EQ(log.Statuses(), (Texts{"Downloading", "Downloading", "Error"}));
    EXPECT_EQ(log.Last(stFieldError),
              "The video could not be copied to \"" + home.Path("plainfile/out/Clip.flv") + "\".");
    // The failed copy does not touch the plain file in the way.
    EXPECT_EQ(test::readWholeFile(home.Path("plainfile")), "x");
}

TEST_F(Jobs, FailuresEndAsErrorsWithTheirTexts)
{
    // A 404 answer with the body "gone".
    server.fail("/media/missing.mp4", 404, "gone");
    server.route("/media/drop.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100'000;
        // The connection is dropped after 5000 of the 100,000 bytes.
        r.dropAfter = 5000;
    });
    struct Case {
        std::string path;
        Texts statuses;
        std::string errorStart;  // the start of the last error text
    };
    // HTTP failures report "Error" twice, while the resolver's failures report it once after the
    // first "Downloading"; the error text is checked only as a prefix, and the empty prefix of the
    // dropped case matches any text.
    const std::vector<Case> cases = {
        {"/media/missing.mp4", {"Downloading", "Downloading", "Error", "Error"}, "HTTP error code: 404\r\n"},
        {"/media/drop.mp4", {"Downloading", "Downloading", "Error", "Error"}, ""},
        {"/nosite/page", {"Downloading", "Error"}, "This address belongs to no known site."},
        // An exception inside the job ends it as an error with the exception's message.
        {"/throw/page", {"Downloading", "Error"}, "the site script broke"},
    };
    for (const Case& c : cases) {
        JobLog log;
        NewDownload(server.url(c.path), log)->Start();
        ASSERT_TRUE(WaitEnd({&log})) << c.path;
        EXPECT_EQ(log.Statuses(), c.statuses) << c.path;
        ASSERT_FALSE(log.Of(stFieldError).empty()) << c.path;
        EXPECT_EQ(log.Last(stFieldError).rfind(c.errorStart, 0), 0u) << c.path << ": " << log.Last(stFieldError);
        EXPECT_EQ(log.countersAtEnd, 0);
    }
    // None of the failed cases left anything in the output folder.
    EXPECT_TRUE(Entries(out).empty());
}

// A server that never completes its answer, or one that stops sending, ends the job with a
// connection error in the user's language; the system's time-out number is no HTTP code.
TEST_F(Jobs, ASilentOrStalledServerIsAConnectionErrorInTheUsersLanguage)
{
    server.route("/media/silent.mp4", [](const TestRequest&, TestResponse& r) {
        // The header arrives in slow drips, 100 ms apart.
        r.headerDrip = std::chrono::milliseconds(100);
    });
    server.route("/media/stalled.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100'000;
        // Sending stops after 1000 of the 100,000 bytes.
        r.stallAfter = 1000;
    });
    const HttpClient::Defaults before = HttpClient::defaults();
    HttpClient::Defaults quick = before;
    // Both time-outs are cut to 1 s, and that 1 is the number shown in the expected texts.
    quick.headerTimeoutMs = 1000;
    quick.stallTimeoutSec = 1;
    HttpClient::setDefaults(quick);
    // The destructor brings back the earlier defaults and English even when an ASSERT leaves the
    // test early.
    struct Restore {
        HttpClient::Defaults d;
        ~Restore()
        {
            HttpClient::setDefaults(d);
            InitializeLanguage("English");
        }
    } restore{before};
    struct Case {
        std::string language, path, error;
    } cases[] = {
        {"English", "/media/silent.mp4", "Connection error: the server did not answer within 1 seconds."},
        {"English", "/media/stalled.mp4", "Connection error: no data arrived for 1 seconds."},
        {"German", "/media/silent.mp4", "Verbindungsfehler: Der Server hat nicht innerhalb von 1 Sekunden geantwortet."},
        {"German", "/media/stalled.mp4", "Verbindungsfehler: 1 Sekunden lang sind keine Daten angekommen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + " " + c.path);
        ASSERT_TRUE(InitializeLanguage(c.language));
        JobLog log;
        NewDownload(server.url(c.path), log)->Start();
        ASSERT_TRUE(WaitEnd({&log}));
        EXPECT_EQ(log.Statuses().back(), "Error");
        EXPECT_EQ(log.Last(stFieldError), c.error);
    }
}

TEST_F(Jobs, AnInterruptedDownloadResumesToAnIdenticalFile)
{
    constexpr int64_t kSize = 2'000'000;
    // Only the first request is cut short: exchange(false) returns true just once.
    std::atomic<bool> cut{true};
    server.route("/media/Long.mp4", [&cut](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
        r.setHeader("ETag", "\"long-1\"");
        r.setHeader("Content-Type", "video/mp4");
        // The first answer stops sending after 700,000 of the 2,000,000 bytes.
        if (cut.exchange(false)) r.stallAfter = 700'000;
    });

    // The first run stalls halfway and is aborted by the user; the temporary file stays, and
    // what the first answer said reaches the main thread to be kept with the item.
    JobLog first;
    auto* job = NewDownload(server.url("/media/Long.mp4"), first);
    const std::string tempFile = job->Filename();
    TFirstAnswer answer;
    bool answeredOnMain = false;
    job->OnFirstAnswer = [&](TReelwinkDownloader*, const TFirstAnswer& a) {
        answer = a;
        answeredOnMain = MainDispatcher::instance().isMainThread();
    };
    job->Start();
    // The abort waits for a first progress report, so the data has started arriving.
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil([&] { return !first.progress.empty(); }, 30s));
    job->Abort();
    ASSERT_TRUE(WaitEnd({&first}));
    // Between "Terminating" and "Terminated" may come what the interrupted request reports.
    ASSERT_GE(first.Statuses().size(), 4u);
    EXPECT_EQ(first.Statuses()[2], "Terminating");
    EXPECT_EQ(first.Statuses().back(), "Terminated");
    const int64_t kept = test::FileSize(tempFile);
    EXPECT_GT(kept, 0);
    // The server stopped after 700,000 bytes, so no more than that can have been kept.
    EXPECT_LE(kept, 700'000);
    EXPECT_TRUE(Entries(out).empty());

    // Started again with the same temporary file, it asks only for the rest.
    EXPECT_TRUE(answeredOnMain);
    EXPECT_EQ(answer.Validator, "\"long-1\"");
    EXPECT_EQ(answer.TotalSize, kSize);
    EXPECT_EQ(answer.ContentType, "video/mp4");
    JobLog second;
    auto* again = NewDownload(server.url("/media/Long.mp4"), second);
    // The same temporary file and first answer that the item would keep between runs.
    again->SetFilename(tempFile);
    again->SetFirstAnswer(answer);
    // Earlier requests are forgotten, so only the resumed request is counted.
    server.clearRequests();
    again->Start();
    ASSERT_TRUE(WaitEnd({&second}));
    EXPECT_EQ(second.Last(stFieldStatus), "OK");
    EXPECT_TRUE(resolverLog.resumeAsked);
    ASSERT_EQ(server.requestsFor("/media/Long.mp4").size(), 1u);
    // The range starts at the kept size, e.g. 700000 gives "bytes=700000-", and If-Range carries
    // the first answer's ETag.
    EXPECT_EQ(server.requestsFor("/media/Long.mp4")[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(server.requestsFor("/media/Long.mp4")[0].header("If-Range"), "\"long-1\"");
    // The resumed file matches the whole pattern from byte 0.
    EXPECT_EQ(test::readWholeFile(second.Last(stOutputFilename)), test::patternBytes(0, kSize));
}

// A hostile server can send without end; when the disk fills up, the job ends as an error
// that says why, the part downloaded so far stays for a resume, and nothing reaches the output.
TEST_F(Jobs, AFullDiskEndsTheJobWithItsReasonAndKeepsThePart)
{
    constexpr int64_t kSize = 3'000'000;
    server.route("/media/Endless.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
    });
    JobLog full;
    auto* job = NewDownload(server.url("/media/Endless.mp4"), full);
    const std::string tempFile = job->Filename();
    {
        // While the limit lives, writes past 1,000,000 bytes fail; it ends with this block, before
        // the second run starts.
        test::FileSizeLimit limit(1'000'000);
        job->Start();
        ASSERT_TRUE(WaitEnd({&full}));
    }
    EXPECT_EQ(full.Statuses().back(), "Error");
    EXPECT_NE(full.Last(stFieldError).find("Cannot write"), std::string::npos) << full.Last(stFieldError);
    const std::string part = test::readWholeFile(tempFile);
    EXPECT_GT(part.size(), 0u);
    // What was kept is an exact prefix of the pattern, so no bad bytes were written.
    EXPECT_TRUE(part == test::patternBytes(0, part.size()));
    EXPECT_TRUE(Entries(out).empty());

    // With room again, the same temporary file resumes to the whole video.
    JobLog second;
    auto* again = NewDownload(server.url("/media/Endless.mp4"), second);
    again->SetFilename(tempFile);
    again->Start();
    ASSERT_TRUE(WaitEnd({&second}));
    EXPECT_EQ(second.Last(stFieldStatus), "OK");
    EXPECT_TRUE(test::readWholeFile(second.Last(stOutputFilename)) == test::patternBytes(0, kSize));
}

TEST_F(Jobs, ALogInIsAnsweredFromANestedMainThreadWait)
{
    server.servePattern("/login/Secret.mp4", 5000);
    server.route("/media/Other.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 200'000;
        // The other download arrives 20,000 bytes every 20 ms, so it is still running while the
        // log-in is asked.
        r.trickleBytes = 20'000;
        r.trickleDelay = 20ms;
    });

    JobLog other, login;
    NewDownload(server.url("/media/Other.mp4"), other)->Start();
    auto* job = NewDownload(server.url("/login/Secret.mp4"), login);
    std::vector<bool> wrongFlags;
    job->OnServiceAutorize = [&](TReelwinkDownloader* sender, const std::string& site, bool wrong, std::string& user,
                                 std::string& password, bool& go) {
        EXPECT_EQ(sender, job);
        EXPECT_EQ(site, "LoginSite");
        EXPECT_TRUE(MainDispatcher::instance().isMainThread());
        wrongFlags.push_back(wrong);
        // The sheet's wait: the main thread goes on serving the other job until it ends.
        if (wrongFlags.size() == 1) {
            EXPECT_TRUE(MainDispatcher::instance().pumpUntil([&] { return other.ended; }, 30s));
            user = "user";
            password = "wrong";
        } else {
            user = "user";
            password = "secret";
        }
        go = true;
    };
    job->Start();
    ASSERT_TRUE(WaitEnd({&other, &login}));
    EXPECT_EQ(other.Last(stFieldStatus), "OK");
    EXPECT_FALSE(other.progress.empty());
    // Two asks: the first not marked wrong, the second marked wrong.
    EXPECT_EQ(wrongFlags, (std::vector<bool>{false, true}));
    EXPECT_EQ(resolverLog.password, "secret");
    EXPECT_EQ(login.Last(stFieldStatus), "OK");

    // Cancelled, and with nobody to ask: the resolver hears "do not continue".
    for (bool listener : {true, false}) {
        JobLog cancelled;
        auto* c = NewDownload(server.url("/login/Secret.mp4"), cancelled);
        if (listener)
            c->OnServiceAutorize = [](TReelwinkDownloader*, const std::string&, bool, std::string& u, std::string& p,
                                      bool& go) {
                u = "user";
                p = "secret";
                go = false;
            };
        c->Start();
        ASSERT_TRUE(WaitEnd({&cancelled}));
        EXPECT_EQ(cancelled.Statuses(), (Texts{"Downloading", "Error"}));
        EXPECT_EQ(cancelled.Last(stFieldError), "Log-in cancelled");
    }
}

TEST_F(Jobs, AbortDuringResolutionOrDownloadEndsTerminatedWithNoStrayFiles)
{
    server.route("/slowpage", [](const TestRequest&, TestResponse& r) {
        r.body = std::string(10'000, 'a');
        // The page stops after 100 of its 10,000 bytes and never ends.
        r.stallAfter = 100;
    });
    server.route("/media/Stall.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 1'000'000;
        r.stallAfter = 300'000;
    });
    // One abort during resolution, while the page read hangs, and one during the media download,
    // once progress has arrived.
    for (const std::string path : {"/slowpage", "/media/Stall.mp4"}) {
        JobLog log;
        auto* job = NewDownload(server.url(path), log);
        const std::string tempFile = job->Filename();
        job->Start();
        ASSERT_TRUE(MainDispatcher::instance().pumpUntil(
            [&] {
                return path == "/slowpage" ? !server.requestsFor(path).empty()
                                           : !log.progress.empty();
            },
            30s));
        EXPECT_TRUE(job->Working());
        job->Abort();
        ASSERT_TRUE(WaitEnd({&log}, 30s)) << path;
        const Texts statuses = log.Statuses();
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses.front(), "Downloading");
        // Exactly one "Terminating", however much the interrupted request reports.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Terminating"), 1);
        EXPECT_EQ(statuses.back(), "Terminated") << path;
        EXPECT_TRUE(Entries(out).empty());
        // Only the item's own temporary file may remain, for a later resume.
        for (const std::string& name : Entries(temp)) EXPECT_EQ(temp + "/" + name, tempFile);
    }
    // Aborted before its thread even began: still "Terminating", then "Terminated".
    JobLog early;
    server.servePattern("/media/Early.mp4", 1000);
    auto* job = NewDownload(server.url("/media/Early.mp4"), early);
    job->Start();
    // Abort comes right after Start, before the thread has had a chance to begin.
    job->Abort();
    ASSERT_TRUE(WaitEnd({&early}));
    EXPECT_EQ(early.Statuses().back(), "Terminated");
    EXPECT_TRUE(Entries(out).empty());
}

TEST_F(Jobs, ThreeJobsAtOnceEachReportProgress)
{
    // Each JobLog lives on the heap, so its address stays the same as the vector grows, which
    // matters because Watch holds the log by reference.
    std::vector<std::unique_ptr<JobLog>> logs;
    std::vector<JobLog*> all;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/media/Part" + std::to_string(i) + ".mp4";
        server.route(path, [i](const TestRequest&, TestResponse& r) {
            // Each size differs by i, so every output is checked against its own length.
            r.patternSize = 400'000 + i;
            r.trickleBytes = 40'000;
            r.trickleDelay = 10ms;
        });
        logs.push_back(std::make_unique<JobLog>());
        all.push_back(logs.back().get());
        NewDownload(server.url(path), *logs.back())->Start();
    }
    // All three are counted while running at once.
    EXPECT_EQ(GetRunningDownloadThreads(), 3);
    ASSERT_TRUE(WaitEnd(all));
    for (int i = 0; i < 3; ++i) {
        const JobLog& log = *logs[i];
        EXPECT_EQ(log.Last(stFieldStatus), "OK");
        EXPECT_GE(log.progress.size(), 2u);
        EXPECT_EQ(log.progress.back().PercentsDone, 100);
        EXPECT_EQ(log.progress.back().DataSize, 400'000 + i);
        EXPECT_EQ(test::readWholeFile(log.Last(stOutputFilename)), test::patternBytes(0, 400'000 + i));
    }
}

TEST_F(Jobs, DownloadThenConvertWithAShippedPreset)
{
    server.serve("/media/Clip.mp4", test::ReadWholeFile(test::SharedClip("mp4")), "video/mp4");
    JobLog download;
    auto* job = NewDownload(server.url("/media/Clip.mp4"), download, /*copy=*/false);
    const std::string tempFile = job->Filename();
    job->Start();
    ASSERT_TRUE(WaitEnd({&download}));
    // Without a copy the job ends after its two "Downloading" statuses.
    EXPECT_EQ(download.Statuses(), (Texts{"Downloading", "Downloading"})) << "the queue sets the next status";
    ASSERT_EQ(download.done.size(), 1u);
    EXPECT_TRUE(Entries(out).empty());

    JobLog convert;
    std::string output;
    int doneCalls = 0;
    auto* conversion = NewConversion(tempFile, ".avi", convert);
    conversion->OnConvertDone = [&](TReelwinkConverter*) { ++doneCalls; };
    // Replaces Watch's end handler to also record the output path and the convert counter.
    conversion->OnTerminate = [&](TThread* t) {
        output = static_cast<TReelwinkConverter*>(t)->OutputFilePath();
        convert.countersAtEnd = GetRunningConvertThreads();
        convert.ended = true;
    };
    EXPECT_EQ(GetRunningConvertThreads(), 1);
    conversion->Start();
    ASSERT_TRUE(WaitEnd({&convert}));
    EXPECT_EQ(convert.Statuses(), (Texts{"Downloading", "Converting", "Converting"}));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(convert.countersAtEnd, 0);
    EXPECT_EQ(output, out + "/My clip.avi");
    EXPECT_TRUE(test::DecodesCleanly(output));
    EXPECT_EQ(Entries(out), Texts{"My clip.avi"});
    ASSERT_FALSE(convert.progress.empty());
    EXPECT_EQ(convert.progress.back().PercentsDone, 100);
    // Conversion progress carries no byte counts.
    for (const TProgressData& p : convert.progress) EXPECT_EQ(p.BytesRead, 0);
}

TEST_F(Jobs, AStreamAddressIsMarkedDownloadedAndConvertedDirectly)
{
    test::TCPFileServer stream(test::ReadWholeFile(test::SharedClip("ts")));
    const std::string address = "tcp://127.0.0.1:" + std::to_string(stream.Port());

    JobLog download;
    auto* job = NewDownload(address, download, /*copy=*/false);
    const std::string tempFile = job->Filename();
    job->Start();
    ASSERT_TRUE(WaitEnd({&download}));
    // The stream branch reports an empty type and size 0.
    EXPECT_EQ(download.done, Texts{" 0"});
    EXPECT_EQ(test::FileSize(tempFile), 0);

    JobLog convert;
    // The conversion reads the stream address itself, not the empty temporary file.
    NewConversion(address, ".mp4", convert)->Start();
    ASSERT_TRUE(WaitEnd({&convert}));
    EXPECT_TRUE(convert.Of(stFieldError).empty()) << convert.Last(stFieldError);
    EXPECT_EQ(Entries(out), Texts{"My clip.mp4"});
    EXPECT_TRUE(test::DecodesCleanly(out + "/My clip.mp4"));
}

TEST_F(Jobs, ConversionFailuresAndAbortsLeaveTheirStatusesAndNoFiles)
{
    // A source ffmpeg cannot read.
    const std::string junk = temp + "/junk.tmp";
    test::writeWholeFile(junk, "not a video at all");
    JobLog failed;
    NewConversion(junk, ".mp4", failed)->Start();
    ASSERT_TRUE(WaitEnd({&failed}));
    EXPECT_EQ(failed.Statuses(), (Texts{"Downloading", "Converting", "Converting", "Error"}));
    // The error text starts with the fixed sentence and a line break.
    EXPECT_EQ(failed.Last(stFieldError).rfind("The conversion failed.\r\n", 0), 0u) << failed.Last(stFieldError);
    EXPECT_TRUE(Entries(out).empty());

    // A slow stream, aborted while ffmpeg runs: no error text, "Terminated" last.
    const std::string clip = temp + "/long.ts";
    test::MakeClip(clip, 20);
    // The 40,000 passed to the server slows the stream, so ffmpeg is still reading when the abort
    // comes.
    test::TCPFileServer slow(test::ReadWholeFile(clip), 40'000);
    JobLog aborted;
    auto* job = NewConversion("tcp://127.0.0.1:" + std::to_string(slow.Port()), ".mp4", aborted);
    job->Start();
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil([&] { return slow.Connections() > 0; }, 30s));
    // The condition is never true, so this pumps the main thread for the full 300 ms while ffmpeg
    // runs.
    MainDispatcher::instance().pumpUntil([] { return false; }, 300ms);
    job->Abort();
    ASSERT_TRUE(WaitEnd({&aborted}));
    const Texts statuses = aborted.Statuses();
    EXPECT_EQ(statuses.back(), "Terminated");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Terminating"), 1);
    // An abort sets no error text.
    EXPECT_TRUE(aborted.Of(stFieldError).empty());
    EXPECT_TRUE(Entries(out).empty());
}

// Counters go up at construction and down at deletion, even for jobs that never start.
TEST_F(Jobs, AJobThatNeverRunsLeavesItsCounter)
{
    {
        JobLog log;
        auto* d = new TReelwinkDownloader();
        auto* c = new TReelwinkConverter();
        EXPECT_EQ(GetRunningDownloadThreads(), 1);
        EXPECT_EQ(GetRunningConvertThreads(), 1);
        delete d;
        delete c;
    }
    EXPECT_EQ(GetRunningDownloadThreads(), 0);
    EXPECT_EQ(GetRunningConvertThreads(), 0);
}

// The same jobs over the catalogue's own resolver and the test catalogue's sites.
class CatalogueJobs : public Jobs
{
protected:
    void SetUp() override
    {
        Jobs::SetUp();
        // No factory, so the jobs use the catalogue's own resolver.
        SetJobResolverFactory({});
        SetRWWebsites(LoadRWWebsitesFromXML(FixtureCatalogue()));
        ServeFixturePages(server);
    }
    void TearDown() override
    {
        Jobs::TearDown();
        // The catalogue is released only after the counter checks in the base TearDown.
        FinalizeRWWebsites();
    }
};

TEST_F(CatalogueJobs, ALogInAnsweredFromANestedWaitReachesTheSite)
{
    server.route("/media/Other.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100'000;
        r.trickleBytes = 20'000;
        r.trickleDelay = 20ms;
    });
    JobLog other, login;
    // The resolver is picked when the job is created: the first job gets a FakeResolver and the
    // log-in job gets the catalogue's resolver.
    SetJobResolverFactory([this] { return std::make_unique<FakeResolver>(resolverLog); });
    NewDownload(server.url("/media/Other.mp4"), other)->Start();
    SetJobResolverFactory({});
    auto* job = NewDownload(server.url("/login.test/v1"), login);
    std::vector<bool> wrongFlags;
    job->OnServiceAutorize = [&](TReelwinkDownloader*, const std::string& site, bool wrong, std::string& user,
                                 std::string& password, bool& go) {
        EXPECT_EQ(site, "Login");
        wrongFlags.push_back(wrong);
        if (wrongFlags.size() == 1) {
            EXPECT_TRUE(MainDispatcher::instance().pumpUntil([&] { return other.ended; }, 30s));
        }
        user = "u";
        // "bad" on the first ask, "right" on the second.
        password = wrongFlags.size() < 2 ? "bad" : "right";
        go = true;
    };
    job->Start();
    ASSERT_TRUE(WaitEnd({&other, &login}));
    EXPECT_EQ(other.Last(stFieldStatus), "OK");
    EXPECT_EQ(wrongFlags, (std::vector<bool>{false, true}));
    EXPECT_EQ(login.Last(stFieldStatus), "OK") << login.Last(stFieldError);
    // The secret media is requested once, only after the right password.
    EXPECT_EQ(server.requestsFor("/media/secret.mp4").size(), 1u);
}

TEST_F(CatalogueJobs, UnknownSitesAndAbortedResolutions)
{
    JobLog unknown;
    NewDownload(server.url("/no-site-here/x"), unknown)->Start();
    ASSERT_TRUE(WaitEnd({&unknown}));
    EXPECT_EQ(unknown.Last(stFieldStatus), "Error");
    EXPECT_FALSE(unknown.Last(stFieldError).empty());

    // The plain site's page never ends: the stop reaches the resolver's request at once.
    server.route("/plain.test/page/slow", [](const TestRequest&, TestResponse& r) {
        r.body = std::string(10'000, 'a');
        r.stallAfter = 100;
    });
    JobLog aborted;
    // The page request for this address goes to /plain.test/page/slow, which is the request the
    // wait below looks for.
    auto* job = NewDownload(server.url("/plain.test/watch?v=slow&"), aborted);
    job->Start();
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil(
        [&] { return !server.requestsFor("/plain.test/page/slow").empty(); }, 30s));
    job->Abort();
    ASSERT_TRUE(WaitEnd({&aborted}, 30s));
    EXPECT_EQ(aborted.Statuses().back(), "Terminated");
    EXPECT_TRUE(Entries(out).empty());
    // Unlike the fake resolver's case, an abort during resolution here leaves no temporary file at
    // all.
    EXPECT_TRUE(Entries(temp).empty());
}

}  // namespace
}  // namespace reelwink
