// Downloads one large file from a loopback server with the HTTP downloader (progress events
// on) and with `curl -o`, alternating, and reports each one's best throughput and the ratio.
//
//   bench_http [size in MiB, default 1024] [rounds, default 3] [ours|curl: run one side only]

#include "engine/HTTPDownloader.h"
#include "support/TestHttpServer.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of this process (who = RUSAGE_SELF) or of its finished children.
double cpuSeconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

bool runCurl(const std::string& url, const std::string& file)
{
    std::vector<std::string> args = {"curl", "-s", "-f", "--noproxy", "*", "-o", file, url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace reelwink;
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    const int64_t size = mib << 20;

    // The server runs in a child process of its own, so that neither client shares a process
    // with it.
    int portPipe[2], stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(portPipe[0]);
        close(stopPipe[1]);
        test::TestHttpServer server;
        server.servePattern("/big.flv", size, true);
        const int port = server.port();
        if (write(portPipe[1], &port, sizeof port) != sizeof port)
            _exit(1);
        char c;
        while (read(stopPipe[0], &c, 1) > 0) {
        }
        server.stop();
        _exit(0);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    int port = 0;
    if (child < 0 || read(portPipe[0], &port, sizeof port) != sizeof port)
        return 1;
    struct StopServer
    {
        int fd;
        pid_t pid;
        ~StopServer()
        {
            close(fd);
            waitpid(pid, nullptr, 0);
        }
    } stopServer{stopPipe[1], child};

    test::ScratchFolder folder;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.flv";
    const std::string ours = folder.file("ours.flv"), theirs = folder.file("curl.flv");

    double bestOurs = 1e9, bestCurl = 1e9, cpuOurs = 1e9, cpuCurl = 1e9;
    auto runOurs = [&](int round) {
        if (only == "curl")
            return true;
        THTTPDownloader d;
        int64_t events = 0;
        int lastPercent = -1;
        d.SetOnProgressEvent([&](void*, const std::string&, int64_t, int64_t, int64_t, int64_t, uint8_t percent,
                                 float, TStream*) {
            ++events;
            lastPercent = percent;  // what a job does with each report
        });
        d.SetURL(url);
        d.SetFilename(ours);
        auto start = Clock::now();
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const bool ok = d.DownloadBinary(false);
        const double t = seconds(start);
        cpuOurs = std::min(cpuOurs, cpuSeconds(RUSAGE_SELF) - cpu0);
        if (!ok || std::filesystem::file_size(ours) != static_cast<uintmax_t>(size)) {
            std::fprintf(stderr, "the downloader failed\n");
            return false;
        }
        bestOurs = std::min(bestOurs, t);
        std::printf("round %d: downloader %.3f s (%lld progress events, last %d%%)\n", round + 1, t,
                    static_cast<long long>(events), lastPercent);
        std::filesystem::remove(ours);
        return true;
    };
    auto runTheirs = [&](int round) {
        if (only == "ours")
            return true;
        auto start = Clock::now();
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const bool ok = runCurl(url, theirs);
        const double t = seconds(start);
        cpuCurl = std::min(cpuCurl, cpuSeconds(RUSAGE_CHILDREN) - cpu0);
        if (!ok || std::filesystem::file_size(theirs) != static_cast<uintmax_t>(size)) {
            std::fprintf(stderr, "curl failed\n");
            return false;
        }
        bestCurl = std::min(bestCurl, t);
        std::printf("round %d: curl -o     %.3f s\n", round + 1, t);
        std::filesystem::remove(theirs);
        return true;
    };
    // The order alternates, so neither side always meets the page cache the other left behind.
    for (int round = 0; round < rounds; ++round) {
        const bool ok = round % 2 ? runTheirs(round) && runOurs(round) : runOurs(round) && runTheirs(round);
        if (!ok)
            return 1;
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("file: %lld MiB over loopback, best of %d rounds\n", static_cast<long long>(mib), rounds);
    std::printf("HTTP downloader: %.1f MiB/s\n", mb / bestOurs);
    std::printf("curl -o:         %.1f MiB/s\n", mb / bestCurl);
    std::printf("ratio (downloader / curl): %.3f\n", bestCurl / bestOurs);
    // Throughput depends on how busy the machine is; the processor time each client spends
    // per byte does much less.
    std::printf("client CPU time: downloader %.3f s, curl %.3f s (ratio curl / downloader %.3f)\n", cpuOurs,
                cpuCurl, cpuCurl / cpuOurs);
    return 0;
}
