#include "app/dialogs/ListFileRules.h"

#include "app/core/CoreText.h"

namespace reelwink {

std::string CollapseTripleSpaces(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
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

std::string SaveBatchExtension(int PickIndex) { return PickIndex == 0 ? ".xml" : ".txt"; }

std::string OpenBatchExtension(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return FileName.substr(dot);
}

}  // namespace reelwink
