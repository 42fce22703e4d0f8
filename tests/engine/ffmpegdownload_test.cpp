// How the stream downloader turns an address into ffmpeg's source and the intermediate
// file's extension.
#include <gtest/gtest.h>

#include "engine/FFMPEGDownload.h"

namespace reelwink {
namespace {

TEST(FFMPEGDownload, CorrectsTheSourceAndChoosesTheExtensionByProtocol)
{
    struct {
        const char* url;
        const char* source;
        const char* extension;
    } cases[] = {
        {"MMS://host/x", "mmsh://host/x", ".wmv"},
        {"mmsu://host/x", "mmsh://host/x", ".wmv"},
        {"mmsh://host/x", "mmsh://host/x", ".wmv"},
        {"mms://host/clip.asf", "mmsh://host/clip.asf", ".asf"},
        {"rtsp://host/x", "rtsp://host/x", ".rm"},
        {"rtmp://host/app/clip.mp4", "rtmp://host/app/clip.mp4", ".mp4"},
        {"rtmp://host/app/live", "rtmp://host/app/live", ".flv"},
        {"file:///Users/a/b.avi", "file:/Users/a/b.avi", ".avi"},
        {"file:////home/a/b c.flv", "file:/home/a/b c.flv", ".flv"},
        {"FILE://x/b.flv", "file:x/b.flv", ".flv"},
        {"tcp://127.0.0.1:5000", "tcp://127.0.0.1:5000", ""},
        {"udp://127.0.0.1:5000/s.ts", "udp://127.0.0.1:5000/s.ts", ""},  // ".ts" is only three
        {"tcp://h:1/clip.flv", "tcp://h:1/clip.flv", ".flv"},
    };
    for (const auto& c : cases) {
        TFFMPEGDownload d;
        d.SetURL(c.url);
        // Each address is printed when its case fails, so the failing row can be found among the
        // cases.
        EXPECT_EQ(d.GetURL(), c.source) << c.url;
        EXPECT_EQ(d.Driver().Extension(), c.extension) << c.url;
    }
    // With an empty address, the protocol alone chooses: RTSP gives ".rm" and an unknown protocol
    // gives nothing.
    EXPECT_EQ(GetExtension("", upRTSP), ".rm");
    EXPECT_EQ(GetExtension("", upUnknown), "");
    // CorrectURL goes by the protocol it is passed rather than by the address's own scheme, so an
    // mms address under upRTSP is left as it is.
    EXPECT_EQ(CorrectURL("mms://host/x", upRTSP), "mms://host/x");
}

TEST(FFMPEGDownload, CopiesBothStreamsIntoATemporaryFileBesideTheTarget)
{
    TFFMPEGDownload d;
    d.SetURL("tcp://127.0.0.1:5000/clip.flv");
    d.SetFilename("/data/items/0123.tmp");
    EXPECT_EQ(d.GetFilename(), "/data/items/0123.tmp");
    // The intermediate folder is the target's folder and keeps its trailing slash.
    EXPECT_EQ(d.Driver().OutputFolder(), "/data/items/");
    EXPECT_TRUE(d.GetIsPauseAllowed());
    EXPECT_FALSE(d.GetIsBusy());
    const std::vector<std::string> args = d.Driver().GetArgs();
    const std::vector<std::string> head{"-i", "tcp://127.0.0.1:5000/clip.flv", "-y", "-v", "16", "-stats",
                                        "-acodec", "copy", "-vcodec", "copy"};
    // Exactly one argument follows the fixed head, and only the head is compared.
    ASSERT_EQ(args.size(), head.size() + 1);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), args.begin()));
}

}  // namespace
}  // namespace reelwink
