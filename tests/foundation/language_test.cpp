/*
 * Tests the language-text layer: TXMLLanguage parsing XML language buffers and files,
 * case-insensitive key lookup, percent-key replacement with depth and size limits, folder
 * listings, and mapping locales to language file names. It also checks the global lookup functions
 * while languages reload on another thread. Small helpers build XML (LanguageXML) and read back
 * entries (Entries), and ScratchHome supplies a temporary folder. The threading test changes the
 * custom folder of the shared XMLLanguage() object and clears it at its end, so the English-file
 * tests after it see the installed folder again. Those last tests scan the source tree for keys
 * and check them against the shipped English file.
 */
#include "foundation/KXStrings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "foundation/StringUtils.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;


// With empty RootAttributes the root becomes "<lang >", which the loader must still accept.
std::string LanguageXML(const std::string& RootAttributes, const std::string& Body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lang " + RootAttributes + ">" + Body + "</lang>";
}

// Pairs come out in load order with duplicates kept, so tests can check both order and repeats.
std::vector<std::pair<std::string, std::string>> Entries(const TXMLLanguage& L) {
  std::vector<std::pair<std::string, std::string>> Result;
  for (int I = 0; I < L.Count(); ++I) Result.emplace_back(L.GetItem(I).DisplayName(), L.GetItem(I).Value());
  return Result;
}

// GetValue ignores case and returns the first matching entry. The loop repeats each lookup so the
// second and later calls, which may reuse a remembered position, are checked too.
TEST(Language, LookupTakesTheFirstEntryIgnoringCaseAndMissingKeysGiveNothing) {
  TXMLLanguage L;
  EXPECT_EQ(L.GetValue("cSYes"), "") << "nothing loaded yet";
  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML("name=\"Test\"",
      R"(<string name="cSYes">Yes</string><string name="cSyes">yes</string>)"
      R"(<string name="cSNo">No</string><string>unnamed</string>)"), "Test"));
  for (int Call = 0; Call < 3; ++Call) {
    EXPECT_EQ(L.GetValue("cSyes"), "Yes");
    EXPECT_EQ(L.GetValue("cSYes"), "Yes");
    EXPECT_EQ(L.GetValue("CSYES"), "Yes");
  }
  EXPECT_EQ(L.GetValue("cSNo"), "No");
  EXPECT_EQ(L.GetValue("cSMissing"), "");
  EXPECT_EQ(L.GetValue("cSNo"), "No") << "a miss leaves the last hit usable";
  // The unnamed <string> is stored under the key "", so an empty lookup finds it rather than
  // failing.
  EXPECT_EQ(L.GetValue(""), "unnamed") << "a string without a name has the empty key";
}

TEST(Language, LoadingAnotherLanguageReplacesEveryTextAtOnce) {
  TXMLLanguage L;
  ASSERT_TRUE(L.LoadLanguageFromBuffer(
      LanguageXML("", R"(<string name="a">A1</string><string name="b">B1</string>)"), "One"));
  EXPECT_EQ(L.GetValue("b"), "B1");
  // Same keys in the other order: a stale cached position would give the wrong text.
  ASSERT_TRUE(L.LoadLanguageFromBuffer(
      LanguageXML("", R"(<string name="b">B2</string><string name="a">A2</string>)"), "Two"));
  EXPECT_EQ(L.GetValue("b"), "B2");
  EXPECT_EQ(L.GetValue("a"), "A2");
  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML("", R"(<string name="c">C</string>)"), "Three"));
  // A new load drops every key of the previous language; nothing is merged.
  EXPECT_EQ(L.GetValue("a"), "");
  EXPECT_EQ(L.Count(), 1);
}

