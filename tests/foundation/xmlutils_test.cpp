#include "foundation/XMLUtils.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

constexpr const char* kCatalogue = R"(<services version="7">
  <Site name="first" Enabled="TRUE"><action Type="get"/></Site>
  <site name="second"/>
  <a b="one"><c d="deep"/></a>
  <a b="two"/>
</services>)";

// Describes what SelectSingleNode found, so one table covers nodes and attributes.
std::string Describe(const pugi::xpath_node& Found) {
  if (Found.attribute()) return std::string("@") + Found.attribute().name() + "=" + Found.attribute().value();
  if (Found.node()) {
    std::string Text = Found.node().name();
    if (auto Name = Found.node().attribute("name")) Text += std::string("[") + Name.value() + "]";
    if (auto B = Found.node().attribute("b")) Text += std::string("[") + B.value() + "]";
    return Text;
  }
  return "-";
}

TEST(XMLUtils, SelectSingleNodeFollowsThePathRules) {
  auto Doc = GetXMLDocumentFromXML(kCatalogue);
  ASSERT_TRUE(Doc);
  pugi::xml_node Root = Doc->document_element();
  struct Case {
    const char* Path;
    const char* Expected;
  } Cases[] = {
      {"@version", "@version=7"},
      {"@VERSION", "@version=7"},              // attribute names ignore case
      {"site", "Site[first]"},                 // first child of that name, any case
      {"services/site", "Site[first]"},        // the path may start with the node itself
      {"SERVICES/SITE", "Site[first]"},
      {"services", "services"},                // the node itself
      {"site/@name", "@name=first"},
      {"a/@b", "@b=one"},                      // attribute of the first child a
      {"a/c/@d", "@d=deep"},
      {"@version/ignored/rest", "@version=7"}, // the rest after an attribute is not looked at
      {"site/action", "action"},
      {"c", "-"},                              // no search below the direct children
      {"missing/site", "-"},
      {"site/@missing", "-"},
      {"", "-"},
      {"a/", "-"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Describe(SelectSingleNode(Root, C.Path)), C.Expected) << "path " << C.Path;
  }
  EXPECT_EQ(Describe(SelectSingleNode(pugi::xml_node(), "site")), "-");

  // A page and a path 200,000 levels deep: the walk needs no stack per level. The names
  // alternate, since a step may also stay on a node of its own name.
  std::string Deep, Path;
  for (int I = 0; I < 200000; ++I) {
    Deep += I % 2 ? "<b>" : "<a>";
    Path += I % 2 ? "b/" : "a/";
  }
  Deep += "<z c='bottom'/>";
  for (int I = 200000 - 1; I >= 0; --I) Deep += I % 2 ? "</b>" : "</a>";
  auto DeepDoc = GetXMLDocumentFromXML(Deep);
  ASSERT_TRUE(DeepDoc);
  EXPECT_EQ(Describe(SelectSingleNode(DeepDoc->document_element(), Path + "z/@c")), "@c=bottom");
}

TEST(XMLUtils, UnescapeXMLTextAppliesEachEntityOnceInOrder) {
  struct Case {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&quot;a&apos;b&QUOT;", "\"a'b\""},
      {"&amp;quot;", "&quot;"},  // "&quot;" is replaced before "&amp;" makes a new one
      {"&amp;lt;", "<"},         // "&amp;" comes before "&lt;", so the new one is replaced
      {"&amp;amp;", "&amp;"},    // one pass per entity
      {"&Gt;&lT;&AMP;", "><&"},
      {"a & b &c; &", "a & b &c; &"},
      {"&lt&gt;", "&lt>"},
  };
  for (const Case& C : Cases) EXPECT_EQ(UnescapeXMLText(C.In), C.Out) << "input " << C.In;
}

TEST(XMLUtils, AttributesAsStringAndBoolean) {
  auto Doc = GetXMLDocumentFromXML(
      R"(<r A="&amp;lt;b&amp;gt;" t1="TRUE" t2="true" f1="yes" f2="1" f3=" true" e=""/>)");
  ASSERT_TRUE(Doc);
  pugi::xml_node R = Doc->document_element();
  EXPECT_EQ(SelectNodeAttributeAsString(R, "a", "x"), "<b>");  // unescaped once more
  EXPECT_EQ(SelectNodeAttributeAsString(R, "missing", "dflt"), "dflt");
  EXPECT_EQ(SelectNodeAttributeAsString(R, "e", "dflt"), "");

  struct Case {
    const char* Name;
    bool Default;
    bool Expected;
  } Cases[] = {
      {"T1", false, true}, {"t2", false, true},  {"f1", true, false},  {"f2", true, false},
      {"f3", true, false}, {"e", true, false},   {"missing", true, true}, {"missing", false, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SelectNodeAttributeAsBool(R, C.Name, C.Default), C.Expected)
        << C.Name << " default " << C.Default;
  }
}

TEST(XMLUtils, LeafTextAndDocuments) {
  auto Doc = GetXMLDocumentFromXML(
      "<r><a>text</a><b/><c>x<i/>y</c><d><![CDATA[<raw>]]> and more</d><e>a<!-- note -->b</e></r>");
  ASSERT_TRUE(Doc);
  pugi::xml_node R = Doc->document_element();
  EXPECT_EQ(GetLeafText(R.child("a")), "text");
  EXPECT_EQ(GetLeafText(R.child("b")), "");
  EXPECT_EQ(GetLeafText(R.child("c")), "");  // child elements: no text
  EXPECT_EQ(GetLeafText(R.child("d")), "<raw> and more");
  EXPECT_EQ(GetLeafText(R.child("e")), "ab");

  EXPECT_FALSE(GetXMLDocumentFromXML(""));
  EXPECT_FALSE(GetXMLDocumentFromXML("<!-- only a comment -->"));
  EXPECT_FALSE(GetXMLDocumentFromXML("<open><unclosed></open>"));
  EXPECT_TRUE(GetXMLDocumentFromXML("\xEF\xBB\xBF<r/>"));
}

}  // namespace
}  // namespace reelwink
