// Script engine benchmarks, against a stand-in library of about 185 routines and 26 classes.
//  - TrivialCall/Shared: one small function (a library call and a Copy) run as the host runs a
//    site action: the program was decoded and linked once (LoadProgram); the call attaches it
//    to a fresh executer and runs. Aim: under 5 microseconds.
//  - TrivialCall/PerCallBind: the same with the library bound and the byte code decoded anew
//    for every call, as the host did before programs were shared; the difference is what
//    sharing saves.
//  - PageScan/Script against PageScan/Lua: the same string algorithm in a script and in Lua 5.4,
//    run in the same process over the same 1 MiB page: Pos/Copy to collect every link (each
//    Copy takes the rest of the page, so most time goes to copying), a character loop over
//    the whole page, a result built from counts. Aim: the script within 1.1 times Lua's time.
//    Script strings are 16-bit, so the script copies twice the bytes Lua does.
//  - CountLoop/Script against CountLoop/Lua: a bare for loop that adds one to an integer local
//    ten million times: what the statements themselves cost, with no library call, and what
//    watching for a cancel and for the call's processor time adds to a pass. Aim: at most
//    Lua's time.
//  - WhileIfMod, WhileTwoAdds, Repeat, BeginEndBody, ModDiv (/Script against /Lua): loops
//    that are not one integer assignment in a for loop, ten million passes each. Aim: at most
//    1.5 times Lua's time.
// Report medians of repetitions (--benchmark_repetitions=9 --benchmark_report_aggregates_only
// --benchmark_enable_random_interleaving=true, which alternates the rows) and compare rows of
// one run; on a shared machine the CPU column is the steadier one, and callgrind's instruction
// counts do not depend on the load at all.

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"

using namespace pascalscript;
using reelwink::Variant;

namespace {

constexpr int kRoutines = 185;
constexpr int kClasses = 26;
constexpr int kMembersPerClass = 10;

class TDummy : public TObject {
 public:
  int32_t Get() const { return 1; }
  void Set(int32_t) {}
  int32_t Method(const std::u16string& s) { return static_cast<int32_t>(s.size()); }
};

const std::vector<std::string>& routineNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < kRoutines; ++i) n.push_back("LibRoutine" + std::to_string(i));
    return n;
  }();
  return names;
}

const std::vector<std::string>& classNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < kClasses; ++i) n.push_back("TLibClass" + std::to_string(i));
    return n;
  }();
  return names;
}

void declareLibrary(TPSPascalCompiler& c) {
  for (const auto& n : routineNames()) c.AddDelphiFunction("function " + n + "(const S: string; N: Integer): string");
  TPSCompileTimeClass* parent = nullptr;
  for (const auto& n : classNames()) {
    auto* cls = c.AddClassN(parent, n);
    cls->RegisterMethod("function Method(const S: string): Integer");
    cls->RegisterProperty("Prop", "Integer", 0);
    parent = cls;
  }
}

void bindLibrary(TPSExec& e, TPSRuntimeClassImporter& imp) {
  for (const auto& n : routineNames())
    e.RegisterDelphiFunction(+[](const std::u16string& s, int32_t n) { return s.substr(0, static_cast<size_t>(n)); }, n);
  for (const auto& n : classNames()) {
    auto& rc = imp.Add<TDummy>(n);
    rc.RegisterConstructor(+[]() { return new TDummy; }, "Create");
    for (int m = 0; m < kMembersPerClass - 2; ++m) rc.RegisterMethod(&TDummy::Method, "Method");
    rc.RegisterPropertyHelper(&TDummy::Get, &TDummy::Set, "Prop");
  }
  RegisterClassLibraryRuntime(e, imp);
}

std::string compile(const std::string& src, bool withLibrary) {
  TPSPascalCompiler c;
  c.OnUses = [&](TPSPascalCompiler& comp, const std::string& unit) {
    if (withLibrary) declareLibrary(comp);
    return unit == "SYSTEM";
  };
  if (!c.Compile(src)) {
    fprintf(stderr, "%s\n", c.GetMsg(0).MessageToString().c_str());
    abort();
  }
  return c.GetOutput();
}

