// Registration of library routines and classes at both ends: declarations by text, bindings
// by the template binder, and the rules that tie them together.

#include <gtest/gtest.h>

#include "platform/rtl/WideString.h"
#include "support/ScriptRunner.h"

using namespace pstest;
using namespace pascalscript;
using reelwink::Variant;

namespace {

// Native list exposed to scripts as TTestList; alive counts live instances so tests can prove that
// script-created objects are freed, including ones a script never frees itself.
class TTestList : public TObject {
 public:
  static int alive;
  TTestList() { ++alive; }
  ~TTestList() override { --alive; }
  // Add is virtual so that TSortedList's override runs when a script calls Add through a TTestList
  // variable; it appends, fires Changed and returns the new index, e.g. 0 for the first item.
  virtual int32_t Add(const std::u16string& s) {
    items_.push_back(s);
    Changed();
    return static_cast<int32_t>(items_.size() - 1);
  }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  std::u16string Get(int32_t i) const {
    // The message text matters: ObjectLifetimeIsSafe expects scripts to read it back through
    // ExceptionParam.
    if (i < 0 || i >= Count()) throw std::out_of_range("List index out of bounds");
    return items_[static_cast<size_t>(i)];
  }
  void Put(int32_t i, const std::u16string& s) {
    // Get is called only for its bounds check, so writing past the end throws the same error
    // rather than growing the list.
    Get(i);
    items_[static_cast<size_t>(i)] = s;
  }
  // Returns the text after "name=" in the first item that starts with name followed by '='; with
  // items "a=1" and "b", name "a" gives "1", and no match gives an empty string.
  std::u16string Value(const std::u16string& name) const {
    for (const auto& it : items_)
      if (it.size() > name.size() && it.compare(0, name.size(), name) == 0 && it[name.size()] == u'=') return it.substr(name.size() + 1);
    return {};
  }
  // onChange and exec are set together by the OnChange property setter; Changed calls back only
  // when both are present and passes zero as Sender.
  TPSProcRef onChange;
  TPSExec* exec = nullptr;
  void Changed() {
    if (onChange.assigned() && exec) exec->CallProc(onChange, {Variant(int64_t{0})});
  }

