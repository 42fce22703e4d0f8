// The fetch tool end to end: the test catalogue's plain site on the loopback server, the
// real resolver, jobs, copies and conversions, and a run killed and started again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileUtils.h"
#include "support/FFmpegMedia.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

const std::string kCatalogue = std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/catalogue/Services.xml";
const std::string kFetch = std::string(RW_BINARY_DIR) + "/bin/fetch";

// One run of the tool, its standard output and error gathered in a file.
class FetchRun
{
public:
    // NoTerminal: the run has no controlling terminal, as under a service manager.
    FetchRun(const std::vector<std::string>& args, const std::string& log, bool NoTerminal = false) : FLog(log)
    {
        FPid = fork();
        if (FPid == 0) {
            if (NoTerminal) setsid();
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(kFetch.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kFetch.c_str(), argv.data());
            _exit(127);
        }
    }
    ~FetchRun()
    {
        if (FPid > 0 && !FDone) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    // The exit status, or -1 when it did not end in time.
    int Wait(std::chrono::seconds timeout = 120s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FDone = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    void Signal(int number) { kill(FPid, number); }
    void Kill()
    {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FDone = true;
    }
    std::string Output() const { return test::ReadWholeFile(FLog); }

private:
    std::string FLog;
    pid_t FPid = -1;
    bool FDone = false;
};

// Waits until the downloader has put its first block of 4 MiB into the temporary folder.
bool WaitForPartialDownload(const std::string& temp)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& name : GetFilesListInFolder(temp))
            if (name.ends_with(".tmp") && test::FileSize(temp + "/" + name) >= (4 << 20)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class Fetch : public testing::Test
{
protected:
    void SetUp() override
    {
        out = home.Path("out");
        temp = home.Path("temp");
    }
    // A plain-site page for video ID whose title is Title; its video is /media/ID.mp4.
    void Page(const std::string& id, const std::string& title)
    {
        server.serve("/plain.test/page/" + id,
                     "<html><title>" + title + "</title><a href=" + id + ".mp4>x</a></html>");
    }
    std::string Address(const std::string& id) const { return server.url("/plain.test/watch?v=" + id + "&"); }
    std::vector<std::string> Args(std::vector<std::string> extra) const
    {
        std::vector<std::string> a{"--catalogue", kCatalogue, "--output", out, "--temp", temp};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    test::ScratchHome home;
    TestHttpServer server;
    std::string out, temp;
};

TEST_F(Fetch, DownloadsCopiesAndReportsEachAddress)
{
    Page("one", "First video");
    Page("two", "Second video");
    server.servePattern("/media/one.mp4", 1'500'000);
    server.servePattern("/media/two.mp4", 700'000);
    const std::string broken = server.url("/nosuchsite/x");

    FetchRun run(Args({"--jobs", "2", Address("one"), Address("two"), broken, Address("one")}), home.Path("log"));
    ASSERT_EQ(run.Wait(), 1) << run.Output();
    const std::string output = run.Output();
    EXPECT_NE(output.find(Address("one") + "\tDownloading"), std::string::npos) << output;
    EXPECT_NE(output.find(Address("one") + "\t100%"), std::string::npos) << output;
    const auto oks = Lines(output, "ok: ");
    ASSERT_EQ(oks.size(), 2u) << output;
    EXPECT_NE(std::find(oks.begin(), oks.end(), "ok: " + Address("one") + "\t" + out + "/First video.mp4"), oks.end());
    EXPECT_EQ(test::ReadWholeFile(out + "/First video.mp4"), test::patternBytes(0, 1'500'000));
    EXPECT_EQ(test::ReadWholeFile(out + "/Second video.mp4"), test::patternBytes(0, 700'000));
    // The result lines come in the order the addresses were given.
    const auto results = Lines(output, "");
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ(results[results.size() - 3].rfind("ok: " + Address("one") + "\t", 0), 0u) << output;
    EXPECT_EQ(results[results.size() - 2].rfind("ok: " + Address("two") + "\t", 0), 0u) << output;
    const auto errors = Lines(output, "error: " + broken + "\t");
    ASSERT_EQ(errors.size(), 1u) << output;
    EXPECT_GT(errors[0].size(), ("error: " + broken + "\t").size()) << "an error comes with its text";

    // Started again, finished addresses are not fetched again.
    server.clearRequests();
    FetchRun again(Args({Address("one")}), home.Path("log2"));
    ASSERT_EQ(again.Wait(), 0) << again.Output();
    EXPECT_TRUE(server.requestsFor("/media/one.mp4").empty());
    EXPECT_EQ(Lines(again.Output(), "ok: "), std::vector<std::string>{"ok: " + Address("one") + "\t" + out + "/First video.mp4"});
}

TEST_F(Fetch, ConvertsWithANamedFormat)
{
    Page("clip", "Converted clip");
    server.serve("/media/clip.mp4", test::ReadWholeFile(test::SharedClip("mp4")), "video/mp4");
    FetchRun run(Args({"--format", "avi", Address("clip")}), home.Path("log"));
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    const std::string file = out + "/Converted clip.avi";
    EXPECT_EQ(Lines(run.Output(), "ok: "), std::vector<std::string>{"ok: " + Address("clip") + "\t" + file});
    EXPECT_NE(run.Output().find("\tConverting"), std::string::npos);
    EXPECT_TRUE(test::DecodesCleanly(file));

    FetchRun bad(Args({"--format", "no-such-format", Address("clip")}), home.Path("log2"));
    EXPECT_EQ(bad.Wait(), 2);
}

TEST_F(Fetch, AKilledRunResumesFromItsTemporaryFile)
{
    constexpr int64_t kSize = 8'000'000;
    std::atomic<bool> stall{true};
    Page("big", "Big video");
    server.route("/media/big.mp4", [&stall](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
        if (stall.exchange(false)) r.stallAfter = 5'000'000;
    });

    {
        FetchRun first(Args({Address("big")}), home.Path("log"));
        ASSERT_TRUE(WaitForPartialDownload(temp)) << first.Output();
        first.Kill();
    }
    server.clearRequests();
    FetchRun second(Args({Address("big")}), home.Path("log2"));
    ASSERT_EQ(second.Wait(), 0) << second.Output();
    const auto requests = server.requestsFor("/media/big.mp4");
    ASSERT_EQ(requests.size(), 1u);
    const std::string range = requests[0].header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the second run resumes";
    EXPECT_GT(std::stoll(range.substr(6)), 0);
    EXPECT_EQ(test::ReadWholeFile(out + "/Big video.mp4"), test::patternBytes(0, kSize));
    // Nothing of the download is left in the temporary folder but the list.
    EXPECT_EQ(GetFilesListInFolder(temp), std::vector<std::string>{"fetch-list.xml"});
}

TEST_F(Fetch, ALogInWithoutATerminalFailsTheItemSayingWhy)
{
    const std::string address = server.url("/login.test/v1");
    FetchRun run(Args({address}), home.Path("log"), true);
    ASSERT_EQ(run.Wait(), 1) << run.Output();
    const auto errors = Lines(run.Output(), "error: " + address + "\t");
    ASSERT_EQ(errors.size(), 1u) << run.Output();
    EXPECT_NE(errors[0].find("no terminal"), std::string::npos) << errors[0];
    EXPECT_TRUE(server.requestsFor("/media/anonymous.mp4").empty()) << "it does not go on without the log-in";
}

TEST_F(Fetch, AQuitSignalStopsTheJobsAndKeepsTheListForAResume)
{
    constexpr int64_t kSize = 8'000'000;
    std::atomic<bool> stall{true};
    Page("big", "Big video");
    server.route("/media/big.mp4", [&stall](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
        if (stall.exchange(false)) r.stallAfter = 5'000'000;
    });
    FetchRun first(Args({Address("big")}), home.Path("log"));
    ASSERT_TRUE(WaitForPartialDownload(temp)) << first.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(30s), 128 + SIGTERM) << "ends at once, without waiting for the stalled download";
    const std::string list = test::ReadWholeFile(temp + "/fetch-list.xml");
    EXPECT_NE(list.find("Status=\"Terminating\""), std::string::npos) << list;
    EXPECT_NE(list.find("TempFilePath="), std::string::npos) << list;

    FetchRun second(Args({Address("big")}), home.Path("log2"));
    ASSERT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_EQ(test::ReadWholeFile(out + "/Big video.flv"), test::patternBytes(0, kSize));
}

}  // namespace
}  // namespace reelwink
