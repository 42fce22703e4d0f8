// The text list file: one address per line, UTF-8.
//
// Written with the UTF-8 byte-order mark and LF after every line, the last one included, and
// replaced atomically (the old file stays when the write fails). Read with a leading
// byte-order mark skipped and CR, LF and CR LF all ending a line; a final line end adds no
// line, and empty lines are kept. Used by TReelwinkMainFormCore's LoadFromBatchTXT and
// SaveBatchToTXT; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelwink {

// The lines of a text list held in memory.
std::vector<std::string> ParseTextList(std::string_view Text);
// The file text of Lines.
std::string FormatTextList(const std::vector<std::string>& Lines);

// False, with Error saying why, when the file cannot be read or written.
bool ReadTextList(const std::string& FileName, std::vector<std::string>& Lines, std::string& Error);
bool WriteTextList(const std::string& FileName, const std::vector<std::string>& Lines, std::string& Error);

}  // namespace reelwink