TEST(Language, FileFormatEntriesAndRootAttributes) {
  TXMLLanguage L;
  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML(
      R"(NAME="Fran&amp;ccedil;ais &amp;amp; co" codepage="1252" LocaleID="1036" bidimode="RightToLeft")",
      R"(<string name="k1">plain</string>)"
      R"(<STRING name="k2">with <b>markup</b></STRING>)"
      R"(<other name="skipped">x</other>)"
      R"(<string name="k3"/>)"
      R"(<string name="k4"> </string>)"
      R"(<string name="k5"><![CDATA[<kept> & raw]]></string>)"
      R"(<string name="k1">duplicate</string>)"
      R"(<string name="&amp;amp;">entity key</string>)"
      R"(<string NAME="k7">attribute name is exact</string>)"
      R"(<string name="k8">line one
line two</string>)"), "Fr"));
  // Only elements named string, in any case, become entries. A text with child markup (k2) gives
  // "", whitespace-only and multi-line texts are kept as they are, and CDATA comes through raw.
  // Duplicates stay in order. The key "&amp;amp;" is decoded once to "&amp;". The attribute must
  // be spelled name exactly, so NAME leaves the key empty.
  EXPECT_THAT(Entries(L), ElementsAre(std::pair<std::string, std::string>{"k1", "plain"},
                                      std::pair<std::string, std::string>{"k2", ""},
                                      std::pair<std::string, std::string>{"k3", ""},
                                      std::pair<std::string, std::string>{"k4", " "},
                                      std::pair<std::string, std::string>{"k5", "<kept> & raw"},
                                      std::pair<std::string, std::string>{"k1", "duplicate"},
                                      std::pair<std::string, std::string>{"&amp;", "entity key"},
                                      std::pair<std::string, std::string>{"", "attribute name is exact"},
                                      std::pair<std::string, std::string>{"k8", "line one\nline two"}));
  EXPECT_EQ(L.CurrentLanguage(), "Fr");
  // The XML parse turns the attribute into "Fran&ccedil;ais &amp; co". One more pass decodes &amp;
  // to &, while &ccedil; stays as written.
  EXPECT_EQ(L.CurrentLanguageInThatLanguage(), "Fran&ccedil;ais & co");  // unescaped once more
  EXPECT_EQ(L.CodePage(), 1252);
  EXPECT_EQ(L.CurrentLocaleId(), 1036);
  EXPECT_TRUE(L.IsRightToLeft());
  EXPECT_EQ(L.CurrentFontCharset(), 0);
  // Indexes past Count() throw instead of returning an empty item.
  EXPECT_THROW(L.GetItem(9), std::out_of_range);

  // Root attribute names are matched in any case here (CodePage, BiDiMode). A non-numeric code
  // page reads as 0. Without a name attribute, the display name falls back to the language name
  // passed in.
  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML(R"(CodePage="x12" BiDiMode="LeftToRight")", ""), "Plain"));
  EXPECT_EQ(L.CurrentLanguageInThatLanguage(), "Plain");
  EXPECT_EQ(L.CodePage(), 0);
  EXPECT_EQ(L.CurrentLocaleId(), 0);
  EXPECT_FALSE(L.IsRightToLeft());
}

TEST(Language, GetLangStrIfReplacesKeysBetweenPercentSigns) {
  TXMLLanguage L;
  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML("",
      R"(<string name="cSYes">Yes</string>)"
      R"(<string name="cSFirst">1st %cSLater%</string>)"
      R"(<string name="cSLater">later</string>)"
      R"(<string name="cSBack">%cSYes% again</string>)"
      R"(<string name="cSPct">50%</string>)"), "T"));
  // Unlike GetValue, ReplaceKeys matches keys by exact case. Unknown keys and unclosed percent
  // signs are left as they stand.
  struct Case {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"Save %cSYes% now", "Save Yes now"},
      {"%cSyes%", "%cSyes%"},                  // exact case only
      {"%cSYes%%cSYes% %cSYes", "YesYes %cSYes"},
      {"%cSUnknown% stays", "%cSUnknown% stays"},
      {"100% sure", "100% sure"},              // a lone percent sign
      {"%", "%"},
      {"%%", "%%"},
      {"%cSFirst%", "1st later"},              // a text brought in is searched for later keys
      {"%cSBack%", "%cSYes% again"},           // but not for keys already done
      {"%cSPct% done", "50% done"},
      {"", ""},
  };
  // Trace of the third case: "%cSYes%%cSYes%" gives "YesYes". The trailing " %cSYes" has no
  // closing sign and is copied unchanged.
  for (const Case& C : Cases) EXPECT_EQ(L.ReplaceKeys(C.In), C.Out) << "input " << C.In;

  ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML("", R"(<string>pct</string>)"), "T"));
  // In "%%%" the first two signs form the empty key and become "pct", and the third sign is left
  // alone, giving "pct%".
  EXPECT_EQ(L.ReplaceKeys("a %% b %%% c"), "a pct b pct% c") << "the empty key matches \"%%\"";
}

