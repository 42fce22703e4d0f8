// The fetch tool end to end: the test catalogue's plain site on the loopback server, the
// real resolver, jobs, copies and conversions, and a run killed and started again.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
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
const std::string kResolve = std::string(RW_BINARY_DIR) + "/bin/resolve";
// What a temporary folder holds once every download of a run has finished: the list, and the
// file of the lock that keeps a second run out of the folder.
const std::vector<std::string> kListAndLock{".reelwink-fetch.lock", "fetch-list.xml"};

// One run of the tool, its standard output and error gathered in a file.
class FetchRun
{
public:
    // NoTerminal: the run has no controlling terminal, as under a service manager. Tool: another
    // console tool to run instead. Terminal: the run's controlling terminal and standard input
    // instead of the test's (NoTerminal true). OutputGone: its standard output is a pipe whose
    // reader has gone (a pager or tee ended by Ctrl-C).
    FetchRun(const std::vector<std::string>& args, const std::string& log, bool NoTerminal = false,
             const std::string& Tool = kFetch, const std::string& Terminal = {}, bool OutputGone = false)
        : FLog(log)
    {
        FPid = fork();
        if (FPid == 0) {
            if (NoTerminal) setsid();
            if (!Terminal.empty()) dup2(open(Terminal.c_str(), O_RDWR), 0);  // the first opened becomes the controlling one
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (int ends[2]; OutputGone && pipe(ends) == 0) {
                close(ends[0]);
                dup2(ends[1], 1);
                signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this test process ignores
            }
            std::vector<char*> argv{const_cast<char*>(Tool.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(Tool.c_str(), argv.data());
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
    pid_t Pid() const { return FPid; }
    // The exit status when the run has ended, else -1 at once.
    int Poll()
    {
        int status = 0;
        if (FDone || waitpid(FPid, &status, WNOHANG) != FPid) return -1;
        FDone = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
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

// What the tool prints never shows the user name and password typed into an address, nor a
// control character a page's title carries (a terminal would take it for a command).
TEST_F(Fetch, PrintedLinesShowNoUserInformationAndNoControlCharacters)
{
    Page("esc", "Red\x1b]0;owned\x07\x1b[31m title\x9b");
    server.servePattern("/media/esc.mp4", 300'000);
    // A server's own words reach the error line.
    Page("gone", "Gone");
    server.route("/media/gone.mp4", [](const TestRequest&, TestResponse& r) {
        r.status = 404;
        r.reason = "Not\x1b]0;owned\x07" "Found";
    });
    const auto withUser = [](const std::string& address) { return "http://eve:secret@" + address.substr(7); };
    const std::string broken = server.url("/nosuchsite/x");
    // ffmpeg's error quotes the stream's address as it was given.
    int closedPort = 0;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    const std::string stream = "tcp://127.0.0.1:" + std::to_string(closedPort) + "/clip.flv";
    const std::string streamWithUser = "tcp://eve:secret@" + stream.substr(6);
    FetchRun run(Args({withUser(Address("esc")), withUser(broken), withUser(Address("gone")), streamWithUser}),
                 home.Path("log"));
    ASSERT_EQ(run.Wait(), 1) << run.Output();
    const std::string output = run.Output();
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    EXPECT_EQ(output.find("eve@"), std::string::npos) << output;
    EXPECT_EQ(output.find("eve:"), std::string::npos) << output;
    for (const std::string& line : Lines(output, "")) {
        EXPECT_EQ(line.find_first_of("\x1b\x07\x9b"), std::string::npos) << line;
        if (!line.starts_with("fetch: ")) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << "a tab only between the fields: " << line;
        }
    }
    EXPECT_NE(output.find(Address("esc") + "\tDownloading\n"), std::string::npos) << output;
    EXPECT_NE(output.find(Address("esc") + "\t100%\n"), std::string::npos) << output;
    const auto oks = Lines(output, "ok: " + Address("esc") + "\t" + out + "/Red");
    EXPECT_EQ(oks.size(), 1u) << output;
    EXPECT_EQ(Lines(output, "error: " + broken + "\t").size(), 1u) << output;
    const auto gone = Lines(output, "error: " + Address("gone") + "\t");
    ASSERT_EQ(gone.size(), 1u) << output;
    EXPECT_NE(gone[0].find("Not\uFFFD]0;owned\uFFFDFound"), std::string::npos) << gone[0];
    const auto refused = Lines(output, "error: " + stream + "\t");
    ASSERT_EQ(refused.size(), 1u) << output;
    EXPECT_NE(refused[0].find("\t" + stream), std::string::npos) << "the error still names the address: " << refused[0];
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
    EXPECT_EQ(GetFilesListInFolder(temp), kListAndLock);
}

// A kill just after the finished file took its name, then a server that ignores Range and
// breaks off early: the finished file is never written again, and no byte is fetched again.
TEST_F(Fetch, AFinishedFileSurvivesAServerThatIgnoresRangeAfterAKillAtItsLink)
{
    constexpr int64_t kSize = 3'000'000;
    std::atomic<bool> ignoreRange{false};
    Page("kept", "Kept video");
    server.route("/media/kept.mp4", [&ignoreRange](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.setHeader("Content-Type", "video/mp4");
        r.ranges = !ignoreRange;
        if (ignoreRange) r.dropAfter = 100'000;
    });
    struct stat shm {}, here {};
    const bool otherFileSystem =
        ::stat("/dev/shm", &shm) == 0 && ::stat(home.Root().c_str(), &here) == 0 && shm.st_dev != here.st_dev;
    std::optional<test::TempFolder> elsewhere;
    if (otherFileSystem) elsewhere.emplace("/dev/shm");
    struct Case {
        const char* why;
        std::string out, temp;
    } cases[] = {
        {"the temporary file's second name", out, temp},
        {"a synced copy on another file system", otherFileSystem ? elsewhere->Path() : "", home.Path("temp2")},
    };
    for (const Case& c : cases) {
        if (c.out.empty()) continue;
        SCOPED_TRACE(c.why);
        ignoreRange = false;
        const std::vector<std::string> args{"--catalogue", kCatalogue, "--output", c.out, "--temp", c.temp,
                                            Address("kept")};
        setenv("REELWINK_TEST_KILL_AT", "linked", 1);
        FetchRun first(args, home.Path("log"));
        unsetenv("REELWINK_TEST_KILL_AT");
        ASSERT_EQ(first.Wait(), 128 + SIGKILL) << first.Output();
        const std::string file = c.out + "/Kept video.mp4";
        ASSERT_EQ(test::FileSize(file), kSize);

        ignoreRange = true;
        server.clearRequests();
        FetchRun second(args, home.Path("log2"));
        ASSERT_EQ(second.Wait(), 0) << second.Output();
        EXPECT_EQ(Lines(second.Output(), "ok: "), std::vector<std::string>{"ok: " + Address("kept") + "\t" + file});
        EXPECT_TRUE(test::ReadWholeFile(file) == test::patternBytes(0, kSize)) << "size now " << test::FileSize(file);
        EXPECT_TRUE(server.requestsFor("/media/kept.mp4").empty()) << "a finished file is not fetched again";
        EXPECT_EQ(GetFilesListInFolder(c.out), std::vector<std::string>{"Kept video.mp4"});
    }
}

// The end of a run records the finished items in the list's journal, removes their temporary
// files and only then writes the list whole: a kill at each of those points leaves a run that
// takes the finished file as done, fetches nothing again and leaves nothing behind, even
// against a server that would answer a resume with the whole file.
TEST_F(Fetch, AKillAtEachPointOfTheRunsEndKeepsTheFinishedFile)
{
    constexpr int64_t kSize = 200'000;
    Page("small", "Small video");
    server.route("/media/small.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.setHeader("Content-Type", "video/mp4");
        r.ranges = false;
    });
    const struct {
        const char* point;
        const char* why;
    } cases[] = {
        {"kept", "the items' ends synced, their temporary files still there"},
        {"removed", "the temporary files removed, the list not yet written whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + ": " + c.why);
        const std::string output = home.Path(std::string("out-") + c.point);
        const std::vector<std::string> args{"--catalogue", kCatalogue, "--output", output,
                                            "--temp", home.Path(std::string("temp-") + c.point), Address("small")};
        setenv("REELWINK_TEST_KILL_AT", c.point, 1);
        FetchRun first(args, home.Path("log"));
        unsetenv("REELWINK_TEST_KILL_AT");
        ASSERT_EQ(first.Wait(), 128 + SIGKILL) << first.Output();

        server.clearRequests();
        FetchRun second(args, home.Path("log2"));
        ASSERT_EQ(second.Wait(), 0) << second.Output();
        const std::string file = output + "/Small video.mp4";
        EXPECT_EQ(Lines(second.Output(), "ok: "), std::vector<std::string>{"ok: " + Address("small") + "\t" + file});
        EXPECT_TRUE(server.requestsFor("/media/small.mp4").empty()) << "a finished file is not fetched again";
        EXPECT_TRUE(test::ReadWholeFile(file) == test::patternBytes(0, kSize)) << "size now " << test::FileSize(file);
        EXPECT_EQ(GetFilesListInFolder(output), std::vector<std::string>{"Small video.mp4"});
        EXPECT_EQ(GetFilesListInFolder(home.Path(std::string("temp-") + c.point)), kListAndLock);
    }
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

// Ctrl-C while the password is typed (its echo off) ends the run at once, and the terminal
// gets its echo back.
TEST_F(Fetch, AQuitSignalAtThePasswordPromptGivesTheTerminalItsEchoBack)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    FetchRun run(Args({server.url("/login.test/v1")}), home.Path("log"), true, kFetch, terminal);
    // Reads what the run writes to its terminal until Text has come.
    std::string shown;
    const auto waitFor = [&](const std::string& text) {
        for (const auto end = std::chrono::steady_clock::now() + 60s;
             shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < end;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return shown.find(text) != std::string::npos;
    };
    const auto echoes = [&] {
        termios now {};
        return tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
    };
    bool prompted = waitFor("User name: ");
    if (prompted) {
        EXPECT_EQ(write(master, "u\n", 2), 2);
        prompted = waitFor("Password: ");
        for (const auto end = std::chrono::steady_clock::now() + 30s; echoes() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(echoes()) << "the password is typed without its echo";
    }
    EXPECT_TRUE(prompted) << shown << run.Output();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(10s), 128 + SIGINT) << "ended by the first signal";
    EXPECT_TRUE(echoes()) << "the terminal has its echo back";
    close(slave);
    close(master);
}

// A site call killed while it made file after file left a scratch folder with a great many
// entries: the next run removes them beside its work, which starts at once, and a quit signal
// still ends it at once.
TEST_F(Fetch, LeftoverScratchEntriesDelayNeitherTheWorkNorAQuitSignal)
{
    const std::string leftover = GetDefaultTempFolder() + ".reelwink-script-Ab12Cd";
    constexpr int kFolders = 250, kFilesEach = 1000;
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = leftover + "/d" + std::to_string(d);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        for (int f = 0; f < kFilesEach; ++f) {
            const int fd = open((folder + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    std::atomic<bool> stall{true};
    Page("big", "Big video");
    server.route("/media/big.mp4", [&stall](const TestRequest&, TestResponse& r) {
        r.patternSize = 8'000'000;
        r.ranges = true;
        if (stall.exchange(false)) r.stallAfter = 5'000'000;
    });
    FetchRun run(Args({Address("big")}), home.Path("log"));
    ASSERT_TRUE(WaitForPartialDownload(temp)) << run.Output();
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "the download ran while the leftovers were still going";
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(30s), 128 + SIGTERM);
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "SIGTERM ended the run without waiting for the leftovers";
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
    EXPECT_EQ(test::ReadWholeFile(out + "/Big video.mp4"), test::patternBytes(0, kSize));
}

// Ctrl-C in a terminal also ends the program reading fetch's output (a pager, tee): the lines
// fetch prints after it find no reader. The signal still ends the run as a quit, which keeps the
// list whole, and no write to the gone output ends it on the way, halfway through a save of the
// list, leaving the save's temporary file behind.
TEST_F(Fetch, AQuitSignalWhoseOutputHasGoneStillEndsAsAQuit)
{
    constexpr int64_t kSize = 8'000'000;
    Page("big", "Big video");
    server.route("/media/big.mp4", [](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
        r.stallAfter = 5'000'000;
    });
    FetchRun run(Args({Address("big")}), home.Path("log"), false, kFetch, {}, true);
    ASSERT_TRUE(WaitForPartialDownload(temp)) << run.Output();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(30s), 128 + SIGINT) << "not ended by a write to the gone output: " << run.Output();
    const std::string list = test::ReadWholeFile(temp + "/fetch-list.xml");
    EXPECT_NE(list.find("TempFilePath="), std::string::npos) << "kept for a resume: " << list;
    for (const std::string& name : GetFilesListInFolder(temp))
        EXPECT_EQ(name.find(kSaveTemporaryMarker), std::string::npos) << name;
}

// What a folder holds, down to each file's size, change time and inode.
std::map<std::string, std::string> FolderState(const std::string& folder)
{
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        state[e.path().filename()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                                     " " + std::to_string(st.st_mode);
    }
    return state;
}

TEST_F(Fetch, ASecondRunOnTheSameTemporaryFolderTouchesNothing)
{
    constexpr int64_t kSize = 8'000'000;
    std::atomic<bool> stall{true};
    Page("big", "Big video");
    Page("other", "Other video");
    server.route("/media/big.mp4", [&stall](const TestRequest&, TestResponse& r) {
        r.patternSize = kSize;
        r.ranges = true;
        if (stall.exchange(false)) r.stallAfter = 5'000'000;
    });
    server.servePattern("/media/other.mp4", 1000);
    FetchRun first(Args({Address("big")}), home.Path("log"));
    ASSERT_TRUE(WaitForPartialDownload(temp)) << first.Output();
    // The first run holds still once its download has stalled.
    auto before = FolderState(temp);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        auto now = FolderState(temp);
        if (now == before) break;
        before = now;
    }

    for (const std::string name : {"fetch-list.xml", ".fetch-list.xml.reelwink-journal"}) {
        struct stat st {};
        ASSERT_EQ(::stat((temp + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name << " keeps addresses: for its owner alone";
    }

    const std::string otherOut = home.Path("out2");
    FetchRun second({"--catalogue", kCatalogue, "--output", otherOut, "--temp", temp, Address("big"), Address("other")},
                    home.Path("log2"));
    EXPECT_EQ(second.Wait(30s), 2) << second.Output();
    EXPECT_NE(second.Output().find("another fetch is using " + temp + "\n"), std::string::npos) << second.Output();
    EXPECT_EQ(FolderState(temp), before) << "the first run's list and temporary files are left as they are";
    EXPECT_TRUE(server.requestsFor("/plain.test/page/other").empty()) << "nothing was fetched";
    EXPECT_FALSE(std::filesystem::exists(otherOut));
    EXPECT_EQ(first.Poll(), -1) << "the first run goes on";

    // The lock goes with the process that held it: the next run resumes the download.
    first.Kill();
    FetchRun third(Args({Address("big")}), home.Path("log3"));
    ASSERT_EQ(third.Wait(), 0) << third.Output();
    EXPECT_EQ(test::ReadWholeFile(out + "/Big video.mp4"), test::patternBytes(0, kSize));
}

// Whatever is planted at the lock's name, a run that cannot take the lock does not start: it
// would otherwise share the folder's list and temporary files with another run.
TEST_F(Fetch, APlantedLinkOrFolderAtTheLockStopsTheRunTouchingNothing)
{
    Page("one", "First video");
    server.servePattern("/media/one.mp4", 1000);
    struct Case {
        const char* why;
        std::function<void(const std::string& lock)> plant;
        const char* says;
    } cases[] = {
        {"a link to a file not there", [&](const std::string& lock) { std::filesystem::create_symlink(home.Path("x"), lock); },
         "is a symbolic link"},
        {"a link to a file there",
         [&](const std::string& lock) {
             test::writeWholeFile(home.Path("y"), "");
             std::filesystem::create_symlink(home.Path("y"), lock);
         },
         "is a symbolic link"},
        {"a folder", [](const std::string& lock) { std::filesystem::create_directory(lock); }, "is a folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = home.Path("planted" + std::to_string(++n));
        const std::string output = home.Path("out" + std::to_string(n));
        std::filesystem::create_directories(folder);
        test::writeWholeFile(folder + "/fetch-list.xml", "<list/>");
        c.plant(folder + "/.reelwink-fetch.lock");
        const auto before = FolderState(folder);
        FetchRun run({"--catalogue", kCatalogue, "--output", output, "--temp", folder, Address("one")},
                     home.Path("log" + std::to_string(n)));
        EXPECT_EQ(run.Wait(30s), 2) << run.Output();
        EXPECT_NE(run.Output().find("fetch: cannot lock the temporary folder: " + folder + "/.reelwink-fetch.lock " +
                                    c.says + "\n"),
                  std::string::npos)
            << run.Output();
        EXPECT_EQ(FolderState(folder), before);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    EXPECT_TRUE(server.requestsFor("/plain.test/page/one").empty()) << "nothing was fetched";
    EXPECT_FALSE(std::filesystem::exists(home.Path("x"))) << "nothing created through the link";
}

// A pipe planted under the name of the catalogue script's cache entry is no entry: neither
// tool waits for a writer that never comes; the script is compiled instead.
TEST_F(Fetch, APipeAtTheScriptCacheEntryIsNotWaitedOn)
{
    Page("one", "First video");
    server.servePattern("/media/one.mp4", 1000);
    const std::string packed = home.Path("Services.zip.enc");
    ASSERT_EQ(std::system(("'" + std::string(RW_BINARY_DIR) + "/bin/envelope' pack '" + kCatalogue + "' '" + packed +
                           "'").c_str()),
              0);
    const std::string cache = home.Path(".cache/reelwink/scripts");
    FetchRun first({"--catalogue", packed, Address("one")}, home.Path("log0"), false, kResolve);
    ASSERT_EQ(first.Wait(60s), 0) << first.Output();
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(cache))
        if (!e.path().filename().string().starts_with(".")) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u) << "the first run kept the compiled script";
    const auto plantPipe = [&] {
        std::filesystem::remove(entries[0]);
        ASSERT_EQ(mkfifo(entries[0].c_str(), 0600), 0);
    };

    plantPipe();
    FetchRun resolve({"--catalogue", packed, Address("one")}, home.Path("log1"), false, kResolve);
    EXPECT_EQ(resolve.Wait(30s), 0) << resolve.Output();
    EXPECT_NE(resolve.Output().find("title: First video\n"), std::string::npos) << resolve.Output();

    plantPipe();
    FetchRun run({"--catalogue", packed, "--output", out, "--temp", temp, Address("one")}, home.Path("log2"));
    EXPECT_EQ(run.Wait(30s), 0) << run.Output();
    EXPECT_EQ(test::ReadWholeFile(out + "/First video.mp4"), test::patternBytes(0, 1000));
}

// The first quit signal ends a run at any moment, also while its main thread is held up before
// its loop: here reading a catalogue from a pipe whose writer sends nothing.
TEST_F(Fetch, TheFirstQuitSignalEndsARunHeldUpOutsideItsLoop)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string pipe = home.Path("catalogue-pipe-" + std::to_string(signal));
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        FetchRun run({"--catalogue", pipe, "--output", out, "--temp", temp, Address("one")},
                     home.Path("log" + std::to_string(signal)));
        // A writer can open the pipe once the run has it open for reading; held open, the run
        // then waits in its read.
        int writer = -1;
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             writer < 0 && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms))
            writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0) << run.Output();
        run.Signal(signal);
        EXPECT_EQ(run.Wait(10s), 128 + signal) << run.Output();
        close(writer);
    }
}

// A process as /proc shows it: its parent, its name and its start time (which tells a process
// from a later one that got the same id).
struct ProcessInfo {
    pid_t pid = 0, parent = 0;
    std::string name;
    char state = '?';
    unsigned long long started = 0;
};

std::optional<ProcessInfo> ReadProcess(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcessInfo p;
    p.pid = pid;
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;  // from field 3 (state) on
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 20) return std::nullopt;
    p.state = fields[0][0];
    p.parent = std::stoi(fields[1]);
    p.started = std::stoull(fields[19]);
    return p;
}

std::vector<ProcessInfo> ChildrenOf(pid_t parent)
{
    std::vector<ProcessInfo> children;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (auto p = ReadProcess(std::stoi(name)); p && p->parent == parent) children.push_back(*p);
    }
    return children;
}

// Gone, or dead and waiting for whoever adopted it to collect it.
bool HasEnded(const ProcessInfo& p)
{
    const auto now = ReadProcess(p.pid);
    return !now || now->started != p.started || now->state == 'Z' || now->state == 'X';
}

TEST_F(Fetch, AKilledRunTakesItsFFmpegWithIt)
{
    // A stream that takes half a minute to arrive: ffmpeg converts it as it comes, so it is
    // still at work when the tool is killed, and would go on long after.
    test::TempFolder media;
    test::MakeClip(media.File("live.flv"), 120.0, "64x48");
    const std::string data = test::ReadWholeFile(media.File("live.flv"));
    test::TCPFileServer stream(data, static_cast<std::int64_t>(data.size() / 30));
    const std::string address = "tcp://127.0.0.1:" + std::to_string(stream.Port()) + "/live.flv";

    FetchRun run(Args({"--format", "avi", address}), home.Path("log"));
    std::vector<ProcessInfo> ffmpegs;
    bool writing = false;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !(writing && !ffmpegs.empty()) && std::chrono::steady_clock::now() < end;) {
        ASSERT_EQ(run.Poll(), -1) << "ended before it was killed: " << run.Output();
        ffmpegs.clear();
        for (const ProcessInfo& p : ChildrenOf(run.Pid()))
            if (p.name == "ffmpeg") ffmpegs.push_back(p);
        writing = false;
        for (const std::string& e : GetFilesListInFolder(out))
            writing = writing || (e.front() == '.' && test::FileSize(out + "/" + e) > 0);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(writing && !ffmpegs.empty()) << run.Output();

    run.Kill();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!std::all_of(ffmpegs.begin(), ffmpegs.end(), HasEnded) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    for (const ProcessInfo& p : ffmpegs) EXPECT_TRUE(HasEnded(p)) << "ffmpeg " << p.pid << " outlived the tool";
    // What ffmpeg wrote is only ever in its hidden part file.
    for (const std::string& e : GetFilesListInFolder(out)) EXPECT_EQ(e.front(), '.') << e;
}

// ---------------------------------------------------------------------------------------------
// Kill and resume: runs of the tool killed at points drawn from a seed, then one run to the end.
// The seed is printed; REELWINK_KILL_SEED=N repeats the same kill points.

class FetchKills : public Fetch
{
protected:
    // One address of a lane, with what its server route does and saw.
    struct Target {
        std::string id;
        int64_t size = 0;
        std::string name;            // the expected output file
        int64_t stallAt = -1;        // this run: stop sending at this byte of the file
        std::vector<int64_t> asked;  // the first byte each request asked for (0: no Range)
        int64_t onDiskAtKill = -1;   // what the last killed run left in its temporary file
    };
    enum class Kill { Bytes, FinalStep, Conversion };
    struct Lane {
        std::string name, out, temp;
        bool convert = false;
        std::vector<std::string> finalPoints;  // hook points the final step passes here
        std::vector<Target> addresses;
    };

    void SetUp() override
    {
        Fetch::SetUp();
        const char* fixed = std::getenv("REELWINK_KILL_SEED");
        seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
        std::cout << "kill seed: " << seed << " (REELWINK_KILL_SEED=" << seed << " repeats this run)" << std::endl;
        RecordProperty("kill_seed", std::to_string(seed));
        rng.seed(seed);
    }

    void Serve(Lane& lane, size_t i, const std::string& body)
    {
        Target& a = lane.addresses[i];
        Page(a.id, a.name.substr(0, a.name.rfind('.')));
        server.route("/media/" + a.id + ".mp4", [this, &a, body](const TestRequest& q, TestResponse& r) {
            std::lock_guard lock(mutex);
            const std::string range = q.header("Range");
            const int64_t from = range.rfind("bytes=", 0) == 0 ? std::stoll(range.substr(6)) : 0;
            a.asked.push_back(from);
            if (body.empty()) r.patternSize = a.size;
            else r.body = body;
            r.ranges = true;
            r.setHeader("Content-Type", "video/mp4");
            if (a.stallAt > from) r.stallAfter = a.stallAt - from;
        });
    }

    // Bytes in each address's temporary file, as the tool's saved list names it; -1 for an
    // address that is done.
    std::map<std::string, int64_t> OnDisk(const Lane& lane)
    {
        std::map<std::string, int64_t> sizes;
        TTreeViewArray items;
        if (!ReadKeptList(lane.temp + "/fetch-list.xml", {lane.temp}, nullptr, items)) return sizes;
        for (const auto& item : items)
            sizes[item->URL] = item->Status == "OK"             ? -1
                               : item->TempFilename.empty() ? 0
                                                            : std::max<int64_t>(0, test::FileSize(item->TempFilename));
        return sizes;
    }

    std::vector<std::string> LaneArgs(const Lane& lane)
    {
        std::vector<std::string> a{"--catalogue", kCatalogue, "--output", lane.out, "--temp", lane.temp,
                                   "--jobs", std::to_string(lane.addresses.size())};
        if (lane.convert) a.insert(a.end(), {"--format", "avi"});
        for (const Target& x : lane.addresses) a.push_back(Address(x.id));
        return a;
    }

    // One run killed at a point drawn for this lane; false when the point was never reached
    // because the run ended first.
    void KilledRun(Lane& lane, int round)
    {
        std::vector<Kill> kinds{Kill::Bytes, Kill::FinalStep};
        if (lane.convert) kinds.push_back(Kill::Conversion);
        const Kill kind = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng)];
        const auto before = OnDisk(lane);
        std::string point;
        {
            std::lock_guard lock(mutex);
            for (Target& a : lane.addresses) {
                a.asked.clear();
                a.stallAt = -1;
                const auto it = before.find(Address(a.id));
                const int64_t have = it == before.end() ? 0 : it->second;
                if (kind != Kill::Bytes || have < 0 || have + 1 >= a.size) continue;
                // Half of the kills fall in the first megabytes.
                const int64_t last = std::uniform_int_distribution<int>(0, 1)(rng) ? std::min<int64_t>(a.size - 1, have + (2 << 20))
                                                                                   : a.size - 1;
                a.stallAt = std::uniform_int_distribution<int64_t>(have + 1, std::max(have + 1, last))(rng);
            }
        }
        if (kind == Kill::FinalStep) {
            point = lane.finalPoints[std::uniform_int_distribution<size_t>(0, lane.finalPoints.size() - 1)(rng)];
            setenv("REELWINK_TEST_KILL_AT", point.c_str(), 1);
        }
        const std::string what = lane.name + " round " + std::to_string(round) + ": " +
                                 (kind == Kill::Bytes       ? "kill at given bytes"
                                  : kind == Kill::FinalStep ? "kill at " + point
                                                            : "kill during a conversion");
        SCOPED_TRACE(what);
        std::cout << what << std::endl;
        FetchRun run(LaneArgs(lane), home.Path("log-" + lane.name + std::to_string(round)));
        unsetenv("REELWINK_TEST_KILL_AT");
        const auto end = std::chrono::steady_clock::now() + 60s;
        bool reached = false, ended = false;
        while (!reached && std::chrono::steady_clock::now() < end) {
            if (kind == Kill::FinalStep) {
                const int status = run.Wait(1s);
                if (status >= 0) {
                    reached = true;  // killed itself at the point, or ended before any file reached it
                    EXPECT_TRUE(status == 128 + SIGKILL || status == 0 || status == 1) << status;
                }
                continue;
            }
            if (const int status = run.Poll(); status >= 0) {
                // Nothing was left to reach the point: the run ended on its own.
                EXPECT_EQ(status, 0) << run.Output();
                ended = true;
                break;
            }
            if (kind == Kill::Conversion) {
                // Well inside a conversion: ffmpeg writes its part file and reports 1 to 80 %.
                const std::string log = run.Output();
                const size_t converting = log.rfind("\tConverting\n");
                std::istringstream rest(converting == std::string::npos ? std::string() : log.substr(converting));
                for (std::string line; !reached && std::getline(rest, line);) {
                    const size_t tab = line.rfind('\t');
                    if (tab == std::string::npos || !line.ends_with("%")) continue;
                    const int percent = std::atoi(line.c_str() + tab + 1);
                    reached = percent >= 1 && percent <= 80;
                }
                bool writing = false;
                for (const std::string& e : GetFilesListInFolder(lane.out))
                    writing = writing || (e.front() == '.' && test::FileSize(lane.out + "/" + e) > 0);
                reached = reached && writing;
            } else {
                const auto now = OnDisk(lane);
                std::lock_guard lock(mutex);
                reached = std::all_of(lane.addresses.begin(), lane.addresses.end(), [&](const Target& a) {
                    const auto it = now.find(Address(a.id));
                    return a.stallAt < 0 || (it != now.end() && it->second == a.stallAt);
                });
            }
            if (!reached) std::this_thread::sleep_for(1ms);
        }
        if (!reached && !ended) {
            std::ostringstream state;
            const auto now = OnDisk(lane);
            std::lock_guard lock(mutex);
            for (const Target& a : lane.addresses) {
                const auto it = now.find(Address(a.id));
                state << a.id << ": stall at " << a.stallAt << ", on disk " << (it == now.end() ? -1 : it->second)
                      << ", asked";
                for (int64_t from : a.asked) state << " " << from;
                state << "\n";
            }
            FAIL() << state.str() << run.Output();
        }
        if (kind != Kill::FinalStep && !ended) run.Kill();
        // Everything written before the kill stays, and the next run asks for exactly that.
        CheckAskedForWhatWasOnDisk(lane);
        const auto after = OnDisk(lane);
        std::lock_guard lock(mutex);
        for (Target& a : lane.addresses) {
            const auto it = after.find(Address(a.id));
            a.onDiskAtKill = it == after.end() ? 0 : it->second;
            if (kind == Kill::Bytes && a.stallAt >= 0) {
                EXPECT_EQ(a.onDiskAtKill, a.stallAt) << a.id;
            }
        }
    }

    void CheckAskedForWhatWasOnDisk(Lane& lane)
    {
        std::lock_guard lock(mutex);
        for (const Target& a : lane.addresses)
            if (!a.asked.empty() && a.onDiskAtKill >= 0) {
                EXPECT_EQ(a.asked.front(), a.onDiskAtKill) << lane.name << " " << a.id << ": the run asks for the bytes on disk";
            }
    }

    void RunLane(Lane& lane, int rounds, const std::function<void(const Target&)>& checkOutput)
    {
        for (int round = 1; round <= rounds; ++round) {
            KilledRun(lane, round);
            if (HasFatalFailure()) return;
        }
        {
            std::lock_guard lock(mutex);
            for (Target& a : lane.addresses) {
                a.asked.clear();
                a.stallAt = -1;
            }
        }
        FetchRun last(LaneArgs(lane), home.Path("log-" + lane.name + "-last"));
        ASSERT_EQ(last.Wait(), 0) << last.Output();
        CheckAskedForWhatWasOnDisk(lane);
        // Exactly one whole file per address in the output folder, and nothing else.
        std::vector<std::string> expected;
        for (const Target& a : lane.addresses) expected.push_back(a.name);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(lane.out)) entries.push_back(e.path().filename());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, expected) << lane.name << " (kill seed " << seed << ")";
        for (const Target& a : lane.addresses) checkOutput(a);
        // Nothing of the downloads is left in the temporary folder but the list (and the lock).
        std::vector<std::string> temps;
        for (const auto& e : std::filesystem::directory_iterator(lane.temp)) temps.push_back(e.path().filename());
        std::sort(temps.begin(), temps.end());
        EXPECT_EQ(temps, kListAndLock) << lane.name;
    }

    Lane MakeLane(const std::string& name, const std::string& out, int count, bool convert)
    {
        Lane lane;
        lane.name = name;
        lane.out = out;
        lane.temp = home.Path("temp-" + name);
        lane.convert = convert;
        for (int i = 0; i < count; ++i) {
            Target a;
            a.id = name + std::to_string(i);
            a.size = convert ? 0 : std::uniform_int_distribution<int64_t>(1 << 20, 9 << 20)(rng);
            a.name = "Video " + a.id + (convert ? ".avi" : ".mp4");
            lane.addresses.push_back(a);
        }
        return lane;
    }

    unsigned seed = 0;
    std::mt19937 rng;
    std::mutex mutex;
};

