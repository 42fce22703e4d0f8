#pragma once
// The program's own string helpers (foundation/StringUtils.h) as site scripts see them: the
// array types TStringArray and TIntArray and seventeen routines.
//
//   compile time, last of the library (TStrings must be declared):  SIRegister_uStringUtils(compiler);
//   run time, after every other library routine:                    RIRegister_uStringUtils_Routines(exec);
//
// Registered last, so this IntToHex is the one scripts get.
//
// Script strings are 16-bit and the helpers work on UTF-8, so each binding converts at the
// boundary; MD5 and urldecode take the script's AnsiString bytes unchanged.

namespace pascalscript {
class TPSPascalCompiler;
class TPSExec;
}  // namespace pascalscript

namespace reelwink {

void SIRegister_uStringUtils(pascalscript::TPSPascalCompiler& c);
void RIRegister_uStringUtils_Routines(pascalscript::TPSExec& exec);

}  // namespace reelwink
