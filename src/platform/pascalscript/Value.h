#pragma once
// Run-time values of the executer. Internal to the engine; the public surface speaks Variant.
//
// Ordinals live in `i`, floats in `d`; strings, arrays, records, sets and procedural values on
// an intrusive, non-atomic reference-counted heap (a Value never crosses threads: each call has
// its own executer). Records and static arrays copy on write, dynamic arrays are shared.

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pascalscript {

class TPSExec;

struct HeapObj {
  uint32_t rc = 0;
  int64_t charged = 0;       // bytes counted against the executer's allocation limit
  TPSExec* owner = nullptr;  // whose allocation counter to credit on release
  virtual ~HeapObj();
};

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) { if (p_) ++p_->rc; }
  Ref(const Ref& o) : p_(o.p_) { if (p_) ++p_->rc; }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) { if (p_) ++p_->rc; }
  ~Ref() { release(); }
  Ref& operator=(const Ref& o) {
    if (o.p_) ++o.p_->rc;
    release();
    p_ = o.p_;
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) { release(); p_ = std::exchange(o.p_, nullptr); }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool unique() const { return p_ && p_->rc == 1; }
  void reset() { release(); p_ = nullptr; }

 private:
  void release() {
    if (p_ && --p_->rc == 0) delete p_;
  }
  T* p_ = nullptr;
};

struct Value;

inline const std::u16string kNoStr;
inline const std::string kNoAStr;

struct StrH final : HeapObj { std::u16string s; };
struct AStrH final : HeapObj { std::string s; };
struct ArrH final : HeapObj { std::vector<Value> v; int32_t type = -1; };
struct SetH final : HeapObj { std::bitset<256> bits; };
// A procedural value: a script routine (proc >= 0) or a bound import (import >= 0), with the
// object of a method pointer (handle 0 when none).
struct ProcH final : HeapObj { int32_t proc = -1; int32_t import = -1; int64_t self = 0; };

enum class VK : uint8_t {
  Empty,   // unassigned variant, or a value not set
  Null,    // variant Null
  Int,     // every ordinal: integers, Boolean, Char, WideChar, enumerations, Pointer
  Float,
  Str,     // 16-bit string (h: StrH, may be null for '')
  AStr,    // 8-bit string (h: AStrH, may be null for '')
  Arr,     // record, static or dynamic array (h: ArrH, null for an empty dynamic array)
  Set,     // h: SetH (null: empty set)
  Obj,     // i: object handle (0: nil)
  Proc,    // h: ProcH (null: nil)
  Ref,     // a var parameter: i holds the address of the referenced Value
};

struct Value {
  VK k = VK::Empty;
  uint16_t vt = 0;  // variant type code when the value is held by a Variant
  int64_t i = 0;
  double d = 0;
  Ref<HeapObj> h;

  static Value Int(int64_t v) { Value r; r.k = VK::Int; r.i = v; return r; }
  static Value Float(double v) { Value r; r.k = VK::Float; r.d = v; return r; }
  static Value Obj(int64_t handle) { Value r; r.k = VK::Obj; r.i = handle; return r; }

  // Typed views; each checks the kind so that a malformed program can never misread memory.
  const std::u16string& str() const { return k == VK::Str && h ? static_cast<StrH*>(h.get())->s : kNoStr; }
  const std::string& astr() const { return k == VK::AStr && h ? static_cast<AStrH*>(h.get())->s : kNoAStr; }
  ArrH* arr() const { return k == VK::Arr ? static_cast<ArrH*>(h.get()) : nullptr; }
  SetH* set() const { return k == VK::Set ? static_cast<SetH*>(h.get()) : nullptr; }
  ProcH* proc() const { return k == VK::Proc ? static_cast<ProcH*>(h.get()) : nullptr; }
  Value* ref() const { return k == VK::Ref ? reinterpret_cast<Value*>(static_cast<intptr_t>(i)) : nullptr; }
};

}  // namespace pascalscript
