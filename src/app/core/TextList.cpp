/*
 * Splits a text list into lines and joins lines back, and reads or writes such a list as a whole
 * file.
 */
#include "app/core/TextList.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/ListFile.h"

namespace reelwink {

namespace {
constexpr std::string_view kBOM = "\xEF\xBB\xBF";
}

std::vector<std::string> ParseTextList(std::string_view Text)
{
    if (Text.starts_with(kBOM)) Text.remove_prefix(kBOM.size());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(Text.substr(start, i - start));
        // A CR directly followed by LF counts as one line end: "a\r\nb" gives "a","b", while
        // "a\r\rb" gives "a","","b".
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Only text after the last line end makes a final line, so "a\n" gives one line and an empty
    // text gives none.
    if (start < Text.size()) lines.emplace_back(Text.substr(start));
    return lines;
}

std::string FormatTextList(const std::vector<std::string>& Lines)
{
    std::string text(kBOM);
    for (const std::string& line : Lines) {
        text += line;
        text += '\n';
    }
    return text;
}

bool ReadTextList(const std::string& FileName, std::vector<std::string>& Lines, std::string& Error)
{
    struct stat st {};
    // A path that exists but is a folder or other non-regular file is refused here; a missing path
    // falls through to the open, whose errno names the cause.
    if (::stat(FileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Error = "\"" + FileName + "\" is not a file";
        return false;
    }
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
        Error = "cannot open \"" + FileName + "\": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        Error = "cannot read \"" + FileName + "\"";
        return false;
    }
    Lines = ParseTextList(text.str());
    return true;
}

bool WriteTextList(const std::string& FileName, const std::vector<std::string>& Lines, std::string& Error)
{
    return ReplaceFileWithText(FileName, FormatTextList(Lines), Error);
}

}  // namespace reelwink
