// The ffmpeg driver with the real ffmpeg on clips made at test time: probing, conversions
// with every shipped preset, free names, another file system, stops and failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CmdRunner.h"
#include "engine/Converter.h"
#include "engine/ConverterOptions.h"
#include "foundation/FileUtils.h"
#include "support/FFmpegMedia.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;

const TVideoSettings& ShippedPresets()
{
    static TVideoSettings* presets = [] {
        auto* s = new TVideoSettings;
        s->LoadFromFile(std::string(RW_BINARY_DIR) + "/bin/Resources/Conf/Converter.zip.enc");
        return s;
    }();
    return *presets;
}

// Progress events as the job sees them: whole percents.
struct TRecorder {
    std::vector<std::int64_t> positions;
    std::vector<std::int64_t> percents;
    std::vector<std::int64_t> maxima;
    int done = 0;

    void Attach(TVideoConverter& c)
    {
        c.OnProgress = [this](void*, std::int64_t pos, std::int64_t max) {
            positions.push_back(pos);
            maxima.push_back(max);
            percents.push_back(max > 0 ? pos * 100 / max : -1);
        };
        c.OnDone = [this](void*) { ++done; };
    }
};

TEST(VideoConverterRun, ProbesTheSourceAndTellsItsVersion)
{
    TVideoConverter c;
    TVideoInfo vi;
    ASSERT_TRUE(c.GetVideoInfo(test::SharedClip("mp4"), vi));
    EXPECT_EQ(vi.DurationMSec, 1000);
    EXPECT_DOUBLE_EQ(vi.FPS, 25);
    EXPECT_EQ(vi.FrameSize.rfind("160x120", 0), 0u);

    TVideoInfo none;
    EXPECT_FALSE(c.GetVideoInfo("/nonexistent/clip.mp4", none));

    EXPECT_EQ(c.GetFFMPEGVersion().rfind("ffmpeg version", 0), 0u);
}

struct PresetCase {
    int format;
    std::string source;
};

void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << ShippedPresets().GetFormat(c.format)->Name() << " from " << c.source;
}

class EveryPreset : public testing::TestWithParam<PresetCase> {};

// Each shipped format with its default choices turns each kind of clip into a file that ffmpeg
// decodes again, reporting progress up to 100 and leaving nothing else behind.
TEST_P(EveryPreset, ConvertsAClipWithItsDefaults)
{
    const TVideoFormat* format = ShippedPresets().GetFormat(GetParam().format);
    ASSERT_NE(format, nullptr);
    test::TempFolder out;
    TVideoConverter c;
    TRecorder rec;
    rec.Attach(c);
    for (int i = 0; i < format->Count(); ++i)
        c.AddParam(format->GetValue(i)->GetEffectiveValue());
    c.SetSourceFile(test::SharedClip(GetParam().source));
    c.SetOutputFolder(out.Path());
    c.SetExtension(format->Extension());
    c.SetTitle("clip");

    ASSERT_TRUE(c.Encode()) << c.ErrorText();
    EXPECT_EQ(c.OutputFile(), out.File("clip" + format->Extension()));
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"clip" + format->Extension()});
    EXPECT_TRUE(test::DecodesCleanly(c.OutputFile()));
    TVideoInfo vi;
    c.GetVideoInfo(c.OutputFile(), vi);
    if (format->Extension() != ".wav") {  // WAV's probe line carries no start time to end the pattern
        EXPECT_GT(vi.DurationMSec, 800);
    }

    EXPECT_EQ(rec.done, 1);
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_EQ(rec.percents.back(), 100);
    for (std::size_t i = 1; i < rec.positions.size(); ++i)
        EXPECT_LT(rec.positions[i - 1], rec.positions[i]);
    for (std::int64_t max : rec.maxima)
        EXPECT_EQ(max, c.MilisecondsCount());
}

std::vector<PresetCase> AllPresetCases()
{
    std::vector<PresetCase> cases;
    for (int f = 0; f < ShippedPresets().FormatsCount(); ++f)
        for (const char* source : {"mp4", "flv", "ts"})
            cases.push_back({f, source});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, EveryPreset, testing::ValuesIn(AllPresetCases()),
                         [](const testing::TestParamInfo<PresetCase>& info) {
                             return ShippedPresets().GetFormat(info.param.format)->Name() + "_from_" +
                                    info.param.source;
                         });

// Every choice of every setting is a valid ffmpeg option with the format's other defaults.
struct ChoiceCase {
    int format;
    int setting;
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    const TVideoFormat* f = ShippedPresets().GetFormat(c.format);
    *os << f->Name() << " " << f->GetValue(c.setting)->Category() << " " << f->GetValue(c.setting)->Name();
}

class EveryChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(EveryChoice, IsAcceptedByFFmpeg)
{
    const TVideoFormat* format = ShippedPresets().GetFormat(GetParam().format);
    const int p = GetParam().setting;
    const TVideoSettingsParam* param = format->GetValue(p);
    test::TempFolder out;
    const std::string source = out.File("tiny.mp4");
    test::MakeClip(source, 0.2, "64x48");
    for (int v = 0; v < param->Count(); ++v) {
        TVideoConverter c;
        for (int i = 0; i < format->Count(); ++i)
            c.AddParam(i == p ? param->GetValue(v) : format->GetValue(i)->GetEffectiveValue());
        c.SetSourceFile(source);
        c.SetOutputFolder(out.Path());
        c.SetExtension(format->Extension());
        c.SetTitle("choice");
        EXPECT_TRUE(c.Encode()) << param->GetValue(v)->DisplayName() << ": " << c.ErrorText();
        ::unlink(c.OutputFile().c_str());
    }
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"tiny.mp4"});
}

std::vector<ChoiceCase> AllChoiceCases()
{
    std::vector<ChoiceCase> cases;
    for (int f = 0; f < ShippedPresets().FormatsCount(); ++f)
        for (int p = 0; p < ShippedPresets().GetFormat(f)->Count(); ++p)
            if (ShippedPresets().GetFormat(f)->GetValue(p)->Count() > 1)
                cases.push_back({f, p});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, EveryChoice, testing::ValuesIn(AllChoiceCases()),
                         [](const testing::TestParamInfo<ChoiceCase>& info) {
                             const TVideoFormat* f = ShippedPresets().GetFormat(info.param.format);
                             std::string name = f->Name() + "_" + f->GetValue(info.param.setting)->Category() + "_" +
                                                f->GetValue(info.param.setting)->Name();
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(VideoConverterRun, ChoosesAFreeNameForTheSameTitle)
{
    test::TempFolder out;
    const TStringWithValue copy("Copy", "-c copy");
    std::vector<std::string> outputs;
    for (int i = 0; i < 3; ++i) {
        TVideoConverter c;
        c.AddParam(&copy);
        c.SetSourceFile(test::SharedClip("mp4"));
        c.SetOutputFolder(out.Path() + "/made/on/demand");
        c.SetExtension(".mp4");
        c.SetTitle("a/b: \"c\"");
        ASSERT_TRUE(c.Encode()) << c.ErrorText();
        outputs.push_back(c.OutputFile());
    }
    const std::string base = out.Path() + "/made/on/demand/a_b_ _c_";
    EXPECT_EQ(outputs, (std::vector<std::string>{base + ".mp4", base + " - 1.mp4", base + " - 2.mp4"}));
    for (const std::string& o : outputs)
        EXPECT_EQ(test::FileSize(o), test::FileSize(outputs[0]));
}

TEST(VideoConverterRun, AConversionStartedAgainAfterAKillReusesWhatItLeft)
{
    struct TConverter : TVideoConverter {
        using TVideoConverter::GetOutputTempFile;
    };
    test::TempFolder out;
    test::TempFolder src;
    test::MakeClip(src.File("clip.mp4"), 2.0);
    const TStringWithValue copy("Copy", "-c copy");
    auto make = [&](TVideoConverter& c) {
        c.SetResumeKey(src.File("item.tmp"));
        c.AddParam(&copy);
        c.SetSourceFile(src.File("clip.mp4"));
        c.SetOutputFolder(out.Path());
        c.SetExtension(".mp4");
        c.SetTitle("clip");
    };
    TConverter names;
    make(names);
    const std::string part = names.GetOutputTempFile();
    ASSERT_EQ(part.rfind(out.Path() + "/.", 0), 0u) << "a hidden file in the output folder: " << part;
    EXPECT_TRUE(part.ends_with(".part.mp4"));

    // A kill during the run left a part file half written: the next run replaces it.
    // Progress waits for the duration, which the probe finds beside the run.
    test::writeWholeFile(part, "half written");
    test::writeWholeFile(src.File("item.tmp"), "");
    TConverter again;
    make(again);
    TRecorder rec;
    rec.Attach(again);
    ASSERT_TRUE(again.Encode()) << again.ErrorText();
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(test::DecodesCleanly(out.File("clip.mp4")));
    // No progress before the probe has found the duration; a short copy that ends first
    // reports only its end, with the length it wrote.
    ASSERT_FALSE(rec.maxima.empty());
    for (std::int64_t max : rec.maxima)
        EXPECT_GT(max, 1900);
    EXPECT_EQ(rec.positions.back(), rec.maxima.back());

    // A kill after the result took its name, before the part file went: the part file is a
    // second link to the result, which the next run keeps without running ffmpeg (its source
    // is gone by now).
    ASSERT_EQ(::link(out.File("clip.mp4").c_str(), part.c_str()), 0);
    ::unlink(src.File("clip.mp4").c_str());
    TConverter third;
    make(third);
    TRecorder rec3;
    rec3.Attach(third);
    ASSERT_TRUE(third.Encode()) << third.ErrorText();
    EXPECT_EQ(third.OutputFile(), out.File("clip.mp4"));
    EXPECT_EQ(rec3.done, 1);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"clip.mp4"});
    // A kill after the part file went, before the result was recorded: the result carries
    // the mark of this work and is found by it (where the file system keeps marks).
    if (!MarkFile(src.File("item.tmp"), "probe"))
        GTEST_SKIP() << "no extended attributes here";
    TConverter fourth;
    make(fourth);
    ASSERT_TRUE(fourth.Encode()) << fourth.ErrorText();
    EXPECT_EQ(fourth.OutputFile(), out.File("clip.mp4"));
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"clip.mp4"});
    ::unlink(src.File("item.tmp").c_str());
    // Another piece of work with the same title gets a name of its own.
    test::MakeClip(src.File("clip.mp4"), 1.0);
    TConverter other;
    make(other);
    other.SetResumeKey(src.File("other.tmp"));
    ASSERT_TRUE(other.Encode()) << other.ErrorText();
    EXPECT_EQ(other.OutputFile(), out.File("clip - 1.mp4"));
}

