/*
 * Declares the SysUtils routines for scripts at compile time and binds each one by name to native
 * code at run time. kDeclarations holds the Pascal signatures in order, and its "=" markers stand
 * for the types and constants that SIRegister_SysUtils adds between them.
 * RIRegister_SysUtils_Routines binds the same names to capture-free lambdas. Script strings arrive
 * as UTF-16. PChar arguments go through the ScriptPChar helpers, which handle their text as UTF-8
 * bytes. Every routine that touches a file resolves its path through the call's ScriptCallContext,
 * and converting turns library Exceptions into script exceptions.
 */
#include "scripting/PScript_SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/rtl/StopSignal.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextSearch.h"
#include "platform/rtl/WideString.h"
#include "scripting/ScriptCallContext.h"
#include "scripting/ScriptPChar.h"

namespace reelwink {

using pascalscript::EPSException;
using pascalscript::TPSConstArray;
using pascalscript::TPSExec;
using pascalscript::TPSPascalCompiler;
using pascalscript::TPSRecord;
using pascalscript::TPSSet;
using std::string;
using std::u16string;

namespace {

// ----------------------------------------------------------------------- declarations
// In registration order; the entries that start with "=" are the types and constants that
// sit between the routines.
const char* const kDeclarations[] = {
    "=types",
    "Function AllocMem( Size : Cardinal) : Pointer",
    "Function UpperCase( const S : string) : string",
    "Function LowerCase( const S : string) : string",
    "Function CompareStr( const S1, S2 : string) : Integer",
    "Function CompareText( const S1, S2 : string) : Integer",
    "Function SameText( const S1, S2 : string) : Boolean",
    "Function AnsiUpperCase( const S : string) : string",
    "Function AnsiLowerCase( const S : string) : string",
    "Function AnsiCompareStr( const S1, S2 : string) : Integer",
    "Function AnsiSameStr( const S1, S2 : string) : Boolean",
    "Function AnsiCompareText( const S1, S2 : string) : Integer",
    "Function AnsiSameText( const S1, S2 : string) : Boolean",
    "Function AnsiStrComp( S1, S2 : PChar) : Integer",
    "Function AnsiStrIComp( S1, S2 : PChar) : Integer",
    "Function AnsiStrLComp( S1, S2 : PChar; MaxLen : Cardinal) : Integer",
    "Function AnsiStrLIComp( S1, S2 : PChar; MaxLen : Cardinal) : Integer",
    "Function AnsiStrLower( Str : PChar) : PChar",
    "Function AnsiStrUpper( Str : PChar) : PChar",
    "Function AnsiLastChar( const S : string) : PChar",
    "Function AnsiStrLastChar( P : PChar) : PChar",
    "Function QuotedStr( const S : string) : string",
    "Function AnsiQuotedStr( const S : string; Quote : Char) : string",
    "Function AnsiExtractQuotedStr( var Src : PChar; Quote : Char) : string",
    "Function IsValidIdent( const Ident : string) : Boolean",
    "Function IntToHex( Value : Integer; Digits : Integer) : string;",
    "Function StrToInt( const S : string) : Integer",
    "Function StrToIntDef( const S : string; Default : Integer) : Integer",
    "Function StrToInt64( const S : string) : Int64",
    "Function StrToInt64Def( const S : string; Default : Int64) : Int64",
    "Function LoadStr( Ident : Integer) : string",
    "Function FmtLoadStr( Ident : Integer; const Args : array of const) : string",
    "Function FileAge( const FileName : string) : Integer",
    "Function FileExists( const FileName : string) : Boolean",
    "Function DirectoryExists( const Directory : string) : Boolean",
    "Function ForceDirectories( Dir : string) : Boolean",
    "Function DeleteFile( const FileName : string) : Boolean",
    "Function RenameFile( const OldName, NewName : string) : Boolean",
    "Function ChangeFileExt( const FileName, Extension : string) : string",
    "Function ExtractFilePath( const FileName : string) : string",
    "Function ExtractFileDir( const FileName : string) : string",
    "Function ExtractFileDrive( const FileName : string) : string",
    "Function ExtractFileName( const FileName : string) : string",
    "Function ExtractFileExt( const FileName : string) : string",
    "Function ExpandFileName( const FileName : string) : string",
    "Function ExpandUNCFileName( const FileName : string) : string",
    "Function ExtractRelativePath( const BaseName, DestName : string) : string",
    "Function ExtractShortPathName( const FileName : string) : string",
    "Function FileSearch( const Name, DirList : string) : string",
    "Function DiskFree( Drive : Byte) : Int64",
    "Function DiskSize( Drive : Byte) : Int64",
    "Function FileDateToDateTime( FileDate : Integer) : TDateTime",
    "Function DateTimeToFileDate( DateTime : TDateTime) : Integer",
    "Function GetCurrentDir : string",
    "Function SetCurrentDir( const Dir : string) : Boolean",
    "Function CreateDir( const Dir : string) : Boolean",
    "Function RemoveDir( const Dir : string) : Boolean",
    "Function StrLen( Str : PChar) : Cardinal",
    "Function StrEnd( Str : PChar) : PChar",
    "Function StrMove( Dest : PChar; const Source : PChar; Count : Cardinal) : PChar",
    "Function StrCopy( Dest : PChar; const Source : PChar) : PChar",
    "Function StrECopy( Dest : PChar; const Source : PChar) : PChar",
    "Function StrLCopy( Dest : PChar; const Source : PChar; MaxLen : Cardinal) : PChar",
    "Function StrPCopy( Dest : PChar; const Source : string) : PChar",
    "Function StrPLCopy( Dest : PChar; const Source : string; MaxLen : Cardinal) : PChar",
    "Function StrCat( Dest : PChar; const Source : PChar) : PChar",
    "Function StrLCat( Dest : PChar; const Source : PChar; MaxLen : Cardinal) : PChar",
    "Function StrComp( const Str1, Str2 : PChar) : Integer",
    "Function StrIComp( const Str1, Str2 : PChar) : Integer",
    "Function StrLComp( const Str1, Str2 : PChar; MaxLen : Cardinal) : Integer",
    "Function StrLIComp( const Str1, Str2 : PChar; MaxLen : Cardinal) : Integer",
    "Function StrPos( const Str1, Str2 : PChar) : PChar",
    "Function StrUpper( Str : PChar) : PChar",
    "Function StrLower( Str : PChar) : PChar",
    "Function Format( const Format : string; const Args : array of const) : string;",
    "Function FloatToStr( Value : Extended) : string;",
    "Function CurrToStr( Value : Currency) : string",
    "Function StrToFloat( const S : string) : Extended;",
    "Function StrToCurr( const S : string) : Currency",
    "Function DateTimeToTimeStamp( DateTime : TDateTime) : TTimeStamp",
    "Function TimeStampToDateTime( const TimeStamp : TTimeStamp) : TDateTime",
    "Function TryEncodeDate( Year, Month, Day : Word; out Date : TDateTime) : Boolean",
    "Function TryEncodeTime( Hour, Min, Sec, MSec : Word; out Time : TDateTime) : Boolean",
    "Function EncodeDate( Year, Month, Day : Word) : TDateTime",
    "Function EncodeTime( Hour, Min, Sec, MSec : Word) : TDateTime",
    "Procedure DecodeDate( const DateTime : TDateTime; var Year, Month, Day : Word)",
    "Procedure DecodeTime( const DateTime : TDateTime; var Hour, Min, Sec, MSec : Word)",
    "Function DateTimeToUnix( D : TDateTime) : Int64",
    "Function UnixToDateTime( U : Int64) : TDateTime",
    "Function DayOfWeek( const DateTime : TDateTime) : Word",
    "Function Date : TDateTime",
    "Function Time : TDateTime",
    "Function Now : TDateTime",
    "Function IncMonth( const DateTime : TDateTime; NumberOfMonths : Integer) : TDateTime",
    "Procedure ReplaceTime( var DateTime : TDateTime; const NewTime : TDateTime)",
    "Procedure ReplaceDate( var DateTime : TDateTime; const NewDate : TDateTime)",
    "Function IsLeapYear( Year : Word) : Boolean",
    "Function DateToStr( const DateTime : TDateTime) : string;",
    "Function TimeToStr( const DateTime : TDateTime) : string;",
    "Function DateTimeToStr( const DateTime : TDateTime) : string;",
    "Function StrToDate( const S : string) : TDateTime;",
    "Function StrToTime( const S : string) : TDateTime;",
    "Function StrToDateTime( const S : string) : TDateTime;",
    "Function FormatDateTime( const Format : string; DateTime : TDateTime) : string;",
    "Procedure DateTimeToString( var Result : string; const Format : string; DateTime : TDateTime);",
    "=dateconsts",
    "Procedure Abort",
    "Procedure Beep",
    "Function ByteType( const S : string; Index : Integer) : TMbcsByteType",
    "Function StrByteType( Str : PChar; Index : Cardinal) : TMbcsByteType",
    "Function ByteToCharLen( const S : string; MaxLen : Integer) : Integer",
    "Function CharToByteLen( const S : string; MaxLen : Integer) : Integer",
    "Function ByteToCharIndex( const S : string; Index : Integer) : Integer",
    "Function CharToByteIndex( const S : string; Index : Integer) : Integer",
    "Function IsPathDelimiter( const S : string; Index : Integer) : Boolean",
    "Function IsDelimiter( const Delimiters, S : string; Index : Integer) : Boolean",
    "Function IncludeTrailingBackslash( const S : string) : string",
    "Function ExcludeTrailingBackslash( const S : string) : string",
    "Function LastDelimiter( const Delimiters, S : string) : Integer",
    "Function AnsiCompareFileName( const S1, S2 : string) : Integer",
    "Function AnsiLowerCaseFileName( const S : string) : string",
    "Function AnsiUpperCaseFileName( const S : string) : string",
    "Function AnsiPos( const Substr, S : string) : Integer",
    "Function AnsiStrPos( Str, SubStr : PChar) : PChar",
    "=replaceflags",
    "Function StringReplace( const S, OldPattern, NewPattern : string; Flags : TReplaceFlags) : string",
    "Function WrapText( const Line : string; MaxCol : Integer) : string;",
    "Function FindCmdLineSwitch( const Switch : string; const Chars : TSysCharSet; IgnoreCase : Boolean) : Boolean;",
    "Function TryStrToInt(const S: string; out Value: Integer): Boolean",
};

// ----------------------------------------------------------------------- helpers
ScriptCallContext& cx(TPSExec& e) { return ScriptCallContext::Of(e); }
// The call's own format settings. Format, the float and currency conversions and all the date text
// routines take them from here, so every one of them follows the same call-wide settings.
const TFormatSettings& fs(TPSExec& e) { return cx(e).FormatSettings; }

// Library errors reach the script as catchable exceptions with their message.
template <class F>
auto converting(F f) -> decltype(f()) {
  // Only the library's Exception type is caught; anything else passes through unchanged. Because
  // the return type is decltype(f()), the wrapper also takes void lambdas, as DecodeDate and
  // DecodeTime use it. The UTF-8 message is converted to UTF-16 for the script.
  try {
    return f();
  } catch (const Exception& ex) {
    throw EPSException(pascalscript::erException, Utf8ToUtf16(ex.Message()));
  }
}

// Compares unit by unit as unsigned values and returns the difference at the first mismatch,
// otherwise the difference of the lengths, each capped at limit. The unsigned cast makes UTF-8
// bytes from 0x80 up sort above ASCII instead of going negative. For example, "ab" vs "ac" gives
// 'b'-'c' = -1. "ab" vs "abc" gives -1, but with limit 2 it gives 0.
template <class S>
int32_t compareCodes(const S& a, const S& b, size_t limit = SIZE_MAX) {
  const size_t n = std::min({a.size(), b.size(), limit});
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<int32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(a[i]));
    const auto y = static_cast<int32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(b[i]));
    if (x != y) return x - y;
  }
  const size_t la = std::min(a.size(), limit), lb = std::min(b.size(), limit);
  return static_cast<int32_t>(la) - static_cast<int32_t>(lb);
}

