#pragma once
// The window-free rules of the about window's title and the list-file panels, tested without a
// display. Any thread.

#include <string>
#include <vector>

namespace reelwink {

// The about window's title: the language text "cSAboutProduct" filled with "" and the product
// name, every run of three spaces then made one space (two spaces in a row stay two).
std::string AboutTitle(const std::string& ProductName);
// Every run of three spaces in Text made one space.
std::string CollapseTripleSpaces(const std::string& Text);

// The language keys of the save panel's pick list, in order: XML first, then text.
inline constexpr const char* kSaveAsXml = "cSSaveAsXml";
inline constexpr const char* kSaveAsText = "cSSaveAsText";

// The file types the list panels allow, in the order the panel takes them: the type of the pick
// list's choice first (the save panel adds the first to a name typed without an extension), the
// other second, each also in upper case and capitalised, so that "UPPER.TXT" is listed and can be
// typed. The pick list never narrows what is allowed.
std::vector<std::string> ListFileTypes(int PickIndex);

// The list form the save panel gives: ".xml" for the pick list's first item, else ".txt". The
// typed name's own extension does not count.
std::string SaveBatchExtension(int PickIndex);
// The list form the open panel gives: the file name's extension with its dot, in its own case
// ("" when it has none). The main window lower-cases it.
std::string OpenBatchExtension(const std::string& FileName);

}  // namespace reelwink
