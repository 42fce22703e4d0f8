// The script host: compiling a catalogue's script against the whole library, and calling its
// functions the way site actions do (text arguments, any thread, failures as False).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/HostScripts.h"
#include "support/LibraryRunner.h"
#include "support/ScratchHome.h"
#include "foundation/Debug.h"
#include "platform/rtl/WideString.h"
#include "scripting/PascalScript.h"
#include "scripting/ScriptCallContext.h"

namespace reelwink {
namespace {

using hosttest::Fixture;
using hosttest::SiteCalls;

// The fixture is compiled once, on first use, and later calls reuse the same byte code. C++ makes
// the initialisation of this static local run only once, even under threads.
const std::string& SiteByteCode() {
  static const std::string byteCode = CompileScript(std::string_view(Fixture("host_site_lib.pas")));
  return byteCode;
}

const std::string& GuardByteCode() {
  static const std::string byteCode = CompileScript(std::string_view(Fixture("host_guard.pas")));
  return byteCode;
}

// Wraps each argument as a text Variant, the form site actions pass.
TVariantArray TextArgs(const std::vector<std::string>& args) {
  TVariantArray r;
  for (const std::string& a : args) r.push_back(Variant::FromUtf8(a));
  return r;
}

// Turns DebugMode on for one scope and puts the previous value back when the scope ends, so other
// tests see the setting they expect.
struct DebugOn {
  bool old = DebugMode.exchange(true);
  ~DebugOn() { DebugMode = old; }
};

// Compiles SOURCE with debug output on; gives the byte code and the debug lines written.
std::string CompileCapturing(const std::string& source, std::vector<std::string>& lines, std::string* message = nullptr) {
  DebugOn on;
  // Captures stdout, so the debug lines the compiler writes can be counted and compared.
  testing::internal::CaptureStdout();
  std::string byteCode = CompileScript(std::string_view(source), message);
  const std::string out = testing::internal::GetCapturedStdout();
  lines.clear();
  // Splits the capture on '\n'. A trailing newline adds no empty line, because the loop stops once
  // start reaches the end: "a\nb\n" gives just "a" and "b".
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return byteCode;
}

// Decodes the site byte code once into a program that later tests share, including the threaded
// one.
const std::shared_ptr<const TScriptProgram>& SiteProgram() {
  static const std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(SiteByteCode());
  return program;
}

// Both ways give the same answers: from the byte code (decoded per call) and from the program
// a catalogue decodes once.
TEST(ScriptHost, SiteFunctionsGiveTheirResultOrFailWithAnUnassignedResult) {
  ASSERT_FALSE(SiteByteCode().empty());
  ASSERT_TRUE(SiteProgram());
  // The false pass runs each call from byte code, decoded every time; the true pass runs it from
  // the shared program. Both must give the same answers.
  for (bool shared : {false, true}) {
    for (const hosttest::SiteCall& c : SiteCalls()) {
      SCOPED_TRACE(std::string(shared ? "program " : "byte code ") + c.function + (c.args.empty() ? "" : "(" + c.args[0] + ", ...)"));
      // The result is pre-filled, so the test can check that a failed call clears it instead of
      // leaving old data.
      Variant result = Variant::FromUtf8("left over from before");
      std::string why;
      const bool ok = shared ? ExecPascalCompiledScript(SiteProgram(), c.function, TextArgs(c.args), result, nullptr, &why)
                             : ExecPascalCompiledScript(SiteByteCode(), c.function, TextArgs(c.args), result, nullptr, &why);
      EXPECT_EQ(ok, c.ok) << why;
      if (ok && c.ok) {
        EXPECT_EQ(VarToUtf8(result), c.result);
      }
      if (!ok) {
        // A failed call must leave the result empty and give a reason.
        EXPECT_TRUE(result.isEmpty());
        EXPECT_FALSE(why.empty());
      }
    }
  }
}

TEST(ScriptHost, ResultsKeepTheirTypeAndAProcedureGivesNull) {
  Variant r;
  // "twice", "Shout" and "NOTHING" differ in case from the script's names, so these calls show
  // that function lookup ignores case. The text "21" is converted to a number, and the result
  // stays an Integer (42), not text.
  ASSERT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "twice", {Variant::FromUtf8("21")}, r));
  EXPECT_EQ(r.type(), VarType::Integer);
  EXPECT_EQ(r.AsInt64(), 42);

