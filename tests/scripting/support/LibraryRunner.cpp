/*
 * Compiles whole programs against the System and SysUtils libraries, runs one routine, and turns
 * the outcome of each stage into data or text for table-driven tests. All calls share one scratch
 * parent: a private folder made once per test process and removed when the process ends. Eval
 * wraps an expression into a one-function program, OutcomeText flattens any outcome into text, and
 * ExpectEvals checks a table of such expressions.
 */
#include "LibraryRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/pascalscript/Compiler.h"
#include "scripting/ScriptCallContext.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"

namespace reelwink::test {

using namespace pascalscript;

namespace {

// Scratch folders of the calls go below one private folder of this test process, never into
// the user's temporary folder.
struct TestTempRoot {
  std::string path;
  TestTempRoot() {
    const char* t = std::getenv("TMPDIR");
    // A TMPDIR that is not an absolute path is ignored.
    std::string templ = std::string(t && *t == '/' ? t : "/tmp") + "/rw-scripting-XXXXXX";
    // When mkdtemp fails, path stays empty.
    if (mkdtemp(templ.data())) path = templ;
  }
  ~TestTempRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& TestScratchParent() {
  // Made on the first call and removed by the static's destructor at process exit, after every
  // test has run.
  static TestTempRoot root;
  return root.path;
}

std::string ManyFilesBase() {
  struct stat st;
  // Only a folder that this process can write in counts.
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

ScriptOutcome RunLibraryScript(const std::string& source, const std::string& proc, const std::vector<Variant>& args,
                               const std::function<void(TPSExec&)>& prepare,
                               const std::function<void(TPSExec&)>& inspect) {
  ScriptOutcome o;
  TPSPascalCompiler c;
  // Only the unit name "SYSTEM" registers the libraries, and Classes is not among them here; any
  // other unit fails the compile.
  c.OnUses = [](TPSPascalCompiler& comp, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    SIRegister_System(comp);
    SIRegister_SysUtils(comp);
    return true;
  };
  if (!c.Compile(source)) {
    o.compileError = c.GetMsgCount() ? c.GetMsg(0).MessageToString() : "compile failed";
    return o;
  }
  TPSExec exec;
  TPSRuntimeClassImporter classes;
  RIRegister_System(classes);
  RegisterClassLibraryRuntime(exec, classes);
  RIRegister_System_Routines(exec);
  RIRegister_SysUtils_Routines(exec);
  ScriptCallContext::Of(exec).SetScratchParent(TestScratchParent());
  // prepare runs before LoadData, so settings made here are already in place while the program
  // loads.
  if (prepare) prepare(exec);
  if (!exec.LoadData(c.GetOutput())) {
    o.loadError = exec.LastError();
    return o;
  }
  const int p = exec.GetProc(proc);
  try {
    o.result = exec.RunProcP(args, p);
    o.ran = true;
  } catch (const std::exception& e) {
    o.runError = e.what();
  }
  if (inspect) inspect(exec);
  return o;
}

std::string Eval(const std::string& type, const std::string& expr, const std::function<void(TPSExec&)>& prepare) {
  // For example, Eval("Integer", "6*7") compiles "function F: Integer; begin Result := 6*7; end;
  // begin end." and gives the text of the result.
  const std::string src = "function F: " + type + "; begin Result := " + expr + "; end; begin end.";
  return OutcomeText(RunLibraryScript(src, "F", {}, prepare));
}

std::string OutcomeText(const ScriptOutcome& o) {
  // The first failing stage wins. A compile error hides everything after it, and a call that did
  // not run reports its exception text.
  if (!o.compileError.empty()) return "ERROR: " + o.compileError;
  if (!o.loadError.empty()) return "ERROR: " + o.loadError;
  if (!o.ran) return "ERROR: " + o.runError;
  return VarToUtf8(o.result);
}

void ExpectEvals(const std::vector<EvalCase>& cases, const std::function<void(TPSExec&)>& prepare) {
  for (const EvalCase& c : cases) EXPECT_EQ(Eval(c.type, c.expr, prepare), c.expected) << c.expr;
}

}  // namespace reelwink::test
