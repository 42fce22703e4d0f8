/*
 * Checks how the services catalogue is read from XML into sites and their actions, and how the
 * process-wide catalogue is loaded from encrypted files. The checks cover element and attribute
 * matching, each action kind and its fields, helper-script calls recognised by URL path, extra
 * unescaping of attribute values, lookup by name, the nesting bound, Pascal script compilation,
 * and replacing the global catalogue. Load and NestedSite build documents, and As narrows actions
 * to their concrete types. The CatalogueFile fixture writes encrypted envelopes into a scratch
 * home and clears the global catalogue after each test.
 */
#include "engine/ServicesDeserializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

// Wraps the body in a root element so each case writes only the site elements; the envelope tests
// load an `<s>` root, so the root name is not what matters.
std::shared_ptr<const TRWWebsites> Load(const std::string& body)
{
    return LoadRWWebsitesFromXML("<services>" + body + "</services>");
}

template <typename T>
const T* As(const TRWWebsiteAction* A)
{
    // A wrong kind records a non-fatal failure and still returns nullptr, so the caller's later
    // checks see the null.
    const T* typed = dynamic_cast<const T*>(A);
    EXPECT_NE(typed, nullptr);
    return typed;
}

TEST(Catalogue, SiteElementsAndAttributesInAnyCase)
{
    // Element and attribute names match in any case. Boolean values match "true" in any case, so
    // "TRUE" counts but "1" and "yes" do not. The type value must be exactly "virtual". The
    // `unrelated` element is not a site.
    auto sites = Load(R"(
      <WebService2 url="a.com" DISPLAYNAME="A" adultcontent="TRUE" TestingSkip="true" TYPE="virtual">
        <exampleurl>http://a.com/x</exampleurl>
        <VALIDURL PARAM="id">/v/%PARAM%</VALIDURL>
      </WebService2>
      <WEBSERVICEPROTOCOL URL="rtmp://" DisplayName="R" AdultContent="1" type="Virtual"/>
      <webservice URL="b.com" AdultContent="yes"/>
      <unrelated URL="c.com" DisplayName="C"/>)");
    ASSERT_TRUE(sites);
    // Three sites: WebService2, WEBSERVICEPROTOCOL and webservice. The unrelated element is
    // dropped.
    ASSERT_EQ(sites->Count(), 3);
    const TRWWebsiteObj* a = sites->GetWebsiteObj(0);
    EXPECT_EQ(a->URL(), "a.com");
    EXPECT_EQ(a->DisplayName(), "A");
    EXPECT_TRUE(a->IsAdultContent());
    EXPECT_TRUE(a->ShouldSkipTesting());
    EXPECT_EQ(a->_Type(), wtVirtual);
    EXPECT_EQ(a->ExampleURL(), "http://a.com/x");
    EXPECT_EQ(a->ValidURLParamName(), "id");
    EXPECT_EQ(a->ValidURLPattern(), "/v/%PARAM%");
    EXPECT_FALSE(a->IsProtocol());
    const TRWWebsiteObj* r = sites->GetWebsiteObj(1);
    EXPECT_TRUE(r->IsProtocol());
    EXPECT_FALSE(r->IsAdultContent());  // only "true" is true
    EXPECT_EQ(r->_Type(), wtDefault);   // "Virtual" is not "virtual"
    const TRWWebsiteObj* b = sites->GetWebsiteObj(2);
    EXPECT_FALSE(b->IsAdultContent());
    EXPECT_EQ(b->DisplayName(), "");
    // Without a VALIDURL element the parameter name defaults to "video_id" and the pattern stays
    // empty.
    EXPECT_EQ(b->ValidURLParamName(), "video_id");
    EXPECT_EQ(b->ValidURLPattern(), "");
    // Both lists follow document order and hold an empty string where a site lacks the value.
    EXPECT_EQ(sites->WebsitesNames(), (std::vector<std::string>{"A", "R", ""}));
    EXPECT_EQ(sites->WebsitesExampleURLs(), (std::vector<std::string>{"http://a.com/x", "", ""}));
    EXPECT_TRUE(sites->PScript().empty());
}

