// The whole road of a download without a window: the fetch tool (catalogue recognition, a
// download job per address, progress to its main thread, the finished file into the output
// folder) against `curl -o` on the same files, served by nginx on loopback, side by side in
// one run. Both write into folders of the same file system.
//
//   bench_jobs [large MiB, default 1024] [rounds, default 5] [small MiB, default 50] [small files, default 10]
//              [most items, default 3000] [tiny files, default 1000]
//
// One large file: fetch and curl in alternating order each round. Small files at once: fetch
// with three jobs at once against curl three at a time. Reported for both: the medians of wall
// time, throughput, processor time (user + system of the child) and peak resident memory, and
// the ratios fetch / curl. Growing lists: lists of 100 items up to the most items, 1 KiB each,
// where keeping the list is most of the work: fetch's time per item against the 100-item run
// (flat when a change costs the same whatever the list's length), and the list data written
// (list files and journal) against the size of the final list. Many tiny files: 1 KiB each,
// three at a time, fetch against curl's parallel mode and aria2c in one process each, the order
// turned every round: wall and processor time per file, and the ratios to each.
#include "../support/Nginx.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Standard output goes nowhere; standard error to ErrorFile when one is given.
pid_t Spawn(std::vector<std::string> args, const std::string& ErrorFile = {})
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!ErrorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the commands, at most `parallel` at once, and sums what their processes used.
Usage Run(const std::vector<std::vector<std::string>>& commands, size_t parallel, const std::string& ErrorFile = {})
{
    Usage u;
    const auto start = Clock::now();
    size_t next = 0, running = 0;
    std::vector<pid_t> pids;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            const pid_t pid = Spawn(commands[next++], ErrorFile);
            if (pid < 0) u.ok = false;
            else {
                pids.push_back(pid);
                ++running;
            }
        }
        int status = 0;
        rusage r{};
        pid_t pid = -1;
        // Only the commands' own processes: the server is a child of this process too.
        for (pid_t p : pids)
            if ((pid = wait4(p, &status, WNOHANG, &r)) > 0) break;
        if (pid <= 0) {
            usleep(1000);
            continue;
        }
        pids.erase(std::find(pids.begin(), pids.end(), pid));
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) u.ok = false;
        u.cpu += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                 static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        u.peakKiB = std::max(u.peakKiB, r.ru_maxrss);
    }
    u.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return u;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu, peak;
    bool ok = true;
    void Add(const Usage& u)
    {
        wall.push_back(u.wall);
        cpu.push_back(u.cpu);
        peak.push_back(u.peakKiB / 1024.0);
        ok = ok && u.ok;
    }
};

void Print(const std::string& what, const Series& s, double mib)
{
    std::printf("  %-36s %s %8.3f s  %8.1f MiB/s  cpu %7.3f s  peak %7.1f MiB\n", what.c_str(), s.ok ? "  " : "!!",
                Median(s.wall), mib / Median(s.wall), Median(s.cpu), Median(s.peak));
}

void Ratios(const Series& fetch, const Series& curl)
{
    std::printf("  throughput ratio (fetch / curl) %.3f; cpu ratio (fetch / curl) %.3f\n",
                Median(curl.wall) / Median(fetch.wall), Median(fetch.cpu) / Median(curl.cpu));
}