// Texts that name later keys expand entry after entry; a hostile file could make a text grow
// exponentially. Beyond 16 levels or 1 MiB the text stays unexpanded.
TEST(Language, KeyChainsExpandWithinBounds) {
  // Keys k1..kN, each text naming the next key Copies times; the last is Tail.
  auto chain = [](int N, int Copies, const std::string& Tail) {
    // Example: chain(3, 2, "t") gives k1 = "%k2%%k2%", k2 = "%k3%%k3%" and k3 = "t", so %k1%
    // expands to "tttt".
    std::string Entries;
    for (int I = 1; I <= N; ++I) {
      std::string Value;
      for (int C = 0; C < Copies; ++C) Value += "%k" + std::to_string(I + 1) + "%";
      Entries += "<string name=\"k" + std::to_string(I) + "\">" + (I == N ? Tail : Value) + "</string>";
    }
    return Entries;
  };
  // A 1024-byte tail lets a few doublings reach the size limit quickly.
  const std::string KiB(1024, 'x');
  // Sizes traced: chain(16, 1, "end") gives "[end]", 5 bytes. chain(10, 2, KiB) doubles nine times
  // to 512 copies, which is 512 KiB plus the two brackets. chain(12, 2, KiB) reaches 2048 KiB,
  // over the 1 MiB bound. chain(17) is one level too deep.
  struct Case {
    const char* Why;
    std::string Entries;
    size_t ExpandedSize;  // 0: the text stays "[%k1%]"
  } Cases[] = {
      {"a chain of 16 texts is expanded", chain(16, 1, "end"), 5},
      {"a chain of 17 texts is too deep", chain(17, 1, "end"), 0},
      {"doubling to 512 KiB is expanded", chain(10, 2, KiB), (size_t{512} << 10) + 2},
      {"doubling to 2 MiB is too large", chain(12, 2, KiB), 0},
      {"doubling thirty times would need gigabytes", chain(31, 2, "x"), 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TXMLLanguage L;
    ASSERT_TRUE(L.LoadLanguageFromBuffer(LanguageXML("", C.Entries), "T"));
    // Wrapping the key in brackets checks that a refused expansion returns the whole input
    // unchanged, not a partly expanded text.
    const std::string Out = L.ReplaceKeys("[%k1%]");
    if (C.ExpandedSize == 0) {
      EXPECT_EQ(Out, "[%k1%]");
    } else {
      EXPECT_EQ(Out.size(), C.ExpandedSize);
      // No percent sign left means every level of the chain was replaced.
      EXPECT_EQ(Out.find('%'), std::string::npos);
    }
  }
}

TEST(Language, LoadLanguageKeepsTheCurrentLanguageWhenTheNewOneCannotBeLoaded) {
  ScratchHome Dir;
  Dir.Put("Good.xml", LanguageXML("name=\"Gut\"", R"(<string name="cSOK">Gut</string>)"));
  Dir.Put("Broken.xml", LanguageXML("", R"(<string name="cSOK">half)"));
  Dir.Put("Empty.xml", "");
  std::filesystem::create_directory(Dir.Path("Sub"));
  Dir.Put("Sub/Inner.xml", LanguageXML("", ""));
  Dir.Put(".Hidden.xml", LanguageXML("", ""));
  TXMLLanguage L;
  L.SetCustomLangFolder(Dir.Root());
  ASSERT_TRUE(L.LoadLanguage("Good"));
  EXPECT_EQ(L.CurrentLanguage(), "Good");
  EXPECT_EQ(L.CurrentLanguageInThatLanguage(), "Gut");
  // Each name must fail: a missing file, unterminated XML, an empty file, a path into a subfolder,
  // a path to the parent, a leading dot, an empty name, and a name that already carries the
  // extension. After each failure the previously loaded language must still answer lookups.
  for (const char* Name : {"Missing", "Broken", "Empty", "Sub/Inner", "../Good", ".Hidden", "", "Good.xml"}) {
    EXPECT_FALSE(L.LoadLanguage(Name)) << Name;
    EXPECT_EQ(L.CurrentLanguage(), "Good") << Name;
    EXPECT_EQ(L.GetValue("cSOK"), "Gut") << Name;
  }

  // LoadLanguageFromFile takes CurrentLanguage from the root's name attribute ("Gut"), whereas
  // LoadLanguage used the bare file name ("Good").
  EXPECT_TRUE(L.LoadLanguageFromFile(Dir.Path("Good.xml")));
  EXPECT_EQ(L.CurrentLanguage(), "Gut") << "the root's name, as the file gives it";
  EXPECT_FALSE(L.LoadLanguageFromFile(Dir.Path("Broken.xml")));
  EXPECT_EQ(L.GetValue("cSOK"), "Gut");
}

TEST(Language, LanguageListsSkipFilesThatDoNotParse) {
  ScratchHome Dir;
  Dir.Put("German.xml", LanguageXML(R"(Name="Deutsch")", ""));
  Dir.Put("English.xml", LanguageXML(R"(name="English")", ""));
  Dir.Put("Portuguese_Brazil.xml", LanguageXML("", ""));  // no name: the file name shows
  Dir.Put("Broken.xml", "<lang name=\"Kaputt\"><string></lang>");
  Dir.Put("notes.txt", "not a language");
  std::filesystem::create_directory(Dir.Path("Folder.xml"));
  // GetLanguagesList does not parse anything. It lists the stem of every regular file, the broken
  // file and notes.txt included, in byte order, so capitals sort first. The directory Folder.xml
  // is left out.
  EXPECT_THAT(GetLanguagesList(Dir.Root()),
              ElementsAre("Broken", "English", "German", "Portuguese_Brazil", "notes"));
  std::vector<std::pair<std::string, std::string>> Listed;
  // GetLanguagesListEx parses each file and drops those that fail (Broken, notes). It pairs the
  // file stem with the root name, read in any case and defaulting to the stem. A trailing slash on
  // the folder is accepted.
  for (const TStringWithValue& E : GetLanguagesListEx(Dir.Root() + "/")) Listed.emplace_back(E.DisplayName(), E.Value());
  EXPECT_THAT(Listed, ElementsAre(std::pair<std::string, std::string>{"English", "English"},
                                  std::pair<std::string, std::string>{"German", "Deutsch"},
                                  std::pair<std::string, std::string>{"Portuguese_Brazil", "Portuguese_Brazil"}));
  ScratchHome EmptyDir;
  // An empty folder and a folder that does not exist both give empty lists rather than errors.
  EXPECT_THAT(GetLanguagesListEx(EmptyDir.Root()), IsEmpty());
  EXPECT_THAT(GetLanguagesList(EmptyDir.Path("missing")), IsEmpty());
}

TEST(Language, LocaleTableGivesTheLanguageFileNames) {
  const std::map<std::string, std::string> Table{
      {"en", "English"},        {"uk", "Ukrainian"},          {"ru", "Russian"},
      {"nl", "Dutch"},          {"pl", "Polish"},             {"cs", "Czech"},
      {"fr", "French"},         {"el", "Greek"},              {"ja", "Japanese"},
      {"de", "German"},         {"es", "Spanish"},            {"it", "Italian"},
      {"pt", "Portuguese_Brazil"}, {"pt-PT", "Portuguese_Portugal"}, {"sv", "Swedish"},
      {"da", "Danish"},         {"fi", "Finish"},             {"zh-Hans", "Chinese_Simplified"},
      {"zh-Hant", "Chinese_Traditional"}, {"ko", "Korean"},   {"ar", "Arabic"},
      {"ca", "Catalonian"},     {"he", "Hebrew"},             {"hr", "Chroatian"},
      {"hu", "Hungarian"},      {"ro", "Romanian"},           {"sk", "Slovakian"},
      {"th", "Thai"},           {"tr", "Turkish"},            {"nb", "Norwegian"},
      // exact comparison; everything else is English
      {"pt-BR", "English"},     {"EN", "English"},            {"DE", "English"},
      {"zh", "English"},        {"zh-hans", "English"},       {"", "English"},
      {"de_DE", "English"},     {"xx", "English"},
  };
  // Codes must match the table exactly; a different case, an underscore form, or a region not
  // listed falls back to "English".
  for (const auto& [Code, Name] : Table) EXPECT_EQ(MacLocaleToLanguageName(Code), Name) << Code;
}

TEST(Language, EnvironmentLocalesMapToTableCodes) {
  struct Case {
    const char* Locale;
    const char* Code;
  } Cases[] = {
      {"pt_BR", "pt"},           {"pt_BR.UTF-8", "pt"},     {"pt_PT.UTF-8", "pt-PT"},
      {"pt", "pt"},              {"zh_CN.UTF-8", "zh-Hans"}, {"zh_SG", "zh-Hans"},
      {"zh_TW.UTF-8", "zh-Hant"}, {"zh_HK", "zh-Hant"},     {"zh_MO", "zh-Hant"},
      {"zh", "zh-Hans"},         {"de_DE.UTF-8@euro", "de"}, {"de_AT", "de"},
      {"en_US.UTF-8", "en"},     {"en", "en"},              {"EN_gb", "en"},
      {"nb_NO.UTF-8", "nb"},     {"no_NO", "nb"},           {"nn_NO", "nb"},
      {"sr_RS@latin", "sr"},     {"C", ""},                 {"C.UTF-8", ""},
      {"POSIX", ""},             {"", ""},
  };
  // Expected behaviour: text after '.' or '@' is dropped and the language part is lowercased. pt
  // stays pt unless the region is PT. zh picks Hant for TW, HK and MO, and Hans otherwise. no and
  // nn become nb. C and POSIX give "". Codes missing from the table, such as sr, pass through.
  for (const Case& C : Cases) EXPECT_EQ(LanguageCodeFromLocale(C.Locale), C.Code) << C.Locale;

  // Expected order of sources: a non-empty LC_ALL, then LC_MESSAGES, then LANG. The colon list in
  // LANGUAGE is used only when that locale is not C. In the list, empty and repeated entries are
  // dropped, and the locale's own code is appended if it is not already present (sv, nb, then en).
  struct EnvCase {
    std::map<std::string, std::string> Env;
    std::vector<std::string> Codes;
  } EnvCases[] = {
      {{}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "pt_BR.UTF-8"}}, {"pt"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "zh_TW:pt_PT:de"}}, {"zh-Hant", "pt-PT", "de"}},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "sv::nb_NO:sv"}}, {"sv", "nb", "en"}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr"}}, {}},  // LANGUAGE counts only with a real locale
      {{{"LC_ALL", "C"}, {"LANG", "de_DE"}, {"LANGUAGE", "fr"}}, {}},
      {{{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, {"ja"}},
  };
  for (const EnvCase& C : EnvCases) {
    // Returns null for names absent from the case's map, as getenv does for unset variables.
    auto GetEnv = [&C](const char* Name) -> const char* {
      auto It = C.Env.find(Name);
      return It == C.Env.end() ? nullptr : It->second.c_str();
    };
    EXPECT_EQ(PreferredLanguageCodes(GetEnv), C.Codes) << ::testing::PrintToString(C.Env);
  }
}

