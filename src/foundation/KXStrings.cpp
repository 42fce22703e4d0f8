/*
 * Holds the program's translated texts. Load parses a language XML file into an immutable table of
 * keys and texts, then publishes it by swapping a shared pointer under a lock. Each reader first
 * takes a snapshot of that pointer, so a reload in another thread never changes a table while it
 * is in use. The old table is freed when its last reader drops it. A per-thread cache, tied to a
 * table by its generation number, remembers the last key looked up. Free functions reach one
 * never-destroyed instance, and the locale functions turn locale environment variables into
 * language names.
 */
#include "foundation/KXStrings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <pugixml.hpp>
#include <unistd.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/XMLUtils.h"

namespace reelwink {

namespace {


// The whole text must be a decimal int. A leading "-" is accepted, but "+" and spaces are not.
// Anything else, empty text or an overflowing number gives 0: "12" gives 12 and "12x" gives 0.
int IntegerOr0(const std::string& S) {
  int Value = 0;
  auto [End, Ec] = std::from_chars(S.data(), S.data() + S.size(), Value);
  return (Ec == std::errc() && End == S.data() + S.size() && !S.empty()) ? Value : 0;
}

// parse_ws_pcdata_single keeps a text made only of white space when it is an element's only
// content, so an entry whose text is a single space keeps it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Each loaded table takes the next number, starting at 1. Only uniqueness matters, so relaxed
// ordering is enough.
std::atomic<uint64_t> NextGeneration{1};

// A language name becomes part of a path: only a plain file name is accepted.
bool IsPlainName(const std::string& Name) {
  // Rejects empty names, names starting with "." and names holding "/" or a NUL, so names like
  // "../x" or "a/b" cannot leave the language folder.
  return !Name.empty() && Name.front() != '.' && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

}  // namespace

// Load builds the table completely, and it is never changed after it is published. Entries keeps
// every string element in file order, duplicates included. FirstByFoldedKey maps each lower-cased
// key to the first such entry. The other fields come from the root element's attributes.
struct TXMLLanguage::TTable {
  uint64_t Generation = 0;
  std::vector<TStringWithValue> Entries;  // DisplayName = key, Value = text; file order
  std::unordered_map<std::string, size_t> FirstByFoldedKey;
  std::string CurrentLanguage;
  std::string InThatLanguage;
  int CodePage = 0;
  int LocaleId = 0;
  bool RightToLeft = false;
};

namespace {

// The last successful lookup of this thread, valid only for the table it was made in.
struct TLookupCache {
  // Compared with a table's Generation. Index is valid only in the table with that number, which
  // never changes.
  uint64_t Generation = 0;
  // The key exactly as the caller spelt it. A hit skips lower-casing and hashing, and any other
  // spelling takes the folded lookup.
  std::string Key;
  size_t Index = 0;
};
// thread_local, so lookups on different threads never share or race on it.
thread_local TLookupCache LookupCache;

}  // namespace

// Starts with an empty table, so Snapshot never gives null before the first Load.
TXMLLanguage::TXMLLanguage() : FTable(std::make_shared<const TTable>()) {}

// Copying the pointer under FLock keeps the table alive for the caller even when Load replaces it
// meanwhile.
std::shared_ptr<const TXMLLanguage::TTable> TXMLLanguage::Snapshot() const {
  std::lock_guard Lock(FLock);
  return FTable;
}

bool TXMLLanguage::Load(const std::string& Source, bool FromFile, const std::string* LangName) {
  pugi::xml_document Doc;
  pugi::xml_parse_result Parsed = FromFile ? Doc.load_file(Source.c_str(), kParseOptions)
                                           : Doc.load_buffer(Source.data(), Source.size(), kParseOptions);
  pugi::xml_node Root = Doc.document_element();
  // A parse error or a document without a root element gives false and leaves the current table in
  // place.
  if (!Parsed || !Root) return false;

  auto Table = std::make_shared<TTable>();
  // A fresh generation makes every cache entry made for an older table miss.
  Table->Generation = NextGeneration.fetch_add(1, std::memory_order_relaxed);
  // An explicit language name wins over the root's "name" attribute. LoadLanguage passes the name
  // the file was chosen by.
  Table->CurrentLanguage = LangName ? *LangName : SelectNodeAttribute(Root, "name").value();
  Table->InThatLanguage = SelectNodeAttributeAsString(Root, "name", Table->CurrentLanguage);
  Table->CodePage = IntegerOr0(SelectNodeAttributeAsString(Root, "CodePage", "0"));
  Table->LocaleId = IntegerOr0(SelectNodeAttributeAsString(Root, "LocaleId", "0"));
  Table->RightToLeft =
      SameXMLName(SelectNodeAttributeAsString(Root, "BiDiMode", "LeftToRight"), "righttoleft");
  for (pugi::xml_node Child : Root.children()) {
    // Only element children named "string" become entries. Comments and other elements are
    // skipped.
    if (Child.type() != pugi::node_element || !SameXMLName(Child.name(), "string")) continue;
    Table->Entries.emplace_back(Child.attribute("name").value(), GetLeafText(Child));
    // try_emplace keeps the first entry for a folded key. A later duplicate that differs only in
    // case stays in Entries and in ReplaceKeys, but GetValue never finds it.
    Table->FirstByFoldedKey.try_emplace(LowerCaseASCII(Table->Entries.back().DisplayName()),
                                        Table->Entries.size() - 1);
  }
  std::shared_ptr<const TTable> Old;
  {
    std::lock_guard Lock(FLock);
    // The table is built without the lock. Only the pointer exchange holds it, so readers wait at
    // most for that.
    Old = std::exchange(FTable, std::move(Table));
  }
  // Old is released here, outside the lock, or later by the last lookup still using it.
  return true;
}

bool TXMLLanguage::LoadLanguage(const std::string& aLanguage) {
  // The name becomes part of a path, so anything but a plain name is refused before any file
  // access.
  if (!IsPlainName(aLanguage)) return false;
  std::string Folder = CustomLangFolder();
  // A custom folder, given "/" when it lacks one, replaces the default language folder. "German"
  // then means "<folder>/German.xml".
  std::string FileName = (Folder.empty() ? GetLanguageFolder() : IncludeTrailingBackslashSpecificToPlatform(Folder)) + aLanguage + ".xml";
  // A missing file gives false without parsing and keeps the current table.
  if (::access(FileName.c_str(), F_OK) != 0) return false;
  return Load(FileName, true, &aLanguage);
}

bool TXMLLanguage::LoadLanguageFromFile(const std::string& Filename) {
  // No name is given, so CurrentLanguage comes from the file's root "name" attribute.
  return Load(Filename, true, nullptr);
}

bool TXMLLanguage::LoadLanguageFromBuffer(std::string_view XMLText, const std::string& LangName) {
  // The text is copied into a string for Load, which parses it with load_buffer.
  return Load(std::string(XMLText), false, &LangName);
}

std::string TXMLLanguage::GetValue(std::string_view aName) const {
  // One snapshot serves the whole call, so the cache check and the index refer to the same table.
  auto Table = Snapshot();
  TLookupCache& Cache = LookupCache;
  // The exact spelling must match. After a hit on "OK", a lookup of "ok" takes the folded path,
  // which finds the same entry.
  if (Cache.Generation == Table->Generation && Cache.Key == aName) {
    return Table->Entries[Cache.Index].Value();
  }
  auto It = Table->FirstByFoldedKey.find(LowerCaseASCII(aName));
  // An unknown key gives "" and leaves the cache as it was.
  if (It == Table->FirstByFoldedKey.end()) return {};
  Cache.Generation = Table->Generation;
  Cache.Key.assign(aName);
  Cache.Index = It->second;
  return Table->Entries[It->second].Value();
}

namespace {

// A text brought in by a key is searched for the keys of later entries, so a file whose texts
// name later keys can grow a text exponentially. Expansion stops at these bounds and the text
// is given back unexpanded.
constexpr unsigned char kMaxKeyLevels = 16;
constexpr size_t kMaxExpandedText = size_t{1} << 20;

}  // namespace

std::string TXMLLanguage::ReplaceKeys(std::string Text) const {
  // Works on one snapshot, so a reload midway cannot mix the entries of two tables.
  auto Table = Snapshot();
  std::string Result;                 // the expansion so far, once a key was found
  // Levels makes kMaxKeyLevels bound the depth of nesting instead of the number of keys a text
  // names.
  std::vector<unsigned char> Levels;  // per byte of Result: how many texts brought it in
  bool Expanded = false;
  std::string Pattern, Out;
  std::vector<unsigned char> OutLevels;
  // Entries are taken in file order, each key once, so a "%key%" brought in by one entry can be
  // expanded only by later entries. With A = "x %B%" before B = "y", "%A%!" gives "x %B%!" and
  // then "x y!". With B first, "%B%" stays.
  for (const TStringWithValue& Entry : Table->Entries) {
    const std::string& Current = Expanded ? Result : Text;
    // Without a "%" no later key can match either.
    if (Current.find('%') == std::string::npos) break;
    Pattern.assign("%").append(Entry.DisplayName()).append("%");
    size_t At = Current.find(Pattern);
    if (At == std::string::npos) continue;
    // The copy and its per-byte levels are made only once a key is found. A text without keys
    // comes back without that work.
    if (!Expanded) {
      Result = Text;
      Levels.assign(Text.size(), 0);
      Expanded = true;
    }
    const std::string& Value = Entry.Value();
    Out.clear();
    OutLevels.clear();
    size_t From = 0;
    // The search runs on Result, which stays unchanged until the swap below. A value that itself
    // contains the same entry's "%key%" is therefore not expanded again.
    for (; At != std::string::npos; At = Result.find(Pattern, From)) {
      // A replacement lies one level above the deepest byte of the "%key%" it replaces. A key
      // written in the caller's text gives level 1, and a key found inside that replacement gives
      // level 2.
      const unsigned char Level =
          1 + *std::max_element(Levels.begin() + static_cast<ptrdiff_t>(At),
                                Levels.begin() + static_cast<ptrdiff_t>(At + Pattern.size()));
      // When nesting is too deep or the text would pass kMaxExpandedText (1 MiB), the caller's
      // text comes back untouched, never a partial expansion.
      if (Level > kMaxKeyLevels || Out.size() + (At - From) + Value.size() > kMaxExpandedText) return Text;
      Out.append(Result, From, At - From);
      OutLevels.insert(OutLevels.end(), Levels.begin() + static_cast<ptrdiff_t>(From),
                       Levels.begin() + static_cast<ptrdiff_t>(At));
      Out += Value;
      OutLevels.insert(OutLevels.end(), Value.size(), Level);
      From = At + Pattern.size();
    }
    // The same size bound, checked with the tail after the last match.
    if (Out.size() + (Result.size() - From) > kMaxExpandedText) return Text;
    Out.append(Result, From, std::string::npos);
    OutLevels.insert(OutLevels.end(), Levels.begin() + static_cast<ptrdiff_t>(From), Levels.end());
    // Swapping keeps both buffers' capacity for the next entry.
    Result.swap(Out);
    Levels.swap(OutLevels);
  }
  return Expanded ? Result : Text;
}

// Duplicates count as separate entries.
int TXMLLanguage::Count() const { return static_cast<int>(Snapshot()->Entries.size()); }

TStringWithValue TXMLLanguage::GetItem(int Index) const {
  auto Table = Snapshot();
  // Indexes Entries in file order. Outside 0 to Count() - 1 it throws std::out_of_range; otherwise
  // it returns a copy of the snapshot's element.
  if (Index < 0 || static_cast<size_t>(Index) >= Table->Entries.size()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return Table->Entries[static_cast<size_t>(Index)];
}

std::string TXMLLanguage::CustomLangFolder() const {
  // FLock also guards FCustomLangFolder, and the value is copied out under it.
  std::lock_guard Lock(FLock);
  return FCustomLangFolder;
}

void TXMLLanguage::SetCustomLangFolder(const std::string& Folder) {
  std::lock_guard Lock(FLock);
  FCustomLangFolder = Folder;
}

// Each getter takes its own snapshot, so two calls made around a reload can answer from different
// tables.
std::string TXMLLanguage::CurrentLanguage() const { return Snapshot()->CurrentLanguage; }
std::string TXMLLanguage::CurrentLanguageInThatLanguage() const { return Snapshot()->InThatLanguage; }
int TXMLLanguage::CodePage() const { return Snapshot()->CodePage; }
int TXMLLanguage::CurrentLocaleId() const { return Snapshot()->LocaleId; }
bool TXMLLanguage::IsRightToLeft() const { return Snapshot()->RightToLeft; }

TXMLLanguage& XMLLanguage() {
  // Never destroyed: job threads may still look texts up while the process ends.
  static TXMLLanguage* const Instance = new TXMLLanguage();
  return *Instance;
}

// Loads a language by name into the shared instance. False keeps the previous language.
bool InitializeLanguage(const std::string& Language) { return XMLLanguage().LoadLanguage(Language); }
std::string GetCurrentLanguage() { return XMLLanguage().CurrentLanguage(); }
std::string GetCurrentLanguageInThatLanguage() { return XMLLanguage().CurrentLanguageInThatLanguage(); }
std::string GetLangStr(std::string_view Key) { return XMLLanguage().GetValue(Key); }
// Expands the "%key%" names in Text as ReplaceKeys does.
std::string GetLangStrIf(std::string Text) { return XMLLanguage().ReplaceKeys(std::move(Text)); }

std::vector<std::string> GetLanguagesList(const std::string& Folder) {
  // Every file whose name holds a dot counts, whatever its extension. Names come back with the
  // extension removed.
  std::vector<std::string> Names = GetFilesListInFolder(Folder.empty() ? GetLanguageFolder() : IncludeTrailingBackslashSpecificToPlatform(Folder));
  for (std::string& Name : Names) Name = GetFileWithoutExtension(Name);
  return Names;
}

std::vector<TStringWithValue> GetLanguagesListEx(const std::string& Folder) {
  std::string Dir = Folder.empty() ? GetLanguageFolder() : IncludeTrailingBackslashSpecificToPlatform(Folder);
  std::vector<TStringWithValue> Result;
  // Dir already ends with "/", so names are joined to it directly. Only names whose ".xml" file
  // exists are kept.
  for (const std::string& Name : GetLanguagesList(Dir)) {
    std::string FileName = Dir + Name + ".xml";
    if (::access(FileName.c_str(), F_OK) != 0) continue;
    pugi::xml_document Doc;
    // A broken file in the folder must not take the whole list down with it.
    if (pugi::xml_parse_result Parsed = Doc.load_file(FileName.c_str(), kParseOptions); !Parsed) {
      DebugStr("GetLanguagesListEx: skipping %s: %s", {FileName, Parsed.description()});
      continue;
    }
    pugi::xml_node Root = Doc.document_element();
    if (!Root) continue;
    // Each result pairs the file's base name with the root's "name" attribute, read with that base
    // name as the default.
    Result.emplace_back(Name, SelectNodeAttributeAsString(Root, "name", Name));
  }
  return Result;
}

std::string MacLocaleToLanguageName(const std::string& Locale) {
  static const std::unordered_map<std::string_view, std::string_view> Table{
      {"en", "English"},
      {"uk", "Ukrainian"},
      {"ru", "Russian"},
      {"nl", "Dutch"},
      {"pl", "Polish"},
      {"cs", "Czech"},
      {"fr", "French"},
      {"el", "Greek"},
      {"ja", "Japanese"},
      {"de", "German"},
      {"es", "Spanish"},
      {"it", "Italian"},
      {"pt", "Portuguese_Brazil"},
      {"pt-PT", "Portuguese_Portugal"},
      {"sv", "Swedish"},
      {"da", "Danish"},
      {"fi", "Finish"},
      {"zh-Hans", "Chinese_Simplified"},
      {"zh-Hant", "Chinese_Traditional"},
      {"ko", "Korean"},
      {"ar", "Arabic"},
      {"ca", "Catalonian"},
      {"he", "Hebrew"},
      {"hr", "Chroatian"},
      {"hu", "Hungarian"},
      {"ro", "Romanian"},
      {"sk", "Slovakian"},
      {"th", "Thai"},
      {"tr", "Turkish"},
      {"nb", "Norwegian"},
  };
  // Matches exactly and case-sensitively on codes in the form LanguageCodeFromLocale makes. Any
  // other code, such as "sr", gives "English". "pt-PT" gives "Portuguese_Portugal" and plain "pt"
  // gives "Portuguese_Brazil".
  auto It = Table.find(Locale);
  return std::string(It == Table.end() ? "English" : It->second);
}

std::string LanguageCodeFromLocale(std::string_view Locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view Modifier;
  // The modifier is cut off first, then the codeset, leaving language and territory:
  // "sr_RS.UTF-8@latin" keeps "sr_RS".
  if (size_t At = Locale.find('@'); At != std::string_view::npos) {
    Modifier = Locale.substr(At + 1);
    Locale = Locale.substr(0, At);
  }
  Locale = Locale.substr(0, Locale.find('.'));
  size_t Sep = Locale.find_first_of("_-");
  // Language and territory are lower-cased, so "DE_de" and "de_DE" give the same code, "de".
  std::string Lang = LowerCaseASCII(Locale.substr(0, Sep));
  std::string Territory = Sep == std::string_view::npos ? "" : LowerCaseASCII(Locale.substr(Sep + 1));
  // An empty, "C" or "POSIX" locale chooses no language and gives "".
  if (Lang.empty() || Lang == "c" || Lang == "posix") return {};
  // Only Portugal's Portuguese keeps its territory. Every other "pt" locale becomes plain "pt".
  if (Lang == "pt") return Territory == "pt" ? "pt-PT" : "pt";
  if (Lang == "zh") {
    // Chinese from Taiwan, Hong Kong or Macao, or marked "hant" by territory or modifier, is
    // Traditional, and everything else Simplified. "zh_TW.UTF-8" gives "zh-Hant" and "zh_CN" gives
    // "zh-Hans".
    bool Traditional = Territory == "tw" || Territory == "hk" || Territory == "mo" ||
                       Territory == "hant" || SameXMLName(Modifier, "hant");
    return Traditional ? "zh-Hant" : "zh-Hans";
  }
  // Both Norwegian codes map to "nb".
  if (Lang == "no" || Lang == "nn") return "nb";
  return Lang;
}

std::vector<std::string> PreferredLanguageCodes(
    const std::function<const char*(const char*)>& GetEnv) {
  // GetEnv is passed in, so callers can supply any environment. A null result counts as an unset,
  // empty variable.
  auto Var = [&GetEnv](const char* Name) -> std::string_view {
    const char* Value = GetEnv(Name);
    return Value ? Value : "";
  };
  std::string_view Locale;
  // The first non-empty one of these decides.
  for (const char* Name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    Locale = Var(Name);
    if (!Locale.empty()) break;
  }
  std::vector<std::string> Codes;
  auto AddCode = [&Codes](std::string_view Entry) {
    std::string Code = LanguageCodeFromLocale(Entry);
    // Empty codes and repeats are dropped, and each code keeps the position of its first
    // occurrence.
    if (!Code.empty() && std::find(Codes.begin(), Codes.end(), Code) == Codes.end()) {
      Codes.push_back(std::move(Code));
    }
  };
  // As with gettext, the LANGUAGE list counts only when a real locale is chosen.
  if (!LanguageCodeFromLocale(Locale).empty()) {
    // LANGUAGE is a colon-separated list taken in order. Empty pieces give no code.
    std::string_view List = Var("LANGUAGE");
    while (!List.empty()) {
      size_t Colon = List.find(':');
      AddCode(List.substr(0, Colon));
      List = Colon == std::string_view::npos ? std::string_view() : List.substr(Colon + 1);
    }
  }
  // The locale's own language comes last unless the list already named it. LANG=de_DE.UTF-8 with
  // LANGUAGE=fr:de gives "fr", "de". With LANG=C the LANGUAGE list is ignored and the result is
  // empty.
  AddCode(Locale);
  return Codes;
}

std::vector<std::string> GetPreferedLanguageList() {
  std::vector<std::string> Names;
  // Codes the name table does not know become "English", so the list can name it more than once.
  for (const std::string& Code : PreferredLanguageCodes([](const char* Name) { return std::getenv(Name); })) {
    Names.push_back(MacLocaleToLanguageName(Code));
  }
  return Names;
}

}  // namespace reelwink
