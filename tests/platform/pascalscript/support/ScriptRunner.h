#pragma once
// Compiles and runs scripts for the engine tests.

#include <functional>
#include <string>
#include <vector>

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Variant.h"

namespace pstest {

struct Outcome {
  bool compiled = false;
  std::string compileError;  // first message
  bool loaded = false;
  std::string loadError;
  bool ran = false;          // RunProcP returned
  std::string runError;      // what RunProcP threw
  bool aborted = false;      // the error was a limit (EPSAbort)
  reelwink::Variant result;
};

using CompileHook = std::function<void(pascalscript::TPSPascalCompiler&)>;
using ExecHook = std::function<void(pascalscript::TPSExec&)>;

std::string Compile(const std::string& source, const CompileHook& lib = {}, std::string* error = nullptr);
Outcome RunScript(const std::string& source, const std::string& proc, const std::vector<reelwink::Variant>& args,
            const CompileHook& lib = {}, const ExecHook& bind = {});
Outcome RunCompiled(const std::string& byteCode, const std::string& proc, const std::vector<reelwink::Variant>& args,
                    const ExecHook& bind = {});

}  // namespace pstest
