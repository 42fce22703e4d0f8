/*
 * Unit tests for the site resolver TServiceXMLParser, each built on a small catalogue written
 * inline. A test loads that catalogue with UseCatalogue, which installs it as the global site
 * list, then makes a resolver and sets an address. Check picks a site, GetVideoURL runs that
 * site's actions, and the test inspects the stored parameters, the video fields and the error
 * texts. Recorder counts error texts through the resolver's error callback, and the fixture
 * finalizes the global list after each test. A last test checks which downloader the URL and
 * protocol factories return for each scheme.
 */
#include "engine/Services.h"

#include <gtest/gtest.h>

#include "foundation/Types.h"

namespace reelwink {
namespace {

// Collects each error text the resolver reports, in order.
struct Recorder
{
    std::vector<std::string> errors;
    // The lambda captures this, so the Recorder has to stay alive for as long as the resolver may
    // still report errors. Attach must come before Check for errors to be counted.
    void Attach(TServiceXMLParser& r)
    {
        // The first callback argument is ignored; only the text is kept.
        r.SetOnError([this](void*, const std::string& text) { errors.push_back(text); });
    }
};

// Wraps the given webservice elements in a services root and installs the loaded list as the
// global catalogue that resolvers created afterwards match against.
void UseCatalogue(const std::string& body)
{
    SetRWWebsites(LoadRWWebsitesFromXML("<services>" + body + "</services>"));
}

class Resolver : public ::testing::Test
{
protected:
    // Finalizing empties the global site list, as the later part of
    // RecognitionOrderCaseAndRepeatedChecks shows, so one test's sites cannot be matched in the
    // next.
    void TearDown() override { FinalizeRWWebsites(); }
};

TEST_F(Resolver, AddressTestTable)
{
    struct Case
    {
        // The ValidURL text, with %PARAM% marking the part stored as video_id.
        const char* pattern;
        const char* address;
        bool valid;
        // Expected video_id value. Null with a valid result means the match stores no parameter.
        const char* value;
    };
    // A pattern ending in '&' needs an '&' after the value: 'v=abc&t=1' gives 'abc', while a bare
    // 'v=abc' fails. A pattern ending at %PARAM% takes the rest of the address, query included
    // ('abc?x=1'). A leading %PARAM%, a pattern without a placeholder and a case mismatch ('/V/'
    // against '/v/') all fail. 'id=x&end' fails while 'id=xy&end' gives 'xy'. An empty pattern
    // accepts any address and stores nothing.
    const Case cases[] = {
        {"/watch?v=%PARAM%&", "http://s.com/watch?v=abc&t=1", true, "abc"},
        {"/watch?v=%PARAM%&", "http://s.com/watch?v=abc", false, ""},
        {"/v/%PARAM%", "http://s.com/v/abc?x=1", true, "abc?x=1"},
        {"%PARAM%/x", "http://s.com/a/x", false, ""},
        {"/no-placeholder/", "http://s.com/no-placeholder/", false, ""},
        {"id=%PARAM%&end", "s.com/p?id=x&end", false, ""},
        {"id=%PARAM%&end", "s.com/p?id=xy&end", true, "xy"},
        {"/v/%PARAM%.html", "s.com/a.html/v/abc.html", false, ""},
        {"/V/%PARAM%", "http://s.com/v/abc", false, ""},
        {"", "http://s.com/anything", true, nullptr},
    };
    for (const Case& c : cases) {
        // Each case installs a fresh one-site catalogue, so the result depends on this pattern
        // alone.
        UseCatalogue(std::string("<webservice URL='s.com' DisplayName='S'><ValidURL>") + c.pattern +
                     "</ValidURL></webservice>");
        TServiceXMLParser r;
        Recorder rec;
        rec.Attach(r);
        r.SetURL(c.address);
        EXPECT_EQ(r.Check(), c.valid) << c.pattern << " on " << c.address;
        // A matching pattern stores exactly one parameter, always under the name video_id.
        if (c.valid && c.value) {
            ASSERT_EQ(r.Params().size(), 1u);
            EXPECT_EQ(r.Params()[0].ParamName, "video_id");
            EXPECT_EQ(r.Params()[0].ParamValue, c.value) << c.pattern << " on " << c.address;
        }
        if (c.valid && !c.value) {
            EXPECT_TRUE(r.Params().empty());
        }
        // Not valid: "not valid" for the site, then "not supported".
        EXPECT_EQ(rec.errors.size(), c.valid ? 0u : 2u) << c.pattern;
    }
}

TEST_F(Resolver, RecognitionOrderCaseAndRepeatedChecks)
{
    // The site URL matches without regard to case: 'Site.COM' is tried first and its text occurs
    // in the address, but its '/only/' pattern fails, so 'site.com/' with '/v/' wins and one error
    // is left from the first site.
    UseCatalogue(R"(<webservice URL="Site.COM" DisplayName="First"><ValidURL>/only/%PARAM%</ValidURL></webservice>
                    <webservice URL="site.com/" DisplayName="Second"><ValidURL>/v/%PARAM%</ValidURL></webservice>
                    <webservice URL="" DisplayName="Empty"/>)");
    TServiceXMLParser r;
    Recorder rec;
    rec.Attach(r);
    r.SetURL("http://a/site.com/v/1");
    ASSERT_TRUE(r.Check());
    EXPECT_EQ(r.ServiceName(), "Second");
    ASSERT_EQ(rec.errors.size(), 1u);  // the first site's text occurs, its test fails
    // A repeated Check on the same address succeeds again without a new SetURL.
    ASSERT_TRUE(r.Check());
    ASSERT_EQ(r.Params().size(), 2u);  // each successful check adds its id
    r.SetURL("http://elsewhere/");
    // After this failed check, Website() is expected to name the 'Empty' site.
    EXPECT_FALSE(r.Check());
    EXPECT_EQ(r.Website()->DisplayName(), "Empty");
    // With the list finalized, the same resolver finds no site. Check reports a single error
    // because no site's text occurs to add a 'not valid' message, whereas a failed pattern earlier
    // gave two.
    FinalizeRWWebsites();
    rec.errors.clear();
    EXPECT_FALSE(r.Check());
    EXPECT_EQ(rec.errors.size(), 1u);
    // Every combination of flags gives an empty list once no sites are loaded.
    EXPECT_TRUE(r.GetServicesList(true, true, true).empty());
}

TEST_F(Resolver, YouTubeQualityParameter)
{
    // '&amp;' is the XML escape, so the pattern ends in '&' and 'yt?v=1&' stores video_id '1'.
    UseCatalogue(R"(<webservice URL="yt" DisplayName="YouTube"><ValidURL>v=%PARAM%&amp;</ValidURL></webservice>
                    <webservice URL="hd" DisplayName="YouTube HD"/>)");
    // With the high-quality option on, a match on the site named YouTube appends quality=hq after
    // video_id. The 'YouTube HD' site, which has no ValidURL, matches 'hd' and stores nothing.
    ChangeOptions([](TOptionGlobals& o) { o.YouTubeHQ = true; });
    TServiceXMLParser r;
    r.SetURL("yt?v=1&");
    ASSERT_TRUE(r.Check());
    ASSERT_EQ(r.Params().size(), 2u);
    EXPECT_EQ(r.Params()[1].ParamName, "quality");
    EXPECT_EQ(r.Params()[1].ParamValue, "hq");
    TServiceXMLParser hd;
    hd.SetURL("hd");
    ASSERT_TRUE(hd.Check());
    EXPECT_TRUE(hd.Params().empty());
}

// A resolver whose store can be filled directly for placeholder tests.
class FilledResolver : public TServiceXMLParser
{
public:
    // Builds a one-site catalogue with one action per entry of extra, in order, and installs it
    // globally, replacing any earlier one. It then runs Clear, SetURL, Check and GetVideoURL so
    // those actions fill the store, and returns text with placeholders filled from it.
    std::string R(const std::string& text)
    {
        // The store is filled by running a site whose actions find the values.
        std::string sites = "<services><webservice URL='x' DisplayName='X'>";
        for (const TParsedParam& p : extra)
            sites += "<parsekeyword type='str:parsefromkeyword' param='" + p.ParamName + "' from='" + p.ParamValue +
                     "'>%PARAM%</parsekeyword>";
        sites += "</webservice></services>";
        SetRWWebsites(LoadRWWebsitesFromXML(sites));
        Clear();
        SetURL("http://x/page");
        Check();
        GetVideoURL();
        return ReplaceParamsWithValues(text);
    }
    // Name and value pairs to store. Each value is pasted unchanged as an action's from text.
    std::vector<TParsedParam> extra;
};

TEST_F(Resolver, PlaceholderFillingTable)
{
    struct Case
    {
        std::vector<TParsedParam> params;
        const char* text;
        const char* expected;
    };
    // Names match without regard to case and the first stored wins: a=1 then A=2 gives '1/1'. A
    // stored URL overrides every spelling of %url%; without one, %Url% gives the page address.
    // '~60~b~62~' yields '<b>', also inside a value ('~65~' gives 'A'). Filled values are filled
    // again, so v='%w%' with w='2' gives '2'. Unknown names stay as written.
    const Case cases[] = {
        {{{"a", "1"}, {"A", "2"}}, "%a%/%A%", "1/1"},
        {{{"URL", "mine"}}, "%url%|%URL%", "mine|mine"},
        {{}, "%Url%", "http://x/page"},
        {{{"title", "T"}}, "%TITLE%", "T"},
        {{}, "~60~b~62~", "<b>"},
        {{{"v", "~65~"}}, "%v%", "A"},
        {{{"v", "%w%"}, {"w", "2"}}, "%v%", "2"},
        {{{"v", "%url%"}}, "%v%", "http://x/page"},
        {{}, "%missing%", "%missing%"},
        {{}, "%username%", "%username%"},  // no log-in listener: credentials are not filled
    };
    for (const Case& c : cases) {
        FilledResolver r;
        r.extra = c.params;
        EXPECT_EQ(r.R(c.text), c.expected) << c.text;
    }
    // With a log-in listener, empty credentials replace their placeholders.
    FilledResolver r;
    // A listener that leaves both strings empty makes the user name and password placeholders
    // empty in any case of spelling, giving '[|]'.
    r.SetOnServiceAutorize([](void*, const std::string&, bool, std::string&, std::string&, bool&) {});
    EXPECT_EQ(r.R("[%USERNAME%|%password%]"), "[|]");
}

// Texts a resolution builds are held to the page limit: growth beyond it ends the
// resolution with an error before the memory is spent.
TEST_F(Resolver, TextsAreHeldToThePageLimit)
{
    // Concatenates n copies of an action, so the actions run n times in a row.
    auto steps = [](int n, const std::string& action) {
        std::string out;
        for (int i = 0; i < n; ++i) out += action;
        return out;
    };
    // Each run sets p to four copies of its previous value: three steps multiply its length by 64,
    // twenty by about 10^12.
    const std::string grow = "<parsekeyword type='str:parsefromkeyword' param='p' from='%p%%p%%p%%p%'>%PARAM%</parsekeyword>";
    const std::string mib(1024 * 1024, 'a');
    struct Case
    {
        std::string actions;
        bool resolves;
        const char* why;
    } cases[] = {
        {steps(3, grow), true, "a few steps of growth stay small"},
        {steps(20, grow), false, "twenty steps would need gigabytes"},
        {"<parsekeyword type='str:regexp' param='r' from='" + mib + "' post-replace='" + steps(33, "$0") + "'>a+</parsekeyword>",
         false, "a replacement that repeats a 1 MiB match 33 times"},
        {"<parsekeyword type='str:regexp' param='r' from='" + mib + "' post-replace='" + steps(30, "$0") + "'>a{1024}</parsekeyword>",
         true, "30 copies of each 1 KiB match of a 1 MiB text stay within the limit"},
        {"<parsekeyword type='str:regexp' param='r' from='" + mib + "' post-replace='" + steps(40, "$0") + "'>a{1024}</parsekeyword>",
         false, "40 copies of each 1 KiB match together pass the limit"},
        {"<parsekeyword type='str:regexp' param='r' from='" + mib + "'>b*</parsekeyword>", false,
         "a million empty matches would each take a place in the store"},
    };
    // For the regexp cases, 'a+' matches the whole 1 MiB at once, so 33 copies form one 33 MiB
    // result. 'a{1024}' matches 1024 times, so 30 copies give 30 MiB in total and 40 give 40 MiB.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The videourl uses %URL%, so resolution reaches the video step only after every action
        // has run.
        UseCatalogue("<webservice URL='x' DisplayName='X'>" + c.actions + "<videourl>http://v/%URL%</videourl></webservice>");
        TServiceXMLParser r;
        Recorder rec;
        rec.Attach(r);
        r.SetURL("http://x/");
        ASSERT_TRUE(r.Check());
        EXPECT_EQ(r.GetVideoURL(), c.resolves);
        // A stopped resolution reports exactly one error. Whether it finished or stopped, no
        // stored value may exceed MaxResolverText.
        EXPECT_EQ(rec.errors.size(), c.resolves ? 0u : 1u);
        std::size_t held = 0;
        for (const TParsedParam& p : r.Params()) held = std::max(held, p.ParamValue.size());
        EXPECT_LE(held, MaxResolverText);
    }
}

// CR and LF that filled values bring into "AddHeaders" are dropped; the template's own line
// breaks still separate its headers.
TEST_F(Resolver, FilledValuesCannotAddHeaderLines)
{
    struct Case
    {
        const char* address;
        const char* headers;  // the AddHeaders attribute as the catalogue writes it
        const char* expected;
        const char* why;
    } cases[] = {
        {"http://h/hdr/v", "X-A: %video_id%~13~~10~X-B: %p%", "X-A: v\r\nX-B: pX-Page: 1",
         "a page value with CR LF stays inside its header"},
        {"http://h/hdr/a~13~~10~X-Evil: 1", "X-A: %video_id%", "X-A: aX-Evil: 1",
         "line-break codes in the address are filled and dropped"},
        {"http://h/hdr/v", "X-A: 1&#10;X-B: %video_id%&#13;&#10;X-C: 3", "X-A: 1\nX-B: v\r\nX-C: 3",
         "line breaks written into the template separate headers"},
        {"http://h/hdr/v", "X-A: %p%%p%", "X-A: pX-Page: 1pX-Page: 1", "every filled copy loses them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The site stores p as 'p', CR, LF, 'X-Page: 1'. Filling %p% into a header keeps 'pX-Page:
        // 1' without the break, while ~13~~10~ written in the template itself still yields CR LF,
        // as the first case expects.
        UseCatalogue(std::string(R"(<webservice URL="hdr" DisplayName="H"><ValidURL>/hdr/%PARAM%</ValidURL>
            <parsekeyword type="str:parsefromkeyword" param="p" from="p~13~~10~X-Page: 1">%PARAM%</parsekeyword>
            <videourl AddHeaders=")") + c.headers + R"(">http://a/%video_id%</videourl></webservice>)");
        TServiceXMLParser r;
        r.SetURL(c.address);
        ASSERT_TRUE(r.Check());
        ASSERT_TRUE(r.GetVideoURL());
        EXPECT_EQ(r.VideoURLCustomHeaders(), c.expected);
    }
}

TEST_F(Resolver, TitleAndVirtualHarvest)
{
    // The XML parse removes one level of escaping from the title. GetTitle is expected to decode
    // the rest and trim the spaces, giving 'A & B'.
    UseCatalogue(R"(<webservice URL="x" DisplayName="X">
        <parsekeyword type="str:parsefromkeyword" param="title" from="  &amp;amp;lt;b&amp;amp;gt;A &amp;amp;amp;amp; B&amp;amp;lt;/b&amp;amp;gt; ">%PARAM%</parsekeyword>
        <parsekeyword type="str:regexp" param="virtual-url" from="u1 u2 u3">u\d</parsekeyword>
        <parsekeyword type="str:regexp" param="virtual-title" from="t1 t2">t\d</parsekeyword>
        <parsekeyword type="str:parsefromkeyword" param="virtual-next" from="n1">%PARAM%</parsekeyword>
      </webservice>)");
    TServiceXMLParser r;
    r.SetURL("http://x/");
    ASSERT_TRUE(r.Check());
    ASSERT_TRUE(r.GetVideoURL());
    EXPECT_EQ(r.GetTitle(), "A & B");
    std::vector<std::pair<std::string, std::string>> seen;
    // Each virtual-url match reaches the callback, with empty titles here, and the virtual-next
    // value is appended as virtual-prev. A second call returns false.
    EXPECT_TRUE(r.ParseResultsOfVirtual([&](const std::string& u, const std::string& t) { seen.emplace_back(u, t); }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"u1", ""}, {"u2", ""}, {"u3", ""}}));
    ASSERT_EQ(r.Params().back().ParamName, "virtual-prev");
    EXPECT_EQ(r.Params().back().ParamValue, "n1");
    seen.clear();
    EXPECT_FALSE(r.ParseResultsOfVirtual([&](const std::string& u, const std::string& t) { seen.emplace_back(u, t); }));
    // Without any check, a file address yields its file name without directory or extension, and
    // '%20' stays undecoded.
    TServiceXMLParser f;
    f.SetURL("file:///home/u/My%20Clip.mp4");
    EXPECT_EQ(f.GetTitle(), "My%20Clip");
}

TEST_F(Resolver, ServiceListsFilterByKind)
{
    // As expected below, the three flags select among plain, adult and protocol entries in
    // catalogue order. The site without a DisplayName never appears, and GetExampleURL returns an
    // empty string for an unknown name.
    UseCatalogue(R"(<webservice URL="a" DisplayName="Web"/><webservice URL="b" DisplayName="Adult" AdultContent="true"/>
                    <webserviceprotocol URL="rtmp://" DisplayName="Proto"/><webservice URL="c"/>
                    <webservice URL="d" DisplayName="Ex"><ExampleURL>http://d/1</ExampleURL></webservice>)");
    TServiceXMLParser r;
    using L = std::vector<std::string>;
    EXPECT_EQ(r.GetServicesList(true, true, true), (L{"Web", "Adult", "Proto", "Ex"}));
    EXPECT_EQ(r.GetServicesList(false, true, false), (L{"Web", "Ex"}));
    EXPECT_EQ(r.GetServicesList(true, false, true), (L{"Proto"}));
    EXPECT_EQ(r.GetExampleURL("Ex"), "http://d/1");
    EXPECT_EQ(r.GetExampleURL("none"), "");
}

TEST_F(Resolver, VideoFieldsLastVideoURLWinsAndFailuresEndAsErrors)
{
    // Of two videourl elements the later one's address and attributes are reported, and since it
    // has no DisableResume, resume stays enabled.
    UseCatalogue(R"(<webservice URL="two" DisplayName="Two"><ValidURL>/two/%PARAM%</ValidURL>
        <videourl Referer="r1" DisableResume="true">http://a/%video_id%/1</videourl>
        <videourl Referer="r2" AddHeaders="H: %video_id%" accepttypes="t/%video_id%" PostQuery="q=%video_id%"
                  agent="ag">http://a/%video_id%/2</videourl></webservice>
      <webservice URL="badre" DisplayName="BadRe">
        <parsekeyword type="str:regexp" param="x" from="abc">(unclosed</parsekeyword>
        <videourl>http://a/%x%</videourl></webservice>
      <webservice URL="badesc" DisplayName="BadEscape">
        <videourl encodeURL="true">http://a/%zz%URL%</videourl></webservice>)");
    TServiceXMLParser r;
    Recorder rec;
    rec.Attach(r);
    r.SetURL("http://h/two/v");
    ASSERT_TRUE(r.Check() && r.GetVideoURL());
    EXPECT_EQ(r.VideoURL(), "http://a/v/2");
    EXPECT_EQ(r.VideoURLReferer(), "r2");
    EXPECT_EQ(r.VideoURLCustomHeaders(), "H: v");
    EXPECT_EQ(r.VideoURLAcceptTypes(), "t/v");
    EXPECT_EQ(r.VideoURLPostQuery(), "q=v");
    EXPECT_EQ(r.VideoURLAgent(), "ag");
    EXPECT_FALSE(r.DisableResume());
    EXPECT_TRUE(rec.errors.empty());
    // An invalid expression and an undecodable escape end the resolution with an error text.
    for (const char* address : {"http://h/badre", "http://h/badesc"}) {
        rec.errors.clear();
        // The resolver is reset before it is reused for another site.
        r.Clear();
        r.SetURL(address);
        ASSERT_TRUE(r.Check());
        EXPECT_FALSE(r.GetVideoURL()) << address;
        ASSERT_EQ(rec.errors.size(), 1u) << address;
        EXPECT_FALSE(rec.errors[0].empty()) << address;
        // After a failed resolution the resolver no longer reports itself as working.
        EXPECT_FALSE(r.Working());
    }
}

TEST(DownloaderDispatch, ProtocolTable)
{
    // Scheme matching ignores case, so HTTPS also gets the HTTP downloader.
    EXPECT_NE(dynamic_cast<THTTPDownloader*>(GetDownloaderInstanceForURL("http://a/").get()), nullptr);
    EXPECT_NE(dynamic_cast<THTTPDownloader*>(GetDownloaderInstanceForURL("HTTPS://a/").get()), nullptr);
    // Each of these schemes gets some downloader other than the HTTP one, while pipe, ftp and the
    // unknown protocol get none.
    for (const char* url : {"file:///x", "mms://a", "rtsp://a", "rtmp://a", "tcp://a:1", "udp://a:1"}) {
        auto d = GetDownloaderInstanceForURL(url);
        EXPECT_TRUE(d && !dynamic_cast<THTTPDownloader*>(d.get())) << url;
    }
    EXPECT_EQ(GetDownloaderInstanceForURL("pipe:0"), nullptr);
    EXPECT_EQ(GetDownloaderInstanceForURL("ftp://a"), nullptr);
    EXPECT_EQ(GetDownloaderInstanceForProtocol(upUnknown), nullptr);
}

}  // namespace
}  // namespace reelwink