 private:
  std::vector<std::u16string> items_;
};
int TTestList::alive = 0;

// Overrides only Add and prefixes "sorted:", so a result starting with "sorted:" shows that the
// derived class's code ran.
class TSortedList : public TTestList {
 public:
  int32_t Add(const std::u16string& s) override { return TTestList::Add(u"sorted:" + s); }
};

// Compile-side declarations written as Pascal text; a parent class is added before its children so
// that AddClassN can link them.
void declareLib(TPSPascalCompiler& c) {
  auto* obj = c.AddClassN(nullptr, "TObject");
  obj->RegisterMethod("constructor Create");
  obj->RegisterMethod("procedure Free");
  c.AddTypeS("TNotifyEvent", "procedure(Sender: TObject)");
  auto* list = c.AddClassN(obj, "TTestList");
  list->RegisterMethod("function Add(const S: string): Integer");
  // The undeclared parameter type drops only this method: scripts calling it get an
  // unknown-identifier error, while other compilations still succeed, unlike a bad
  // AddDelphiFunction.
  list->RegisterMethod("procedure CustomSort(Compare: TUndeclaredType)");  // dropped
  // Count is registered with 1 and assigning it fails to compile as read-only; Strings and
  // OnChange, registered with 0, are written by scripts.
  list->RegisterProperty("Count", "Integer", 1);
  // The type text is the value type followed by the index type, so Strings is indexed by Integer
  // and Values by string.
  list->RegisterProperty("Strings", "string Integer", 0);
  list->RegisterProperty("Values", "string string", 1);
  list->RegisterProperty("OnChange", "TNotifyEvent", 0);
  // With a default property, L[i] in a script means L.Strings[i].
  list->SetDefaultPropery("Strings");
  c.AddClassN(list, "TSortedList");
  c.AddDelphiFunction("function Twice(const S: string): string");
  c.AddDelphiFunction("function SumAll(const A: array of Integer): Integer");
  c.AddDelphiFunction("procedure SplitTwo(const S: string; out A, B: string)");
  c.AddConstantN("Answer", "Integer").SetInt(42);
  c.AddTypeS("TStringArray", "array of string");
  c.AddDelphiFunction("function Parts(const S: string): TStringArray");
}

// Runtime side: binds each declared name to native code, and the names must match the declarations
// in declareLib.
void bindLib(TPSExec& e, TPSRuntimeClassImporter& imp) {
  auto& obj = imp.Add<TObject>("TObject");
  // The constructor receives the runtime class being built, so TSortedList.Create yields a
  // TSortedList even though Create is registered on TObject; an unrecognised class gets nullptr.
  obj.RegisterVirtualConstructor(+[](const TPSRuntimeClass* cls) -> TObject* {
    if (cls && cls->Name() == "TSortedList") return new TSortedList;
    if (cls && cls->Name() == "TTestList") return new TTestList;
    return nullptr;
  }, "Create");
  obj.RegisterMethod(+[](TObject* self) { delete self; }, "Free");
  auto& list = imp.Add<TTestList>("TTestList");
  // Virtual registration dispatches on the object's actual class, which makes the 'sorted:x'
  // result possible through a TTestList variable.
  list.RegisterVirtualMethod(&TTestList::Add, "Add");
  // The null setter matches the read-only declaration of Count.
  list.RegisterPropertyHelper(&TTestList::Count, nullptr, "Count");
  list.RegisterPropertyHelper(&TTestList::Get, &TTestList::Put, "Strings");
  list.RegisterPropertyHelper(&TTestList::Value, nullptr, "Values");
  // The setter also receives the running TPSExec and stores it, so that Changed can later call
  // back into that script.
  list.RegisterPropertyHelper(+[](TTestList* l) { return l->onChange; },
                              +[](TPSExec& ex, TTestList* l, const TPSProcRef& p) {
                                l->onChange = p;
                                l->exec = &ex;
                              },
                              "OnChange");
  // TSortedList has no members of its own; scripts reach Add and Strings through the TTestList
  // bindings.
  imp.Add<TSortedList>("TSortedList");
  e.RegisterDelphiFunction(+[](const std::u16string& s) { return s + s; }, "Twice");
  // The script's open array arrives as a vector: SumAll([1, 2, Answer]) gives 1 + 2 + 42 = 45.
  e.RegisterDelphiFunction(+[](const std::vector<int32_t>& a) {
    int32_t s = 0;
    for (int32_t x : a) s += x;
    return s;
  }, "SumAll");
  // Out parameters bind to non-const references. 'x,y' gives a = "x" and b = "y"; with no comma,
  // find returns npos, so a takes the whole string and b is empty.
  e.RegisterDelphiFunction(+[](const std::u16string& s, std::u16string& a, std::u16string& b) {
    const auto p = s.find(u',');
    a = s.substr(0, p);
    b = p == std::u16string::npos ? u"" : s.substr(p + 1);
  }, "SplitTwo");
  // Splits into one-character strings: 'pq' becomes ['p', 'q'], so P[1] is 'q' and Length(P) is 2.
  e.RegisterDelphiFunction(+[](const std::u16string& s) {
    std::vector<std::u16string> r;
    for (char16_t c : s) r.push_back(std::u16string(1, c));
    return r;
  }, "Parts");
}

// The hook lambda captures this, so a Lib must outlive the run; the importer is filled by bindLib
// before RegisterClassLibraryRuntime is called on it.
struct Lib {
  TPSRuntimeClassImporter importer;
  ExecHook hook() {
    return [this](TPSExec& e) {
      bindLib(e, importer);
      RegisterClassLibraryRuntime(e, importer);
    };
  }
};

// Appends an empty main block, so body only has to define routines.
Outcome runLib(const std::string& body, const std::string& proc, std::vector<Variant> args = {}) {
  Lib lib;
  return RunScript(body + "\nbegin end.", proc, args, declareLib, lib.hook());
}

}  // namespace

