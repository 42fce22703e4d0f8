#include "LibraryRunner.h"

#include "platform/pascalscript/Compiler.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"

namespace reelwink::test {

using namespace pascalscript;

ScriptOutcome RunLibraryScript(const std::string& source, const std::string& proc, const std::vector<Variant>& args,
                               const std::function<void(TPSExec&)>& prepare,
                               const std::function<void(TPSExec&)>& inspect) {
  ScriptOutcome o;
  TPSPascalCompiler c;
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
  const std::string src = "function F: " + type + "; begin Result := " + expr + "; end; begin end.";
  const ScriptOutcome o = RunLibraryScript(src, "F", {}, prepare);
  if (!o.compileError.empty()) return "ERROR: " + o.compileError;
  if (!o.loadError.empty()) return "ERROR: " + o.loadError;
  if (!o.ran) return "ERROR: " + o.runError;
  return VarToUtf8(o.result);
}

}  // namespace reelwink::test
