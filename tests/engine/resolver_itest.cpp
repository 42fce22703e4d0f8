// Every site of the test catalogue resolved end to end against the loopback server.
#include "engine/Services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "engine/support/CatalogueFixture.h"
#include "foundation/KXStrings.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

namespace reelwink {
namespace {

// Each test installs the fixture catalogue as the global site list and serves its pages on the
// loopback server. Every error text from either callback is collected into errors, and TearDown
// releases the global catalogue again.
class FixtureSites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loaded catalogue is installed first and checked afterwards through RWWebsites(), so
        // one that fails to load stops the test before any page is served.
        SetRWWebsites(LoadRWWebsitesFromXML(FixtureCatalogue()));
        ASSERT_TRUE(RWWebsites());
        ServeFixturePages(server);
        // Parser errors and downloader errors land in one vector, so tests can count errors
        // whichever side reported them.
        resolver.SetOnError([this](void*, const std::string& text) { errors.push_back(text); });
        resolver.SetOnDownloaderError([this](void*, TDownloaderErrorType, int, const std::string& text) {
            errors.push_back(text);
        });
    }
    void TearDown() override { FinalizeRWWebsites(); }

    // Check and GetVideoURL on the address; the result of both.
    bool Resolve(const std::string& address)
    {
        // Tests reuse one resolver for several addresses, so Clear comes before SetURL to keep the
        // previous run's parameters out of Param and AllOf.
        resolver.Clear();
        resolver.SetURL(address);
        // The && means GetVideoURL never runs when Check rejects the address.
        return resolver.Check() && resolver.GetVideoURL();
    }

    std::string Param(const std::string& name) const
    {
        // The first match wins, so later values of the same name are only visible through AllOf.
        for (const TParsedParam& p : resolver.Params())
            if (p.ParamName == name) return p.ParamValue;
        return "<none>";
    }

    std::vector<std::string> AllOf(const std::string& name) const
    {
        std::vector<std::string> r;
        for (const TParsedParam& p : resolver.Params())
            if (p.ParamName == name) r.push_back(p.ParamValue);
        return r;
    }

    // Members are destroyed in reverse order, so the resolver goes before the scratch home and the
    // server.
    test::TestHttpServer server;
    test::ScratchHome home;
    TServiceXMLParser resolver;
    std::vector<std::string> errors;
};

TEST_F(FixtureSites, PlainSiteFetchesParsesAndDownloads)
{
    ASSERT_TRUE(Resolve(server.url("/plain.test/watch?v=abc&t=1")));
    EXPECT_EQ(resolver.ServiceName(), "Plain");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/abc.mp4"));
    EXPECT_EQ(resolver.GetTitle(), "Plain & Title");
    EXPECT_EQ(AllOf("link"), (std::vector<std::string>{"a.mp4", "c.mp4"}));
    // Exactly one page request is expected, and it carries the site's agent, a referer and a
    // custom header both built from the id "abc", and its Accept value.
    auto pages = server.requestsFor("/plain.test/page/abc");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header("User-Agent"), "FixtureAgent/1.0");
    EXPECT_EQ(pages[0].header("Referer"), server.url("/ref/abc"));
    EXPECT_EQ(pages[0].header("X-Fixture"), "abc");
    EXPECT_EQ(pages[0].header("Accept"), "text/html");

    const std::string target = home.Path("plain.part");
    int64_t doneSize = -1;
    resolver.SetOnDownloadDone([&](void*, const std::string&, int64_t size, TStream*) { doneSize = size; });
    ASSERT_TRUE(resolver.Download(target, false, true));
    EXPECT_EQ(ReadFile(target), "MEDIA:/media/abc.mp4");
    EXPECT_EQ(resolver.DownloadedFile(), target);
    // The loopback server answers media with "MEDIA:" plus the path, so 6 + 14 characters make the
    // 20 bytes reported to the done callback.
    EXPECT_EQ(doneSize, 20);
    auto media = server.requestsFor("/media/abc.mp4");
    ASSERT_EQ(media.size(), 1u);
    // The media request names the page it was found on as its referer.
    EXPECT_EQ(media[0].header("Referer"), server.url("/plain.test/page/abc"));
    EXPECT_EQ(media[0].header("User-Agent"), "FixtureAgent/1.0");  // the pages' agent
    EXPECT_TRUE(errors.empty());
}

