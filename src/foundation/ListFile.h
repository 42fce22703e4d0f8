// The download-list file: an XML document with the root "Data" and one "row" element per
// item, written when the program quits and when the user saves a list, read at start and
// when the user opens a list. Besides the item's own attributes a row keeps what the first
// answer of its download said ("Validator", "TotalSize", "ContentType", "ETag",
// "LastModified"); a row without them resumes without the check they allow.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "foundation/TreeViewRecord.h"

namespace reelwink {

// Text as a list file holds it: every character XML 1.0 cannot hold (a control character other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) and every byte sequence that is not
// UTF-8 becomes U+FFFD. NeedsXMLCleaning tells whether that changes anything.
std::string XMLCharacterText(std::string_view Text);
bool NeedsXMLCleaning(std::string_view Text);

// The document text of the items in array order. Always true.
bool ArrayToXML(const TTreeViewArray& Items, std::string& XMLText);

// Appends one "row" for Item to the document element, each attribute under its own
// condition (empty texts, zero numbers and false flags are left out; the address and the
// name are always written).
void TreeViewRecord2XML(pugi::xml_document& Doc, const TTreeViewRecord& Item);

// Reads a list file. On success Items holds one new record per "row" element in file order.
// On failure Items is empty and Error, when given, says what is wrong with the file.
// A temporary-file path is kept only when IsOwnTempFilePath accepts it for TempFolders;
// otherwise it is dropped and an item that still needs its download starts afresh.
bool XMLToArray(const std::string& FileName, TTreeViewArray& Items,
                const std::vector<std::string>& TempFolders, std::string* Error = nullptr);

// Reading row by row, for a caller that keeps its items as a type derived from
// TTreeViewRecord: each "row" is read into the record NewRecord makes (a plain record when
// NewRecord is empty) and handed to Take at once, while it is still in the processor's
// cache, instead of being copied into the caller's object afterwards. Take is called only
// once the whole file has parsed, so a damaged file hands over nothing; the result and Error
// are as for XMLToArray.
using TNewListRecord = std::function<std::shared_ptr<TTreeViewRecord>()>;
using TTakeListRecord = std::function<void(std::shared_ptr<TTreeViewRecord>)>;
// KeptMark, when given, receives the mark a kept list's file carries (ListFileText).
bool ReadListFile(const std::string& FileName, const std::vector<std::string>& TempFolders,
                  const TNewListRecord& NewRecord, const TTakeListRecord& Take, std::string* Error = nullptr,
                  std::string* KeptMark = nullptr);

// One "row" element read as ReadListFile reads it (for the journal of a kept list).
std::shared_ptr<TTreeViewRecord> ReadListRow(pugi::xml_node Row, const std::vector<std::string>& TempFolders,
                                             const TNewListRecord& NewRecord);

// The whole text of a list file as SaveListFile writes it (UTF-8 with a byte-order mark). A
// KeptMark that is not empty goes into the root's "Kept" attribute, which says which journal
// lines came after this text (ListJournal.h); other readers pass over it.
std::string ListFileText(const TTreeViewArray& Items, const std::string& KeptMark);

// As above, with the program's temporary folders (AllowedTempFolders).
bool XMLToArray(const std::string& FileName, TTreeViewArray& Items, std::string* Error = nullptr);

// Writes the items to FileName as UTF-8 with a byte-order mark, readable by its owner only
// (0600). The file is replaced only once the new text is completely on disk; on failure the old
// file stays as it was.
bool SaveListFile(const std::string& FileName, const TTreeViewArray& Items,
                  std::string* Error = nullptr);

// Replaces FileName with what WriteContent writes into an open file descriptor, so a kill, a
// crash or a full disk never leaves a half-written file. A symbolic link at FileName is
// followed: the file it leads to is replaced in its own folder and the link stays. The new text
// goes into an unnamed file in that folder (O_TMPFILE), which takes a name beside the file
// (SaveTemporaryPrefix + six letters or digits) only once it is written and synced, and is at
// once renamed over it; where the file system has no unnamed files it is written under that
// name, and what such saves cut short left there goes at the next save. The new file has mode
// 0600, whatever the old one had. On failure the old file stays and Error says why.
bool ReplaceFileAtomically(const std::string& FileName, const std::function<bool(int)>& WriteContent,
                           std::string& Error);
// The same with the whole new content given as Text.
bool ReplaceFileWithText(const std::string& FileName, std::string_view Text, std::string& Error);

// The name a save of FileName writes before it takes FileName's place, without its six random
// letters or digits: hidden, and with a marker no user would put in a name of theirs
// ("Save/.Default.xml.reelwink-save-"), so that removing leftovers never touches a user's own
// "Default.xml.backup".
inline constexpr const char* kSaveTemporaryMarker = ".reelwink-save-";
std::string SaveTemporaryPrefix(const std::string& FileName);

// Removes what saves of FileName cut short by a kill left beside it (SaveTemporaryPrefix and
// six letters or digits, regular files only), but never the file of a save still running in
// another process; gives how many went. Each save calls it, and the start before the list is read.
int RemoveListSaveTemporaries(const std::string& FileName);

// Takes a temporary path away from an item, which then downloads afresh (unless its
// conversion is done already).
void DropTempPath(TTreeViewRecord& Item);

// One item per temporary file while lists are loaded or appended: two items writing into
// one file would both end "OK" with a corrupt output. Claim the paths of the items already in
// the list first; then each new item, in list order, either claims its path or, when another
// item has it, loses it (DropTempPath).
class TTempPathClaims {
 public:
  void Claim(const std::string& Path);
  // True when Item's path was taken already and has been dropped.
  bool DropIfClaimed(TTreeViewRecord& Item);

 private:
  std::unordered_set<std::string> FPaths;
};

// True when Path is a name of the program's own temporary-file form (IsProgramTempFile)
// directly inside one of Folders.
bool IsOwnTempFilePath(const std::string& Path, const std::vector<std::string>& Folders);

// The folders where the program puts temporary downloads: the chosen temporary folder,
// when one is set, and the default temporary folder.
std::vector<std::string> AllowedTempFolders();

}  // namespace reelwink
