// The System and SysUtils script library.
//  - LibraryCall: one script call as the host makes it, with this library bound on a fresh
//    executer, the byte code loaded and a function run that formats a number and a date.
//  - Format, FormatDateTime and FloatToStr against the C library's snprintf, strftime and
//    std::to_chars on the same values and the same fixed patterns, in the same run. Compare
//    each pair's times: ours are written out digit by digit and follow the call's settings.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/SysUtils.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"

using namespace reelwink;

namespace {

const std::string& byteCode() {
  static const std::string bc = [] {
    pascalscript::TPSPascalCompiler c;
    c.OnUses = [](pascalscript::TPSPascalCompiler& comp, const std::string& unit) {
      if (unit != "SYSTEM") return false;
      SIRegister_System(comp);
      SIRegister_SysUtils(comp);
      return true;
    };
    c.Compile(
        "function F(const S: string): string; begin Result := Format('%s %d %.2f', [S, StrToInt('42'), 2.5]) + "
        "FormatDateTime('yyyy-mm-dd hh:nn', EncodeDate(2020, 1, 2)); end; begin end.");
    return c.GetOutput();
  }();
  return bc;
}

void BM_LibraryCall(benchmark::State& state) {
  const std::string& bc = byteCode();
  for (auto _ : state) {
    pascalscript::TPSExec exec;
    pascalscript::TPSRuntimeClassImporter classes;
    RIRegister_System(classes);
    pascalscript::RegisterClassLibraryRuntime(exec, classes);
    RIRegister_System_Routines(exec);
    RIRegister_SysUtils_Routines(exec);
    if (!exec.LoadData(bc)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(exec.RunProcP({Variant(u"x")}, exec.GetProc("F")));
  }
}
BENCHMARK(BM_LibraryCall);

void BM_Format_Ours(benchmark::State& state) {
  const TFormatSettings fs;
  const std::vector<Variant> args{Variant(int32_t{12345}), Variant(3.14159), Variant(u"name")};
  for (auto _ : state) benchmark::DoNotOptimize(Format(u"%8d|%.3f|%-6s|%x", {args[0], args[1], args[2], args[0]}, fs));
}
BENCHMARK(BM_Format_Ours);

void BM_Format_Snprintf(benchmark::State& state) {
  char buf[128];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "%8d|%.3f|%-6s|%X", 12345, 3.14159, "name", 12345);
    benchmark::DoNotOptimize(std::string(buf));
  }
}
BENCHMARK(BM_Format_Snprintf);

void BM_FormatDateTime_Ours(benchmark::State& state) {
  const TFormatSettings fs;
  const TDateTime d = EncodeDate(2012, 2, 29) + EncodeTime(13, 5, 7, 0);
  for (auto _ : state) benchmark::DoNotOptimize(FormatDateTime(u"yyyy-mm-dd hh:nn:ss dddd", d, fs));
}
BENCHMARK(BM_FormatDateTime_Ours);

void BM_FormatDateTime_Strftime(benchmark::State& state) {
  tm t{};
  t.tm_year = 112;
  t.tm_mon = 1;
  t.tm_mday = 29;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_wday = 3;
  char buf[64];
  for (auto _ : state) {
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %A", &t);
    benchmark::DoNotOptimize(std::string(buf));
  }
}
BENCHMARK(BM_FormatDateTime_Strftime);

void BM_FloatToStr_Ours(benchmark::State& state) {
  const TFormatSettings fs;
  double v = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FloatToStr(v, fs));
    v += 0.001;
  }
}
BENCHMARK(BM_FloatToStr_Ours);

void BM_FloatToStr_ToChars(benchmark::State& state) {
  char buf[64];
  double v = 1234.5678;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
    v += 0.001;
  }
}
BENCHMARK(BM_FloatToStr_ToChars);

}  // namespace

BENCHMARK_MAIN();
