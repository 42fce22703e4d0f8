// The journal of a kept download list: each change of the list is one line appended to a file
// beside the list file, so that a change costs what its own line costs whatever the list's
// length, and a run killed at any moment leaves the list as it last was.
//
// The list file, written whole now and then, carries a mark on its root ("Kept" = token and
// change number); a journal line carries the token of the list it belongs to and its own change
// number. Reading applies, in order, the lines of the list's token that came after the list
// file's number: a kill between writing the list file and starting a new journal therefore
// neither loses a change nor applies one twice. A line a kill cut short ends the journal. A list
// file without a mark (saved by the user, or by an older run) has no journal.
//
// Lines (one XML element each, attribute values escaped, so no line break inside):
//   <set k="TOKEN" s="N" i="INDEX"><row .../></set>   the item at INDEX is now this row
//   <add k="TOKEN" s="N" i="INDEX"><row .../></add>   this row is inserted at INDEX
//   <del k="TOKEN" s="N" i="INDEX"/>                  the item at INDEX goes
//   <move k="TOKEN" s="N" i="FROM" to="TO"/>          the item at FROM moves to TO
//
// Pure functions; TListKeeper (app/core/ListKeeper.h) writes the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ListFile.h"

namespace reelwink {

// The journal beside ListFile: "<folder>/.<name>.reelwink-journal".
std::string ListJournalPath(const std::string& ListFile);

enum class TJournalChange { Set, Add, Delete, Move };

// One journal line, with its line feed. Item is the row of Set and Add; To is Move's target.
std::string JournalLine(const std::string& Token, uint64_t Seq, TJournalChange Change, int Index, int To,
                        const TTreeViewRecord* Item);

// The mark of a list file written whole after change Seq of the list kept under Token.
std::string KeptListMark(const std::string& Token, uint64_t Seq);

// Where a kept list stood when it was read: what a keeper needs to go on keeping it without
// writing it again (TListKeeper::Start). Token is empty when the list cannot be kept on so: its
// file carries no mark, or its journal is not a regular file of this user.
struct TKeptListState {
  std::string Token;
  uint64_t Seq = 0;           // the last change that the file and its journal hold
  uint64_t ListBytes = 0;     // the list file's size
  uint64_t JournalBytes = 0;  // the journal up to the end of its last line read; a kill's cut
                              // line and anything after it lie beyond
  // The list file read, to tell that no one has put another in its place since.
  uint64_t Device = 0, Inode = 0;
  int64_t ModifiedNs = 0;
};

// Reads a kept list: the list file as ReadListFile reads it, then the changes its journal
// recorded after it. The result and Error are as for ReadListFile; a journal that cannot be
// read leaves the list as its file has it. State, when given, receives where the list stood.
bool ReadKeptList(const std::string& FileName, const std::vector<std::string>& TempFolders,
                  const TNewListRecord& NewRecord, TTreeViewArray& Items, std::string* Error = nullptr,
                  TKeptListState* State = nullptr);

// The identity of a file as TKeptListState keeps it; false when it cannot be looked at.
bool KeptListFileIdentity(const std::string& FileName, TKeptListState& State);

}  // namespace reelwink
