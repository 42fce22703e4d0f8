#pragma once
// The System part of the site-script library: base types and constants, the root classes
// TObject and TInterfacedObject, raw memory access and a few system routines.
//
// Compile time, inside the compiler's OnUses handler for "SYSTEM" (before the other units):
//   SIRegister_System(compiler);
// Run time, on every call's executer and class importer:
//   RIRegister_System(importer);            // TObject, TInterfacedObject
//   RIRegister_System_Routines(exec);
//
// Raw memory is the call's checked heap (ScriptCallContext): a Pointer is an address there,
// and PChar values are 8-bit texts read from or copied into it. Directory routines work
// inside the call's scratch folder; Randomize and Random use the call's own generator.

#include <cstdint>

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"

namespace reelwink {

// The script class TInterfacedObject. Scripts hold objects by handle, so nothing counts
// references: RefCount reads 0 unless a subclass keeps its own count.
class TInterfacedObject : public pascalscript::TObject {
 public:
  int32_t RefCount() const { return FRefCount; }

 protected:
  int32_t FRefCount = 0;
};

void SIRegister_TObject(pascalscript::TPSPascalCompiler& c);
void SIRegister_TInterfacedObject(pascalscript::TPSPascalCompiler& c);
void SIRegister_System(pascalscript::TPSPascalCompiler& c);

void RIRegister_TObject(pascalscript::TPSRuntimeClassImporter& ci);
void RIRegister_TInterfacedObject(pascalscript::TPSRuntimeClassImporter& ci);
void RIRegister_System(pascalscript::TPSRuntimeClassImporter& ci);
void RIRegister_System_Routines(pascalscript::TPSExec& exec);

}  // namespace reelwink
