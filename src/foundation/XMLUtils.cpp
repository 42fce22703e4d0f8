/*
 * Every lookup here goes through SameXMLName, which ignores ASCII case. SelectSingleNode walks a
 * path one SelectNode step at a time, and the attribute readers pass values through
 * UnescapeXMLText, which runs ReplaceAllNoCase once per entity. A failed lookup gives an empty
 * pugixml handle, empty text or a null pointer.
 */
#include "foundation/XMLUtils.h"

#include <array>
#include <utility>

namespace reelwink {

namespace {

char LowerASCII(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

// Every occurrence of Pattern (ASCII case ignored), left to right without overlap, is
// replaced; the replacement itself is not searched again.
std::string ReplaceAllNoCase(std::string_view S, std::string_view Pattern, std::string_view With) {
  std::string Out;
  Out.reserve(S.size());
  size_t I = 0;
  // Example: S "A&AMP;B", Pattern "&amp;", With "&" gives "A&B". The scan goes on after the five
  // matched characters and copies every other byte one at a time.
  while (I < S.size()) {
    if (S.size() - I >= Pattern.size() && SameXMLName(S.substr(I, Pattern.size()), Pattern)) {
      Out.append(With);
      I += Pattern.size();
    } else {
      Out.push_back(S[I++]);
    }
  }
  return Out;
}

}  // namespace

bool SameXMLName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (LowerASCII(A[I]) != LowerASCII(B[I])) return false;
  }
  return true;
}

pugi::xml_node SelectNode(pugi::xml_node Node, std::string_view Name) {
  if (!Node) return {};
  // Node itself is tested before its children, so a path may begin with the name of the element it
  // starts at. A step that repeats the current node's name stays on that node.
  if (SameXMLName(Node.name(), Name)) return Node;
  for (pugi::xml_node Child : Node.children()) {
    if (SameXMLName(Child.name(), Name)) return Child;
  }
  return {};
}

pugi::xml_attribute SelectNodeAttribute(pugi::xml_node Node, std::string_view Name) {
  for (pugi::xml_attribute Attr : Node.attributes()) {
    if (SameXMLName(Attr.name(), Name)) return Attr;
  }
  return {};
}

std::string SelectNodeAttributeAsString(pugi::xml_node Node, std::string_view Name,
                                        const std::string& Default) {
  pugi::xml_attribute Attr = SelectNodeAttribute(Node, Name);
  if (!Attr) return Default;
  return UnescapeXMLText(Attr.value());
}

bool SelectNodeAttributeAsBool(pugi::xml_node Node, std::string_view Name, bool Default) {
  // The default becomes text, so a missing attribute yields Default. A present value such as "1"
  // or "yes" gives false.
  return SameXMLName(SelectNodeAttributeAsString(Node, Name, Default ? "true" : "false"), "true");
}

pugi::xpath_node SelectSingleNode(pugi::xml_node Node, std::string_view Path) {
  // A loop, not recursion: the path and the page it walks may both be as deep as they like.
  for (;;) {
    size_t Slash = Path.find('/');
    std::string_view Head = Path.substr(0, Slash);
    if (!Head.empty() && Head.front() == '@') {
      pugi::xml_attribute Attr = SelectNodeAttribute(Node, Head.substr(1));
      if (!Attr) return {};
      return pugi::xpath_node(Attr, Node);
    }
    pugi::xml_node Child = SelectNode(Node, Head);
    if (Slash == std::string_view::npos || !Child) return Child ? pugi::xpath_node(Child) : pugi::xpath_node();
    Node = Child;
    Path = Path.substr(Slash + 1);
  }
}

std::unique_ptr<pugi::xml_document> GetXMLDocumentFromXML(std::string_view XMLText) {
  auto Doc = std::make_unique<pugi::xml_document>();
  if (!Doc->load_buffer(XMLText.data(), XMLText.size())) return nullptr;
  if (!Doc->document_element()) return nullptr;
  return Doc;
}

std::string UnescapeXMLText(std::string_view S) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> Steps{{
      {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}, {"&gt;", ">"}, {"&lt;", "<"}}};
  std::string Result(S);
  if (Result.find('&') == std::string::npos) return Result;
  // Order matters: "&amp;lt;" becomes "&lt;" in the "&amp;" pass and then "<" in the "&lt;" pass.
  // "&amp;quot;" ends as "&quot;", because the quote pass has already run.
  for (const auto& [Entity, Char] : Steps) Result = ReplaceAllNoCase(Result, Entity, Char);
  return Result;
}

std::string GetLeafText(pugi::xml_node Node) {
  std::string Text;
  for (pugi::xml_node Child : Node.children()) {
    switch (Child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        Text += Child.value();
        break;
      case pugi::node_element:
        // Any child element empties the whole result, even after some text has been gathered.
        return {};
      default:
        break;  // comments and processing instructions carry no text
    }
  }
  return Text;
}

}  // namespace reelwink