TEST(VideoConverterRun, ConvertsIntoAFolderOnAnotherFileSystem)
{
    struct stat build {}, shm {};
    if (::stat(RW_BINARY_DIR, &build) != 0 || ::stat("/dev/shm", &shm) != 0 || build.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    test::TempFolder src(RW_BINARY_DIR);
    test::MakeClip(src.File("source.flv"), 1.0);
    test::TempFolder out("/dev/shm");
    const TVideoFormat* mp4 = ShippedPresets().GetFormat(0);
    TVideoConverter c;
    for (int i = 0; i < mp4->Count(); ++i)
        c.AddParam(mp4->GetValue(i)->GetEffectiveValue());
    c.SetSourceFile(src.File("source.flv"));
    c.SetOutputFolder(out.Path());
    c.SetExtension(".mp4");
    c.SetTitle("moved");
    ASSERT_TRUE(c.Encode()) << c.ErrorText();
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"moved.mp4"});
    EXPECT_TRUE(test::DecodesCleanly(out.File("moved.mp4")));
    EXPECT_EQ(src.Entries(), std::vector<std::string>{"source.flv"});
}

// A conversion slowed to real time, so it can be stopped while it runs.
struct TSlowConversion {
    test::TempFolder out;
    TVideoConverter c;
    TStringWithValue realtime{"Slow", "-vf realtime -c:v mpeg4"};
    std::promise<void> started;
    std::atomic<bool> doneCalled{false};

    explicit TSlowConversion(const std::string& source)
    {
        c.AddParam(&realtime);
        c.SetSourceFile(source);
        c.SetOutputFolder(out.Path());
        c.SetExtension(".mp4");
        c.SetTitle("stopped");
        c.OnProgress = [this, first = true](void*, std::int64_t, std::int64_t) mutable {
            if (first)
                started.set_value();
            first = false;
        };
        c.OnDone = [this](void*) { doneCalled = true; };
    }
};

TEST(VideoConverterRun, AStoppedConversionLeavesNoOutputAndNoTemporaryFile)
{
    test::TempFolder src;
    test::MakeClip(src.File("long.mp4"), 10.0, "64x48");
    TSlowConversion slow(src.File("long.mp4"));
    auto started = slow.started.get_future();
    auto result = std::async(std::launch::async, [&] { return slow.c.Encode(); });
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(slow.c.Working());
    // Only the hidden part file exists while ffmpeg runs: nothing stands under a final name.
    ASSERT_EQ(slow.out.Entries().size(), 1u);
    EXPECT_EQ(slow.out.Entries()[0].front(), '.');
    EXPECT_TRUE(slow.out.Entries()[0].ends_with(".part.mp4"));
    const auto t0 = std::chrono::steady_clock::now();
    slow.c.Terminate();
    EXPECT_FALSE(result.get());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(slow.c.Terminated());
    EXPECT_FALSE(slow.doneCalled);
    EXPECT_TRUE(slow.out.Entries().empty());
}