// Lowers only ASCII A to Z. Every other byte, including those of multi-byte UTF-8 characters,
// stays as it is, so the byte length never changes.
string foldAZ(string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
// Upper-case counterpart of foldAZ, again limited to ASCII a to z.
string upperAZ(string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Both texts are cut to limit bytes before decoding, so MaxLen in the AnsiStrL* routines counts
// UTF-8 bytes, not characters. The comparison itself is the library's UTF-16 AnsiCompareStr or
// AnsiCompareText.
int32_t ansiCompareBytes(const string& a, const string& b, bool ignoreCase, size_t limit = SIZE_MAX) {
  const u16string x = Utf8ToUtf16(a.substr(0, std::min(limit, a.size())));
  const u16string y = Utf8ToUtf16(b.substr(0, std::min(limit, b.size())));
  return ignoreCase ? AnsiCompareText(x, y) : AnsiCompareStr(x, y);
}

// The last UTF-8 character of S.
string lastUtf8Char(const string& s) {
  // Empty input gives empty output. Otherwise the loop walks back over continuation bytes
  // (10xxxxxx) to the character's first byte. For example, "aé" is 61 C3 A9: i starts at 2 (A9),
  // steps to 1 (C3) and stops, giving "é".
  if (s.empty()) return {};
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(i);
}

// ---- file names ("/" is the only delimiter; there are no drives)
size_t lastOf(const u16string& s, std::u16string_view set) {
  // Returns the 1-based position of the last unit of s that appears in set, or 0 if none does. For
  // example, lastOf(u"a/b.c", u"./") finds '.' at index 3 and returns 4. Short sets use
  // find_last_of directly.
  if (set.size() <= 16) {
    const size_t p = s.find_last_of(set);
    return p == u16string::npos ? 0 : p + 1;  // 1-based, 0 for none
  }
  // A long set costs one pass over each string, not the product of their lengths.
  std::vector<bool> in(0x10000);
  // The table has one entry for each of the 65536 char16_t values, so any unit of s indexes it in
  // range.
  for (char16_t c : set) in[c] = true;
  for (size_t i = s.size(); i > 0; --i)
    if (in[s[i - 1]]) return i;  // 1-based, 0 for none
  return 0;
}

// Keeps everything up to and including the last '/'. For example, "a/b/c.txt" gives "a/b/", and a
// name with no slash gives "".
u16string extractFilePath(const u16string& f) { return f.substr(0, lastOf(f, u"/")); }
// The part after the last '/': "a/b/c.txt" gives "c.txt", and the whole string when there is no
// slash.
u16string extractFileName(const u16string& f) { return f.substr(lastOf(f, u"/")); }
// Like extractFilePath but drops the final slash, except when it is the first character or follows
// another slash. For example, "a/b/c" gives "a/b", "/c" keeps "/", and "a//c" keeps "a//".
u16string extractFileDir(const u16string& f) {
  size_t i = lastOf(f, u"/");
  if (i > 1 && f[i - 1] == u'/' && f[i - 2] != u'/') --i;
  return f.substr(0, i);
}
// Searching for '/' as well as '.' means a dot in a directory name is never taken as the
// extension: "d.x/f" gives "". For "f.tar.gz" the result is ".gz", with the dot included.
u16string extractFileExt(const u16string& f) {
  const size_t i = lastOf(f, u"./");
  return i > 0 && f[i - 1] == u'.' ? f.substr(i - 1) : u16string();
}
// Replaces the extension found as in extractFileExt, or appends when there is none. The new
// extension must carry its own dot: ("a.txt", ".md") gives "a.md", and ("a", ".md") gives "a.md".
u16string changeFileExt(const u16string& f, const u16string& ext) {
  const size_t i = lastOf(f, u"./");
  return (i > 0 && f[i - 1] == u'.' ? f.substr(0, i - 1) : f) + ext;
}

// An empty name stays empty. A relative name is joined to the call's current directory and then
// normalized by NormalizeAbsolutePath. An empty normal form becomes "/", and a trailing slash on
// the input is put back onto the result.
u16string expandFileName(TPSExec& e, const u16string& f) {
  if (f.empty()) return {};
  string p = Utf16ToUtf8(f);
  if (p[0] != '/') {
    string full = Utf16ToUtf8(cx(e).CurrentDir());
    full += '/';
    full += p;
    p = std::move(full);
  }
  string n = NormalizeAbsolutePath(p);
  if (n.empty()) n.assign(1, '/');
  if (f.back() == u'/' && n != "/") n += '/';
  return Utf8ToUtf16(n);
}

// Empty pieces are skipped, so leading, trailing and doubled slashes yield no parts. For example,
// "/a//b/" gives {"a", "b"}.
std::vector<u16string> dirParts(const u16string& path) {
  std::vector<u16string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'/', i);
    if (j == u16string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Both names are taken as file names: only their directory parts are compared. Each base part
// after the common prefix adds "../", then dest's remaining parts and its file name follow. For
// example, base "/w/a/x.txt" and dest "/w/b/c/y.txt" share {w}, giving "../b/c/y.txt". Because
// dirParts drops the leading slash, "/a/x" and "a/x" count as the same directory.
u16string extractRelativePath(const u16string& base, const u16string& dest) {
  const auto b = dirParts(extractFilePath(base));
  const auto d = dirParts(extractFilePath(dest));
  size_t k = 0;
  while (k < b.size() && k < d.size() && b[k] == d[k]) ++k;
  u16string r;
  for (size_t i = k; i < b.size(); ++i) r += u"../";
  for (size_t i = k; i < d.size(); ++i) r += d[i] + u"/";
  return r + extractFileName(dest);
}

// ---- files, all inside the scratch folder
bool resolve(TPSExec& e, const u16string& path, string& real) { return cx(e).ResolvePath(path, real); }

// Fails when the path does not resolve inside the scratch folder. lstat does not follow symbolic
// links, so a link is neither a regular file nor a directory for FileExists, DirectoryExists,
// FileAge or FileSearch.
bool statPath(TPSExec& e, const u16string& path, struct stat& st) {
  string real;
  return resolve(e, path, real) && lstat(real.c_str(), &st) == 0;
}

// Relies on the resolved path starting with the scratch folder's path. Levels at or above the root
// are never checked, and when the path is the root itself the loop does not run and the result is
// true. For example, with root "/s" and real path "/s/a/b", the loop visits "/s/a" and then
// "/s/a/b". An existing non-directory at any level gives false, and a missing level is created
// with MakeFolder.
bool forceDirectories(TPSExec& e, const u16string& dir) {
  string real;
  if (dir.empty() || !resolve(e, dir, real)) return false;
  const string& root = cx(e).ScratchFolder();
  // Create each level below the scratch folder in turn.
  size_t pos = root.size();
  while (pos < real.size()) {
    size_t next = real.find('/', pos + 1);
    if (next == string::npos) next = real.size();
    const string level = real.substr(0, next);
    struct stat st;
    if (lstat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
    } else if (!cx(e).MakeFolder(level)) {
      return false;
    }
    pos = next;
  }
  return true;
}

// The file date is Unix seconds, the unit FileAge returns, broken down in local time. A failed
// localtime_r gives 0. A failed encode leaves its part at 0. tm_sec can be 60 during a leap
// second, so it is clamped to 59.
TDateTime fileDateToDateTime(int32_t fileDate) {
  const time_t t = fileDate;
  tm lt{};
  if (!localtime_r(&t, &lt)) return 0;
  TDateTime d = 0, h = 0;
  TryEncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, d);
  TryEncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), 0, h);
  return d + h;
}

