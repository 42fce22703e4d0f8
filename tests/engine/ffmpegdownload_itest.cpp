// The stream downloader with the real ffmpeg, reading from a TCP source that the test serves
// on loopback and from local files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFMPEGDownload.h"
#include "support/FFmpegMedia.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;

// Collects what one TFFMPEGDownload reports through its three handlers, and checks inside each
// handler that the sender is the attached download and that the type, size, byte, rate and stream
// fields it fills stay empty or zero.
struct TEvents {
    std::vector<int> percents;
    int done = 0;
    std::vector<std::pair<TDownloaderErrorType, std::string>> errors;

    // Call this before the download runs; the lambdas hold this and d by reference, so both the
    // TEvents and the download must outlive every report.
    void Attach(TFFMPEGDownload& d)
    {
        d.SetOnProgressEvent([this, &d](void* sender, const std::string& type, int64_t size, int64_t read, int64_t,
                                        int64_t, uint8_t percent, float rate, TStream* stream) {
            EXPECT_EQ(sender, &d);
            // A progress report carries only its percentage: no content type, byte counts, rate or
            // stream.
            EXPECT_TRUE(type.empty() && size == 0 && read == 0 && rate == 0 && stream == nullptr);
            percents.push_back(percent);
        });
        d.SetOnDoneFileEvent([this, &d](void* sender, const std::string&, int64_t size, TStream* stream) {
            EXPECT_EQ(sender, &d);
            EXPECT_EQ(size, 0);
            EXPECT_EQ(stream, nullptr);
            ++done;
        });
        // The code is checked to be 0 on every report; the type and text are kept in arrival
        // order, so tests can read errors[0] as the first failure.
        d.SetOnDownloaderErrorEvent([this](void*, TDownloaderErrorType type, int code, const std::string& text) {
            EXPECT_EQ(code, 0);
            errors.emplace_back(type, text);
        });
    }
};

TEST(FFMPEGDownloadRun, CopiesAStreamServedOverTCPIntoTheTarget)
{
    test::TempFolder dir;
    test::MakeClip(dir.File("source.flv"), 2.0);
    test::TCPFileServer server(test::ReadWholeFile(dir.File("source.flv")));
    test::TempFolder items;
    const std::string target = items.File("item.tmp");
    { std::ofstream(target) << ""; }  // the job's empty temporary file

    TFFMPEGDownload d;
    TEvents events;
    events.Attach(d);
    d.SetURL("tcp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.flv");
    d.SetFilename(target);
    // If the download fails, the first error text becomes part of the failure message, which makes
    // ffmpeg's own message visible.
    ASSERT_TRUE(d.DownloadBinary(true)) << (events.errors.empty() ? "" : events.errors[0].second);
    EXPECT_EQ(events.done, 1);
    EXPECT_TRUE(events.errors.empty());
    // A live input is read once, by the copy: no probe finds its duration, so no percent.
    EXPECT_TRUE(events.percents.empty());
    // One connection shows that the source was opened just once, by the copy itself.
    EXPECT_EQ(server.Connections(), 1);
    // After the run, only the target is left in its folder: the intermediate file ffmpeg writes
    // beside it is gone.
    EXPECT_EQ(items.Entries(), std::vector<std::string>{"item.tmp"});
    // The target starts out empty, so more than 10000 bytes shows that the copied clip was written
    // into it.
    EXPECT_GT(test::FileSize(target), 10000);
    EXPECT_TRUE(test::DecodesCleanly(target));
}