TEST(Catalogue, ActionKindsAndTheirFields)
{
    // A codepage is kept only when numeric: "1251" gives 1251, while "utf-8" and "12x" give -1.
    auto sites = Load(R"(
      <webservice URL="a" DisplayName="A">
        <ValidURL>x</ValidURL>
        <GET agent="ag" postquery="p=1" REFERER="r" AddHeaders="H: v" AcceptTypes="t/x" CodePage="1251"
             encodeurl="true" tomemstream="TRUE">http://h/page<ignored/></GET>
        <get codepage="utf-8">http://h/p2</get>
        <VideoURL DontDecodeURL="true" DisableResume="true" ForceProtocol="http" allowtestingdownload="true"
                  codepage="12x">http://h/v</VideoURL>
        <parsekeyword param="Title">a%PARAM%b</parsekeyword>
        <parsekeyword param="n" type="STR:REGEXP" From="%URL%" post-check="c" post-replace="$1">(x)</parsekeyword>
        <parsekeyword param="n" type="weird" post-check="c" post-replace="r">p</parsekeyword>
        <parsekeyword param="n" type="str:parsefromkeyword" post-check="c">p</parsekeyword>
        <parsekeyword param="n" type="xml:selectsinglenode">a/@b</parsekeyword>
        <autorize><get>http://h/login</get><if val1="%x%"><get>http://h/in</get></if></autorize>
        <inheritwebsite>http://other/%video_id%</inheritwebsite>
        <If type="EQUAL" val1="%a%" val2="b"><videourl>http://h/v2</videourl></If>
        <if type="not-exists" val1="%a%"/>
        <if type="odd" val1="%a%"/>
        <!-- comment --> text
      </webservice>)");
    ASSERT_TRUE(sites);
    const TRWWebsiteObj* s = sites->GetWebsiteObj(0);
    // Thirteen element children; the XML comment and the stray text add no actions.
    ASSERT_EQ(s->Count(), 13);
    const auto* get = As<TRWWebsiteActionGET>(s->GetItem(0));
    // A GET element gives a plain GET action, not the VIDEOURL kind.
    EXPECT_EQ(dynamic_cast<const TRWWebsiteActionVIDEOURL*>(get), nullptr);
    EXPECT_EQ(get->URL(), "");  // an element with child elements has no leaf text
    EXPECT_EQ(get->Agent(), "ag");
    EXPECT_EQ(get->PostQuery(), "p=1");
    EXPECT_EQ(get->Referer(), "r");
    EXPECT_EQ(get->AddHeaders(), "H: v");
    EXPECT_EQ(get->Accepttypes(), "t/x");
    EXPECT_EQ(get->Codepage(), 1251);
    EXPECT_TRUE(get->EncodeURL());
    EXPECT_TRUE(get->ToMemStream());
    const auto* get2 = As<TRWWebsiteActionGET>(s->GetItem(1));
    EXPECT_EQ(get2->URL(), "http://h/p2");
    EXPECT_EQ(get2->Codepage(), -1);
    EXPECT_FALSE(get2->EncodeURL());
    const auto* v = As<TRWWebsiteActionVIDEOURL>(s->GetItem(2));
    EXPECT_TRUE(v->DontDecodeURL());
    EXPECT_TRUE(v->DisableResume());
    EXPECT_EQ(v->ForceProtocol(), "http");
    EXPECT_TRUE(v->AllowTestingDownload());
    EXPECT_EQ(v->Codepage(), -1);
    const auto* title = As<TRWWebsiteActionParseKeyword>(s->GetItem(3));
    // With no type a keyword parses as pktStrParse, and a param named "Title" marks it as the
    // title.
    EXPECT_EQ(title->ParseType(), pktStrParse);
    EXPECT_TRUE(title->IsTitleParam());
    EXPECT_EQ(title->ParamValue(), "a%PARAM%b");
    const auto* re = As<TRWWebsiteActionParseKeyword>(s->GetItem(4));
    EXPECT_EQ(re->ParseType(), pktRegExp);
    EXPECT_EQ(re->From(), "%URL%");
    EXPECT_EQ(re->PostCheck(), "c");
    EXPECT_EQ(re->PostReplace(), "$1");
    EXPECT_FALSE(re->IsTitleParam());
    const auto* weird = As<TRWWebsiteActionParseKeyword>(s->GetItem(5));
    // An unknown type falls back to pktStrParse and drops post-check and post-replace. The regexp
    // entry above keeps both, and type names match in any case.
    EXPECT_EQ(weird->ParseType(), pktStrParse);
    EXPECT_EQ(weird->PostCheck(), "");
    EXPECT_EQ(weird->PostReplace(), "");
    const auto* fk = As<TRWWebsiteActionParseKeyword>(s->GetItem(6));
    // str:parsefromkeyword keeps its type but not its post-check.
    EXPECT_EQ(fk->ParseType(), pktStrParseFromKeyword);
    EXPECT_EQ(fk->PostCheck(), "");
    EXPECT_EQ(As<TRWWebsiteActionParseKeyword>(s->GetItem(7))->ParseType(), pktXMLSelectSingleNode);
    const auto* auth = As<TRWWebsiteActionAuth>(s->GetItem(8));
    // autorize holds its own actions, a get and an if. The nested if has no type, so it is
    // iftExists.
    ASSERT_EQ(auth->Count(), 2);
    const auto* nested = As<TRWWebsiteActionIF>(auth->GetItem(1));
    EXPECT_EQ(nested->IfType(), iftExists);
    EXPECT_EQ(nested->Count(), 1);
    EXPECT_EQ(As<TRWWebsiteActionINHERIT>(s->GetItem(9))->URL(), "http://other/%video_id%");
    const auto* eq = As<TRWWebsiteActionIF>(s->GetItem(10));
    EXPECT_EQ(eq->IfType(), iftEqual);
    EXPECT_EQ(eq->Val1(), "%a%");
    EXPECT_EQ(eq->Val2(), "b");
    EXPECT_EQ(eq->Count(), 1);
    EXPECT_EQ(As<TRWWebsiteActionIF>(s->GetItem(11))->IfType(), iftNotExists);
    // Type names match in any case ("EQUAL"). "not-exists" gives iftNotExists, and an unknown type
    // such as "odd" falls back to iftExists.
    EXPECT_EQ(As<TRWWebsiteActionIF>(s->GetItem(12))->IfType(), iftExists);
}