// The inverse of fileDateToDateTime. Milliseconds are dropped, and tm_isdst = -1 lets mktime
// decide daylight saving itself. mktime's error value and any time outside the 32-bit range both
// come out as -1. DecodeDate can throw, which the registration turns into a script error through
// converting.
int32_t dateTimeToFileDate(TDateTime d) {
  int y, m, day, h, n, s, ms;
  DecodeDate(d, y, m, day);
  DecodeTime(d, h, n, s, ms);
  tm lt{};
  lt.tm_year = y - 1900;
  lt.tm_mon = m - 1;
  lt.tm_mday = day;
  lt.tm_hour = h;
  lt.tm_min = n;
  lt.tm_sec = s;
  lt.tm_isdst = -1;
  const time_t t = mktime(&lt);
  return t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t);
}

// Tries the name as given first, then each entry of DirList split at ':' or ';', skipping empty
// entries and adding '/' where missing. For example, name "f" with list "a;b" tries "f", "a/f" and
// "b/f". The path returned is the script's own path, not the resolved one. Running to i <= size
// makes the final entry count, and i = size + 1 ends the loop.
u16string fileSearch(TPSExec& e, const u16string& name, const u16string& dirList) {
  struct stat st;
  if (statPath(e, name, st) && S_ISREG(st.st_mode)) return name;
  size_t i = 0;
  while (i <= dirList.size()) {
    size_t j = dirList.find_first_of(u":;", i);
    if (j == u16string::npos) j = dirList.size();
    u16string dir = dirList.substr(i, j - i);
    if (!dir.empty()) {
      if (dir.back() != u'/') dir += u'/';
      const u16string candidate = dir + name;
      if (statPath(e, candidate, st) && S_ISREG(st.st_mode)) return candidate;
    }
    i = j + 1;
  }
  return {};
}

