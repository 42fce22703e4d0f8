#pragma once
// The run side of the script engine: the executer that loads compiled byte code, binds the
// routines and class members it imports to C++ code, and runs one script routine by name.
//
// One call, as the script host makes it:
//
//   pascalscript::TPSExec exec;                       // standard routines already bound
//   pascalscript::TPSRuntimeClassImporter classes;
//   RegisterMyClasses(classes);                       // see TPSRuntimeClassImporter below
//   pascalscript::RegisterClassLibraryRuntime(exec, classes);
//   exec.RegisterDelphiFunction(&Twice, "Twice");     // int32_t Twice(int32_t n)
//   if (!exec.LoadData(byteCode)) return false;       // refuses bad bytes, unbound imports
//   int proc = exec.GetProc("DOUBLEIT");              // -1 when there is no such routine
//   reelwink::Variant r = exec.RunProcP({reelwink::Variant(u"21")}, proc);  // throws on failure
//
// Many calls over one byte code decode and link it once, against an executer that holds the
// library's bindings and is kept unchanged; each call then only attaches the shared program:
//
//   std::shared_ptr<const TPSProgram> program = library.LoadProgram(byteCode, why);  // once
//   pascalscript::TPSExec call;                       // per call, on any thread
//   call.Attach(program);
//   call.RunProcP(args, program->GetProc("DOUBLEIT"));
//
// Binding a routine: any C++ function (or captureless lambda) whose parameter and result
// types the binder knows (Binder.h) binds to a declaration of the same shape, for example
//   std::u16string Twice(const std::u16string& s) { return s + s; }
//   compiler.AddDelphiFunction("function Twice(const S: string): string");   // compile side
//   exec.RegisterDelphiFunction(&Twice, "Twice");                             // run side
// LoadData compares every imported routine's declaration with the C++ signature of its
// binding (parameter count, kinds, var-ness, result kind) and fails on a mismatch.
//
// Binding a class: the C++ class derives from pascalscript::TObject; members are member
// function pointers (virtual ones dispatch on the object's own class) or free functions whose
// first parameter is the object:
//   class TCounter : public pascalscript::TObject {
//    public:
//     int32_t Next() { return ++n_; }
//     int32_t Get() const { return n_; }
//     void Set(int32_t v) { n_ = v; }
//    private: int32_t n_ = 0;
//   };
//   // compile side
//   auto* c = compiler.AddClassN(compiler.FindClass("TObject"), "TCounter");
//   c->RegisterMethod("constructor Create");
//   c->RegisterMethod("function Next: Integer");
//   c->RegisterProperty("Value", "Integer", 0);                  // 0 read/write, 1 read-only
//   // run side
//   auto& rc = classes.Add<TCounter>("TCounter");
//   rc.RegisterConstructor(+[]() { return new TCounter; }, "Create");
//   rc.RegisterMethod(&TCounter::Next, "Next");
//   rc.RegisterPropertyHelper(&TCounter::Get, &TCounter::Set, "Value");
// Objects a script creates are owned by the call: Free deletes them, and whatever is still
// alive when the call ends is deleted then. A freed object is never reached again: using it
// raises a script exception instead.
//
// Failure: LoadData returns false (LastError says why); RunProcP throws EPSException for a
// wrong argument count, an argument that cannot be converted, or a script exception the
// script did not handle, and EPSAbort when a limit ended the call (cancel flag, calls nested
// deeper than Limits().maxDepth, more than Limits().maxMemory bytes allocated, objects counted
// with their instance size, more than Limits().maxProcessorTime of the thread's processor
// time, counted from the call's start). The script cannot catch an abort, and its finally
// code does not run for one: a call once stopped stays stopped. A watching thread raises the
// call's stop flag at a cancel or at the time limit, within a millisecond or two; the call
// reads that flag on every pass, and the library's long routines (reelwink::TStopSignal) see
// it too.
//
// Threads: an executer belongs to one call on one thread. Any number of executers may load
// the same byte code at once; the engine's only state shared between calls is the watching
// thread, which each call joins for its run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/pascalscript/Binder.h"
#include "platform/pascalscript/ByteCode.h"
#include "platform/pascalscript/Value.h"
#include "platform/rtl/Variant.h"

