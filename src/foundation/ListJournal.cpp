#include "foundation/ListJournal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileUtils.h"

namespace reelwink {

namespace {

const char* ChangeName(TJournalChange Change) {
  switch (Change) {
    case TJournalChange::Set: return "set";
    case TJournalChange::Add: return "add";
    case TJournalChange::Delete: return "del";
    case TJournalChange::Move: return "move";
    case TJournalChange::Clear: return "clear";
  }
  return "";
}

class LineWriter : public pugi::xml_writer {
 public:
  explicit LineWriter(std::string& Out) : FOut(Out) {}
  void write(const void* Data, size_t Size) override { FOut.append(static_cast<const char*>(Data), Size); }

 private:
  std::string& FOut;
};

template <typename T>
bool ParseNumber(std::string_view S, T& Value) {
  auto [End, Ec] = std::from_chars(S.data(), S.data() + S.size(), Value, 10);
  return !S.empty() && Ec == std::errc() && End == S.data() + S.size();
}

// The whole journal, read without following a link; empty when there is none. Usable is false
// when something other than a regular file of this user stands under the name, or it cannot be
// read.
std::string ReadJournal(const std::string& Path, bool& Usable) {
  std::string Text;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  Usable = Fd >= 0 || errno == ENOENT;
  if (Fd < 0) return Text;
  struct stat St {};
  Usable = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == ::geteuid();
  if (Usable) {
    char Buffer[65536];
    for (ssize_t N; (N = ::read(Fd, Buffer, sizeof Buffer)) != 0;) {
      if (N < 0) {
        if (errno == EINTR) continue;
        Usable = false;
        break;
      }
      Text.append(Buffer, static_cast<size_t>(N));
    }
  }
  ::close(Fd);
  return Text;
}

// The size and CRC-32 of a file's bytes; false when it cannot be read.
bool FileDigest(const std::string& Path, uint64_t& Bytes, uint32_t& Crc) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  Bytes = 0;
  uLong Sum = crc32_z(0L, Z_NULL, 0);
  std::vector<unsigned char> Buffer(1 << 20);
  bool Ok = true;
  for (ssize_t N; (N = ::read(Fd, Buffer.data(), Buffer.size())) != 0;) {
    if (N < 0) {
      if (errno == EINTR) continue;
      Ok = false;
      break;
    }
    Sum = crc32_z(Sum, Buffer.data(), static_cast<size_t>(N));
    Bytes += static_cast<uint64_t>(N);
  }
  ::close(Fd);
  Crc = static_cast<uint32_t>(Sum);
  return Ok;
}

std::string ListLine(const std::string& Token, uint64_t Seq, uint64_t Bytes, uint32_t Crc) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%08x", Crc);
  pugi::xml_document Doc;
  pugi::xml_node Line = Doc.append_child("list");
  Line.append_attribute("k").set_value(Token.c_str());
  Line.append_attribute("s").set_value(static_cast<unsigned long long>(Seq));
  Line.append_attribute("bytes").set_value(static_cast<unsigned long long>(Bytes));
  Line.append_attribute("crc").set_value(Text);
  std::string Out;
  LineWriter Writer(Out);
  Doc.save(Writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  Out += '\n';
  return Out;
}

// Applies the journal's changes after its line that names the list file read, checking that
// they run on without a gap; Outcome says what became of them.
struct JournalWalk {
  const std::string& FileName;
  const std::vector<std::string>& TempFolders;
  const TNewListRecord& NewRecord;
  TTreeViewArray& Read;
  std::string Token;     // the list file's mark
  uint64_t Saved = 0;
  bool Marked = false;
  // The file's size and CRC, read when first needed.
  bool DigestRead = false, DigestOk = false;
  uint64_t Bytes = 0;
  uint32_t Crc = 0;

  bool NamesTheFile(const pugi::xml_node& Line) {
    uint64_t Seq = 0, LineBytes = 0;
    const std::string_view LineToken = Line.attribute("k").value();
    // A file without a mark (another program's, or an older version's) is kept as it is: the
    // line that began its keeping names it by its bytes alone.
    if ((Marked ? LineToken != Token : LineToken.empty()) ||
        !ParseNumber(std::string_view(Line.attribute("s").value()), Seq) || Seq != Saved ||
        !ParseNumber(std::string_view(Line.attribute("bytes").value()), LineBytes))
      return false;
    if (!DigestRead) {
      DigestRead = true;
      DigestOk = FileDigest(FileName, Bytes, Crc);
    }
    uint32_t LineCrc = 0;
    const std::string_view CrcText = Line.attribute("crc").value();
    auto [End, Ec] = std::from_chars(CrcText.data(), CrcText.data() + CrcText.size(), LineCrc, 16);
    return DigestOk && LineBytes == Bytes && Ec == std::errc() && End == CrcText.data() + CrcText.size() &&
           !CrcText.empty() && LineCrc == Crc;
  }

