// What the ffmpeg driver adds to a conversion: a 30-second clip (320x240, 25 fps, AAC sound)
// converted by TVideoConverter::Encode() as a whole (probe, conversion run with progress
// parsing, move to the final name) and by its conversion run alone, against the very same
// ffmpeg command started directly with posix_spawn and waited for. Two presets: a stream
// copy ("-acodec copy -vcodec copy") and the shipped MP4 defaults (H.264 + AAC encoding).
//
// Reported: the median wall time of each and the ratios driver / direct. The whole Encode()
// also starts the probe (a second, short ffmpeg run, at the lowest priority beside the
// conversion, killed when the conversion ends first) and gives the result its final name.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/CmdRunner.h"
#include "engine/Converter.h"
#include "engine/ConverterOptions.h"

using namespace reelwink;

namespace {

std::string gFolder;
std::string gSource;
TVideoSettings gPresets;
const TStringWithValue kCopy("Copy", "-acodec copy -vcodec copy");
struct TSummary {
    const char* name;
    double direct, run, encode;
};
std::vector<TSummary> gSummary;

std::vector<const TStringWithValue*> Options(bool copy)
{
    if (copy)
        return {&kCopy};
    std::vector<const TStringWithValue*> options;
    const TVideoFormat* mp4 = gPresets.GetFormat(0);
    for (int i = 0; i < mp4->Count(); ++i)
        options.push_back(mp4->GetValue(i)->GetEffectiveValue());
    return options;
}

const char* Extension(bool copy) { return copy ? ".mkv" : ".mp4"; }

void Setup()
{
    char pattern[] = "/tmp/rw-ffmpeg-bench-XXXXXX";
    gFolder = ::mkdtemp(pattern);
    gSource = gFolder + "/source.mp4";
    TCmdRunner maker;
    maker.SetExecutable(GetFFmpegPath());
    maker.SetArguments({"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=30:size=320x240:rate=25", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=30", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "aac",
                        "-shortest", "-y", gSource});
    maker.Execute();
    gPresets.LoadFromFile(std::string(RW_BINARY_DIR) + "/bin/Resources/Conf/Converter.zip.enc");
}

// The conversion run alone: no probe (so no duration and percentages, but every message is
// still read and parsed).
class TRunOnly : public TVideoConverter {
protected:
    void InitProgressBar() override {}
};

using Clock = std::chrono::steady_clock;

// One conversion through the driver; returns its wall time in seconds.
double RunDriver(bool copy, bool whole, long long& progress)
{
    std::unique_ptr<TVideoConverter> c = whole ? std::make_unique<TVideoConverter>() : std::make_unique<TRunOnly>();
    for (const TStringWithValue* o : Options(copy))
        c->AddParam(o);
    c->OnProgress = [&](void*, std::int64_t, std::int64_t) { ++progress; };
    c->SetSourceFile(gSource);
    c->SetOutputFolder(gFolder);
    c->SetExtension(Extension(copy));
    c->SetTitle("out");
    const auto start = Clock::now();
    const bool ok = c->Encode();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(c->OutputFile().c_str());
    if (!ok)
        throw std::runtime_error("conversion failed: " + c->ErrorText());
    return seconds;
}

// The same ffmpeg command started directly, its messages sent to /dev/null.
double RunDirect(bool copy)
{
    const std::string exe = GetFFmpegPath();
    std::vector<std::string> args{exe, "-i", gSource, "-y", "-v", "16", "-stats"};
    for (const TStringWithValue* o : Options(copy)) {
        const std::string& v = o->Value();
        for (std::size_t s = 0, e; s <= v.size(); s = e + 1) {
            e = v.find(' ', s);
            if (e == std::string::npos)
                e = v.size();
            if (e > s)
                args.push_back(v.substr(s, e - s));
        }
    }
    const std::string out = gFolder + "/direct" + Extension(copy);
    args.push_back(out);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = "FFMPEG_DATADIR=" + GetPresetsDir();
    char* envp[] = {env.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp) == 0)
        waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    ::unlink(out.c_str());
    if (status != 0)
        throw std::runtime_error("ffmpeg failed");
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration runs the direct command, the conversion run alone and the whole Encode(), in
// a rotating order, so that load from elsewhere on the machine hits all three alike.
void Paired(benchmark::State& state, bool copy)
{
    std::vector<double> direct, run, encode;
    long long progress = 0;
    int turn = 0;
    try {
        for (auto _ : state) {
            double total = 0;
            for (int k = 0; k < 3; ++k) {
                switch ((turn + k) % 3) {
                case 0:
                    direct.push_back(RunDirect(copy));
                    total += direct.back();
                    break;
                case 1:
                    run.push_back(RunDriver(copy, false, progress));
                    total += run.back();
                    break;
                default:
                    encode.push_back(RunDriver(copy, true, progress));
                    total += encode.back();
                    break;
                }
            }
            ++turn;
            state.SetIterationTime(total);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double d = Median(direct), r = Median(run), e = Median(encode);
    state.counters["direct_ms"] = d * 1000;
    state.counters["run_ms"] = r * 1000;
    state.counters["encode_ms"] = e * 1000;
    state.counters["run_ratio"] = r / d;
    state.counters["encode_ratio"] = e / d;
    gSummary.push_back({copy ? "stream copy" : "H.264 + AAC", d, r, e});
}

void BM_StreamCopyPreset(benchmark::State& s) { Paired(s, true); }
void BM_EncodingPreset(benchmark::State& s) { Paired(s, false); }

BENCHMARK(BM_StreamCopyPreset)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_EncodingPreset)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nMedian wall times against the same ffmpeg command run directly:\n");
    for (const TSummary& s : gSummary)
        std::printf("  %-12s direct %8.1f ms | conversion run %8.1f ms (ratio %.3f) | whole Encode %8.1f ms (ratio %.3f)\n",
                    s.name, s.direct * 1000, s.run * 1000, s.run / s.direct, s.encode * 1000, s.encode / s.direct);
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    benchmark::Shutdown();
    return 0;
}
