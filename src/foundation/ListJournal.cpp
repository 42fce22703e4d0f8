#include "foundation/ListJournal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelwink {

namespace {

const char* ChangeName(TJournalChange Change) {
  switch (Change) {
    case TJournalChange::Set: return "set";
    case TJournalChange::Add: return "add";
    case TJournalChange::Delete: return "del";
    case TJournalChange::Move: return "move";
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
// when something other than a regular file of this user stands under the name.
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
        break;
      }
      Text.append(Buffer, static_cast<size_t>(N));
    }
  }
  ::close(Fd);
  return Text;
}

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
  Line.append_attribute("i").set_value(Index);
  if (Change == TJournalChange::Move) Line.append_attribute("to").set_value(To);
  if (Item != nullptr && (Change == TJournalChange::Set || Change == TJournalChange::Add))
    TreeViewRecord2XML(Doc, *Item);
  std::string Text;
  LineWriter Writer(Text);
  Doc.save(Writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  Text += '\n';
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
  const bool Identified = State && KeptListFileIdentity(FileName, Found);
  TTreeViewArray Read;
  std::string Mark;
  if (!ReadListFile(FileName, TempFolders, NewRecord,
                    [&Read](std::shared_ptr<TTreeViewRecord> Item) { Read.push_back(std::move(Item)); }, Error,
                    &Mark))
    return false;
  const size_t Colon = Mark.rfind(':');
  uint64_t Saved = 0;
  if (Colon != std::string::npos && Colon > 0 && ParseNumber(std::string_view(Mark).substr(Colon + 1), Saved)) {
    const std::string Token = Mark.substr(0, Colon);
    bool Usable = false;
    const std::string Journal = ReadJournal(ListJournalPath(FileName), Usable);
    Found.Seq = Saved;
    size_t At = 0;
    for (; At < Journal.size();) {
      const size_t End = Journal.find('\n', At);
      if (End == std::string::npos) break;  // the line a kill cut short
      pugi::xml_document Doc;
      if (!Doc.load_buffer(Journal.data() + At, End - At, pugi::parse_default, pugi::encoding_utf8)) break;
      At = End + 1;
      const pugi::xml_node Line = Doc.document_element();
      uint64_t Seq = 0;
      int Index = -1, To = -1;
      if (Token != Line.attribute("k").value() || !ParseNumber(std::string_view(Line.attribute("s").value()), Seq))
        continue;
      Found.Seq = std::max(Found.Seq, Seq);
      if (Seq <= Saved || !ParseNumber(std::string_view(Line.attribute("i").value()), Index) || Index < 0) continue;
      const auto Count = static_cast<int>(Read.size());
      const std::string_view Name = Line.name();
      const pugi::xml_node Row = Line.child("row");
      if (Name == "set" && Row && Index < Count) {
        Read[static_cast<size_t>(Index)] = ReadListRow(Row, TempFolders, NewRecord);
      } else if (Name == "add" && Row && Index <= Count) {
        Read.insert(Read.begin() + Index, ReadListRow(Row, TempFolders, NewRecord));
      } else if (Name == "del" && Index < Count) {
        Read.erase(Read.begin() + Index);
      } else if (Name == "move" && Index < Count && ParseNumber(std::string_view(Line.attribute("to").value()), To) &&
                 To >= 0 && To < Count) {
        auto Item = std::move(Read[static_cast<size_t>(Index)]);
        Read.erase(Read.begin() + Index);
        Read.insert(Read.begin() + To, std::move(Item));
      }
    }
    if (Identified && Usable) {
      Found.Token = Token;
      Found.JournalBytes = At;
      *State = Found;
    }
  }
  Items = std::move(Read);
  return true;
}

}  // namespace reelwink
