// The whole road of a download without a window: the fetch tool (catalogue recognition, a
// download job per address, progress to its main thread, the copy into the output folder)
// against `curl -o` on the same loopback files.
//
//   bench_jobs [large file MiB, default 1024] [small file MiB, default 50] [small files, default 10]
//
// Part 1: one large file, fetch then curl. Part 2: the small files, fetch with three jobs at
// once, then curl three at a time. Reported per run: wall time, throughput, processor time
// (user + system of the child) and peak resident memory. The catalogue and the files are made
// at run time in a private folder and removed afterwards.
#include "support/TestHttpServer.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    bool ok = true;
};

pid_t Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);  // O_WRONLY
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the commands, at most `parallel` at once, and sums what their processes used.
Usage Run(const std::vector<std::vector<std::string>>& commands, size_t parallel)
{
    Usage u;
    const auto start = Clock::now();
    size_t next = 0, running = 0;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            if (Spawn(commands[next++]) < 0) u.ok = false;
            else ++running;
        }
        int status = 0;
        rusage r{};
        if (wait4(-1, &status, 0, &r) <= 0) break;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) u.ok = false;
        u.cpu += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                 static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        u.peakKiB = std::max(u.peakKiB, r.ru_maxrss);
    }
    u.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return u;
}

void Print(const char* what, const Usage& u, double mib)
{
    std::printf("%-34s %s %8.3f s  %8.1f MiB/s  cpu %7.3f s  peak %7.1f MiB\n", what, u.ok ? "  " : "!!", u.wall,
                mib / u.wall, u.cpu, u.peakKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace reelwink;
    const int64_t bigMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int64_t smallMiB = argc > 2 ? std::atoll(argv[2]) : 50;
    const int smallCount = argc > 3 ? std::atoi(argv[3]) : 10;

    // The server runs in a child process of its own.
    int portPipe[2], stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(portPipe[0]);
        close(stopPipe[1]);
        test::TestHttpServer server;
        server.servePattern("/media/big.flv", bigMiB << 20, true);
        for (int i = 0; i < smallCount; ++i)
            server.servePattern("/media/small" + std::to_string(i) + ".flv", smallMiB << 20, true);
        const int port = server.port();
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (read(stopPipe[0], &c, 1) > 0) {
        }
        server.stop();
        _exit(0);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    int port = 0;
    if (child < 0 || read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

    test::ScratchFolder folder;
    const std::string catalogue = folder.file("Services.xml");
    test::writeWholeFile(catalogue,
                         "<services><webservice URL=\"/bench.test/\" DisplayName=\"Bench\">"
                         "<ValidURL>/bench.test/%PARAM%</ValidURL>"
                         "<parsekeyword type=\"str:parsefromkeyword\" param=\"host\" from=\"%URL%\">http://%PARAM%/</parsekeyword>"
                         "<videourl>http://%host%/media/%video_id%.flv</videourl>"
                         "</webservice></services>");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto fetch = [&](const std::string& name, std::vector<std::string> urls, int jobs) {
        std::filesystem::create_directories(folder.file(name));
        std::vector<std::string> args = {RW_FETCH_PATH, "--catalogue", catalogue, "--output", folder.file(name),
                                         "--temp", folder.file(name + "-tmp"), "--jobs", std::to_string(jobs)};
        args.insert(args.end(), urls.begin(), urls.end());
        return args;
    };
    auto curl = [&](const std::string& file, const std::string& url) {
        return std::vector<std::string>{"curl", "-s", "-f", "--noproxy", "*", "-o", file, url};
    };

    std::printf("fetch against curl -o over loopback\n");
    Print("fetch, 1 file", Run({fetch("big", {base + "/bench.test/big"}, 1)}, 1), static_cast<double>(bigMiB));
    std::filesystem::remove_all(folder.file("big"));
    std::filesystem::remove_all(folder.file("big-tmp"));
    Print("curl -o, 1 file", Run({curl(folder.file("big.flv"), base + "/media/big.flv")}, 1),
          static_cast<double>(bigMiB));
    std::filesystem::remove(folder.file("big.flv"));

    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> curls;
    std::filesystem::create_directories(folder.file("curl"));
    for (int i = 0; i < smallCount; ++i) {
        urls.push_back(base + "/bench.test/small" + std::to_string(i));
        curls.push_back(curl(folder.file("curl/small" + std::to_string(i) + ".flv"),
                             base + "/media/small" + std::to_string(i) + ".flv"));
    }
    const double smallTotal = static_cast<double>(smallMiB * smallCount);
    Print(("fetch --jobs 3, " + std::to_string(smallCount) + " files").c_str(), Run({fetch("small", urls, 3)}, 1),
          smallTotal);
    Print(("curl -o, 3 at a time, " + std::to_string(smallCount) + " files").c_str(), Run(curls, 3), smallTotal);

    close(stopPipe[1]);
    waitpid(child, nullptr, 0);
    return 0;
}