TEST(Catalogue, ScriptCallsAreRecognisedByTheirPath)
{
    struct Case
    {
        const char* element;
        bool script;
        const char* func;
        std::vector<std::string> params;
    };
    // Any scheme, host and port with the path /reelwink/reelwink_helper.php in any case becomes a
    // script call, and `&amp;` reaches the URL as `&`. Lowercase `action=F` sets Func and is left
    // out of Params, which list the other query values then the PostQuery values ("%sig%", "1").
    // Spelled `Action=F`, F is Func and also stays in Params. Without action, Func is empty. The
    // same file in another folder stays a plain GET.
    const Case cases[] = {
        {R"(<get PostQuery="x=1">http://any:81/reelwink/reelwink_helper.php?action=F&amp;s=%sig%</get>)", true, "F",
         {"%sig%", "1"}},
        {R"(<get>https://h/Reelwink/Reelwink_Helper.php?Action=F&amp;b=2</get>)", true, "F", {"F", "2"}},
        {R"(<get>http://h/reelwink/reelwink_helper.php?s=1</get>)", true, "", {"1"}},
        {R"(<get>http://h/reelwink/reelwink_helper.php</get>)", true, "", {}},
        {R"(<get>http://h/other/reelwink_helper.php?action=F</get>)", false, "", {}},
    };
    for (const Case& c : cases) {
        // Each case is a one-site catalogue whose only action is the element under test.
        auto sites = Load(std::string("<webservice URL='a'>") + c.element + "</webservice>");
        ASSERT_TRUE(sites);
        const TRWWebsiteAction* a = sites->GetWebsiteObj(0)->GetItem(0);
        const auto* script = dynamic_cast<const TRWWebsiteActionPScript*>(a);
        EXPECT_EQ(script != nullptr, c.script) << c.element;
        if (!script) {
            EXPECT_NE(dynamic_cast<const TRWWebsiteActionGET*>(a), nullptr);
            continue;
        }
        EXPECT_EQ(script->Func(), c.func) << c.element;
        EXPECT_EQ(script->Params(), c.params) << c.element;
    }
}

