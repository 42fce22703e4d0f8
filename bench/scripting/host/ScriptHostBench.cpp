// Script-host calls as site actions make them, with the whole library bound: the site
// functions of tests/scripting/fixtures/host_site_lib.pas (decode a signature, build a token,
// choose a format) and a trivial call (Twice: one multiplication), each with text arguments.
//
//  - Call/<function>: the catalogue's way. The byte code is decoded and linked once
//    (LoadCompiledScript); each call builds only its executer state, runs the function and
//    sweeps. Time per call; on 1 thread and on 2, 4 and 8 threads at once over the same
//    program (items_per_second is the calls of all threads together: compare it with the
//    1-thread row times the thread count).
//  - PerCallDecode/<function>: the same call from the byte code alone, decoding and linking it
//    each time (ExecPascalCompiledScript over the bytes). The difference to Call is what
//    decoding once saves.
//  - LoadCompiledScript: decoding and linking the catalogue's byte code, done once per load.
//
// Aims: Call under 15 us for the site functions and under 5 us for Twice on one thread; N
// threads together at least 0.75 x N times one thread's rate, N up to the number of cores.
// Report medians of repetitions (--benchmark_repetitions=5 --benchmark_report_aggregates_only);
// the machine may be shared, so compare rows of one run.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "scripting/PascalScript.h"

using namespace reelwink;

namespace {

const std::string& ByteCode() {
  static const std::string byteCode = [] {
    std::ifstream in(RW_SOURCE_DIR "/tests/scripting/fixtures/host_site_lib.pas", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return CompileScript(std::string_view(s.str()));
  }();
  return byteCode;
}

const std::shared_ptr<const TScriptProgram>& Program() {
  static const std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(ByteCode());
  return program;
}

void Call(benchmark::State& state, const char* function, TVariantArray args) {
  const auto& program = Program();
  if (!program) {
    state.SkipWithError("the site script does not load");
    return;
  }
  for (auto _ : state) {
    Variant result;
    if (!ExecPascalCompiledScript(program, function, args, result)) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void PerCallDecode(benchmark::State& state, const char* function, TVariantArray args) {
  const std::string& byteCode = ByteCode();
  for (auto _ : state) {
    Variant result;
    if (!ExecPascalCompiledScript(byteCode, function, args, result)) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void Load(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LoadCompiledScript(ByteCode()));
}

const TVariantArray kSig{Variant(u"s8Rk2Jq0ZpWx7LmTt3VbNc1YhGfDeA9uQ")};
const TVariantArray kToken{Variant(u"a-ff-10"), Variant(u"1700000000")};
const TVariantArray kFormats{
    Variant(u"{\"id\":7,\"formats\":{\"360p\":\"http://a/360\",\"1080p\":\"http://a/1080\",\"720p\":\"http://a/720\"}}")};
const TVariantArray kTwice{Variant(u"21")};

}  // namespace

BENCHMARK_CAPTURE(Call, DecodeSig, "DecodeSig", kSig)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_CAPTURE(Call, BuildToken, "BuildToken", kToken)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_CAPTURE(Call, BestFormat, "BestFormat", kFormats)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_CAPTURE(Call, Twice, "Twice", kTwice)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_CAPTURE(PerCallDecode, DecodeSig, "DecodeSig", kSig)->UseRealTime();
BENCHMARK_CAPTURE(PerCallDecode, BuildToken, "BuildToken", kToken)->UseRealTime();
BENCHMARK_CAPTURE(PerCallDecode, BestFormat, "BestFormat", kFormats)->UseRealTime();
BENCHMARK_CAPTURE(PerCallDecode, Twice, "Twice", kTwice)->UseRealTime();
BENCHMARK(Load)->Name("LoadCompiledScript")->UseRealTime();

BENCHMARK_MAIN();