TEST_F(FetchKills, EveryKilledRunResumesAndEachAddressEndsAsOneWholeFile)
{
    auto samePattern = [](const std::string& folder) {
        return [folder](const Target& a) {
            EXPECT_TRUE(test::ReadWholeFile(folder + "/" + a.name) == test::patternBytes(0, a.size)) << a.name;
        };
    };
    {
        // The finished file becomes a second link to the temporary file.
        Lane lane = MakeLane("link", home.Path("out-link"), 4, false);
        lane.finalPoints = {"linked"};
        for (size_t i = 0; i < lane.addresses.size(); ++i) Serve(lane, i, "");
        RunLane(lane, 6, samePattern(lane.out));
    }
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(home.Root().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        // Another file system: a synced copy under a part name takes the final name.
        test::TempFolder other("/dev/shm");
        Lane lane = MakeLane("copy", other.Path(), 2, false);
        lane.finalPoints = {"copied", "linked"};
        for (size_t i = 0; i < lane.addresses.size(); ++i) Serve(lane, i, "");
        RunLane(lane, 4, samePattern(lane.out));
    }
    {
        // Conversions long enough to be killed while ffmpeg writes.
        test::TempFolder media;
        test::MakeClip(media.File("clip.mp4"), 20.0, "320x240");
        const std::string clip = test::ReadWholeFile(media.File("clip.mp4"));
        Lane lane = MakeLane("conv", home.Path("out-conv"), 2, true);
        lane.finalPoints = {"linked"};
        for (Target& a : lane.addresses) a.size = static_cast<int64_t>(clip.size());
        for (size_t i = 0; i < lane.addresses.size(); ++i) Serve(lane, i, clip);
        RunLane(lane, 4, [&lane](const Target& a) { EXPECT_TRUE(test::DecodesCleanly(lane.out + "/" + a.name)) << a.name; });
    }
}

