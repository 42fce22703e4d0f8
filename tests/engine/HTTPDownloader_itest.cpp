/*
 * Integration tests of THTTPDownloader against a local TestHttpServer. They cover the request it
 * builds (agent, POST body, headers, Range and If-Range), how a binary download writes, resumes or
 * refuses its target file, text and memory downloads, abort, pause, timeouts, cookies and proxy
 * modes. The fixture resets global settings before and after each test, clears the downloader,
 * attaches a DownloadEvents recorder and points it at a scratch file. fetch clears the recorded
 * events, sets the URL and calls DownloadBinary. Results are checked by comparing the target file
 * with patternBytes, so every byte must match the server's pattern at its offset.
 */
#include "engine/HTTPDownloader.h"

#include "foundation/Types.h"
#include "engine/support/DownloadEvents.h"
#include "support/FileSizeLimit.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace reelwink {
namespace {

using namespace std::chrono_literals;
using test::DownloadEvent;
using test::DownloadEvents;
using test::patternBytes;
using test::readWholeFile;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;
using test::writeWholeFile;

class HTTPDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The proxy tests change global options through ChangeOptions, so restoring the defaults
        // here and in TearDown keeps each test starting from the same state.
        DefaultSettings();
        // The cookie and abort tests show that Clear drops stored cookies and the aborted state.
        d.Clear();
        events.attach(d);
        d.SetFilename(target);
    }
    void TearDown() override { DefaultSettings(); }

    bool fetch(const std::string& path, bool resume)
    {
        // Cleared on every fetch, so the summary describes only the transfer just made.
        events.clear();
        d.SetURL(server.url(path));
        return d.DownloadBinary(resume);
    }

    test::ScratchFolder folder;
    std::string target = folder.file("video.flv");
    TestHttpServer server;
    THTTPDownloader d;
    DownloadEvents events;
};

TEST_F(HTTPDownloaderTest, BlankAgentPicksEachOfTheTwentyThreeTexts)
{
    ASSERT_EQ(DefaultUserAgents().size(), 23u);
    std::set<std::string> seen;
    // Each newly built downloader starts with one of the default agents. These 50 picks begin
    // collecting the distinct texts.
    for (int i = 0; i < 50; ++i)
        seen.insert(THTTPDownloader().GetAgent());
    // Setting an empty or whitespace-only agent picks a default again. Up to 2000 picks are
    // allowed to see all 23, so a choice that never reached some entries would fail the comparison
    // below.
    for (int i = 0; i < 2000 && seen.size() < 23; ++i) {
        d.SetAgent(i % 2 ? "" : " \t ");
        seen.insert(d.GetAgent());
    }
    EXPECT_EQ(seen, std::set<std::string>(DefaultUserAgents().begin(), DefaultUserAgents().end()));

    // A non-blank agent is sent exactly as given.
    d.SetAgent("MyAgent/1.0");
    server.serve("/page", "x");
    TDownloadedLines lines;
    d.SetURL(server.url("/page"));
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "MyAgent/1.0");
}

TEST_F(HTTPDownloaderTest, PostSendsTheExactBodyAndTheNextGetHasNoContentType)
{
    server.serve("/form", "done");
    d.SetURL(server.url("/form"));
    TDownloadedLines lines;
    // One short form body and one with percent signs, raw non-ASCII bytes, ';' and '~' plus 3000
    // bytes. Both must arrive byte for byte, not re-encoded.
    for (std::string body : {std::string("a=1&b=2"), std::string("q=%41+b&x=\xFF\x01;y=~") + std::string(3000, 'z')}) {
        d.SetPostQuery(body);
        ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
        auto req = server.requests().back();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(req.body, body);
        // Without an Expect header the body goes out directly instead of first waiting for a 100
        // Continue answer.
        EXPECT_FALSE(req.hasHeader("Expect"));
    }
    // An empty post query switches the next request back to a GET with no Content-Type and no
    // body.
    d.SetPostQuery("");
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    auto get = server.requests().back();
    EXPECT_EQ(get.method, "GET");
    EXPECT_FALSE(get.hasHeader("Content-Type"));
    EXPECT_EQ(get.body, "");
}