// ---- text
u16string quoted(const u16string& s, char16_t q) {
  u16string r(1, q);
  for (char16_t c : s) {
    r += c;
    if (c == q) r += c;
  }
  return r + q;
}

// Works on bytes. When src does not start with quote, the result is empty and src is untouched. A
// doubled quote yields one quote, and the scan stops after the closing quote. src loses everything
// consumed: for "'a''b'c" the result is a'b and src becomes "c". An unterminated text takes the
// rest and leaves src empty.
u16string extractQuoted(string& src, char quote) {
  if (src.empty() || src[0] != quote) return {};
  string out;
  size_t i = 1;
  while (i < src.size()) {
    if (src[i] == quote) {
      if (i + 1 < src.size() && src[i + 1] == quote) {
        out += quote;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    out += src[i++];
  }
  src.erase(0, i);
  return Utf8ToUtf16(out);
}

// ASCII letters and '_' may start an identifier, and digits may follow. For example, "_a1" is
// valid while "1a" and "" are not.
bool isValidIdent(const u16string& s) {
  if (s.empty()) return false;
  auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
  if (!alpha(s[0])) return false;
  for (char16_t c : s)
    if (!alpha(c) && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

// UTF-16 high (lead) surrogates run from D800 to DBFF; the trail test below covers DC00 to DFFF.
bool isLead(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isTrail(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Characters (code points) in the first MAXLEN units of S.
int32_t unitsToChars(const u16string& s, int64_t maxLen) {
  // maxLen is clamped to 0..size. A trail unit counts only when it does not follow a lead, so a
  // surrogate pair counts once and a lone surrogate counts as one character. For example, in u"a"
  // + pair + u"b", maxLen 3 gives 2.
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(maxLen, 0, static_cast<int64_t>(s.size())));
  int32_t c = 0;
  for (size_t i = 0; i < n; ++i)
    if (!isTrail(s[i]) || i == 0 || !isLead(s[i - 1])) ++c;
  return c;
}

// Units taken by the first CHARS characters of S.
int32_t charsToUnits(const u16string& s, int64_t chars) {
  // Steps two units only over a real lead-trail pair. A count of zero or less gives 0, and a count
  // past the end stops at the string's size. In the same u"a" + pair + u"b" example, 2 characters
  // take 3 units.
  size_t i = 0;
  for (int64_t k = 0; k < chars && i < s.size(); ++k) i += (isLead(s[i]) && i + 1 < s.size() && isTrail(s[i + 1])) ? 2 : 1;
  return static_cast<int32_t>(i);
}

// Flag bit 0 is rfReplaceAll and bit 1 is rfIgnoreCase, in the TReplaceFlag order declared below.
// An empty pattern returns S unchanged. With ignore case, the search runs over upper-cased copies
// while text is copied from S, which only lines up because the lengths are checked to be equal.
u16string stringReplace(TPSExec& ex, const u16string& s, const u16string& from, const u16string& to, const TPSSet& flags) {
  if (from.empty()) return s;
  const bool all = flags.test(0), ignore = flags.test(1);
  std::u16string_view hay = s, needle = from;
  u16string upperS, upperFrom;
  if (ignore) {
    upperS = AnsiUpperCase(s);
    upperFrom = AnsiUpperCase(from);
    // Case mapping changed a length (rare letters): places in the mapped text are not places
    // in S, so fall back to an exact search.
    if (upperS.size() != s.size() || upperFrom.size() != from.size())
      return stringReplace(ex, s, from, to, all ? TPSSet(1) : TPSSet());
    hay = upperS;
    needle = upperFrom;
  }
  u16string r;
  // Matches never overlap and the inserted text is never searched again, because i moves past each
  // match. For example, "aXa" with "a" replaced by "bb" in replace-all mode gives "bbXbb".
  reelwink::TStopCheck check(64);
  size_t i = 0;
  for (size_t p; (p = reelwink::FindText(hay, needle, i)) != u16string::npos;) {
    r.append(s, i, p - i);
    r += to;
    i = p + from.size();
    // Without rfReplaceAll only the first match is replaced.
    if (!all) break;
    // Runs once per replacement, and only in replace-all mode.
    check.Step();
    // What the result will hold counts against the call's memory before it is all made.
    if (r.size() > s.size()) ex.ensure(static_cast<int64_t>(r.size() * 2));
  }
  // The text after the last match, or all of S when nothing matched.
  r.append(s, i);
  return r;
}

// Breaks LINE into lines of at most MAXCOL characters where it can: after a blank, a hyphen
// or a tab, never inside quotes; existing line breaks are kept. Positions count from 1.
u16string wrapText(const u16string& line, int32_t maxCol) {
  // Only the blank, the hyphen and the tab are break candidates. Line feeds are handled apart as
  // existing breaks.
  static const std::u16string_view breakChars = u" -\t";
  const auto len = static_cast<int64_t>(line.size());
  auto at = [&](int64_t p) { return line[static_cast<size_t>(p - 1)]; };
  auto isBreakChar = [](char16_t c) { return breakChars.find(c) != std::u16string_view::npos; };
  u16string result;
  // col is the column of the next character, pos the 1-based scan position, linePos the start of
  // the pending piece, and breakPos the last break candidate seen, or 0.
  int64_t col = 1, pos = 1, linePos = 1, breakPos = 0;
  char16_t quote = 0;
  bool existing = false;
  while (pos <= len) {
    const char16_t c = at(pos);
    // A line feed inside quotes is neither a break nor an existing break, so quoted text stays
    // together.
    if (c == u'\n') {
      if (!quote) {
        existing = true;
        breakPos = pos;
      }
    } else if (isBreakChar(c)) {
      if (!quote) breakPos = pos;
    } else if (c == u'\'' || c == u'"') {
      if (c == quote) quote = 0;
      else if (!quote) quote = c;
    }
    ++pos;
    ++col;
    // A piece is cut at an existing line feed, or once the column passes maxCol and there is a
    // candidate after the piece's start. A word longer than maxCol with no candidate is never
    // split. For example, "aa bb" with maxCol 3 reaches col 4 at pos 4, cuts "aa " (breakPos 3),
    // and ends as "aa \nbb".
    if (!quote && (existing || (col > maxCol && breakPos > linePos))) {
      // The characters already read past the break carry over into the new line's column count.
      col = pos - breakPos;
      result += line.substr(static_cast<size_t>(linePos - 1), static_cast<size_t>(breakPos - linePos + 1));
      // Blanks, hyphens, tabs and line feeds right after the break are passed over by the scan, so
      // none becomes the next break point. The next piece still starts right after the break
      // character. After a closing quote nothing is passed over.
      if (c != u'\'' && c != u'"')
        while (pos <= len && (isBreakChar(at(pos)) || at(pos) == u'\n')) ++pos;
      // An existing line feed already ends the piece, so a new one is added only for a chosen
      // break, and only when pos < len.
      if (!existing && pos < len) result += u'\n';
      linePos = ++breakPos;
      existing = false;
    }
  }
  // Appends what follows the last cut. The min keeps the start within the line.
  return result + line.substr(static_cast<size_t>(std::min(linePos - 1, len)));
}

// args[0] is skipped. An argument matches when its first character is in Chars (codes above 255
// cannot be in a set of Char) and everything after that character equals Switch. For example, with
// Chars ['-', '/'], the argument "-v" matches Switch "v".
bool findCmdLineSwitch(const u16string& sw, const TPSSet& chars, bool ignoreCase) {
  const auto& args = ScriptCallContext::CommandLine();
  for (size_t i = 1; i < args.size(); ++i) {
    const u16string& a = args[i];
    if (a.empty() || a[0] > 0xFF || !chars.test(a[0])) continue;
    const u16string rest = a.substr(1);
    if (ignoreCase ? AnsiCompareText(rest, sw) == 0 : rest == sw) return true;
  }
  return false;
}

// Where Sub first occurs in S: a pointer into S, or nil.
TPSPChar pcharPos(TPSExec& e, const TPSPChar& s, const TPSPChar& sub) {
  // An empty Sub gives nil, not the start of S. Otherwise the result is S advanced by the byte
  // offset of the first match.
  const string text = PCharText(e, s), what = PCharText(e, sub);
  const size_t p = what.empty() ? string::npos : reelwink::FindText(text, what);
  return p == string::npos ? TPSPChar{} : PCharAdvance(e, s, p);
}

// Field order Time, Date follows the TTimeStamp record declared in SIRegister_SysUtils.
TPSRecord timeStampRecord(const TTimeStamp& t) { return {Variant(t.Time), Variant(t.Date)}; }

// A record with fewer than two fields gives a default-constructed TTimeStamp.
TTimeStamp recordTimeStamp(const TPSRecord& r) {
  TTimeStamp t;
  if (r.size() >= 2) {
    t.Time = r[0].AsInt32();
    t.Date = r[1].AsInt32();
  }
  return t;
}

}  // namespace

// Walks the list in order, so each type is declared before the first routine that uses it:
// TTimeStamp before DateTimeToTimeStamp, and TReplaceFlags before StringReplace. A marker must
// match its whole string, or it would be declared as a function.
void SIRegister_SysUtils(TPSPascalCompiler& c) {
  for (const char* d : kDeclarations) {
    const std::string_view s = d;
    if (s == "=types") {
      c.AddTypeS("TSysCharSet", "set of Char");
      c.AddTypeS("TFileName", "string");
      c.AddTypeS("TTimeStamp", "record Time : Integer; Date : Integer; end");
      c.AddTypeS("TMbcsByteType", "( mbSingleByte, mbLeadByte, mbTrailByte )");
    } else if (s == "=dateconsts") {
      c.AddConstantN("MinDateTime", "TDateTime").SetExtended(-657434.0L);
      c.AddConstantN("MaxDateTime", "TDateTime").SetExtended(2958465.99999L);
    } else if (s == "=replaceflags") {
      c.AddTypeS("TReplaceFlag", "( rfReplaceAll, rfIgnoreCase )");
      c.AddTypeS("TReplaceFlags", "set of TReplaceFlag");
    } else {
      c.AddDelphiFunction(s);
    }
  }
}

// Every lambda captures nothing, so unary '+' turns it into a plain function pointer. The names
// must match those in kDeclarations. A leading TPSExec& parameter gives access to the call's
// context.
void RIRegister_SysUtils_Routines(TPSExec& ex) {
  using S = const u16string&;
  using P = const TPSPChar&;
  // The block comes from the call's checked heap, so it counts against the call's memory.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t size) { return cx(e).Heap().Alloc(size); }, "AllocMem");
  // UpperCase, LowerCase, CompareText and SameText change only ASCII letters; the Ansi* routines
  // use the library's full case mapping.
  ex.RegisterDelphiFunction(+[](S s) { return AsciiUpper(s); }, "UpperCase");
  ex.RegisterDelphiFunction(+[](S s) { return AsciiLower(s); }, "LowerCase");
  ex.RegisterDelphiFunction(+[](S a, S b) { return compareCodes(a, b); }, "CompareStr");
  // Both sides are lowered, then compared by code, so "ABC" vs "abd" gives 'c'-'d' = -1.
  ex.RegisterDelphiFunction(+[](S a, S b) { return compareCodes(AsciiLower(a), AsciiLower(b)); }, "CompareText");
  ex.RegisterDelphiFunction(+[](S a, S b) { return AsciiLower(a) == AsciiLower(b); }, "SameText");
  ex.RegisterDelphiFunction(+[](S s) { return AnsiUpperCase(s); }, "AnsiUpperCase");
  ex.RegisterDelphiFunction(+[](S s) { return AnsiLowerCase(s); }, "AnsiLowerCase");
  ex.RegisterDelphiFunction(+[](S a, S b) -> int32_t { return AnsiCompareStr(a, b); }, "AnsiCompareStr");
  ex.RegisterDelphiFunction(+[](S a, S b) { return AnsiCompareStr(a, b) == 0; }, "AnsiSameStr");
  ex.RegisterDelphiFunction(+[](S a, S b) -> int32_t { return AnsiCompareText(a, b); }, "AnsiCompareText");
  ex.RegisterDelphiFunction(+[](S a, S b) { return AnsiCompareText(a, b) == 0; }, "AnsiSameText");
  // The PChar texts are read from the call's memory as UTF-8, and MaxLen in the L variants counts
  // bytes.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b) { return ansiCompareBytes(PCharText(e, a), PCharText(e, b), false); }, "AnsiStrComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b) { return ansiCompareBytes(PCharText(e, a), PCharText(e, b), true); }, "AnsiStrIComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b, uint32_t n) {
    return ansiCompareBytes(PCharText(e, a), PCharText(e, b), false, n);
  }, "AnsiStrLComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b, uint32_t n) {
    return ansiCompareBytes(PCharText(e, a), PCharText(e, b), true, n);
  }, "AnsiStrLIComp");
  // In place; a letter whose other case takes more bytes must still fit the block.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) {
    return PCharStore(e, s, 0, Utf16ToUtf8(AnsiLowerCase(Utf8ToUtf16(PCharText(e, s)))));
  }, "AnsiStrLower");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) {
    return PCharStore(e, s, 0, Utf16ToUtf8(AnsiUpperCase(Utf8ToUtf16(PCharText(e, s)))));
  }, "AnsiStrUpper");
  // An empty S gives an empty text.
  ex.RegisterDelphiFunction(+[](S s) { return lastUtf8Char(Utf16ToUtf8(s)); }, "AnsiLastChar");
  // The pointer moves by the bytes before the last character. For example, "aé" (3 bytes) advances
  // by 3 - 2 = 1. Empty text gives nil.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) {
    const string t = PCharText(e, s);
    return t.empty() ? TPSPChar{} : PCharAdvance(e, s, t.size() - lastUtf8Char(t).size());
  }, "AnsiStrLastChar");
  ex.RegisterDelphiFunction(+[](S s) { return quoted(s, u'\''); }, "QuotedStr");
  // The char goes through uint8_t so a byte from 0x80 becomes U+0080..U+00FF instead of
  // sign-extending.
  ex.RegisterDelphiFunction(+[](S s, char q) { return quoted(s, static_cast<uint8_t>(q)); }, "AnsiQuotedStr");
  // Src moves past the quoted part, in memory as in a text.
  ex.RegisterDelphiFunction(+[](TPSExec& e, TPSPChar& src, char q) {
    // When Src does not start with Quote, nothing is consumed and Src stays where it was.
    const string whole = PCharText(e, src);
    string rest = whole;
    const u16string r = extractQuoted(rest, q);
    src = PCharAdvance(e, src, whole.size() - rest.size());
    return r;
  }, "AnsiExtractQuotedStr");
  ex.RegisterDelphiFunction(+[](S s) { return isValidIdent(s); }, "IsValidIdent");
  // A negative value is shown as its 32-bit two's complement, so -1 becomes FFFFFFFF.
  ex.RegisterDelphiFunction(+[](int32_t v, int32_t digits) { return IntToHex(static_cast<uint32_t>(v), digits); }, "IntToHex");
  ex.RegisterDelphiFunction(+[](S s) { return converting([&] { return StrToInt(s); }); }, "StrToInt");
  // The text is parsed as 64-bit and then range-checked, so "3000000000" gives Default instead of
  // wrapping around.
  ex.RegisterDelphiFunction(+[](S s, int32_t def) {
    int64_t v;
    return TextToInt64(s, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : def;
  }, "StrToIntDef");
  ex.RegisterDelphiFunction(+[](S s) { return converting([&] { return StrToInt64(s); }); }, "StrToInt64");
  // Any text TextToInt64 rejects gives Default, with no script error.
  ex.RegisterDelphiFunction(+[](S s, int64_t def) {
    int64_t v;
    return TextToInt64(s, v) ? v : def;
  }, "StrToInt64Def");
  // The program has no string resources.
  ex.RegisterDelphiFunction(+[](int32_t) { return u16string(); }, "LoadStr");
  ex.RegisterDelphiFunction(+[](int32_t, const TPSConstArray&) { return u16string(); }, "FmtLoadStr");
  // Modification time in Unix seconds, the unit FileDateToDateTime takes. A missing or non-regular
  // file, or a time outside the 32-bit range, gives -1.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) -> int32_t {
    struct stat st;
    if (!statPath(e, f, st) || !S_ISREG(st.st_mode) || st.st_mtime > INT32_MAX || st.st_mtime < INT32_MIN) return -1;
    return static_cast<int32_t>(st.st_mtime);
  }, "FileAge");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) {
    struct stat st;
    return statPath(e, f, st) && S_ISREG(st.st_mode);
  }, "FileExists");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) {
    struct stat st;
    return statPath(e, f, st) && S_ISDIR(st.st_mode);
  }, "DirectoryExists");
  ex.RegisterDelphiFunction(+[](TPSExec& e, u16string d) { return forceDirectories(e, d); }, "ForceDirectories");
  // Refuses directories. A symbolic link is removed itself, since lstat and unlink do not follow
  // it.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) {
    string real;
    struct stat st;
    return resolve(e, f, real) && lstat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(real.c_str()) == 0;
  }, "DeleteFile");
  // Both names must resolve. The scratch folder itself can never be the source, and MayMove has
  // the last say before rename.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S a, S b) {
    string ra, rb;
    return resolve(e, a, ra) && resolve(e, b, rb) && ra != cx(e).ScratchFolder() && cx(e).MayMove(ra, rb) &&
           rename(ra.c_str(), rb.c_str()) == 0;
  }, "RenameFile");
  ex.RegisterDelphiFunction(+[](S f, S ext) { return changeFileExt(f, ext); }, "ChangeFileExt");
  ex.RegisterDelphiFunction(+[](S f) { return extractFilePath(f); }, "ExtractFilePath");
  ex.RegisterDelphiFunction(+[](S f) { return extractFileDir(f); }, "ExtractFileDir");
  // There are no drives, so the result is always empty.
  ex.RegisterDelphiFunction(+[](S) { return u16string(); }, "ExtractFileDrive");
  ex.RegisterDelphiFunction(+[](S f) { return extractFileName(f); }, "ExtractFileName");
  ex.RegisterDelphiFunction(+[](S f) { return extractFileExt(f); }, "ExtractFileExt");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) { return expandFileName(e, f); }, "ExpandFileName");
  // There are no UNC names, so the result is the same as ExpandFileName.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f) { return expandFileName(e, f); }, "ExpandUNCFileName");
  ex.RegisterDelphiFunction(+[](S b, S d) { return extractRelativePath(b, d); }, "ExtractRelativePath");
  // There are no short names, and the call's disk is not the user's business.
  ex.RegisterDelphiFunction(+[](S f) { return f; }, "ExtractShortPathName");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S n, S l) { return fileSearch(e, n, l); }, "FileSearch");
  ex.RegisterDelphiFunction(+[](uint8_t) -> int64_t { return -1; }, "DiskFree");
  ex.RegisterDelphiFunction(+[](uint8_t) -> int64_t { return -1; }, "DiskSize");
  ex.RegisterDelphiFunction(+[](int32_t d) { return fileDateToDateTime(d); }, "FileDateToDateTime");
  // A date the library cannot decode raises a script error; a time outside 32 bits gives -1.
  ex.RegisterDelphiFunction(+[](double d) { return converting([&] { return dateTimeToFileDate(d); }); }, "DateTimeToFileDate");
  ex.RegisterDelphiFunction(+[](TPSExec& e) { return cx(e).CurrentDir(); }, "GetCurrentDir");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S d) { return cx(e).SetCurrentDir(d); }, "SetCurrentDir");
  // One folder through the call context's MakeFolder, the same call ForceDirectories makes for
  // each level.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S d) {
    string real;
    return resolve(e, d, real) && cx(e).MakeFolder(real);
  }, "CreateDir");
  // The scratch folder itself is refused; rmdir removes only an empty directory.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S d) {
    string real;
    return resolve(e, d, real) && real != cx(e).ScratchFolder() && rmdir(real.c_str()) == 0;
  }, "RemoveDir");
  // PChar routines read and write the call's memory where their PChar has an address
  // (ScriptPChar.h); on a text of its own they give the text the destination would hold.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) { return static_cast<uint32_t>(PCharText(e, s).size()); }, "StrLen");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) { return PCharAdvance(e, s, PCharText(e, s).size()); }, "StrEnd");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s, uint32_t n) { return PCharStore(e, d, 0, PCharBytes(e, s, n), false); }, "StrMove");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s) { return PCharStore(e, d, 0, PCharText(e, s)); }, "StrCopy");
  // Returns the destination advanced past the copied text, where its terminator lies.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s) {
    const string t = PCharText(e, s);
    return PCharAdvance(e, PCharStore(e, d, 0, t), t.size());
  }, "StrECopy");
  // MaxLen counts bytes of the source text.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s, uint32_t n) { return PCharStore(e, d, 0, PCharText(e, s).substr(0, n)); }, "StrLCopy");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, S s) { return PCharStore(e, d, 0, Utf16ToUtf8(s)); }, "StrPCopy");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, S s, uint32_t n) { return PCharStore(e, d, 0, Utf16ToUtf8(s).substr(0, n)); }, "StrPLCopy");
  // The source is stored at the destination's current length, just over its terminator.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s) { return PCharStore(e, d, PCharText(e, d).size(), PCharText(e, s)); }, "StrCat");
  // MaxLen bounds the whole text, the destination's part included.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P d, P s, uint32_t n) {
    // For example, a destination "abc" with MaxLen 5 takes 2 source bytes, while MaxLen 3 or less
    // appends nothing.
    const size_t len = PCharText(e, d).size();
    return PCharStore(e, d, len, PCharText(e, s).substr(0, n > len ? n - len : 0));
  }, "StrLCat");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b) { return compareCodes(PCharText(e, a), PCharText(e, b)); }, "StrComp");
  // Only ASCII letters are folded, so bytes of other letters compare as they are.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b) { return compareCodes(foldAZ(PCharText(e, a)), foldAZ(PCharText(e, b))); }, "StrIComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b, uint32_t n) { return compareCodes(PCharText(e, a), PCharText(e, b), n); }, "StrLComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b, uint32_t n) {
    return compareCodes(foldAZ(PCharText(e, a)), foldAZ(PCharText(e, b)), n);
  }, "StrLIComp");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P a, P b) { return pcharPos(e, a, b); }, "StrPos");
  // StrUpper and StrLower work in place and change ASCII letters only, so the byte length stays
  // the same.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) { return PCharStore(e, s, 0, upperAZ(PCharText(e, s))); }, "StrUpper");
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s) { return PCharStore(e, s, 0, foldAZ(PCharText(e, s))); }, "StrLower");
  // The call's format settings apply, and a bad format or argument becomes a script exception.
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f, const TPSConstArray& args) {
    return converting([&] { return Format(f, args, fs(e)); });
  }, "Format");
  ex.RegisterDelphiFunction(+[](TPSExec& e, double v) { return FloatToStr(v, fs(e)); }, "FloatToStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e, double v) { return CurrToStr(v, fs(e)); }, "CurrToStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s) { return converting([&] { return StrToFloat(s, fs(e)); }); }, "StrToFloat");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s) { return converting([&] { return StrToCurr(s, fs(e)); }); }, "StrToCurr");
  // The timestamp goes back to the script as the two-field record built by timeStampRecord.
  ex.RegisterDelphiFunction(+[](double d) {
    return converting([&] { return timeStampRecord(DateTimeToTimeStamp(d)); });
  }, "DateTimeToTimeStamp");
  ex.RegisterDelphiFunction(+[](const TPSRecord& r) {
    return converting([&] { return TimeStampToDateTime(recordTimeStamp(r)); });
  }, "TimeStampToDateTime");
  ex.RegisterDelphiFunction(+[](uint16_t y, uint16_t m, uint16_t d, double& out) { return TryEncodeDate(y, m, d, out); }, "TryEncodeDate");
  ex.RegisterDelphiFunction(+[](uint16_t h, uint16_t n, uint16_t s, uint16_t ms, double& out) {
    return TryEncodeTime(h, n, s, ms, out);
  }, "TryEncodeTime");
  ex.RegisterDelphiFunction(+[](uint16_t y, uint16_t m, uint16_t d) { return converting([&] { return EncodeDate(y, m, d); }); }, "EncodeDate");
  ex.RegisterDelphiFunction(+[](uint16_t h, uint16_t n, uint16_t s, uint16_t ms) {
    return converting([&] { return EncodeTime(h, n, s, ms); });
  }, "EncodeTime");
  // Library ints are narrowed to Word for the var parameters.
  ex.RegisterDelphiFunction(+[](double dt, uint16_t& y, uint16_t& m, uint16_t& d) {
    int a, b, c;
    converting([&] { DecodeDate(dt, a, b, c); });
    y = static_cast<uint16_t>(a);
    m = static_cast<uint16_t>(b);
    d = static_cast<uint16_t>(c);
  }, "DecodeDate");
  ex.RegisterDelphiFunction(+[](double dt, uint16_t& h, uint16_t& n, uint16_t& s, uint16_t& ms) {
    int a, b, c, d;
    converting([&] { DecodeTime(dt, a, b, c, d); });
    h = static_cast<uint16_t>(a);
    n = static_cast<uint16_t>(b);
    s = static_cast<uint16_t>(c);
    ms = static_cast<uint16_t>(d);
  }, "DecodeTime");
  ex.RegisterDelphiFunction(+[](double d) { return converting([&] { return DateTimeToUnix(d); }); }, "DateTimeToUnix");
  ex.RegisterDelphiFunction(+[](int64_t u) { return UnixToDateTime(u); }, "UnixToDateTime");
  // The library's weekday number is narrowed to Word.
  ex.RegisterDelphiFunction(+[](double d) { return converting([&] { return static_cast<uint16_t>(DayOfWeek(d)); }); }, "DayOfWeek");
  ex.RegisterDelphiFunction(+[]() { return Date(); }, "Date");
  ex.RegisterDelphiFunction(+[]() { return Time(); }, "Time");
  ex.RegisterDelphiFunction(+[]() { return Now(); }, "Now");
  ex.RegisterDelphiFunction(+[](double d, int32_t n) { return converting([&] { return IncMonth(d, n); }); }, "IncMonth");
  // The var argument is overwritten with the combined value; ReplaceDate below does the same.
  ex.RegisterDelphiFunction(+[](double& d, double t) { d = ReplaceTime(d, t); }, "ReplaceTime");
  ex.RegisterDelphiFunction(+[](double& d, double nd) { d = ReplaceDate(d, nd); }, "ReplaceDate");
  ex.RegisterDelphiFunction(+[](uint16_t y) { return IsLeapYear(y); }, "IsLeapYear");
  ex.RegisterDelphiFunction(+[](TPSExec& e, double d) { return converting([&] { return DateToStr(d, fs(e)); }); }, "DateToStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e, double d) { return converting([&] { return TimeToStr(d, fs(e)); }); }, "TimeToStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e, double d) { return converting([&] { return DateTimeToStr(d, fs(e)); }); }, "DateTimeToStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s) { return converting([&] { return StrToDate(s, fs(e)); }); }, "StrToDate");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s) { return converting([&] { return StrToTime(s, fs(e)); }); }, "StrToTime");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s) { return converting([&] { return StrToDateTime(s, fs(e)); }); }, "StrToDateTime");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S f, double d) {
    return converting([&] { return FormatDateTime(f, d, fs(e)); });
  }, "FormatDateTime");
  // Same as FormatDateTime, with the text written into the var parameter.
  ex.RegisterDelphiFunction(+[](TPSExec& e, u16string& r, S f, double d) {
    r = converting([&] { return FormatDateTime(f, d, fs(e)); });
  }, "DateTimeToString");
  // Raises a catchable script exception with a fixed message.
  ex.RegisterDelphiFunction(+[]() { throw EPSException(pascalscript::erException, u"Operation aborted"); }, "Abort");
  ex.RegisterDelphiFunction(+[]() {}, "Beep");
  // Positions are UTF-16 units, 1-based: a lead surrogate reports mbLeadByte (1), a trail
  // mbTrailByte (2), anything else mbSingleByte (0). An index out of range also gives 0. The
  // numbers follow the TMbcsByteType order declared above.
  ex.RegisterDelphiFunction(+[](S s, int32_t i) -> int32_t {
    if (i < 1 || static_cast<size_t>(i) > s.size()) return 0;
    const char16_t c = s[static_cast<size_t>(i) - 1];
    return isLead(c) ? 1 : isTrail(c) ? 2 : 0;
  }, "ByteType");
  // A 0-based byte index into the UTF-8 text. For example, "é" is C3 A9: index 0 gives mbLeadByte
  // and index 1 gives mbTrailByte. An index past the end gives mbSingleByte.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P p, uint32_t i) -> int32_t {
    const string s = PCharText(e, p);
    if (i >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i]);
    return b >= 0xC0 ? 1 : b >= 0x80 ? 2 : 0;
  }, "StrByteType");
  // Here "bytes" are UTF-16 units and characters are code points.
  ex.RegisterDelphiFunction(+[](S s, int32_t n) { return unitsToChars(s, n); }, "ByteToCharLen");
  ex.RegisterDelphiFunction(+[](S s, int32_t n) { return charsToUnits(s, n); }, "CharToByteLen");
  // Counts the characters in units 1..i, so the trail of a pair gives the same answer as its lead.
  // For example, in u"a" + pair, i = 2 and i = 3 both give 2.
  ex.RegisterDelphiFunction(+[](S s, int32_t i) -> int32_t {
    if (i < 1 || static_cast<size_t>(i) > s.size()) return 0;
    return unitsToChars(s, i);
  }, "ByteToCharIndex");
  // The unit where character i starts. For example, in u"a" + pair + u"b", i = 3 gives
  // charsToUnits(2) + 1 = 4. An index outside 1..character count gives 0.
  ex.RegisterDelphiFunction(+[](S s, int32_t i) -> int32_t {
    if (i < 1 || i > unitsToChars(s, static_cast<int64_t>(s.size()))) return 0;
    return charsToUnits(s, i - 1) + 1;
  }, "CharToByteIndex");
  // '/' is the only path delimiter.
  ex.RegisterDelphiFunction(+[](S s, int32_t i) { return i >= 1 && static_cast<size_t>(i) <= s.size() && s[static_cast<size_t>(i) - 1] == u'/'; }, "IsPathDelimiter");
  ex.RegisterDelphiFunction(+[](S delims, S s, int32_t i) {
    return i >= 1 && static_cast<size_t>(i) <= s.size() && delims.find(s[static_cast<size_t>(i) - 1]) != u16string::npos;
  }, "IsDelimiter");
  // The trailing delimiter is '/'. An empty S gives "/".
  ex.RegisterDelphiFunction(+[](S s) { return !s.empty() && s.back() == u'/' ? s : s + u"/"; }, "IncludeTrailingBackslash");
  ex.RegisterDelphiFunction(+[](S s) { return !s.empty() && s.back() == u'/' ? s.substr(0, s.size() - 1) : s; }, "ExcludeTrailingBackslash");
  // 1-based, and 0 when no delimiter occurs. A set longer than 16 units takes lastOf's table path.
  ex.RegisterDelphiFunction(+[](S delims, S s) { return static_cast<int32_t>(lastOf(s, delims)); }, "LastDelimiter");
  // File names on this platform tell letter case apart.
  ex.RegisterDelphiFunction(+[](S a, S b) -> int32_t { return AnsiCompareStr(a, b); }, "AnsiCompareFileName");
  ex.RegisterDelphiFunction(+[](S s) { return AnsiLowerCase(s); }, "AnsiLowerCaseFileName");
  ex.RegisterDelphiFunction(+[](S s) { return AnsiUpperCase(s); }, "AnsiUpperCaseFileName");
  // 1-based, and 0 for no match or an empty Substr.
  ex.RegisterDelphiFunction(+[](S sub, S s) -> int32_t {
    const size_t p = sub.empty() ? u16string::npos : reelwink::FindText(s, sub);
    return p == u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
  }, "AnsiPos");
  // Same search as StrPos; the result points into S or is nil.
  ex.RegisterDelphiFunction(+[](TPSExec& e, P s, P sub) { return pcharPos(e, s, sub); }, "AnsiStrPos");
  ex.RegisterDelphiFunction(+[](TPSExec& e, S s, S a, S b, const TPSSet& f) { return stringReplace(e, s, a, b, f); }, "StringReplace");
  ex.RegisterDelphiFunction(+[](S s, int32_t maxCol) { return wrapText(s, maxCol); }, "WrapText");
  ex.RegisterDelphiFunction(+[](S sw, const TPSSet& chars, bool ic) { return findCmdLineSwitch(sw, chars, ic); }, "FindCmdLineSwitch");
  // On failure Value is left unchanged. Out-of-range text such as "3000000000" fails instead of
  // wrapping.
  ex.RegisterDelphiFunction(+[](S s, int32_t& v) {
    int64_t x;
    if (!TextToInt64(s, x) || x < INT32_MIN || x > INT32_MAX) return false;
    v = static_cast<int32_t>(x);
    return true;
  }, "TryStrToInt");
}

}  // namespace reelwink
