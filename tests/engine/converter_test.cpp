// The ffmpeg driver without running ffmpeg: the command line it builds and how it reads
// ffmpeg's messages chunk by chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Converter.h"
#include "support/FFmpegMedia.h"

namespace reelwink {
namespace {

// Records the conversion run instead of starting ffmpeg.
class TRecordingConverter : public TVideoConverter {
public:
    std::vector<std::string> Arguments;
    std::string Executable;
    using TVideoConverter::OnOutputConvert;

protected:
    std::string GetOutputTempFile() override { return "/out/X.mp4"; }
    bool PlaceOutput(const std::string&) override { return false; }
    void InitProgressBar() override {}
    void RunCommand(const std::string& exe, const std::vector<std::string>& args, const std::string&) override
    {
        Executable = exe;
        Arguments = args;
    }
};

TEST(VideoConverter, BuildsOneArgumentPerWordOfTheOptions)
{
    TStringWithValue video("H.264", "-vcodec libx264 -b 500k");
    TStringWithValue rate("44100", "-ar 44100");
    TStringWithValue empty("Original", "");
    TStringWithValue blanks("Odd", "  -ac  2 ");
    TStringWithValue tab("Filter", "-metadata title=a\tb");

    TRecordingConverter c;
    c.SetSourceFile("/tmp/in file.flv");
    c.AddParam(&video);
    c.AddParam(&empty);
    c.AddParam(nullptr);
    c.AddParam(&rate);
    c.AddParam(&blanks);
    c.AddParam(&tab);
    EXPECT_FALSE(c.Encode());  // nothing was written, so there is nothing to move
    const std::vector<std::string> expected{"-i", "/tmp/in file.flv", "-y", "-v", "16", "-stats", "-vcodec",
                                            "libx264", "-b", "500k", "-ar", "44100", "-ac", "2", "-metadata",
                                            "title=a\tb", "/out/X.mp4"};
    EXPECT_EQ(c.Arguments, expected);
    EXPECT_EQ(c.Executable, GetEncodeFilePath());

    TRecordingConverter bare;
    bare.SetSourceFile("-dash.mp4");
    bare.AddParam(&empty);
    bare.Encode();
    EXPECT_EQ(bare.Arguments,
              (std::vector<std::string>{"-i", "-dash.mp4", "-y", "-v", "16", "-stats", "/out/X.mp4"}));
}

TEST(VideoConverter, ReportsTheLastLineOfEachChunkAndEqualTimesOnce)
{
    TRecordingConverter c;
    std::vector<std::int64_t> positions;
    c.OnProgress = [&](void* sender, std::int64_t pos, std::int64_t max) {
        EXPECT_EQ(sender, &c);
        EXPECT_EQ(max, 0);
        positions.push_back(pos);
    };
    // Every line of a chunk but the last is ignored.
    c.OnOutputConvert("frame=1 time=00:00:01.00 x\rframe=2 time=00:00:02.00 x\r");
    c.OnOutputConvert("frame=3 time=00:00:02.00 x\r");  // the same time again
    c.OnOutputConvert("   \r\n");                       // blank chunks change nothing
    c.OnOutputConvert("frame=4 time=3.5 bitrate=1\r\n");
    c.OnOutputConvert("[mp4 @ 0x1] some message\n");
    EXPECT_EQ(positions, (std::vector<std::int64_t>{2000, 3500}));
    EXPECT_EQ(c.ErrorText(), "[mp4 @ 0x1] some message");

    // A break at the very end starts no further line; two breaks leave an empty last line.
    c.OnOutputConvert("first\r\nsecond\r\n");
    EXPECT_EQ(c.ErrorText(), "second");
    c.OnOutputConvert("first\n\n");
    EXPECT_EQ(c.ErrorText(), "");

    // Real messages: a whole run in one chunk gives its final time; an error run its error.
    positions.clear();
    const std::string dir = std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/ffmpeg/";
    c.OnOutputConvert(test::ReadWholeFile(dir + "progress_mp4.txt"));
    EXPECT_EQ(positions, (std::vector<std::int64_t>{20010}));
    struct {
        const char* fixture;
        const char* last;
    } errors[] = {
        {"error_missing.txt", "nosuch.mp4: No such file or directory"},
        {"error_encoder.txt", "Unknown encoder 'nosuchenc'"},
        {"error_format.txt", "out2.xyz: Invalid argument"},
        {"error_opus.txt", "Error initializing output stream 0:1 -- Error while opening encoder for output "
                           "stream #0:1 - maybe incorrect parameters such as bit_rate, rate, width or height"},
    };
    for (const auto& e : errors) {
        c.OnOutputConvert(test::ReadWholeFile(dir + e.fixture));
        EXPECT_EQ(c.ErrorText(), e.last) << e.fixture;
    }
}

TEST(VideoConverter, StopRequestedBeforeTheWorkStartsRunsNothing)
{
    TRecordingConverter c;
    bool done = false;
    c.OnDone = [&](void*) { done = true; };
    c.Terminate();
    EXPECT_FALSE(c.Encode());
    EXPECT_TRUE(c.Arguments.empty());
    EXPECT_TRUE(c.Terminated());
    EXPECT_FALSE(done);
}

TEST(TitleToFileName, KeepsTheNameInsideItsFolderAndWithinBounds)
{
    struct {
        std::string title;
        std::string name;
    } cases[] = {
        {"My clip: part 1/2", "My clip_ part 1_2"},
        {"../../etc/passwd", "___.._etc_passwd"},
        {".hidden", "_hidden"},
        {" . x", "___x"},
        {"line\nbreak\ttab\x7f", "line_break_tab_"},
        {"a\\b|c?d*e<f>g\"h%i", "a_b_c_d_e_f_g_h_i"},
        {"", "Fallback"},
        {"Ünïcödé ✓", "Ünïcödé ✓"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitleToFileName(c.title, "Fallback"), c.name) << c.title;

    // 199 ASCII bytes and a two-byte letter: the letter is not split at byte 200.
    const std::string longTitle = std::string(199, 'a') + "é" + std::string(50, 'b');
    EXPECT_EQ(TitleToFileName(longTitle, "x"), std::string(199, 'a'));
    EXPECT_EQ(TitleToFileName(std::string(300, 'z'), "x").size(), 200u);
}

}  // namespace
}  // namespace reelwink
