// The site catalogue that ships with the program, as the build packed it: every kind of
// address it describes resolved against pages of the loopback server, and real downloads
// through the fetch tool.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Services.h"
#include "engine/ServicesDeserializer.h"
#include "engine/support/FFmpegMedia.h"
#include "foundation/KXStrings.h"
#include "platform/http/HttpClient.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

// Both paths point into the build and source trees, so these tests read the catalogue as the build
// packed it and the pages as they are kept beside the tests.
const std::string kResources = std::string(RW_BINARY_DIR) + "/bin/Resources/";
const std::string kCatalogue = kResources + "Services.xml.zip.enc";
const std::string kPages = std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/starter/";
// The full English text is compared, so any change in the catalogue's wording of this message
// fails the tests that expect it.
const std::string kNoVideo = "The address of the video could not be found on the page.";

// Replaces every occurrence, scanning left to right.
std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    // The scan resumes after the inserted text, so a replacement that holds the searched text is
    // not replaced again: Replaced("a{x}b", "{x}", "{x}{x}") gives "a{x}{x}b" and stops.
    for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += with.size()) text.replace(p, what.size(), with);
    return text;
}

// Serves a fixture page at path; "{origin}" in it stands for the server's own origin.
void ServePage(test::TestHttpServer& server, const std::string& path, const std::string& file)
{
    // The origin is substituted when the page is served, so absolute addresses written in a
    // fixture point back at this same server.
    server.serve(path, Replaced(test::readWholeFile(kPages + file), "{origin}", server.url("")));
}

// Each test starts from the packed catalogue installed as the current site set, and a resolver
// whose every error text, from the page or from a downloader, lands in errors; TearDown undoes the
// installation.
class StarterCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is set before loading because the tests compare English message texts.
        ASSERT_TRUE(InitializeLanguage("English"));
        std::shared_ptr<const TRWWebsites> sites = LoadRWWebsitesFromFile(kCatalogue);
        ASSERT_TRUE(sites);
        SetRWWebsites(sites);
        // Both error callbacks append to the same list, so LastError gives whichever kind was
        // reported last.
        resolver.SetOnError([this](void*, const std::string& text) { errors.push_back(text); });
        resolver.SetOnDownloaderError(
            [this](void*, TDownloaderErrorType, int, const std::string& text) { errors.push_back(text); });
    }
    void TearDown() override { FinalizeRWWebsites(); }

    // Clearing first keeps the service, title and video address of an earlier address from
    // carrying over; errors are cleared so LastError belongs to this address only.
    bool Resolve(const std::string& address)
    {
        errors.clear();
        resolver.Clear();
        resolver.SetURL(address);
        // GetVideoURL runs only when Check accepted the address; true means both steps succeeded.
        return resolver.Check() && resolver.GetVideoURL();
    }
    // An empty string when nothing was reported.
    std::string LastError() const { return errors.empty() ? std::string() : errors.back(); }

    test::TestHttpServer server;
    test::ScratchHome home;
    TServiceXMLParser resolver;
    std::vector<std::string> errors;
};

// Trailing CR and LF are trimmed before the digit check, so "1234\r\n" is checked as "1234".
TEST_F(StarterCatalogue, PackedFilesLoadAsTheProgramLoadsThem)
{
    // The version beside the catalogue is one decimal number.
    std::string version = test::readWholeFile(kResources + "Services.ver");
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_not_of("0123456789"), std::string::npos) << version;

    // Loads the catalogue again through the program's start-up call; RWWebsites then returns what
    // that call installed.
    InitializeRWWebsites(kCatalogue, true);
    const std::shared_ptr<const TRWWebsites> sites = RWWebsites();
    ASSERT_TRUE(sites);
    // A non-empty script text is what this test takes as the sign that the script compiled.
    EXPECT_FALSE(sites->PScript().empty()) << "the site script compiles";
    // Streams and local files are protocol entries; the add-link sheet lists the web entry.
    EXPECT_EQ(resolver.GetServicesList(false, true, false), std::vector<std::string>{"Web page or media file"});
    // The protocol list may hold more entries; only the six named here must be among them.
    const std::vector<std::string> protocols = resolver.GetServicesList(true, false, false);
    for (const char* name : {"MMS stream", "RTSP stream", "RTMP stream", "TCP stream", "UDP stream", "Local file"})
        EXPECT_NE(std::find(protocols.begin(), protocols.end(), name), protocols.end()) << name;
    EXPECT_FALSE(resolver.GetExampleURL("Web page or media file").empty());
}

