// The output parser over texts that ffmpeg 5.1 really printed (fixtures/ffmpeg) and over the
// edge cases of the time forms.
#include <gtest/gtest.h>

#include <string>

#include "engine/FFMPEGOutParser.h"
#include "support/FFmpegMedia.h"

namespace reelwink {
namespace {

// Fixtures are looked up under the source tree that the build passes in as RW_SOURCE_DIR.
std::string Fixture(const std::string& name)
{
    return test::ReadWholeFile(std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/ffmpeg/" + name);
}

// One line for ParseTimeFromVStats, whether it should find a time, and the milliseconds expected
// in ms.
struct TimeCase {
    const char* line;
    bool found;
    std::int64_t ms;
};

TEST(ParseTimeFromVStats, ReadsSecondsAndTimesWithTheirLimits)
{
    // Plain seconds and the hh:mm:ss[.f] form both give milliseconds, e.g. 01:02:03.5 is 3600000 +
    // 120000 + 3500 = 3723500 and 1.4567 s is 1456.7, rounded to 1457; in the clock form hours
    // stay within 0 to 23 and minutes and seconds within 0 to 59.
    const TimeCase cases[] = {
        {"frame= 12 fps=0.0 q=2.0 size= 1kB time=12.34 bitrate= 3.2kbits/s", true, 12340},
        {"frame= 12 time=00:00:12.34 bitrate=...", true, 12340},
        {"size= 9kB time=01:02:03.5 speed=1x", true, 3723500},
        {"size= 9kB time=01:02:03 speed=1x", true, 3723000},
        {"size= 9kB time=00:00:01.4567 speed=1x", true, 1457},  // a longer fraction rounds
        {"size= 9kB time=23:59:59.99 speed=1x", true, 86399990},
        {"size= 9kB time=24:00:00.00 speed=1x", false, 0},  // hours above 23
        {"size= 9kB time=00:60:00.00 speed=1x", false, 0},
        {"size= 9kB time=00:00:60.00 speed=1x", false, 0},
        {"size= 9kB time=N/A bitrate=N/A", false, 0},
        {"size= 9kB time=-5.5 speed=1x", true, 0},  // a negative number of seconds
        {"size= 9kB time=-00:00:01.00 speed=1x", false, 0},
        {"size= 9kB time=0 speed=1x", true, 0},
        {"size= 9kB time=00:00:00.00 bitrate=N/A", true, 0},
        {"size= 9kB TIME=3.5 x", true, 3500},  // the field name in any case
        {"size= 9kB time=1e1 x", true, 10000},
        {"size= 9kB time=.5 x", true, 500},
        // Halves go to the even neighbour (these products are exact in binary).
        {"time=0.0625 x", true, 62},
        {"time=0.1875 x", true, 188},
        {"time=0.0005 x", true, 0},
        {"frame=  1 fps=0.0 q=0.0 size=  0kB bitrate=N/A", false, 0},
        {"", false, 0},
        // Numbers beyond the range clamp instead of converting with undefined behaviour.
        {"time=1e300 x", true, INT64_MAX},
        {"time=99999999999999999999 x", true, INT64_MAX},
    };
    for (const TimeCase& c : cases) {
        // ms starts at -7, so each expected value, 0 included, shows that the parser writes ms on
        // every call, found or not.
        std::int64_t ms = -7;
        EXPECT_EQ(ParseTimeFromVStats(c.line, ms), c.found) << c.line;
        EXPECT_EQ(ms, c.ms) << c.line;
    }
}

// Each fixture is cut at every \r and \n, since ffmpeg rewrites its stats line with carriage
// returns, and the time of each piece that has one is collected in order.
TEST(ParseTimeFromVStats, ReadsEveryProgressLineOfRealConversions)
{
    struct {
        const char* fixture;
        std::vector<std::int64_t> times;
    } cases[] = {
        {"progress_mp4.txt", {270, 8190, 16320, 20010}},
        {"progress_mp3.txt", {0, 20030}},
        {"progress_copy.txt", {0, 520, 1040, 1540, 2030, 2560, 3000}},
        {"progress_webm.txt", {30, 2990, 3010}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> times;
        std::string text = Fixture(c.fixture);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            // The last piece may have no line end, so it runs to the end of the text.
            if (end == std::string::npos)
                end = text.size();
            std::int64_t ms = 0;
            if (ParseTimeFromVStats(text.substr(start, end - start), ms))
                times.push_back(ms);
            // In a \r\n pair the piece between the two characters is empty, and an empty line
            // yields no time.
            start = end + 1;
        }
        EXPECT_EQ(times, c.times) << c.fixture;
    }
}

// FramesCount is the duration times the frame rate, rounded: 3.000 s × 25 = 75 and 3.030 s × 25 =
// 75.75, giving 76; an unreadable rate of -1 gives 3.010 × -1, which rounds to -3.
TEST(GetVideoInfo, ReadsTheProbeOutputOfSeveralContainers)
{
    struct {
        const char* fixture;
        bool result;
        const char* duration;
        std::int64_t ms;
        const char* codec;
        const char* frameSize;
        double fps;
        std::int32_t frames;
    } cases[] = {
        {"probe_mp4.txt", true, "00:00:03.000", 3000, "mpeg4 (Simple Profile) (mp4v / 0x7634706D)",
         "160x120 [SAR 1:1 DAR 4:3]", 25, 75},
        // The audio stream comes first; the frame rate follows the video bit rate.
        {"probe_flv.txt", true, "00:00:03.030", 3030, "flv1", "160x120", 25, 76},
        // Pixel formats with colour details hold commas, so the frame-size field slips and
        // the frame rate is found but unreadable (-1); the duration still comes through.
        {"probe_ts.txt", true, "00:00:03.010", 3010, "mpeg2video (Main) ([2][0][0][0] / 0x0002)",
         "progressive)", -1, -3},
        {"probe_mkv.txt", true, "00:00:03.000", 3000, "h264 (High 4:4:4 Predictive)", "bt709", -1, -3},
        {"probe_webm.txt", true, "00:00:03.010", 3010, "vp9 (Profile 1)", "gbr/unknown/unknown", -1, -3},
        {"probe_mp3.txt", true, "00:00:03.030", 3030, "", "", 0, 0},
        // WAV prints no ", start" after its duration.
        {"probe_wav.txt", false, "", 0, "", "", 0, 0},
        {"error_missing.txt", false, "", 0, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        TVideoInfo vi;
        EXPECT_EQ(GetVideoInfo(Fixture(c.fixture), vi), c.result) << c.fixture;
        EXPECT_EQ(vi.Duration, c.duration) << c.fixture;
        EXPECT_EQ(vi.DurationMSec, c.ms) << c.fixture;
        EXPECT_EQ(vi.VideoCodec, c.codec) << c.fixture;
        EXPECT_EQ(vi.FrameSize, c.frameSize) << c.fixture;
        // FPS is compared as a double; 25 and -1 are exact, so the comparison is strict in
        // practice.
        EXPECT_DOUBLE_EQ(vi.FPS, c.fps) << c.fixture;
        EXPECT_EQ(vi.FramesCount, c.frames) << c.fixture;
    }
}

// The fraction of a duration is padded to three digits and turned into milliseconds, e.g.
// 00:01:23.04 becomes 00:01:23.040 and 83040 ms; text that is no time stays as written with 0 ms.
TEST(GetVideoInfo, PadsTheDurationFractionAndRejectsWhatIsNoTime)
{
    struct {
        const char* duration;
        const char* padded;
        std::int64_t ms;
    } cases[] = {
        {"00:01:23.04", "00:01:23.040", 83040},
        {"00:01:23.5", "00:01:23.500", 83500},
        {"00:01:23.456", "00:01:23.456", 83456},
        {"00:01:23", "00:01:23", 83000},
        {"N/A", "N/A", 0},
        {"25:00:00.00", "25:00:00.000", 0},  // beyond a day: no milliseconds
    };
    for (const auto& c : cases) {
        TVideoInfo vi;
        // The return value is not checked here; only the fields filled from the one Duration line
        // matter.
        GetVideoInfo(std::string("  Duration: ") + c.duration + ", start: 0.000000, bitrate: 1 kb/s\n", vi);
        EXPECT_EQ(vi.Duration, c.padded) << c.duration;
        EXPECT_EQ(vi.DurationMSec, c.ms) << c.duration;
    }

    TVideoInfo vi;
    // The minimal probe form: 10 s at 25 fps gives 250 frames.
    EXPECT_TRUE(GetVideoInfo("Duration: 00:00:10.00, start: 0.0\n"
                             "Stream #0:0: Video: h264, yuv420p, 640x360, 512 kb/s, 25 fps, 25 tbr\n",
                             vi));
    EXPECT_EQ(vi.VideoCodec, "h264");
    EXPECT_EQ(vi.FrameSize, "640x360");
    EXPECT_DOUBLE_EQ(vi.FPS, 25);
    EXPECT_EQ(vi.DurationMSec, 10000);
    EXPECT_EQ(vi.FramesCount, 250);

    // A hostile frame rate clamps the frame count instead of overflowing it.
    for (const char* fps : {"1e300", "3000000000"}) {
        TVideoInfo huge;
        EXPECT_TRUE(GetVideoInfo(std::string("Duration: 10:00:00.00, start: 0.0\n"
                                             "Stream #0:0: Video: h264, yuv420p, 640x360, 512 kb/s, ") +
                                     fps + " fps, 25 tbr\n",
                                 huge));
        EXPECT_EQ(huge.FramesCount, INT32_MAX) << fps;
    }

    // Without a Duration line, a stream line alone is enough for a true result with its size and
    // rate.
    TVideoInfo noDuration;
    EXPECT_TRUE(GetVideoInfo("Stream #0:0: Video: h264, yuv420p, 640x360, 25 fps, 25 tbr\n", noDuration));
    EXPECT_EQ(noDuration.FrameSize, "640x360");
    EXPECT_DOUBLE_EQ(noDuration.FPS, 25);
}

// Only an optional sign, digits and an optional fraction are accepted; blanks, commas, inf, nan,
// hex, an incomplete exponent, clock forms and a second point are refused.
TEST(TryReadDecimal, AcceptsOnlyThePlainDecimalForm)
{
    double v = 0;
    EXPECT_TRUE(TryReadDecimal("29.97", v));
    EXPECT_DOUBLE_EQ(v, 29.97);
    EXPECT_TRUE(TryReadDecimal("+5", v));
    EXPECT_DOUBLE_EQ(v, 5);
    for (const char* bad : {"", "1,5", " 1", "1 ", "inf", "nan", "0x10", "1e", ".", "-", "12:00", "1.2.3"})
        EXPECT_FALSE(TryReadDecimal(bad, v)) << bad;
}

}  // namespace
}  // namespace reelwink