TEST(VideoConverterRun, AStopWhileTheSourceIsSilentEndsTheProbeAndTheRun)
{
    // An http source that answers and never sends a byte of its body: the probe and the
    // conversion run, which start together, both wait on it.
    test::TestHttpServer silent;
    silent.route("/clip.flv", [](const test::TestRequest&, test::TestResponse& r) {
        r.patternSize = 1000000;
        r.stallAfter = 0;
    });
    TSlowConversion slow(silent.url("/clip.flv"));
    auto result = std::async(std::launch::async, [&] { return slow.c.Encode(); });
    for (int i = 0; i < 400 && silent.requests().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.requests().size(), 2u);
    slow.c.Terminate();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(slow.doneCalled);
    EXPECT_TRUE(slow.out.Entries().empty());
}

// A live network input has one reader, the conversion: a second ffmpeg for the duration would
// bind the same UDP port and one of the two would fail. Progress comes without a duration.
TEST(VideoConverterRun, AUdpSourceIsConvertedWithoutADurationProbe)
{
    test::TempFolder out;
    // Every ffmpeg the converter starts is logged with its arguments.
    const std::string saved = GetFFmpegPath();
    const std::string log = out.File("ffmpeg.log");
    const std::string wrapper = out.File("ffmpeg");
    {
        std::ofstream(wrapper) << "#!/bin/sh\necho \"$*\" >> '" << log << "'\nexec '" << saved << "' \"$@\"\n";
    }
    ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
    // A free UDP port on loopback.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);
    const std::string source = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    const TStringWithValue twoSeconds("Two seconds", "-t 2 -c:v mpeg4 -an");
    TVideoConverter c;
    TRecorder rec;
    rec.Attach(c);
    c.AddParam(&twoSeconds);
    c.SetSourceFile(source);
    c.SetOutputFolder(out.Path());
    c.SetExtension(".mp4");
    c.SetTitle("live");
    SetFFmpegPath(wrapper);
    auto result = std::async(std::launch::async, [&] { return c.Encode(); });
    // The stream, sent in real time until the conversion has what it needs.
    std::atomic<bool> converted{false};
    std::thread sender([&] {
        while (!converted)
            test::RunFFmpeg({"-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=25",
                             "-f", "mpegts", source + "?pkt_size=1316"});
    });
    const bool finished = result.wait_for(60s) == std::future_status::ready;
    converted = true;
    sender.join();
    SetFFmpegPath(saved);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(result.get()) << c.ErrorText();
    EXPECT_EQ(rec.done, 1);
    EXPECT_TRUE(test::DecodesCleanly(c.OutputFile()));
    ASSERT_FALSE(rec.positions.empty());
    for (std::int64_t max : rec.maxima)
        EXPECT_EQ(max, 0) << "no duration is known";
    // One ffmpeg read the source: the conversion itself.
    const std::string runs = test::ReadWholeFile(log);
    size_t readers = 0;
    for (size_t at = runs.find("-i " + source); at != std::string::npos; at = runs.find("-i " + source, at + 1))
        ++readers;
    EXPECT_EQ(readers, 1u) << runs;
}

TEST(VideoConverterRun, AFailedConversionReportsFFmpegsMessageAndCleansUp)
{
    test::TempFolder out;
    const TStringWithValue bad("Bad", "-c:v nosuchencoder");
    TVideoConverter c;
    TRecorder rec;
    rec.Attach(c);
    c.AddParam(&bad);
    c.SetSourceFile(test::SharedClip("mp4"));
    c.SetOutputFolder(out.Path());
    c.SetExtension(".mp4");
    c.SetTitle("failed");
    EXPECT_FALSE(c.Encode());
    EXPECT_EQ(c.ErrorText(), "Unknown encoder 'nosuchencoder'");
    EXPECT_EQ(rec.done, 0);
    EXPECT_TRUE(out.Entries().empty());

    TVideoConverter missing;
    missing.SetSourceFile(out.File("absent.mp4"));
    missing.SetOutputFolder(out.Path());
    missing.SetExtension(".mp4");
    missing.SetTitle("missing");
    EXPECT_FALSE(missing.Encode());
    EXPECT_EQ(missing.ErrorText(), out.File("absent.mp4") + ": No such file or directory");
    EXPECT_TRUE(out.Entries().empty());
}

TEST(VideoConverterRun, AMissingFFmpegRaisesAndLeavesNothing)
{
    const std::string saved = GetFFmpegPath();
    const std::string source = test::SharedClip("mp4");
    test::TempFolder out;
    SetFFmpegPath(out.File("no-ffmpeg-here"));
    TVideoConverter c;
    c.SetSourceFile(source);
    c.SetOutputFolder(out.Path());
    c.SetExtension(".mp4");
    c.SetTitle("none");
    EXPECT_THROW(c.Encode(), ECmdRunnerError);
    SetFFmpegPath(saved);
    EXPECT_TRUE(out.Entries().empty());
}

}  // namespace
}  // namespace reelwink
