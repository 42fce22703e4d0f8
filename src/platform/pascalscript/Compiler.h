#pragma once
// The compile side of the script engine: a compiler for the Pascal Script dialect of site
// scripts. Use a fresh compiler for each compilation.
//
//   pascalscript::TPSPascalCompiler c;
//   c.OnUses = [](pascalscript::TPSPascalCompiler& comp, const std::string& unit) {
//     if (unit != "SYSTEM") return false;             // asked first, before the script is read
//     comp.AddDelphiFunction("function Twice(const S: string): string");
//     comp.AddTypeS("TStringArray", "array of string");
//     comp.AddConstantN("Answer", "Integer").SetInt(42);
//     auto* cls = comp.AddClassN(comp.FindClass("TObject"), "TCounter");
//     cls->RegisterMethod("function Next: Integer");
//     cls->RegisterProperty("Items", "string Integer", 1);   // value type, then index types
//     cls->SetDefaultPropery("Items");
//     return true;
//   };
//   if (!c.Compile(sourceUtf8)) log(c.GetMsg(0).MessageToString());  // "[Error] (3:7): ..."
//   std::string byteCode = c.GetOutput();
//
// Declarations are given as text and read by the script parser itself. Every name resolves to
// its most recent registration, so a library may redeclare an engine standard routine, and a
// script's own declarations shadow both. The engine's standard types and routines are
// registered before OnUses is asked for "SYSTEM". A declaration that cannot be read (for
// example one naming an unknown type) makes every later Compile fail with its message; a
// class member that cannot be read is dropped, so scripts cannot call it.
//
// Only errors are reported, never hints or warnings: GetMsg(0) is the first error.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pascalscript {

class TPSPascalCompiler;
struct CompilerImpl;

class TPSPascalCompilerMessage {
 public:
  TPSPascalCompilerMessage(int line, int col, std::string text) : line_(line), col_(col), text_(std::move(text)) {}
  // "[Error] (line:col): text"
  std::string MessageToString() const;
  int Line() const { return line_; }
  int Col() const { return col_; }
  const std::string& Text() const { return text_; }

 private:
  int line_, col_;
  std::string text_;
};

// A registered constant; set its value right after AddConstantN.
class TPSConstant {
 public:
  TPSConstant(CompilerImpl* c, int index) : c_(c), index_(index) {}
  void SetInt(int64_t v);
  void SetUInt(uint64_t v);
  void SetChar(char v);
  void SetExtended(long double v);
  void SetString(std::u16string v);

 private:
  CompilerImpl* c_;
  int index_;
};

// A registered class (compile-time view).
class TPSCompileTimeClass {
 public:
  TPSCompileTimeClass(CompilerImpl* c, int type) : c_(c), type_(type) {}
  // "constructor Create(AOwner: TComponent)", "function Add(const S: string): Integer", ...
  // False (and the member dropped) when the text cannot be read.
  bool RegisterMethod(std::string_view decl);
  // typeText: the value type, then the index types, separated by blanks ("string Integer").
  // access: 0 read and write, 1 read-only.
  bool RegisterProperty(std::string_view name, std::string_view typeText, int access);
  void SetDefaultPropery(std::string_view name);
  int TypeIndex() const { return type_; }

 private:
  CompilerImpl* c_;
  int type_;
};

// A registered interface: its methods, called on objects that implement them.
class TPSInterface {
 public:
  TPSInterface(CompilerImpl* c, int type) : c_(c), type_(type) {}
  bool RegisterMethod(std::string_view decl, int callingConvention = 0);
  int TypeIndex() const { return type_; }

 private:
  CompilerImpl* c_;
  int type_;
};

// Base types for AddType.
enum class TPSBaseType { Byte, ShortInt, Word, SmallInt, Integer, Cardinal, Int64, Single, Double,
                         Extended, Currency, Boolean, Char, WideChar, String, AnsiString, Variant,
                         Pointer };

class TPSPascalCompiler {
 public:
  TPSPascalCompiler();
  ~TPSPascalCompiler();
  TPSPascalCompiler(const TPSPascalCompiler&) = delete;
  TPSPascalCompiler& operator=(const TPSPascalCompiler&) = delete;

  // Asked with "SYSTEM" before the script is read, and with each unit of a uses clause.
  std::function<bool(TPSPascalCompiler&, const std::string&)> OnUses;

  // Compiles 8-bit (UTF-8) source. True when it compiled; GetOutput then has the byte code.
  bool Compile(std::string_view source);
  std::string GetOutput() const;
  size_t GetMsgCount() const;
  const TPSPascalCompilerMessage& GetMsg(size_t i) const;

  // Registration.
  void AddType(std::string_view name, TPSBaseType base);
  bool AddTypeS(std::string_view name, std::string_view decl);
  TPSConstant AddConstantN(std::string_view name, std::string_view typeName);
  bool AddDelphiFunction(std::string_view decl);
  // Declares a class (parent nullptr for a root class). Adding a class again returns the same
  // entry, so a forward declaration is completed by a later one.
  TPSCompileTimeClass* AddClassN(TPSCompileTimeClass* parent, std::string_view name);
  TPSCompileTimeClass* AddClass(TPSCompileTimeClass* parent, std::string_view name) { return AddClassN(parent, name); }
  TPSCompileTimeClass* FindClass(std::string_view name);
  // IUnknown (also named IInterface) and IDispatch are predefined.
  TPSInterface* AddInterface(TPSInterface* parent, std::string_view guid, std::string_view name);
  TPSInterface* FindInterface(std::string_view name);

 private:
  std::unique_ptr<CompilerImpl> impl_;
};

}  // namespace pascalscript
