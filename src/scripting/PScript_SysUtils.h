#pragma once
// The SysUtils part of the site-script library: string, file-name, date, time and number
// routines.
//
// Compile time, after SIRegister_System:   SIRegister_SysUtils(compiler);
// Run time, after RIRegister_System_Routines:   RIRegister_SysUtils_Routines(exec);
//
// Number and date text follows the call's format settings (ScriptCallContext::FormatSettings,
// the user's locale unless a test sets them). File routines see only the call's scratch
// folder: a path outside it fails as the routine's ordinary failure (False, '', -1, or the
// usual exception). PChar parameters and results are 8-bit texts.

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"

namespace reelwink {

void SIRegister_SysUtils(pascalscript::TPSPascalCompiler& c);
void RIRegister_SysUtils_Routines(pascalscript::TPSExec& exec);

}  // namespace reelwink
