// Download throughput of the HTTP downloader against the curl command: one large file from
// nginx on loopback (faster than both), written into the same folder, side by side in one run.
// Each round runs both, the order alternating; reported are the medians of wall time,
// throughput and processor time, and their ratios.
//
//   bench_http [size in MiB, default 1024] [rounds, default 5] [ours|curl: run one side only]

#include "engine/HTTPDownloader.h"
#include "../support/Nginx.h"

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

double cpuOf(const rusage& r)
{
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User and system time of this process so far.
double selfCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuOf(r);
}

// Runs curl -o; its processor time goes to cpu.
bool runCurl(const std::string& url, const std::string& file, double& cpu)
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
    rusage r{};
    wait4(pid, &status, 0, &r);
    cpu = cpuOf(r);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace reelwink;
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    const int64_t size = mib << 20;

    bench::Nginx server;
    server.MakeFile("big.mp4", size);
    const std::string url = server.Url("/big.mp4");
    char pattern[] = "/tmp/rw-bench-http-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string ours = folder + "/ours.mp4", theirs = folder + "/curl.mp4";

    std::vector<double> wallOurs, wallCurl, cpuOurs, cpuCurl;
    auto runOurs = [&]() {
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
        const auto start = Clock::now();
        const double cpu0 = selfCpu();
        const bool ok = d.DownloadBinary(false);
        wallOurs.push_back(seconds(start));
        cpuOurs.push_back(selfCpu() - cpu0);
        if (!ok || std::filesystem::file_size(ours) != static_cast<uintmax_t>(size) || lastPercent != 100) {
            std::fprintf(stderr, "the downloader failed\n");
            return false;
        }
        std::printf("  downloader %.3f s, cpu %.3f s (%lld progress events)\n", wallOurs.back(), cpuOurs.back(),
                    static_cast<long long>(events));
        std::filesystem::remove(ours);
        return true;
    };
    auto runTheirs = [&]() {
        if (only == "ours")
            return true;
        const auto start = Clock::now();
        double cpu = 0;
        const bool ok = runCurl(url, theirs, cpu);
        wallCurl.push_back(seconds(start));
        cpuCurl.push_back(cpu);
        if (!ok || std::filesystem::file_size(theirs) != static_cast<uintmax_t>(size)) {
            std::fprintf(stderr, "curl failed\n");
            return false;
        }
        std::printf("  curl -o    %.3f s, cpu %.3f s\n", wallCurl.back(), cpuCurl.back());
        std::filesystem::remove(theirs);
        return true;
    };
    // The order alternates, so neither side always meets the page cache the other left behind.
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        const bool ok = round % 2 ? runTheirs() && runOurs() : runOurs() && runTheirs();
        if (!ok)
            return 1;
    }
    std::filesystem::remove_all(folder);
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("file: %lld MiB from nginx on loopback, medians of %d rounds\n", static_cast<long long>(mib), rounds);
    if (!wallOurs.empty())
        std::printf("HTTP downloader: %8.1f MiB/s  cpu %.3f s\n", mb / median(wallOurs), median(cpuOurs));
    if (!wallCurl.empty())
        std::printf("curl -o:         %8.1f MiB/s  cpu %.3f s\n", mb / median(wallCurl), median(cpuCurl));
    if (!wallOurs.empty() && !wallCurl.empty())
        std::printf("throughput ratio (downloader / curl) %.3f; cpu ratio (downloader / curl) %.3f\n",
                    median(wallCurl) / median(wallOurs), median(cpuOurs) / median(cpuCurl));
    return 0;
}
