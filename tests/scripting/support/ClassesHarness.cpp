/*
 * Compiles a snippet with the System, SysUtils and Classes libraries, runs one routine of it, and
 * records each stage in an Outcome, stopping at the first stage that fails. Tests get two hooks:
 * prepare runs after loading and before the call, and inspect runs after the call while the
 * executer still exists. The live object count and the scratch folder are read whether or not the
 * call ran to its end.
 */
#include "ClassesHarness.h"

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"
#include "scripting/PScript_Classes.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"
#include "scripting/ScriptCallContext.h"

namespace classestest {

using namespace pascalscript;
using reelwink::ScriptCallContext;

Outcome Run(const std::string& source, const std::string& proc, const std::vector<reelwink::Variant>& args,
            const std::string& scratchParent, const std::function<void(TPSExec&)>& inspect,
            const std::function<void(TPSExec&)>& prepare) {
  Outcome o;
  TPSPascalCompiler c;
  // Only the unit name "SYSTEM" is accepted, and it registers the three libraries in this order;
  // any other unit fails the compile.
  c.OnUses = [](TPSPascalCompiler& comp, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    reelwink::SIRegister_System(comp);
    reelwink::SIRegister_SysUtils(comp);
    reelwink::SIRegister_Classes(comp);
    return true;
  };
  if (!c.Compile(source + "\nbegin end.")) {
    // A failed compile always leaves some text in compileError, so an empty one means success.
    o.compileError = c.GetMsgCount() ? c.GetMsg(0).MessageToString() : "no message";
    return o;
  }
  TPSExec exec;
  TPSRuntimeClassImporter importer;
  reelwink::RIRegister_System(importer);
  reelwink::RIRegister_Classes(importer);
  RegisterClassLibraryRuntime(exec, importer);
  reelwink::RIRegister_System_Routines(exec);
  reelwink::RIRegister_SysUtils_Routines(exec);
  reelwink::RIRegister_Classes_Routines(exec);
  ScriptCallContext& cx = ScriptCallContext::Of(exec);
  // An empty scratchParent leaves the context's own setting in place.
  if (!scratchParent.empty()) cx.SetScratchParent(scratchParent);
  if (!exec.LoadData(c.GetOutput())) {
    o.loadError = exec.LastError();
    return o;
  }
  // Runs after LoadData, unlike RunLibraryScript, so anything set here applies to the loaded
  // program.
  if (prepare) prepare(exec);
  try {
    o.result = exec.RunProcP(args, exec.GetProc(proc));
    o.ran = true;
  } catch (const EPSLimit& e) {
    o.runError = e.what();
    o.overLimit = true;
    o.limit = e.Kind();
  } catch (const std::exception& e) {
    o.runError = e.what();
  }
  o.liveAfter = exec.LiveObjects();
  if (cx.HasScratchFolder()) o.scratch = cx.ScratchFolder();
  if (inspect) inspect(exec);
  return o;
}

std::string Text(const Outcome& o) { return reelwink::VarToUtf8(o.result); }

}  // namespace classestest
