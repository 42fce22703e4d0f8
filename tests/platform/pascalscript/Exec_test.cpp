// The executer's guarantees: byte code is checked before it runs, limits end a call cleanly
// and the next call still works, and one compiled script serves concurrent calls.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pascalscript/ByteCode.h"
#include "platform/rtl/WideString.h"
#include "support/ScriptRunner.h"

using namespace pstest;
using namespace pascalscript;
using reelwink::Variant;

namespace {

const char* kScript = R"(
var Calls: Integer;
function Work(S: string; N: Integer): string;
var I: Integer; T: string; R: array of Integer;
begin
  Calls := Calls + 1;
  T := '';
  SetLength(R, N);
  for I := 0 to N - 1 do begin R[I] := I * I; T := T + Copy(S, (I mod Length(S)) + 1, 1); end;
  try
    if N > 3 then RaiseException(erCustomError, 'big');
  except
    T := T + '!' + ExceptionParam;
  end;
  case T[1] of 'a': T := T + 'A'; else T := T + '?'; end;
  Result := T + IntToStr(R[N - 1]) + IntToStr(Calls);
end;
function Deep(N: Integer): Integer;
begin
  if N = 0 then Result := 0 else Result := Deep(N - 1) + 1;
end;
function Spin(S: string): Integer;
begin
  Result := 0;
  while S <> '' do Result := Result + 1;
end;
function Count(N: Integer): Integer;
var I: Integer;
begin
  Result := 0;
  for I := 1 to N do Result := Result + 1;
end;
function Grow(S: string): Integer;
begin
  while True do S := S + S;
end;
function GrowArray(N: Integer): Integer;
var A: array of string;
begin
  SetLength(A, N);
  Result := Length(A);
end;
function Catcher(Kind: Integer): string;
begin
  try
    if Kind = 0 then Deep(5000) else Grow('x');
    Result := 'returned';
  except
    Result := 'caught';
  end;
end;
begin
  Calls := 100;
end.
)";

const std::string& byteCode() {
  static const std::string bc = Compile(kScript);
  return bc;
}

}  // namespace

TEST(ByteCode, RoundTripAndGlobalsAreFresh) {
  ASSERT_FALSE(byteCode().empty());
  TPSExec e;
  ASSERT_TRUE(e.LoadData(byteCode())) << e.LastError();
  const int p = e.GetProc("work");
  ASSERT_GE(p, 0);
  EXPECT_EQ(e.GetProc("NoSuchRoutine"), -1);
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"abc"), Variant(u"5")}, p)), "abcab!bigA161");
  // The main block never ran (Calls would start at 100) and the second call starts afresh.
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"abc"), Variant(u"2")}, p)), "abA11");
}

TEST(Arguments, TextFollowsTheDecimalSeparator) {
  const std::string bc = Compile("function Half(X: Double): Double; begin Result := X / 2; end; begin end.");
  TPSExec e;
  ASSERT_TRUE(e.LoadData(bc));
  EXPECT_EQ(e.RunProcP({Variant(u"2.5")}, e.GetProc("HALF")).AsDouble(), 1.25);
  e.SetDecimalSeparator(u',');
  EXPECT_EQ(e.RunProcP({Variant(u"2,5")}, e.GetProc("HALF")).AsDouble(), 1.25);
  EXPECT_THROW(e.RunProcP({Variant(u"2.5")}, e.GetProc("HALF")), EPSException);
}

TEST(ByteCode, EveryTruncationIsRefused) {
  const std::string& bc = byteCode();
  for (size_t n = 0; n < bc.size(); ++n) {
    TPSExec e;
    EXPECT_FALSE(e.LoadData(bc.substr(0, n))) << n;
  }
  TPSExec e;
  EXPECT_FALSE(e.LoadData(bc + "x"));
}

TEST(ByteCode, CorruptBytesAreRefused) {
  const std::string& bc = byteCode();
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    std::string bad = bc;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<char>(1u << (rng() % 8));
    TPSExec e;
    if (e.LoadData(bad)) {
      // A flip that left the bytes valid must still run safely.
      const int p = e.GetProc("WORK");
      if (p >= 0) try { e.RunProcP({Variant(u"abc"), Variant(u"2")}, p); } catch (const std::exception&) {}
    }
  }
  TPSExec e;
  EXPECT_FALSE(e.LoadData(""));
  EXPECT_FALSE(e.LoadData("not byte code at all"));
}

