// The add-link model over a small catalogue: recognition and OK, the clipboard rule, the site
// list, and the items made from the sheet's fields.
#include "app/core/AddLinkModel.h"

#include "engine/ServicesDeserializer.h"
#include "foundation/KXStrings.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

class AddLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeLanguage("English");
        SetRWWebsites(LoadRWWebsitesFromXML(R"(<services>
          <webservice URL="/zeta.test/" DisplayName="zeta"><ExampleURL>http://zeta.test/v/1</ExampleURL>
            <ValidURL>/zeta.test/v/%PARAM%</ValidURL></webservice>
          <webservice URL="/alpha.test/" DisplayName="Alpha"><ExampleURL>http://alpha.test/a</ExampleURL></webservice>
          <webservice URL="/list.test/" DisplayName="Lists" type="virtual"/>
          <webservice URL="/adult.test/" DisplayName="Adult" AdultContent="true"/>
          <webserviceprotocol URL="rtsp://" DisplayName="RTSP"/>
          <webservice URL="/beta.test/" DisplayName="beta"/>
        </services>)"));
    }
    void TearDown() override { FinalizeRWWebsites(); }
};

TEST_F(AddLink, RecognitionEnablesOK)
{
    TAddLinkModel model;
    EXPECT_FALSE(model.OKEnabled());
    EXPECT_EQ(model.StatusText(), "Website: enter an address");
    struct Case
    {
        const char* link;
        bool ok;
        const char* status;
        bool isVirtual;
    } cases[] = {
        {"http://host/zeta.test/v/42", true, "Website: zeta", false},
        {"http://host/zeta.test/other", false, "Website: not recognised", false},  // the address test fails
        {"http://host/list.test/page", true, "Website: Lists", true},
        {"http://host/nothing/", false, "Website: not recognised", false},
        {"", false, "Website: not recognised", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        model.SetLink(c.link);
        EXPECT_EQ(model.OKEnabled(), c.ok);
        EXPECT_EQ(model.StatusText(), c.status);
        EXPECT_EQ(model.IsVirtualSite(), c.isVirtual);
    }
}

TEST_F(AddLink, ClipboardPrefillTakesHttpAndFileOnly)
{
    struct Case
    {
        const char* text;
        bool taken;
    } cases[] = {
        {"http://example.org/v", true}, {"file:///home/me/a.mp4", true}, {"https://example.org/v", false},
        {"HTTP://example.org/v", false}, {" http://example.org", false},  {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TAddLinkModel::TakesClipboardText(c.text), c.taken) << c.text;

    // The field is filled with the first line that holds more than blanks, trimmed, when the
    // rule takes that line.
    struct Prefill
    {
        const char* why;
        const char* clipboard;
        const char* field;
    } prefills[] = {
        {"one address", "http://example.org/v", "http://example.org/v"},
        {"several lines: the first", "http://a/1\nhttp://a/2\r\nhttp://a/3", "http://a/1"},
        {"blank lines and blanks before it", "\r\n \t\n  http://a/1 \r\nhttp://a/2", "http://a/1"},
        {"a first line the rule refuses", "https://a/1\nhttp://a/2", ""},
        {"an empty clipboard", "", ""},
        {"blanks alone", " \n\t\r\n", ""},
    };
    for (const Prefill& p : prefills)
        EXPECT_EQ(TAddLinkModel::ClipboardLink(p.clipboard), p.field) << p.why;
}

TEST_F(AddLink, TheFirstLineOfTheFieldIsTheAddress)
{
    TAddLinkModel model;
    model.SetLink("\n  http://host/zeta.test/v/42 \r\nhttp://host/nothing/\n");
    EXPECT_TRUE(model.OKEnabled());
    EXPECT_EQ(model.StatusText(), "Website: zeta");
    EXPECT_EQ(model.Link(), "http://host/zeta.test/v/42");
    EXPECT_EQ(model.Fields(false, "", false, "").URL, "http://host/zeta.test/v/42");
    model.SetLink("http://host/nothing/\nhttp://host/zeta.test/v/42");
    EXPECT_FALSE(model.OKEnabled()) << "only the first line counts";
    model.SetLink(" \r\n ");
    EXPECT_FALSE(model.OKEnabled());
    EXPECT_EQ(model.Link(), "");
}

TEST_F(AddLink, SiteListWithSeparatorAndExamples)
{
    TAddLinkModel model;
    EXPECT_EQ(model.SiteItems(), (std::vector<std::string>{"Recognise automatically", "_______________", "Alpha",
                                                           "beta", "Lists", "zeta"}));
    EXPECT_EQ(model.PasteLabel(), GetLangStr("cSPasteURLLabel"));
    const std::string label = GetLangStr("cSPasteURLLabel") + " ";
    EXPECT_EQ(model.SelectSite(5), 5);
    EXPECT_EQ(model.PasteLabel(), label + "http://zeta.test/v/1");
    EXPECT_EQ(model.SelectSite(1), 0) << "the separator jumps back to the first row";
    EXPECT_EQ(model.PasteLabel(), label + kAutoRecognizeExample);
    EXPECT_EQ(model.SelectSite(2), 2);
    EXPECT_EQ(model.PasteLabel(), label + "http://alpha.test/a");
    EXPECT_EQ(model.SelectSite(3), 3);
    EXPECT_EQ(model.PasteLabel(), label) << "a site without an example shows none";

    FinalizeRWWebsites();
    TAddLinkModel empty;
    EXPECT_EQ(empty.SiteItems().size(), 2u) << "no catalogue: the first two rows only";
}

TEST_F(AddLink, FieldsForTheCore)
{
    TAddLinkModel model;
    model.SetLink(" http://host/list.test/page ");
    TAddLinkFields f = model.Fields(true, "Holiday", false, "MP4 (*.mp4)");
    EXPECT_EQ(f.URL, "http://host/list.test/page") << "trimmed; the core corrects it";
    EXPECT_TRUE(f.SetTitle);
    EXPECT_EQ(f.Title, "Holiday");
    EXPECT_FALSE(f.SetFormat);
    EXPECT_EQ(f.Format, "MP4 (*.mp4)");
    EXPECT_TRUE(f.VirtualSite);
    model.SetLink("http://host/zeta.test/v/1");
    EXPECT_FALSE(model.Fields(false, "", false, "").VirtualSite);
}

}  // namespace
}  // namespace reelwink