namespace pascalscript {

// The engine's exception kinds, as scripts see them through ExceptionType (TIFException).
enum TPSErrorKind : int32_t {
  ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode,
  erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange,
  erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,
  erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException,
  erNullVariantError, erInterfaceNotSupported, erCustomError
};

// A script exception: raised inside a script (catchable there), and to the caller of RunProcP
// when the script does not handle it. Natives may throw it to raise a given kind; any other
// std::exception thrown by a native reaches the script as erException with its message.
class EPSException : public std::runtime_error {
 public:
  EPSException(TPSErrorKind kind, std::u16string message);
  TPSErrorKind Kind() const { return kind_; }
  const std::u16string& Message() const { return message_; }

 private:
  TPSErrorKind kind_;
  std::u16string message_;
};

// A call ended by a limit. Passes through script exception handlers.
class EPSAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which limit ended a call: the memory it may use (Limits().maxMemory), what a library routine
// lets it keep elsewhere (its scratch files), its processor time (Limits().maxProcessorTime)
// or how deep its calls nest (Limits().maxDepth, maxStack).
enum class TPSLimitKind : uint8_t { Memory, Files, Time, Nesting };

// A call ended because it used more of something than it may.
class EPSLimit : public EPSAbort {
 public:
  EPSLimit(TPSLimitKind kind, const std::string& what) : EPSAbort(what), kind_(kind) {}
  TPSLimitKind Kind() const { return kind_; }

 private:
  TPSLimitKind kind_;
};

struct TPSLimits {
  int maxDepth = 1000;                     // nested script calls
  int64_t maxMemory = int64_t{256} << 20;  // bytes of strings, arrays, records and objects alive at once
  // Native stack a call may use below RunProcP, so that deep nesting ends the call instead of
  // overflowing the thread's stack (8 MiB by default). 1,000 nested calls need about 2 MiB in
  // an optimised build; sanitizer builds need several times more.
  int64_t maxStack = int64_t{6} << 20;
  // Processor time of the call's thread after which the call ends (EPSLimit): a loop that
  // never ends cannot hold its thread. Time spent waiting for the processor does not count.
  std::chrono::nanoseconds maxProcessorTime = std::chrono::seconds(60);
};

class TPSRuntimeClass;

// Base of every C++ class that scripts see as an object.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();
  // True while native code of this object waits for a script (an event handler): Free is
  // refused then, so a handler cannot delete the object under the code that called it.
  virtual bool InUse() const { return false; }
  // The script class of this object (set when the object first reaches a script).
  const TPSRuntimeClass* ScriptClass() const { return class_; }
  // The executer whose object table holds this object, or nullptr.
  TPSExec* Executer() const { return exec_; }

 private:
  friend class TPSExec;
  TPSExec* exec_ = nullptr;
  uint32_t slot_ = 0;
  const TPSRuntimeClass* class_ = nullptr;
};

// The run-time side of one script class: its member bindings by name.
class TPSRuntimeClass {
 public:
  explicit TPSRuntimeClass(std::string name);
  const std::string& Name() const { return name_; }
  const std::string& UpperName() const { return upper_; }

  // Constructors are factories returning a new object. `TX.Create` links to the Create of
  // TX's own run-time class, else of its nearest ancestor that has one; a factory taking
  // `const TPSRuntimeClass*` first learns which class the script asked for (virtual
  // constructors). Members: a script's `Free` reaches a binding such as
  //   rc.RegisterMethod(+[](TObject* self) { delete self; }, "Free");
  // deleting an object removes it from the call's object table.
  template <class F>
  void RegisterConstructor(F factory, std::string_view name) { add(name, MakeBinding(factory), true); }
  template <class F>
  void RegisterVirtualConstructor(F factory, std::string_view name) { add(name, MakeBinding(factory), true); }
  template <class F>
  void RegisterMethod(F fn, std::string_view name) { add(name, MakeBinding(fn), false); }
  template <class F>
  void RegisterVirtualMethod(F fn, std::string_view name) { add(name, MakeBinding(fn), false); }
  // An abstract method bound through a concrete class's implementation; the call still goes
  // through the C++ virtual slot, so each object runs its own override.
  template <class F>
  void RegisterVirtualAbstractMethod(F fn, std::string_view name) { add(name, MakeBinding(fn), false); }
  // Read and write accessors of a property (index parameters first); nullptr for none.
  template <class R, class W>
  void RegisterPropertyHelper(R read, W write, std::string_view name) {
    if constexpr (!std::is_null_pointer_v<R>) add(std::string(name) + ".R", MakeBinding(read), false);
    if constexpr (!std::is_null_pointer_v<W>) add(std::string(name) + ".W", MakeBinding(write), false);
  }