TEST(Registration, RoutinesConstantsAndArrays) {
  // SplitTwo gives A = 'x' and B = 'y', Twice('xy') is 'xyxy', SumAll gives 45, P[1] is 'q' and
  // Length(P) is 2, so the result is "xyxy45q2".
  Outcome o = runLib("function F: string; var A, B: string; P: TStringArray; begin SplitTwo('x,y', A, B); P := Parts('pq');"
                     " Result := Twice(A + B) + IntToStr(SumAll([1, 2, Answer])) + P[1] + IntToStr(Length(P)); end;", "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "xyxy45q2");
}

TEST(Registration, ClassesWithPropertiesAndDefaultProperty) {
  // L[1] := 'c' replaces 'b'; L[0] = 'a=1', Strings[1] = 'c', Count = 2 and Values['a'] = '1' give
  // "a=1c21", and Free in finally brings alive back to 0.
  Outcome o = runLib(
      "function F: string; var L: TTestList; begin L := TTestList.Create; try L.Add('a=1'); L.Add('b'); L[1] := 'c';"
      " Result := L[0] + L.Strings[1] + IntToStr(L.Count) + L.Values['a']; finally L.Free; end; end;", "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "a=1c21");
  EXPECT_EQ(TTestList::alive, 0);
}

TEST(Registration, ReadOnlyPropertyAndDroppedMember) {
  EXPECT_NE(runLib("function F: Integer; var L: TTestList; begin L := TTestList.Create; L.Count := 3; end;", "F")
                .compileError.find("read-only"), std::string::npos);
  EXPECT_NE(runLib("function F: Integer; var L: TTestList; begin L := TTestList.Create; L.CustomSort(nil); end;", "F")
                .compileError.find("Unknown identifier 'CUSTOMSORT'"), std::string::npos);
}

TEST(Registration, VirtualConstructorAndMethodDispatchOnTheObjectsClass) {
  Outcome o = runLib("function F: string; var L: TTestList; begin L := TSortedList.Create; L.Add('x'); Result := L[0];"
                     " if L is TSortedList then Result := Result + '!'; L.Free; end;", "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "sorted:x!");
}

// After the normal hook, TSortedList's Create is replaced by one that adds "own" first. A still
// comes from the virtual constructor with Count 0, while B's item passes through the override and
// becomes "sorted:own".
TEST(Registration, ConstructorLinksFromTheClassBeingBuilt) {
  Lib lib;
  const ExecHook bind = [&](TPSExec& e) {
    lib.hook()(e);
    lib.importer.FindClass("TSortedList")->RegisterConstructor(+[]() {
      auto* l = new TSortedList;
      l->Add(u"own");
      return l;
    }, "Create");
  };
  Outcome o = RunScript("function F: string; var A, B: TTestList; begin A := TTestList.Create; B := TSortedList.Create;"
                        " Result := IntToStr(A.Count) + B[0]; end; begin end.", "F", {}, declareLib, bind);
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "0sorted:own");
}

// Checks four cases: a call after Free raises a catchable script exception, a leaked object is
// freed when the call ends, Free on nil runs, and the native out_of_range message reaches
// ExceptionParam.
TEST(Registration, ObjectLifetimeIsSafe) {
  Outcome o = runLib("function F: string; var L: TTestList; begin L := TTestList.Create; L.Free;"
                     " try L.Add('x'); Result := 'no error'; except Result := 'caught'; end; end;", "F");
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "caught") << o.compileError << o.runError;
  o = runLib("function F: Integer; var L: TTestList; begin L := TTestList.Create; L.Add('leak'); Result := L.Count; end;", "F");
  EXPECT_TRUE(o.ran) << o.runError;
  EXPECT_EQ(TTestList::alive, 0);  // swept when the call ended
  o = runLib("function F: Integer; var L: TTestList; begin L := nil; L.Free; Result := 1; end;", "F");
  EXPECT_TRUE(o.ran) << o.runError;
  o = runLib("function F: string; var L: TTestList; begin L := TTestList.Create; try Result := L[5]; except Result := ExceptionParam; end; end;", "F");
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "List index out of bounds");
}

