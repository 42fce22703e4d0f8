// What a download job decides without running: the type a copied video keeps, and the part
// name of a copy into the output folder.
#include <gtest/gtest.h>

#include <string>

#include "engine/Objs.h"

namespace reelwink {
namespace {

// The cases set an order of precedence. A video type after the last dot of the fragment wins. Next
// comes one from the path, where case is folded and the query and host are ignored. Then comes the
// content type, read before any ';'. When none of these tells, the result is ".flv". For example,
// "clip.mp4#.MKV" gives ".mkv", but "#.part" names no video type, so the path's ".mp4" stands.
TEST(Jobs, ACopiedVideoKeepsTheTypeItHolds)
{
    struct Case {
        const char* why;
        const char* url;
        const char* contentType;
        const char* extension;
    } cases[] = {
        {"the address names the type", "http://h/v/clip.mp4", "application/octet-stream", ".mp4"},
        {"the address wins over the content type", "http://h/v/clip.webm?sig=1", "video/mp4", ".webm"},
        {"case is folded", "https://h/CLIP.MKV#t=3", "", ".mkv"},
        {"a fragment names the container of a stream copy", "http://h/live/index.m3u8#.mkv", "", ".mkv"},
        {"the fragment wins over the address", "http://h/v/clip.mp4#.MKV", "video/mp4", ".mkv"},
        {"a fragment that names no type", "http://h/v/clip.mp4#.part", "", ".mp4"},
        {"a query is no part of the name", "http://h/get?file=clip.mp4", "video/webm", ".webm"},
        {"a page name is no video type", "http://h/watch.php", "video/x-flv", ".flv"},
        {"a dot in the host names nothing", "http://cdn.example.mp4", "", ".flv"},
        {"content type with parameters", "http://h/stream", "Video/MP4; codecs=\"avc1\"", ".mp4"},
        {"audio keeps its type", "http://h/stream", "audio/mpeg", ".mp3"},
        {"a local file", "file:///home/u/in.mov", "", ".mov"},
        {"neither tells", "http://h/stream", "application/octet-stream", ".flv"},
        {"nothing at all", "", "", ".flv"},
    };
    // Each expectation streams its case's reason, so a failure names the rule that broke.
    for (const Case& c : cases)
        EXPECT_EQ(VideoFileExtension(c.url, c.contentType), c.extension) << c.why;
}

// The part name is the temporary file's base name, hidden by a leading dot and given a ".part"
// suffix, inside the output folder. A trailing slash on the folder adds no second slash.
TEST(Jobs, TheCopyPartNameFollowsTheTemporaryFile)
{
    EXPECT_EQ(CopyPartName("/cache/tmp/0123ABCD.tmp", "/out"), "/out/.0123ABCD.tmp.part");
    EXPECT_EQ(CopyPartName("/cache/tmp/0123ABCD.tmp", "/out/"), "/out/.0123ABCD.tmp.part");
}

}  // namespace
}  // namespace reelwink
