#pragma once
// Compiles and runs scripts against the System and SysUtils library, the way the script host
// registers it, for the library tests.

#include <functional>
#include <string>
#include <vector>

#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Variant.h"

namespace reelwink::test {

struct ScriptOutcome {
  std::string compileError;  // empty when it compiled
  std::string loadError;
  std::string runError;      // what the call threw
  bool ran = false;
  Variant result;
};

// Runs the routine PROC of SOURCE (a whole program) with ARGS. PREPARE sees the executer
// before the call (to set format settings or the scratch parent); INSPECT after it, while
// the call's context still exists.
ScriptOutcome RunLibraryScript(const std::string& source, const std::string& proc, const std::vector<Variant>& args = {},
                               const std::function<void(pascalscript::TPSExec&)>& prepare = {},
                               const std::function<void(pascalscript::TPSExec&)>& inspect = {});

// The result as UTF-8 text, or "ERROR: <message>" when the script failed at any stage.
std::string OutcomeText(const ScriptOutcome& o);

// The folder the calls of this test process make their scratch folders in.
const std::string& TestScratchParent();

// A folder in memory for tests that make thousands of files and folders, which a busy disk
// takes minutes to remove: /dev/shm where the system has it, else "" (the usual place).
std::string ManyFilesBase();

// Runs "function F: <type>; begin Result := <expr>; end;" and gives the result as UTF-8 text,
// or "ERROR: <message>" when the script failed at any stage.
std::string Eval(const std::string& type, const std::string& expr,
                 const std::function<void(pascalscript::TPSExec&)>& prepare = {});

// One row of an expression table: Eval(type, expr) must give expected.
struct EvalCase {
  const char* type;
  const char* expr;
  const char* expected;
};
// Checks every row (as a gtest expectation), with PREPARE run on each call's executer.
void ExpectEvals(const std::vector<EvalCase>& cases, const std::function<void(pascalscript::TPSExec&)>& prepare = {});

}  // namespace reelwink::test