// Lookups on eight threads while the main thread switches languages: every lookup sees one
// whole language, never a mix or a freed text.
TEST(Language, LookupsFromEightThreadsDuringTwoHundredReloads) {
  ScratchHome Dir;
  constexpr int kKeys = 40;
  for (const char* Lang : {"One", "Two"}) {
    std::string Body;
    for (int K = 0; K < kKeys; ++K) {
      // The two files list the keys in opposite orders.
      int Key = std::string(Lang) == "One" ? K : kKeys - 1 - K;
      // Each text names its own key. Because replacement does not expand keys it has already done,
      // GetLangStrIf returns something like "[One-5 %cSKey5%]".
      Body += "<string name=\"cSKey" + std::to_string(Key) + "\">" + Lang + "-" + std::to_string(Key) +
              " %cSKey" + std::to_string(Key) + "%</string>";
    }
    Dir.Put(std::string(Lang) + ".xml", LanguageXML("name=\"" + std::string(Lang) + "\"", Body));
  }
  // InitializeLanguage loads through the shared XMLLanguage() object, so its folder must point at
  // the scratch files first.
  XMLLanguage().SetCustomLangFolder(Dir.Root());
  ASSERT_TRUE(InitializeLanguage("One"));

  std::atomic<bool> Stop{false};
  std::atomic<int> Bad{0};
  std::atomic<long> Lookups{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&, T] {
      for (int Round = 0; !Stop.load(); ++Round) {
        // 7 and 40 share no factor, so each thread cycles through all 40 keys; thread 0 visits 0,
        // 7, 14 and so on.
        int Key = (Round * 7 + T) % kKeys;
        std::string K = std::to_string(Key);
        std::string Text = GetLangStr("cSKey" + K);
        std::string Again = GetLangStr("cSKey" + K);  // the cached path
        // A text must be entirely one language's form; a half-swapped table or a freed string
        // would fail this check.
        if (Text != "One-" + K + " %cSKey" + K + "%" && Text != "Two-" + K + " %cSKey" + K + "%") ++Bad;
        if (Again.empty()) ++Bad;
        std::string Filled = GetLangStrIf("[%cSKey" + K + "%]");
        // Only the "-K " part is checked, because the language may switch between the calls.
        if (Filled.find("-" + K + " ") == std::string::npos) ++Bad;
        if (GetCurrentLanguage().empty()) ++Bad;
        ++Lookups;
      }
    });
  }
  while (Lookups.load() < 100) std::this_thread::yield();
  int Failed = 0;
  for (int Reload = 0; Reload < 200; ++Reload) {
    // Reload 0 loads Two and the last reload, 199, loads One, which is why "One" is expected at
    // the end.
    if (!InitializeLanguage(Reload % 2 ? "One" : "Two")) ++Failed;
  }
  while (Lookups.load() < 1000) std::this_thread::yield();
  Stop = true;
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failed, 0);
  EXPECT_EQ(Bad.load(), 0);
  EXPECT_EQ(GetCurrentLanguage(), "One");
  // Clearing the folder makes later tests that pass "" use the installed language folder.
  XMLLanguage().SetCustomLangFolder("");
}