// Bytes changed behind the checksum's back reach the structural checks; whatever they let
// through must run (or fail) without touching memory it should not.
TEST(ByteCode, CraftedBytesWithAValidChecksumNeverCrash) {
  const std::string& bc = byteCode();
  auto reseal = [](std::string& b) {
    const uint64_t h = ByteCodeChecksum(std::string_view(b).substr(20));
    for (int i = 0; i < 8; ++i) b[12 + i] = static_cast<char>(h >> (8 * i));
  };
  std::mt19937 rng(99);
  int loaded = 0;
  // A changed loop condition may never end: a watchdog cancels any call that runs too long.
  std::atomic<bool> cancel{false}, done{false};
  std::atomic<int64_t> deadline{INT64_MAX};
  auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  std::thread watchdog([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (now() > deadline) cancel = true;
    }
  });
  for (int i = 0; i < 1500; ++i) {
    std::string bad = bc;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) bad[20 + rng() % (bad.size() - 20)] ^= static_cast<char>(1u << (rng() % 8));
    reseal(bad);
    TPSExec e;
    e.Limits().maxMemory = 16 << 20;
    e.SetCancelFlag(&cancel);
    if (!e.LoadData(bad)) continue;
    ++loaded;
    for (const char* proc : {"WORK", "DEEP", "CATCHER"}) {
      const int p = e.GetProc(proc);
      if (p < 0) continue;
      cancel = false;
      deadline = now() + std::chrono::nanoseconds(std::chrono::milliseconds(20)).count();
      try {
        e.RunProcP({Variant(u"abc"), Variant(u"3")}, p);
      } catch (const std::exception&) {
      }
      try {
        e.RunProcP({Variant(u"3")}, p);
      } catch (const std::exception&) {
      }
    }
  }
  done = true;
  watchdog.join();
  EXPECT_GT(loaded, 0);
}

namespace {
// Runs f on a thread with a large stack: sanitizer builds use several times the stack of an
// optimised build for 1,000 nested script calls.
void onBigStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{256} << 20);
  pthread_t th;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}
}  // namespace

TEST(Limits, EachLimitEndsTheCallAndTheNextCallWorks) {
  onBigStack([] {
  TPSExec e;
  e.Limits().maxStack = int64_t{200} << 20;
  ASSERT_TRUE(e.LoadData(byteCode()));
  const int work = e.GetProc("WORK");
  auto works = [&] { EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"abc"), Variant(u"2")}, work)), "abA11"); };

  // Nesting: 1,000 calls deep is allowed, one more is not.
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"999")}, e.GetProc("DEEP"))), "999");
  EXPECT_THROW(e.RunProcP({Variant(u"1000")}, e.GetProc("DEEP")), EPSAbort);
  works();

  // Cancel flag, checked at loop heads: a while loop, and a counting loop whose body runs
  // on the executer's shortest path (two billion passes).
  std::atomic<bool> cancel{false};
  e.SetCancelFlag(&cancel);
  for (const auto& [proc, arg] : {std::pair{"SPIN", u"x"}, std::pair{"COUNT", u"2147483647"}}) {
    SCOPED_TRACE(proc);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel = true;
    });
    EXPECT_THROW(e.RunProcP({Variant(arg)}, e.GetProc(proc)), EPSAbort);
    stopper.join();
    cancel = false;
    works();
  }
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"1000")}, e.GetProc("COUNT"))), "1000");

  // Memory: doubling a string soon passes 256 MiB.
  EXPECT_THROW(e.RunProcP({Variant(u"x")}, e.GetProc("GROW")), EPSAbort);
  EXPECT_THROW(e.RunProcP({Variant(u"100000000")}, e.GetProc("GROWARRAY")), EPSAbort);
  works();

  // A script's own try..except cannot catch a limit.
  EXPECT_THROW(e.RunProcP({Variant(u"0")}, e.GetProc("CATCHER")), EPSAbort);
  EXPECT_THROW(e.RunProcP({Variant(u"1")}, e.GetProc("CATCHER")), EPSAbort);
  works();
  });
}

TEST(Limits, NativeStackGuardEndsTheCallBeforeTheStackOverflows) {
  TPSExec e;
  ASSERT_TRUE(e.LoadData(byteCode()));
  e.Limits().maxDepth = 1000000;
  e.Limits().maxStack = 256 << 10;
  EXPECT_THROW(e.RunProcP({Variant(u"100000")}, e.GetProc("DEEP")), EPSAbort);
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"3")}, e.GetProc("DEEP"))), "3");
}