// Each Add fires Changed, which runs the script's Changed handler, so two adds leave N at 2.
TEST(Registration, ScriptHandlerRunsFromNativeCode) {
  Outcome o = runLib("var N: Integer; procedure Changed(Sender: TObject); begin N := N + 1; end;"
                     " function F: Integer; var L: TTestList; begin L := TTestList.Create; L.OnChange := @Changed;"
                     " L.Add('a'); L.Add('b'); Result := N; end;", "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "2");
}

// The later two-parameter StrToInt hides the engine's one-parameter version, so the one-argument
// call fails to compile and the two-argument call compiles.
TEST(Registration, MostRecentRegistrationWinsAtCompileTime) {
  // The library's StrToInt replaces the engine's, which returns -1 on bad text.
  auto lib = [](TPSPascalCompiler& c) { c.AddDelphiFunction("function StrToInt(const S: string; Base: Integer): Integer"); };
  std::string err;
  EXPECT_TRUE(Compile("function F: Integer; begin Result := StrToInt('1'); end; begin end.", lib, &err).empty());
  EXPECT_NE(err.find("Invalid number of parameters"), std::string::npos) << err;
  EXPECT_FALSE(Compile("function F: Integer; begin Result := StrToInt('1', 10); end; begin end.", lib, &err).empty()) << err;
}

// The bytecode is compiled against the built-in StrToInt. Binding a new StrToInt at run time
// replaces it: the built-in returns -1 for 'x', while the replacement throws, so the run fails.
TEST(Registration, MostRecentBindingWinsAtLinkTime) {
  const std::string bc = Compile("function F(S: string): Integer; begin Result := StrToInt(S); end; begin end.");
  ASSERT_FALSE(bc.empty());
  Outcome builtin = RunCompiled(bc, "F", {Variant(u"x")});
  EXPECT_EQ(reelwink::VarToUtf8(builtin.result), "-1");
  Outcome lib = RunCompiled(bc, "F", {Variant(u"x")}, [](TPSExec& e) {
    e.RegisterDelphiFunction(+[](const std::u16string& s) -> int32_t {
      int64_t v;
      if (!reelwink::TextToInt64(s, v)) throw std::runtime_error("'" + reelwink::Utf16ToUtf8(s) + "' is not a valid integer value");
      return static_cast<int32_t>(v);
    }, "StrToInt");
  });
  EXPECT_FALSE(lib.ran);
  EXPECT_NE(lib.runError.find("not a valid integer"), std::string::npos) << lib.runError;
}

// Loading checks only the routines the bytecode calls. A missing DiskFree fails by name and Unused
// never needs a binding; a string parameter does not match Byte, while uint8_t does, and the run
// then returns -1.
TEST(Registration, LoadDataFailsOnAMissingOrMismatchedBinding) {
  auto lib = [](TPSPascalCompiler& c) {
    c.AddDelphiFunction("function DiskFree(Drive: Byte): Int64");
    c.AddDelphiFunction("function Unused(Drive: Byte): Int64");
  };
  const std::string uses = Compile("function F: Int64; begin Result := DiskFree(0); end; begin end.", lib);
  const std::string avoids = Compile("function F: Int64; begin Result := 1; end; begin end.", lib);
  ASSERT_FALSE(uses.empty());
  Outcome o = RunCompiled(uses, "F", {});
  EXPECT_FALSE(o.loaded);
  EXPECT_NE(o.loadError.find("DISKFREE"), std::string::npos) << o.loadError;
  EXPECT_TRUE(RunCompiled(avoids, "F", {}).ran);  // unused declarations need no binding
  o = RunCompiled(uses, "F", {}, [](TPSExec& e) { e.RegisterDelphiFunction(+[](const std::u16string&) { return int64_t{1}; }, "DiskFree"); });
  EXPECT_FALSE(o.loaded);
  EXPECT_NE(o.loadError.find("does not match"), std::string::npos) << o.loadError;
  o = RunCompiled(uses, "F", {}, [](TPSExec& e) { e.RegisterDelphiFunction(+[](uint8_t) { return int64_t{-1}; }, "DiskFree"); });
  EXPECT_TRUE(o.ran) << o.loadError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "-1");
}

// An unknown type in a routine declaration fails every compilation, even of scripts that never
// call Parse.
TEST(Registration, BadDeclarationFailsEveryCompilation) {
  auto lib = [](TPSPascalCompiler& c) { c.AddDelphiFunction("function Parse(L: TStrings): Boolean"); };
  std::string err;
  EXPECT_TRUE(Compile("function F: Integer; begin Result := 1; end; begin end.", lib, &err).empty());
  EXPECT_NE(err.find("Unknown type 'TSTRINGS'"), std::string::npos) << err;
}

namespace {
class TGreeter : public TObject {
 public:
  std::u16string Greet(const std::u16string& s) { return u"hello " + s; }
};
}  // namespace

// The interface's Greet is bound by name with a TGreeter member pointer, and G.Greet on a TGreeter
// reaches it, giving "hello you".
TEST(Registration, InterfaceMethodsCallTheObjectsBinding) {
  auto declare = [](TPSPascalCompiler& c) {
    auto* unknown = c.FindInterface("IUnknown");
    ASSERT_NE(unknown, nullptr);
    auto* intf = c.AddInterface(unknown, "{11111111-2222-3333-4444-555555555555}", "IGreeter");
    intf->RegisterMethod("function Greet(const S: string): string", 0);
    auto* obj = c.AddClass(nullptr, "TObject");
    auto* cls = c.AddClass(obj, "TGreeter");
    cls->RegisterMethod("constructor Create");
  };
  TPSRuntimeClassImporter imp;
  imp.Add<TGreeter>("TGreeter").RegisterConstructor(+[]() { return new TGreeter; }, "Create");
  imp.AddNamed("IGreeter").RegisterMethod(&TGreeter::Greet, "Greet");
  Outcome o = RunScript("function F: string; var G: IGreeter; begin G := TGreeter.Create; Result := G.Greet('you'); end; begin end.",
                        "F", {}, declare, [&](TPSExec& e) { RegisterClassLibraryRuntime(e, imp); });
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "hello you");
}
