// Small helpers over pugixml for the program's XML files: the language files, the site
// catalogue, the converter presets and the download list. None of them throws; a missing
// node, attribute or document answers as "nothing found".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace reelwink {

// Names of elements and attributes in our data files match without regard to ASCII case.
bool SameXMLName(std::string_view A, std::string_view B);

// Node itself when its name matches, otherwise its first direct child of that name.
pugi::xml_node SelectNode(pugi::xml_node Node, std::string_view Name);

// The first attribute of Node whose name matches.
pugi::xml_attribute SelectNodeAttribute(pugi::xml_node Node, std::string_view Name);

// Default unless the attribute exists; then its value passed through UnescapeXMLText.
std::string SelectNodeAttributeAsString(pugi::xml_node Node, std::string_view Name,
                                        const std::string& Default);

// True exactly when the attribute's text (or the default's) is "true" in any case.
bool SelectNodeAttributeAsBool(pugi::xml_node Node, std::string_view Name, bool Default);

// Walks a path such as "services/site/@name": each step is a node name matched by
// SelectNode, a step beginning with "@" ends the walk at that attribute. The result holds
// either a node or an attribute, or is empty.
pugi::xpath_node SelectSingleNode(pugi::xml_node Node, std::string_view Path);

// A new document parsed from the text; null when parsing fails or there is no root element.
std::unique_ptr<pugi::xml_document> GetXMLDocumentFromXML(std::string_view XMLText);

// Replaces, in this order and each everywhere without regard to case, "&quot;", "&apos;",
// "&amp;", "&gt;" and "&lt;". Data files may carry these once more inside attribute values.
std::string UnescapeXMLText(std::string_view S);

// The text of an element whose content is text only (text and CDATA pieces joined); an
// element with child elements, or an empty one, gives the empty text.
std::string GetLeafText(pugi::xml_node Node);

}  // namespace reelwink
