// Small text and file helpers of the main window's core. Any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Debug.h"

namespace reelwink {

// Without leading and trailing blanks (space, tab, CR, LF).
std::string TrimText(std::string_view S);
// The lines of a pasted text that hold more than blanks, each without its surrounding blanks
// (space, tab, vertical tab, form feed), in order; a line ends at LF, CR or CR LF.
std::vector<std::string> PastedLines(std::string_view Text);
// The first of them; empty when there is none.
std::string FirstPastedLine(std::string_view Text);
// ASCII lower case.
std::string LowerText(std::string_view S);
// Whether a file (or folder) of that path exists.
bool PathExists(const std::string& Path);
// The language text of Key filled like the Pascal Format ("%s", "%d").
std::string LangFormat(std::string_view Key, std::initializer_list<TFormatArg> Args);

}  // namespace reelwink