namespace {
// Calls that never end on their own, one of each way a script can run on: loops of each kind,
// a jump back, recursion without a loop, and loops that try to outlast the end of the call.
const char* kEndless = R"(
function WhileLoop: Integer; begin Result := 0; while True do Result := Result + 1; end;
function RepeatLoop: Integer; begin Result := 0; repeat Result := Result + 1; until False; end;
function CountingLoops: Integer;
var I, J: Integer;
begin
  Result := 0;
  for I := 1 to 2147483647 do for J := 1 to 2147483647 do Result := Result + 1;
end;
function CountingLoopWithABlock: Integer;
var I: Int64;
begin
  Result := 0;
  for I := 9223372036854775807 downto 1 do begin Result := Result + 1; Result := Result - 1; end;
end;
function JumpBack: Integer;
label Again;
begin
  Result := 0;
  Again: Result := Result + 1;
  goto Again;
end;
procedure Tree(N: Integer); begin if N > 0 then begin Tree(N - 1); Tree(N - 1); end; end;
function Recursion: Integer; begin Tree(62); Result := 0; end;
function LoopInFinally: Integer;
begin
  Result := 0;
  try
    while True do Result := Result + 1;
  finally
    while True do Result := Result - 1;
  end;
end;
function CatchesEverything: Integer;
begin
  Result := 0;
  while True do
    try
      while True do Result := Result + 1;
    except
      Result := 0;
    end;
end;
begin
end.
)";

const char* const kEndlessCalls[] = {"WhileLoop", "RepeatLoop", "CountingLoops", "CountingLoopWithABlock", "JumpBack",
                                    "Recursion", "LoopInFinally", "CatchesEverything"};

// Runs PROC of E and gives what ended it. The watchdog cancels a call still running after a
// minute, so a limit that does not work fails the test instead of hanging it.
std::string endOf(TPSExec& e, const char* proc, std::atomic<bool>& cancel) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) cancel = true;
  });
  std::string end = "returned";
  try {
    e.RunProcP({}, e.GetProc(proc));
  } catch (const EPSLimit& x) {
    end = std::string("limit: ") + x.what();
  } catch (const std::exception& x) {
    end = std::string("other: ") + x.what();
  }
  done = true;
  watchdog.join();
  return end;
}
}  // namespace

// A call ends after its thread's processor time passes the limit, however it runs on, and
// fails as a call over its limits does. The next call runs as usual.
TEST(Limits, ProcessorTimeEndsEveryWayOfRunningOn) {
  TPSExec e;
  ASSERT_TRUE(e.LoadData(Compile(kEndless)));
  std::atomic<bool> cancel{false};
  e.SetCancelFlag(&cancel);
  e.Limits().maxProcessorTime = std::chrono::milliseconds(50);
  for (const char* proc : kEndlessCalls) {
    SCOPED_TRACE(proc);
    EXPECT_EQ(endOf(e, proc, cancel), "limit: script used more than 50 ms of processor time");
  }
  ASSERT_TRUE(e.LoadData(byteCode()));
  EXPECT_EQ(reelwink::VarToUtf8(e.RunProcP({Variant(u"1000")}, e.GetProc("COUNT"))), "1000");
}

// A cancel ends each of them too.
TEST(Limits, ACancelEndsEveryWayOfRunningOn) {
  TPSExec e;
  ASSERT_TRUE(e.LoadData(Compile(kEndless)));
  std::atomic<bool> cancel{false};
  e.SetCancelFlag(&cancel);
  for (const char* proc : kEndlessCalls) {
    SCOPED_TRACE(proc);
    cancel = false;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancel = true;
    });
    EXPECT_EQ(endOf(e, proc, cancel), "other: script call cancelled");
    stopper.join();
  }
}

TEST(Threads, EightThreadsShareOneCompiledScript) {
  const std::string bc = byteCode();  // one shared, read-only copy
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        TPSExec e;
        if (!e.LoadData(bc)) { ++failures; continue; }
        const int n = 2 + (i + t) % 4;
        const std::string got = reelwink::VarToUtf8(e.RunProcP({Variant(u"abc"), Variant(static_cast<int32_t>(n))}, e.GetProc("Work")));
        std::string want;
        for (int k = 0; k < n; ++k) want += "abc"[k % 3];
        if (n > 3) want += "!big";
        want += "A" + std::to_string((n - 1) * (n - 1)) + "1";
        if (got != want) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
