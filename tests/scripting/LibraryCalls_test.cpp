// The library as a whole: routines the other tables leave out still link and answer, calls on
// several threads keep their state apart, and long work inside library calls stops soon after
// the call's cancel or its time limit.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/rtl/WideString.h"
#include "platform/pascalscript/Compiler.h"
#include "scripting/PScript_Classes.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"
#include "scripting/ScriptCallContext.h"
#include "support/ClassesHarness.h"
#include "support/LibraryRunner.h"

namespace reelwink::test {
namespace {

TEST(ScriptLibrary, RemainingRoutinesLinkAndAnswer) {
  const char* src = R"(
    function Flag(B: Boolean): string; begin if B then Result := '1' else Result := '0'; end;
    function F: string;
    var D: TDateTime; N: TDateTime;
    begin
      N := Now;
      Beep;
      Result := Flag(AnsiStrComp('a', 'b') < 0) + Flag(AnsiStrLIComp('ABx', 'aby', 2) = 0)
        + Flag(AnsiStrLower('ÉA') = 'éa') + Flag(AnsiStrLastChar('xé') = 'é')
        + Flag(AnsiCompareStr('a', 'a') = 0) + Flag(AnsiUpperCaseFileName('é') = 'É')
        + Flag(ExpandUNCFileName('/a/./b/../c') = '/a/c') + Flag(ExpandFileName('/x/') = '/x/')
        + Flag(StrECopy('abc', 'de') = '')
        + Flag(Date = Int(Date)) + Flag((Time >= 0) and (Time < 1)) + Flag(Abs(N - Now) < 1)
        + Flag(Abs(Date + Time - Now) < 0.01);
      D := EncodeDate(2015, 6, 1) + EncodeTime(10, 20, 30, 0);
      Result := Result + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', FileDateToDateTime(DateTimeToFileDate(D)));
    end;
    begin end.)";
  const ScriptOutcome o = RunLibraryScript(src, "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(VarToUtf8(o.result), "1111111111111 2015-06-01 10:20:30");
}

TEST(ScriptLibrary, ConcurrentCallsKeepTheirOwnState) {
  const char* src = R"(
    function F(const Tag: string): string;
    var P: Pointer; I: Integer; S: string;
    begin
      GetMem(P, 64);
      for I := 0 to 15 do _SetInteger(P + I * 4, I * 3);
      ForceDirectories(Tag + '/sub');
      SetCurrentDir(Tag);
      S := '';
      for I := 1 to 5 do S := S + IntToStr(Random(1000)) + ',';
      Result := ExtractFileName(GetCurrentDir) + ' ' + IntToStr(_GetInteger(P + 60)) + ' '
        + Format('%.2f', [StrToFloat('2,5')]) + ' ' + S;
      FreeMem(P);
    end;
    begin end.)";
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  const std::string expectedTail = "45 2,50 ";
  // Five draws of the call's own random generator.
  auto draws = [](const std::string& s) {
    int n = 0;
    for (char c : s) n += c == ',';
    return n == 5 && s.back() == ',' && s.find_first_not_of("0123456789,") == std::string::npos;
  };
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        const std::string tag = "t" + std::to_string(t) + "k" + std::to_string(k);
        const ScriptOutcome o = RunLibraryScript(src, "F", {Variant(Utf8ToUtf16(tag))},
                                                 [&](pascalscript::TPSExec& e) { ScriptCallContext::Of(e).FormatSettings = comma; });
        const std::string r = VarToUtf8(o.result);
        const std::string head = tag + " " + expectedTail;
        if (o.ran && r.rfind(head, 0) == 0 && draws(r.substr(head.size()))) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
}

// Registered in the host's order, the root classes serve the Classes library: a class that
// inherits TObject's constructor is built by its own instance factory.
TEST(ScriptLibrary, RootClassesServeTheClassesLibrary) {
  const char* src = R"(
    function F: string;
    var L: TList; S: TStringList; O: TObject;
    begin
      L := TList.Create;
      S := TStringList.Create;
      S.Add('x');
      O := TInterfacedObject.Create;
      L.Add(_Pointer(O));
      Result := L.ClassName + ' ' + S.ClassName + ' ' + IntToStr(L.Count + S.Count) + ' '
        + _TObject(L[0]).ClassName + ' ' + Format('%s', [S[0]]);
      O.Free;
      try O.Free; except Result := Result + ' twice'; end;
      L.Free;
      S.Free;
    end;
    begin end.)";
  pascalscript::TPSPascalCompiler c;
  c.OnUses = [](pascalscript::TPSPascalCompiler& comp, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    SIRegister_System(comp);
    SIRegister_SysUtils(comp);
    SIRegister_Classes(comp);
    return true;
  };
  ASSERT_TRUE(c.Compile(src)) << c.GetMsg(0).MessageToString();
  pascalscript::TPSExec exec;
  pascalscript::TPSRuntimeClassImporter classes;
  RIRegister_System(classes);
  RIRegister_Classes(classes);
  pascalscript::RegisterClassLibraryRuntime(exec, classes);
  RIRegister_System_Routines(exec);
  RIRegister_SysUtils_Routines(exec);
  RIRegister_Classes_Routines(exec);
  ScriptCallContext::Of(exec).SetScratchParent(TestScratchParent());
  ASSERT_TRUE(exec.LoadData(c.GetOutput())) << exec.LastError();
  EXPECT_EQ(VarToUtf8(exec.RunProcP({}, exec.GetProc("F"))), "TList TStringList 2 TInterfacedObject x twice");
}