TEST_F(HTTPDownloaderTest, RequestHeadersComeFromTheFieldsAndNeverSplit)
{
    server.serve("/p", "x");
    // CR and LF inside the referer and the agent are removed rather than ending the header line.
    // The text after them stays inside the same header, as the expectations below show.
    d.SetReferer("http://site/page\r\nX-Evil: 1");
    d.SetAgent("Agent\nX-Evil: 2");
    d.SetAcceptTypes("text/html");
    // Extra headers are split at CRLF. A line without a colon is dropped, and the trailing CRLF
    // adds no empty header.
    d.SetAddHeaders("X-Requested-With: XMLHttpRequest\r\nX-Token: abc\r\nX-Evil 3\r\n");
    TDownloadedLines lines;
    d.SetURL(server.url("/p"));
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    auto req = server.requests().at(0);
    EXPECT_EQ(req.header("Referer"), "http://site/pageX-Evil: 1");
    EXPECT_EQ(req.header("User-Agent"), "AgentX-Evil: 2");
    EXPECT_EQ(req.header("Accept"), "text/html");
    EXPECT_EQ(req.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(req.header("X-Token"), "abc");
    EXPECT_FALSE(req.hasHeader("X-Evil"));
    // A fresh text download asks for no compressed encoding and no byte range.
    EXPECT_FALSE(req.hasHeader("Accept-Encoding"));
    EXPECT_FALSE(req.hasHeader("Range"));
}

// The progress arithmetic of one transfer, checked on every event.
void expectProgressConsistent(const std::vector<DownloadEvent>& progress, int64_t total)
{
    // Starting at -1 lets the first event report 0 bytes read while still requiring each later
    // count to grow.
    int64_t lastRead = -1;
    for (auto& p : progress) {
        // dataSize is the size of the whole resource, also when only a part is being fetched.
        EXPECT_EQ(p.dataSize, total);
        EXPECT_GT(p.bytesRead, lastRead);
        EXPECT_LE(p.bytesRead, total);
        EXPECT_GE(p.percent, 0);
        EXPECT_LE(p.percent, 100);
        EXPECT_EQ(p.contentType, "video/x-flv");
        lastRead = p.bytesRead;
    }
    // Checked after the loop so that an empty list fails with a clear message; the last event must
    // report completion.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().bytesRead, total);
    EXPECT_EQ(progress.back().percent, 100);
}

TEST_F(HTTPDownloaderTest, ResumeAndRestartFollowTheResponseClass)
{
    // doneSize is the byte count the done event reports for this transfer alone.
    // firstBytesReadAtMost bounds the first progress count; 0 skips the progress checks. Example,
    // "206 appends": 1000 bytes exist, the server sends the other 500, progress counts up to 1500
    // and the done event reports 500.
    struct Case
    {
        const char* name;
        std::string existing;  // file content before the download
        bool resume;
        bool serverHonoursRange;
        bool result;
        std::string events;
        int64_t doneSize;
        int64_t firstBytesReadAtMost;
        std::string finalContent;
    } cases[] = {
        {"206 appends", patternBytes(0, 1000), true, true, true, "P D", 500, 1500, patternBytes(0, 1500)},
        {"200 to a range starts over", "x", true, false, true, "P D", 1500, 1500, patternBytes(0, 1500)},
        {"200 to a range over a wrong prefix", std::string(1000, 'x'), true, false, true, "P D", 1500, 1500,
         patternBytes(0, 1500)},
        {"no resume over a longer file", std::string(5000, 'y'), false, true, true, "P D", 1500, 1500,
         patternBytes(0, 1500)},
        {"no file yet, resume asked", "", true, true, true, "P D", 1500, 1500, patternBytes(0, 1500)},
        // A 416 that names the file's own size: the file is whole, a done event without a byte.
        {"complete file: 416 with its size", patternBytes(0, 1500), true, true, true, "D", 0, 0,
         patternBytes(0, 1500)},
        {"file longer than the resource: 416 fails", patternBytes(0, 2000), true, true, false, "http:416", 0, 0,
         patternBytes(0, 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path encodes whether the server honours Range: "/vr" honours it, "/vn" ignores it
        // and always sends the whole 1500 bytes with a 200.
        const std::string path = std::string("/v") + (c.serverHonoursRange ? "r" : "n");
        server.servePattern(path, 1500, c.serverHonoursRange);
        // Each case starts with no file; the next lines write one when the case needs it.
        std::remove(target.c_str());
        // An empty existing file is still written, so the resume logic sees a zero-length file.
        // Only the case named "no file yet" has no file at all.
        if (!c.existing.empty() || std::string(c.name) != "no file yet, resume asked")
            writeWholeFile(target, c.existing);
        server.clearRequests();
        EXPECT_EQ(fetch(path, c.resume), c.result);
        EXPECT_EQ(events.summary(), c.events);
        EXPECT_TRUE(readWholeFile(target) == c.finalContent) << readWholeFile(target).size();
        if (c.result) {
            auto progress = events.of(DownloadEvent::Progress);
            // Cases whose bound is 0, such as the complete file answered with 416, raise no
            // progress, so their progress arithmetic is not checked.
            if (c.firstBytesReadAtMost > 0) {
                expectProgressConsistent(progress, 1500);
                EXPECT_LE(progress.front().bytesRead, c.firstBytesReadAtMost);
            }
            // For example, 500 after appending to 1000 existing bytes, but 1500 when a 200 answer
            // made the download start over.
            EXPECT_EQ(events.of(DownloadEvent::Done).at(0).fileSize, c.doneSize);
            EXPECT_EQ(events.of(DownloadEvent::Done).at(0).contentType, "video/x-flv");
        } else {
            auto err = events.of(DownloadEvent::Error).at(0);
            EXPECT_EQ(err.errorType, detHTTPError);
            // The failure text must contain the status code, for example when a 2000-byte file is
            // longer than the 1500-byte resource.
            EXPECT_NE(err.errorText.find("416"), std::string::npos) << err.errorText;
        }
        // A range only when the file holds data.
        const std::string range = server.requests().at(0).header("Range");
        // A Range is asked only when resuming over a non-empty file. Example: 1000 existing bytes
        // give "bytes=1000-". A missing file or no resume gives no header, which reads as "".
        EXPECT_EQ(range, c.resume && !c.existing.empty() ? "bytes=" + std::to_string(c.existing.size()) + "-" : "");
        // The downloader is no longer busy after success and after failure alike.
        EXPECT_FALSE(d.GetIsBusy());
    }
}

TEST_F(HTTPDownloaderTest, AFreshDownloadAsksForNoRangeAndAnEmptyResourceGivesAnEmptyFile)
{
    server.servePattern("/v", 70000, true);
    server.serve("/empty", "", "video/mp4");
    struct Case
    {
        const char* name;
        const char* path;
        bool fileExists;  // a reserved, empty temporary name, or no file at all
        bool resume;
        size_t size;
    } cases[] = {
        {"reserved empty name, resume asked", "/v", true, true, 70000},
        {"reserved empty name, no resume", "/v", true, false, 70000},
        {"zero-length resource into a reserved name", "/empty", true, true, 0},
        {"zero-length resource, no file yet", "/empty", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(target.c_str());
        if (c.fileExists)
            writeWholeFile(target, "");
        server.clearRequests();
        ASSERT_TRUE(fetch(c.path, c.resume));
        ASSERT_EQ(server.requests().size(), 1u);
        // A zero-length file is not resumed, so no "bytes=0-" request is made even when resume is
        // asked.
        EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
        EXPECT_TRUE(readWholeFile(target) == patternBytes(0, c.size));
        ASSERT_EQ(events.count(DownloadEvent::Done), 1u);
        // The done event reports the bytes written, 0 for the empty resource.
        EXPECT_EQ(events.of(DownloadEvent::Done)[0].fileSize, static_cast<int64_t>(c.size));
    }
}

TEST_F(HTTPDownloaderTest, APartThatDoesNotContinueTheFileIsRefused)
{
    struct Case
    {
        const char* name;
        std::string contentRange;  // of a 206 answer to "bytes=1000-"
    } cases[] = {
        {"part from the start", "bytes 0-1499/1500"},
        {"part from further on", "bytes 1200-1499/1500"},
        {"no Content-Range at all", ""},
        {"unreadable Content-Range", "bytes 1000-x/1500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route captures the case by reference and is replaced on every pass, so each pass
        // answers with its own Content-Range.
        server.route("/v", [&c](const TestRequest&, TestResponse& r) {
            r.status = 206;
            r.body = std::string(500, 'z');
            if (!c.contentRange.empty())
                r.setHeader("Content-Range", c.contentRange);
        });
        // 1000 bytes exist, so the request asks for "bytes=1000-". Each answer either starts
        // elsewhere, has no range, or has an unreadable one. Each must fail with an error naming
        // byte 1000 and leave the file untouched.
        writeWholeFile(target, patternBytes(0, 1000));
        EXPECT_FALSE(fetch("/v", true));
        EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 1000)) << "the file is left as it was";
        EXPECT_EQ(events.count(DownloadEvent::Done), 0u);
        auto errors = events.of(DownloadEvent::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].errorType, detHTTPError);
        EXPECT_NE(errors[0].errorText.find("instead of byte 1000"), std::string::npos) << errors[0].errorText;
    }
}

TEST_F(HTTPDownloaderTest, EveryBlockIsInTheFileBeforeItIsReported)
{
    // The transfer stalls after some bytes: by then they are all in the file, and every
    // progress report counts only bytes the file holds.
    constexpr int64_t kSent = 3'000'001;
    server.route("/v", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 8'000'000;
        r.stallAfter = kSent;
    });
    std::atomic<int64_t> mismatches{0}, lastRead{0};
    // On every progress event the handler compares the file's current size with the reported byte
    // count. Any difference means a block was reported before it reached the file.
    d.SetOnProgressEvent([&](void*, const std::string&, int64_t, int64_t BytesRead, int64_t, int64_t, uint8_t, float,
                             TStream*) {
        if (test::readWholeFile(target).size() != static_cast<size_t>(BytesRead))
            ++mismatches;
        lastRead = BytesRead;
    });
    d.SetURL(server.url("/v"));
    // The download runs on its own thread because the stalled body would block. This thread polls
    // for at most 20 s until the last report reaches kSent.
    std::thread transfer([&] { d.DownloadBinary(false); });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (lastRead < kSent && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // By the time the last block is reported, the file already holds all kSent bytes.
    EXPECT_EQ(readWholeFile(target).size(), static_cast<size_t>(kSent));
    // Aborting from another thread ends the read that is blocked in the stall, so the join below
    // returns.
    d.AbortDownload();
    transfer.join();
    EXPECT_EQ(lastRead, kSent);
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, kSent));
}

