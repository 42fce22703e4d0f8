/*
 * Declares the System unit to the script compiler and binds it at run time: base types, HRESULT
 * constants, the root classes TObject and TInterfacedObject, and the routine declarations in
 * kSystemRoutines. The routines are matched to the native lambdas in RIRegister_System_Routines by
 * name, so each declared name needs a runtime entry of the same name. Every pointer routine reads
 * or writes the call's heap through the executer's ScriptCallContext, which also holds the random
 * generator, current directory and path resolution. The class queries walk the runtime class chain
 * and hand out heap symbol addresses, which MethodName maps back to names.
 */
#include "scripting/PScript_System.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/rtl/WideString.h"
#include "scripting/ScriptCallContext.h"
#include "scripting/ScriptPChar.h"

namespace reelwink {

using pascalscript::TPSExec;
using pascalscript::TPSPascalCompiler;
using pascalscript::TPSRuntimeClass;
using pascalscript::TPSRuntimeClassImporter;
using PSObject = pascalscript::TObject;

namespace {

// Each memory routine reaches the heap through the call context bound to this executer, so
// addresses are meaningful only within that call.
ScriptHeap& heap(TPSExec& ex) { return ScriptCallContext::Of(ex).Heap(); }

// Copies sizeof(T) bytes starting at heap address p, so _GetInteger at p reads p..p+3; memcpy
// makes no alignment demand on p.
template <class T>
T readAt(TPSExec& ex, uint32_t p) {
  T v;
  std::memcpy(&v, heap(ex).At(p, sizeof v), sizeof v);  // the processor's order: little-endian
  return v;
}

// Mirror of readAt: copies the value's bytes into the heap block at p.
template <class T>
void writeAt(TPSExec& ex, uint32_t p, T v) {
  std::memcpy(heap(ex).At(p, sizeof v), &v, sizeof v);
}

// The directory routines are silent: a failure, or a path outside the scratch folder, does
// nothing.
void dirOp(TPSExec& ex, const std::u16string& s, bool (*op)(ScriptCallContext&, const std::string&)) {
  // ResolvePath fills real only for a path it accepts; op's result is discarded, so the script
  // cannot tell success from failure.
  ScriptCallContext& cx = ScriptCallContext::Of(ex);
  std::string real;
  if (cx.ResolvePath(s, real)) op(cx, real);
}

bool makeDir(ScriptCallContext& cx, const std::string& p) { return cx.MakeFolder(p); }
// Goes straight to POSIX rmdir, which removes only an empty directory; a non-empty one stays,
// silently.
bool removeDir(ScriptCallContext&, const std::string& p) { return rmdir(p.c_str()) == 0; }

// Compiled one by one by SIRegister_System; each name here must have a runtime binding in
// RIRegister_System_Routines.
const char* const kSystemRoutines[] = {
    "function _PChar(P: Pointer): PChar",
    "function _Pointer(P: TObject): Pointer",
    "function _TObject(P: Pointer): TObject",
    "function _GetChar(P: Pointer): Char",
    "procedure _SetChar(P: Pointer; V: Char)",
    "function _GetByte(P: Pointer): Byte",
    "procedure _SetByte(P: Pointer; V: Byte)",
    "function _GetWord(P: Pointer): Word",
    "procedure _SetWord(P: Pointer; V: Word)",
    "function _GetInteger(P: Pointer): Integer",
    "procedure _SetInteger(P: Pointer; V: Integer)",
    "function _GetSingle(P: Pointer): Single",
    "procedure _SetSingle(P: Pointer; V: Single)",
    "function _GetDouble(P: Pointer): Double",
    "procedure _SetDouble(P: Pointer; V: Double)",
    "Procedure ChDir( const S : string)",
    "Procedure MkDir( const S : string)",
    "Function ParamCount : Integer",
    "Function ParamStr( Index : Integer) : string",
    "Procedure Randomize",
    "Function Random( Range: Integer): Integer",
    "Procedure RmDir( const S : string)",
    "Function UpCase( Ch : Char) : Char",
    "Function UTF8Encode( const WS : WideString) : UTF8String",
    "Function UTF8Decode( const S : UTF8String) : WideString",
    "Function AnsiToUtf8( const S : string) : UTF8String",
    "Function Utf8ToAnsi( const S : UTF8String) : string",
    "Function GetMemory( Size : Integer) : Pointer",
    "Function FreeMemory( P : Pointer) : Integer",
    "Function ReallocMemory( P : Pointer; Size : Integer) : Pointer",
    "Procedure GetMem( var P : Pointer; Size: Integer)",
    "Procedure FreeMem( var P : Pointer)",
};

}  // namespace

// TObject is registered with no parent, as the root every other script class descends from.
void SIRegister_TObject(TPSPascalCompiler& c) {
  auto* o = c.AddClassN(nullptr, "TObject");
  o->RegisterMethod("Constructor Create");
  o->RegisterMethod("Procedure Free");
  o->RegisterMethod("Function ClassName : string");
  o->RegisterMethod("Function ClassNameIs( const Name : string) : Boolean");
  o->RegisterMethod("Function ClassInfo : Pointer");
  o->RegisterMethod("Function InstanceSize : Longint");
  o->RegisterMethod("Function MethodAddress( const Name : string) : Pointer");
  o->RegisterMethod("Function MethodName( Address : Pointer) : string");
  o->RegisterMethod("Function FieldAddress( const Name : string) : Pointer");
}

void SIRegister_TInterfacedObject(TPSPascalCompiler& c) {
  // FindClass needs TObject to exist already, so SIRegister_TObject must run first.
  auto* o = c.AddClassN(c.FindClass("TObject"), "TInterfacedObject");
  o->RegisterProperty("RefCount", "Integer", 1);
}

void SIRegister_System(TPSPascalCompiler& c) {
  // Pointer comes first because TMethod's fields use it.
  c.AddType("Pointer", pascalscript::TPSBaseType::Pointer);
  c.AddTypeS("HRESULT", "LongInt");
  c.AddTypeS("TMethod", "record Code : Pointer; Data : Pointer; end");
  c.AddTypeS("TGUID", "record D1 : LongWord; D2, D3 : Word; D4: array[0..7] of Byte; end");
  c.AddConstantN("S_OK", "HRESULT").SetInt(0);
  c.AddConstantN("S_FALSE", "HRESULT").SetInt(1);
  // Codes above 0x7FFFFFFF are stored as negative 32-bit values: E_NOTIMPL, 0x80004001, becomes
  // -2147467263.
  c.AddConstantN("E_NOINTERFACE", "HRESULT").SetInt(static_cast<int32_t>(0x80004002u));
  c.AddConstantN("E_UNEXPECTED", "HRESULT").SetInt(static_cast<int32_t>(0x8000FFFFu));
  c.AddConstantN("E_NOTIMPL", "HRESULT").SetInt(static_cast<int32_t>(0x80004001u));
  c.AddTypeS("UCS2Char", "WideChar");
  c.AddTypeS("UCS4Char", "LongWord");
  c.AddTypeS("UTF8String", "AnsiString");
  c.AddTypeS("TDateTime", "Double");
  c.AddTypeS("THandle", "LongWord");
  // The alias chain HMODULE to HINST to THandle to LongWord requires each alias after its base.
  c.AddTypeS("HINST", "THandle");
  c.AddTypeS("HMODULE", "HINST");
  c.AddTypeS("HGLOBAL", "THandle");
  // Classes come before the routines because _Pointer and _TObject name TObject in their
  // signatures.
  SIRegister_TObject(c);
  SIRegister_TInterfacedObject(c);
  for (const char* d : kSystemRoutines) c.AddDelphiFunction(d);
}

namespace {
// Prefers the class attached to the object; otherwise asks its executer which class its handle
// belongs to, and yields null when there is no executer.
const TPSRuntimeClass* classOf(PSObject* o) {
  if (o->ScriptClass()) return o->ScriptClass();
  TPSExec* e = o->Executer();
  return e ? e->ClassOfHandle(e->HandleOf(o, false)) : nullptr;
}
}  // namespace

void RIRegister_TObject(TPSRuntimeClassImporter& ci) {
  TPSRuntimeClass& o = ci.Add<PSObject>("TObject");
  // TObject.Create builds an instance of the class the script names (TInterfacedObject.Create
  // and every class that inherits this constructor), through that class's instance factory.
  o.RegisterVirtualConstructor(+[](const TPSRuntimeClass* cls) -> PSObject* {
    // A class with no factory, or whose factory yields null (TObject itself), gets a plain
    // TObject.
    if (cls)
      if (PSObject* made = cls->NewInstance()) return made;
    return new PSObject;
  }, "Create");
  // Native owners of objects that scripts may free detach them in their destructors.
  o.RegisterMethod(+[](PSObject* self) { delete self; }, "Free");
  // Uses only the attached script class, not classOf, so an object without one reports "TObject".
  o.RegisterMethod(+[](PSObject* self) -> std::u16string {
    return Ascii16(self->ScriptClass() ? self->ScriptClass()->Name() : "TObject");
  }, "ClassName");
  o.RegisterMethod(+[](PSObject* self, const std::u16string& name) {
    const std::string own = self->ScriptClass() ? self->ScriptClass()->Name() : "TObject";
    // Compares with ASCII upper-casing, so ClassNameIs('tobject') is True for a plain TObject.
    return AsciiUpper(Ascii16(own)) == AsciiUpper(name);
  }, "ClassNameIs");
  // The class queries answer for the class of the object they are called on. Its type
  // information and its methods have addresses of the call that name them (they hold no
  // memory); the methods are the members scripts can call on it, its ancestors' included.
  o.RegisterMethod(+[](TPSExec& e, PSObject* self) { return heap(e).SymbolAddress(classOf(self), std::string()); }, "ClassInfo");
  o.RegisterMethod(+[](TPSExec& e, PSObject* self) -> int32_t {
    // Returns the first nonzero size along the chain; if no class sets one, the native TObject
    // size.
    for (const TPSRuntimeClass* c : e.ClassChain(classOf(self)))
      if (c->InstanceSize()) return static_cast<int32_t>(c->InstanceSize());
    return static_cast<int32_t>(sizeof(PSObject));
  }, "InstanceSize");
  o.RegisterMethod(+[](TPSExec& e, PSObject* self, const std::u16string& name) -> uint32_t {
    const std::string n = Utf16ToUtf8(name);
    // Constructors and dotted names are refused and give 0; otherwise the first class in the chain
    // declaring the member supplies the address, keyed by that class.
    for (const TPSRuntimeClass* c : e.ClassChain(classOf(self)))
      if (const TPSRuntimeClass::Member* m = c->Find(n); m && !m->constructor && n.find('.') == std::string::npos)
        return heap(e).SymbolAddress(c, m->name);
    return 0;
  }, "MethodAddress");
  o.RegisterMethod(+[](TPSExec& e, PSObject* self, uint32_t address) -> std::u16string {
    // Reverse lookup: an unknown address or the empty ClassInfo name gives '', and so does a
    // symbol whose class is not in this object's chain.
    const auto* s = heap(e).SymbolAt(address);
    if (!s || s->second.empty()) return {};
    for (const TPSRuntimeClass* c : e.ClassChain(classOf(self)))
      if (c == s->first) return Utf8ToUtf16(s->second);
    return {};
  }, "MethodName");
  // Published fields hold the components a form owns; no class of this library has any.
  o.RegisterMethod(+[](PSObject*, const std::u16string&) -> uint32_t { return 0; }, "FieldAddress");
}

void RIRegister_TInterfacedObject(TPSRuntimeClassImporter& ci) {
  TPSRuntimeClass& rc = ci.Add<TInterfacedObject>("TInterfacedObject");
  // The factory is what lets TObject.Create on TInterfacedObject build a TInterfacedObject instead
  // of a plain TObject.
  rc.SetInstanceFactory(+[]() -> PSObject* { return new TInterfacedObject; });
  // Only a getter is bound, so scripts can read RefCount but not set it.
  rc.RegisterPropertyHelper(&TInterfacedObject::RefCount, nullptr, "RefCount");
}

void RIRegister_System(TPSRuntimeClassImporter& ci) {
  // TObject is added before TInterfacedObject, matching the compile-time order.
  RIRegister_TObject(ci);
  RIRegister_TInterfacedObject(ci);
}

void RIRegister_System_Routines(TPSExec& ex) {
  // The text at P, up to a zero or the end of its block, with P as its address.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return PCharAt(e, p); }, "_PChar");
  // _Pointer and _TObject convert between an object and its heap address through the heap's own
  // mapping.
  ex.RegisterDelphiFunction(+[](TPSExec& e, PSObject* o) { return heap(e).AddressOf(o); }, "_Pointer");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return heap(e).ObjectAt(p); }, "_TObject");
  // The character pair moves 16-bit units; the script's Char is the low 8 bits.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return static_cast<char>(readAt<uint16_t>(e, p) & 0xFF); }, "_GetChar");
  // Writes two bytes with a zero high byte: 'A' is stored as 0x41 0x00, so _GetChar reads it back
  // unchanged.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, char v) { writeAt<uint16_t>(e, p, static_cast<uint8_t>(v)); }, "_SetChar");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return readAt<uint8_t>(e, p); }, "_GetByte");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, uint8_t v) { writeAt(e, p, v); }, "_SetByte");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return readAt<uint16_t>(e, p); }, "_GetWord");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, uint16_t v) { writeAt(e, p, v); }, "_SetWord");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return readAt<int32_t>(e, p); }, "_GetInteger");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, int32_t v) { writeAt(e, p, v); }, "_SetInteger");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return readAt<float>(e, p); }, "_GetSingle");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, float v) { writeAt(e, p, v); }, "_SetSingle");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) { return readAt<double>(e, p); }, "_GetDouble");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, double v) { writeAt(e, p, v); }, "_SetDouble");
  ex.RegisterDelphiFunction(+[](TPSExec& e, const std::u16string& s) { ScriptCallContext::Of(e).SetCurrentDir(s); }, "ChDir");
  ex.RegisterDelphiFunction(+[](TPSExec& e, const std::u16string& s) { dirOp(e, s, &makeDir); }, "MkDir");
  // The command line holds the program name at index 0, so three entries give ParamCount 2, and an
  // empty list gives -1.
  ex.RegisterDelphiFunction(+[]() { return static_cast<int32_t>(ScriptCallContext::CommandLine().size()) - 1; }, "ParamCount");
  ex.RegisterDelphiFunction(+[](int32_t i) -> std::u16string {
    const auto& args = ScriptCallContext::CommandLine();
    // An index outside 0..size-1, negative ones included, yields ''.
    return i >= 0 && static_cast<size_t>(i) < args.size() ? args[static_cast<size_t>(i)] : std::u16string();
  }, "ParamStr");
  ex.RegisterDelphiFunction(+[](TPSExec& e) {
    // Two clock readings are XORed, then the high 32 bits are folded into the low ones before the
    // cast drops them.
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count() ^
                   std::chrono::system_clock::now().time_since_epoch().count();
    ScriptCallContext::Of(e).Random().seed(static_cast<uint32_t>(t ^ (t >> 32)));
  }, "Randomize");
  ex.RegisterDelphiFunction(+[](TPSExec& e, int32_t range) -> int32_t {
    // A zero or negative range gives 0; otherwise the result is uniform over 0..range-1, so
    // Random(6) yields 0 to 5.
    if (range <= 0) return 0;
    return std::uniform_int_distribution<int32_t>(0, range - 1)(ScriptCallContext::Of(e).Random());
  }, "Random");
  ex.RegisterDelphiFunction(+[](TPSExec& e, const std::u16string& s) { dirOp(e, s, &removeDir); }, "RmDir");
  // ASCII only: subtracting 32 maps 'a' (97) to 'A' (65); every other byte is returned unchanged.
  ex.RegisterDelphiFunction(+[](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }, "UpCase");
  ex.RegisterDelphiFunction(+[](const std::u16string& s) { return Utf16ToUtf8(s); }, "UTF8Encode");
  ex.RegisterDelphiFunction(+[](const std::string& s) { return Utf8ToUtf16(s); }, "UTF8Decode");
  // The Ansi pair reuses the UTF-8 conversions, taking and giving the script's string as UTF-16.
  ex.RegisterDelphiFunction(+[](const std::u16string& s) { return Utf16ToUtf8(s); }, "AnsiToUtf8");
  ex.RegisterDelphiFunction(+[](const std::string& s) { return Utf8ToUtf16(s); }, "Utf8ToAnsi");
  ex.RegisterDelphiFunction(+[](TPSExec& e, int32_t size) { return heap(e).Alloc(size); }, "GetMemory", 2);
  // The heap does the freeing; the result is 0 on every call.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p) -> int32_t {
    heap(e).Free(p);
    return 0;
  }, "FreeMemory", 2);
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t p, int32_t size) { return heap(e).Realloc(p, size); }, "ReallocMemory", 2);
  // GetMem stores the new address in the var parameter; FreeMem frees the block but leaves P
  // holding the old address.
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t& p, int32_t size) { p = heap(e).Alloc(size); }, "GetMem");
  ex.RegisterDelphiFunction(+[](TPSExec& e, uint32_t& p) { heap(e).Free(p); }, "FreeMem");
}

}  // namespace reelwink