TEST(FFMPEGDownloadRun, ReadsALocalFileAddress)
{
    test::TempFolder dir;
    test::MakeClip(dir.File("my clip.ts"), 1.0);
    TFFMPEGDownload d;
    TEvents events;
    events.Attach(d);
    d.SetURL("file://" + dir.File("my clip.ts"));  // file:///tmp/...: an absolute path
    d.SetFilename(dir.File("copy.flv"));
    // ".ts" is three characters, so the extension comes from nowhere: ffmpeg cannot choose
    // a format for the intermediate file.
    EXPECT_FALSE(d.Download());
    // Exactly one error, typed detHostUnrachable even though the failure lies in the output
    // format; its text carries ffmpeg's ": Invalid argument".
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, detHostUnrachable);
    EXPECT_NE(events.errors[0].second.find(": Invalid argument"), std::string::npos) << events.errors[0].second;
    // The failed run leaves the folder as it was, with no copy and no intermediate file.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"my clip.ts"});

    // The same address form with an .mp4 source gives a four-character extension, so ffmpeg can
    // choose a format and the copy succeeds.
    test::MakeClip(dir.File("my clip.mp4"), 1.0);
    TFFMPEGDownload mp4;
    TEvents ok;
    ok.Attach(mp4);
    mp4.SetURL("file://" + dir.File("my clip.mp4"));
    mp4.SetFilename(dir.File("copy.mp4"));
    ASSERT_TRUE(mp4.Download()) << (ok.errors.empty() ? "" : ok.errors[0].second);
    EXPECT_EQ(ok.done, 1);
    EXPECT_TRUE(test::DecodesCleanly(dir.File("copy.mp4")));
    // The copy is the only new entry; the intermediate file does not stay in the folder.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"copy.mp4", "my clip.mp4", "my clip.ts"}));
}

TEST(FFMPEGDownloadRun, AnUnreachableSourceIsReportedWithFFmpegsMessage)
{
    test::TempFolder items;
    const std::string target = items.File("item.tmp");
    { std::ofstream(target) << "earlier"; }
    // The server lives only inside the block, so its port is known but nothing listens on it any
    // more, and the connection is refused.
    int port = 0;
    {
        test::TCPFileServer closed("");
        port = closed.Port();
    }
    TFFMPEGDownload d;
    TEvents events;
    events.Attach(d);
    d.SetURL("tcp://127.0.0.1:" + std::to_string(port) + "/clip.flv");
    d.SetFilename(target);
    // The list starts with a stale line, which shows that a failed call empties it.
    TDownloadedLines lines{"stale"};
    EXPECT_FALSE(d.DownloadAsTStrings(lines, 65001));
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, detHostUnrachable);
    EXPECT_NE(events.errors[0].second.find("Connection refused"), std::string::npos) << events.errors[0].second;
    EXPECT_EQ(events.done, 0);
    // A failed download leaves the target's earlier content and adds no file beside it.
    EXPECT_EQ(items.Entries(), std::vector<std::string>{"item.tmp"});
    EXPECT_EQ(test::ReadWholeFile(target), "earlier");
}

TEST(FFMPEGDownloadRun, AbortStopsTheCopyAndRemovesTheIntermediateFile)
{
    test::TempFolder dir;
    test::MakeClip(dir.File("source.flv"), 20.0, "64x48");
    const std::string data = test::ReadWholeFile(dir.File("source.flv"));
    // Served over 20 seconds, so the copy is still running when it is stopped.
    test::TCPFileServer server(data, static_cast<std::int64_t>(data.size() / 20));
    test::TempFolder items;
    TFFMPEGDownload d;
    // The handler runs on the std::async thread, which is why the counter is atomic.
    std::atomic<int> errors{0};
    d.SetOnDownloaderErrorEvent([&](void*, TDownloaderErrorType, int, const std::string&) { ++errors; });
    d.SetURL("tcp://127.0.0.1:" + std::to_string(server.Port()) + "/live.flv");
    d.SetFilename(items.File("item.tmp"));
    // Download blocks until ffmpeg ends, so it runs on another thread and the test thread stays
    // free to stop it.
    auto result = std::async(std::launch::async, [&] { return d.Download(); });
    // A live input reports no progress: wait until ffmpeg writes its intermediate file.
    for (int i = 0; i < 2000 && items.Entries().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(items.Entries().size(), 1u);
    // While the copy runs the download reports busy, and that is the state in which AbortDownload
    // is called.
    EXPECT_TRUE(d.GetIsBusy());
    d.AbortDownload();
    // The 10 s bound turns a hang after the abort into a failure instead of a blocked test.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // An abort is reported as exactly one error.
    EXPECT_EQ(errors.load(), 1);
    // The target was never created here, so an empty folder shows that the abort also removed
    // ffmpeg's intermediate file.
    EXPECT_TRUE(items.Entries().empty());
}

}  // namespace
}  // namespace reelwink