TEST_F(HTTPDownloaderTest, ASymbolicLinkIsNeverFollowed)
{
    server.servePattern("/v", 1000, true);
    const std::string victim = folder.file("victim");
    writeWholeFile(victim, "keep me");
    // The target name is a symbolic link to another file.
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    // Opening the target fails with EFOpenError, and the linked file keeps its content.
    EXPECT_THROW(fetch("/v", false), EFOpenError);
    EXPECT_EQ(readWholeFile(victim), "keep me");
}

TEST_F(HTTPDownloaderTest, ResumedPartReportsThePartsPercentages)
{
    // 100-byte trickles every 20 ms, so several progress events arrive while the last 500 bytes
    // are read.
    server.route("/v", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 1500;
        r.ranges = true;
        r.trickleBytes = 100;
        r.trickleDelay = 20ms;
        r.setHeader("Content-Type", "video/x-flv");
    });
    // 1000 of the 1500 bytes are already present.
    writeWholeFile(target, patternBytes(0, 1000));
    ASSERT_TRUE(fetch("/v", true));
    auto progress = events.of(DownloadEvent::Progress);
    expectProgressConsistent(progress, 1500);
    EXPECT_GE(progress.size(), 2u);
    // Percentages are of the whole 1500 and counts run from the file start. Every count is above
    // 1000 and every percentage is at least 67.
    for (auto& p : progress) {
        EXPECT_GE(p.percent, 67);
        EXPECT_GT(p.bytesRead, 1000);
    }
    // The done event reports only the 500 bytes this transfer added.
    EXPECT_EQ(events.of(DownloadEvent::Done).at(0).fileSize, 500);
}

TEST_F(HTTPDownloaderTest, ResumeAfterADroppedConnectionGivesTheSameBytes)
{
    // 3000017 bytes, so no transfer ends on a round boundary.
    const int64_t size = 3 * 1000 * 1000 + 17;
    std::atomic<int> calls{0};
    server.route("/v", [&](const TestRequest&, TestResponse& r) {
        r.patternSize = size;
        r.ranges = true;
        int n = ++calls;
        // The first call drops after 1234567 bytes, the second after 1 byte, and the third sends
        // the rest in full.
        if (n == 1)
            r.dropAfter = 1234567;
        else if (n == 2)
            r.dropAfter = 1;
    });
    EXPECT_FALSE(fetch("/v", false));
    EXPECT_EQ(events.of(DownloadEvent::Error).size(), 1u);
    EXPECT_EQ(events.count(DownloadEvent::Done), 0u);
    // The part received before the drop stays in the file.
    EXPECT_EQ(readWholeFile(target).size(), 1234567u);
    EXPECT_FALSE(fetch("/v", true));
    // The second resume adds exactly the one byte sent before its drop.
    EXPECT_EQ(readWholeFile(target).size(), 1234568u);
    EXPECT_TRUE(fetch("/v", true));
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, size));
    // The done event reports only this last transfer: 3000017 - 1234568 = 1765449 bytes.
    EXPECT_EQ(events.of(DownloadEvent::Done).at(0).fileSize, size - 1234568);
}

TEST_F(HTTPDownloaderTest, FailedRequestsReportOnceAndKeepBodiesOutOfTheFile)
{
    server.fail("/404", 404, "<html>ERROR PAGE 404</html>");
    server.fail("/403", 403, "<html>ERROR PAGE 403</html>");
    server.fail("/500", 500, "<html>ERROR PAGE 500</html>");
    // Redirects to itself without end; the test expects this to fail with status 302 and "edirect"
    // in the text.
    server.redirect("/loop", "/loop");
    // Redirects to a local file URL, which must fail and leave the target as it was.
    server.redirect("/tofile", "file://" + target);
    server.redirect("/moved", "/final", 301);
    server.serve("/final", "final body", "video/x-flv");
    int closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    struct Case
    {
        std::string url;
        bool resume;
        bool result;
        std::string events;
        std::string text;  // a part of the error text
        std::string content;
    } cases[] = {
        {server.url("/404"), false, false, "http:404", "HTTP/1.1 404 Not Found", ""},
        {server.url("/404"), true, false, "http:404", "HTTP/1.1 404 Not Found", "kept"},
        {server.url("/403"), true, false, "http:403", "HTTP/1.1 403 Forbidden", "kept"},
        {server.url("/500"), true, false, "http:500", "HTTP/1.1 500", "kept"},
        {server.url("/loop"), true, false, "http:302", "edirect", "kept"},
        {server.url("/tofile"), true, false, "http:0", "file", "kept"},
        {"file://" + target, true, false, "http:0", "file", "kept"},
        {server.url("/moved"), false, true, "P D", "", "final body"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", true, false,
         "connection:" + std::to_string(ECONNREFUSED), "onnect", "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each case starts from the file "kept". A failed resume leaves it, a failed fresh
        // download leaves it empty (the first case), and no error page body is ever written to it.
        writeWholeFile(target, "kept");
        events.clear();
        d.SetURL(c.url);
        EXPECT_EQ(d.DownloadBinary(c.resume), c.result);
        EXPECT_EQ(events.summary(), c.events);
        for (auto& e : events.of(DownloadEvent::Error))
            EXPECT_NE(e.errorText.find(c.text), std::string::npos) << e.errorText;
        EXPECT_EQ(readWholeFile(target), c.content);
        EXPECT_FALSE(d.GetIsBusy());
    }
}

TEST_F(HTTPDownloaderTest, CookiesLastAcrossRequestsCopyAndClear)
{
    server.route("/login", [](const TestRequest&, TestResponse& r) {
        // The login response sets a cookie that later requests must send back.
        r.headers.emplace_back("Set-Cookie", "sid=s3cr3t; Path=/");
        r.body = "welcome";
    });
    server.route("/echo", [](const TestRequest& q, TestResponse& r) { r.body = q.header("Cookie"); });
    TDownloadedLines lines;
    d.SetURL(server.url("/login"));
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    d.SetURL(server.url("/echo"));
    // The echo route answers with the Cookie header it received, so the lines show the cookie was
    // sent back.
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{"sid=s3cr3t"});

    THTTPDownloader video;
    // A second downloader receives a copy of the cookies. The lines below show that clearing the
    // original leaves the copy intact.
    d.CopyCookies(video);
    video.SetURL(server.url("/echo"));
    ASSERT_TRUE(video.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{"sid=s3cr3t"});

    d.Clear();
    ASSERT_TRUE(d.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{});
    ASSERT_TRUE(video.DownloadAsTStrings(lines, -1));  // the copy is independent
    EXPECT_EQ(lines, TDownloadedLines{"sid=s3cr3t"});
}