const char* const kTrivial =
    "function Decode(S: string): string; begin Result := LibRoutine3(S, 2) + Copy(S, 3, 2); end; begin end.";

void TrivialShared(benchmark::State& state) {
  const std::string bc = compile(kTrivial, true);
  TPSExec library;
  TPSRuntimeClassImporter importer;
  bindLibrary(library, importer);
  std::string why;
  const std::shared_ptr<const TPSProgram> program = library.LoadProgram(bc, why);
  if (!program) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int proc = program->GetProc("DECODE");
  const std::vector<Variant> args{Variant(u"abcdef")};
  for (auto _ : state) {
    TPSExec exec;
    exec.Attach(*program);
    Variant r = exec.RunProcP(args, proc);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(TrivialShared)->Name("TrivialCall/Shared")->Unit(benchmark::kMicrosecond);

void TrivialCall(benchmark::State& state) {
  const std::string bc = compile(kTrivial, true);
  const std::vector<Variant> args{Variant(u"abcdef")};
  for (auto _ : state) {
    TPSExec exec;
    TPSRuntimeClassImporter importer;
    bindLibrary(exec, importer);
    if (!exec.LoadData(bc)) state.SkipWithError("load failed");
    Variant r = exec.RunProcP(args, exec.GetProc("DECODE"));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(TrivialCall)->Name("TrivialCall/PerCallBind")->Unit(benchmark::kMicrosecond);

std::string makePage() {
  std::string page;
  int i = 0;
  while (page.size() < (1u << 20)) {
    page += "<div class=\"item\"><p>Some text of the page, number " + std::to_string(i) + ".</p>";
    if (i % 32 == 0) page += "<a href=\"/video/" + std::to_string(i) + "\">watch</a>";
    page += "</div>\n";
    ++i;
  }
  return page;
}

const char* kScanScript = R"(
function Scan(Page: string): string;
var P, Q, Count, Tags, I: Integer; Rest, Link: string;
begin
  Result := '';
  Count := 0;
  Rest := Page;
  P := Pos('href="', Rest);
  while P > 0 do
  begin
    Rest := Copy(Rest, P + 6, Length(Rest));
    Q := Pos('"', Rest);
    Link := Copy(Rest, 1, Q - 1);
    Result := Result + Link + ';';
    Count := Count + 1;
    P := Pos('href="', Rest);
  end;
  Tags := 0;
  for I := 1 to Length(Page) do
    if Page[I] = '<' then Tags := Tags + 1;
  Result := IntToStr(Count) + ' ' + IntToStr(Tags) + ' ' + IntToStr(Length(Result));
end;
begin end.
)";

const char* kScanLua = R"(
function Scan(page)
  local result = ''
  local count = 0
  local rest = page
  local p = string.find(rest, 'href="', 1, true)
  while p do
    rest = string.sub(rest, p + 6)
    local q = string.find(rest, '"', 1, true)
    local link = string.sub(rest, 1, q - 1)
    result = result .. link .. ';'
    count = count + 1
    p = string.find(rest, 'href="', 1, true)
  end
  local tags = 0
  for i = 1, #page do
    if string.byte(page, i) == 60 then tags = tags + 1 end
  end
  return count .. ' ' .. tags .. ' ' .. #result
end
)";

void PageScanScript(benchmark::State& state) {
  const std::string bc = compile(kScanScript, false);
  const Variant page(reelwink::Utf8ToUtf16(makePage()));
  std::string out;
  for (auto _ : state) {
    TPSExec exec;
    if (!exec.LoadData(bc)) state.SkipWithError("load failed");
    out = reelwink::VarToUtf8(exec.RunProcP({page}, exec.GetProc("SCAN")));
  }
  state.SetLabel(out);
}
BENCHMARK(PageScanScript)->Name("PageScan/Script")->Unit(benchmark::kMillisecond);

void PageScanLua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kScanLua) != LUA_OK) state.SkipWithError("lua load failed");
  const std::string page = makePage();
  std::string out;
  for (auto _ : state) {
    lua_getglobal(L, "Scan");
    lua_pushlstring(L, page.data(), page.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) state.SkipWithError("lua call failed");
    out = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  state.SetLabel(out);
  lua_close(L);
}
BENCHMARK(PageScanLua)->Name("PageScan/Lua")->Unit(benchmark::kMillisecond);

