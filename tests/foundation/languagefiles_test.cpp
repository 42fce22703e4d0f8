// The language files the program ships: each one holds exactly the English keys, fills the
// same placeholders as English does (in any order, through the indexed forms), names itself
// in its own language, and keeps the two status words the grid compares with apart from the
// others. Texts from these files reach the formatter and the grid unchecked, so a slip here
// is a wrong message or a missing icon on someone's desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/KXStrings.h"

namespace reelwink {
namespace {

const std::string LangDir = std::string(RW_SOURCE_DIR) + "/resources/Lang/";

struct TLanguageFile {
  std::string Base;  // file name without ".xml"
  std::string OwnName;
  std::vector<std::pair<std::string, std::string>> Entries;
};

TLanguageFile Load(const std::string& Base) {
  TXMLLanguage L;
  TLanguageFile F{Base, "", {}};
  EXPECT_TRUE(L.LoadLanguageFromFile(LangDir + Base + ".xml")) << Base << " does not parse";
  F.OwnName = L.CurrentLanguageInThatLanguage();
  for (int I = 0; I < L.Count(); ++I) F.Entries.emplace_back(L.GetItem(I).DisplayName(), L.GetItem(I).Value());
  return F;
}

std::vector<std::string> ShippedLanguages() {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(LangDir)) {
    if (E.path().extension() == ".xml") Names.push_back(E.path().stem().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// What a text hands to the formatter and to the key replacement: each format specifier as
// "index:type" (the index the formatter takes it from, counting on after an indexed one as
// it does), each "%%", and each "%key%" of a known key; a percent sign that is none of these
// is reported as "stray". Accelerator ampersands count as well.
// The length of the format specifier %[index:][-][width][.precision]type at Text[P], or 0
// when none stands there; Index is set when the specifier names one.
size_t SpecifierLength(const std::string& Text, size_t P, std::optional<size_t>& Index, char& Type) {
  auto Digits = [&Text](size_t From) {
    while (From < Text.size() && std::isdigit(static_cast<unsigned char>(Text[From]))) ++From;
    return From;
  };
  size_t Q = P + 1;
  Index.reset();
  if (const size_t E = Digits(Q); E > Q && E < Text.size() && Text[E] == ':') {
    Index = std::stoul(Text.substr(Q, E - Q));
    Q = E + 1;
  }
  if (Q < Text.size() && Text[Q] == '-') ++Q;
  Q = Digits(Q);
  if (Q < Text.size() && Text[Q] == '.') Q = Digits(Q + 1);
  if (Q >= Text.size() || std::string_view("duxsfegnmDUXSFEGNM").find(Text[Q]) == std::string_view::npos) return 0;
  Type = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[Q])));
  return Q + 1 - P;
}

std::multiset<std::string> Placeholders(const std::string& Text, const std::set<std::string>& Keys) {
  std::multiset<std::string> Found;
  size_t Next = 0;
  for (size_t P = 0; P < Text.size(); ++P) {
    if (Text[P] == '&') {
      if (P + 1 < Text.size() && Text[P + 1] == '&') {
        ++P;
      } else {
        Found.insert("&");
      }
      continue;
    }
    if (Text[P] != '%') continue;
    if (P + 1 < Text.size() && Text[P + 1] == '%') {
      Found.insert("%%");
      ++P;
      continue;
    }
    size_t Close = Text.find('%', P + 1);
    if (Close != std::string::npos && Keys.count(Text.substr(P + 1, Close - P - 1))) {
      Found.insert("key " + Text.substr(P + 1, Close - P - 1));
      P = Close;
      continue;
    }
    std::optional<size_t> Named;
    char Type = 0;
    if (const size_t Length = SpecifierLength(Text, P, Named, Type); Length > 0) {
      const size_t Index = Named.value_or(Next);
      Next = Index + 1;
      Found.insert(std::to_string(Index) + ":" + Type);
      P += Length - 1;
      continue;
    }
    Found.insert("stray");
  }
  return Found;
}

std::string Show(const std::multiset<std::string>& S) {
  std::string R;
  for (const std::string& E : S) R += "[" + E + "]";
  return R;
}

TEST(LanguageFiles, PlaceholderReaderFollowsTheFormatter) {
  const std::set<std::string> Keys{"cSbtnOK"};
  const struct {
    const char* Text;
    const char* Want;
    const char* Why;
  } Rows[] = {
      {"%s of %s (%s)", "[0:s][1:s][2:s]", "plain specifiers count from the start"},
      {"%1:s %0:s %2:s", "[0:s][1:s][2:s]", "indexed forms give the same set in another order"},
      {"%1:s then %s", "[1:s][2:s]", "after an indexed one the count goes on from it"},
      {"%d%% and %-5.2D", "[%%][0:d][1:d]", "percent pair, width, precision, upper-case type"},
      {"Press %cSbtnOK% now", "[key cSbtnOK]", "a key between percent signs"},
      {"50 % off", "[stray]", "a lone percent sign is no placeholder"},
      {"&Open && save", "[&]", "one accelerator; a doubled ampersand is a plain one"},
  };
  for (const auto& R : Rows) EXPECT_EQ(Show(Placeholders(R.Text, Keys)), R.Want) << R.Why;
}

TEST(LanguageFiles, EveryShippedFileMatchesEnglish) {
  const TLanguageFile English = Load("English");
  ASSERT_GT(English.Entries.size(), 150u);
  std::set<std::string> Keys;
  for (const auto& [Key, Text] : English.Entries) Keys.insert(Key);

  // The file names the locale table gives; a file under any other name is never chosen.
  std::set<std::string> TableNames;
  for (const char* Code : {"en", "uk", "ru", "nl", "pl", "cs", "fr", "el", "ja", "de", "es", "it", "pt", "pt-PT",
                           "sv", "da", "fi", "zh-Hans", "zh-Hant", "ko", "ar", "ca", "he", "hr", "hu", "ro", "sk",
                           "th", "tr", "nb"}) {
    TableNames.insert(MacLocaleToLanguageName(Code));
  }
  const std::vector<std::string> Shipped = ShippedLanguages();
  EXPECT_GT(Shipped.size(), 1u);
  std::set<std::string> OwnNames;
  for (const std::string& Base : Shipped) {
    SCOPED_TRACE(Base);
    EXPECT_TRUE(TableNames.count(Base)) << "not a name of the locale table";
    const TLanguageFile F = Load(Base);
    EXPECT_FALSE(F.OwnName.empty());
    EXPECT_NE(F.OwnName, Base == "English" ? "" : "English") << "the root names the language in itself";
    EXPECT_TRUE(OwnNames.insert(F.OwnName).second) << "two files show as " << F.OwnName;

    std::map<std::string, std::string> Texts;
    for (const auto& [Key, Text] : F.Entries) {
      EXPECT_TRUE(Keys.count(Key)) << "key " << Key << " is not an English key";
      EXPECT_TRUE(Texts.emplace(Key, Text).second) << "key " << Key << " twice";
    }
    for (const auto& [Key, EnglishText] : English.Entries) {
      auto It = Texts.find(Key);
      if (It == Texts.end()) {
        ADD_FAILURE() << "no text for " << Key;
        continue;
      }
      const std::string& Text = It->second;
      EXPECT_EQ(Text.empty(), EnglishText.empty()) << Key;
      EXPECT_EQ(Show(Placeholders(Text, Keys)), Show(Placeholders(EnglishText, Keys))) << Key << ": " << Text;
      // A sentence left in English is an untranslated key, not a shared word.
      if (Base != "English" && EnglishText.size() > 30) {
        EXPECT_NE(Text, EnglishText) << Key << " is still English";
      }
    }

    // The grid picks its icons by comparing the shown status with these two texts.
    const std::string Ok = Texts["cSOK"], Error = Texts["cSError"];
    EXPECT_FALSE(Ok.empty());
    EXPECT_FALSE(Error.empty());
    EXPECT_NE(Ok, Error);
    for (const char* Other : {"cSQueued", "cSDownloading", "cSConverting", "cSPaused", "cSTerminating", "cSTerminated"}) {
      EXPECT_NE(Texts[Other], Ok) << Other;
      EXPECT_NE(Texts[Other], Error) << Other;
    }
    // A site script stopped by a limit is told which one it passed.
    std::set<std::string> LimitTexts;
    for (const char* Limit : {"cSErrorScriptMemory", "cSErrorScriptFiles", "cSErrorScriptTime", "cSErrorScriptNesting"}) {
      EXPECT_FALSE(Texts[Limit].empty()) << Limit;
      EXPECT_TRUE(LimitTexts.insert(Texts[Limit]).second) << Limit << " says what another limit says";
    }
  }
}

TEST(LanguageFiles, TheBuildInstallsEveryShippedFile) {
  std::map<std::string, std::string> Installed;
  for (const TStringWithValue& E : GetLanguagesListEx("")) Installed[E.DisplayName()] = E.Value();
  for (const std::string& Base : ShippedLanguages()) {
    ASSERT_TRUE(Installed.count(Base)) << Base << " is not in the installed language folder";
    EXPECT_EQ(Installed[Base], Load(Base).OwnName) << Base;
  }
}

}  // namespace
}  // namespace reelwink