TEST_F(HTTPDownloaderTest, TextDecodingFollowsCodePageCharsetUtf8ThenFallback)
{
    // codePage -1 means none is given. The cases expect this order: an explicit code page, then
    // the response charset, then UTF-8 when the bytes are valid UTF-8, then code page 1252. Line
    // breaks may be CRLF, LF or CR, a leading UTF-8 BOM is dropped, and empty lines in the middle
    // are kept.
    struct Case
    {
        std::string bytes;
        std::string contentType;
        int codePage;
        TDownloadedLines lines;
    } cases[] = {
        {"\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0", "text/html", 1251, {"Привет", "мир"}},
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "text/html; charset=koi8-r", -1, {"Привет"}},
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "text/html; charset=koi8-r", 1251, {"рТЙЧЕФ"}},  // code page first
        {"caf\xC3\xA9\nline2\n", "text/html", -1, {"café", "line2"}},
        {"caf\xE9\rx", "text/html", -1, {"café", "x"}},                            // not UTF-8: 1252
        {"caf\xE9", "text/html; charset=utf-8", 65001, {"café"}},                  // both reject it
        {"caf\xE9", "text/html; charset=iso-8859-1", 65001, {"café"}},             // UTF-8 rejects
        {"caf\xE9", "text/html; charset=no-such-set", -1, {"café"}},
        {"\xEF\xBB\xBFwith bom\r\n\r\nend", "text/plain", -1, {"with bom", "", "end"}},
        {"", "text/html", -1, {}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const std::string path = "/t" + std::to_string(i++);
        server.serve(path, c.bytes, c.contentType);
        d.SetURL(server.url(path));
        // Starts non-empty, so each case also shows that the list is replaced rather than appended
        // to.
        TDownloadedLines lines{"stale"};
        EXPECT_TRUE(d.DownloadAsTStrings(lines, c.codePage));
        EXPECT_EQ(lines, c.lines);
    }
    TDownloadedLines lines;
    // An unknown code page number throws instead of falling back.
    EXPECT_THROW(d.DownloadAsTStrings(lines, 4242), EDownloaderError);

    server.fail("/missing", 404, "not for the list");
    d.SetURL(server.url("/missing"));
    lines = {"stale"};
    EXPECT_FALSE(d.DownloadAsTStrings(lines, -1));
    // A failed request empties the list rather than leaving the old lines in it.
    EXPECT_EQ(lines, TDownloadedLines{});
    EXPECT_EQ(events.summary(), "http:404");  // text downloads raise no progress or done
}

TEST_F(HTTPDownloaderTest, MemoryDownloadsAreExactAndLimitedTo32MiB)
{
    server.servePattern("/small", 1 << 20, false);
    // One byte over 32 MiB, the smallest body that exceeds the limit.
    server.servePattern("/huge", (int64_t(32) << 20) + 1, false);
    std::unique_ptr<TMemoryStream> stream;
    d.SetURL(server.url("/small"));
    ASSERT_TRUE(d.DownloadAsMemoryStream(stream));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->DataString() == patternBytes(0, 1 << 20));
    // A memory download raises neither progress nor done events.
    EXPECT_EQ(events.summary(), "");

    d.SetURL(server.url("/huge"));
    EXPECT_FALSE(d.DownloadAsMemoryStream(stream));
    EXPECT_EQ(events.summary(), "http:0");
    // Failing over the limit raises one http-type error with code 0, whose text names the 32 MiB
    // limit.
    EXPECT_NE(events.all().at(0).errorText.find("32 MiB"), std::string::npos);
}

TEST_F(HTTPDownloaderTest, AbortInAStalledBodyEndsWithinASecond)
{
    server.route("/stall", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 1 << 20;
        r.stallAfter = 5000;
        r.setHeader("Content-Type", "video/x-flv");
    });
    std::atomic<bool> sawProgress{false};
    // Accepts any arguments; it only records that progress has started.
    d.SetOnProgressEvent([&](auto...) { sawProgress = true; });
    std::chrono::steady_clock::time_point abortedAt;
    // Waits for the first progress, then 200 ms more, so the abort lands while the body is stalled
    // after 5000 bytes.
    std::thread aborter([&] {
        while (!sawProgress)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        abortedAt = std::chrono::steady_clock::now();
        d.AbortDownload();
    });
    const bool result = fetch("/stall", false);
    const auto end = std::chrono::steady_clock::now();
    aborter.join();
    EXPECT_FALSE(result);
    // Measured from the abort call, not from the start, so the time spent before the stall does
    // not count.
    EXPECT_LT(end - abortedAt, 1s);
    EXPECT_EQ(events.summary(), "abort http:0");
    // An abort is reported with an empty error text.
    EXPECT_EQ(events.all().at(0).errorText, "");

    // An aborted downloader stays aborted until Clear.
    server.serve("/page", "text");
    TDownloadedLines lines;
    d.SetURL(server.url("/page"));
    // The new request fails at once without reaching a result, even though it is a different URL.
    EXPECT_FALSE(d.DownloadAsTStrings(lines, -1));
    d.Clear();
    EXPECT_TRUE(d.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{"text"});
}

TEST_F(HTTPDownloaderTest, StalledTransferTimesOutAndResumesLater)
{
    std::atomic<int> calls{0};
    server.route("/v", [&](const TestRequest&, TestResponse& r) {
        r.patternSize = 200000;
        r.ranges = true;
        // Only the first call stalls, after 70000 bytes; the second serves the range normally.
        if (++calls == 1)
            r.stallAfter = 70000;
    });
    // With a 1 s stall limit, the first fetch reports progress and then a connection error with
    // ETIMEDOUT.
    d.Client().setStallTimeoutSec(1);
    EXPECT_FALSE(fetch("/v", false));
    EXPECT_EQ(events.summary(), "P connection:" + std::to_string(ETIMEDOUT));
    // The resume picks up after the 70000 bytes already in the file and completes it.
    EXPECT_TRUE(fetch("/v", true));
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 200000));
}