// Hostile site functions whose work lies in long library calls, or in passes that follow many
// cheap ones, run on a thread of their own with a short processor-time limit or a cancel. Each
// must end as a failed call saying why, having used little of its thread's processor time after
// the cancel or the limit. (The aim is a few milliseconds; the bound is generous, as the machine
// may be busy, and the point is that the call stops at all: each of these used to run for
// minutes.) A row that does not stop within the bound fails and its thread is left behind.
TEST(ScriptLibrary, LongWorkStopsSoonAfterTheCancelOrTheTimeLimit) {
  static const char* const kSource = R"(
function Doubled(S: string; Times: Integer): string;
var I: Integer;
begin
  Result := S;
  for I := 1 to Times do Result := Result + Result;
end;
function WarmUp: Integer;
var I: Integer;
begin
  Result := 0;
  for I := 1 to 1000000 do Result := Result + 1;
end;
function PosOfAHugePattern: string;
var T, P: string; K: Integer;
begin
  T := Doubled('a', 18);
  P := Copy(T, 1, 131072) + 'b';
  K := 0;
  while True do K := K + Pos(P, T);
end;
function ReplaceAfterAWarmUp: string;
var S: string;
begin
  WarmUp;
  S := Doubled('a', 22);
  while True do S := StringReplace(S, 'a', 'a', [rfReplaceAll]);
end;
function JoinAfterAWarmUp: string;
var Big, S: string;
begin
  WarmUp;
  Big := Doubled('x', 20);
  while True do S := Big + 'y';
end;
function PosAfterAWarmUp: string;
var Big: string; K: Integer;
begin
  WarmUp;
  Big := Doubled('x', 22);
  repeat K := Pos('y', Big) until False;
end;
function SortManyStrings: string;
var L: TStringList; P: string;
begin
  P := Doubled('line of a long list ', 1);
  L := TStringList.Create;
  L.Text := Doubled(P + '5'#10 + P + '3'#10 + P + '9'#10 + P + '1'#10, 17);
  while True do L.Sort;
end;
function CopyStreamsAfterAWarmUp: string;
var A, B: TMemoryStream;
begin
  WarmUp;
  A := TMemoryStream.Create;
  A.Size := 67108864;
  B := TMemoryStream.Create;
  while True do begin B.Position := 0; B.CopyFrom(A, 0); end;
end;
procedure Q(N: Integer);
begin
  try Q(N + 1); finally Q(N + 1); end;
end;
function RecursionInFinally: string;
begin
  Q(0);
end;
procedure R(N: Integer);
begin
  if N < 40 then try R(N + 1); finally R(N + 1); end;
end;
function ShallowRecursionInFinally: string;
begin
  R(0);
end;
)";
  using namespace std::chrono_literals;
  constexpr auto kLimit = 200ms;
  constexpr auto kCancelAfter = 300ms;  // of the worker's processor time: past its warm-up
  constexpr auto kBound = 750ms;        // of processor time after the cancel or the limit
  struct Case {
    const char* function;
    bool cancel;  // stopped by a cancel, else by its limit
    const char* ending;
  } cases[] = {
      {"PosOfAHugePattern", false, "script used more than 200 ms of processor time"},
      {"ReplaceAfterAWarmUp", false, "script used more than 200 ms of processor time"},
      {"JoinAfterAWarmUp", true, "script call cancelled"},
      {"PosAfterAWarmUp", true, "script call cancelled"},
      {"SortManyStrings", false, "script used more than 200 ms of processor time"},
      {"CopyStreamsAfterAWarmUp", true, "script call cancelled"},
      {"RecursionInFinally", false, "script calls nested too deeply"},
      {"ShallowRecursionInFinally", false, "script used more than 200 ms of processor time"},
  };
  auto cpuOf = [](clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::nanoseconds(static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + (c.cancel ? " (cancel)" : " (limit)"));
    // Shared with the worker, which may outlive this row when it does not stop.
    struct Row {
      std::atomic<bool> cancel{false};
      std::atomic<bool> started{false};
      std::atomic<bool> done{false};
      clockid_t clock{};
      std::chrono::nanoseconds atStart{}, atEnd{};
      classestest::Outcome outcome;
    };
    auto row = std::make_shared<Row>();
    const std::chrono::nanoseconds limit = c.cancel ? std::chrono::nanoseconds(1min) : kLimit;
    std::thread worker([row, fn = std::string(c.function), cpuOf, limit] {
      pthread_getcpuclockid(pthread_self(), &row->clock);
      row->outcome = classestest::Run(kSource, fn, {}, TestScratchParent(), {}, [&](pascalscript::TPSExec& e) {
        e.SetCancelFlag(&row->cancel);
        e.Limits().maxProcessorTime = limit;
        row->atStart = cpuOf(CLOCK_THREAD_CPUTIME_ID);
        row->started = true;
      });
      row->atEnd = cpuOf(CLOCK_THREAD_CPUTIME_ID);
      row->done = true;
    });
    // From when the call should stop, in the worker's processor time.
    std::chrono::nanoseconds from{-1};
    bool stopped = false;
    const auto giveUp = std::chrono::steady_clock::now() + 5min;  // a starved worker
    while (std::chrono::steady_clock::now() < giveUp) {
      if (row->done) {
        stopped = true;
        break;
      }
      std::this_thread::sleep_for(2ms);
      if (!row->started) continue;
      const auto used = cpuOf(row->clock);
      if (from.count() < 0) {
        if (!c.cancel) {
          from = row->atStart + kLimit;
        } else if (used - row->atStart >= kCancelAfter) {
          from = used;
          row->cancel = true;
        }
      }
      if (from.count() >= 0 && !row->done && used - from > kBound) break;
    }
    if (!stopped) {
      ADD_FAILURE() << "still running " << kBound.count() << " ms of processor time after it should have stopped";
      worker.detach();
      continue;
    }
    worker.join();
    const classestest::Outcome& o = row->outcome;
    ASSERT_TRUE(o.compileError.empty() && o.loadError.empty()) << o.compileError << o.loadError;
    EXPECT_FALSE(o.ran);
    EXPECT_EQ(o.runError, c.ending);
    EXPECT_EQ(o.overLimit, !c.cancel);  // a limit stop, of time or of nesting, not a cancel
    const auto after = row->atEnd - (from.count() >= 0 ? from : row->atStart + kLimit);
    EXPECT_LT(after, kBound) << "processor time after it should have stopped: "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
    std::printf("%-28s %-6s stopped %+lld ms of processor time after it should have\n", c.function,
                c.cancel ? "cancel" : "limit",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()));
  }
}

}  // namespace
}  // namespace reelwink::test
