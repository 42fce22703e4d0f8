#include "app/core/CoreText.h"

#include <sys/stat.h>

#include <algorithm>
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

namespace {

// Calls Take with each pasted line that holds more than blanks, trimmed, until Take says stop.
template <class F>
void ForEachPastedLine(std::string_view Text, F&& Take)
{
    const char* blanks = " \t\v\f";
    while (!Text.empty()) {
        const size_t end = std::min(Text.find_first_of("\r\n"), Text.size());
        std::string_view line = Text.substr(0, end);
        Text.remove_prefix(end);
        Text.remove_prefix(Text.starts_with("\r\n") ? 2 : std::min<size_t>(1, Text.size()));
        const size_t first = line.find_first_not_of(blanks);
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        if (!Take(line)) return;
    }
}

}  // namespace

std::vector<std::string> PastedLines(std::string_view Text)
{
    std::vector<std::string> lines;
    ForEachPastedLine(Text, [&lines](std::string_view Line) {
        lines.emplace_back(Line);
        return true;
    });
    return lines;
}

std::string FirstPastedLine(std::string_view Text)
{
    std::string first;
    ForEachPastedLine(Text, [&first](std::string_view Line) {
        first = Line;
        return false;
    });
    return first;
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
