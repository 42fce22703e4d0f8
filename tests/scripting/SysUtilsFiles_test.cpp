// File-name, file and string routines of the script library, run through the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/rtl/WideString.h"
#include "scripting/ScriptCallContext.h"
#include "support/LibraryRunner.h"
#include "support/ScratchHome.h"

namespace reelwink::test {
namespace {

// '/' is the only delimiter. ExtractFilePath keeps the trailing slash; ExtractFileDir drops it
// except at the root. An extension counts only when its dot comes after the last slash, so
// '/x.y/z' has none while '.hidden' is wholly an extension. ChangeFileExt appends when there is no
// extension and removes it when given ''.
TEST(ScriptFileNames, PathTextRoutines) {
  // IsPathDelimiter and LastDelimiter use 1-based positions. Index 9 is past the end and gives
  // False. In '/a/b.c' the last '/' or '.' is the dot at position 5. ExtractRelativePath measures
  // from the base file's directory: /a/b/ to /a/d/e.txt is ../d/e.txt. AnsiCompareFileName is case
  // sensitive and puts 'a' after 'A'.
  ExpectEvals({
      {"string", "ExtractFilePath('/tmp/a/b.txt')", "/tmp/a/"},
      {"string", "ExtractFilePath('b.txt')", ""},
      {"string", "ExtractFileDir('/tmp/a/b.txt')", "/tmp/a"},
      {"string", "ExtractFileDir('/b.txt')", "/"},
      {"string", "ExtractFileName('/tmp/a/b.txt')", "b.txt"},
      {"string", "ExtractFileName('/tmp/a/')", ""},
      {"string", "ExtractFileExt('a.tar.gz')", ".gz"},
      {"string", "ExtractFileExt('/x.y/z')", ""},
      {"string", "ExtractFileExt('/x/.hidden')", ".hidden"},
      {"string", "ExtractFileDrive('/tmp/a')", ""},
      {"string", "ChangeFileExt('/d.x/a.txt', '.bak')", "/d.x/a.bak"},
      {"string", "ChangeFileExt('/d.x/a', '.bak')", "/d.x/a.bak"},
      {"string", "ChangeFileExt('a.txt', '')", "a"},
      {"string", "IncludeTrailingBackslash('/tmp')", "/tmp/"},
      {"string", "IncludeTrailingBackslash('/tmp/')", "/tmp/"},
      {"string", "ExcludeTrailingBackslash('/tmp/')", "/tmp"},
      {"string", "ExcludeTrailingBackslash('/tmp')", "/tmp"},
      {"Boolean", "IsPathDelimiter('a/b', 2)", "True"},
      {"Boolean", "IsPathDelimiter('a/b', 3)", "False"},
      {"Boolean", "IsPathDelimiter('a/b', 9)", "False"},
      {"Boolean", "IsDelimiter(',;', 'a;b', 2)", "True"},
      {"Integer", "LastDelimiter('/.', '/a/b.c')", "5"},
      {"Integer", "LastDelimiter('x', '/a/b.c')", "0"},
      {"string", "ExtractRelativePath('/a/b/c.txt', '/a/d/e.txt')", "../d/e.txt"},
      {"string", "ExtractRelativePath('/a/b/', '/a/b/c/e.txt')", "c/e.txt"},
      {"string", "ExtractShortPathName('/long name/x.txt')", "/long name/x.txt"},
      {"Int64", "DiskFree(0)", "-1"},
      {"Int64", "DiskSize(3)", "-1"},
      {"Integer", "AnsiCompareFileName('a', 'A')", "1"},
      {"string", "AnsiLowerCaseFileName('AB\xC3\x89')", "ab\xC3\xA9"},
  });
}

// SameText, CompareText, UpperCase and LowerCase fold only ASCII, so 'é' and 'É' differ. The Ansi
// forms fold every letter. CompareStr and CompareText return -1, 0 or 1 here. StringReplace
// without rfReplaceAll replaces only the first match, and an empty pattern leaves the text
// unchanged.
TEST(ScriptStrings, CaseComparisonAndEditing) {
  // WrapText breaks after a space or hyphen, never inside quoted text, and keeps existing line
  // feeds. The "byte" routines count UTF-16 units: in 'a' + surrogate pair + 'b', four units are
  // three characters, two characters take three units, character 3 starts at unit 4, and unit 3 is
  // the second half of the pair.
  ExpectEvals({
      // The library's UpperCase and LowerCase change a-z only; the Ansi forms every letter.
      {"string", "UpperCase('abc\xC3\xA9\xC3\xB6')", "ABC\xC3\xA9\xC3\xB6"},
      {"string", "LowerCase('ABC\xC3\x89')", "abc\xC3\x89"},
      {"string", "AnsiUpperCase('abc\xC3\xA9\xC3\xB6')", "ABC\xC3\x89\xC3\x96"},
      {"string", "AnsiLowerCase('\xC3\x89X')", "\xC3\xA9x"},
      {"Boolean", "SameText('Hello', 'hELLO')", "True"},
      {"Boolean", "SameText('\xC3\xA9', '\xC3\x89')", "False"},
      {"Boolean", "AnsiSameText('\xC3\xA9', '\xC3\x89')", "True"},
      {"Boolean", "AnsiSameStr('a', 'A')", "False"},
      {"Integer", "CompareStr('a', 'b')", "-1"},
      {"Integer", "CompareStr('abc', 'ab')", "1"},
      {"Integer", "CompareText('ABC', 'abd')", "-1"},
      {"Integer", "CompareText('B', 'a')", "1"},
      {"Integer", "AnsiCompareText('abc', 'ABC')", "0"},
      {"Integer", "AnsiStrIComp('Ab', 'aB')", "0"},
      {"Integer", "AnsiStrLComp('abcd', 'abxx', 2)", "0"},
      {"string", "AnsiStrUpper('\xC3\xA9t\xC3\xA9')", "\xC3\x89T\xC3\x89"},
      {"string", "AnsiLastChar('ab\xC3\xA9')", "\xC3\xA9"},
      {"string", "QuotedStr('it''s')", "'it''s'"},
      {"string", "AnsiQuotedStr('say \"x\"', '\"')", "\"say \"\"x\"\"\""},
      {"Boolean", "IsValidIdent('_a1')", "True"},
      {"Boolean", "IsValidIdent('1a')", "False"},
      {"Boolean", "IsValidIdent('a-b')", "False"},
      {"Integer", "AnsiPos('lo', 'hello')", "4"},
      {"Integer", "AnsiPos('', 'hello')", "0"},
      {"string", "StringReplace('aXbxc', 'x', '-', [rfReplaceAll, rfIgnoreCase])", "a-b-c"},
      {"string", "StringReplace('aXbxc', 'x', '-', [rfReplaceAll])", "aXb-c"},
      {"string", "StringReplace('axbxc', 'x', '', [])", "abxc"},
      {"string", "StringReplace('abc', '', '-', [rfReplaceAll])", "abc"},
      {"string", "WrapText('aaa bbb ccc', 5)", "aaa \nbbb \nccc"},
      {"string", "WrapText('short', 10)", "short"},
      {"string", "WrapText('one-two three', 5)", "one-\ntwo \nthree"},
      {"string", "WrapText('''a b c d'' ef', 3)", "'a b c d' \nef"},
      {"string", "WrapText('ab'#10'cd ef', 3)", "ab\ncd \nef"},
      {"Integer", "ByteToCharLen('a' + #$D83D#$DE00 + 'b', 4)", "3"},
      {"Integer", "CharToByteLen('a' + #$D83D#$DE00 + 'b', 2)", "3"},
      {"Integer", "CharToByteIndex('a' + #$D83D#$DE00 + 'b', 3)", "4"},
      {"Integer", "ByteToCharIndex('a' + #$D83D#$DE00 + 'b', 4)", "3"},
      {"Integer", "Ord(ByteType('a' + #$D83D#$DE00, 3))", "2"},
      {"Integer", "Ord(StrByteType('a\xC3\xA9', 1))", "1"},
      {"string", "LoadStr(1) + FmtLoadStr(2, [3])", ""},
  });
}

// Results come back as script strings, so the literal destinations set no size limit. StrCopy
// replaces 'xxxxx' entirely. StrLCat caps the total length at 4 and appends nothing when the
// destination already reaches it. StrMove copies 2 characters over the start. StrPos returns the
// text from the match on, or '' when there is none. StrUpper folds only ASCII.
TEST(ScriptStrings, PCharRoutinesWorkOnText) {
  ExpectEvals({
      {"Cardinal", "StrLen('abc')", "3"},
      {"string", "StrEnd('abc')", ""},
      {"string", "StrCopy('xxxxx', 'ab')", "ab"},
      {"string", "StrLCopy('', 'abcdef', 3)", "abc"},
      {"string", "StrPCopy('', 'h\xC3\xA9')", "h\xC3\xA9"},
      {"string", "StrPLCopy('', 'abcdef', 2)", "ab"},
      {"string", "StrCat('ab', 'cd')", "abcd"},
      {"string", "StrLCat('ab', 'cdef', 4)", "abcd"},
      {"string", "StrLCat('abcde', 'f', 4)", "abcde"},
      {"string", "StrMove('123456', 'ab', 2)", "ab3456"},
      {"Integer", "StrComp('a', 'b')", "-1"},
      {"Integer", "StrIComp('ABC', 'abc')", "0"},
      {"Integer", "StrLComp('abcX', 'abcY', 3)", "0"},
      {"Integer", "StrLIComp('ABcX', 'abCY', 3)", "0"},
      {"string", "StrPos('hello world', 'o w')", "o world"},
      {"string", "StrPos('hello', 'z')", ""},
      {"string", "AnsiStrPos('hello', 'll')", "llo"},
      {"string", "StrUpper('ab\xC3\xA9')", "AB\xC3\xA9"},
      {"string", "StrLower('AB')", "ab"},
  });
  // AnsiExtractQuotedStr reads the quoted token at P and turns each doubled quote into one. It
  // also moves P past the closing quote, so P then holds ' rest'.
  const char* src = R"(
    function F: string;
    var P: PChar;
    begin
      P := '''a''''b'' rest';
      Result := AnsiExtractQuotedStr(P, '''') + '|' + P;
    end;
    begin end.)";
  EXPECT_EQ(VarToUtf8(RunLibraryScript(src, "F").result), "a'b| rest");
}

// The routines that touch files work in the call's scratch folder only.
class ScriptFiles : public ::testing::Test {
 protected:
  // Runs F(Outside: string) with OUTSIDE, a path in a test folder beside the scratch folder.
  std::string run(const std::string& body, const std::string& outside = "") {
    // Result starts empty so that flags() can append one digit per check.
    const std::string src = "function F(const Outside: string): string; var S: string; begin Result := ''; " + body +
                            " end; begin end.";
    // The hook runs on every call. It points the scratch parent at this test's home root and seeds
    // f.txt with "data" in the new folder. The lambda captures by reference, so the fixture's
    // scratch field still holds that folder's path after run() returns.
    const ScriptOutcome o = RunLibraryScript(
        src, "F", {Variant(Utf8ToUtf16(outside))},
        [&](pascalscript::TPSExec& e) {
          ScriptCallContext& cx = ScriptCallContext::Of(e);
          cx.SetScratchParent(home.Root());
          scratch = cx.ScratchFolder();
          WriteTextFile(scratch + "/f.txt", "data");
        });
    return OutcomeText(o);
  }
  // Builds one if-statement per expression that appends '1' or '0', so the result reads left to
  // right in expression order.
  static std::string flags(std::initializer_list<const char*> exprs) {
    std::string s;
    for (const char* e : exprs) s += std::string("if ") + e + " then Result := Result + '1' else Result := Result + '0'; ";
    return s;
  }
  ScratchHome home;
  std::string scratch;
};

TEST_F(ScriptFiles, WorkInsideTheScratchFolder) {
  const std::string r = run("S := GetCurrentDir; " + flags({"ForceDirectories('a/b/c')", "DirectoryExists('a/b')", "FileExists('a/b')",
                                   "FileExists('f.txt')", "FileAge('f.txt') > 0", "CreateDir('d')", "CreateDir('d')",
                                   "RemoveDir('d')", "RemoveDir('a')", "RenameFile('f.txt', 'a/g.txt')",
                                   "FileExists('f.txt')", "SetCurrentDir('a')", "FileExists('g.txt')",
                                   "FileSearch('g.txt', '') = 'g.txt'", "FileSearch('c', 'b') = ''",
                                   "DeleteFile('g.txt')", "DeleteFile('g.txt')", "DeleteFile('b')"}) +
                            "ChDir('b'); MkDir('m'); Result := Result + ' ' + ExtractRelativePath(S + '/', GetCurrentDir) + "
                            "' ' + ExtractFileName(ExpandFileName('../x/./y.txt'));" +
                            "if DirectoryExists('m') then Result := Result + ' m'; RmDir('m'); "
                            "if not DirectoryExists('m') then Result := Result + ' gone';",
                            "");
  // Digit by digit, the 18 checks expect: 1, 1, 0 ('a/b' is a directory, not a file), 1, 1, 1, 0
  // ('d' already exists), 1, 0 ('a' is not empty), 1, 0 (the file was moved), 1, 1, 1, 1, 1, then
  // 0, 0 (the file is already gone, and 'b' is a directory). The tail shows the current directory
  // ends at a/b and that MkDir/RmDir act on it.
  EXPECT_EQ(r, "110111010101111100 a/b y.txt m gone");
}

TEST_F(ScriptFiles, PathsOutsideTheScratchFolderFailQuietly) {
  const std::string victim = home.Path("victim.txt");
  const std::string victimDir = home.Path("victimdir");
  ASSERT_TRUE(WriteTextFile(victim, "keep"));
  // Gives the script's RemoveDir and RmDir a real outside folder to fail against.
  std::filesystem::create_directory(victimDir);
  const std::string r = run(
      flags({"FileExists(Outside)", "FileAge(Outside) = -1", "DeleteFile(Outside)", "RenameFile('f.txt', Outside)",
             "RenameFile(Outside, 'mine.txt')", "DirectoryExists(ExtractFileDir(Outside))",
             "CreateDir(ExtractFilePath(Outside) + 'made')", "ForceDirectories('../../escape')",
             "SetCurrentDir('/')", "SetCurrentDir('..')", "FileExists('/etc/passwd')", "DirectoryExists('/tmp')",
             "FileSearch(ExtractFileName(Outside), ExtractFileDir(Outside)) = ''",
             "RemoveDir(ExtractFilePath(Outside) + 'victimdir')", "RemoveDir(GetCurrentDir)", "FileExists('f.txt')"}) +
          "S := GetCurrentDir; ChDir('/'); ChDir('..'); MkDir(ExtractFilePath(Outside) + 'mk'); "
          "RmDir(ExtractFilePath(Outside) + 'victimdir'); if GetCurrentDir = S then Result := Result + ' same';",
      victim);
  // Only FileAge(Outside) = -1, the empty FileSearch result and the in-scratch f.txt check give 1.
  // Each other check is refused, and ChDir, MkDir and RmDir outside do not stop the script or move
  // its directory, which ' same' shows.
  EXPECT_EQ(r, "0100000000001001 same");
  // Rechecks the disk from C++ to confirm that nothing outside the scratch folder was changed or
  // created.
  EXPECT_EQ(ReadTextFile(victim).value_or(""), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(victimDir));
  EXPECT_FALSE(std::filesystem::exists(home.Path("made")));
  EXPECT_FALSE(std::filesystem::exists(home.Path("mk")));
  EXPECT_FALSE(std::filesystem::exists(home.Path("escape")));
}

// Deep directories do not keep the scratch folder alive: it lies under the home root and is gone
// once run() returns.
TEST_F(ScriptFiles, TheScratchFolderEndsWithTheCall) {
  EXPECT_EQ(run("ForceDirectories('deep/er'); Result := 'made';"), "made");
  ASSERT_FALSE(scratch.empty());
  EXPECT_EQ(scratch.rfind(home.Root(), 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(scratch));
  // Each call has its own folder and its own current directory.
  const std::string first = scratch;
  // 'nope' does not exist, so SetCurrentDir fails. The name printed is then the directory the new
  // call started in.
  const std::string second = run("if SetCurrentDir('nope') then Result := 'moved' else Result := ExtractFileName(GetCurrentDir);");
  // That name matches the second call's scratch folder, so each call starts inside its own folder.
  EXPECT_EQ(second, std::filesystem::path(scratch).filename().string());
  EXPECT_NE(scratch, first);
}

}  // namespace
}  // namespace reelwink::test