// Sixteen videos whose addresses name no type (".bin"), each reached through a page, and
// runs of the tool killed at random moments before one run to the end: every item ends as one
// whole file named for the type its server gave (a kill may fall between a finished download
// and its name, or between the name and the saved list), and the list names that file. The
// server refuses a range past the end with an error page, as most do.
TEST_F(FetchKills, SixteenKilledDownloadsEndAsOneFileEachNamedForWhatItHolds)
{
    constexpr int kCount = 16;
    std::map<std::string, int64_t> sizes;  // by address
    for (int i = 0; i < kCount; ++i) {
        const std::string id = (i < 10 ? "k0" : "k") + std::to_string(i);
        const int64_t size = 300'000 + i * 97'001;
        sizes[server.url("/xml.test/" + id)] = size;
        server.serve("/xml.test/" + id, "<video src=\"" + id + ".bin\"/>", "text/xml");
        server.route("/media/x" + id + ".bin", [size](const TestRequest& q, TestResponse& r) {
            const std::string range = q.header("Range");
            if (range.rfind("bytes=", 0) == 0 && std::stoll(range.substr(6)) >= size) {
                r.status = 416;
                r.setHeader("Content-Range", "bytes */" + std::to_string(size));
                r.setHeader("Content-Type", "text/html");
                r.body = "<html>Range Not Satisfiable</html>";
                return;
            }
            r.patternSize = size;
            r.ranges = true;
            r.setHeader("Content-Type", "video/mp4");
            r.trickleBytes = 32 * 1024;
            r.trickleDelay = 5ms;
        });
    }
    std::vector<std::string> args{"--catalogue", kCatalogue, "--output", out, "--temp", temp, "--jobs", "4"};
    for (const auto& [url, size] : sizes) args.push_back(url);

    for (int round = 1; round <= 6; ++round) {
        const int ms = std::uniform_int_distribution<int>(50, 450)(rng);
        std::cout << "round " << round << ": kill after " << ms << " ms" << std::endl;
        FetchRun run(args, home.Path("log" + std::to_string(round)));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (run.Poll() < 0) run.Kill();
    }
    FetchRun last(args, home.Path("log-last"));
    ASSERT_EQ(last.Wait(), 0) << last.Output();

    TTreeViewArray items;
    ASSERT_TRUE(XMLToArray(temp + "/fetch-list.xml", items, {temp}));
    ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
    std::vector<std::string> named;
    for (const auto& item : items) {
        SCOPED_TRACE(item->URL + " (kill seed " + std::to_string(seed) + ")");
        EXPECT_EQ(item->Status, "OK");
        EXPECT_TRUE(item->Filename.ends_with(".mp4")) << item->Filename;
        EXPECT_TRUE(test::ReadWholeFile(item->Filename) == test::patternBytes(0, sizes[item->URL]))
            << item->Filename << " holds " << test::FileSize(item->Filename) << " bytes";
        named.push_back(item->Filename.substr(item->Filename.rfind('/') + 1));
    }
    // One name per item in the output folder, and nothing else.
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(out)) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(entries, named) << "kill seed " << seed;
    for (const std::string& e : entries) {
        struct stat st {};
        ASSERT_EQ(::stat((out + "/" + e).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << e << ": no second name anywhere";
    }
}

}  // namespace
}  // namespace reelwink
