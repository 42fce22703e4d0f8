#include "app/core/CoreText.h"

#include <sys/stat.h>

#include <cctype>

#include "foundation/KXStrings.h"

namespace reelwink {

std::string TrimText(std::string_view S)
{
    const char* blanks = " \t\r\n";
    const size_t first = S.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = S.find_last_not_of(blanks);
    return std::string(S.substr(first, last - first + 1));
}

std::string LowerText(std::string_view S)
{
    std::string out(S);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool PathExists(const std::string& Path)
{
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0;
}

std::string LangFormat(std::string_view Key, std::initializer_list<TFormatArg> Args)
{
    return FormatDebugText(GetLangStr(Key), Args);
}

}  // namespace reelwink