TEST(Catalogue, AttributeValuesAreUnescapedOnceMore)
{
    // The XML parser decodes one level and the loader unescapes attribute values once more:
    // from="&amp;amp;amp;" reaches the loader as "&amp;amp;" and ends as "&amp;". Element text is
    // not unescaped again.
    auto sites = Load(R"(<webservice URL="a&amp;amp;b" DisplayName="&amp;lt;x&amp;gt; &amp;quot;q&amp;quot;">
        <parsekeyword param="p" from="&amp;amp;amp;">&amp;amp;%PARAM%</parsekeyword></webservice>)");
    ASSERT_TRUE(sites);
    const TRWWebsiteObj* s = sites->GetWebsiteObj(0);
    EXPECT_EQ(s->URL(), "a&b");
    EXPECT_EQ(s->DisplayName(), "<x> \"q\"");
    const auto* p = As<TRWWebsiteActionParseKeyword>(s->GetItem(0));
    EXPECT_EQ(p->From(), "&amp;");           // unescaped once more, not repeatedly
    EXPECT_EQ(p->ParamValue(), "&amp;%PARAM%");  // element text as the parser gives it
}

TEST(Catalogue, LookupByNameAndBrokenDocuments)
{
    auto sites = Load(R"(<webservice URL="1" DisplayName="Same"/><webservice URL="2" DisplayName="Same"/>)");
    ASSERT_TRUE(sites);
    // Duplicate names resolve to the first site in document order, and the match is
    // case-sensitive.
    EXPECT_EQ(sites->GetWebsiteObjByName("Same")->URL(), "1");
    EXPECT_EQ(sites->GetWebsiteObjByName("same"), nullptr);
    // Malformed XML raises EXMLCatalogueError, whereas empty input or a document with no root
    // element yields nullptr.
    EXPECT_THROW(LoadRWWebsitesFromXML("<services><webservice></services>"), EXMLCatalogueError);
    EXPECT_EQ(LoadRWWebsitesFromXML(""), nullptr);
    EXPECT_EQ(LoadRWWebsitesFromXML("<!-- nothing -->"), nullptr);
}

// A site whose actions nest Levels deep, alternating "if" and "autorize".
std::string NestedSite(int Levels)
{
    // Opening tags are appended and closing tags prepended, so they close in reverse. With 3
    // levels: `<if><autorize><if>` … `</if></autorize></if>`.
    std::string open, close;
    for (int i = 0; i < Levels; ++i) {
        open += i % 2 ? "<autorize>" : "<if val1='%a%'>";
        close.insert(0, i % 2 ? "</autorize>" : "</if>");
    }
    return "<webservice URL='a' DisplayName='A'>" + open + "<get>http://h/</get>" + close + "</webservice>";
}

TEST(Catalogue, ActionNestingIsBounded)
{
    struct Case {
        int levels;
        bool loads;
        const char* why;
    } cases[] = {
        {256, true, "the deepest nesting allowed"},
        {257, false, "one level beyond the bound"},
        {20000, false, "deep enough to exhaust the stack if read without a bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.loads) {
            auto sites = Load(NestedSite(c.levels));
            ASSERT_TRUE(sites);
            // The site itself is walked as an action. Each single-child step that is not yet the
            // GET counts one level, so 256 wrappers give depth 256.
            const TRWWebsiteAction* action = sites->GetWebsiteObj(0);
            int depth = 0;
            while (action->Count() == 1 && !dynamic_cast<const TRWWebsiteActionGET*>(action->GetItem(0))) {
                action = action->GetItem(0);
                ++depth;
            }
            EXPECT_EQ(depth, c.levels);
        } else {
            // Beyond 256 levels loading raises instead of building the tree.
            EXPECT_THROW(Load(NestedSite(c.levels)), EXMLCatalogueError);
        }
    }
}

