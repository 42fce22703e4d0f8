#pragma once
// The template binder: turns a C++ function, member function or property accessor into a
// binding the executer can call with script values, and describes its C++ signature so that
// LoadData can check each binding against the declaration the script was compiled with.
//
// C++ parameter type        script parameter it binds to
//   bool, (u)int8..64, enums  any ordinal (Integer, Byte, Boolean, Char, WideChar, Pointer, ...)
//   char                      Char (8-bit);  char16_t: WideChar
//   float, double, long double  Single, Double, Extended, Currency
//   std::u16string            string / WideString        (by value or const&)
//   std::string               AnsiString / PChar (8-bit bytes)
//   TPSPChar                  PChar with the address it points at, when it has one
//   reelwink::Variant         Variant
//   T* (T derived from TObject)  a class type; nil is nullptr
//   std::vector<E>            a dynamic or open array of E ("array of string" ...)
//   TPSSet                    a set (bit n set when element n is in the set)
//   TPSRecord                 a record (its fields in order, as variants)
//   TPSConstArray             "array of const" (each element as a variant)
//   TPSProcRef                a procedural value (event handler) a native can call back
//   X& (non-const reference)  a var or out parameter of the kind of X
// Context parameters take no script argument: `TPSExec&` (the running executer) and
// `const TPSRuntimeClass*` (for constructors: the class being constructed).

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/pascalscript/Value.h"
#include "platform/rtl/Variant.h"

