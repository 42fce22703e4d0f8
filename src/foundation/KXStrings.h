// Texts of the user interface. Every text the user sees is named by a key beginning "cS"
// and looked up in the XML language file of the current language (Resources/Lang/<name>.xml).
//
// Job threads look texts up while the main thread may load another language: the loaded
// language is an immutable table that a load replaces as a whole, so a lookup always sees
// one complete language.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KXTypes.h"

namespace reelwink {

class TXMLLanguage {
 public:
  TXMLLanguage();
  TXMLLanguage(const TXMLLanguage&) = delete;
  TXMLLanguage& operator=(const TXMLLanguage&) = delete;

  // Loads <language folder>/<aLanguage>.xml. A missing or unreadable file, or a name that is
  // not a plain file name, gives False and leaves the loaded language as it was.
  bool LoadLanguage(const std::string& aLanguage);
  // Loads the given file; the root's "name" becomes the current language.
  bool LoadLanguageFromFile(const std::string& Filename);
  // Loads a language from XML text held by the program, as LangName.
  bool LoadLanguageFromBuffer(std::string_view XMLText, const std::string& LangName);

  // The text of the first entry in file order whose key equals aName without regard to
  // ASCII case; the empty text when there is none.
  std::string GetValue(std::string_view aName) const;
  // Text with every "%" + key + "%" (exact case) replaced by that key's text, entry after
  // entry in file order. A chain of texts naming later keys deeper than 16 levels, or an
  // expansion beyond 1 MiB, leaves Text unexpanded.
  std::string ReplaceKeys(std::string Text) const;

  int Count() const;
  // The entry at Index (DisplayName = key, Value = text); index errors throw std::out_of_range.
  TStringWithValue GetItem(int Index) const;

  std::string CustomLangFolder() const;
  void SetCustomLangFolder(const std::string& Folder);
  std::string CurrentLanguage() const;
  std::string CurrentLanguageInThatLanguage() const;
  int CurrentFontCharset() const { return 0; }
  int CodePage() const;
  int CurrentLocaleId() const;
  bool IsRightToLeft() const;

 private:
  struct TTable;
  std::shared_ptr<const TTable> Snapshot() const;
  bool Load(const std::string& Source, bool FromFile, const std::string* LangName);

  // The lock guards only the swap of the table pointer and the custom folder; lookups work
  // on their own reference to the table. (libstdc++'s atomic shared_ptr hides its lock from
  // ThreadSanitizer, so a plain mutex is used.)
  mutable std::mutex FLock;
  std::shared_ptr<const TTable> FTable;
  std::string FCustomLangFolder;
};

// The program's one language object; it lives until the process ends.
TXMLLanguage& XMLLanguage();

bool InitializeLanguage(const std::string& Language);
std::string GetCurrentLanguage();
std::string GetCurrentLanguageInThatLanguage();
std::string GetLangStr(std::string_view Key);
std::string GetLangStrIf(std::string Text);

// Names without extension of the files in Folder (the language folder when empty).
std::vector<std::string> GetLanguagesList(const std::string& Folder);
// One entry per language file of Folder that parses: DisplayName = the file's base name,
// Value = the language's own name for itself. Files that do not parse are skipped.
std::vector<TStringWithValue> GetLanguagesListEx(const std::string& Folder);

// The language file name for a language code of the table ("pt-PT" -> "Portuguese_Portugal");
// every other code gives "English".
std::string MacLocaleToLanguageName(const std::string& Locale);

// The table code for a locale name of the environment ("pt_BR.UTF-8" -> "pt",
// "zh_TW" -> "zh-Hant"); empty for "C", "POSIX" and the empty text.
std::string LanguageCodeFromLocale(std::string_view Locale);

// The user's preferred language codes, most preferred first: the entries of LANGUAGE, then
// the locale of LC_ALL, LC_MESSAGES or LANG (the first that is set). GetEnv reads a variable
// and gives nullptr when it is not set.
std::vector<std::string> PreferredLanguageCodes(
    const std::function<const char*(const char*)>& GetEnv);

// The language file names of the user's preferred languages, most preferred first.
std::vector<std::string> GetPreferedLanguageList();

}  // namespace reelwink
