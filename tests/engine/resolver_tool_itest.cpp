// The resolve tool over every site of the test catalogue.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/support/CatalogueFixture.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

// status stays -1 when the tool could not start or did not exit normally. out holds stdout and
// stderr together.
struct ToolRun
{
    int status = -1;
    std::string out;
};

// Wraps s in single quotes for the shell and writes each embedded quote as close, escaped quote,
// reopen: it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the resolve tool built under RW_BINARY_DIR through the shell, quoting every argument. The
// output is read to end of stream before pclose collects the exit status.
ToolRun RunTool(const std::vector<std::string>& args)
{
    std::string cmd = Quote(std::string(RW_BINARY_DIR) + "/bin/resolve");
    for (const std::string& a : args) cmd += " " + Quote(a);
    ToolRun run;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return run;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    const int st = pclose(p);
    // The exit code is used only for a normal exit; death by a signal maps to -1.
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

class ResolveTool : public ::testing::Test
{
protected:
    // The fixture pages are registered on this test's own server before any case runs.
    void SetUp() override { ServeFixturePages(server); }

    ToolRun Resolve(const std::string& path, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--catalogue", FixtureCataloguePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path.find("://") == std::string::npos ? server.url(path) : path);
        return RunTool(args);
    }

    test::TestHttpServer server;
    test::ScratchHome home;
};

TEST_F(ResolveTool, EverySiteOfTheCatalogue)
{
    const std::string h = server.url("");
    struct Case
    {
        std::string path;
        std::vector<std::string> extra;
        int status;
        std::string output;
    };
    // The plain case keeps the raw Title parameter with its spaces and escaped text, while the
    // title line is decoded. 'inherit.test' reports the same output under site Plain. The two
    // log-in cases differ only in the password, and the refused one stores no file parameter.
    const std::vector<Case> cases = {
        {"/plain.test/watch?v=abc&t=1", {}, 0,
         "site: Plain\nvideo: " + h + "/media/abc.mp4\ntitle: Plain & Title\nparam video_id: abc\nparam host: " +
             h.substr(7) + "\nparam Title:  Plain &amp;amp; Title \nparam link: a.mp4\nparam link: c.mp4\n"},
        {"/post.test/v/v1", {}, 0,
         "site: Post\nvideo: " + h + "/media/tk1.mp4\ntitle: Unknown\nparam video_id: v1\nparam host: " +
             h.substr(7) + "\nparam token: tk1\nparam ok: yes\n"},
        {"/bin.test/x", {}, 0,
         "site: Bin\nvideo: " + h + "/media/bin1.mp4\ntitle: Unknown\nparam video_id: x\nparam host: " + h.substr(7) +
             "\nparam raw: \uFFFD12\uFFFD\nparam code: bin1\n"},
        {"/xml.test/good", {}, 0,
         "site: Xml\nvideo: " + h + "/media/xa.flv\ntitle: Unknown\nparam video_id: good\nparam host: " +
             h.substr(7) + "\nparam src: a.flv\n"},
        {"/login.test/v1", {"--user", "u", "--password", "right"}, 0,
         "site: Login\nvideo: " + h + "/media/secret.mp4\ntitle: Unknown\nparam video_id: v1\nparam host: " +
             h.substr(7) + "\nparam file: secret.mp4\n"},
        // A refused log-in is not asked again: the site goes on without it.
        {"/login.test/v1", {"--user", "u", "--password", "bad"}, 0,
         "site: Login\nvideo: " + h + "/media/anonymous.mp4\ntitle: Unknown\nparam video_id: v1\nparam host: " +
             h.substr(7) + "\n"},
        {"/if.test/watch?v=abc&token=t&a=x&", {}, 0,
         "site: If\nvideo: " + h + "/media/abc.mp4\ntitle: Unknown\nparam video_id: abc\nparam host: " + h.substr(7) +
             "\nparam token: t\nparam a: x\nparam after: ran\nparam eq: ran\nparam sibling: ran\n"},
        {"/if.test/watch?v=abc&fail=1&", {}, 1, "error: *"},
        {"/script.test/abc", {}, 0,
         "site: Script\nvideo: " + h + "/media/x+y-abc-30.mp4\ntitle: Unknown\nparam video_id: abc\nparam host: " +
             h.substr(7) + "\nparam sig: x+y-abc\nparam len: 30\nparam still: 30\n"},
        {"/inherit.test/abc", {}, 0,
         "site: Plain\nvideo: " + h + "/media/abc.mp4\ntitle: Plain & Title\nparam video_id: abc\nparam host: " +
             h.substr(7) + "\nparam Title:  Plain &amp;amp; Title \nparam link: a.mp4\nparam link: c.mp4\n"},
        {"/self.test/", {}, 1, "error: The site hands the address over to other sites too many times.\n"},
        {"/virtual.test/", {"--virtual"}, 0,
         "entry: " + h + "/v1\tOne & only\nentry: " + h + "/v2\tTwo\nnext: yes\n"},
        {"/local.test/x", {}, 1,
         "error: The video address names a local file, which a site may not do: file:///etc/passwd\n"},
        {"/unfilled.test/", {}, 1, "error: The address of the video could not be found on the page.\n"},
        {"/nowhere/", {}, 1, "error: This website is not supported.\n"},
        {"tcp://127.0.0.1:9/live", {}, 0, "site: TCP stream\nvideo: tcp://127.0.0.1:9/live\ntitle: Unknown\n"},
        {"file:///tmp/x/clip.mp4", {}, 0, "site: Local file\nvideo: file:///tmp/x/clip.mp4\ntitle: clip\n"},
    };
    for (const Case& c : cases) {
        ToolRun run = Resolve(c.path, c.extra);
        EXPECT_EQ(run.status, c.status) << c.path << "\n" << run.out;
        // An expected text ending in '*' only has to be a prefix of the output.
        if (c.output.ends_with("*"))
            EXPECT_TRUE(run.out.starts_with(c.output.substr(0, c.output.size() - 1))) << c.path << "\n" << run.out;
        else
            EXPECT_EQ(run.out, c.output) << c.path;
    }
}

// A page's title and what a site finds are printed without control characters, which a
// terminal would take for commands; addresses without the user information they were given.
TEST_F(ResolveTool, PrintsNoControlCharactersAndNoUserInformation)
{
    server.serve("/plain.test/page/esc", "<html><title>A\x1b]0;owned\x07"
                                         "B\x1b[2JC\xc2\x9b\x7f</title><a href=x\x1b[31m.mp4></html>");
    const std::string h = server.url("");
    // The address carries user information in front of the host, and the expected video line is
    // the plain server address without it.
    ToolRun run = Resolve("http://eve:secret@" + h.substr(7) + "/plain.test/watch?v=esc&");
    EXPECT_EQ(run.status, 0) << run.out;
    // Each control character, including the two-byte one and DEL, comes out as U+FFFD while the
    // printable text around it is kept.
    EXPECT_EQ(run.out, "site: Plain\nvideo: " + h + "/media/esc.mp4\ntitle: A\uFFFD]0;owned\uFFFDB\uFFFD[2JC\uFFFD\uFFFD\nparam "
                       "video_id: esc\nparam host: " + h.substr(7) +
                       "\nparam Title: A\uFFFD]0;owned\uFFFDB\uFFFD[2JC\uFFFD\uFFFD\nparam link: x\uFFFD[31m.mp4\n");
}

TEST_F(ResolveTool, ReadsEnvelopesAndRejectsBadArguments)
{
    const std::string packed = home.Path("Services.zip.enc");
    // Packs the fixture catalogue into the scratch home with the envelope tool, so the resolve
    // tool has to read the packed form too.
    ToolRun pack = [&] {
        ToolRun r;
        const std::string cmd = "'" + std::string(RW_BINARY_DIR) + "/bin/envelope' pack '" + FixtureCataloguePath() +
                                "' '" + packed + "'";
        r.status = std::system(cmd.c_str());
        return r;
    }();
    ASSERT_EQ(pack.status, 0);
    ToolRun run = RunTool({"--catalogue", packed, server.url("/xml.test/good")});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.substr(0, 10), "site: Xml\n");
    // Usage errors exit with 2: an option without its value, or an address without --catalogue. A
    // catalogue that cannot be read exits with 1 and an 'error: ' line.
    EXPECT_EQ(RunTool({"--catalogue"}).status, 2);
    EXPECT_EQ(RunTool({server.url("/x")}).status, 2);
    run = RunTool({"--catalogue", home.Path("missing.xml"), server.url("/x")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, 7), "error: ");
}

}  // namespace
}  // namespace reelwink