TEST_F(StarterCatalogue, PagesAndLinksOfEveryKind)
{
    // One address to resolve, with the service, video address and title it must give.
    struct Case
    {
        const char* why;
        std::string path;  // on the server; a page file is served there when one is named
        const char* page;
        std::string video;  // "{origin}" is the server's origin
        std::string title;
    };
    // Manifest and stream addresses are expected with "#.mkv" appended, the fragment that tells
    // ffmpeg which container to write.
    const std::vector<Case> cases = {
        {"a link to a media file", "/media/direct.mp4", nullptr, "{origin}/media/direct.mp4", "direct"},
        {"a media link keeps its query exactly; the title is the decoded file name",
         "/media/My%20Clip.WEBM?sig=a+b%2Fc&x=1", nullptr, "{origin}/media/My%20Clip.WEBM?sig=a+b%2Fc&x=1",
         "My Clip"},
        {"an https audio link needs no request", "https://cdn.example/audio/song.mp3", nullptr,
         "https://cdn.example/audio/song.mp3", "song"},
        {"a manifest link goes to the stream download", "/live/index.m3u8", nullptr, "{origin}/live/index.m3u8#.mkv",
         "index"},
        {"an absolute video address, double quotes", "/pages/video-absolute.html", "video-absolute.html",
         "{origin}/media/absolute.mp4", "Absolute video"},
        {"a relative address, single quotes, no page title", "/pages/sub/video-relative.html", "video-relative.html",
         "{origin}/pages/media/relative.webm", "relative"},
        {"upper-case tags, an unquoted root-relative address", "/pages/unquoted.html", "video-unquoted.html",
         "{origin}/media/unquoted.mp4", "Tom & Jerry"},
        {"entities in the address are decoded, escapes kept", "/pages/entities.html", "entities.html",
         "{origin}/media/clip.mp4?a=1&b=2&c=%20=", "Entities"},
        {"relative addresses follow the page's base address", "/pages/base.html", "base.html",
         "{origin}/library/films/based.mp4", "Base address"},
        {"the first playable source wins", "/pages/sources.html", "sources.html",
         "{origin}/pages/first-playable.mp4", "Several sources"},
        {"an audio element", "/pages/audio.html", "audio.html", "{origin}/pages/sound/track.mp3", "A song"},
        {"Open Graph: the player page is passed over, the media file taken", "/pages/og.html", "opengraph.html",
         "https://cdn.example/v/og-clip.mp4?quality=hd", "Open Graph clip"},
        {"Open Graph: an address without extension whose type is video", "/pages/og-typed.html",
         "opengraph-typed.html", "{origin}/stream/42", "Typed stream"},
        {"Twitter card: the stream, not the player", "/pages/twitter.html", "twitter.html",
         "https://cdn.example/t/card.mp4?x=1", "Card clip"},
        {"a linked HLS manifest", "/pages/hls.html", "hls.html", "{origin}/pages/streams/master.m3u8#.mkv",
         "Live stream"},
        {"a DASH manifest in a script's settings", "/pages/dash.html", "dash.html",
         "https://cdn.example/d/stream.mpd?token=abc#.mkv", "Dash player"},
        {"a stream scheme inside an http address does not take it over", "/pages/video-absolute.html?u=rtsp://cam/x",
         "video-absolute.html", "{origin}/media/absolute.mp4", "Absolute video"},
    };
    for (const Case& c : cases) {
        if (c.page) ServePage(server, c.path.substr(0, c.path.find('?')), c.page);
        const std::string address = c.path.starts_with("/") ? server.url(c.path) : c.path;
        // ASSERT ends the whole test at the first case that fails to resolve, naming that case and
        // its last error.
        ASSERT_TRUE(Resolve(address)) << c.why << ": " << LastError();
        EXPECT_EQ(resolver.ServiceName(), "Web page or media file") << c.why;
        EXPECT_EQ(resolver.VideoURL(), Replaced(c.video, "{origin}", server.url(""))) << c.why;
        EXPECT_EQ(resolver.GetTitle(), c.title) << c.why;
    }
    // A link straight to a file is not fetched as a page.
    EXPECT_TRUE(server.requestsFor("/media/direct.mp4").empty());
}

