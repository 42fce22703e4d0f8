// One script-host call as a site action makes it: a fresh executer with the whole library
// bound, the catalogue's byte code loaded, one site function run with text arguments.
//  - HostCall/<function>: calls per second (items_per_second), on 1 and on 8 threads over the
//    same byte code.
//  - BindLibrary: the fresh executer and library bindings alone, the fixed part of each call;
//    compare it with HostCall to see what share of a call the function itself takes.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/pascalscript/Exec.h"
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

void HostCall(benchmark::State& state, const char* function, TVariantArray args) {
  const std::string& byteCode = ByteCode();
  if (byteCode.empty()) {
    state.SkipWithError("the site script does not compile");
    return;
  }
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

void BindLibrary(benchmark::State& state) {
  for (auto _ : state) {
    pascalscript::TPSRuntimeClassImporter classes;
    pascalscript::TPSExec exec;
    BindScriptLibrary(exec, classes);
    benchmark::DoNotOptimize(exec);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(HostCall, DecodeSig, "DecodeSig", {Variant(u"s8Rk2Jq0ZpWx7LmTt3VbNc1YhGfDeA9uQ")})
    ->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(HostCall, BuildToken, "BuildToken", {Variant(u"a-ff-10"), Variant(u"1700000000")})
    ->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(HostCall, BestFormat, "BestFormat",
                  {Variant(u"{\"id\":7,\"formats\":{\"360p\":\"http://a/360\",\"1080p\":\"http://a/1080\",\"720p\":\"http://a/720\"}}")})
    ->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BindLibrary)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
