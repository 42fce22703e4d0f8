#pragma once
// The Classes library of site scripts: string lists, lists, bit sets, collections, streams,
// components and actions, the parser and filers, four interfaces and a dozen routines. The
// objects scripts create are the runtime library's own classes (platform/rtl/Classes.h,
// Streams.h), each wrapped so that the engine can hold it in the call's object table.
//
//   compile time, after the System and SysUtils declarations:  SIRegister_Classes(compiler);
//   run time, after RIRegister_System:                        RIRegister_Classes(importer);
//   and after the SysUtils routines:                          RIRegister_Classes_Routines(exec);
//
// Files: every member that names a file works inside the call's scratch folder
// (ScriptCallContext); a path that leaves it fails as the member's ordinary failure ("Cannot
// open file ..."). Raw memory (stream buffers, Memory) is the call's checked heap. Members
// about form streaming and resources have no meaning here: they raise "... is not supported
// on this platform" when called.
//
// A virtual constructor declared on an ancestor (TObject.Create, TComponent.Create, ...)
// builds the class the script names: the library gives each of its run-time classes an
// instance factory (TPSRuntimeClass::NewInstance).

namespace pascalscript {
class TPSPascalCompiler;
class TPSRuntimeClassImporter;
class TPSExec;
class TObject;
}  // namespace pascalscript

namespace reelwink {

class TStrings;

void SIRegister_Classes(pascalscript::TPSPascalCompiler& c);
void RIRegister_Classes(pascalscript::TPSRuntimeClassImporter& ci);
void RIRegister_Classes_Routines(pascalscript::TPSExec& exec);

// The string list behind a script object (nil stays nil); raises a script error for an
// object of another class. For bindings of other libraries that take a TStrings.
TStrings* ScriptStrings(pascalscript::TObject* o);

}  // namespace reelwink
