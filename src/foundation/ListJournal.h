// The journal of a kept download list: each change of the list is one line appended to a file
// beside the list file, so that a change costs what its own line costs whatever the list's
// length, and a run killed at any moment leaves the list as it last was.
//
// The list file, written whole now and then, carries a mark on its root ("Kept" = token and
// change number). Before a list file is written whole, a line naming it goes into the journal:
// its mark, its size and a CRC-32 of its bytes. The changes after such a line apply to that
// very file and to no other: a list file edited, replaced or restored from a copy outside the
// program no longer matches, and its journal is then not applied but set aside, whole, for the
// user (SetJournalAside). A list file without a mark (another program's, or an older
// version's) is not written again to be kept: the line that begins its keeping names it, under
// a new token and change 0, by its size and CRC alone. A kill between naming a new list file
// and its taking the old one's place leaves an earlier line that names the file still there,
// and every change after it.
// The changes after the naming line run on without a gap in their numbers; a line that does
// not read, or a change that does not fit the list, is damage: the changes before it are
// applied and the journal is set aside. Only a last line without its line feed (the one a
// power cut or a full disk cut short) is dropped.
//
// Lines (one XML element each, attribute values escaped, so no line break inside):
//   <list k="TOKEN" s="N" bytes="B" crc="C"/>         the list file is now this one (mark TOKEN:N)
//   <set k="TOKEN" s="N" i="INDEX"><row .../></set>   the item at INDEX is now this row
//   <add k="TOKEN" s="N" i="INDEX"><row .../>...</add> these rows are inserted at INDEX
//   <del k="TOKEN" s="N" i="INDEX"/>                  the item at INDEX goes
//   <move k="TOKEN" s="N" i="FROM" to="TO"/>          the item at FROM moves to TO
//   <clear k="TOKEN" s="N"/>                          every item goes
//
// Pure functions but for SetJournalAside; TListKeeper (app/core/ListKeeper.h) writes the files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ListFile.h"

namespace reelwink {

// The journal beside ListFile: "<folder>/.<name>.reelwink-journal".
std::string ListJournalPath(const std::string& ListFile);

enum class TJournalChange { Set, Add, Delete, Move, Clear };

// One journal line, with its line feed. Item is the row of Set and Add; To is Move's target.
std::string JournalLine(const std::string& Token, uint64_t Seq, TJournalChange Change, int Index, int To,
                        const TTreeViewRecord* Item);

// One line that inserts Items at Index, in order: one change, applied whole or not at all.
std::string JournalAddLine(const std::string& Token, uint64_t Seq, int Index, const TTreeViewArray& Items);

// The line that names the list file whose whole text is ListText, written after change Seq of
// the list kept under Token.
std::string JournalListLine(const std::string& Token, uint64_t Seq, std::string_view ListText);

// A new token for a keeping of a list: random, so that no two keepings share one.
std::string NewListToken();

// The mark of a list file written whole after change Seq of the list kept under Token.
std::string KeptListMark(const std::string& Token, uint64_t Seq);

// What the reading of a kept list did with its journal.
enum class TJournalOutcome {
  None,        // no journal, or nothing in it after the list file
  Applied,     // its changes were applied
  NotApplied,  // it holds changes that are not for this list file, or it is not a regular file
               // of this user: the list is as its file has it
  Damaged,     // the changes before a damaged line were applied, the rest could not be
};

// Where a kept list stood when it was read: what a keeper needs to go on keeping it without
// writing it again (TListKeeper::Start). Token is empty when the list cannot be kept on so: its
// journal is not applied whole. A file without a mark that no line names yet gets a new token,
// and ListLine names it by its size and CRC-32 as it is.
struct TKeptListState {
  std::string Token;
  uint64_t Seq = 0;           // the last change that the file and its journal hold
  uint64_t ListBytes = 0;     // the list file's size
  uint64_t JournalBytes = 0;  // the journal up to the end of its last line read; a cut line
                              // lies beyond
  // The line naming the list file read, when no line of the journal names it yet: the first
  // line a keeper that goes on writes into the journal.
  std::string ListLine;
  TJournalOutcome Journal = TJournalOutcome::None;
  // The list file read, to tell that no one has put another in its place since.
  uint64_t Device = 0, Inode = 0;
  int64_t ModifiedNs = 0;
};

// Reads a kept list: the list file as ReadListFile reads it, then the changes its journal
// recorded after it. The result and Error are as for ReadListFile. State, when given, receives
// where the list stood and what became of the journal.
bool ReadKeptList(const std::string& FileName, const std::vector<std::string>& TempFolders,
                  const TNewListRecord& NewRecord, TTreeViewArray& Items, std::string* Error = nullptr,
                  TKeptListState* State = nullptr);

// The identity of a file as TKeptListState keeps it; false when it cannot be looked at.
bool KeptListFileIdentity(const std::string& FileName, TKeptListState& State);

// Sets whatever stands under the journal's name of ListFile aside for the user, as
// "<list>.unapplied-<date>-<time>.journal" beside the list: the new path, or "" (errno set
// when something stays).
std::string SetJournalAside(const std::string& ListFile);

}  // namespace reelwink
