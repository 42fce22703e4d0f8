// Every shipped language is drawn with a face that has its letters. GNUstep draws with the
// theme's font and, for a character that font lacks, with the first of the fallback faces that
// has it; a character no face has comes out as a question mark. fontconfig says what each face
// holds, here as it is installed on this machine (the fonts come from scripts/install-deps).
#include "cocoa/Theme.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "foundation/KXStrings.h"

namespace reelwink {
namespace {

std::string Run(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buf[4096];
    for (size_t N; (N = fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    pclose(P);
  }
  return Out;
}

using TCharset = std::vector<std::pair<char32_t, char32_t>>;

// The code points a face holds, from fontconfig; empty when no such face is installed.
TCharset FaceCharset(const std::string& Face) {
  std::string Text = Run("fc-list ':postscriptname=" + Face + "' charset | head -n 1");
  TCharset Ranges;
  size_t At = Text.find("charset=");
  if (At == std::string::npos) return Ranges;
  std::istringstream In(Text.substr(At + 8));
  for (std::string Range; In >> Range;) {
    size_t Dash = Range.find('-');
    char32_t First = std::stoul(Range.substr(0, Dash), nullptr, 16);
    Ranges.emplace_back(First, Dash == std::string::npos ? First : std::stoul(Range.substr(Dash + 1), nullptr, 16));
  }
  return Ranges;
}

bool Holds(const TCharset& Set, char32_t C) {
  for (const auto& [First, Last] : Set) {
    if (C >= First && C <= Last) return true;
  }
  return false;
}

// fontconfig's own test of a face against the orthography of a language.
bool FaceWritesLanguage(const std::string& Face, const std::string& Lang) {
  return !Run("fc-list ':postscriptname=" + Face + ":lang=" + Lang + "' postscriptname").empty();
}

std::set<char32_t> CodePoints(const std::string& Utf8) {
  std::set<char32_t> Points;
  for (size_t I = 0; I < Utf8.size();) {
    unsigned char B = static_cast<unsigned char>(Utf8[I]);
    int Len = B < 0x80 ? 1 : B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : 2;
    char32_t C = Len == 1 ? B : B & (0x3F >> (Len - 1));
    for (int K = 1; K < Len && I + K < Utf8.size(); ++K) C = (C << 6) | (Utf8[I + K] & 0x3F);
    Points.insert(C);
    I += Len;
  }
  return Points;
}

std::string ThemeFont() {
  std::ifstream In(std::string(RW_SOURCE_DIR) + "/resources/Theme/Info-gnustep.plist");
  std::stringstream S;
  S << In.rdbuf();
  // The value of the key NSFont (not of a key that merely ends so, such as GSBoldFont).
  const std::string Text = S.str(), Key = "NSFont = \"";
  size_t At = Text.find(Key);
  while (At != std::string::npos && At > 0 && std::isalnum(static_cast<unsigned char>(Text[At - 1])))
    At = Text.find(Key, At + 1);
  if (At == std::string::npos) return "";
  const size_t Start = At + Key.size(), End = Text.find('"', Start);
  return End == std::string::npos ? "" : Text.substr(Start, End - Start);
}

TEST(Theme, EveryShippedLanguageIsDrawnWithAFaceThatHasItsLetters) {
  // fontconfig's language of each language file name.
  const std::map<std::string, std::string> FcLang{
      {"English", "en"},    {"German", "de"},       {"French", "fr"},        {"Spanish", "es"},
      {"Italian", "it"},    {"Dutch", "nl"},        {"Portuguese_Brazil", "pt"}, {"Portuguese_Portugal", "pt"},
      {"Russian", "ru"},    {"Ukrainian", "uk"},    {"Polish", "pl"},        {"Czech", "cs"},
      {"Slovakian", "sk"},  {"Greek", "el"},        {"Swedish", "sv"},       {"Danish", "da"},
      {"Norwegian", "nb"},  {"Finish", "fi"},       {"Catalonian", "ca"},    {"Chroatian", "hr"},
      {"Hungarian", "hu"},  {"Romanian", "ro"},     {"Turkish", "tr"},       {"Japanese", "ja"},
      {"Chinese_Simplified", "zh-cn"}, {"Chinese_Traditional", "zh-tw"}, {"Korean", "ko"},
      {"Arabic", "ar"},     {"Hebrew", "he"},       {"Thai", "th"},
  };
  const std::string Theme = ThemeFont();
  ASSERT_FALSE(Theme.empty());
  const TCharset ThemeSet = FaceCharset(Theme);
  ASSERT_FALSE(ThemeSet.empty()) << "the theme's font " << Theme << " is not installed";

  const std::string LangDir = std::string(RW_SOURCE_DIR) + "/resources/Lang/";
  int Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(LangDir)) {
    if (E.path().extension() != ".xml") continue;
    const std::string Base = E.path().stem().string();
    SCOPED_TRACE(Base);
    ++Files;
    TXMLLanguage L;
    ASSERT_TRUE(L.LoadLanguageFromFile(E.path().string()));
    std::string All = L.CurrentLanguageInThatLanguage();
    for (int I = 0; I < L.Count(); ++I) All += L.GetItem(I).Value();

    std::set<char32_t> Missing;
    for (char32_t C : CodePoints(All)) {
      if (C > 0x20 && !Holds(ThemeSet, C)) Missing.insert(C);
    }
    std::string Face = Theme;
    if (!Missing.empty()) {
      Face.clear();
      for (const std::string& Fallback : FallbackFontFaces(Base)) {
        const TCharset Set = FaceCharset(Fallback);
        bool HoldsAll = !Set.empty();
        for (char32_t C : Missing) HoldsAll = HoldsAll && Holds(Set, C);
        if (HoldsAll) {
          Face = Fallback;
          break;
        }
      }
      ASSERT_FALSE(Face.empty()) << Missing.size() << " characters, U+" << std::hex
                                 << static_cast<uint32_t>(*Missing.begin()) << " first, are in no face";
    }
    ASSERT_TRUE(FcLang.count(Base)) << "no fontconfig language for this file";
    EXPECT_TRUE(FaceWritesLanguage(Face, FcLang.at(Base))) << Face << " lacks letters of " << FcLang.at(Base);
  }
  EXPECT_GT(Files, 1);
}

TEST(Theme, TheLanguagesOwnCJKFaceComesFirst) {
  const struct {
    const char* Language;
    const char* First;
  } Rows[] = {
      {"Japanese", "NotoSansCJKjp-Regular"},
      {"Chinese_Simplified", "NotoSansCJKsc-Regular"},
      {"Chinese_Traditional", "NotoSansCJKtc-Regular"},
      {"Korean", "NotoSansCJKkr-Regular"},
      {"German", "NotoSansCJKsc-Regular"},  // CJK titles of videos on other desktops
  };
  for (const auto& R : Rows) {
    const std::vector<std::string> Faces = FallbackFontFaces(R.Language);
    ASSERT_EQ(Faces.size(), 5u);
    EXPECT_EQ(Faces.front(), R.First) << R.Language;
    EXPECT_EQ(std::set<std::string>(Faces.begin(), Faces.end()).size(), 5u) << R.Language;
  }
}

// The replacement character, which stands for the bytes of a text that is not UTF-8, has a face
// that draws it: without one GNUstep draws a question mark.
TEST(Theme, TheReplacementCharacterHasAFace) {
  bool Drawn = false;
  for (const std::string& Face : FallbackFontFaces("English")) Drawn = Drawn || Holds(FaceCharset(Face), 0xFFFD);
  EXPECT_TRUE(Drawn);
}

}  // namespace
}  // namespace reelwink
