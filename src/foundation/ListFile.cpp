#include "foundation/ListFile.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileUtils.h"
#include "foundation/Types.h"
#include "foundation/XMLUtils.h"

namespace reelwink {

namespace {

// Only characters XML 1.0 can hold go into the file, so that every XML reader takes the whole
// list: a title cut out of a page may carry control characters or bytes that are not UTF-8.
// Most texts are plain already and are written as they are.
const char* AttrText(const std::string& S, std::string& Scratch) {
  if (!NeedsXMLCleaning(S)) return S.c_str();
  Scratch = XMLCharacterText(S);
  return Scratch.c_str();
}

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// A decimal integer, optionally signed and surrounded by blanks; anything else gives 0.
template <typename T>
T ReadInteger(std::string_view S) {
  S = TrimBlanks(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  T Value = 0;
  auto [End, Ec] = std::from_chars(S.data(), S.data() + S.size(), Value, 10);
  if (S.empty() || Ec != std::errc() || End != S.data() + S.size()) return 0;
  return Value;
}

// "True" and "False" in any case, or a number where 0 is false; anything else is false.
bool ReadBoolean(std::string_view S) {
  S = TrimBlanks(S);
  if (SameXMLName(S, "true")) return true;
  if (SameXMLName(S, "false")) return false;
  std::string_view Number = S;
  if (!Number.empty() && (Number.front() == '+' || Number.front() == '-')) Number.remove_prefix(1);
  if (Number.empty() || !(std::isdigit(static_cast<unsigned char>(Number.front())) || Number.front() == '.')) {
    return false;
  }
  double Value = 0;
  auto [End, Ec] = std::from_chars(Number.data(), Number.data() + Number.size(), Value,
                                   std::chars_format::general);
  if (Ec != std::errc() || End != Number.data() + Number.size()) return false;
  return Value != 0;
}

void SetText(pugi::xml_node Row, const char* Name, const std::string& Value) {
  std::string Scratch;
  Row.append_attribute(Name).set_value(AttrText(Value, Scratch));
}

// A temporary path from a list is kept only in the program's own form, and only while what
// stands under it is a regular file of this user; a link or anything else counts as absent.
// Nothing there yet is fine: the download starts afresh under that name.
bool KeepTempPath(const std::string& Path, const std::vector<std::string>& Folders) {
  if (!IsOwnTempFilePath(Path, Folders)) return false;
  struct stat St;
  return ::lstat(Path.c_str(), &St) != 0 ? errno == ENOENT : IsOwnRegularFile(Path);
}

// The attributes a row is read from. A row's attributes are walked once and each is matched
// here, instead of a search through the row for every name.
enum TRowAttribute {
  raLink, raProgress, raName, raStatus, raTempFilePath, raFilePath, raFolder, raIsDownloaded, raIsConverted,
  raError, raFileSize, raFormat, raValidator, raTotalSize, raContentType, raETag, raLastModified, raCount
};
constexpr const char* kRowAttributeNames[raCount] = {
    "Link",  "Progress", "Name",   "Status",    "TempFilePath", "FilePath", "Folder",     "IsDownloaded",
    "IsConverted", "Error", "FileSize", "Format", "Validator", "TotalSize", "ContentType", "ETag", "LastModified"};

int RowAttributeOf(const char* Name) {
  for (int I = 0; I < raCount; ++I) {
    // Names are short: compared here in line, a call per candidate would cost more.
    const char* Known = kRowAttributeNames[I];
    const char* At = Name;
    while (*Known != '\0' && *Known == *At) ++Known, ++At;
    if (*Known == *At) return I;
  }
  return -1;
}

std::shared_ptr<TTreeViewRecord> RecordFromRow(pugi::xml_node Row, const std::vector<std::string>& TempFolders,
                                               const TNewListRecord& NewRecord) {
  // The first attribute of each name counts, as a lookup by name finds it; names compare
  // with exact case.
  const char* Values[raCount] = {};
  for (pugi::xml_attribute A = Row.first_attribute(); A; A = A.next_attribute()) {
    const int Which = RowAttributeOf(A.name());
    if (Which >= 0 && Values[Which] == nullptr) Values[Which] = A.value();
  }
  auto ReadAttr = [&Values](TRowAttribute Which) -> std::string_view {
    return Values[Which] != nullptr ? Values[Which] : "";
  };
  std::shared_ptr<TTreeViewRecord> Item = NewRecord ? NewRecord() : std::make_shared<TTreeViewRecord>();
  // A new record's texts are empty: only those the row has are set.
  const auto TakeText = [&Values](std::string& Field, TRowAttribute Which) {
    if (Values[Which] != nullptr) Field = Values[Which];
  };
  TakeText(Item->URL, raLink);
  Item->Progress = std::clamp(ReadInteger<int32_t>(ReadAttr(raProgress)), 0, 100);
  TakeText(Item->Name, raName);
  TakeText(Item->Status, raStatus);
  TakeText(Item->TempFilename, raTempFilePath);
  TakeText(Item->Filename, raFilePath);
  TakeText(Item->Folder, raFolder);
  Item->IsDownloaded = ReadBoolean(ReadAttr(raIsDownloaded));
  Item->IsConverted = ReadBoolean(ReadAttr(raIsConverted));
  TakeText(Item->Error, raError);
  Item->FileSize = ReadInteger<int64_t>(ReadAttr(raFileSize));
  TakeText(Item->Format, raFormat);
  if (Values[raValidator] != nullptr || Values[raTotalSize] != nullptr || Values[raContentType] != nullptr ||
      Values[raETag] != nullptr || Values[raLastModified] != nullptr) {
    TFirstAnswer Answer;
    Answer.Validator = ReadAttr(raValidator);
    Answer.TotalSize = std::max<int64_t>(0, ReadInteger<int64_t>(ReadAttr(raTotalSize)));
    Answer.ContentType = ReadAttr(raContentType);
    Answer.ETag = ReadAttr(raETag);
    Answer.LastModified = ReadAttr(raLastModified);
    Item->FirstAnswer = Answer;
  }
  if (!Item->TempFilename.empty() && !KeepTempPath(Item->TempFilename, TempFolders)) {
    // A list from elsewhere must not choose which file the queue appends to or deletes.
    DropTempPath(*Item);
  }
  return Item;
}

std::string ErrnoText(const std::string& What, const std::string& Path) {
  return What + " \"" + Path + "\": " + std::strerror(errno);
}

constexpr const char* kKeptMarkAttribute = "Kept";

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at S[At] (1 to 4), or 0 when none starts there;
// Bad then holds how many bytes make the ill-formed part to replace (at least 1).
size_t Utf8Sequence(std::string_view S, size_t At, char32_t& Code, size_t& Bad) {
  const auto Byte = [&S](size_t I) { return static_cast<unsigned char>(S[I]); };
  const unsigned char Lead = Byte(At);
  size_t Length;
  unsigned char Low = 0x80, High = 0xBF;  // the range of the second byte
  if (Lead < 0x80) {
    Code = Lead;
    return 1;
  } else if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
    Code = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    Code = Lead & 0x0F;
    if (Lead == 0xE0) Low = 0xA0;   // no overlong form
    if (Lead == 0xED) High = 0x9F;  // no surrogate
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    Code = Lead & 0x07;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;  // nothing above U+10FFFF
  } else {
    Bad = 1;
    return 0;
  }
  for (size_t I = 1; I < Length; ++I) {
    const unsigned char Next = At + I < S.size() ? Byte(At + I) : 0;
    if (Next < (I == 1 ? Low : 0x80) || Next > (I == 1 ? High : 0xBF)) {
      Bad = I;  // the lead and the continuation bytes that fitted: one replacement
      return 0;
    }
    Code = (Code << 6) | (Next & 0x3F);
  }
  return Length;
}

bool IsXMLCharacter(char32_t C) {
  return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
         C >= 0x10000;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool NeedsXMLCleaning(std::string_view Text) {
  for (size_t At = 0; At < Text.size();) {
    // Eight bytes at a time while they are printable ASCII, as nearly every text is (a list is
    // saved whole now and then, with its many addresses and names).
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (uint64_t Word; At + 8 <= Text.size(); At += 8) {
      std::memcpy(&Word, Text.data() + At, 8);
      if ((((Word - kOnes * 0x20) & ~Word) | Word) & kHigh) break;  // a byte below 0x20 or above 0x7F
    }
    if (At == Text.size()) break;
    const auto Byte = static_cast<unsigned char>(Text[At]);
    if (Byte >= 0x20 && Byte < 0x80) {
      ++At;
      continue;
    }
    char32_t Code = 0;
    size_t Bad = 0;
    const size_t Length = Utf8Sequence(Text, At, Code, Bad);
    if (Length == 0 || !IsXMLCharacter(Code)) return true;
    At += Length;
  }
  return false;
}

std::string XMLCharacterText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) {
    char32_t Code = 0;
    size_t Bad = 0;
    const size_t Length = Utf8Sequence(Text, At, Code, Bad);
    if (Length == 0) {
      Out += kReplacementCharacter;
      At += Bad;
    } else {
      if (IsXMLCharacter(Code))
        Out.append(Text.substr(At, Length));
      else
        Out += kReplacementCharacter;
      At += Length;
    }
  }
  return Out;
}

namespace {

// What a save of FileName replaces: the file a symbolic link there leads to, followed link by
// link, so that the link stays and its target gets the new text. A name with nothing under it
// is the file to create.
bool SaveTarget(const std::string& FileName, std::string& Target, std::string& Error) {
  Target = FileName;
  for (int Links = 0;; ++Links) {
    struct stat St {};
    if (::lstat(Target.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return true;
    std::string Link(static_cast<size_t>(St.st_size > 0 ? St.st_size : 4096) + 1, '\0');
    const ssize_t Length = ::readlink(Target.c_str(), Link.data(), Link.size());
    if (Links == 40 || Length <= 0 || static_cast<size_t>(Length) >= Link.size()) {
      if (Links == 40) errno = ELOOP;
      Error = ErrnoText("cannot follow the link", Target);
      return false;
    }
    Link.resize(static_cast<size_t>(Length));
    const size_t Slash = Target.rfind('/');
    Target = Link.front() == '/' || Slash == std::string::npos ? Link : Target.substr(0, Slash + 1) + Link;
  }
}

std::string FolderOf(const std::string& FileName) {
  const size_t Slash = FileName.rfind('/');
  return Slash == std::string::npos ? "." : FileName.substr(0, Slash == 0 ? 1 : Slash);
}

// The new text is written into a file without a name where the file system allows it, so a
// kill before the end leaves nothing in the folder; it gets a name only to take FileName's
// place. Elsewhere it is written under a marked name of its own. Either way the file is
// locked while it is written, so that no other save takes it for a leftover.
int OpenSaveTemporary(const std::string& FileName, std::string& Temp, bool& Unnamed) {
  static const bool ProcFd = ::access("/proc/self/fd", X_OK) == 0;
  int Fd = -1;
  Unnamed = ProcFd;
  if (Unnamed) {
    Fd = ::open(FolderOf(FileName).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    Unnamed = Fd >= 0;
    // A file system without unnamed files (EOPNOTSUPP, EISDIR on older kernels) takes a named
    // one; any other failure is the folder's and a named file would meet it too.
    if (!Unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  if (!Unnamed) {
    Temp = SaveTemporaryPrefix(FileName) + "XXXXXX";
    Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
  }
  if (Fd >= 0) ::flock(Fd, LOCK_EX);
  return Fd;
}

// Gives the unnamed file Fd a marked name beside FileName (six letters or digits, as mkostemp
// makes them), to be renamed over it.
bool NameSaveTemporary(int Fd, const std::string& FileName, std::string& Temp) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand Random(std::random_device{}());
  const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
  for (int Tries = 0; Tries < 100; ++Tries) {
    Temp = SaveTemporaryPrefix(FileName);
    for (int I = 0; I < 6; ++I) Temp += kLetters[Random() % (sizeof kLetters - 1)];
    if (::linkat(AT_FDCWD, Proc.c_str(), AT_FDCWD, Temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) break;
  }
  Temp.clear();
  return false;
}

// A save temporary no running save holds (OpenSaveTemporary locks its own).
bool HeldBySave(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(Fd);
  return Held;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& FileName, const std::function<bool(int)>& WriteContent,
                           std::string& Error) {
  std::string Target;
  if (!SaveTarget(FileName, Target, Error)) return false;
  // A save there that a kill cut short may have left its named temporary file.
  RemoveListSaveTemporaries(Target);
  std::string Temp;
  bool Unnamed = false;
  int Fd = OpenSaveTemporary(Target, Temp, Unnamed);
  if (Fd < 0) {
    Error = ErrnoText("cannot create a temporary file beside", Target);
    return false;
  }
  // Lists keep addresses, which may name users and private pages: only their owner reads
  // them, whatever mode an earlier file had.
  bool Ok = ::fchmod(Fd, 0600) == 0 && WriteContent(Fd) && ::fsync(Fd) == 0;
  if (!Ok) Error = ErrnoText("cannot write", Target);
  if (Ok && Unnamed && !NameSaveTemporary(Fd, Target, Temp)) {
    Ok = false;
    Error = ErrnoText("cannot write", Target);
  }
  if (Ok && ::rename(Temp.c_str(), Target.c_str()) != 0) {
    Ok = false;
    Error = ErrnoText("cannot replace", Target);
  }
  if (!Ok && !Temp.empty()) ::unlink(Temp.c_str());
  // Closed only now, the text being synced already: the lock keeps a named file from other
  // saves' cleaning until it is gone.
  ::close(Fd);
  if (!Ok) return false;
  int DirFd = ::open(FolderOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    ::fsync(DirFd);
    ::close(DirFd);
  }
  return true;
}

bool ReplaceFileWithText(const std::string& FileName, std::string_view Text, std::string& Error) {
  return ReplaceFileAtomically(FileName, [Text](int Fd) { return WriteAll(Fd, Text); }, Error);
}

void TreeViewRecord2XML(pugi::xml_document& Doc, const TTreeViewRecord& Item) {
  pugi::xml_node Row = Doc.document_element().append_child("row");
  SetText(Row, "Link", Item.URL);
  if (Item.Progress != 0) Row.append_attribute("Progress").set_value(Item.Progress);
  SetText(Row, "Name", Item.Name);
  if (!Item.Status.empty()) SetText(Row, "Status", Item.Status);
  if (!Item.TempFilename.empty()) SetText(Row, "TempFilePath", Item.TempFilename);
  if (!Item.Filename.empty()) SetText(Row, "FilePath", Item.Filename);
  if (!Item.Folder.empty()) SetText(Row, "Folder", Item.Folder);
  if (Item.IsDownloaded) Row.append_attribute("IsDownloaded").set_value("True");
  if (Item.IsConverted) Row.append_attribute("IsConverted").set_value("True");
  if (!Item.Error.empty()) SetText(Row, "Error", Item.Error);
  if (Item.FileSize != 0) {
    Row.append_attribute("FileSize").set_value(static_cast<long long>(Item.FileSize));
  }
  if (!Item.Format.empty()) SetText(Row, "Format", Item.Format);
  if (!Item.FirstAnswer->Validator.empty()) SetText(Row, "Validator", Item.FirstAnswer->Validator);
  if (Item.FirstAnswer->TotalSize != 0) {
    Row.append_attribute("TotalSize").set_value(static_cast<long long>(Item.FirstAnswer->TotalSize));
  }
  if (!Item.FirstAnswer->ContentType.empty()) SetText(Row, "ContentType", Item.FirstAnswer->ContentType);
  if (!Item.FirstAnswer->ETag.empty()) SetText(Row, "ETag", Item.FirstAnswer->ETag);
  if (!Item.FirstAnswer->LastModified.empty()) SetText(Row, "LastModified", Item.FirstAnswer->LastModified);
}

namespace {

// The document text written straight from the items, as pugixml would write the document
// TreeViewRecord2XML builds (the same escapes, attributes, order and layout), without building
// it: a list of 100,000 items is written in a fraction of the time and with no more memory than
// its text.
class ListTextWriter {
 public:
  explicit ListTextWriter(std::string& Out) : FOut(Out) {}

  void Document(const TTreeViewArray& Items, const std::string& KeptMark, bool Bom) {
    size_t Guess = 64;
    for (const auto& Item : Items)
      if (Item) Guess += 32 + Item->URL.size() + Item->Name.size() + Item->Filename.size() + Item->Folder.size();
    FOut.reserve(FOut.size() + Guess);
    if (Bom) FOut += "\xEF\xBB\xBF";
    FOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data";
    if (!KeptMark.empty()) Text(kKeptMarkAttribute, KeptMark);
    const bool Empty = std::none_of(Items.begin(), Items.end(), [](const auto& Item) { return Item != nullptr; });
    if (Empty) {
      FOut += " />\n";
      return;
    }
    FOut += ">\n";
    for (const auto& Item : Items)
      if (Item) Row(*Item);
    FOut += "</Data>\n";
  }

 private:
  void Row(const TTreeViewRecord& Item) {
    FOut += "  <row";
    Text("Link", Item.URL);
    if (Item.Progress != 0) Number("Progress", Item.Progress);
    Text("Name", Item.Name);
    if (!Item.Status.empty()) Text("Status", Item.Status);
    if (!Item.TempFilename.empty()) Text("TempFilePath", Item.TempFilename);
    if (!Item.Filename.empty()) Text("FilePath", Item.Filename);
    if (!Item.Folder.empty()) Text("Folder", Item.Folder);
    if (Item.IsDownloaded) Text("IsDownloaded", "True");
    if (Item.IsConverted) Text("IsConverted", "True");
    if (!Item.Error.empty()) Text("Error", Item.Error);
    if (Item.FileSize != 0) Number("FileSize", Item.FileSize);
    if (!Item.Format.empty()) Text("Format", Item.Format);
    const TFirstAnswer& Answer = Item.FirstAnswer.Get();
    if (!Answer.Validator.empty()) Text("Validator", Answer.Validator);
    if (Answer.TotalSize != 0) Number("TotalSize", Answer.TotalSize);
    if (!Answer.ContentType.empty()) Text("ContentType", Answer.ContentType);
    if (!Answer.ETag.empty()) Text("ETag", Answer.ETag);
    if (!Answer.LastModified.empty()) Text("LastModified", Answer.LastModified);
    FOut += " />\n";
  }

  void Number(const char* Name, int64_t Value) {
    char Digits[24];
    const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
    Open(Name);
    FOut.append(Digits, End);
    FOut += '"';
  }

  // True when Value needs neither cleaning nor escapes: printable ASCII other than '&', '<'
  // and '"', as nearly every address and name is. Eight bytes at a time.
  static bool Plain(std::string_view Value) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto HasZero = [](uint64_t V) { return (V - kOnes) & ~V & kHigh; };
    size_t At = 0;
    for (uint64_t Word; At + 8 <= Value.size(); At += 8) {
      std::memcpy(&Word, Value.data() + At, 8);
      if ((((Word - kOnes * 0x20) & ~Word) | Word) & kHigh) return false;  // below 0x20, or above 0x7F
      if (HasZero(Word ^ (kOnes * '&')) | HasZero(Word ^ (kOnes * '<')) | HasZero(Word ^ (kOnes * '"'))) return false;
    }
    for (; At < Value.size(); ++At) {
      const auto C = static_cast<unsigned char>(Value[At]);
      if (C < 0x20 || C >= 0x80 || C == '&' || C == '<' || C == '"') return false;
    }
    return true;
  }

  void Text(const char* Name, std::string_view Value) {
    Open(Name);
    if (Plain(Value)) {
      FOut.append(Value);
      FOut += '"';
      return;
    }
    std::string Scratch;
    if (NeedsXMLCleaning(Value)) {
      Scratch = XMLCharacterText(Value);
      Value = Scratch;
    }
    // As pugixml escapes an attribute: '&', '<' and '"' by name, the control characters XML
    // keeps (tab, line feed, carriage return) by number, so that readers keep them.
    size_t Plain = 0;
    for (size_t At = 0; At < Value.size(); ++At) {
      const char C = Value[At];
      const char* Escaped = C == '&' ? "&amp;" : C == '<' ? "&lt;" : C == '"' ? "&quot;" : nullptr;
      if (Escaped == nullptr && static_cast<unsigned char>(C) >= 0x20) continue;
      FOut.append(Value.substr(Plain, At - Plain));
      if (Escaped != nullptr) {
        FOut += Escaped;
      } else {
        const auto Code = static_cast<unsigned char>(C);
        const char Reference[] = {'&', '#', static_cast<char>('0' + Code / 10), static_cast<char>('0' + Code % 10), ';'};
        FOut.append(Reference, sizeof Reference);
      }
      Plain = At + 1;
    }
    FOut.append(Value.substr(Plain));
    FOut += '"';
  }

  void Open(const char* Name) {
    FOut += ' ';
    FOut += Name;
    FOut += "=\"";
  }

  std::string& FOut;
};

}  // namespace

bool ArrayToXML(const TTreeViewArray& Items, std::string& XMLText) {
  XMLText.clear();
  ListTextWriter(XMLText).Document(Items, {}, false);
  return true;
}

bool ReadListFile(const std::string& FileName, const std::vector<std::string>& TempFolders,
                  const TNewListRecord& NewRecord, const TTakeListRecord& Take, std::string* Error,
                  std::string* KeptMark) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    if (Error) *Error = "list file \"" + FileName + "\": not a regular file";
    return false;
  }
  pugi::xml_document Doc;
  pugi::xml_parse_result Parsed = Doc.load_file(FileName.c_str());
  if (!Parsed) {
    if (Error) {
      std::ostringstream Msg;
      Msg << "list file \"" << FileName << "\": " << Parsed.description();
      if (Parsed.status != pugi::status_file_not_found && Parsed.status != pugi::status_io_error) {
        Msg << " at byte " << Parsed.offset;
      }
      *Error = Msg.str();
    }
    return false;
  }
  pugi::xml_node Root = Doc.document_element();
  if (!Root) {
    if (Error) *Error = "list file \"" + FileName + "\": no root element";
    return false;
  }
  if (KeptMark) *KeptMark = Root.attribute(kKeptMarkAttribute).value();
  for (pugi::xml_node Child : Root.children()) {
    if (Child.type() == pugi::node_element && SameXMLName(Child.name(), "row")) {
      Take(RecordFromRow(Child, TempFolders, NewRecord));
    }
  }
  return true;
}

std::shared_ptr<TTreeViewRecord> ReadListRow(pugi::xml_node Row, const std::vector<std::string>& TempFolders,
                                             const TNewListRecord& NewRecord) {
  return RecordFromRow(Row, TempFolders, NewRecord);
}

std::string ListFileText(const TTreeViewArray& Items, const std::string& KeptMark) {
  std::string Text;
  ListTextWriter(Text).Document(Items, KeptMark, true);
  return Text;
}

bool XMLToArray(const std::string& FileName, TTreeViewArray& Items,
                const std::vector<std::string>& TempFolders, std::string* Error) {
  Items.clear();
  TTreeViewArray Read;
  if (!ReadListFile(FileName, TempFolders, nullptr,
                    [&Read](std::shared_ptr<TTreeViewRecord> Item) { Read.push_back(std::move(Item)); }, Error))
    return false;
  Items = std::move(Read);
  return true;
}

bool XMLToArray(const std::string& FileName, TTreeViewArray& Items, std::string* Error) {
  return XMLToArray(FileName, Items, AllowedTempFolders(), Error);
}

bool SaveListFile(const std::string& FileName, const TTreeViewArray& Items, std::string* Error) {
  std::string Why;
  const bool Saved = ReplaceFileWithText(FileName, ListFileText(Items, {}), Why);
  if (!Saved && Error) *Error = Why;
  return Saved;
}

std::string SaveTemporaryPrefix(const std::string& FileName) {
  const size_t Slash = FileName.rfind('/');
  const size_t Name = Slash == std::string::npos ? 0 : Slash + 1;
  return FileName.substr(0, Name) + "." + FileName.substr(Name) + kSaveTemporaryMarker;
}

int RemoveListSaveTemporaries(const std::string& FileName) {
  const std::string Prefix = SaveTemporaryPrefix(FileName);
  const size_t Slash = Prefix.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Prefix.substr(0, Slash + 1);
  return RemoveLeftovers(Folder, Prefix.substr(Slash == std::string::npos ? 0 : Slash + 1), 6, "",
                         TLeftoverKind::File,
                         [&Folder](std::string_view Name) { return HeldBySave(Folder + std::string(Name)); });
}

void DropTempPath(TTreeViewRecord& Item) {
  Item.TempFilename.clear();
  Item.FirstAnswer = TFirstAnswer{};
  if (!Item.IsConverted) Item.IsDownloaded = false;
}

void TTempPathClaims::Claim(const std::string& Path) {
  if (!Path.empty()) FPaths.insert(Path);
}

bool TTempPathClaims::DropIfClaimed(TTreeViewRecord& Item) {
  if (Item.TempFilename.empty() || FPaths.insert(Item.TempFilename).second) return false;
  DropTempPath(Item);
  return true;
}

bool IsOwnTempFilePath(const std::string& Path, const std::vector<std::string>& Folders) {
  return std::any_of(Folders.begin(), Folders.end(), [&Path](const std::string& Folder) {
    return !Folder.empty() && IsProgramTempFile(Path, Folder);
  });
}

std::vector<std::string> AllowedTempFolders() {
  std::vector<std::string> Folders;
  if (std::string Chosen = Options()->TempFolder; !Chosen.empty()) Folders.push_back(Chosen);
  if (std::string Default = GetDefaultTempFolder(); !Default.empty()) Folders.push_back(Default);
  return Folders;
}

}  // namespace reelwink