TEST_F(HTTPDownloaderTest, HeadersThatDripAreAConnectionErrorAndTheDownloadResumesLater)
{
    std::atomic<int> calls{0};
    server.route("/v", [&](const TestRequest&, TestResponse& r) {
        r.patternSize = 200000;
        r.ranges = true;
        const int call = ++calls;
        // The first call drops after 70000 bytes, so the file holds a part. The second sends its
        // headers slowly, 50 ms per step, so they take longer than the 400 ms header limit. The
        // third answers normally.
        if (call == 1)
            r.dropAfter = 70000;
        else if (call == 2)
            r.headerDrip = std::chrono::milliseconds(50);
    });
    d.Client().setHeaderTimeoutMs(400);
    d.Client().setTotalTimeoutMs(20000);  // so that the test ends also where the header limit fails
    EXPECT_FALSE(fetch("/v", false));
    ASSERT_EQ(readWholeFile(target).size(), 70000u);
    EXPECT_FALSE(fetch("/v", true));
    // No progress event is raised, because the headers never finished arriving.
    EXPECT_EQ(events.summary(), "connection:" + std::to_string(ETIMEDOUT));
    ASSERT_EQ(events.count(DownloadEvent::Error), 1u);
    EXPECT_NE(events.of(DownloadEvent::Error)[0].errorText.find("headers"), std::string::npos);
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 70000)) << "the part stays for the resume";
    EXPECT_TRUE(fetch("/v", true));
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 200000));
    // Exactly three requests: the dropped one, the one whose headers timed out, and the one that
    // finished.
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(HTTPDownloaderTest, PauseHoldsTheTransferAndResumeLosesNothing)
{
    server.route("/v", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 400000;
        r.trickleBytes = 20000;
        r.trickleDelay = 5ms;
    });
    std::atomic<int> progressCount{0};
    std::atomic<bool> busySeen{false};
    std::atomic<int64_t> lastElapsed{0};
    d.SetOnProgressEvent([&](void*, const std::string&, int64_t, int64_t, int64_t elapsed, int64_t, uint8_t, float,
                             TStream*) {
        // Read from inside the callback, where the transfer is still under way and must report
        // busy.
        busySeen = d.GetIsBusy();
        lastElapsed = elapsed;
        ++progressCount;
    });
    std::thread controller([&] {
        // Waits for two progress events before pausing, so the pause falls in the middle of the
        // body.
        while (progressCount < 2)
            std::this_thread::sleep_for(1ms);
        d.Pause();
        // The 50 ms lets any report already in flight arrive before the count is frozen.
        std::this_thread::sleep_for(50ms);
        const int frozen = progressCount;
        // Longer than a second, so the elapsed time passed to the last progress event must have
        // reached at least 1.
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(progressCount, frozen);  // nothing moves while paused
        d.Resume();
    });
    EXPECT_TRUE(fetch("/v", false));
    controller.join();
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 400000));
    EXPECT_TRUE(busySeen);
    EXPECT_GE(lastElapsed, 1);  // the pause counts as elapsed time
    EXPECT_FALSE(d.GetIsBusy());
}

TEST_F(HTTPDownloaderTest, UnknownLengthDownloadsWithoutProgress)
{
    // A chunked response has no Content-Length, so no total is known.
    server.route("/live", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 300000;
        r.chunked = true;
        r.chunkSize = 4096;
    });
    ASSERT_TRUE(fetch("/live", false));
    // Without a known total no progress is raised, only the done event with the 300000 bytes
    // written.
    EXPECT_EQ(events.summary(), "D");
    EXPECT_EQ(events.all().at(0).fileSize, 300000);
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 300000));
}

TEST_F(HTTPDownloaderTest, UnofferedOperationsAndTheStatusProbe)
{
    // The plain Download call and the cache are not offered. Only SetUseCache(false) is accepted.
    EXPECT_THROW(d.Download(), EDownloaderError);
    EXPECT_THROW(d.SetUseCache(true), EDownloaderError);
    EXPECT_NO_THROW(d.SetUseCache(false));
    EXPECT_FALSE(d.GetUseCache());
    EXPECT_FALSE(d.GetIsPauseAllowed());
    server.fail("/gone", 404, "x");
    server.serve("/ok", "x");
    // The probe returns the status code as text and uses a HEAD request, as the recorded method
    // shows.
    EXPECT_EQ(d.GetURLResponseCode(server.url("/ok")), "200");
    EXPECT_EQ(d.GetURLResponseCode(server.url("/gone")), "404");
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
    // An unsupported scheme still yields a non-empty result rather than an empty string.
    EXPECT_FALSE(d.GetURLResponseCode("ftp://127.0.0.1/").empty());
    TDownloadedLines lines;
    d.SetURL(server.url("/ok"));
    EXPECT_TRUE(d.DownloadAsTStrings(lines, -1));  // a GET with its body again
    EXPECT_EQ(lines, TDownloadedLines{"x"});

    d.SetFilename(folder.file("no/such/folder/file"));
    d.SetURL(server.url("/ok"));
    // A target in a missing folder throws EFOpenError from DownloadBinary.
    EXPECT_THROW(d.DownloadBinary(false), EFOpenError);
}