  // Applies one change line to Read; false when it does not fit.
  bool Apply(const pugi::xml_node& Line) {
    int Index = -1, To = -1;
    const std::string_view Name = Line.name();
    if (Name == "clear") {
      Read.clear();
      return true;
    }
    if (!ParseNumber(std::string_view(Line.attribute("i").value()), Index) || Index < 0) return false;
    const auto Count = static_cast<int>(Read.size());
    const pugi::xml_node Row = Line.child("row");
    if (Name == "set" && Row && Index < Count) {
      Read[static_cast<size_t>(Index)] = ReadListRow(Row, TempFolders, NewRecord);
    } else if (Name == "add" && Row && Index <= Count) {
      TTreeViewArray Rows;
      for (pugi::xml_node R = Row; R; R = R.next_sibling("row")) Rows.push_back(ReadListRow(R, TempFolders, NewRecord));
      Read.insert(Read.begin() + Index, std::make_move_iterator(Rows.begin()), std::make_move_iterator(Rows.end()));
    } else if (Name == "del" && Index < Count) {
      Read.erase(Read.begin() + Index);
    } else if (Name == "move" && Index < Count && ParseNumber(std::string_view(Line.attribute("to").value()), To) &&
               To >= 0 && To < Count) {
      auto Item = std::move(Read[static_cast<size_t>(Index)]);
      Read.erase(Read.begin() + Index);
      Read.insert(Read.begin() + To, std::move(Item));
    } else {
      return false;
    }
    return true;
  }
};

bool StartsWith(std::string_view S, std::string_view Prefix) { return S.substr(0, Prefix.size()) == Prefix; }

}  // namespace

std::string ListJournalPath(const std::string& ListFile) {
  const size_t Slash = ListFile.rfind('/');
  const size_t Name = Slash == std::string::npos ? 0 : Slash + 1;
  return ListFile.substr(0, Name) + "." + ListFile.substr(Name) + ".reelwink-journal";
}

std::string JournalLine(const std::string& Token, uint64_t Seq, TJournalChange Change, int Index, int To,
                        const TTreeViewRecord* Item) {
  pugi::xml_document Doc;
  pugi::xml_node Line = Doc.append_child(ChangeName(Change));
  Line.append_attribute("k").set_value(Token.c_str());
  Line.append_attribute("s").set_value(static_cast<unsigned long long>(Seq));
  if (Change != TJournalChange::Clear) Line.append_attribute("i").set_value(Index);
  if (Change == TJournalChange::Move) Line.append_attribute("to").set_value(To);
  if (Item != nullptr && (Change == TJournalChange::Set || Change == TJournalChange::Add))
    TreeViewRecord2XML(Doc, *Item);
  std::string Text;
  LineWriter Writer(Text);
  Doc.save(Writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  Text += '\n';
  return Text;
}

std::string JournalAddLine(const std::string& Token, uint64_t Seq, int Index, const TTreeViewArray& Items) {
  pugi::xml_document Doc;
  pugi::xml_node Line = Doc.append_child("add");
  Line.append_attribute("k").set_value(Token.c_str());
  Line.append_attribute("s").set_value(static_cast<unsigned long long>(Seq));
  Line.append_attribute("i").set_value(Index);
  for (const auto& Item : Items) TreeViewRecord2XML(Doc, *Item);
  std::string Text;
  LineWriter Writer(Text);
  Doc.save(Writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  Text += '\n';
  return Text;
}

std::string JournalListLine(const std::string& Token, uint64_t Seq, std::string_view ListText) {
  const uLong Crc = crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(ListText.data()), ListText.size());
  return ListLine(Token, Seq, ListText.size(), static_cast<uint32_t>(Crc));
}

std::string NewListToken() {
  std::random_device Random;
  char Text[17];
  std::snprintf(Text, sizeof Text, "%08x%08x", Random(), Random());
  return Text;
}

std::string KeptListMark(const std::string& Token, uint64_t Seq) { return Token + ":" + std::to_string(Seq); }

bool KeptListFileIdentity(const std::string& FileName, TKeptListState& State) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) return false;
  State.Device = St.st_dev;
  State.Inode = St.st_ino;
  State.ListBytes = static_cast<uint64_t>(St.st_size);
  State.ModifiedNs = static_cast<int64_t>(St.st_mtim.tv_sec) * 1'000'000'000 + St.st_mtim.tv_nsec;
  return true;
}