  struct Member {
    std::string name;  // as registered; properties end in ".R" / ".W"
    TPSBinding binding;
    bool constructor = false;
  };
  // The most recent member of that name (letters a-z compared without case), or nullptr.
  const Member* Find(std::string_view name) const;

  // How a plain instance of this class is made when a virtual constructor declared on an
  // ancestor builds it (TStringList.Create runs TObject's Create, which asks the class being
  // constructed for NewInstance). nullptr when the class has no factory.
  void SetInstanceFactory(TObject* (*factory)()) { factory_ = factory; }
  TObject* NewInstance() const { return factory_ ? factory_() : nullptr; }
  // Bytes of one C++ object of the class (set by the importer's Add<T>); 0 when unknown.
  size_t InstanceSize() const { return size_; }
  void SetInstanceSize(size_t size) { size_ = size; }

 private:
  void add(std::string_view name, const TPSBinding& b, bool ctor);
  TObject* (*factory_)() = nullptr;
  size_t size_ = 0;
  std::string name_;
  std::string upper_;
  std::vector<Member> members_;
};

class TPSRuntimeClassImporter {
 public:
  // The class of that name, created on first use; adding it again extends the same entry.
  template <class T>
  TPSRuntimeClass& Add(std::string_view name) {
    TPSRuntimeClass& c = AddNamed(name);
    byType_[std::type_index(typeid(T))] = &c;
    c.SetInstanceSize(sizeof(T));
    return c;
  }
  TPSRuntimeClass& AddNamed(std::string_view name);
  TPSRuntimeClass* FindClass(std::string_view name) const;
  const TPSRuntimeClass* ForObject(const TObject& o) const;

 private:
  std::vector<std::unique_ptr<TPSRuntimeClass>> classes_;
  std::unordered_map<std::type_index, TPSRuntimeClass*> byType_;
};

// Byte code decoded, checked and linked to the bindings of one executer once, then shared
// read-only by any number of executers on any threads (TPSExec::Attach). It points into the
// bindings and class importer it was linked against: they must outlive it and stay unchanged.
class TPSProgram {
 public:
  TPSProgram(const TPSProgram&) = delete;
  TPSProgram& operator=(const TPSProgram&) = delete;
  ~TPSProgram();
  // Index of the script routine of that name (letters a-z compared upper-cased), or -1.
  int GetProc(std::string_view name) const;

  struct IntPlan;

 private:
  friend class TPSExec;
  TPSProgram();
  Program prog;
  std::unique_ptr<const IntPlan> ints;            // integer expressions, compiled at load
  std::vector<const TPSBinding*> links;           // per import
  std::vector<const TPSRuntimeClass*> typeClass;  // per type index, for class types
  const TPSRuntimeClassImporter* importer = nullptr;
};

class TPSExec {
 public:
  TPSExec();
  ~TPSExec();
  TPSExec(const TPSExec&) = delete;
  TPSExec& operator=(const TPSExec&) = delete;

  // Binds a routine; a later binding of the same name wins. The calling convention is
  // accepted for compatibility and has no effect.
  template <class F>
  void RegisterDelphiFunction(F fn, std::string_view name, int callingConvention = 0) {
    (void)callingConvention;
    AddBinding(name, MakeBinding(fn));
  }
  void AddBinding(std::string_view name, const TPSBinding& b);
  void SetClassImporter(const TPSRuntimeClassImporter* importer) { importer_ = importer; }