// --- The shipped English texts ---

std::string EnglishFile() { return std::string(RW_SOURCE_DIR) + "/resources/Lang/English.xml"; }

// '+' counts as a key character because keys such as cSAutomatedAdd_first+more contain it.
bool IsKeyChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '+'; }

// Language keys in a source text: string literals that begin with "cS" (or "sS", the one key
// spelled so), and every literal passed straight to GetLangStr.
void CollectKeys(const std::string& Text, std::set<std::string>& Keys) {
  // Every quote starts a candidate, including the closing quote of the previous literal. The text
  // between two literals is therefore tested too, and counts only if it passes the same checks.
  for (size_t Quote = Text.find('"'); Quote != std::string::npos; Quote = Text.find('"', Quote + 1)) {
    size_t End = Text.find('"', Quote + 1);
    if (End == std::string::npos) break;
    std::string Literal = Text.substr(Quote + 1, End - Quote - 1);
    // Requiring more than two characters keeps a bare "cS" out, as the collector test expects.
    bool LooksLikeKey = Literal.size() > 2 && (Literal.rfind("cS", 0) == 0 || Literal.rfind("sS", 0) == 0) &&
                        std::all_of(Literal.begin(), Literal.end(), IsKeyChar);
    static const std::string Call = "GetLangStr(";
    // A literal directly preceded by GetLangStr( is collected whatever its spelling, such as
    // "plain".
    bool Looked = Quote >= Call.size() && Text.compare(Quote - Call.size(), Call.size(), Call) == 0;
    if (LooksLikeKey || Looked) Keys.insert(Literal);
  }
}

