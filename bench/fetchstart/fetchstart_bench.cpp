// The fixed cost of one small download: the fetch tool (start, catalogue, one job, the file
// into the output folder, exit) against `curl -o` on the same 1 KiB file from a loopback
// server, in alternating order. Reported: the medians of wall time and of processor time,
// the ratio fetch / curl, how many shared libraries each program loads, and the instructions
// each runs (one run under valgrind's callgrind, when valgrind is there). Several fetch
// programs (an earlier build beside this one, say) run in the same rounds, side by side.
//
// The fetch programs keep their cache in a folder of the benchmark's own (XDG_CACHE_HOME),
// filled by one run of each before the rounds, as a second start finds it; a run with that
// folder emptied first ("cold") is measured too.
//
//   bench_fetchstart [rounds, default 21] [fetch program..., default bin/fetch beside this one]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestHttpServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};

// Runs one program to its end, its output thrown away; wall time and its processor time.
Usage Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    Usage u;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage r{};
        wait4(pid, &status, 0, &r);
        u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        u.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    }
    u.wall = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return u;
}

// The instructions Args runs, counted by callgrind over the whole process; -1 without valgrind.
long long Instructions(const std::vector<std::string>& Args, const std::string& Scratch)
{
    const std::string out = Scratch + "/callgrind.out";
    std::vector<std::string> run = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
    run.insert(run.end(), Args.begin(), Args.end());
    if (!Run(run).ok) return -1;
    FILE* f = std::fopen(out.c_str(), "r");
    if (f == nullptr) return -1;
    long long total = -1;
    char line[512];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "summary:", 8) == 0 || std::strncmp(line, "totals:", 7) == 0)
            total = std::atoll(std::strchr(line, ':') + 1);
    std::fclose(f);
    std::filesystem::remove(out);
    return total;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The number of shared libraries the dynamic loader maps for Program.
int Libraries(const std::string& Program)
{
    const std::string command = "ldd '" + Program + "' 2>/dev/null | grep -c '=>'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
    pclose(pipe);
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    std::vector<std::string> fetches;
    for (int i = 2; i < argc; ++i) fetches.push_back(argv[i]);
    if (fetches.empty()) fetches.push_back((self.parent_path() / "fetch").string());
    const std::string catalogue = (self.parent_path() / "Resources/Services.xml.zip.enc").string();

    reelwink::test::TestHttpServer server;
    server.serve("/small.mp4", std::string(1024, 'x'), "video/mp4");
    const std::string url = server.url("/small.mp4");
    char folder[] = "/tmp/bench_fetchstart.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string base = folder;
    const std::string cache = base + "/cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const auto fetchArgs = [&](std::size_t p, const std::string& run) {
        const std::string out = run + "/out", temp = run + "/temp";
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(temp);
        return std::vector<std::string>{fetches[p], "--catalogue", catalogue, "--output", out, "--temp", temp, url};
    };
    const std::vector<std::string> curlArgs = {"curl", "-s", "-f", "--noproxy", "*", "-o", base + "/c", url};
    // A start with nothing in the cache, then the one that fills it for the rounds.
    std::vector<double> coldCpu;
    for (std::size_t p = 0; p < fetches.size(); ++p) {
        std::filesystem::remove_all(cache);
        coldCpu.push_back(Run(fetchArgs(p, base + "/cold-" + std::to_string(p))).cpu);
    }

    // Per program, curl last: wall and processor times of every round.
    const std::size_t n = fetches.size();
    std::vector<std::vector<double>> wall(n + 1), cpu(n + 1);
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t p = 0; p < n; ++p) {
            const Usage f = Run(fetchArgs(p, base + "/" + std::to_string(r) + "-" + std::to_string(p)));
            ok = ok && f.ok;
            wall[p].push_back(f.wall);
            cpu[p].push_back(f.cpu);
        }
        const Usage c = Run(curlArgs);
        ok = ok && c.ok;
        wall[n].push_back(c.wall);
        cpu[n].push_back(c.cpu);
    }
    // Instructions: every program once more, its cache as the rounds left it.
    std::vector<long long> instructions;
    for (std::size_t p = 0; p < n; ++p) instructions.push_back(Instructions(fetchArgs(p, base + "/ir-" + std::to_string(p)), base));
    instructions.push_back(Instructions(curlArgs, base));
    std::filesystem::remove_all(base);
    std::printf("one 1 KiB file from a loopback server, medians of %d rounds%s\n", rounds, ok ? "" : " (some runs failed)");
    const double curlWall = Median(wall[n]), curlCpu = Median(cpu[n]);
    for (std::size_t p = 0; p <= n; ++p) {
        const std::string program = p < n ? fetches[p] : std::string("/usr/bin/curl");
        std::printf("  %-40s wall %7.2f ms  cpu %7.2f ms  %2d shared libraries", program.c_str(), Median(wall[p]) * 1e3,
                    Median(cpu[p]) * 1e3, Libraries(program));
        if (p < n)
            std::printf("  / curl: wall %.2f, cpu %.2f", Median(wall[p]) / curlWall, Median(cpu[p]) / curlCpu);
        std::printf("\n");
    }
    if (instructions[n] > 0) {
        std::printf("instructions of one run (callgrind):\n");
        for (std::size_t p = 0; p <= n; ++p) {
            const std::string program = p < n ? fetches[p] : std::string("/usr/bin/curl");
            std::printf("  %-40s %6.2f M", program.c_str(), static_cast<double>(instructions[p]) / 1e6);
            if (p < n) std::printf("  / curl: %.2f", static_cast<double>(instructions[p]) / static_cast<double>(instructions[n]));
            std::printf("\n");
        }
    }
    for (std::size_t p = 0; p < n; ++p)
        std::printf("  %-40s cpu of a start with an empty cache: %.2f ms\n", fetches[p].c_str(), coldCpu[p] * 1e3);
    return ok ? 0 : 1;
}