TEST_F(HTTPDownloaderTest, AFileWithASecondNameIsNeverWrittenWhateverTheServerAnswers)
{
    // The finished download has become the user's file under a second name.
    server.servePattern("/whole", 2'000'000, false);  // ignores Range: the whole body again
    server.servePattern("/ranged", 2'000'000, true);
    writeWholeFile(target, patternBytes(0, 1'000'000));
    const std::string output = folder.file("Finished video.mp4");
    // A hard link gives the target a second name, the way a finished download may have become the
    // user's file.
    ASSERT_EQ(::link(target.c_str(), output.c_str()), 0);
    for (const char* path : {"/whole", "/ranged"}) {
        for (bool resume : {true, false}) {
            SCOPED_TRACE(std::string(path) + (resume ? " resumed" : " afresh"));
            // Both servers and both modes throw before any write. The file under its second name
            // keeps its 1000000 bytes, and the server gets no request at all.
            EXPECT_THROW(fetch(path, resume), EFOpenError);
            EXPECT_TRUE(readWholeFile(output) == patternBytes(0, 1'000'000));
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// A download cut off after its first bytes, then resumed after the server's file may have
// changed: what the first answer said (kept with the item) decides what the resume sends, and
// a changed file is fetched again from byte 0 rather than joined to the old one's start.
TEST_F(HTTPDownloaderTest, AResumeChecksThatTheServerStillHasTheSameFile)
{
    const std::string oldFile = patternBytes(0, 600'000);
    // The same length as the old file but a different pattern offset, so only the validators or
    // the bytes can tell them apart.
    const std::string sameSize = patternBytes(7, 600'000);  // other bytes, the same length
    const std::string longer = patternBytes(7, 900'000);
    const std::string kOld = "Mon, 01 Jan 2024 00:00:00 GMT";
    const std::string kNew = "Tue, 02 Jan 2024 00:00:00 GMT";
    const std::string kLater = "Wed, 03 Jan 2024 00:00:00 GMT";
    // The first answer always drops after 250000 bytes, so every case resumes from there.
    constexpr int64_t kCut = 250'000;
    struct Side
    {
        Side(std::string Body, std::string ETag = "", std::string LastModified = "", std::string Date = "")
            : body(std::move(Body)), etag(std::move(ETag)), lastModified(std::move(LastModified)), date(std::move(Date))
        {
        }
        std::string body, etag, lastModified, date;
    };
    struct Case
    {
        const char* why;
        Side first, second;
        bool ifRangeHonoured;  // the server answers a failed If-Range with the whole file
        bool keep;             // the first answer was kept (false: a list from before)
        std::string ifRange;   // what the resume sends; "" for none
        std::string result;    // the file at the end
    } cases[] = {
        {"a strong ETag, the same file: the rest is added", {oldFile, "\"v1\""}, {oldFile, "\"v1\""}, true, true,
         "\"v1\"", oldFile},
        {"a strong ETag, a changed file: the server sends it whole", {oldFile, "\"v1\""}, {sameSize, "\"v2\""}, true,
         true, "\"v1\"", sameSize},
        {"a part of another version from a server that ignores If-Range", {oldFile, "\"v1\""},
         {sameSize, "\"v2\""}, false, true, "\"v1\"", sameSize},
        {"Last-Modified a day before the answer is strong", {oldFile, "", kOld, kLater}, {sameSize, "", kNew, kLater},
         true, true, kOld, sameSize},
        {"Last-Modified within the answer's own minute is weak", {oldFile, "", kOld, kOld}, {oldFile, "", kOld, kOld},
         true, true, "", oldFile},
        {"a weak ETag is never sent, nor the date beside it", {oldFile, "W/\"v1\"", kOld, kLater},
         {oldFile, "W/\"v1\"", kOld, kLater}, true, true, "", oldFile},
        {"a weak ETag, then another of the same size: started again", {oldFile, "W/\"v1\""},
         {sameSize, "W/\"v2\""}, true, true, "", sameSize},
        {"a weak ETag beside a strong date, then another ETag: started again", {oldFile, "W/\"v1\"", kOld, kLater},
         {sameSize, "W/\"v2\"", kOld, kLater}, true, true, "", sameSize},
        {"a recent Last-Modified, then another date: started again", {oldFile, "", kOld, kOld},
         {sameSize, "", kNew, kNew}, true, true, "", sameSize},
        {"a changed total size, no validator", {oldFile}, {longer}, false, true, "", longer},
        {"a changed total size behind an unchanged ETag", {oldFile, "\"v1\""}, {longer, "\"v1\""}, false, true,
         "\"v1\"", longer},
        {"nothing kept: resumed as before, unchecked", {oldFile, "\"v1\""}, {oldFile, "\"v1\""}, true, false, "",
         oldFile},
        // A part without the validator the first answer had cannot show the file is the same.
        {"a strong ETag, then a part with none from a server that ignores If-Range", {oldFile, "\"v1\""},
         {sameSize}, false, true, "\"v1\"", sameSize},
        {"a strong date, then a part with none from a server that ignores If-Range", {oldFile, "", kOld, kLater},
         {sameSize, "", "", kLater}, false, true, kOld, sameSize},
        {"a weak ETag, then a part with none", {oldFile, "W/\"v1\""}, {sameSize}, true, true, "", sameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Side* side = &c.first;
        // The route serves whichever side is current. It honours Range unless the request carries
        // an If-Range that differs from the current validator (ETag, else Last-Modified). When
        // ifRangeHonoured is false it honours every Range.
        server.route("/changing", [&side, &c](const TestRequest& q, TestResponse& r) {
            r.body = side->body;
            r.setHeader("Content-Type", "video/mp4");
            if (!side->etag.empty()) r.setHeader("ETag", side->etag);
            if (!side->lastModified.empty()) r.setHeader("Last-Modified", side->lastModified);
            if (!side->date.empty()) r.setHeader("Date", side->date);
            const std::string asked = q.header("If-Range");
            const std::string current = side->etag.empty() ? side->lastModified : side->etag;
            // With ranges false the server answers 200 with the whole body, as a failed If-Range
            // should.
            r.ranges = asked.empty() || !c.ifRangeHonoured || asked == current;
            // Only the first side drops, leaving the 250000-byte part for the resume.
            if (side == &c.first) r.dropAfter = kCut;
        });
        std::remove(target.c_str());
        // Clears any first answer left from the previous case, so the first fetch starts with
        // nothing kept.
        d.SetFirstAnswer({});
        TFirstAnswer kept;
        // Captures the record the downloader makes of the first response, which the resume later
        // receives back.
        d.SetOnFirstAnswer([&kept](void*, const TFirstAnswer& a) { kept = a; });
        EXPECT_FALSE(fetch("/changing", false));
        ASSERT_EQ(readWholeFile(target), c.first.body.substr(0, kCut));
        EXPECT_EQ(kept.TotalSize, static_cast<int64_t>(c.first.body.size()));
        EXPECT_EQ(kept.ContentType, "video/mp4");
        EXPECT_EQ(kept.ETag, c.first.etag) << "kept also where too weak for If-Range";
        EXPECT_EQ(kept.LastModified, c.first.lastModified);

        side = &c.second;
        server.clearRequests();
        // Hands back the captured record, or an empty one to stand for a list written before
        // records were kept.
        d.SetFirstAnswer(c.keep ? kept : TFirstAnswer{});
        kept = {};
        EXPECT_TRUE(fetch("/changing", true));
        EXPECT_TRUE(readWholeFile(target) == c.result) << "size " << readWholeFile(target).size();
        const auto requests = server.requestsFor("/changing");
        ASSERT_FALSE(requests.empty());
        // Every resume first asks for "bytes=250000-".
        EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kCut) + "-");
        // Example: "a strong ETag, a changed file" sends the first ETag as If-Range. The server
        // holds another version, answers 200 with all 600000 bytes, and the file becomes that
        // version.
        EXPECT_EQ(requests[0].header("If-Range"), c.ifRange);
        // After a restart from byte 0, or a resume with nothing kept, the callback reports the new
        // answer with its total size.
        if (c.result != oldFile || !c.keep) {
            // Started again from byte 0, or resumed with nothing kept: the new answer is what
            // the item keeps now.
            EXPECT_EQ(kept.TotalSize, static_cast<int64_t>(c.result.size()));
        }
        // When a part does not prove to be the same file, the downloader asks again from byte 0.
        // That later request carries neither Range nor If-Range.
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_FALSE(requests[i].hasHeader("Range")) << "the second request starts at byte 0";
            EXPECT_FALSE(requests[i].hasHeader("If-Range"));
        }
        // Removes the handler that refers to this case's local record before the next case
        // replaces the record.
        d.SetOnFirstAnswer(nullptr);
    }
}

// A resumed file that turns out whole: the server's refusal (416) says nothing of the file's
// type, which comes from the first answer, else from the server's answer to a HEAD request.
TEST_F(HTTPDownloaderTest, AFileFoundWholeKeepsTheTypeOfItsFirstAnswer)
{
    server.route("/whole.bin", [](const TestRequest& q, TestResponse& r) {
        r.patternSize = 500'000;
        r.ranges = true;
        // A ranged request gets a different content type than a plain one, so the test can see
        // where the done event's type came from.
        r.setHeader("Content-Type", q.hasHeader("Range") ? "text/html" : "video/mp4");
    });
    // The file already holds the whole resource, so the resume is answered with 416.
    writeWholeFile(target, patternBytes(0, 500'000));
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the first answer was kept" : "nothing was kept");
        TFirstAnswer answer;
        if (kept) answer = {"", 500'000, "video/webm", "", ""};
        d.SetFirstAnswer(answer);
        server.clearRequests();
        EXPECT_TRUE(fetch("/whole.bin", true));
        ASSERT_EQ(events.count(DownloadEvent::Done), 1u);
        EXPECT_EQ(events.of(DownloadEvent::Done)[0].contentType, kept ? "video/webm" : "video/mp4");
        // With a record kept, only the ranged request is made and its type comes from the record.
        // Without one, a second request (the HEAD) supplies the type.
        EXPECT_EQ(server.requestsFor("/whole.bin").size(), kept ? 1u : 2u);
        EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 500'000));
    }
    d.SetFirstAnswer({});
}

TEST_F(HTTPDownloaderTest, AnExceptionFromAnEventHandlerLeavesTheDownload)
{
    server.servePattern("/v", 10 << 20, true);
    // The handler throws on the first progress report; the exception must leave DownloadBinary and
    // reach the caller.
    d.SetOnProgressEvent([](auto...) { throw std::runtime_error("listener failed"); });
    EXPECT_THROW(fetch("/v", false), std::runtime_error);
    // The downloader is no longer busy after the exception and can start again.
    EXPECT_FALSE(d.GetIsBusy());
    const std::string kept = readWholeFile(target);
    EXPECT_GT(kept.size(), 0u);  // what arrived stays for a resume
    // The bytes written before the exception match the pattern, so the resume below can continue
    // after them.
    EXPECT_TRUE(kept == patternBytes(0, kept.size()));
    d.SetOnProgressEvent(nullptr);
    EXPECT_TRUE(fetch("/v", true));
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 10 << 20));
}

// What the server sends must continue the file exactly and reach the resource's end. Anything
// else ends as an error, never as a corrupted or cut file reported done; the file keeps only
// bytes that belong where they are, for a later resume.
TEST_F(HTTPDownloaderTest, OnlyPartsThatContinueTheFileWholeAreDone)
{
    const auto P = [](int64_t offset, size_t count) { return patternBytes(offset, count); };
    struct Case
    {
        const char* why;
        std::string existing;  // file content before the download
        bool resume;
        int status;
        std::string contentRange;  // empty: none
        std::string body;
        int64_t dropAfter;  // the connection closes after this many bytes of the body; -1 never
        bool result;
        std::string finalContent;
    } cases[] = {
        {"a part from the offset asked for", P(0, 1000), true, 206, "bytes 1000-1499/1500", P(1000, 500), -1, true,
         P(0, 1500)},
        {"a part from another offset", P(0, 1000), true, 206, "bytes 0-1499/1500", P(0, 1500), -1, false, P(0, 1000)},
        {"a part without its range", P(0, 1000), true, 206, "", P(1000, 500), -1, false, P(0, 1000)},
        {"a part to a request without a range", "", false, 206, "bytes 0-499/1500", P(0, 500), -1, false, ""},
        {"a part that stops before the end", P(0, 1000), true, 206, "bytes 1000-1199/1500", P(1000, 200), -1, false,
         P(0, 1200)},
        {"a part shorter than its length", P(0, 1000), true, 206, "bytes 1000-1499/1500", P(1000, 500), 200, false,
         P(0, 1200)},
        {"a body shorter than its length", "", false, 200, "", P(0, 1500), 700, false, P(0, 700)},
    };
    // Example, "a part that stops before the end": 1000 bytes plus the 200 bytes of "bytes
    // 1000-1199/1500" give 1200 bytes. The file keeps them, but the download fails because it
    // never reaches byte 1500.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Captures the case by reference and replaces the previous route on each pass.
        server.route("/part", [&c](const TestRequest&, TestResponse& r) {
            r.status = c.status;
            r.body = c.body;
            r.dropAfter = c.dropAfter;
            r.setHeader("Content-Type", "video/mp4");
            if (!c.contentRange.empty()) r.setHeader("Content-Range", c.contentRange);
        });
        // The file is rewritten for each case, so a case never sees the bytes left by the one
        // before it.
        writeWholeFile(target, c.existing);
        EXPECT_EQ(fetch("/part", c.resume), c.result);
        EXPECT_EQ(events.count(DownloadEvent::Done), c.result ? 1u : 0u);
        EXPECT_EQ(events.count(DownloadEvent::Error), c.result ? 0u : 1u);
        EXPECT_TRUE(readWholeFile(target) == c.finalContent) << readWholeFile(target).size();
        EXPECT_FALSE(d.GetIsBusy());
    }
}

// A disk that fills up: the download ends as an error that says why, never as a success, and
// the bytes written before stay in the file for a later resume.
TEST_F(HTTPDownloaderTest, AFullDiskIsAnErrorAndKeepsThePartForResume)
{
    server.servePattern("/v", 3 << 20, true);
    // An empty file, so the first fetch asks for no range and starts at byte 0.
    writeWholeFile(target, "");
    bool result;
    {
        // The limit lasts only for this block and caps the file at 1 MiB, so writes past it fail
        // as on a full disk.
        test::FileSizeLimit full(1 << 20);
        result = fetch("/v", true);
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(events.count(DownloadEvent::Done), 0u);
    auto errors = events.of(DownloadEvent::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorType, detHTTPError);
    // The error is of the http kind, and its text says the write failed.
    EXPECT_NE(errors[0].errorText.find("Cannot write"), std::string::npos) << errors[0].errorText;
    const std::string part = readWholeFile(target);
    EXPECT_GT(part.size(), 0u);
    // The part stays within the limit and matches the pattern from byte 0.
    EXPECT_LE(part.size(), 1u << 20);
    EXPECT_TRUE(part == patternBytes(0, part.size()));
    // Once there is room again, the download resumes after the part and completes.
    EXPECT_TRUE(fetch("/v", true));
    EXPECT_TRUE(readWholeFile(target) == patternBytes(0, 3 << 20));
}

// A temporary file that is a link, or not a regular file of this user, is never written: a
// list from elsewhere cannot make a resumed download append to a file it points to.
TEST_F(HTTPDownloaderTest, TargetsThatAreLinksOrNotRegularFilesAreNeverWritten)
{
    server.servePattern("/v", 1500, true);
    const std::string outside = folder.file("outside.mp4");
    writeWholeFile(outside, "not ours");
    struct Case
    {
        const char* why;
        // Each case creates a different kind of non-regular file at the target's name.
        std::function<void()> make;
    } cases[] = {
        {"a link to a file elsewhere", [&] { ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0); }},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink(folder.file("none").c_str(), target.c_str()), 0); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::remove(target.c_str());
        c.make();
        // Both modes throw EFOpenError, leave the outside file unchanged, and end not busy.
        for (bool resume : {true, false}) {
            EXPECT_THROW(fetch("/v", resume), EFOpenError);
            EXPECT_EQ(readWholeFile(outside), "not ours");
            EXPECT_FALSE(d.GetIsBusy());
        }
    }
    // The dangling link is not followed: nothing is created where it points.
    EXPECT_FALSE(std::filesystem::exists(folder.file("none")));
    // Every refusal happens before a request is sent.
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Proxy modes.

class HTTPDownloaderProxyTest : public HTTPDownloaderTest
{
protected:
    // The certificates are made once for the suite and shared by its tests.
    static void SetUpTestSuite() { certs_ = new test::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void useProxy(int mode, std::string user, std::string password)
    {
        // The proxy settings live in the global options that SetUp and TearDown reset.
        ChangeOptions([&](TOptionGlobals& o) {
            o.InetAccess = static_cast<uint8_t>(mode);
            o.ProxyHost = "127.0.0.1";
            o.ProxyPort = proxy.port();
            o.ProxyUsername = user;
            o.ProxyPassword = password;
            o.ProxyPasswordRead = true;
        });
        // Clears the downloader after the options change, before the next request is made.
        d.Clear();
    }
    static test::TestCertificates* certs_;
    TestHttpServer proxy;
};
test::TestCertificates* HTTPDownloaderProxyTest::certs_ = nullptr;

TEST_F(HTTPDownloaderProxyTest, ProxyModesAndCredentials)
{
    TestHttpServer tlsOrigin({certs_->serverCert(), certs_->serverKey()});
    tlsOrigin.serve("/secure", "over tls");
    // The proxy asks for Basic credentials whose password contains '@' and ':', which the encoded
    // header must carry unchanged.
    proxy.enableProxy("user", "p@ss:word");
    proxy.serve("/page", "via proxy");
    server.serve("/page", "direct");
    // The CA file lets the client verify the origin's certificate through the tunnel.
    d.Client().setCaFile(certs_->caFile());
    struct Case
    {
        const char* name;
        int mode;
        const char* user;
        const char* password;
        bool https;
        bool result;
        std::string line;
        std::string events;
    } cases[] = {
        {"http through the proxy", 2, "user", "p@ss:word", false, true, "via proxy", ""},
        {"https through a tunnel", 2, "user", "p@ss:word", true, true, "over tls", ""},
        {"wrong password", 2, "user", "nope", false, false, "", "http:407"},
        {"tunnel refused", 2, "", "", true, false, "", "http:407"},
        {"direct", 0, "", "", false, true, "direct", ""},
        {"other modes keep the last proxy", 1, "", "", false, true, "direct", ""},
    };
    // The proxy is also named in the environment. Direct mode must still send nothing to it, which
    // the empty request list for modes 0 and 1 checks.
    setenv("http_proxy", proxy.url("").c_str(), 1);   // direct mode must not use these
    setenv("HTTPS_PROXY", proxy.url("").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useProxy(c.mode, c.user, c.password);
        proxy.clearRequests();
        events.clear();
        d.SetURL(c.https ? tlsOrigin.url("/secure") : server.url("/page"));
        TDownloadedLines lines;
        EXPECT_EQ(d.DownloadAsTStrings(lines, -1), c.result);
        EXPECT_EQ(lines, c.result ? TDownloadedLines{c.line} : TDownloadedLines{});
        EXPECT_EQ(events.summary(), c.events);
        auto seen = proxy.requests();
        if (c.mode == 2) {
            ASSERT_FALSE(seen.empty());
            // For HTTPS the proxy sees a CONNECT for the tunnel. For plain HTTP it sees the GET
            // itself, sent to it as a proxy request.
            EXPECT_EQ(seen[0].method, c.https ? "CONNECT" : "GET");
            EXPECT_TRUE(c.https || seen[0].viaProxy);
            if (c.user[0]) {
                // The header is "Basic " followed by base64 of user, colon and password.
                EXPECT_EQ(seen[0].header("Proxy-Authorization"),
                          "Basic " + test::base64(std::string(c.user) + ":" + c.password));
            }
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
    // Removes the variables so they do not reach later tests.
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
}

TEST_F(HTTPDownloaderProxyTest, HttpsTrustsTheAuthorityGivenInTheDefaults)
{
    TestHttpServer tlsOrigin({certs_->serverCert(), certs_->serverKey()});
    tlsOrigin.serve("/page", "secure");
    // Saved so the defaults can be restored at the end.
    const HttpClient::Defaults saved = HttpClient::defaults();
    TDownloadedLines lines;
    {
        // Built with the defaults as saved, without the test CA, so the TLS download fails.
        THTTPDownloader plain;  // the system's store does not know the test authority
        plain.SetURL(tlsOrigin.url("/page"));
        EXPECT_FALSE(plain.DownloadAsTStrings(lines, -1));
    }
    // Downloaders built after this change get the test CA file from the defaults, and the download
    // succeeds.
    HttpClient::Defaults withCa = saved;
    withCa.caFile = certs_->caFile();
    HttpClient::setDefaults(withCa);
    THTTPDownloader trusting;
    trusting.SetURL(tlsOrigin.url("/page"));
    EXPECT_TRUE(trusting.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{"secure"});
    // Restores the saved defaults so later tests do not see the test CA.
    HttpClient::setDefaults(saved);
}

}  // namespace
}  // namespace reelwink
