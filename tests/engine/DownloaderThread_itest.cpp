/*
 * Integration tests that run a TDownloaderThread against a local TestHttpServer and check which
 * events it raises and on which thread. SetUp binds the test thread as the main thread. makeThread
 * wires each callback to a DownloadEvents recorder. pumpUntilFinished then runs the dispatcher's
 * queued work on the test thread until the downloader thread reports Finished. The tests cover a
 * normal transfer, Terminate during a stalled body, Terminate before Start, a target file that
 * cannot be opened, and destroying a thread that is still running.
 */
#include "engine/DownloaderThread.h"
#include "engine/HTTPDownloader.h"

#include "engine/support/DownloadEvents.h"
#include "platform/threads/MainDispatcher.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace reelwink {
namespace {

using namespace std::chrono_literals;
using test::DownloadEvent;
using test::DownloadEvents;
using test::TestRequest;
using test::TestResponse;

class DownloaderThreadTest : public ::testing::Test
{
protected:
    // Each event's recorded thread id is later compared with this thread, so the binding must be
    // in place before any downloader thread is started.
    void SetUp() override { MainDispatcher::instance().bindMainThread(); }

    std::unique_ptr<TDownloaderThread> makeThread(const std::string& path, bool resume = false)
    {
        // The thread receives THTTPDownloader::Create, which it uses to make its downloader.
        auto t = std::make_unique<TDownloaderThread>(&THTTPDownloader::Create);
        t->SetURL(server.url(path));
        t->SetFilename(target);
        // Off by default, so a test only resumes over an existing file when it asks to.
        t->SetResumeIfExists(resume);
        t->OnProgressEvent = events.progress();
        t->OnDoneFileEvent = events.done();
        t->OnDownloaderErrorEvent = events.error();
        return t;
    }
    // A thread whose transfer stalls after its first kilobyte.
    std::unique_ptr<TDownloaderThread> startStalled()
    {
        server.route("/stall", [](const TestRequest&, TestResponse& r) {
            // A 1 MiB body of which the server sends only the first 1000 bytes before stalling, so
            // the transfer can only end through Terminate or destruction.
            r.patternSize = 1 << 20;
            r.stallAfter = 1000;
        });
        auto t = makeThread("/stall");
        t->Start();
        return t;
    }
    bool pumpUntilFinished(TDownloaderThread& t, std::chrono::milliseconds timeout = 10s)
    {
        // Returns false if the thread is still running when the timeout ends (10 s by default), so
        // a hang fails the test rather than blocking it.
        return MainDispatcher::instance().pumpUntil([&] { return t.Finished(); }, timeout);
    }
    void expectAllOnThisThread(void* sender)
    {
        for (auto& e : events.all()) {
            EXPECT_EQ(e.thread, std::this_thread::get_id());
            EXPECT_EQ(e.sender, sender);
        }
    }

    test::ScratchFolder folder;
    std::string target = folder.file("out.flv");
    test::TestHttpServer server;
    DownloadEvents events;
};

TEST_F(DownloaderThreadTest, EventsArriveOnTheMainThreadInOrder)
{
    server.route("/v", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 300000;
        r.trickleBytes = 30000;
        r.trickleDelay = 10ms;
        r.setHeader("Content-Type", "video/mp4");
    });
    auto t = makeThread("/v");
    EXPECT_FALSE(t->GetIsPauseAllowed());
    t->Start();
    ASSERT_TRUE(pumpUntilFinished(*t));
    // Repeated progress events collapse to one P in the summary, so "P D" means progress and then
    // one done event, with no error.
    EXPECT_EQ(events.summary(), "P D");
    expectAllOnThisThread(t.get());
    auto progress = events.of(DownloadEvent::Progress);
    EXPECT_GE(progress.size(), 2u);
    // The last progress event must show the whole 300000 bytes, even though the body arrived in
    // 30000-byte trickles.
    EXPECT_EQ(progress.back().percent, 100);
    EXPECT_EQ(events.of(DownloadEvent::Done).at(0).contentType, "video/mp4");
    EXPECT_TRUE(test::readWholeFile(target) == test::patternBytes(0, 300000));
}

TEST_F(DownloaderThreadTest, TerminateAbortsEvenAStalledTransfer)
{
    auto t = startStalled();
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil([&] { return events.count(DownloadEvent::Progress) > 0; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    t->Terminate();
    ASSERT_TRUE(pumpUntilFinished(*t));
    // The server never sends more after the stall, so ending within a second shows Terminate
    // interrupts a blocked read rather than waiting for data.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The abort is reported first, then an error of the http kind with code 0.
    EXPECT_EQ(events.summary(), "P abort http:0");
    expectAllOnThisThread(t.get());
}

TEST_F(DownloaderThreadTest, TerminateBeforeStartDownloadsNothing)
{
    server.servePattern("/v", 2000000, true);
    auto t = makeThread("/v");
    // Terminate comes before Start, so the thread must finish without sending any request and
    // without raising any event.
    t->Terminate();
    t->Start();
    ASSERT_TRUE(pumpUntilFinished(*t));
    EXPECT_EQ(events.summary(), "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloaderThreadTest, AFileThatCannotBeOpenedIsReportedAsAnError)
{
    server.servePattern("/v", 1000, true);
    auto t = makeThread("/v");
    t->SetFilename(folder.file("missing/dir/out.flv"));
    t->Start();
    ASSERT_TRUE(pumpUntilFinished(*t));
    EXPECT_EQ(events.summary(), "http:0");
    // The error text names the path that could not be opened.
    EXPECT_NE(events.all().at(0).errorText.find("missing/dir/out.flv"), std::string::npos);
}

TEST_F(DownloaderThreadTest, DeletingARunningThreadStopsIt)
{
    auto t = startStalled();
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil([&] { return events.count(DownloadEvent::Progress) > 0; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the running thread must stop the stalled transfer within 2 s. The abort and error
    // events still appear in the summary.
    t.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(events.summary(), "P abort http:0");
}

}  // namespace
}  // namespace reelwink