TEST_F(StarterCatalogue, AnHttpsPageWithAProtocolRelativeSource)
{
    // A TLS server whose certificate is signed by a test authority, which the client trusts only
    // through the defaults set below.
    test::TestCertificates certs;
    test::TestHttpServer secure({certs.serverCert(), certs.serverKey()});
    ServePage(secure, "/watch", "protocol-relative.html");
    // The client defaults are shared by the whole process, so they are saved here and restored at
    // the end; only EXPECTs stand in between, so the restore always runs.
    const HttpClient::Defaults saved = HttpClient::defaults();
    HttpClient::Defaults trusting = saved;
    trusting.caFile = certs.caFile();
    HttpClient::setDefaults(trusting);
    {
        // A page client takes the client defaults when it is made.
        TServiceXMLParser trustingResolver;
        // This resolver reports into the fixture's errors list too, so LastError describes its
        // failure.
        trustingResolver.SetOnError([this](void*, const std::string& text) { errors.push_back(text); });
        trustingResolver.SetURL(secure.url("/watch"));
        EXPECT_TRUE(trustingResolver.Check() && trustingResolver.GetVideoURL()) << LastError();
        // The page's protocol-relative source takes the page's own https scheme.
        EXPECT_EQ(trustingResolver.VideoURL(), "https://cdn.example/pr/clip.mp4");
        EXPECT_EQ(trustingResolver.GetTitle(), "Secure page");
    }
    HttpClient::setDefaults(saved);
}

TEST_F(StarterCatalogue, PagesWithoutAVideoAndAddressesOfNoKind)
{
    // A page that names no video, or only one that no downloader may fetch for a page.
    for (const char* page : {"none.html", "local-file.html"}) {
        ServePage(server, std::string("/pages/") + page, page);
        EXPECT_FALSE(Resolve(server.url(std::string("/pages/") + page))) << page;
        EXPECT_EQ(LastError(), kNoVideo) << page;
    }

    // Nothing is served at this path; the error text must carry the 404 status.
    EXPECT_FALSE(Resolve(server.url("/pages/missing.html")));
    EXPECT_NE(LastError().find("404"), std::string::npos) << LastError();

    // An ftp address matches no service in the catalogue.
    EXPECT_FALSE(Resolve("ftp://files.example/clip.mp4"));
    EXPECT_EQ(LastError(), "This website is not supported.");
}