  ASSERT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "Shout", {Variant::FromUtf8("a")}, r));
  EXPECT_TRUE(r.isText());

  // A procedure returns nothing, which comes back as Null; VarToStr turns Null into an empty
  // string.
  ASSERT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "NOTHING", {}, r));
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(VarToStr(r), u"");
}

TEST(ScriptHost, EveryCallStartsWithFreshGlobalsAndTheMainBlockNeverRuns) {
  Variant r;
  // Nothing sets a global, SafeDouble counts calls in one and appends to another.
  ASSERT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "Nothing", {}, r));
  for (int i = 0; i < 3; ++i) {
    // If globals carried over from one call to the next, the counter would give #2 and #3. Every
    // call reporting "42#1" shows that globals start again at zero.
    ASSERT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "SafeDouble", {Variant::FromUtf8("21")}, r));
    EXPECT_EQ(VarToUtf8(r), "42#1");
  }
}

TEST(ScriptHost, AUsesClauseDoesNotCompileAndLeavesOneDebugLine) {
  std::vector<std::string> lines;
  std::string message;
  const std::string byteCode =
      CompileCapturing("uses SysUtils;\nfunction F: string; begin Result := 'x'; end;\nbegin end.", lines, &message);
  EXPECT_TRUE(byteCode.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], message);
  EXPECT_EQ(lines[0].rfind("[Error] (1:", 0), 0u) << lines[0];

  Variant r;
  // Empty byte code cannot run, and the failed call leaves the result empty.
  EXPECT_FALSE(ExecPascalCompiledScript(byteCode, "F", {}, r));
  EXPECT_TRUE(r.isEmpty());
}

