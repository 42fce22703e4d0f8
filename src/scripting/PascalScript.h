#pragma once
// The script host: compiles a catalogue's site script once and runs its functions by name.
//
//   std::string byteCode = CompileScript(catalogueScriptText);   // "" when it does not compile
//   Variant result;
//   if (ExecPascalCompiledScript(byteCode, "DecodeSig", {Variant::FromUtf8(sig)}, result))
//     use(VarToUtf8(result));                                      // Null (a procedure) gives ""
//
// Every script is compiled against the whole library (System, SysUtils, Classes and the
// program's string helpers) and runs against the bindings of the same library, registered in
// the same order at both ends, so a name resolves to the same library entry at both.
//
// A catalogue decodes its byte code once (LoadCompiledScript) and runs every call over that
// program, which is immutable and shared by all threads, like the library's binding table,
// made once per process:
//
//   std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(byteCode);
//   ExecPascalCompiledScript(program, "DecodeSig", {Variant::FromUtf8(sig)}, result);
//
// None of these routines raises. A call builds only its own executer state (frame, globals,
// objects, memory, scratch folder), runs only the named routine (never the main block) with
// fresh globals, and keeps nothing afterwards, so any number of threads may run calls over
// the same program at once.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Variant.h"

namespace pascalscript {
class TPSPascalCompiler;
class TPSExec;
class TPSRuntimeClassImporter;
class TPSProgram;
}  // namespace pascalscript

namespace reelwink {

// The compiler's OnUses handler: declares the library for the unit "SYSTEM" (exact case) and
// refuses every other unit, so a script's own uses clause never compiles.
bool ScriptOnUses(pascalscript::TPSPascalCompiler& Sender, const std::string& Name);

// The run-time side of ScriptOnUses: the library's classes on Classes, connected to Exec, and
// its routines on Exec, in the order of the declarations. Each call does this on a fresh pair.
void BindScriptLibrary(pascalscript::TPSExec& Exec, pascalscript::TPSRuntimeClassImporter& Classes);

// The byte code of Source (UTF-8 text), or "" when it does not compile; the compiler's first
// message then goes to the debug output as one line, and to FirstMessage when given.
std::string CompileScript(std::string_view Source, std::string* FirstMessage = nullptr);
std::string CompileScript(std::u16string_view Source, std::string* FirstMessage = nullptr);

// Runs the script routine FunctionName (letters a-z in any case) of ByteCode with Arguments.
// True when it ran to its end: Result is then its result, Null for a procedure. False on any
// failure (no usable byte code, no such routine, wrong argument count, an argument that does
// not convert, an exception the script left unhandled, a call stopped by a limit or by
// Cancel); Result is then Unassigned and FailureText, when given, says why.
//
// Cancel, when given, is watched during the call: setting it from another thread (the job
// being aborted) stops the script, and the call returns False. Limit, when given, tells
// which limit stopped the call for using more than it may (None when none did): 256 MiB of
// memory (strings, arrays, objects), 256 MiB of files in its scratch folder (each file and
// folder counting at least 4 KiB), 60 s of its thread's processor time, or calls nested
// deeper than 1,000.
enum class TScriptLimit { None, Memory, Files, Time, Nesting };
bool ExecPascalCompiledScript(std::string_view ByteCode, std::string_view FunctionName, const TVariantArray& Arguments,
                              Variant& Result, const std::atomic<bool>* Cancel = nullptr,
                              std::string* FailureText = nullptr, TScriptLimit* Limit = nullptr);

// A compiled script decoded, checked and linked against the whole library.
using TScriptProgram = pascalscript::TPSProgram;

// ByteCode loaded once for many calls; nullptr when it is empty, not valid byte code, or
// imports something the library does not bind (FailureText says which).
std::shared_ptr<const TScriptProgram> LoadCompiledScript(std::string_view ByteCode, std::string* FailureText = nullptr);

// ExecPascalCompiledScript over a loaded program (nullptr: no usable script, the call fails).
bool ExecPascalCompiledScript(const std::shared_ptr<const TScriptProgram>& Program, std::string_view FunctionName,
                              const TVariantArray& Arguments, Variant& Result, const std::atomic<bool>* Cancel = nullptr,
                              std::string* FailureText = nullptr, TScriptLimit* Limit = nullptr);

}  // namespace reelwink