// A bare counting loop: integer locals, a for loop and an assignment, 10 million passes.
const char* kCountScript = R"(
function Count(N: Integer): Integer;
var Tags, I: Integer;
begin
  Tags := 0;
  for I := 1 to N do
    Tags := Tags + 1;
  Result := Tags;
end;
begin end.
)";

const char* kCountLua = R"(
function Count(n)
  local tags = 0
  for i = 1, n do
    tags = tags + 1
  end
  return tags
end
)";

constexpr int kCountPasses = 10'000'000;

// Loops, each beside the same loop in Lua: the counting loop above, while and repeat loops,
// an if inside a loop, a body of several statements, and integer mod and div. Ten million
// passes of a function (Count or F) of N whose result both sides must agree on.
struct LoopRow {
  const char* name;
  const char* script;
  const char* lua;
  const char* function = "F";
};

const LoopRow kLoopRows[] = {
    {"CountLoop", kCountScript, kCountLua, "Count"},
    {"WhileIfMod",
     "function F(N: Integer): Integer; var I, K: Integer; begin I := 0; K := 0;"
     " while I < N do begin if I mod 3 = 0 then K := K + 1; I := I + 1; end; Result := K; end; begin end.",
     "function F(n) local i, k = 0, 0 while i < n do if i % 3 == 0 then k = k + 1 end i = i + 1 end return k end"},
    {"WhileTwoAdds",
     "function F(N: Integer): Integer; var I, K: Integer; begin I := 0; K := 0;"
     " while I < N do begin K := K + 3; I := I + 1; end; Result := K; end; begin end.",
     "function F(n) local i, k = 0, 0 while i < n do k = k + 3 i = i + 1 end return k end"},
    {"Repeat",
     "function F(N: Integer): Integer; var I, K: Integer; begin I := 0; K := 0;"
     " repeat K := K + 2; I := I + 1; until I >= N; Result := K; end; begin end.",
     "function F(n) local i, k = 0, 0 repeat k = k + 2 i = i + 1 until i >= n return k end"},
    {"BeginEndBody",
     "function F(N: Integer): Integer; var I, A, B, C: Integer; begin A := 0; B := 0; C := 0;"
     " for I := 1 to N do begin A := A + 1; B := B + 2; C := A - B; end; Result := C; end; begin end.",
     "function F(n) local a, b, c = 0, 0, 0 for i = 1, n do a = a + 1 b = b + 2 c = a - b end return c end"},
    {"ModDiv",
     "function F(N: Integer): Integer; var I, K: Integer; begin K := 0;"
     " for I := 1 to N do K := (K + I mod 7 + I div 13) mod 1000003; Result := K; end; begin end.",
     "function F(n) local k = 0 for i = 1, n do k = (k + i % 7 + i // 13) % 1000003 end return k end"},
};

void LoopScript(benchmark::State& state, const LoopRow& row) {
  const std::string bc = compile(row.script, false);
  int64_t out = 0;
  for (auto _ : state) {
    TPSExec exec;
    if (!exec.LoadData(bc)) state.SkipWithError("load failed");
    out = exec.RunProcP({Variant(kCountPasses)}, exec.GetProc(row.function)).AsInt64();
  }
  state.SetLabel(std::to_string(out));
}

void LoopLua(benchmark::State& state, const LoopRow& row) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, row.lua) != LUA_OK) state.SkipWithError("lua load failed");
  lua_Integer out = 0;
  for (auto _ : state) {
    lua_getglobal(L, row.function);
    lua_pushinteger(L, kCountPasses);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) state.SkipWithError("lua call failed");
    out = lua_tointeger(L, -1);
    lua_pop(L, 1);
  }
  state.SetLabel(std::to_string(out));
  lua_close(L);
}

// Registered at start, script and Lua side by side; the labels show both results.
const bool kLoopRowsRegistered = [] {
  for (const LoopRow& row : kLoopRows) {
    benchmark::RegisterBenchmark((std::string(row.name) + "/Script").c_str(), LoopScript, row)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(row.name) + "/Lua").c_str(), LoopLua, row)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
