/*
 * Hosts site scripts: it compiles source against the whole script library, loads byte code into
 * programs linked against one process-wide binding table, and runs a named routine on a fresh
 * executer per call. ScriptOnUses and BindScriptLibrary handle the same units in the same order,
 * so a name means the same entry when compiling and when running. Every entry point catches all
 * exceptions and reports failure through its return value and an optional text. The run path also
 * maps engine limits onto TScriptLimit.
 */
#include "scripting/PascalScript.h"

#include <exception>

#include "foundation/Debug.h"
#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"
#include "scripting/PScript_Classes.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"
#include "scripting/PScript_uStringUtils.h"

namespace reelwink {

using pascalscript::EPSAbort;
using pascalscript::EPSLimit;
using pascalscript::TPSExec;
using pascalscript::TPSPascalCompiler;
using pascalscript::TPSRuntimeClassImporter;

bool ScriptOnUses(TPSPascalCompiler& Sender, const std::string& Name) {
  if (Name != "SYSTEM") return false;
  // The run side binds in the same order (BindScriptLibrary), so a name declared by
  // two units resolves to the later unit at both ends.
  SIRegister_System(Sender);
  SIRegister_SysUtils(Sender);
  SIRegister_Classes(Sender);
  // uStringUtils goes last because its declarations use TStrings from Classes.
  SIRegister_uStringUtils(Sender);
  return true;
}

void BindScriptLibrary(TPSExec& Exec, TPSRuntimeClassImporter& Classes) {
  // Classes are registered on the importer and connected to Exec before any routine unit is bound.
  RIRegister_System(Classes);
  RIRegister_Classes(Classes);
  pascalscript::RegisterClassLibraryRuntime(Exec, Classes);
  RIRegister_System_Routines(Exec);
  RIRegister_SysUtils_Routines(Exec);
  RIRegister_Classes_Routines(Exec);
  RIRegister_uStringUtils_Routines(Exec);
}

std::string CompileScript(std::string_view Source, std::string* FirstMessage) {
  try {
    TPSPascalCompiler compiler;
    compiler.OnUses = &ScriptOnUses;
    if (compiler.Compile(Source)) return compiler.GetOutput();
    // The fallback is a fixed text for the case where the compiler reports failure with no
    // message.
    const std::string message =
        compiler.GetMsgCount() > 0 ? compiler.GetMsg(0).MessageToString() : std::string("[Error] the script does not compile");
    DebugStr(message);
    if (FirstMessage) *FirstMessage = message;
  } catch (const std::exception& e) {
    if (FirstMessage) *FirstMessage = e.what();
  } catch (...) {
    if (FirstMessage) *FirstMessage = "the script does not compile";
  }
  return std::string();
}

std::string CompileScript(std::u16string_view Source, std::string* FirstMessage) {
  try {
    // The UTF-16 source is narrowed with WideToAnsi before compiling. A throw during narrowing
    // gives "" and leaves FirstMessage unset.
    return CompileScript(std::string_view(WideToAnsi(Source)), FirstMessage);
  } catch (...) {
    return std::string();
  }
}

namespace {

// The library's binding table: bound once for the process, never changed afterwards, and
// kept to the end (programs loaded against it point into it).
struct Library {
  TPSRuntimeClassImporter classes;
  TPSExec exec;
  // The whole library is bound once here, when the table is first built.
  Library() { BindScriptLibrary(exec, classes); }
};

const Library& TheLibrary() {
  // The table is created on first use (function-local static initialisation is thread-safe) and is
  // never deleted, so loaded programs can use it up to process exit.
  static const Library* library = new Library;
  return *library;
}

}  // namespace

std::shared_ptr<const TScriptProgram> LoadCompiledScript(std::string_view ByteCode, std::string* FailureText) {
  std::string why;
  try {
    // Empty byte code is refused before the loader sees it.
    if (ByteCode.empty()) {
      why = "there is no compiled script";
    } else if (auto program = TheLibrary().exec.LoadProgram(ByteCode, why)) {
      return program;
    } else {
      // The loader's own reason is kept after a fixed prefix.
      why = "the compiled script cannot be loaded: " + why;
    }
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "the compiled script cannot be loaded";
  }
  if (FailureText) *FailureText = why;
  return nullptr;
}

bool ExecPascalCompiledScript(std::string_view ByteCode, std::string_view FunctionName, const TVariantArray& Arguments,
                              Variant& Result, const std::atomic<bool>* Cancel, std::string* FailureText,
                              TScriptLimit* Limit) {
  // Result and Limit are reset first, so every early failure leaves them Unassigned and None.
  Result = Variant();
  if (Limit) *Limit = TScriptLimit::None;
  std::string why;
  const std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(ByteCode, &why);
  if (!program) {
    if (FailureText) *FailureText = why;
    return false;
  }
  return ExecPascalCompiledScript(program, FunctionName, Arguments, Result, Cancel, FailureText, Limit);
}

bool ExecPascalCompiledScript(const std::shared_ptr<const TScriptProgram>& Program, std::string_view FunctionName,
                              const TVariantArray& Arguments, Variant& Result, const std::atomic<bool>* Cancel,
                              std::string* FailureText, TScriptLimit* Limit) {
  Result = Variant();
  if (Limit) *Limit = TScriptLimit::None;
  std::string why;
  try {
    if (!Program) {
      why = "there is no compiled script";
    } else {
      const int proc = Program->GetProc(FunctionName);
      if (proc < 0) {
        why = "the script has no routine " + std::string(FunctionName);
      } else {
        // Each call gets a fresh executer. Its globals, frames and per-call context die at the end
        // of this block, whether the run returns or throws.
        TPSExec exec;
        exec.SetCancelFlag(Cancel);
        exec.Attach(*Program);  // Program outlives the executer, which lives in this block
        Variant value = exec.RunProcP(Arguments, proc);
        // Result is assigned only after RunProcP returns normally.
        Result = std::move(value);
        return true;
      }
    }
  } catch (const EPSLimit& e) {
    why = std::string("the call was stopped: ") + e.what();
    if (Limit) {
      switch (e.Kind()) {
        case pascalscript::TPSLimitKind::Memory: *Limit = TScriptLimit::Memory; break;
        case pascalscript::TPSLimitKind::Files: *Limit = TScriptLimit::Files; break;
        case pascalscript::TPSLimitKind::Time: *Limit = TScriptLimit::Time; break;
        case pascalscript::TPSLimitKind::Nesting: *Limit = TScriptLimit::Nesting; break;
      }
    }
  } catch (const EPSAbort& e) {
    // An abort gets the same prefix but leaves Limit at None.
    why = std::string("the call was stopped: ") + e.what();
  } catch (const std::exception& e) {  // script exceptions (EPSException) included
    why = e.what();
  } catch (...) {
    why = "the call failed";
  }
  // Every failure path ends here, returning Unassigned and the reason.
  Result = Variant();
  if (FailureText) *FailureText = why;
  return false;
}

}  // namespace reelwink
