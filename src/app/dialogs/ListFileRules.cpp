/*
 * Implements the window-free string rules of the about title and the list-file panels. Each
 * function works only on the strings it is given.
 */
#include "app/dialogs/ListFileRules.h"

#include "app/core/CoreText.h"

namespace reelwink {

std::string CollapseTripleSpaces(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        // Each run of three spaces becomes one space, and the scan goes on after it. Example: four
        // spaces become two, because three make one and the fourth is kept.
        if (Text.compare(i, 3, "   ") == 0) {
            out += ' ';
            i += 3;
        } else {
            out += Text[i++];
        }
    }
    return out;
}

std::string AboutTitle(const std::string& ProductName)
{
    return CollapseTripleSpaces(LangFormat("cSAboutProduct", {std::string(), ProductName}));
}

std::vector<std::string> ListFileTypes(int PickIndex)
{
    const std::string first = PickIndex == 0 ? "xml" : "txt";
    const std::string second = PickIndex == 0 ? "txt" : "xml";
    auto upper = [](std::string t) {
        // The shift is right for lower-case ASCII letters only, which is all that "xml" and "txt"
        // hold.
        for (char& c : t)
            c = static_cast<char>(c - 'a' + 'A');
        return t;
    };
    auto capital = [&](std::string t) { return upper(t.substr(0, 1)) + t.substr(1); };
    // Example: PickIndex 0 gives xml, txt, XML, TXT, Xml, Txt.
    return {first, second, upper(first), upper(second), capital(first), capital(second)};
}

std::string SaveBatchExtension(int PickIndex) { return PickIndex == 0 ? ".xml" : ".txt"; }

std::string OpenBatchExtension(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    // A dot before the last slash belongs to a folder. Examples: "/a.b/list" gives "", and
    // "/home/list.XML" gives ".XML".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return FileName.substr(dot);
}

}  // namespace reelwink