std::set<std::string> KeysUsedInSources() {
  std::set<std::string> Keys;
  // Walks src recursively and reads only regular .cpp, .h and .mm files. A file that cannot be
  // read counts as empty.
  for (const auto& E : std::filesystem::recursive_directory_iterator(std::string(RW_SOURCE_DIR) + "/src")) {
    std::string Ext = E.path().extension().string();
    if (!E.is_regular_file() || (Ext != ".cpp" && Ext != ".h" && Ext != ".mm")) continue;
    CollectKeys(ReadTextFile(E.path().string()).value_or(""), Keys);
  }
  return Keys;
}

// "%s" and "%d" placeholders of a text, in order.
std::string Placeholders(const std::string& Text) {
  std::string Found;
  // Example: "Got %d of %s, 50% off" gives "%d%s"; a percent sign followed by any other character
  // is ignored.
  for (size_t P = Text.find('%'); P != std::string::npos && P + 1 < Text.size(); P = Text.find('%', P + 1)) {
    if (Text[P + 1] == 's' || Text[P + 1] == 'd') Found += Text.substr(P, 2);
  }
  return Found;
}

TEST(EnglishTexts, KeyCollectorFindsLiteralsAndLookups) {
  std::set<std::string> Keys;
  // "not a key" has spaces and the bare "cS" is too short, so neither is collected.
  CollectKeys(R"(x = GetLangStr("cSOK"); y = Format(GetLangStr("sSOther"), {}); z = "cS"; )"
              R"(w = "not a key"; v = "cSAutomatedAdd_first+more"; u = GetLangStr("plain");)", Keys);
  EXPECT_EQ(Keys, (std::set<std::string>{"cSOK", "sSOther", "cSAutomatedAdd_first+more", "plain"}));
}