bool Installed(const char* tool)
{
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// Many 1 KiB files three at a time: fetch, curl's parallel mode and aria2c, each one process
// for all the files, in an order turned every round.
template <class Fetch, class Fresh>
void TinyFiles(bench::Nginx& server, const std::string& folder, Fetch& fetch, Fresh& fresh, int count, int rounds)
{
    std::vector<std::string> pages, files;
    for (int i = 0; i < count; ++i) {
        pages.push_back(server.Url("/bench.test/item" + std::to_string(i)));
        files.push_back(server.Url("/media/item" + std::to_string(i) + ".mp4"));
    }
    const std::string list = folder + "/aria2-input.txt";
    {
        std::ofstream out(list);
        for (const auto& f : files) out << f << "\n";
    }
    struct Tool {
        std::string name;
        std::function<std::vector<std::string>()> command;
        Series series;
    };
    std::vector<Tool> tools;
    tools.push_back({"fetch --jobs 3", [&] { return fetch(pages, 3); }, {}});
    tools.push_back({"curl --parallel --parallel-max 3", [&] {
                         std::vector<std::string> a = {"curl",          "-s",        "-f",           "--noproxy",
                                                       "*",             "--parallel", "--parallel-max", "3",
                                                       "--output-dir",  fresh("curl"), "--remote-name-all"};
                         a.insert(a.end(), files.begin(), files.end());
                         return a;
                     },
                     {}});
    if (Installed("aria2c"))
        tools.push_back({"aria2c -j3", [&] {
                             return std::vector<std::string>{"aria2c", "-q", "--no-conf", "-j3", "--no-proxy=127.0.0.1",
                                                             "--allow-overwrite=true", "--auto-file-renaming=false",
                                                             "-d", fresh("aria2"), "-i", list};
                         },
                         {}});
    else
        std::printf("  (aria2c is not installed: scripts/install-deps installs it)\n");
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < tools.size(); ++k) {
            Tool& t = tools[(k + round) % tools.size()];
            t.series.Add(Run({t.command()}, 1));
        }
    std::printf("%d files of 1 KiB, three at a time, medians of %d rounds:\n", count, rounds);
    for (const Tool& t : tools)
        std::printf("  %-36s %s %8.3f s  %6.3f ms per file  cpu %7.3f s  %6.3f ms per file\n", t.name.c_str(),
                    t.series.ok ? "  " : "!!", Median(t.series.wall), Median(t.series.wall) / count * 1000,
                    Median(t.series.cpu), Median(t.series.cpu) / count * 1000);
    for (size_t k = 1; k < tools.size(); ++k)
        std::printf("  fetch / %s: wall %.2fx, cpu %.2fx\n", tools[k].name.c_str(),
                    Median(tools[0].series.wall) / Median(tools[k].series.wall),
                    Median(tools[0].series.cpu) / Median(tools[k].series.cpu));
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t bigMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int64_t smallMiB = argc > 3 ? std::atoll(argv[3]) : 50;
    const int smallCount = argc > 4 ? std::atoi(argv[4]) : 10;
    const int mostItems = argc > 5 ? std::atoi(argv[5]) : 3000;
    const int tinyCount = argc > 6 ? std::atoi(argv[6]) : 1000;

    bench::Nginx server;
    server.MakeFile("media/big.mp4", bigMiB << 20);
    for (int i = 0; i < smallCount; ++i) server.MakeFile("media/small" + std::to_string(i) + ".mp4", smallMiB << 20);
    for (int i = 0; i < std::max(mostItems, tinyCount); ++i)
        server.MakeFile("media/item" + std::to_string(i) + ".mp4", 1024);

    char pattern[] = "/tmp/rw-bench-jobs-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string catalogue = folder + "/Services.xml";
    std::ofstream(catalogue) << "<services><webservice URL=\"/bench.test/\" DisplayName=\"Bench\">"
                                "<ValidURL>/bench.test/%PARAM%</ValidURL>"
                                "<parsekeyword type=\"str:parsefromkeyword\" param=\"host\" from=\"%URL%\">http://%PARAM%/</parsekeyword>"
                                // Each file its own name, as real videos have: output names that all
                                // collide would measure the search for a free name instead.
                                "<parsekeyword type=\"str:parsefromkeyword\" param=\"title\" from=\"%URL%\">/bench.test/%PARAM%</parsekeyword>"
                                "<videourl>http://%host%/media/%video_id%.mp4</videourl>"
                                "</webservice></services>";
    auto fresh = [&](const std::string& name) {
        std::filesystem::remove_all(folder + "/" + name);
        std::filesystem::create_directories(folder + "/" + name);
        return folder + "/" + name;
    };
    auto fetch = [&](std::vector<std::string> urls, int jobs) {
        std::vector<std::string> args = {RW_FETCH_PATH, "--catalogue", catalogue, "--output", fresh("out"),
                                         "--temp", fresh("tmp"), "--jobs", std::to_string(jobs)};
        args.insert(args.end(), urls.begin(), urls.end());
        return args;
    };
    auto curl = [&](const std::string& file, const std::string& url) {
        return std::vector<std::string>{"curl", "-s", "-f", "--noproxy", "*", "-o", file, url};
    };

    std::printf("fetch against curl -o, files from nginx on loopback, medians of %d rounds\n", rounds);
    Series fetchBig, curlBig;
    for (int round = 0; round < rounds; ++round) {
        auto runFetch = [&] { fetchBig.Add(Run({fetch({server.Url("/bench.test/big")}, 1)}, 1)); };
        auto runCurl = [&] { curlBig.Add(Run({curl(fresh("curl") + "/big.mp4", server.Url("/media/big.mp4"))}, 1)); };
        if (round % 2) {
            runCurl();
            runFetch();
        } else {
            runFetch();
            runCurl();
        }
        std::printf("  round %d: fetch %.3f s cpu %.3f s | curl %.3f s cpu %.3f s\n", round + 1, fetchBig.wall.back(),
                    fetchBig.cpu.back(), curlBig.wall.back(), curlBig.cpu.back());
    }
    std::printf("one file of %lld MiB:\n", static_cast<long long>(bigMiB));
    Print("fetch", fetchBig, static_cast<double>(bigMiB));
    Print("curl -o", curlBig, static_cast<double>(bigMiB));
    Ratios(fetchBig, curlBig);

    if (smallCount > 0) {
        std::vector<std::string> urls;
        for (int i = 0; i < smallCount; ++i) urls.push_back(server.Url("/bench.test/small" + std::to_string(i)));
        Series fetchSmall, curlSmall;
        const int smallRounds = std::max(1, rounds / 2 + 1);
        for (int round = 0; round < smallRounds; ++round) {
            fetchSmall.Add(Run({fetch(urls, 3)}, 1));
            std::vector<std::vector<std::string>> curls;
            const std::string out = fresh("curl");
            for (int i = 0; i < smallCount; ++i)
                curls.push_back(curl(out + "/small" + std::to_string(i) + ".mp4",
                                     server.Url("/media/small" + std::to_string(i) + ".mp4")));
            curlSmall.Add(Run(curls, 3));
        }
        const double total = static_cast<double>(smallMiB * smallCount);
        std::printf("%d files of %lld MiB, three at a time, medians of %d rounds:\n", smallCount,
                    static_cast<long long>(smallMiB), smallRounds);
        Print("fetch --jobs 3", fetchSmall, total);
        Print("curl -o, 3 at a time", curlSmall, total);
        Ratios(fetchSmall, curlSmall);
    }
    if (mostItems >= 100) {
        std::printf("lists of 1 KiB items, fetch --jobs 3, medians of %d rounds:\n", std::max(1, rounds / 2 + 1));
        setenv("REELWINK_REPORT_LIST_BYTES", "1", 1);
        double perItemAt100 = 0;
        std::vector<int> counts{100};
        if (mostItems > 1000) counts.push_back(1000);
        if (mostItems > 100) counts.push_back(mostItems);
        for (int count : counts) {
            std::vector<std::string> urls;
            for (int i = 0; i < count; ++i) urls.push_back(server.Url("/bench.test/item" + std::to_string(i)));
            Series run;
            std::vector<double> written, final;
            for (int round = 0; round < std::max(1, rounds / 2 + 1); ++round) {
                const std::string report = folder + "/report.txt";
                run.Add(Run({fetch(urls, 3)}, 1, report));
                std::ifstream in(report);
                std::string line;
                double bytes = 0;
                while (std::getline(in, line))
                    if (line.rfind("list data written: ", 0) == 0) bytes = std::atof(line.c_str() + 19);
                written.push_back(bytes);
                final.push_back(static_cast<double>(std::filesystem::file_size(folder + "/tmp/fetch-list.xml")));
            }
            const double perItem = Median(run.wall) / count * 1000;
            if (count == 100) perItemAt100 = perItem;
            std::printf("  %5d items %s %8.3f s  %6.3f ms per item (%.2fx the 100-item run)  list data written %.1fx "
                        "the final list (%.0f KiB)  cpu %7.3f s\n",
                        count, run.ok ? "  " : "!!", Median(run.wall), perItem, perItem / perItemAt100,
                        Median(written) / Median(final), Median(final) / 1024, Median(run.cpu));
        }
        unsetenv("REELWINK_REPORT_LIST_BYTES");
    }
    if (tinyCount > 0) TinyFiles(server, folder, fetch, fresh, tinyCount, std::max(3, rounds));
    std::filesystem::remove_all(folder);
    return 0;
}