TEST(Catalogue, ScriptCompiledOnceOrLeftEmpty)
{
    // A document with only a script and no sites still loads.
    auto good = LoadRWWebsitesFromXML(
        "<PascalScript>function F: string; begin Result := 'x'; end; begin end.</PascalScript>");
    ASSERT_TRUE(good);
    EXPECT_FALSE(good->PScript().empty());
    // Decoded once with the catalogue, for every call.
    EXPECT_TRUE(good->PScriptProgram());
    // A script that fails to compile leaves both the text and the program empty, while the sites
    // still load.
    auto bad = Load("<PascalScript>function F: string; begin Result := ; end; begin end.</PascalScript><webservice URL='a'/>");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->PScript().empty());
    EXPECT_FALSE(bad->PScriptProgram());
    EXPECT_EQ(bad->Count(), 1);
}

class CatalogueFile : public ::testing::Test
{
protected:
    // Clearing the global catalogue after each test keeps the next test starting with none, as the
    // first check of the next test expects.
    void TearDown() override { FinalizeRWWebsites(); }

    // Encrypts the XML into a scratch file and returns its path, the form InitializeRWWebsites
    // reads.
    std::string WriteEnvelope(const std::string& name, const std::string& xml)
    {
        const std::string path = home.Path(name);
        TStringStream plain(xml);
        TFileStream out(path, fmCreate);
        Encrypt(plain, out);
        return path;
    }

    test::ScratchHome home;
};

TEST_F(CatalogueFile, InitializeReadsTheEnvelopeAndKeepsReplacedCataloguesAlive)
{
    const std::string one = WriteEnvelope("one.enc", "<s><webservice URL='a' DisplayName='One'/></s>");
    const std::string two = WriteEnvelope("two.enc", "<s><webservice URL='a' DisplayName='Two'/></s>");
    EXPECT_EQ(RWWebsites(), nullptr);
    // With false, loading happens only when no catalogue is held yet.
    InitializeRWWebsites(one, false);
    // The shared pointer keeps this catalogue alive after a later replacement.
    auto held = RWWebsites();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->WebsitesNames()[0], "One");
    InitializeRWWebsites(two, false);  // already loaded: nothing happens
    EXPECT_EQ(RWWebsites(), held);
    // With true the new file replaces the current catalogue.
    InitializeRWWebsites(two, true);
    EXPECT_EQ(RWWebsites()->WebsitesNames()[0], "Two");
    EXPECT_EQ(held->WebsitesNames()[0], "One");  // a job's snapshot stays usable
    FinalizeRWWebsites();
    EXPECT_EQ(RWWebsites(), nullptr);
}

TEST_F(CatalogueFile, FailuresRaiseAndKeepTheCurrentCatalogue)
{
    const std::string good = WriteEnvelope("good.enc", "<s><webservice URL='a' DisplayName='Good'/></s>");
    const std::string broken = WriteEnvelope("broken.enc", "<s><webservice></s>");
    const std::string empty = WriteEnvelope("empty.enc", "<!-- no root -->");
    const std::string garbage = home.Path("garbage.enc");
    {
        // Plain text that is not an encrypted envelope; the temporary stream is closed before the
        // file is read.
        std::ofstream(garbage) << "BINARYSTREAM this is no envelope";
    }
    InitializeRWWebsites(good, false);
    auto current = RWWebsites();
    // A missing file, broken XML or an undecryptable file raises.
    EXPECT_ANY_THROW(InitializeRWWebsites(home.Path("missing.enc"), true));
    EXPECT_ANY_THROW(InitializeRWWebsites(broken, true));
    EXPECT_ANY_THROW(InitializeRWWebsites(garbage, true));
    // An envelope without a root element does not raise. In all four cases the catalogue already
    // held stays current.
    EXPECT_NO_THROW(InitializeRWWebsites(empty, true));
    EXPECT_EQ(RWWebsites(), current);
}

}  // namespace
}  // namespace reelwink