TEST(EnglishTexts, EveryKeyTheProgramLooksUpHasAText) {
  TXMLLanguage L;
  ASSERT_TRUE(L.LoadLanguageFromFile(EnglishFile()));
  EXPECT_EQ(L.CurrentLanguage(), "English");
  EXPECT_GT(L.Count(), 150);
  for (const std::string& Key : KeysUsedInSources()) {
    // GetValue ignores case, so a source key and its English entry need only match without regard
    // to case.
    EXPECT_NE(L.GetValue(Key), "") << "no English text for " << Key;
  }
}

TEST(EnglishTexts, TheInstalledLanguageFolderHoldsEnglish) {
  // The build copies the language files beside the executables, as an installation has them.
  EXPECT_THAT(GetLanguagesList(""), ::testing::Contains("English"));
  bool Listed = false;
  for (const TStringWithValue& E : GetLanguagesListEx("")) Listed |= E.DisplayName() == "English" && E.Value() == "English";
  EXPECT_TRUE(Listed);
  ASSERT_TRUE(InitializeLanguage("English"));
  EXPECT_EQ(GetCurrentLanguage(), "English");
  EXPECT_EQ(GetCurrentLanguageInThatLanguage(), "English");
  EXPECT_EQ(GetLangStr("cSbtnOK"), "OK");
  EXPECT_EQ(GetLangStrIf("[%cSbtnCancel%]"), "[Cancel]");
}

TEST(EnglishTexts, KeysAreUniqueAndPlaceholdersMatchTheCallers) {
  // Keys whose texts the program formats, with the placeholders in argument order.
  const std::map<std::string, std::string> Formatted{
      {"cSErrorURLNotValid", "%s"},        {"cSErrorMoveFailed", "%s"},
      {"cSFileNotFound", "%s"},            {"cSServiceName", "%s"},
      {"cSStatusPattern", "%s"},           {"cSInfoStatusPanelPattern", "%s%s%s"},
      {"cSAboutProduct", "%s%s"},          {"cSVersion", "%s"},
      {"cSAutomatedAdd_first+more", "%d"}, {"cSAutomatedAdd_next+more", "%d%d"},
      {"cSAutomatedAdd_small_total", "%d"}, {"cSAutomatedAdd_large_total", "%d%d"},
      {"cSErrorReadBatch", "%s%s"},        {"cSErrorSaveBatch", "%s%s"},
      {"cSErrorSettingsDamaged", "%s%s"},  {"cSErrorTempFileVanished", "%s"},
      {"cSErrorNoTempFile", "%s"},         {"cSErrorWrongDefaultList", "%s"},
      {"cSServerSettingRefused", "%s%s%s"}, {"cSErrorListNotKept", "%s%s"},
      {"cSErrorJournalSetAside", "%s"},    {"cSErrorNoAnswer", "%d"},
      {"cSErrorStalled", "%d"},            {"cSErrorTooSlow", "%d"},
      {"cSErrorConnection", "%s"},
  };
  TXMLLanguage L;
  ASSERT_TRUE(L.LoadLanguageFromFile(EnglishFile()));
  std::set<std::string> Seen;
  for (int I = 0; I < L.Count(); ++I) {
    TStringWithValue E = L.GetItem(I);
    // Keys are compared lowercased because lookup ignores case; two keys differing only in case
    // would make the later one unreachable.
    EXPECT_TRUE(Seen.insert(LowerCaseASCII(E.DisplayName())).second) << "duplicate key " << E.DisplayName();
    EXPECT_FALSE(E.Value().empty()) << E.DisplayName();
    std::string Found = Placeholders(E.Value());
    auto Want = Formatted.find(E.DisplayName());
    if (Want != Formatted.end()) {
      EXPECT_EQ(Found, Want->second) << E.DisplayName();
    } else {
      // Texts the program does not format must contain no percent sign at all, since nothing would
      // fill it in.
      EXPECT_EQ(E.Value().find('%'), std::string::npos) << E.DisplayName() << " is shown as it stands";
    }
  }
  // Each formatted key must also exist, so a key removed from the English file is caught here.
  for (const auto& [Key, Unused] : Formatted) EXPECT_NE(L.GetValue(Key), "") << Key;
}

}  // namespace
}  // namespace reelwink
