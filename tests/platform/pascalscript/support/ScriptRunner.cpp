/*
 * Compiles Pascal source to byte code, loads it into a fresh executor, calls one routine by name,
 * and records in an Outcome how far each stage got and its error text. RunScript chains the two
 * helpers and stops after a failed compile.
 */
#include "ScriptRunner.h"

namespace pstest {

using namespace pascalscript;

std::string Compile(const std::string& source, const CompileHook& lib, std::string* error) {
  TPSPascalCompiler c;
  c.OnUses = [&](TPSPascalCompiler& comp, const std::string& unit) {
    // Only the SYSTEM unit resolves, and the hook adds its declarations there. Any other unit name
    // in a uses clause fails the compile.
    if (unit != "SYSTEM") return false;
    if (lib) lib(comp);
    return true;
  };
  if (!c.Compile(source)) {
    if (error) *error = c.GetMsgCount() ? c.GetMsg(0).MessageToString() : "no message";
    return {};
  }
  return c.GetOutput();
}

Outcome RunCompiled(const std::string& byteCode, const std::string& proc, const std::vector<reelwink::Variant>& args,
                    const ExecHook& bind) {
  Outcome o;
  o.compiled = true;
  TPSExec exec;
  if (bind) bind(exec);
  if (!exec.LoadData(byteCode)) {
    o.loadError = exec.LastError();
    return o;
  }
  o.loaded = true;
  const int p = exec.GetProc(proc);
  if (p < 0) {
    o.runError = "no such routine";
    return o;
  }
  try {
    o.result = exec.RunProcP(args, p);
    o.ran = true;
  } catch (const EPSAbort& e) {
    // This is caught ahead of the general handler, so a run stopped by a limit is flagged as
    // aborted rather than only carrying an error text.
    o.aborted = true;
    o.runError = e.what();
  } catch (const std::exception& e) {
    o.runError = e.what();
  }
  return o;
}

Outcome RunScript(const std::string& source, const std::string& proc, const std::vector<reelwink::Variant>& args,
            const CompileHook& lib, const ExecHook& bind) {
  Outcome o;
  const std::string bc = Compile(source, lib, &o.compileError);
  if (bc.empty()) return o;
  return RunCompiled(bc, proc, args, bind);
}

}  // namespace pstest