  // Validates the byte code and links every import. False (see LastError) on bad bytes or
  // an import without a matching binding.
  bool LoadData(std::string_view byteCode);
  // The same, once for many calls: decodes and links byteCode against this executer's
  // bindings and class importer (which must outlive the result and stay unchanged), or
  // nullptr with the reason in why. The executer itself is not changed.
  std::shared_ptr<const TPSProgram> LoadProgram(std::string_view byteCode, std::string& why) const;
  // Runs calls over a program loaded once: this executer needs no bindings of its own.
  void Attach(std::shared_ptr<const TPSProgram> program);
  // The same without sharing ownership, for a caller that keeps the program alive for the
  // executer's lifetime: no reference count that every thread's call would touch.
  void Attach(const TPSProgram& program);
  const std::string& LastError() const { return error_; }
  // Index of the script routine of that name (letters a-z compared upper-cased), or -1.
  int GetProc(std::string_view name) const;
  // Runs a routine with fresh globals. Throws EPSException or EPSAbort on failure.
  reelwink::Variant RunProcP(const std::vector<reelwink::Variant>& args, int proc);

  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
  // Decimal separator for text arguments converted to a floating-point parameter (the
  // user's locale; "." by default).
  void SetDecimalSeparator(char16_t sep) { decimalSeparator_ = sep; }
  TPSLimits& Limits() { return limits_; }

  // Per-call services for bound routines. The random generator is seeded on first use from
  // a process-wide sequence, so two calls draw different numbers without a Randomize.
  std::mt19937& RandomGenerator();
  // One object of type T per executer, created on first use (per-call library state).
  template <class T>
  T& State() {
    auto& p = state_[std::type_index(typeid(T))];
    if (!p) p = std::shared_ptr<void>(new T(), [](void* x) { delete static_cast<T*>(x); });
    return *static_cast<T*>(p.get());
  }
  // Calls a script procedural value from native code (an event handler). An object argument
  // is passed as the integer handle that HandleOf gives for it.
  reelwink::Variant CallProc(const TPSProcRef& proc, const std::vector<reelwink::Variant>& args);
  // The exception currently handled by the script (inside an except block).
  TPSErrorKind ExceptionKind() const { return excKind_; }
  const std::u16string& ExceptionMessage() const { return excMsg_; }

  // Object table (used by the binder).
  int64_t HandleOf(TObject* o, bool owned);
  TObject* ObjectOf(int64_t handle) const;
  const TPSRuntimeClass* ClassOfHandle(int64_t handle) const;
  // The run-time class of CLS and of its ancestors as the loaded program declares them,
  // nearest first.
  std::vector<const TPSRuntimeClass*> ClassChain(const TPSRuntimeClass* cls) const;
  // Allocation accounting for the memory limit: ensure() refuses an allocation before it is
  // made, Charge() counts one that was made. Both end the call when the limit is passed.
  void ensure(int64_t bytes);
  void Charge(HeapObj& h, int64_t bytes);
  void Release(HeapObj& h);
  // Memory that native objects of the call hold for the script (list lines, stream bytes):
  // a positive change that passes the limit ends the call; a negative one returns room.
  void ChargeNative(int64_t delta);
  size_t LiveObjects() const;
  // What each object of the call counts against the memory limit beyond its instance size:
  // the allocator's and the object table's bookkeeping.
  static constexpr int64_t kObjectOverhead = 128;

  struct Impl;

 private:
  friend class TObject;
  void forget(uint32_t slot);

  struct NamedBinding {
    std::string name;  // as registered
    TPSBinding binding;
  };
  // The engine's standard routines come first, bound when the first binding is added or a
  // program loaded: an executer that only attaches a shared program never binds anything.
  void bindStandard() const;
  mutable std::vector<NamedBinding> bindings_;
  mutable bool standardBound_ = false;
  const TPSRuntimeClassImporter* importer_ = nullptr;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  const std::atomic<bool>* cancel_ = nullptr;
  char16_t decimalSeparator_ = u'.';
  TPSLimits limits_;
  std::unique_ptr<std::mt19937> rng_;  // made on first use: most calls draw no number
  std::map<std::type_index, std::shared_ptr<void>> state_;
  TPSErrorKind excKind_ = ErNoError;
  std::u16string excMsg_;
  int64_t allocated_ = 0;

  struct Slot {
    TObject* obj = nullptr;
    uint32_t gen = 0;
    bool owned = false;
    const TPSRuntimeClass* cls = nullptr;
    int64_t charged = 0;  // the object's size, counted against the memory limit
  };
  std::vector<Slot> objects_;
  std::vector<uint32_t> freeSlots_;
};

// Connects a class importer to an executer: LoadData finds class members through it.
void RegisterClassLibraryRuntime(TPSExec& exec, TPSRuntimeClassImporter& importer);

}  // namespace pascalscript