// The form is sent by POST and the check by GET, each exactly once. The parsed token picks the
// media file, and the site turns resume off.
TEST_F(FixtureSites, PostAndDecodedAddresses)
{
    ASSERT_TRUE(Resolve(server.url("/post.test/v/v1")));
    EXPECT_EQ(Param("token"), "tk1");
    EXPECT_EQ(Param("ok"), "yes");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/tk1.mp4"));
    EXPECT_TRUE(resolver.DisableResume());
    auto forms = server.requestsFor("/post.test/form");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].method, "POST");
    auto checks = server.requestsFor("/post.test/check");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].method, "GET");
}

TEST_F(FixtureSites, BytePagesKeepExactBytes)
{
    ASSERT_TRUE(Resolve(server.url("/bin.test/x")));
    // The tabs around "12" survive, so byte pages are not trimmed.
    EXPECT_EQ(Param("raw"), "\t12\t");
    EXPECT_EQ(Param("code"), "bin1");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/bin1.mp4"));
}

// A page is read once into lines ended by line feeds, whatever breaks it came with: an
// expression searches them joined, a cut-out reads them one by one.
TEST_F(FixtureSites, EveryLineBreakOfAPageReadsAsOneLineFeed)
{
    // "\r\n", a lone "\r" and "\n" each become one line feed, so the page reads
    // "first\nsecond\nthird\n\nkey=value\n".
    server.serve("/breaks/page", "first\r\nsecond\rthird\n\nkey=value\r");
    // A single site replaces the fixture catalogue. Its host is cut out of the resolved address
    // itself, so the page comes from this same server.
    SetRWWebsites(LoadRWWebsitesFromXML(R"(<services><webservice URL="/breaks.test/" DisplayName="Breaks">
        <ValidURL>/breaks.test/%PARAM%</ValidURL>
        <parsekeyword type="str:parsefromkeyword" param="host" from="%URL%">http://%PARAM%/</parsekeyword>
        <get>http://%host%/breaks/page</get>
        <parsekeyword type="str:regexp" param="joined">second\nthird\n\nkey</parsekeyword>
        <parsekeyword type="str:regexp" param="line">(?m)^[a-z]+$</parsekeyword>
        <parsekeyword param="cut">key=%PARAM%</parsekeyword>
        <videourl>http://%host%/media/%cut%.mp4</videourl>
        </webservice></services>)"));
    ASSERT_TRUE(Resolve(server.url("/breaks.test/x")));
    EXPECT_EQ(Param("joined"), "second\nthird\n\nkey");
    // Only three lines match: the empty line fails "+", and "key=value" fails because of its '='.
    EXPECT_EQ(AllOf("line"), (std::vector<std::string>{"first", "second", "third"}));
    // The cut-out stops at the line end, so the final "\r", which became that end, is not part of
    // "value".
    EXPECT_EQ(Param("cut"), "value");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/value.mp4"));
}

TEST_F(FixtureSites, XmlPaths)
{
    ASSERT_TRUE(Resolve(server.url("/xml.test/good")));
    EXPECT_EQ(Param("src"), "a.flv");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/xa.flv"));
    ASSERT_TRUE(Resolve(server.url("/xml.test/bad")));
    EXPECT_EQ(Param("src"), "");
}

TEST_F(FixtureSites, LoginFailsThenSucceeds)
{
    std::vector<bool> wrongFlags;
    resolver.SetOnServiceAutorize([&](void*, const std::string& name, bool wrong, std::string& user,
                                      std::string& pass, bool& proceed) {
        EXPECT_EQ(name, "Login");
        wrongFlags.push_back(wrong);
        user = "u";
        // The size is taken after the push, so calls one and two (sizes 1 and 2) answer "bad" and
        // call three answers "right". That matches the wrong flags false, true, true.
        pass = wrongFlags.size() < 3 ? "bad" : "right";
        proceed = true;
    });
    ASSERT_TRUE(Resolve(server.url("/login.test/v1")));
    EXPECT_EQ(wrongFlags, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/secret.mp4"));
    EXPECT_EQ(Param("LOGIN_FAILED"), "<none>");
    ASSERT_TRUE(resolver.Download(home.Path("secret"), false, true));
    auto media = server.requestsFor("/media/secret.mp4");
    ASSERT_EQ(media.size(), 1u);
    // The media download carries the cookie set while the log-in pages were fetched.
    EXPECT_NE(media[0].header("Cookie").find("sid=1"), std::string::npos);  // the pages' cookies
}

TEST_F(FixtureSites, LoginCancelledGoesOnAfterTheLogIn)
{
    int asked = 0;
    resolver.SetOnServiceAutorize([&](void*, const std::string&, bool, std::string& user, std::string& pass,
                                      bool& proceed) {
        ++asked;
        user = "u";
        pass = "bad";
        // The first call proceeds with a bad password, and the second call cancels. Resolution
        // then continues without a log-in and reaches the anonymous media.
        proceed = asked == 1;
    });
    ASSERT_TRUE(Resolve(server.url("/login.test/v1")));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/anonymous.mp4"));
    // Without a listener the log-in is skipped altogether.
    TServiceXMLParser plain;
    plain.SetURL(server.url("/login.test/v1"));
    ASSERT_TRUE(plain.Check() && plain.GetVideoURL());
    EXPECT_EQ(plain.VideoURL(), server.url("/media/anonymous.mp4"));
}

TEST_F(FixtureSites, Conditions)
{
    // Without a token only the "before" branch runs. "sibling" follows the condition and runs
    // either way while it succeeds.
    ASSERT_TRUE(Resolve(server.url("/if.test/watch?v=abc&")));
    EXPECT_EQ(Param("before"), "ran");
    EXPECT_EQ(Param("after"), "<none>");
    EXPECT_EQ(Param("eq"), "<none>");
    EXPECT_EQ(Param("sibling"), "ran");
    // With a token and a=x, the other branch and the equality both run, and the "never" item stays
    // unset.
    ASSERT_TRUE(Resolve(server.url("/if.test/watch?v=abc&token=t&a=x&")));
    EXPECT_EQ(Param("before"), "<none>");
    EXPECT_EQ(Param("after"), "ran");
    EXPECT_EQ(Param("eq"), "ran");
    EXPECT_EQ(Param("never"), "<none>");
    ASSERT_TRUE(Resolve(server.url("/if.test/watch?v=abc&a=X&")));
    EXPECT_EQ(Param("eq"), "<none>");  // equality is case-sensitive
    // Children that fail end the level: nothing after the "if" runs.
    EXPECT_FALSE(Resolve(server.url("/if.test/watch?v=abc&fail=1&")));
    EXPECT_EQ(Param("sibling"), "<none>");
    EXPECT_EQ(resolver.VideoURL(), "");
}

// Script calls run in process, so the helper address on the loopback server is never requested.
TEST_F(FixtureSites, ScriptCallsSendNoRequest)
{
    ASSERT_TRUE(Resolve(server.url("/script.test/abc")));
    EXPECT_EQ(Param("sig"), "x+y-abc");
    EXPECT_EQ(Param("len"), "30");    // an integer result comes back as text
    EXPECT_EQ(Param("still"), "30");  // a failed call leaves the page as it was
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/x+y-abc-30.mp4"));
    EXPECT_TRUE(server.requestsFor("/reelwink/reelwink_helper.php").empty());
}

TEST_F(FixtureSites, AScriptStoppedForWhatItUsesEndsTheItemNamingTheLimit)
{
    // The language is loaded so that GetLangStr returns real text to compare against.
    InitializeLanguage("English");
    const struct {
        const char* site;
        const char* message;
    } cases[] = {
        {"/hoard.test/abc", "cSErrorScriptMemory"},
        {"/spill.test/abc", "cSErrorScriptFiles"},
        {"/deep.test/abc", "cSErrorScriptNesting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        // Errors are cleared for each case, so the one-element comparison sees only this site's
        // error.
        errors.clear();
        EXPECT_FALSE(Resolve(server.url(c.site)));
        // Each limit produces exactly one error: the localised message naming that limit.
        EXPECT_EQ(errors, std::vector<std::string>{GetLangStr(c.message)});
        EXPECT_EQ(resolver.VideoURL(), "");
    }
}

// Stopping an item ends its script call soon, also when the call searches a long text in a
// loop after many cheap passes: within milliseconds of the thread's processor time (the bound
// is generous, for a busy machine), not after minutes.
TEST_F(FixtureSites, TerminateEndsALongScriptCallSoon)
{
    using namespace std::chrono_literals;
    // This is the processor-time clock of the test thread, the one that runs Resolve. The stopper
    // reads it from its own thread, so the bound measures the resolving thread's work, not wall
    // time.
    clockid_t clock{};
    ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
    const auto cpu = [](clockid_t c) {
        timespec t{};
        clock_gettime(c, &t);
        return std::chrono::nanoseconds(static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
    };
    const auto start = cpu(clock);
    std::atomic<bool> finished{false};
    std::chrono::nanoseconds terminatedAt{};
    std::thread stopper([&] {
        // Well inside the searches, after the cheap passes.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The stopper waits until the resolving thread has used 300 ms of processor time, the run
        // has finished, or 60 s of wall time have passed.
        while (!finished && cpu(clock) - start < 300ms && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        // The time is taken before Terminate, so end - terminatedAt counts only the work done
        // after the stop request.
        terminatedAt = cpu(clock);
        resolver.Terminate();
    });
    Resolve(server.url("/spin.test/abc"));
    // Read on the resolving thread itself, CLOCK_THREAD_CPUTIME_ID is the same clock the stopper
    // samples.
    const auto end = cpu(CLOCK_THREAD_CPUTIME_ID);
    finished = true;
    stopper.join();
    // After the stop request the search may go on for at most 500 ms of processor time. The
    // elapsed milliseconds are printed on failure.
    EXPECT_LT(end - terminatedAt, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(end - terminatedAt).count();
    EXPECT_EQ(Param("never"), "<none>");
    EXPECT_EQ(resolver.VideoURL(), "");
}

TEST_F(FixtureSites, InheritanceAndItsDepthLimit)
{
    // The inheriting site resolves as "Plain", and its address is rewritten to the plain site's
    // form with a trailing '&'.
    ASSERT_TRUE(Resolve(server.url("/inherit.test/abc")));
    EXPECT_EQ(resolver.ServiceName(), "Plain");
    EXPECT_EQ(resolver.VideoURL(), server.url("/media/abc.mp4"));
    EXPECT_EQ(resolver.GetURL(), server.url("/plain.test/watch?v=abc&"));
    errors.clear();
    // A site that inherits itself hits the depth limit and ends with exactly one error mentioning
    // "too many".
    EXPECT_FALSE(Resolve(server.url("/self.test/")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("too many"), std::string::npos);
}

TEST_F(FixtureSites, VirtualSiteOfTwoPages)
{
    ASSERT_TRUE(Resolve(server.url("/virtual.test/")));
    std::vector<std::pair<std::string, std::string>> seen;
    auto collect = [&](const std::string& u, const std::string& t) { seen.emplace_back(u, t); };
    // The call returns true before GetVideoURL and false after it. Together the two calls report
    // three entries in page order, with the entity in the first title decoded, while each page is
    // fetched once.
    EXPECT_TRUE(resolver.ParseResultsOfVirtual(collect));
    ASSERT_TRUE(resolver.GetVideoURL());
    EXPECT_FALSE(resolver.ParseResultsOfVirtual(collect));
    const std::string h = server.url("");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {h + "/v1", "One & only"}, {h + "/v2", "Two"}, {h + "/v3", "Three"}}));
    EXPECT_EQ(server.requestsFor("/virtual.test/page1").size(), 1u);
    EXPECT_EQ(server.requestsFor("/virtual.test/page2").size(), 1u);
}

TEST_F(FixtureSites, PageMayNotNameALocalFile)
{
    // A page naming a local file is refused with exactly one error that mentions it.
    EXPECT_FALSE(Resolve(server.url("/local.test/x")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("local file"), std::string::npos);
}

TEST_F(FixtureSites, ForcedProtocols)
{
    ASSERT_TRUE(Resolve(server.url("/force.test/http")));
    EXPECT_FALSE(resolver.Download(home.Path("forced"), false, true));
    // Under the "pipe" variant the download fails without any error. In neither case is the forced
    // media address ever requested.
    EXPECT_FALSE(errors.empty());  // the HTTP downloader refuses rtsp
    errors.clear();
    ASSERT_TRUE(Resolve(server.url("/force.test/pipe")));
    EXPECT_FALSE(resolver.Download(home.Path("piped"), false, true));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(server.requestsFor("/media/forced.mp4").empty());
}

TEST_F(FixtureSites, UnfilledVideoAddress)
{
    // A video address left with an unfilled placeholder fails with exactly one error.
    EXPECT_FALSE(Resolve(server.url("/unfilled.test/")));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FixtureSites, StreamAndFileAddressesNeedNoTraffic)
{
    // A stream address and a file address with a space both resolve to themselves without traffic.
    for (const std::string& address : {std::string("tcp://127.0.0.1:9/live"), "file://" + home.Path("My Clip.mp4")}) {
        ASSERT_TRUE(Resolve(address)) << address;
        EXPECT_EQ(resolver.VideoURL(), address);
        const std::string marker = home.Path("marker");
        {
            // Old content is written first, so the empty result proves the download truncates the
            // marker.
            std::ofstream(marker) << "old content";
        }
        bool done = false;
        resolver.SetOnDownloadDone([&](void*, const std::string& type, int64_t size, TStream*) {
            // The done callback must see an empty type and size 0 for a marker download.
            done = type.empty() && size == 0;
        });
        ASSERT_TRUE(resolver.Download(marker, false, false));
        EXPECT_TRUE(done);
        EXPECT_EQ(ReadFile(marker), "");
    }
    // The title comes from the last file name, without its extension or the percent-free space
    // lost.
    EXPECT_EQ(resolver.GetTitle(), "My Clip");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FixtureSites, StreamMarkerIsNeverWrittenThroughALink)
{
    // A list file may name a marker path that someone has made a link to another file.
    const std::string victim = home.Path("victim");
    {
        std::ofstream(victim) << "keep me";
    }
    const std::string marker = home.Path("linked-marker");
    // The marker is a symbolic link to the victim file.
    ASSERT_EQ(::symlink(victim.c_str(), marker.c_str()), 0);
    ASSERT_TRUE(Resolve("tcp://127.0.0.1:9/live"));
    bool done = false;
    resolver.SetOnDownloadDone([&](void*, const std::string&, int64_t, TStream*) { done = true; });
    // The download refuses the link: it reports an error, never calls done, and leaves the
    // victim's bytes as they were.
    EXPECT_FALSE(resolver.Download(marker, false, false));
    EXPECT_FALSE(done);
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST_F(FixtureSites, TerminateStopsTheResolution)
{
    server.route("/plain.test/page/slow", [](const test::TestRequest&, test::TestResponse& r) {
        // The body is 100000 bytes, but the response stalls after 10, so the page fetch hangs
        // until it is stopped.
        r.body = std::string(100000, 'x');
        r.stallAfter = 10;
    });
    resolver.SetURL(server.url("/plain.test/watch?v=slow&"));
    // Check runs before the stopper starts, so only GetVideoURL's fetch can be interrupted.
    ASSERT_TRUE(resolver.Check());
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The stopper waits until the downloader is busy, for at most 20 s, so Terminate lands
        // during the fetch.
        while (!resolver.Downloader().GetIsBusy() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        resolver.Terminate();
    });
    EXPECT_FALSE(resolver.GetVideoURL());
    stopper.join();
    EXPECT_EQ(resolver.VideoURL(), "");
}

}  // namespace
}  // namespace reelwink

namespace reelwink {
namespace {

// Four threads each resolve five times, while another thread keeps reloading the catalogue. Odd
// threads use the script site and even threads the plain site.
TEST(FixtureSitesConcurrent, JobsKeepTheirCatalogueWhileItIsReplaced)
{
    test::TestHttpServer server;
    ServeFixturePages(server);
    const std::string xml = FixtureCatalogue();
    SetRWWebsites(LoadRWWebsitesFromXML(xml));
    std::atomic<int> failures{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> jobs;
    for (int t = 0; t < 4; ++t)
        jobs.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                TServiceXMLParser r;
                r.SetURL(server.url(t % 2 ? "/script.test/abc" : "/plain.test/watch?v=abc&"));
                // A job counts as failed when Check or GetVideoURL fails, or when its video
                // address lacks "/media/".
                if (!r.Check() || !r.GetVideoURL() || r.VideoURL().find("/media/") == std::string::npos) ++failures;
            }
        });
    std::thread reloader([&] {
        while (running) SetRWWebsites(LoadRWWebsitesFromXML(xml));
    });
    for (std::thread& j : jobs) j.join();
    running = false;
    reloader.join();
    // This test has no fixture, so it releases the global catalogue itself.
    FinalizeRWWebsites();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace reelwink