bool ReadKeptList(const std::string& FileName, const std::vector<std::string>& TempFolders,
                  const TNewListRecord& NewRecord, TTreeViewArray& Items, std::string* Error, TKeptListState* State) {
  Items.clear();
  if (State) *State = {};
  TKeptListState Found;
  const bool Identified = KeptListFileIdentity(FileName, Found);
  TTreeViewArray Read;
  std::string Mark;
  if (!ReadListFile(FileName, TempFolders, NewRecord,
                    [&Read](std::shared_ptr<TTreeViewRecord> Item) { Read.push_back(std::move(Item)); }, Error,
                    &Mark))
    return false;
  JournalWalk Walk{FileName, TempFolders, NewRecord, Read, {}};
  const size_t Colon = Mark.rfind(':');
  if (Colon != std::string::npos && Colon > 0 &&
      ParseNumber(std::string_view(Mark).substr(Colon + 1), Walk.Saved)) {
    Walk.Token = Mark.substr(0, Colon);
    Walk.Marked = true;
  }
  bool Usable = false;
  const std::string Journal = ReadJournal(ListJournalPath(FileName), Usable);
  // Whole lines only: a last line without its line feed was cut short, and goes.
  const size_t WholeEnd = Journal.rfind('\n') == std::string::npos ? 0 : Journal.rfind('\n') + 1;
  std::vector<std::string_view> Lines;
  for (size_t At = 0; At < WholeEnd;) {
    const size_t End = Journal.find('\n', At);
    Lines.emplace_back(Journal.data() + At, End - At);
    At = End + 1;
  }
  const auto Parse = [](std::string_view Line, pugi::xml_document& Doc) {
    return Doc.load_buffer(Line.data(), Line.size(), pugi::parse_default, pugi::encoding_utf8) &&
           Doc.document_element();
  };
  // The last line that names this very file: the changes after it are for it.
  size_t Match = Lines.size();
  for (size_t I = Lines.size(); I-- > 0;) {
    pugi::xml_document Doc;
    if (StartsWith(Lines[I], "<list ") && Parse(Lines[I], Doc) && Walk.NamesTheFile(Doc.document_element())) {
      Match = I;
      if (!Walk.Marked) Walk.Token = Doc.document_element().attribute("k").value();
      break;
    }
  }
  std::string Token = Walk.Token;
  uint64_t Seq = Walk.Saved;
  if (!Usable) {
    Found.Journal = TJournalOutcome::NotApplied;
  } else if (Match < Lines.size()) {
    for (size_t I = Match + 1; I < Lines.size(); ++I) {
      pugi::xml_document Doc;
      bool Fits = Parse(Lines[I], Doc);
      const pugi::xml_node Line = Doc.document_element();
      uint64_t LineSeq = 0;
      Fits = Fits && ParseNumber(std::string_view(Line.attribute("s").value()), LineSeq);
      const std::string_view LineToken = Line.attribute("k").value();
      if (Fits && std::string_view(Line.name()) == "list") {
        // A list file written whole after this change, or a new keeping of the list as it is.
        Fits = LineToken == Token ? LineSeq == Seq : LineSeq == 0;
        if (Fits) Token = LineToken;
      } else {
        Fits = Fits && LineToken == Token && LineSeq == Seq + 1 && Walk.Apply(Line);
        if (Fits) Found.Journal = TJournalOutcome::Applied;
      }
      if (!Fits) {
              Found.Journal = TJournalOutcome::Damaged;
        break;
      }
      Seq = LineSeq;
    }
  } else {
    // No line names this file: the journal is for another list file, unless every change in
    // it is one this file holds already (a kill right after the file was written whole).
    for (const std::string_view Text : Lines) {
      pugi::xml_document Doc;
      uint64_t LineSeq = 0;
      const bool Covered = Parse(Text, Doc) &&
                           (std::string_view(Doc.document_element().name()) == "list" ||
                            (Walk.Marked && Walk.Token == Doc.document_element().attribute("k").value() &&
                             ParseNumber(std::string_view(Doc.document_element().attribute("s").value()), LineSeq) &&
                             LineSeq <= Walk.Saved));
      if (!Covered) {
        Found.Journal = TJournalOutcome::NotApplied;
        break;
      }
    }
  }
  if (State && Identified &&
      (Found.Journal == TJournalOutcome::None || Found.Journal == TJournalOutcome::Applied)) {
    Found.Token = Token;
    Found.Seq = Seq;
    Found.JournalBytes = WholeEnd;
    if (Match == Lines.size()) {
      // The journal does not name the file yet: the keeper that goes on names it first. A file
      // without a mark begins a keeping of its own, and is not written again for it.
      if (!Walk.Marked) Walk.Token = Found.Token = NewListToken();
      if (!Walk.DigestRead) Walk.DigestOk = FileDigest(FileName, Walk.Bytes, Walk.Crc);
      if (Walk.DigestOk) Found.ListLine = ListLine(Walk.Token, Walk.Saved, Walk.Bytes, Walk.Crc);
      else Found.Token.clear();
    }
  }
  if (State) {
    if (Found.Token.empty()) Found.JournalBytes = 0;
    *State = Found;
  }
  Items = std::move(Read);
  return true;
}

std::string SetJournalAside(const std::string& ListFile) {
  const std::string Journal = ListJournalPath(ListFile);
  struct stat St {};
  if (::lstat(Journal.c_str(), &St) != 0) return {};
  // Named after the list and not hidden, where the user finds it.
  return RenameAsideWithTime(Journal, ListFile, "unapplied", ".journal");
}

}  // namespace reelwink
