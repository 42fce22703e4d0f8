#include "ClassesHarness.h"

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"
#include "scripting/PScript_Classes.h"
#include "scripting/ScriptCallContext.h"

namespace classestest {

using namespace pascalscript;
using reelwink::ScriptCallContext;

namespace {

// The few root declarations of the System library that the snippets use.
void DeclareRoots(TPSPascalCompiler& c) {
  c.AddTypeS("HRESULT", "LongInt");
  c.AddTypeS("TGUID", "record D1 : LongWord; D2, D3 : Word; D4: array[0..7] of Byte; end");
  c.AddTypeS("TDateTime", "Double");
  c.AddTypeS("THandle", "LongWord");
  c.AddTypeS("TSysCharSet", "set of Char");
  auto* obj = c.AddClassN(nullptr, "TObject");
  obj->RegisterMethod("Constructor Create");
  obj->RegisterMethod("Procedure Free");
  obj->RegisterMethod("Function ClassName : string");
  c.AddClassN(obj, "TInterfacedObject");
  c.AddDelphiFunction("procedure GetMem(var P: Pointer; Size: Integer)");
  c.AddDelphiFunction("function _GetByte(P: Pointer): Byte");
  c.AddDelphiFunction("procedure _SetByte(P: Pointer; V: Byte)");
}

void BindRoots(TPSExec& e, TPSRuntimeClassImporter& ci) {
  auto& obj = ci.Add<TObject>("TObject");
  obj.RegisterVirtualConstructor(+[](const TPSRuntimeClass* cls) -> TObject* {
    if (cls)
      if (TObject* o = cls->NewInstance()) return o;
    return new TObject;
  }, "Create");
  obj.RegisterMethod(+[](TObject* self) { delete self; }, "Free");
  obj.RegisterMethod(+[](TObject* self) {
    return reelwink::Utf8ToUtf16(self->ScriptClass() ? self->ScriptClass()->Name() : "TObject");
  }, "ClassName");
  ci.AddNamed("TInterfacedObject");
  e.RegisterDelphiFunction(+[](TPSExec& ex, uint32_t& p, int32_t size) { p = ScriptCallContext::Of(ex).Heap().Alloc(size); },
                           "GetMem");
  e.RegisterDelphiFunction(+[](TPSExec& ex, uint32_t p) { return ScriptCallContext::Of(ex).Heap().At(p, 1)[0]; }, "_GetByte");
  e.RegisterDelphiFunction(+[](TPSExec& ex, uint32_t p, uint8_t v) { ScriptCallContext::Of(ex).Heap().At(p, 1)[0] = v; },
                           "_SetByte");
}

}  // namespace

Outcome Run(const std::string& source, const std::string& proc, const std::vector<reelwink::Variant>& args,
            const std::string& scratchParent, const std::function<void(TPSExec&)>& inspect) {
  Outcome o;
  TPSPascalCompiler c;
  c.OnUses = [](TPSPascalCompiler& comp, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    DeclareRoots(comp);
    reelwink::SIRegister_Classes(comp);
    return true;
  };
  if (!c.Compile(source + "\nbegin end.")) {
    o.compileError = c.GetMsgCount() ? c.GetMsg(0).MessageToString() : "no message";
    return o;
  }
  TPSExec exec;
  TPSRuntimeClassImporter importer;
  BindRoots(exec, importer);
  reelwink::RIRegister_Classes(importer);
  RegisterClassLibraryRuntime(exec, importer);
  reelwink::RIRegister_Classes_Routines(exec);
  ScriptCallContext& cx = ScriptCallContext::Of(exec);
  if (!scratchParent.empty()) cx.SetScratchParent(scratchParent);
  if (!exec.LoadData(c.GetOutput())) {
    o.loadError = exec.LastError();
    return o;
  }
  try {
    o.result = exec.RunProcP(args, exec.GetProc(proc));
    o.ran = true;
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