TEST_F(StarterCatalogue, LongTextsInAPageCostNoBacktracking)
{
    // Pictures written into the page and long script texts, each past the backtracking budget
    // of one expression if an expression stepped back through them.
    const std::string picture = "data:image/png;base64," + std::string(2'000'000, 'A');
    std::string script;
    // Twenty thousand short statements make one long script text.
    for (int i = 0; i < 20'000; ++i) script += "var a" + std::to_string(i) + "=b[" + std::to_string(i) + "];";
    server.serve("/pages/long.html", "<html><head><title>Long page</title>"
                                     "<meta property=\"og:image\" content=\"" + picture + "\">"
                                     "<script>" + script + "var img=\"" + picture + "\";</script></head>"
                                     "<body><video poster=\"" + picture + "\" src=\"/media/long.mp4\">"
                                     "<source title=\"" + picture + "\" src=\"/media/other.mp4\"></video></body></html>");
    ASSERT_TRUE(Resolve(server.url("/pages/long.html"))) << LastError();
    // The video element's own src wins over its source child's.
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/long.mp4"));
    EXPECT_EQ(resolver.GetTitle(), "Long page");
}

TEST_F(StarterCatalogue, StreamsAndLocalFiles)
{
    struct Case
    {
        std::string address;
        std::string site;
        std::string title;
        std::string video;  // empty: the address itself
    };
    for (const Case& c : std::vector<Case>{
             {"mms://media.example/a/clip.asf", "MMS stream", "clip", ""},
             {"mmsh://media.example/live", "MMS stream", "live", ""},
             {"rtsp://camera.example/live/stream1.sdp", "RTSP stream", "stream1", ""},
             {"rtmp://media.example/app/live", "RTMP stream", "live", ""},
             {"rtmpe://media.example/app/show.flv", "RTMP stream", "show", ""},
             // ffmpeg learns the type of the file to write from the fragment.
             {"tcp://127.0.0.1:9/feed", "TCP stream", "feed", "tcp://127.0.0.1:9/feed#.mkv"},
             {"udp://239.0.0.1:1234", "UDP stream", "Unknown", "udp://239.0.0.1:1234#.mkv"},
             {"file:///tmp/videos/holiday.mp4", "Local file", "holiday", ""},
         }) {
        ASSERT_TRUE(Resolve(c.address)) << c.address << ": " << LastError();
        EXPECT_EQ(resolver.ServiceName(), c.site) << c.address;
        EXPECT_EQ(resolver.VideoURL(), c.video.empty() ? c.address : c.video);
        EXPECT_EQ(resolver.GetTitle(), c.title) << c.address;
        // A successful resolve reports no error of either kind.
        EXPECT_TRUE(errors.empty()) << c.address << ": " << LastError();
    }
}

// Runs the fetch tool with the packed catalogue; its output and exit status.
std::pair<int, std::string> Fetch(const test::ScratchHome& home, const std::string& address)
{
    // timeout bounds a hung tool at 120 seconds, and 2>&1 folds its diagnostics into the captured
    // output.
    std::string cmd = "timeout 120 '" + std::string(RW_BINARY_DIR) + "/bin/fetch' --catalogue '" + kCatalogue +
                      "' --output '" + home.Path("out") + "' --temp '" + home.Path("temp") + "' '" + address + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    // Reads until end of stream in 4096-byte chunks.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = pclose(p);
    // pclose gives a wait status; a tool killed by a signal, or a failed popen, yields -1, and a
    // run stopped by timeout carries timeout's own exit status, never 0.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The file that an "ok: ADDRESS<TAB>FILE" line names.
std::string OutputFile(const std::string& output)
{
    // Takes the first "ok: " line; with no tab, find returns npos and npos + 1 wraps to 0, so the
    // whole line is returned. No such line gives an empty string.
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("ok: ")) return line.substr(line.find('\t') + 1);
    return {};
}

TEST_F(StarterCatalogue, FetchDownloadsAPagesVideo)
{
    ServePage(server, "/pages/sub/video-relative.html", "video-relative.html");
    // 900,000 bytes of the test pattern, compared byte for byte with the downloaded file below.
    server.servePattern("/pages/media/relative.webm", 900'000);
    const auto [status, output] = Fetch(home, server.url("/pages/sub/video-relative.html"));
    ASSERT_EQ(status, 0) << output;
    const std::string file = OutputFile(output);
    // The page has no title, so the file is named after the media file; only the name's start is
    // fixed.
    EXPECT_TRUE(file.starts_with(home.Path("out") + "/relative.")) << output;
    EXPECT_EQ(test::readWholeFile(file), test::patternBytes(0, 900'000));
    const auto requests = server.requestsFor("/pages/media/relative.webm");
    ASSERT_FALSE(requests.empty());
    // The first media request must name the page it was found on as its Referer.
    EXPECT_EQ(requests[0].header("Referer"), server.url("/pages/sub/video-relative.html"));
}

TEST_F(StarterCatalogue, FetchDownloadsALinkedHLSStreamThroughFFmpeg)
{
    test::TempFolder media;
    // Two seconds at 25 frames with a key frame every 25 frames and one-second segments give at
    // least two segments, seg0.ts and seg1.ts.
    ASSERT_EQ(test::RunFFmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440", "-t", "2", "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-f", "hls",
                               "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                               media.File("seg%d.ts"), media.File("master.m3u8")}),
              0);
    // Each generated file is served with the content type its extension calls for.
    for (const std::string& name : media.Entries())
        server.serve("/pages/streams/" + name, test::readWholeFile(media.File(name)),
                     name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t");
    ServePage(server, "/pages/hls.html", "hls.html");
    const auto [status, output] = Fetch(home, server.url("/pages/hls.html"));
    ASSERT_EQ(status, 0) << output;
    const std::string file = OutputFile(output);
    // The address's "#.mkv" chose the container, and the file is named for what it holds.
    EXPECT_EQ(file, home.Path("out") + "/Live stream.mkv") << output;
    // The four bytes of the EBML header that every Matroska file starts with.
    EXPECT_EQ(test::readWholeFile(file).substr(0, 4), "\x1A\x45\xDF\xA3") << "a Matroska file";
    EXPECT_TRUE(test::DecodesCleanly(file)) << file;
    // A request for the second segment shows the download went past the first.
    EXPECT_FALSE(server.requestsFor("/pages/streams/seg1.ts").empty()) << "ffmpeg read the whole stream";
}

TEST_F(StarterCatalogue, FetchCopiesATCPStreamThatNamesNoFileType)
{
    // The stream address names no file type, so only the "#.mkv" the resolver appends decides the
    // container.
    test::TCPFileServer stream(test::readWholeFile(test::SharedClip("ts")));
    const auto [status, output] = Fetch(home, "tcp://127.0.0.1:" + std::to_string(stream.Port()));
    ASSERT_EQ(status, 0) << output;
    const std::string file = OutputFile(output);
    EXPECT_TRUE(test::DecodesCleanly(file)) << output;
}

}  // namespace
}  // namespace reelwink