namespace pascalscript {

class TPSExec;
class TPSRuntimeClass;
class TObject;

using TPSSet = std::bitset<256>;
using TPSRecord = std::vector<reelwink::Variant>;
using TPSConstArray = std::vector<reelwink::Variant>;

// A procedural value handed to native code (for example an event property's handler).
struct TPSProcRef {
  Ref<HeapObj> proc;  // ProcH, or empty for nil
  bool assigned() const { return static_cast<bool>(proc); }
};

// A PChar as a pointer: the text it points at and, when the value came from the call's raw
// memory (a library routine gave it an address), that address; 0 for a text of its own (a
// literal, a string assigned to a PChar). The address travels with the value through
// assignments, so routines that write through a PChar can reach the memory again.
struct TPSPChar {
  std::string text;
  uint32_t address = 0;
};

// Categories compared when a binding is checked against its declaration.
enum class BindKind : uint8_t { Void, Ordinal, Float, UStr, AStr, Variant, Object, Array, Set, Record, Proc, ConstArray };

struct BindParam {
  BindKind kind;
  bool byRef;
};

struct TPSCallContext {
  TPSExec& exec;
  int64_t self = 0;                       // object handle of a method call
  const TPSRuntimeClass* cls = nullptr;   // class being constructed
};

using TPSThunk = void (*)(TPSCallContext&, const void* fn, Value** args, Value* result);

// The type-erased binding the executer stores.
struct TPSBinding {
  TPSThunk thunk = nullptr;
  alignas(std::max_align_t) unsigned char fn[32] = {};  // the function or member pointer
  const BindParam* params = nullptr;
  int paramCount = 0;
  BindKind result = BindKind::Void;
  bool method = false;  // takes the object of the call
};

namespace detail {

// Conversions between script values and C++ values, implemented in the executer.
int64_t ValueToInt(const Value& v);
double ValueToFloat(const Value& v);
const std::u16string& ValueToUStr(const Value& v);
const std::string& ValueToAStr(const Value& v);
reelwink::Variant ValueToVariant(const Value& v);
TObject* ValueToObject(TPSExec& ex, const Value& v);
TPSSet ValueToSet(const Value& v);
TPSRecord ValueToRecord(const Value& v);
void IntToValue(Value& v, int64_t x);
void FloatToValue(Value& v, double x);
void UStrToValue(TPSExec& ex, Value& v, std::u16string x);
void AStrToValue(TPSExec& ex, Value& v, std::string x);
void VariantToValue(TPSExec& ex, Value& v, const reelwink::Variant& x);
void ObjectToValue(TPSExec& ex, Value& v, TObject* x);
void SetToValue(TPSExec& ex, Value& v, const TPSSet& x);
void RecordToValue(TPSExec& ex, Value& v, const TPSRecord& x);
size_t ArrayLength(const Value& v);
const Value& ArrayItem(const Value& v, size_t i);
void MakeArray(TPSExec& ex, Value& v, size_t n);
Value& ArrayItemMut(Value& v, size_t i);
[[noreturn]] void WrongObject(const char* expected);

template <class T, class = void>
struct Conv;

template <class T>
struct Conv<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                !std::is_same_v<T, char16_t>>> {
  static constexpr BindKind kind = BindKind::Ordinal;
  static T get(TPSExec&, const Value& v) { return static_cast<T>(static_cast<uint64_t>(ValueToInt(v))); }
  static void put(TPSExec&, Value& v, T x) { IntToValue(v, static_cast<int64_t>(x)); }
};
template <class T>
struct Conv<T, std::enable_if_t<std::is_enum_v<T>>> {
  static constexpr BindKind kind = BindKind::Ordinal;
  static T get(TPSExec&, const Value& v) { return static_cast<T>(ValueToInt(v)); }
  static void put(TPSExec&, Value& v, T x) { IntToValue(v, static_cast<int64_t>(x)); }
};
template <>
struct Conv<bool> {
  static constexpr BindKind kind = BindKind::Ordinal;
  static bool get(TPSExec&, const Value& v) { return ValueToInt(v) != 0; }
  static void put(TPSExec&, Value& v, bool x) { IntToValue(v, x ? 1 : 0); }
};
template <>
struct Conv<char> {
  static constexpr BindKind kind = BindKind::Ordinal;
  static char get(TPSExec&, const Value& v) { return static_cast<char>(static_cast<uint8_t>(ValueToInt(v))); }
  static void put(TPSExec&, Value& v, char x) { IntToValue(v, static_cast<uint8_t>(x)); }
};
template <>
struct Conv<char16_t> {
  static constexpr BindKind kind = BindKind::Ordinal;
  static char16_t get(TPSExec&, const Value& v) { return static_cast<char16_t>(ValueToInt(v)); }
  static void put(TPSExec&, Value& v, char16_t x) { IntToValue(v, x); }
};
template <class T>
struct Conv<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr BindKind kind = BindKind::Float;
  static T get(TPSExec&, const Value& v) { return static_cast<T>(ValueToFloat(v)); }
  static void put(TPSExec&, Value& v, T x) { FloatToValue(v, static_cast<double>(x)); }
};
template <>
struct Conv<std::u16string> {
  static constexpr BindKind kind = BindKind::UStr;
  static const std::u16string& get(TPSExec&, const Value& v) { return ValueToUStr(v); }
  static void put(TPSExec& ex, Value& v, std::u16string x) { UStrToValue(ex, v, std::move(x)); }
};
template <>
struct Conv<std::string> {
  static constexpr BindKind kind = BindKind::AStr;
  static const std::string& get(TPSExec&, const Value& v) { return ValueToAStr(v); }
  static void put(TPSExec& ex, Value& v, std::string x) { AStrToValue(ex, v, std::move(x)); }
};
template <>
struct Conv<TPSPChar> {
  static constexpr BindKind kind = BindKind::AStr;
  static TPSPChar get(TPSExec&, const Value& v) {
    return TPSPChar{ValueToAStr(v), v.k == VK::AStr ? static_cast<uint32_t>(v.i) : 0u};
  }
  static void put(TPSExec& ex, Value& v, TPSPChar x) {
    AStrToValue(ex, v, std::move(x.text));
    v.i = x.address;
  }
};
template <>
struct Conv<reelwink::Variant> {
  static constexpr BindKind kind = BindKind::Variant;
  static reelwink::Variant get(TPSExec&, const Value& v) { return ValueToVariant(v); }
  static void put(TPSExec& ex, Value& v, const reelwink::Variant& x) { VariantToValue(ex, v, x); }
};
template <>
struct Conv<TPSSet> {
  static constexpr BindKind kind = BindKind::Set;
  static TPSSet get(TPSExec&, const Value& v) { return ValueToSet(v); }
  static void put(TPSExec& ex, Value& v, const TPSSet& x) { SetToValue(ex, v, x); }
};
template <>
struct Conv<TPSProcRef> {
  static constexpr BindKind kind = BindKind::Proc;
  static TPSProcRef get(TPSExec&, const Value& v) { return TPSProcRef{v.proc() ? v.h : Ref<HeapObj>()}; }
  static void put(TPSExec&, Value& v, const TPSProcRef& x) {
    v = Value();
    v.k = VK::Proc;
    v.h = x.proc;
  }
};
template <class T>
struct Conv<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> {
  static constexpr BindKind kind = BindKind::Object;
  static T* get(TPSExec& ex, const Value& v) {
    TObject* o = ValueToObject(ex, v);
    if (!o) return nullptr;
    T* t = dynamic_cast<T*>(o);
    if (!t) WrongObject(typeid(T).name());
    return t;
  }
  static void put(TPSExec& ex, Value& v, T* x) { ObjectToValue(ex, v, x); }
};
template <class E>
struct Conv<std::vector<E>, std::enable_if_t<!std::is_same_v<E, reelwink::Variant>>> {
  static constexpr BindKind kind = BindKind::Array;
  static std::vector<E> get(TPSExec& ex, const Value& v) {
    std::vector<E> r;
    const size_t n = ArrayLength(v);
    r.reserve(n);
    for (size_t i = 0; i < n; ++i) r.push_back(Conv<E>::get(ex, ArrayItem(v, i)));
    return r;
  }
  static void put(TPSExec& ex, Value& v, const std::vector<E>& x) {
    MakeArray(ex, v, x.size());
    for (size_t i = 0; i < x.size(); ++i) Conv<E>::put(ex, ArrayItemMut(v, i), x[i]);
  }
};
// std::vector<Variant> is both a record and an array of const; records say TPSRecordTag.
template <>
struct Conv<std::vector<reelwink::Variant>> {
  static constexpr BindKind kind = BindKind::ConstArray;
  static std::vector<reelwink::Variant> get(TPSExec&, const Value& v) { return ValueToRecord(v); }
  static void put(TPSExec& ex, Value& v, const std::vector<reelwink::Variant>& x) { RecordToValue(ex, v, x); }
};

// Context parameters.
template <class P>
constexpr bool IsContext =
    std::is_same_v<P, TPSExec&> || std::is_same_v<P, const TPSRuntimeClass*>;

template <class P>
constexpr BindParam ParamOf() {
  using B = std::remove_cvref_t<P>;
  constexpr bool byRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
  return BindParam{Conv<B>::kind, byRef};
}

template <class R>
constexpr BindKind ResultOf() {
  if constexpr (std::is_void_v<R>) return BindKind::Void;
  else return Conv<std::remove_cvref_t<R>>::kind;
}

// Holds one converted argument for the duration of a call.
template <class P, class = void>
struct ArgBox {
  using B = std::remove_cvref_t<P>;
  using G = decltype(Conv<B>::get(std::declval<TPSExec&>(), std::declval<const Value&>()));
  G v;
  ArgBox(TPSCallContext& c, Value* a) : v(Conv<B>::get(c.exec, *a)) {}
  G pass() { return v; }
  void after(TPSCallContext&, Value*) {}
};
template <class P>
struct ArgBox<P, std::enable_if_t<std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>> &&
                                  !IsContext<P>>> {
  using B = std::remove_cvref_t<P>;
  B v;
  ArgBox(TPSCallContext& c, Value* a) : v(Conv<B>::get(c.exec, *a)) {}
  B& pass() { return v; }
  void after(TPSCallContext& c, Value* a) { Conv<B>::put(c.exec, *a, v); }
};
template <>
struct ArgBox<TPSExec&> {
  TPSExec& e;
  ArgBox(TPSCallContext& c, Value*) : e(c.exec) {}
  TPSExec& pass() { return e; }
  void after(TPSCallContext&, Value*) {}
};
template <>
struct ArgBox<const TPSRuntimeClass*> {
  const TPSRuntimeClass* cls;
  ArgBox(TPSCallContext& c, Value*) : cls(c.cls) {}
  const TPSRuntimeClass* pass() { return cls; }
  void after(TPSCallContext&, Value*) {}
};

// Index of each parameter among the script arguments (context parameters take none).
template <class... A>
struct ArgIndex {
  static constexpr int at(int i) {
    constexpr bool ctx[] = {IsContext<A>..., false};
    int n = 0;
    for (int j = 0; j < i; ++j) if (!ctx[j]) ++n;
    return n;
  }
};

template <class... A>
struct ParamTable {
  static constexpr int count() { return ((IsContext<A> ? 0 : 1) + ... + 0); }
  template <class P>
  static constexpr void put(std::array<BindParam, sizeof...(A) + 1>& r, int& n) {
    if constexpr (!IsContext<P>) r[n++] = ParamOf<P>();
  }
  static constexpr auto make() {
    std::array<BindParam, sizeof...(A) + 1> r{};
    [[maybe_unused]] int n = 0;
    (put<A>(r, n), ...);
    return r;
  }
  static constexpr auto table = make();
};

template <class R, class... A>
struct Invoker {
  template <class Call, size_t... I>
  static void run(TPSCallContext& c, Value** args, Value* result, Call&& call, std::index_sequence<I...>) {
    std::tuple<ArgBox<A>...> boxes{ArgBox<A>(c, IsContext<A> ? nullptr : args[ArgIndex<A...>::at(I)])...};
    if constexpr (std::is_void_v<R>) {
      call(std::get<I>(boxes).pass()...);
    } else {
      auto r = call(std::get<I>(boxes).pass()...);
      Conv<std::remove_cvref_t<R>>::put(c.exec, *result, std::move(r));
    }
    (std::get<I>(boxes).after(c, IsContext<A> ? nullptr : args[ArgIndex<A...>::at(I)]), ...);
    (void)args;
  }
};

template <class R, class... A>
struct FnThunk {
  using F = R (*)(A...);
  static void call(TPSCallContext& c, const void* fn, Value** args, Value* result) {
    F f;
    std::memcpy(&f, fn, sizeof f);
    Invoker<R, A...>::run(c, args, result, f, std::index_sequence_for<A...>{});
  }
};

TObject* SelfObject(TPSCallContext& c);

template <class C, class M, class R, class... A>
struct MemberThunk {
  static void call(TPSCallContext& c, const void* fn, Value** args, Value* result) {
    M m;
    std::memcpy(&m, fn, sizeof m);
    C* self = dynamic_cast<C*>(SelfObject(c));
    if (!self) WrongObject(typeid(C).name());
    auto bound = [&](auto&&... xs) -> R { return (self->*m)(std::forward<decltype(xs)>(xs)...); };
    Invoker<R, A...>::run(c, args, result, bound, std::index_sequence_for<A...>{});
  }
};

template <class F>
struct Traits;
template <class R, class... A>
struct Traits<R (*)(A...)> {
  static void fill(TPSBinding& b, R (*f)(A...)) {
    static_assert(sizeof f <= sizeof b.fn);
    std::memcpy(b.fn, &f, sizeof f);
    b.thunk = &FnThunk<R, A...>::call;
    b.params = ParamTable<A...>::table.data();
    b.paramCount = ParamTable<A...>::count();
    b.result = ResultOf<R>();
  }
};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...)> {
  static void fill(TPSBinding& b, R (C::*f)(A...)) {
    static_assert(sizeof f <= sizeof b.fn);
    std::memcpy(b.fn, &f, sizeof f);
    b.thunk = &MemberThunk<C, R (C::*)(A...), R, A...>::call;
    b.params = ParamTable<A...>::table.data();
    b.paramCount = ParamTable<A...>::count();
    b.result = ResultOf<R>();
    b.method = true;
  }
};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> {
  static void fill(TPSBinding& b, R (C::*f)(A...) const) {
    static_assert(sizeof f <= sizeof b.fn);
    std::memcpy(b.fn, &f, sizeof f);
    b.thunk = &MemberThunk<C, R (C::*)(A...) const, R, A...>::call;
    b.params = ParamTable<A...>::table.data();
    b.paramCount = ParamTable<A...>::count();
    b.result = ResultOf<R>();
    b.method = true;
  }
};

// Captureless lambdas become plain function pointers.
template <class F>
auto ToPointer(F f) {
  if constexpr (std::is_pointer_v<F> || std::is_member_function_pointer_v<F>) return f;
  else return +f;
}

}  // namespace detail

template <class F>
TPSBinding MakeBinding(F f) {
  TPSBinding b;
  auto p = detail::ToPointer(f);
  detail::Traits<decltype(p)>::fill(b, p);
  return b;
}

}  // namespace pascalscript