TEST(ScriptHost, ScriptsThatDoNotCompileGiveNoByteCodeAndOneDebugLine) {
  // Each source fails for a different reason, including an empty source and one with no main
  // block. Each must write exactly one "[Error] (" line.
  const char* const sources[] = {
      "uses System;\nbegin end.",
      "function F: string; function G: string; begin end; begin end;\nbegin end.",
      "function F(A: Integer = 1): Integer; begin Result := A; end;\nbegin end.",
      "procedure P; var L: TStringList; begin L := TStringList.Create; L.Count := 3; end;\nbegin end.",
      "procedure P; var L: TStringList; begin L := TStringList.Create; L.CustomSort(nil); end;\nbegin end.",
      "procedure Foo; begin end;\nprocedure FOO; begin end;\nbegin end.",
      "function F: string; begin Result := 'x'; end;",
      "const A: array[0..1] of string = ('a', 'b');\nbegin end.",
      "function F: string; begin Result := NoSuchRoutine(1); end;\nbegin end.",
      "function F: Integer; begin Result := 'text'; end;\nbegin end.",
      "",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    std::vector<std::string> lines;
    EXPECT_TRUE(CompileCapturing(source, lines).empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[Error] (", 0), 0u) << lines[0];
  }
}

TEST(ScriptHost, CompilingWritesNothingWithoutDebugModeAndTakesSixteenBitText) {
  // With DebugMode off, even a failed compile writes nothing to stdout.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(CompileScript(std::string_view("begin")).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A UTF-16 source keeps non-ASCII text through to the result: é and 中 come back unchanged.
  const std::string byteCode =
      CompileScript(std::u16string_view(u"function F: string; begin Result := '\u00e9\u4e2d'; end; begin end."));
  Variant r;
  ASSERT_TRUE(ExecPascalCompiledScript(byteCode, "F", {}, r));
  EXPECT_EQ(r.AsString(), u"\u00e9\u4e2d");
}

TEST(ScriptHost, MissingOrBrokenByteCodeMakesEveryCallFail) {
  const std::string& good = SiteByteCode();
  // Empty input, plain text, truncated byte code and zero bytes must all be rejected.
  const std::string broken[] = {
      "", "not byte code at all", good.substr(0, good.size() / 2), good.substr(0, 8), std::string(64, '\0'),
  };
  for (const std::string& byteCode : broken) {
    Variant r = Variant::FromUtf8("x");
    std::string why;
    EXPECT_FALSE(ExecPascalCompiledScript(byteCode, "DecodeSig", {Variant::FromUtf8("ABCDEFGHIJ")}, r, nullptr, &why));
    EXPECT_TRUE(r.isEmpty());
    EXPECT_FALSE(why.empty());
    std::string loadWhy;
    // Loading on its own fails with a reason and gives a null program; running that null program
    // must also fail and clear the result.
    const std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(byteCode, &loadWhy);
    EXPECT_FALSE(program);
    EXPECT_FALSE(loadWhy.empty());
    r = Variant::FromUtf8("x");
    EXPECT_FALSE(ExecPascalCompiledScript(program, "DecodeSig", {Variant::FromUtf8("ABCDEFGHIJ")}, r));
    EXPECT_TRUE(r.isEmpty());
  }
}

// These routines have no meaning on this platform. ExtractShortPathName gives the path back
// unchanged, and DiskFree and DiskSize give -1.
TEST(ScriptHost, RoutinesWithoutAPlatformMeaningStillLoadAndRun) {
  const std::string byteCode = CompileScript(std::string_view(
      "function F(S: string): string;\n"
      "begin Result := ExtractShortPathName(S) + '|' + IntToStr(DiskFree(0)) + '|' + IntToStr(DiskSize(3)); end;\n"
      "begin end."));
  Variant r;
  ASSERT_TRUE(ExecPascalCompiledScript(byteCode, "F", {Variant::FromUtf8("/a b/c.txt")}, r));
  EXPECT_EQ(VarToUtf8(r), "/a b/c.txt|-1|-1");
}

TEST(ScriptHost, RunawayScriptsEndAsFailedCalls) {
  ASSERT_FALSE(GuardByteCode().empty());
  Variant r;
  // A recursion depth of 100 is within limits, and the call returns 100.
  ASSERT_TRUE(ExecPascalCompiledScript(GuardByteCode(), "Deep", {Variant::FromUtf8("100")}, r));
  EXPECT_EQ(r.AsInt64(), 100);

  std::string why;
  TScriptLimit limit = TScriptLimit::None;
  // A depth of 1000000 exceeds the nesting limit. The limit out-parameter names the cause, and the
  // reason text contains "stopped".
  EXPECT_FALSE(ExecPascalCompiledScript(GuardByteCode(), "Deep", {Variant::FromUtf8("1000000")}, r, nullptr, &why, &limit));
  EXPECT_EQ(limit, TScriptLimit::Nesting);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_NE(why.find("stopped"), std::string::npos) << why;

  // A digit count is a length: an absurd one is refused as the memory limit would refuse it.
  for (const char* fn : {"HugeHex", "HugeBin"}) {
    EXPECT_FALSE(ExecPascalCompiledScript(GuardByteCode(), fn, {Variant::FromUtf8("2147483647")}, r, nullptr, &why)) << fn;
    EXPECT_NE(why.find("stopped"), std::string::npos) << why;
    // A small digit count runs normally; with 3, both functions give "001".
    ASSERT_TRUE(ExecPascalCompiledScript(GuardByteCode(), fn, {Variant::FromUtf8("3")}, r)) << fn;
    EXPECT_EQ(VarToUtf8(r), "001");
  }
}

TEST(ScriptHost, FilesOfACallStayInItsScratchFolderWhichGoesWithTheCall) {
  // ScratchHome gives the call a temporary home, so its scratch folder can be found under
  // home.Root().
  test::ScratchHome home;
  Variant r;
  ASSERT_TRUE(ExecPascalCompiledScript(GuardByteCode(), "SaveLines", {Variant::FromUtf8("a\nb")}, r));
  const std::string text = VarToUtf8(r);
  // SaveLines returns "<saved path>|<line count>". Splitting at the last '|' copes with a path
  // that itself contains '|'.
  const size_t bar = text.rfind('|');
  ASSERT_NE(bar, std::string::npos) << text;
  EXPECT_EQ(text.substr(bar + 1), "2");
  const std::string saved = text.substr(0, bar);
  EXPECT_EQ(saved.rfind(home.Root() + "/", 0), 0u) << saved;
  // The saved file's folder must be gone once the call returns.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(saved).parent_path())) << saved;

  const std::string outside = home.Path("keep.txt");
  ASSERT_TRUE(test::WriteTextFile(outside, "keep"));
  // Zap on a file outside the call's folder must answer "refused" and leave the file on disk.
  ASSERT_TRUE(ExecPascalCompiledScript(GuardByteCode(), "Zap", {Variant::FromUtf8(outside)}, r));
  EXPECT_EQ(VarToUtf8(r), "refused");
  EXPECT_TRUE(std::filesystem::exists(outside));
}

// What a call holds is bounded: objects count against its 256 MiB like strings do, and its
// scratch folder holds at most 256 MiB. Past either, the call stops and says so; freeing and
// deleting give the room back.
TEST(ScriptHost, ObjectsAndScratchFilesCountAgainstTheCallsLimits) {
  // Each function pushes one resource: objects never freed, objects kept alive in a list, objects
  // freed at once, file bytes, many files, and bytes written and then deleted.
  static const char* const kSource = R"(
function ObjectsNeverFreed(N: string): string;
var I: Integer; L: TStringList;
begin
  for I := 1 to StrToInt(N) do L := TStringList.Create;
  Result := 'ok';
end;

function ObjectsFreed(N: string): string;
var I: Integer; L: TStringList;
begin
  for I := 1 to StrToInt(N) do begin L := TStringList.Create; L.Free; end;
  Result := 'ok';
end;

function ObjectsInAList(N: string): string;
var I: Integer; Keep: TList;
begin
  Keep := TList.Create;
  for I := 1 to StrToInt(N) do Keep.Add(_Pointer(TStringList.Create));
  Result := 'ok';
end;

function WriteMiB(N: string): string;
var I: Integer; F: TFileStream; P: Pointer;
begin
  GetMem(P, 1048576);
  F := TFileStream.Create('big.bin', fmCreate);
  for I := 1 to StrToInt(N) do F.WriteBuffer(P, 1048576);
  F.Free;
  Result := 'ok';
end;

function SaveMiBFiles(N: string): string;
var I: Integer; L: TStringList; S: string;
begin
  S := 'x';
  while Length(S) < 1048576 do S := S + S;
  L := TStringList.Create;
  L.Add(S);
  for I := 1 to StrToInt(N) do L.SaveToFile('f' + IntToStr(I) + '.txt');
  Result := 'ok';
end;

function WriteAndDelete(N: string): string;
var I, J: Integer; F: TFileStream; P: Pointer;
begin
  GetMem(P, 1048576);
  for I := 1 to StrToInt(N) do begin
    F := TFileStream.Create('round.bin', fmCreate);
    for J := 1 to 100 do F.WriteBuffer(P, 1048576);
    F.Free;
    DeleteFile('round.bin');
  end;
  Result := 'ok';
end;

begin
end.
)";
  test::ScratchHome home;
  std::string message;
  const std::string byteCode = CompileScript(std::string_view(kSource), &message);
  ASSERT_FALSE(byteCode.empty()) << message;
  struct Case {
    const char* why;
    const char* function;
    const char* argument;
    bool ok;
    TScriptLimit limit;
  } cases[] = {
      {"two million lists never freed", "ObjectsNeverFreed", "2000000", false, TScriptLimit::Memory},
      {"two million lists kept in a list", "ObjectsInAList", "2000000", false, TScriptLimit::Memory},
      {"two million lists freed as they go", "ObjectsFreed", "2000000", true, TScriptLimit::None},
      {"300 MiB written into one file", "WriteMiB", "300", false, TScriptLimit::Files},
      {"300 files of 1 MiB saved", "SaveMiBFiles", "300", false, TScriptLimit::Files},
      {"100 MiB written into one file", "WriteMiB", "100", true, TScriptLimit::None},
      {"400 MiB written, but never more than 100 MiB kept", "WriteAndDelete", "4", true, TScriptLimit::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Variant r;
    std::string why;
    // The limit starts as Time, so a passing call must overwrite it with None rather than leave it
    // alone.
    TScriptLimit limit = TScriptLimit::Time;
    EXPECT_EQ(ExecPascalCompiledScript(byteCode, c.function, {Variant::FromUtf8(c.argument)}, r, nullptr, &why,
                                       &limit),
              c.ok)
        << why;
    EXPECT_EQ(limit, c.limit) << why;
    // A stopped call must leave no partial result.
    EXPECT_EQ(VarToUtf8(r), c.ok ? "ok" : "");
  }
  // Every call's scratch folder went with it.
  std::vector<std::string> left;
  // Any regular file still under a folder whose path contains "/script-" would be a scratch folder
  // that outlived its call.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.Root()))
    if (e.is_regular_file() && e.path().string().find("/script-") != std::string::npos) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Folders and empty files take room too: a call that makes them without end stops when they
// count 256 MiB at 4 KiB each, as a call over its limits, and its folder goes with it.
TEST(ScriptHost, FoldersAndEmptyFilesMadeWithoutEndStopTheCall) {
  // Both loops never end on their own. At 4 KiB per entry, 256 MiB is 65536 folders or files,
  // which is where the call should stop.
  static const char* const kSource = R"(
function FoldersInALoop(S: string): string;
var I: Integer;
begin
  I := 0;
  while True do begin CreateDir(S + IntToStr(I)); I := I + 1; end;
end;
function EmptyFilesInALoop(S: string): string;
var I: Integer; F: TFileStream;
begin
  I := 0;
  while True do begin F := TFileStream.Create(S + IntToStr(I), fmCreate); F.Free; I := I + 1; end;
end;
begin
end.
)";
  // This ScratchHome is set up on ManyFilesBase(), the base the test helpers give for making many
  // entries.
  test::ScratchHome home(test::ManyFilesBase());
  std::string message;
  const std::string byteCode = CompileScript(std::string_view(kSource), &message);
  ASSERT_FALSE(byteCode.empty()) << message;
  for (const char* function : {"FoldersInALoop", "EmptyFilesInALoop"}) {
    SCOPED_TRACE(function);
    Variant r;
    std::string why;
    TScriptLimit limit = TScriptLimit::None;
    EXPECT_FALSE(ExecPascalCompiledScript(byteCode, function, {Variant::FromUtf8("x")}, r, nullptr, &why, &limit));
    EXPECT_EQ(limit, TScriptLimit::Files);
    // The exact text is checked, because this is the message a caller sees.
    EXPECT_EQ(why, "the call was stopped: script's files hold more than 256 MiB");
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.Root()))
    if (e.path().filename().string().starts_with(ScriptCallContext::kScratchFolderPrefix)) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(ScriptHost, ACancelFlagStopsARunningCall) {
  std::atomic<bool> cancel{false};
  // Sets the flag after 50 ms, while Spin is still running on this thread.
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  Variant r;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = ExecPascalCompiledScript(GuardByteCode(), "Spin", {Variant::FromUtf8("x")}, r, &cancel, &why);
  aborter.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_NE(why.find("stopped"), std::string::npos) << why;
  // The 60-second bound is loose on purpose; it only shows the flag stopped the call instead of
  // letting it run on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // Set before the call: the call does not run; clear: it runs as usual.
  EXPECT_FALSE(ExecPascalCompiledScript(SiteByteCode(), "Twice", {Variant::FromUtf8("1")}, r, &cancel));
  cancel = false;
  EXPECT_TRUE(ExecPascalCompiledScript(SiteByteCode(), "Twice", {Variant::FromUtf8("1")}, r, &cancel));
}

// ---- The program's string helpers, as scripts call them ---------------------------------

std::string RunBody(const std::string& body) {
  // Every case shares one variable list, and RunBody prefixes failures with "COMPILE: " or
  // "FAILED: " so a mismatch shows which stage went wrong.
  const std::string source =
      "function F: string;\n"
      "var A: TStringArray; N: TIntArray; V, S: string; X: AnsiString; L: TStringList; I: Integer;\n"
      "begin\n" + body + "\nend;\nbegin end.";
  std::string message;
  const std::string byteCode = CompileScript(std::string_view(source), &message);
  if (byteCode.empty()) return "COMPILE: " + message;
  Variant r;
  std::string why;
  if (!ExecPascalCompiledScript(byteCode, "F", {}, r, nullptr, &why)) return "FAILED: " + why;
  return VarToUtf8(r);
}

TEST(ScriptHost, TheProgramsStringHelpersAreBoundForScripts) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Worked values: SecondsToTimeStr(3725) is "62:05", because minutes do not roll into hours.
  // 360000000 ms is 100 hours. HexToInt('FFFFFFFF') wraps to -1, and an invalid string gives 0.
  // For BinToInt, any character other than '1' counts as a 0 digit: '1x1' is 101, or 5, and '1é'
  // is 10, or 2. IntToHex's width is a minimum, so 4096 still prints as "1000".
  const Case cases[] = {
      {"Result := IfThen(True, 'yes', 'no') + IfThen(False, 'yes', 'no');", "yesno"},
      {"Result := IsNull(Null, 'dflt') + '/' + IsNull('v', 'dflt');", "dflt/v"},
      {"V := 'old'; if ParseFromString('id=%PARAM%&', 'X=1&ID=42&y=2', V) then Result := V;", "42"},
      {"V := 'old'; if not ParseFromString('no placeholder', 'abc', V) then Result := V;", "old"},
      {"L := TStringList.Create; L.Text := 'a=1'#10'b=2'#10'b=3';\n"
       "if ParseFromStrings('b=%PARAM%', L, V) then Result := V; L.Free;",
       "2"},
      {"V := 'kept'; if not ParseFromStrings('b=%PARAM%', nil, V) then Result := V;", "kept"},
      {"Result := IfThen(ValidateStringForInvalidChars('abc', 'xyz'), 'T', 'F') +"
       " IfThen(ValidateStringForInvalidChars('abc', 'zc'), 'T', 'F');",
       "TF"},
      {"Result := SecondsToTimeStr(65) + ' ' + SecondsToTimeStr(3725) + ' ' + SecondsToTimeStr(0);", "1:05 62:05 0:00"},
      {"Split(',', 'a,,b', A); Result := IntToStr(Length(A));"
       " for I := 0 to High(A) do Result := Result + '[' + A[I] + ']';",
       "3[a][][b]"},
      {"Split('', 'abc', A); Result := IntToStr(Length(A)) + A[0];", "1abc"},
      {"Result := SpecialCharactersReplace('~72~~105~') + SpecialCharactersReplace('~126~65~');", "HiA"},
      {"Result := MillisecondsToTimeStr(3725000) + ' ' + MillisecondsToTimeStr(360000000);", "01:02:05 100:00:00"},
      {"Result := IfThen(IsNumeric('7'), 'T', 'F') + IfThen(IsAlphaBettic('7'), 'T', 'F') +"
       " IfThen(IsAlphaBettic('q'), 'T', 'F') + IfThen(IsNumeric(Chr(233)), 'T', 'F');",
       "TFTF"},
      {"Result := MD5('abc');", "900150983CD24FB0D6963F7D28E17F72"},
      {"S := 'plain ascii'; X := 'plain ascii'; Result := IfThen(MD5(S) = MD5(X), 'same', 'differs');", "same"},
      {"S := '\xC3\xA9'; Result := MD5(S);", "66DDCD97CFDEABB2F6FB8A999B4BC76F"},
      {"Result := urldecode('a+b%41%%');", "a bA%"},
      {"try Result := urldecode('%4'); except Result := 'caught'; end;", "caught"},
      {"Result := IntToStr(HexToInt('ff')) + ' ' + IntToStr(HexToInt('zz')) + ' ' + IntToStr(HexToInt('FFFFFFFF'));",
       "255 0 -1"},
      {"Result := IntToStr(BinToInt('101')) + ' ' + IntToStr(BinToInt('1x1')) + ' ' +"
       " IntToStr(BinToInt('\xC3\xA9" "1')) + ' ' + IntToStr(BinToInt('1\xC3\xA9'));",
       "5 5 1 2"},
      {"Result := IntToHex(255, 4) + ' ' + IntToHex(-1, 2) + ' ' + IntToHex(4096, 1);", "00FF FFFFFFFF 1000"},
      {"Result := IntToBin(5, 8) + ' ' + IntToBin(-3, 4);", "00000101 0000"},
      {"SetLength(N, 3); N[2] := 7; Result := IntToStr(N[2] + Length(N));", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(RunBody(c.body), c.expected);
  }
}

// ---- Threads --------------------------------------------------------------------------------

// One program, decoded once, shared by every thread, as the catalogue shares it.
TEST(ScriptHost, EightThreadsCallTheSameCatalogueScriptAtOnce) {
  const std::shared_ptr<const TScriptProgram>& program = SiteProgram();
  ASSERT_TRUE(program);
  std::atomic<int> wrong{0};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread starts 5 calls further along the list than the one before, so at any moment the
    // threads are running different functions on the same program.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const auto& all = SiteCalls();
        for (size_t i = 0; i < all.size(); ++i) {
          const hosttest::SiteCall& c = all[(i + static_cast<size_t>(t) * 5) % all.size()];
          Variant r;
          const bool ok = ExecPascalCompiledScript(program, c.function, TextArgs(c.args), r);
          // A call counts as wrong if its success flag is wrong, its result text is wrong, or it
          // failed without clearing the result.
          if (ok != c.ok || (ok && VarToUtf8(r) != c.result) || (!ok && !r.isEmpty())) ++wrong;
          ++calls;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 threads × 10 rounds × every site call: this checks that no call was skipped.
  EXPECT_EQ(calls.load(), static_cast<int>(8 * 10 * SiteCalls().size()));
}

}  // namespace
}  // namespace reelwink
