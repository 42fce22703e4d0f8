/*
 * Runs compiled script byte code. LoadProgram deserializes a program, plans its integer
 * expressions and statements into compact op trees, maps its class types to run-time classes and
 * links each import to a native binding, checking that the binding matches its declaration. Attach
 * wraps the shared program in an Impl that walks the node tree over a frame of Values, with
 * integer plans taken wherever a node has one. RunProcP and CallProc convert Variant arguments,
 * install the stop signal and watch (Running), and invoke a routine. Objects handed to scripts
 * live in objects_ under generation-checked handles, and every heap value and object is charged
 * against the memory limit.
 */
#include "platform/pascalscript/Exec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <new>
#include <cmath>
#include <cstring>

#include "platform/pascalscript/CallWatch.h"
#include "platform/pascalscript/Intrinsics.h"
#include "platform/pascalscript/Lexer.h"
#include "platform/pascalscript/StdLib.h"
#include "platform/rtl/StopSignal.h"
#include "platform/rtl/TextSearch.h"
#include "platform/rtl/WideString.h"

namespace pascalscript {

using reelwink::Variant;
using reelwink::VarType;

// ======================================================================= small pieces
HeapObj::~HeapObj() {
  // Charge sets owner, so only values that were charged give their bytes back. Release subtracts
  // exactly what this object was charged, keeping allocated_ equal to the sum over live charged
  // objects.
  if (owner) owner->Release(*this);
}


// The message is kept in UTF-16 for the script's exception handlers and is also converted to UTF-8
// for what(), so native code catching std::runtime_error still sees the text.
EPSException::EPSException(TPSErrorKind kind, std::u16string message)
    : std::runtime_error(reelwink::Utf16ToUtf8(message)), kind_(kind), message_(std::move(message)) {}

// An object registered through HandleOf knows its executer and slot. Deleting it frees the slot
// and bumps its generation in forget, so every handle the script still holds stops resolving
// instead of pointing at a dead object.
TObject::~TObject() {
  if (exec_) exec_->forget(slot_);
}

// The upper-case copy is what TPSRuntimeClassImporter::FindClass compares against, so a class is
// found whatever the case of the name asked for.
TPSRuntimeClass::TPSRuntimeClass(std::string name) : name_(std::move(name)), upper_(UpperAscii(name_)) {}

namespace {
// Names compare with the letters a-z folded, as the compiler's do.
bool sameName(std::string_view a, std::string_view b) {
  // Names of different length never match. Otherwise only ASCII a-z are folded, so "tObject"
  // equals "TOBJECT" while any other byte, including each byte of a UTF-8 letter, must match
  // exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// Members are only appended, never replaced. Because Find searches from the end, registering a
// name again shadows the earlier entry, which stays in the vector.
void TPSRuntimeClass::add(std::string_view name, const TPSBinding& b, bool ctor) {
  if (members_.empty()) members_.reserve(16);
  members_.push_back(Member{std::string(name), b, ctor});
}

// Searching backward makes the most recent registration of a name win: after adding "Add" twice,
// the second binding is the one returned.
const TPSRuntimeClass::Member* TPSRuntimeClass::Find(std::string_view name) const {
  for (size_t i = members_.size(); i-- > 0;)
    if (sameName(members_[i].name, name)) return &members_[i];
  return nullptr;
}

// Asking for a name already registered returns the existing class, so a class can be completed by
// later calls. Classes are held through unique_ptr, so the returned reference survives growth of
// classes_.
TPSRuntimeClass& TPSRuntimeClassImporter::AddNamed(std::string_view name) {
  if (TPSRuntimeClass* c = FindClass(name)) return *c;
  classes_.push_back(std::make_unique<TPSRuntimeClass>(std::string(name)));
  return *classes_.back();
}

TPSRuntimeClass* TPSRuntimeClassImporter::FindClass(std::string_view name) const {
  // Upper-casing the name once lets each class be compared against its stored upper-case name;
  // null when no class of that name was added.
  const std::string u = UpperAscii(name);
  for (size_t i = classes_.size(); i-- > 0;)
    if (classes_[i]->UpperName() == u) return classes_[i].get();
  return nullptr;
}

// The lookup key is the std::type_index of typeid(o); null when byType_ holds no class for it, in
// which case HandleOf records the object with no run-time class.
const TPSRuntimeClass* TPSRuntimeClassImporter::ForObject(const TObject& o) const {
  auto it = byType_.find(std::type_index(typeid(o)));
  return it == byType_.end() ? nullptr : it->second;
}

// Only hands the importer to the executer by address; LoadProgram later reads it to map class
// types and class members.
void RegisterClassLibraryRuntime(TPSExec& exec, TPSRuntimeClassImporter& importer) { exec.SetClassImporter(&importer); }

namespace {
// Both overloads throw an EPSException that a script's try/except can catch; the char* form widens
// an ASCII message to UTF-16 first.
[[noreturn]] void raise(TPSErrorKind k, const std::u16string& msg) { throw EPSException(k, msg); }
[[noreturn]] void raise(TPSErrorKind k, const char* msg) { throw EPSException(k, reelwink::Ascii16(msg)); }

// Normalises an integer to the range of an ordinal kind (wrap-around, never undefined).
inline int64_t norm(TK k, int64_t v) {
  // The number is reinterpreted as unsigned and truncated, so wrapping is defined behaviour. For
  // S8, 200 becomes byte 0xC8 and reads back as -56; for U8, -1 becomes 255; for Bool any nonzero
  // value becomes 1; 64-bit and non-ordinal kinds pass unchanged.
  const auto u = static_cast<uint64_t>(v);
  switch (k) {
    case TK::S8: return static_cast<int8_t>(static_cast<uint8_t>(u));
    case TK::U8: case TK::Char: return static_cast<uint8_t>(u);
    case TK::S16: return static_cast<int16_t>(static_cast<uint16_t>(u));
    case TK::U16: case TK::WChar: return static_cast<uint16_t>(u);
    case TK::S32: case TK::Enum: return static_cast<int32_t>(static_cast<uint32_t>(u));
    case TK::U32: case TK::Pointer: return static_cast<uint32_t>(u);
    case TK::Bool: return u != 0;
    default: return v;
  }
}

// How a statement ended. Loops consume Break and Continue, Exit ends the routine body in invoke,
// and Goto travels up through blocks with gotoTarget naming the label until a block that holds
// that label resumes after it.
enum class Flow { Normal, Break, Continue, Exit, Goto };

// s[i] as a number; i is 1-based.
int64_t charAt(const std::u16string& s, int64_t i) {
  // A position below 1 or past the end raises an error the script can catch, so 'ab'[3] never
  // reads memory; charAt(u"ab", 2) gives 'b'.
  if (i < 1 || static_cast<uint64_t>(i) > s.size()) raise(ErOutOfRange, "Out of string range");
  return s[static_cast<size_t>(i - 1)];
}
int64_t charAt(const std::string& s, int64_t i) {
  if (i < 1 || static_cast<uint64_t>(i) > s.size()) raise(ErOutOfRange, "Out of string range");
  // The byte goes through uint8_t, so characters above 127 read as 128..255 rather than as
  // negative numbers.
  return static_cast<uint8_t>(s[static_cast<size_t>(i - 1)]);
}

// Length of a string or an array; 0 for anything else.
int64_t lengthOf(const Value& v) {
  // Strings count code units: UTF-16 units for a Str, bytes for an AStr. An empty string has no
  // heap handle, and str() or astr() of it is taken to give an empty string here.
  if (v.k == VK::Str) return static_cast<int64_t>(v.str().size());
  if (v.k == VK::AStr) return static_cast<int64_t>(v.astr().size());
  if (ArrH* a = v.arr()) return static_cast<int64_t>(a->v.size());
  return 0;
}

// s[i] := c on a string made unique; i is 1-based.
template <class H, class C>
void storeChar(H* s, int64_t i, C c) {
  // A null handle means an empty string (uniqueStr and uniqueAStr return null for one), so storing
  // into it raises the same range error as any out-of-range index.
  if (!s || i < 1 || static_cast<uint64_t>(i) > s->s.size()) raise(ErOutOfRange, "Out of string range");
  s->s[static_cast<size_t>(i - 1)] = c;
}

// Delete(s, idx, cnt): nothing outside the string, the count clipped at its end.
template <class H>
void eraseRange(H* s, int64_t idx, int64_t cnt) {
  // An empty string, a position outside 1..length or a count of zero or less deletes nothing.
  // Otherwise the count is clipped: on "abcde", Delete(s, 2, 10) erases min(10, 5 - 2 + 1) = 4
  // characters and leaves "a".
  if (!s) return;
  const auto len = static_cast<int64_t>(s->s.size());
  if (idx < 1 || idx > len || cnt <= 0) return;
  s->s.erase(static_cast<size_t>(idx - 1), static_cast<size_t>(std::min(cnt, len - idx + 1)));
}
}  // namespace

// ======================================================================= integer plans
// Integer expressions made only of constants, ordinal variables, characters and lengths of
// strings held in variables, integer arithmetic and comparisons are compiled once per program
// into a compact tree. Evaluating one reads each variable where it lies, with no node look-up,
// type-table read or value made, and gives the very number evalInt gives for its node. An
// integer expression assigned to an ordinal variable is planned as a statement of its own, and
// so are if, while and repeat statements and blocks made only of planned statements and
// conditions: they run with no node look-up either, and cannot break, exit, jump or call.

// norm() for one kind, worked out once: the bits the kind keeps and how its top bit extends.
struct Wrap {
  // For example 56 for an 8-bit kind, 32 for a 32-bit kind.
  uint8_t shift = 0;  // 64 minus the kind's width; 0 keeps all 64 bits
  bool sign = false;
  bool boolean = false;
  uint64_t mask = ~uint64_t{0};  // the bits an unsigned kind keeps once its top bit is extended
  // Computes once, from the kind, what norm would do each time. Signed kinds get sign set; 64-bit
  // and non-ordinal kinds keep shift 0 with sign set, which makes the call an identity.
  static Wrap Of(TK k) {
    Wrap w;
    switch (k) {
      case TK::S8: w.shift = 56; w.sign = true; break;
      case TK::U8: case TK::Char: w.shift = 56; break;
      case TK::S16: w.shift = 48; w.sign = true; break;
      case TK::U16: case TK::WChar: w.shift = 48; break;
      case TK::S32: case TK::Enum: w.shift = 32; w.sign = true; break;
      case TK::U32: case TK::Pointer: w.shift = 32; break;
      case TK::Bool: w.boolean = true; break;
      default: w.sign = true; break;
    }
    // For an unsigned kind the mask keeps its width: U8 gets ~0 >> 56 = 0xFF, U32 gets 0xFFFFFFFF.
    // Signed kinds keep all 64 bits of the sign-extended value.
    if (!w.sign && !w.boolean) w.mask = ~uint64_t{0} >> w.shift;
    return w;
  }
  int64_t operator()(int64_t v) const {
    // The top bit kept is extended, then an unsigned kind drops the extension: no branch on
    // the kind's sign, and a 64-bit kind shifts by 0.
    if (boolean) [[unlikely]] return v != 0;
    // Worked for U8: 200 shifted left by 56 and arithmetically back gives -56, and masking with
    // 0xFF restores 200; 300 keeps its low byte 0x2C and gives 44. For S8 the mask is all ones, so
    // 200 stays -56, matching norm.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift) & mask);
  }
};

// One node of an integer plan; a and b index other ops of the same plan, so a plan is a tree
// stored in one vector with children added before parents.
struct IntOp {
  enum Kind : uint8_t {
    Const,                      // imm: the number
    Var,                        // imm: the slot (a global one when `global`)
    AddConst,                   // a + imm (a difference with a constant adds its negation)
    Add, Sub, Mul, And, Or, Xor,  // a, b
    Cmp,                        // a, b; imm: comparison code
    Not,                        // a
    Narrow,                     // a
    StrChar, AStrChar,          // imm, global: the string's variable; a: the 1-based index
    Length,                     // imm, global: the variable holding a string or an array
    Div, Mod,                   // a, b; imm: the kind (div and integer "/" alike)
    Assign,                     // statement: imm, global: the ordinal target; a: the number
    Seq,                        // statement: a, then b (b: another Seq or the last statement)
    If,                         // statement: a: the condition; b: then, imm: else (-1: none)
    While,                      // statement: a: the condition; b: the body (-1: none)
    Repeat,                     // statement: a: the body (-1: none); b: the condition
  };
  // Where a variable of the op lies. Frame and Globals: a slot that loading proved inside the
  // frame of the only routine the op runs in (or inside the globals) and never holding a var
  // parameter's reference, read without a check; Checked: looked up with both checks.
  enum class At : uint8_t { Checked, Frame, Globals };
  // What the op computes or does; see the list above for how a, b and imm are read for each kind.
  Kind k = Const;
  bool global = false;
  At at = At::Checked;
  // Arithmetic and comparisons: both operands are constants or variables. Assign: the number
  // is the target itself plus a constant ("I := I + 1").
  bool simple = false;
  // For Cmp, Wrap::Of is given the comparison code rather than a kind, and the result is never
  // wrapped: ops that compare read only imm.
  Wrap wrap;  // arithmetic: the kind the result wraps to; Narrow: the kind narrowed to
  // Indexes into the plan's ops, or statement indexes for Seq, If, While and Repeat; -1 means
  // none.
  int32_t a = -1, b = -1;
  int64_t imm = 0;
};

// of[node]: its expression op (>= 0), its statement op as -2 - index (<= -2), or -1.
// Statement ops refer to one another by index, -1 standing for an empty statement.
struct TPSProgram::IntPlan {
  // One entry per program node, filled by planInts; -1 for nodes the interpreter handles itself.
  std::vector<int32_t> of;
  // All ops of every plan in the program, so runtime code reaches an operand with one index.
  std::vector<IntOp> ops;
};

namespace {
// A div, mod or integer "/" of numbers of kind K, unwrapped: division by zero raises, and so
// does the one quotient the kind cannot hold (its lowest number by -1), whose remainder is 0.
[[gnu::always_inline]] inline int64_t divideInt(bool mod, TK k, int64_t a, int64_t b) {
  // Division by zero is checked before anything else, so 5 mod 0 raises too. Only the S64 and S32
  // lowest numbers are checked against -1; for narrower kinds the quotient fits in 64 bits and the
  // caller's wrap brings it back into range.
  if (b == 0) raise(ErDivideByZero, "Division by zero");
  if (b == -1 && ((k == TK::S64 && a == INT64_MIN) || (k == TK::S32 && a == INT32_MIN))) {
    if (mod) return 0;
    raise(ErMathError, "Integer overflow");
  }
  return mod ? a % b : a / b;
}

template <class T>
[[gnu::always_inline]] inline bool cmpResult(int64_t code, const T& a, const T& b) {
  switch (code) {
    case CmpEq: return a == b;
    case CmpNe: return !(a == b);
    case CmpLt: return a < b;
    case CmpGt: return b < a;
    case CmpLe: return !(b < a);
    default: return !(a < b);
  }
}
}  // namespace

// Defaulted here, where IntPlan is a complete type, because the program's unique_ptr to its plan
// needs the full type to destroy it.
TPSProgram::TPSProgram() = default;
TPSProgram::~TPSProgram() = default;

namespace {
// The routine whose frame each node runs in, or -1 for a node that no routine reaches or that
// several reach. Frames change only when a routine is entered, so a node reached from the body
// of one routine alone always runs with that routine's frame. Children come before their
// parents, so one pass from the last node down carries each owner to the children.
std::vector<int32_t> frameOwners(const Program& p) {
  // kNone: not reached yet; kMany: reached from more than one routine. A node reached twice from
  // the same routine keeps that routine.
  constexpr int32_t kNone = -1, kMany = -2;
  std::vector<int32_t> owner(p.nodes.size(), kNone);
  // First sight records the routine, a second sight from the same routine keeps it, and any other
  // routine turns it into kMany; kMany never changes back because no routine index equals it.
  const auto reach = [&](int32_t child, int32_t from) {
    if (child < 0) return;
    int32_t& o = owner[static_cast<size_t>(child)];
    o = o == kNone ? from : o == from ? o : kMany;
  };
  // Each routine's body is the root of that routine; a node no body reaches, such as code of the
  // main block, stays kNone.
  for (size_t r = 0; r < p.routines.size(); ++r) reach(p.routines[r].body, static_cast<int32_t>(r));
  // Walking from the highest index down meets every parent before its children, so a node's owner
  // is final when its children are visited. A node shared by routines 0 and 3 becomes kMany and
  // passes kMany down.
  for (size_t i = p.nodes.size(); i-- > 0;) {
    const int32_t o = owner[i];
    if (o == kNone) continue;
    const Node& n = p.nodes[i];
    reach(n.a, o);
    reach(n.b, o);
    reach(n.c, o);
    // Argument and statement lists reach their children like a, b and c do.
    for (int32_t j = 0; j < n.ln; ++j) reach(p.lists[static_cast<size_t>(n.ls + j)], o);
  }
  // Callers only need "one routine or not": kMany (-2) folds into -1 here.
  for (int32_t& o : owner) o = std::max(o, kNone);
  return owner;
}

// Runs over a validated program: every link and type index is in range, children first.
std::unique_ptr<const TPSProgram::IntPlan> planInts(const Program& p) {
  auto plan = std::make_unique<TPSProgram::IntPlan>();
  // Nodes that no case below plans keep -1, which sends them to the general interpreter.
  plan->of.assign(p.nodes.size(), -1);
  const auto kindOf = [&](int32_t t) { return t >= 0 ? p.types[static_cast<size_t>(t)].kind : TK::Void; };
  // A node's expression op, or -1; statement encodings (<= -2) clamp to -1, so a planned statement
  // is never taken as an operand.
  const auto expr = [&](int32_t n) { return n >= 0 ? std::max(plan->of[static_cast<size_t>(n)], -1) : -1; };
  const auto isVar = [&](int32_t n) { return n >= 0 && (p.nodes[static_cast<size_t>(n)].op == Op::Local || p.nodes[static_cast<size_t>(n)].op == Op::Global); };
  // True for constants and variables, the operands ofLeaves and ofLeavesInPlace read directly.
  const auto isLeaf = [&](int32_t op) {
    const IntOp::Kind k = plan->ops[static_cast<size_t>(op)].k;
    return k == IntOp::Const || k == IntOp::Var;
  };
  // The statement op of node n: -1 for none or an empty statement, kUnplanned when it has none.
  constexpr int32_t kUnplanned = INT32_MIN;
  // Returns -1 for an absent or Nop statement, the op index for a planned statement, and
  // kUnplanned (INT32_MIN, distinct from -1 and every index) for anything else.
  const auto stmt = [&](int32_t n) {
    if (n < 0 || p.nodes[static_cast<size_t>(n)].op == Op::Nop) return -1;
    const int32_t f = plan->of[static_cast<size_t>(n)];
    return f <= -2 ? -2 - f : kUnplanned;
  };
  const auto add = [&](IntOp o) {
    plan->ops.push_back(o);
    return static_cast<int32_t>(plan->ops.size() - 1);
  };
  // Decides which variable reads may skip the bounds and reference checks (At::Frame).
  const std::vector<int32_t> owner = frameOwners(p);
  // Frame slots that may hold a reference: a routine's var and out parameters and the slots
  // its with statements fill; anyWith: slots filled by a with statement of several routines.
  std::vector<std::vector<int64_t>> refSlots(p.routines.size());
  std::vector<int64_t> anyWith;
  for (size_t r = 0; r < p.routines.size(); ++r) {
    const Signature& sig = p.sigs[static_cast<size_t>(p.routines[r].sig)];
    for (size_t i = 0; i < sig.params.size(); ++i)
      if (sig.params[i].mode == PmVar || sig.params[i].mode == PmOut) refSlots[r].push_back(static_cast<int64_t>(i));
  }
  // A with statement stores a reference into a frame slot. When one routine owns it, only that
  // routine's slot is marked; otherwise the slot is avoided in every routine.
  for (size_t i = 0; i < p.nodes.size(); ++i)
    if (p.nodes[i].op == Op::WithRef) {
      if (owner[i] >= 0) refSlots[static_cast<size_t>(owner[i])].push_back(p.nodes[i].imm);
      else anyWith.push_back(p.nodes[i].imm);
    }
  const auto holds = [](const std::vector<int64_t>& v, int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  // Builds a variable-reading op for node n. It stays At::Checked unless the slot is proven in
  // range and never holding a reference, which planVar and planSlot then trust without any check.
  const auto var = [&](IntOp::Kind k, int32_t n, int32_t a) {
    const Node& v = p.nodes[static_cast<size_t>(n)];
    IntOp o;
    o.k = k;
    o.global = v.op == Op::Global;
    o.imm = v.imm;
    o.a = a;
    if (o.global) {
      // Globals are made for every call before any routine runs and never hold a reference.
      if (v.imm >= 0 && static_cast<uint64_t>(v.imm) < p.globalTypes.size()) o.at = IntOp::At::Globals;
    } else if (const int32_t r = owner[static_cast<size_t>(n)]; r >= 0) {
      const auto& rs = refSlots[static_cast<size_t>(r)];
      // Frame is granted only when the slot index is inside the owning routine's slotTypes (the
      // size of its frame in invoke) and no var or out parameter or with statement can put a
      // reference there.
      if (v.imm >= 0 && static_cast<uint64_t>(v.imm) < p.routines[static_cast<size_t>(r)].slotTypes.size() &&
          !holds(rs, v.imm) && !holds(anyWith, v.imm))
        o.at = IntOp::At::Frame;
    }
    return add(o);
  };
  // Nodes are visited in index order, so every operand of a node is already planned or known
  // unplanned when the node is reached.
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    const Node& n = p.nodes[i];
    int32_t& r = plan->of[i];
    IntOp o;
    switch (n.op) {
      case Op::ConstInt:
        o.imm = n.imm;
        r = add(o);
        break;
      case Op::Local: case Op::Global:
        // Only ordinal variables are planned; a float or string variable stays unplanned, and so
        // does every expression above it.
        if (IsOrdinal(kindOf(n.type))) r = var(IntOp::Var, static_cast<int32_t>(i), -1);
        break;
      case Op::AddI: case Op::SubI: case Op::MulI: case Op::AndI: case Op::OrI: case Op::XorI:
      case Op::CmpI: case Op::CmpU:
        // An operation is planned only when both operands are; otherwise the node keeps -1 and
        // evalInt handles it.
        if (expr(n.a) < 0 || expr(n.b) < 0) break;
        o.k = n.op == Op::AddI ? IntOp::Add : n.op == Op::SubI ? IntOp::Sub : n.op == Op::MulI ? IntOp::Mul
            : n.op == Op::AndI ? IntOp::And : n.op == Op::OrI ? IntOp::Or : n.op == Op::XorI ? IntOp::Xor : IntOp::Cmp;
        // For arithmetic, imm is the result kind, used both for wrapping and by divideInt; for
        // comparisons it is the comparison code.
        o.wrap = Wrap::Of(static_cast<TK>(n.imm));
        o.imm = n.imm;
        o.a = expr(n.a);
        o.b = expr(n.b);
        // "I + 1", "1 + I", "I - 1" in one step: reading a constant first or last changes
        // nothing, and the wrapped sum is the same either way round.
        o.simple = isLeaf(o.a) && isLeaf(o.b);
        if (o.k == IntOp::Add || o.k == IntOp::Sub) {
          const IntOp& x = plan->ops[static_cast<size_t>(o.a)];
          const IntOp& y = plan->ops[static_cast<size_t>(o.b)];
          // A constant on the right becomes one AddConst. The negation is taken in unsigned
          // arithmetic, so subtracting INT64_MIN stays defined: "I - 1" becomes I + (-1).
          if (y.k == IntOp::Const) {
            o.imm = o.k == IntOp::Add ? y.imm : static_cast<int64_t>(0 - static_cast<uint64_t>(y.imm));
            o.k = IntOp::AddConst;
          } else if (x.k == IntOp::Const && o.k == IntOp::Add) {
            o.imm = x.imm;
            o.a = o.b;
            o.k = IntOp::AddConst;
          }
          if (o.k == IntOp::AddConst) {
            // AddConst keeps one operand in a, and it has its own fast path in leaf, so it never
            // goes through ofLeaves.
            o.b = -1;
            o.simple = false;
          }
        }
        r = add(o);
        break;
      case Op::Not:
        if (expr(n.a) < 0) break;
        // Not gives 0 or 1 from the truth of its operand, so it carries no wrap.
        o.k = IntOp::Not;
        o.a = expr(n.a);
        r = add(o);
        break;
      case Op::Convert: {
        // The low 16 bits of imm hold the conversion code; only narrowing from one ordinal kind to
        // another is planned.
        if (static_cast<Cv>(n.imm & 0xFFFF) != Cv::Narrow || expr(n.a) < 0) break;
        const TK to = kindOf(n.type);
        if (!IsOrdinal(to) || !IsOrdinal(kindOf(p.nodes[static_cast<size_t>(n.a)].type))) break;
        // The planned operand already holds the 64-bit number, so the node reuses the operand's op
        // instead of adding one.
        if (to == TK::S64) {  // narrowing to 64 bits keeps every number
          r = expr(n.a);
          break;
        }
        o.k = IntOp::Narrow;
        o.wrap = Wrap::Of(to);
        o.a = expr(n.a);
        r = add(o);
        break;
      }
      case Op::StrIndex: case Op::AStrIndex:
        // The string must be read straight from a variable; the index may be any planned
        // expression, and the op's imm and global name the string's variable.
        if (isVar(n.a) && expr(n.b) >= 0) r = var(n.op == Op::StrIndex ? IntOp::StrChar : IntOp::AStrChar, n.a, expr(n.b));
        break;
      case Op::Intrinsic:
        // Length(X) with X a variable; Length of an expression stays with evalInt, which reads it
        // through peek.
        if (static_cast<Intr>(n.imm) == Intr::Length && n.ln == 1 && isVar(p.lists[static_cast<size_t>(n.ls)]))
          r = var(IntOp::Length, p.lists[static_cast<size_t>(n.ls)], -1);
        break;
      case Op::DivI: case Op::ModI: case Op::SlashI:
        if (expr(n.a) < 0 || expr(n.b) < 0) break;
        // div and integer "/" both become Div; imm keeps the kind, so divideInt knows which lowest
        // number to check against -1.
        o.k = n.op == Op::ModI ? IntOp::Mod : IntOp::Div;
        o.wrap = Wrap::Of(static_cast<TK>(n.imm));
        o.imm = n.imm;
        o.a = expr(n.a);
        o.b = expr(n.b);
        o.simple = isLeaf(o.a) && isLeaf(o.b);
        r = add(o);
        break;
      case Op::Assign:
        // A planned assignment needs an ordinal local or global target and a planned value; the
        // op's a is the value.
        if (isVar(n.a) && IsOrdinal(kindOf(p.nodes[static_cast<size_t>(n.a)].type)) && expr(n.b) >= 0) {
          const int32_t value = expr(n.b);
          const int32_t at = var(IntOp::Assign, n.a, value);
          IntOp& set = plan->ops[static_cast<size_t>(at)];
          const IntOp& v = plan->ops[static_cast<size_t>(value)];
          // "I := I + 1" is marked simple when the AddConst reads the very same variable from the
          // same place, so assignPlanned can update it with one read and one write.
          if (v.k == IntOp::AddConst) {
            const IntOp& from = plan->ops[static_cast<size_t>(v.a)];
            set.simple = from.k == IntOp::Var && from.imm == set.imm && from.global == set.global && from.at == set.at;
          }
          // Statement ops are stored as -2 - index, so of[] separates them from expression ops (>=
          // 0) and from -1.
          r = -2 - at;
        }
        break;
      case Op::Block: {
        // The statements chained from the last: Seq(first, Seq(second, ... last)).
        int32_t chain = -1;
        // A block with no statements is not planned.
        bool all = n.ln > 0;
        for (int32_t j = n.ln; all && j-- > 0;) {
          const int32_t s = stmt(p.lists[static_cast<size_t>(n.ls + j)]);
          // One unplanned statement leaves the whole block to the interpreter.
          all = s != kUnplanned;
          // Empty statements add nothing to the chain.
          if (!all || s < 0) continue;
          if (chain < 0) {
            chain = s;
            continue;
          }
          o.k = IntOp::Seq;
          o.a = s;
          o.b = chain;
          chain = add(o);
        }
        // A block of only empty statements leaves chain at -1 and stays unplanned; exec then walks
        // it as usual.
        if (all && chain >= 0) r = -2 - chain;
        break;
      }
      case Op::If: {
        // Either branch may be empty (-1), but an unplanned branch keeps the whole if unplanned.
        const int32_t then = stmt(n.b), other = stmt(n.c);
        if (expr(n.a) < 0 || then == kUnplanned || other == kUnplanned) break;
        o.k = IntOp::If;
        o.a = expr(n.a);
        o.b = then;
        o.imm = other;
        r = -2 - add(o);
        break;
      }
      case Op::While: case Op::Repeat: {
        // While keeps its condition in a and body in b, Repeat the other way round; the planned op
        // keeps the same layout.
        const int32_t cond = expr(n.op == Op::While ? n.a : n.b), body = stmt(n.op == Op::While ? n.b : n.a);
        if (cond < 0 || body == kUnplanned) break;
        o.k = n.op == Op::While ? IntOp::While : IntOp::Repeat;
        o.a = n.op == Op::While ? cond : body;
        o.b = n.op == Op::While ? body : cond;
        r = -2 - add(o);
        break;
      }
      default: break;
    }
  }
  return plan;
}
}  // namespace

// ======================================================================= the interpreter
struct TPSExec::Impl {
  // The executer whose limits, cancel flag, object table and exception state this interpreter
  // uses.
  TPSExec& ex;
  // Null when the caller attached a program by reference and keeps it alive itself.
  std::shared_ptr<const TPSProgram> owned;  // when the executer loaded the program itself
  // The attached program in either case; GetProc goes through it.
  const TPSProgram* shared;
  const Program& prog;
  // Per import, the binding LoadProgram matched to it.
  const std::vector<const TPSBinding*>& links;
  const std::vector<const TPSRuntimeClass*>& typeClass;  // per type index, for class types
  // Made on first use and then returned sharing their heap string, so a constant in a loop is
  // allocated once per call sequence.
  std::vector<Value> consts;                              // string constants, made on first use
  // Rebuilt with default values by RunProcP before each call; routine code reads them through
  // ownSlot and planVar.
  std::vector<Value> globals;
  // Slots of the running routine: parameters, then the result, then locals. invoke sets it and
  // restores the caller's on the way out.
  Value* frame = nullptr;
  size_t frameSize = 0;
  // Script call depth, checked against limits_.maxDepth in invoke.
  int depth = 0;
  // Label number of the goto being carried up by Flow::Goto.
  int64_t gotoTarget = -1;
  uintptr_t stackBase = 0;  // frame address where the outermost call entered the executer
  // Temporaries that an address points into (stable addresses); the store is made when the
  // first one is kept, so calls that need none allocate none.
  struct KeepStore {
    // A deque never moves its elements on push_back, so addresses returned by addr into earlier
    // temporaries stay valid while later ones are added.
    std::unique_ptr<std::deque<Value>> d;
    size_t size() const { return d ? d->size() : 0; }
    void push_back(Value v) {
      if (!d) d = std::make_unique<std::deque<Value>>();
      d->push_back(std::move(v));
    }
    Value& back() { return d->back(); }
    // Used with a mark taken at the start of a statement to drop the temporaries that statement
    // kept.
    void resize(size_t n) {
      if (d) d->resize(n);
    }
    void clear() {
      if (d) d->clear();
    }
  } keep;

  // Cached so node() needs no vector indirection; the program outlives the Impl.
  const Node* nodes;  // prog.nodes, read on every step
  uint32_t nodeCount;
  // Requires the program's integer plan (TPSProgram::ints) to be set, as LoadProgram does before
  // attaching.
  const int32_t* intOf;  // the program's integer plans, per node
  const IntOp* ops;

  Impl(TPSExec& e, const TPSProgram& p, std::shared_ptr<const TPSProgram> own)
      : ex(e), owned(std::move(own)), shared(&p), prog(p.prog), links(p.links), typeClass(p.typeClass),
        nodes(prog.nodes.data()), nodeCount(static_cast<uint32_t>(prog.nodes.size())), intOf(p.ints->of.data()),
        ops(p.ints->ops.data()) {}

  // Unlike planInts, which trusts a validated program, the interpreter checks the type index and
  // treats an invalid one as Void.
  TK kindOf(int32_t t) const { return t >= 0 && static_cast<size_t>(t) < prog.types.size() ? prog.types[t].kind : TK::Void; }
  const Node& node(int32_t n) const {
    // The unsigned cast makes a negative index fail the same test as one past the end.
    if (static_cast<uint32_t>(n) >= nodeCount) raise(ErInternalError, "Invalid program");
    return nodes[static_cast<uint32_t>(n)];
  }
  // No range check here: the node's list offsets are taken as valid.
  int32_t listAt(const Node& n, int32_t i) const { return prog.lists[n.ls + i]; }

  bool assignInt(const Node& n);
  // Runs the planned statement S (an index into ops; -1: nothing).
  void runPlanned(int32_t s);
  // The same in place: a block's statements in turn, its assignments with no call.
  [[gnu::always_inline]] void runBody(int32_t s) {
    // A Seq's first statement runs now and its b becomes the next statement, so a block of any
    // length runs in this one loop; any other op runs once, then the loop ends.
    while (s >= 0) {
      const IntOp* o = &ops[s];
      s = -1;
      if (o->k == IntOp::Seq) {
        s = o->b;
        o = &ops[o->a];
      }
      // The commonest planned statement, run inline without a call.
      if (o->k == IntOp::Assign) {
        assignPlanned(*o);
      } else if (o->k == IntOp::If) {  // "if ... then X := ..." without a call
        // The else branch is stored in imm; -1 means no statement, which runPlanned turns into
        // nothing.
        const int32_t branch = truth(ops[o->a]) ? o->b : static_cast<int32_t>(o->imm);
        if (branch >= 0 && ops[branch].k == IntOp::Assign)
          assignPlanned(ops[branch]);
        else
          runPlanned(branch);
      } else {
        // While, Repeat, If with a larger branch, and a Seq nested as the first statement of a Seq
        // (a block inside a block).
        runCompound(*o);
      }
    }
  }
  // A planned if, while, repeat or block.
  void runCompound(const IntOp& o);
  // The compiled integer expression (>= 0) or statement (<= -2) of node ni, or -1.
  int32_t planOf(int32_t ni) const { return static_cast<uint32_t>(ni) < nodeCount ? intOf[static_cast<uint32_t>(ni)] : -1; }
  // A variable of an integer plan, through a var parameter's reference.
  [[gnu::always_inline]] Value& planVar(const IntOp& o) {
    // Frame and Globals were proven in range and never to hold a reference, so no check and no
    // reference to follow.
    if (o.at == IntOp::At::Frame) return frame[o.imm];
    if (o.at == IntOp::At::Globals) return globals[static_cast<size_t>(o.imm)];
    Value& p = planSlot(o);
    // A var parameter's slot holds a Ref whose i is the address of the variable it refers to.
    return p.k == VK::Ref ? *p.ref() : p;
  }
  // The slot itself, a var parameter's reference not followed.
  [[gnu::always_inline]] Value& planSlot(const IntOp& o) {
    // A Frame slot is read without a check; a Checked global or local raises if the slot is
    // outside the globals or the current frame.
    const auto i = static_cast<uint64_t>(o.imm);
    if (o.at == IntOp::At::Frame) return frame[i];
    if (o.global) {
      if (i >= globals.size()) raise(ErInternalError, "Invalid variable");
      return globals[i];
    }
    if (i >= frameSize) raise(ErInternalError, "Invalid variable");
    return frame[i];
  }
  int64_t ival(const IntOp& o);
  // ival with constants and variables read inline: most operands of a loop are one of them.
  [[gnu::always_inline]] int64_t leaf(const IntOp& o) {
    // The fast paths leave all evaluation order as ival has it, so the same number and the same
    // error come out either way.
    if (o.k == IntOp::Const) return o.imm;
    if (o.k == IntOp::Var) return planVar(o).i;
    // "I + 1" read in place: the variable plus the constant, wrapped to the operation's kind.
    if (o.k == IntOp::AddConst && ops[o.a].k == IntOp::Var)
      return o.wrap(static_cast<int64_t>(static_cast<uint64_t>(planVar(ops[o.a]).i) + static_cast<uint64_t>(o.imm)));
    if (o.simple) return ofLeaves(o);
    return ival(o);
  }
  // A constant's or a variable's number.
  [[gnu::always_inline]] int64_t operand(const IntOp& o) { return o.k == IntOp::Const ? o.imm : planVar(o).i; }
  // ival of an operation whose operands are both constants or variables: a small function,
  // where ival's many cases make every call of it dear; in place for a planned assignment.
  [[gnu::noinline]] int64_t ofLeaves(const IntOp& o);
  [[gnu::always_inline]] int64_t ofLeavesInPlace(const IntOp& o) {
    const auto x = static_cast<uint64_t>(operand(ops[o.a]));
    const auto y = static_cast<uint64_t>(operand(ops[o.b]));
    switch (o.k) {
      case IntOp::Add: return o.wrap(static_cast<int64_t>(x + y));
      case IntOp::Sub: return o.wrap(static_cast<int64_t>(x - y));
      case IntOp::Mul: return o.wrap(static_cast<int64_t>(x * y));
      case IntOp::And: return o.wrap(static_cast<int64_t>(x & y));
      case IntOp::Or: return o.wrap(static_cast<int64_t>(x | y));
      case IntOp::Xor: return o.wrap(static_cast<int64_t>(x ^ y));
      // imm is the comparison code here; the result is 0 or 1, like evalInt gives for CmpI and
      // CmpU.
      case IntOp::Cmp: return cmpResult(o.imm, static_cast<int64_t>(x), static_cast<int64_t>(y)) ? 1 : 0;
      case IntOp::Div: case IntOp::Mod:
        // imm is the kind for Div and Mod, checked by divideInt before the wrap.
        return o.wrap(divideInt(o.k == IntOp::Mod, static_cast<TK>(o.imm), static_cast<int64_t>(x), static_cast<int64_t>(y)));
      default: return ival(o);
    }
  }
  // A condition of a planned statement: a comparison of two leaves read in place.
  [[gnu::always_inline]] bool truth(const IntOp& c) {
    // A condition that is not a comparison is true when nonzero, as evalInt is read by exec's if
    // and loops.
    if (c.k != IntOp::Cmp) return leaf(c) != 0;
    const int64_t a = leaf(ops[c.a]);
    // The left operand is read first, as evalInt reads it, so when both could raise, the same
    // error comes first.
    return cmpResult(c.imm, a, leaf(ops[c.b]));
  }
  // An arithmetic op of two operands, wrapped to its kind.
  template <class F>
  [[gnu::always_inline]] int64_t binary(const IntOp& o, F f) {
    // The left operand first, then the right, as evalInt evaluates them; the operation runs on
    // unsigned numbers so overflow wraps instead of being undefined.
    const auto x = static_cast<uint64_t>(leaf(ops[o.a]));
    return o.wrap(static_cast<int64_t>(f(x, static_cast<uint64_t>(leaf(ops[o.b])))));
  }
  [[gnu::always_inline]] void assignPlanned(const IntOp& o) {
    // Only a plain integer (no variant tag, no heap handle) is updated in place; anything else
    // falls through to the general path below.
    if (o.simple) {  // its own number plus a constant: read once, where it lies
      Value& p = planVar(o);
      const IntOp& add = ops[o.a];
      if (p.k == VK::Int && p.vt == 0 && !p.h) {
        p.i = add.wrap(static_cast<int64_t>(static_cast<uint64_t>(p.i) + static_cast<uint64_t>(add.imm)));
        return;
      }
    }
    const IntOp& value = ops[o.a];
    // A simple value reads its two operands in place; any other goes through leaf.
    const int64_t v = value.simple ? ofLeavesInPlace(value) : leaf(value);
    Value& p = planVar(o);
    // Writing only i keeps the Value's kind and tag as they are; a Value with a tag or heap handle
    // is replaced whole, so the result is always a plain integer.
    if (p.k == VK::Int && p.vt == 0 && !p.h)
      p.i = v;
    else
      p = Value::Int(v);
  }
  void checkCancel() {
    // Relaxed is enough: the flag is only polled, and a cancel seen one check late only ends the
    // call a little later.
    if (ex.cancel_ && ex.cancel_->load(std::memory_order_relaxed)) throw EPSAbort("script call cancelled");
  }

  // ---- how long the call runs ----
  // The call's stop flag, read on every pass of a loop, jump back and routine entry: the
  // watcher of running calls raises it at a cancel or once the call's processor time is used
  // up, and the call raises it itself when a limit ended it, so that it stays ended. The
  // library's long routines look at the same flag (TStopSignal).
  struct StopFlag final : reelwink::TStopSignal {
    // Set by Running::fresh before the flag can be raised, so Stop always reaches its interpreter.
    Impl* m = nullptr;
    // The library's long routines call Stop when they see the flag, and poll throws the stop
    // reason, so they end the same way as script code.
    [[noreturn]] void Stop() override { m->poll(); }
  } stop;
  std::exception_ptr stopped;           // what ended the call, once it is stopped
  const CallWatch::Call* watch = nullptr;  // while a call runs
  [[gnu::always_inline]] void tick() {
    // One relaxed load per pass; the acquiring load and the choice of reason happen in poll only
    // once the flag is up.
    if (stop.Raised.load(std::memory_order_relaxed)) [[unlikely]] poll();
  }
  // Throws what stopped the call (the flag is up).
  [[noreturn]] void poll();
  // Keeps the call stopped by the exception being handled (an abort or a limit): every later
  // pass throws it again, so no script code runs on after it.
  void stick() {
    // Only the first stop is kept, so later passes rethrow the same limit or abort.
    if (!stopped) stopped = std::current_exception();
    stop.Raised.store(true, std::memory_order_relaxed);
  }
  // One call from its start to its end: watched, with its stop signal installed on the
  // thread for the library; its processor time counts from here.
  struct Running {
    Impl& m;
    reelwink::TStopSignal* outer;
    CallWatch::Call watch;
    // Clears what ended the previous call, so an executer can run again after a call was stopped;
    // the returned flag is what the watch raises.
    static std::atomic<bool>* fresh(Impl& m) {
      m.stop.m = &m;
      m.stopped = nullptr;
      m.stop.Raised.store(false, std::memory_order_relaxed);
      return &m.stop.Raised;
    }
    // Members initialise in declaration order: the previous stop signal is saved and ours
    // installed, then the watch is built on the freshly lowered flag.
    explicit Running(Impl& impl)
        : m(impl), outer(reelwink::SetCurrentStopSignal(&impl.stop)),
          watch(fresh(impl), impl.ex.cancel_, impl.ex.limits_.maxProcessorTime) {
      m.watch = &watch;
    }
    // Restoring the saved signal lets an outer call keep its own signal after a nested call ends.
    ~Running() {
      m.watch = nullptr;
      reelwink::SetCurrentStopSignal(outer);
    }
  };

  // ---- value makers ----
  Value mkStr(std::u16string s) {
    // An empty string has no heap object and is charged nothing.
    Value v;
    v.k = VK::Str;
    if (s.empty()) return v;
    auto* h = new StrH;
    h->s = std::move(s);
    v.h = Ref<HeapObj>(h);
    // Each UTF-16 unit is 2 bytes, plus 48 bytes for the holder: a string of capacity 10 is
    // charged 68 bytes. Charge may throw, but the Value already owns the object, so it is
    // released.
    ex.Charge(*h, static_cast<int64_t>(h->s.capacity() * 2 + 48));
    return v;
  }
  Value mkAStr(std::string s) {
    Value v;
    v.k = VK::AStr;
    if (s.empty()) return v;
    auto* h = new AStrH;
    h->s = std::move(s);
    v.h = Ref<HeapObj>(h);
    // Bytes plus the same 48-byte holder overhead as mkStr.
    ex.Charge(*h, static_cast<int64_t>(h->s.capacity() + 48));
    return v;
  }
  ArrH* mkArr(Value& v, size_t n, int32_t type) {
    // More than 2^28 elements is refused outright, before the byte count below could overflow or
    // the allocation be tried.
    if (n > (size_t{1} << 28)) throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
    // Checked before allocating, so an array that would pass the limit is never made.
    ex.ensure(static_cast<int64_t>(n * sizeof(Value)));
    auto* h = new ArrH;
    h->type = type;
    // Resetting v first releases whatever v held before the new array is attached.
    v = Value();
    v.k = VK::Arr;
    v.h = Ref<HeapObj>(h);
    h->v.resize(n);
    ex.Charge(*h, static_cast<int64_t>(n * sizeof(Value) + 48));
    return h;
  }
  Value defaultValue(int32_t t, int guard = 0) {
    Value v;
    // The guard bounds recursion through nested records and arrays; past 64 levels the value is
    // left as a default Value.
    if (guard > 64) return v;
    switch (kindOf(t)) {
      // Every other kind not listed below, ordinals among them, becomes integer 0.
      case TK::Single: case TK::Double: case TK::Extended: case TK::Currency: v.k = VK::Float; break;
      case TK::UStr: v.k = VK::Str; break;
      case TK::AStr: case TK::PChar: v.k = VK::AStr; break;
      case TK::Variant: v.k = VK::Empty; break;
      case TK::Set: v.k = VK::Set; break;
      case TK::DArray: case TK::OpenArray: case TK::ConstArray: v.k = VK::Arr; break;
      case TK::Class: case TK::Intf: case TK::Nil: v.k = VK::Obj; break;
      case TK::Proc: v.k = VK::Proc; break;
      case TK::Record: {
        const TypeDef& d = prog.types[t];
        ArrH* a = mkArr(v, d.fields.size(), t);
        // Each field gets the default of its own type, recursively.
        for (size_t i = 0; i < d.fields.size(); ++i) a->v[i] = defaultValue(d.fields[i], guard + 1);
        break;
      }
      case TK::SArray: {
        const TypeDef& d = prog.types[t];
        // A static array holds hi - lo + 1 elements: array[5..9] has 5.
        const auto n = static_cast<size_t>(d.hi - d.lo + 1);
        ArrH* a = mkArr(v, n, t);
        if (n) {
          // One default element is copied into every position; for record elements the copies
          // share one heap record until uniqueArr copies it on a write.
          Value e = defaultValue(d.elem, guard + 1);
          for (auto& x : a->v) x = e;
        }
        break;
      }
      default: v.k = VK::Int; break;
    }
    return v;
  }
  // Copy-on-write for records and static arrays held in *p.
  ArrH* uniqueArr(Value* p) {
    // Records and static arrays copy on write; dynamic arrays stay shared, so a write through one
    // holder shows in every other.
    ArrH* a = p->arr();
    if (!a) return nullptr;
    const TK k = kindOf(a->type);
    if (a->rc > 1 && (k == TK::Record || k == TK::SArray)) {
      Value c;
      // The new holder starts empty, so mkArr charges only its overhead; the copied elements are
      // charged just after.
      ArrH* n = mkArr(c, 0, a->type);
      n->v = a->v;
      ex.Charge(*n, static_cast<int64_t>(n->v.size() * sizeof(Value)));
      *p = std::move(c);
      return n;
    }
    return a;
  }
  StrH* uniqueStr(Value* p) {
    // Null for a non-string or an empty string, which has no heap object to change.
    if (p->k != VK::Str || !p->h) return nullptr;
    // A string shared with other values is copied before the write, so the others keep their text.
    if (p->h->rc > 1) *p = mkStr(static_cast<StrH*>(p->h.get())->s);
    return static_cast<StrH*>(p->h.get());
  }
  AStrH* uniqueAStr(Value* p) {
    if (p->k != VK::AStr || !p->h) return nullptr;
    if (p->h->rc > 1) *p = mkAStr(static_cast<AStrH*>(p->h.get())->s);
    return static_cast<AStrH*>(p->h.get());
  }

  // ---- addresses ----
  // The frame or global slot itself; slot() goes on through a var parameter's reference.
  Value* ownSlot(const Node& n, bool global) {
    // Both the frame and the globals are bounds-checked here, unlike planned At::Frame reads.
    const auto i = static_cast<size_t>(n.imm);
    if (global) {
      if (n.imm < 0 || i >= globals.size()) raise(ErInternalError, "Invalid variable");
      return &globals[i];
    }
    if (n.imm < 0 || i >= frameSize) raise(ErInternalError, "Invalid variable");
    return &frame[i];
  }
  Value* slot(const Node& n, bool global) {
    Value* p = ownSlot(n, global);
    if (p->k == VK::Ref) p = p->ref();
    return p;
  }
  // The address of the variable, field or element at node ni. For a field or an element,
  // *holder receives the record or array that contains it, so a reference can keep it alive.
  Value* addr(int32_t ni, Ref<HeapObj>* holder = nullptr) {
    const Node& n = node(ni);
    switch (n.op) {
      case Op::Local: return slot(n, false);
      case Op::Global: return slot(n, true);
      case Op::Field: {
        Value* base = addr(n.a);
        ArrH* a = uniqueArr(base);
        // The base is made unique before the field is addressed, so writing a field of a record
        // copied elsewhere changes only this copy.
        if (!a || n.imm < 0 || static_cast<size_t>(n.imm) >= a->v.size()) raise(erOutofRecordRange, "Invalid record field");
        if (holder) *holder = base->h;
        return &a->v[static_cast<size_t>(n.imm)];
      }
      case Op::Index: {
        // The index first: evaluating it may run code that replaces the array.
        const int64_t i = evalInt(n.b) - n.imm;
        const Node& base = node(n.a);
        // Variables, fields and elements are addressed in place, and a static array is made unique
        // first; a dynamic array is written shared.
        const bool stored = base.op == Op::Local || base.op == Op::Global || base.op == Op::Field || base.op == Op::Index;
        Value* bp;
        if (stored) {
          bp = addr(n.a);
          if (kindOf(base.type) == TK::SArray) uniqueArr(bp);
        } else {
          // Any other base (a call result, for example) is evaluated into the keep store so the
          // element's address lives until the statement ends.
          keep.push_back(eval(n.a));
          bp = &keep.back();
        }
        ArrH* a = bp->arr();
        if (!a || i < 0 || static_cast<uint64_t>(i) >= a->v.size()) raise(ErOutOfRange, "Out Of Range");
        if (holder) *holder = bp->h;
        return &a->v[static_cast<size_t>(i)];
      }
      default:
        // An expression that is not a variable still gets an address, of a kept temporary, so a
        // var argument can be passed any value.
        keep.push_back(eval(ni));
        if (holder) *holder = Ref<HeapObj>();
        return &keep.back();
    }
  }
  // A var-parameter reference to the variable at node ni; it keeps the record or array that
  // holds an element alive while it exists.
  Value makeRef(int32_t ni) {
    Value r;
    // For a plain local or global, addr leaves holder untouched and r.h stays null; for an element
    // or field it holds the container.
    Value* p = addr(ni, &r.h);
    r.k = VK::Ref;
    // The address is carried in i; slot() and planVar follow it back when they meet VK::Ref.
    r.i = static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
    return r;
  }

  // ---- evaluation ----
  Value eval(int32_t ni);
  // eval(ni).i for an ordinal expression, without making Values on the common paths
  // (loop bounds, conditions, indexes, integer arithmetic and comparisons).
  int64_t evalInt(int32_t ni);
  // The value at node ni without copying a variable: a reference to its storage, or to tmp
  // holding the evaluated expression. Valid until the next evaluation that may assign.
  const Value& peek(int32_t ni, Value& tmp) {
    // Saves copying a variable (and touching its reference count) for read-only uses such as
    // Length, Copy and indexing.
    const Node& n = node(ni);
    if (n.op == Op::Local) return *slot(n, false);
    if (n.op == Op::Global) return *slot(n, true);
    tmp = eval(ni);
    return tmp;
  }
  Flow exec(int32_t ni);
  Value evalArith(const Node& n);
  Value evalCompare(const Node& n);
  Value evalConvert(const Node& n);
  Value evalIntrinsic(const Node& n);
  Value evalVarBin(const Node& n);
  Value callScript(int32_t routine, const Node& n);
  Value invoke(int32_t routine, std::vector<Value>& slots);
  Value callImport(const Node& n);
  Value callProcVar(const Node& n);
  Flow execFor(const Node& n);
  template <bool down>
  Flow forLoop(const Node& n);
  Flow execCase(const Node& n);
  Flow execTry(const Node& n);
  void appendStr(const Node& n);

  // ---- variants ----
  Variant toVariant(const Value& v) const;
  Value fromVariant(const Variant& v);
  Value fromVariantTo(const Variant& v, int32_t type);
  Variant resultVariant(const Value& v, int32_t type) const;
};

Value TPSExec::Impl::eval(int32_t ni) {
  const Node& n = node(ni);
  switch (n.op) {
    case Op::ConstInt: return Value::Int(n.imm);
    case Op::ConstFloat: {
      double d;
      // The double's bits are stored in imm; memcpy reads them back without breaking aliasing
      // rules.
      std::memcpy(&d, &n.imm, sizeof d);
      return Value::Float(d);
    }
    case Op::ConstStr: {
      if (n.imm < 0 || static_cast<size_t>(n.imm) >= prog.strings.size()) raise(ErInternalError, "Invalid constant");
      // The cache is sized on the first string constant read, so calls that use none allocate
      // nothing.
      if (consts.empty()) consts.resize(prog.strings.size());
      Value& c = consts[static_cast<size_t>(n.imm)];
      // The test is on the kind, so an empty string, which has no heap object, is cached as well.
      if (c.k != VK::Str) c = mkStr(prog.strings[static_cast<size_t>(n.imm)]);
      return c;
    }
    case Op::ConstAStr: {
      if (n.imm < 0 || static_cast<size_t>(n.imm) >= prog.astrings.size()) raise(ErInternalError, "Invalid constant");
      // Not cached: each evaluation makes a new AnsiString.
      return mkAStr(prog.astrings[static_cast<size_t>(n.imm)]);
    }
    // Nil takes the default of its node's type, so a nil object is an Obj with handle 0 and a nil
    // procedure a Proc with no heap object.
    case Op::ConstNil: return defaultValue(n.type);
    case Op::ConstEmpty: return Value();
    case Op::ConstSet: {
      Value v;
      v.k = VK::Set;
      auto* s = new SetH;
      v.h = Ref<HeapObj>(s);
      for (int32_t i = 0; i < n.ln; ++i) {
        const int32_t e = listAt(n, i);
        if (e < 0) continue;
        const Node& en = node(e);
        int64_t lo, hi;
        if (en.op == Op::SetRange) {
          lo = eval(en.a).i;
          hi = eval(en.b).i;
        } else {
          lo = hi = eval(e).i;
        }
        // Elements are clipped to 0..255: [250..300] sets 250 to 255, and a range whose low end
        // exceeds its high end sets nothing.
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, 255);
        for (int64_t x = lo; x <= hi; ++x) s->bits.set(static_cast<size_t>(x));
      }
      return v;
    }
    case Op::Local: return *slot(n, false);
    case Op::Global: return *slot(n, true);
    // Fields read through eval copy the record first; addr is used where a field must be written.
    case Op::Field: {
      Value b = eval(n.a);
      ArrH* a = b.arr();
      if (!a || n.imm < 0 || static_cast<size_t>(n.imm) >= a->v.size()) raise(erOutofRecordRange, "Invalid record field");
      return a->v[static_cast<size_t>(n.imm)];
    }
    case Op::Index: {
      const int64_t i = evalInt(n.b) - n.imm;
      Value tmp;
      // peek avoids copying a whole array just to read one element.
      ArrH* a = peek(n.a, tmp).arr();
      if (!a || i < 0 || static_cast<uint64_t>(i) >= a->v.size()) raise(ErOutOfRange, "Out Of Range");
      return a->v[static_cast<size_t>(i)];
    }
    case Op::StrIndex: case Op::AStrIndex: return Value::Int(evalInt(ni));
    case Op::Neg: {
      Value v = eval(n.a);
      // imm carries the operand kind, with Extended marking floating-point negation; other kinds
      // negate in unsigned arithmetic, so -INT64_MIN stays INT64_MIN instead of overflowing.
      if (static_cast<TK>(n.imm) == TK::Extended) return Value::Float(-v.d);
      return Value::Int(norm(static_cast<TK>(n.imm), static_cast<int64_t>(0 - static_cast<uint64_t>(v.i))));
    }
    // Logical not: 0 gives 1 and every other number gives 0.
    case Op::Not: return Value::Int(evalInt(n.a) ? 0 : 1);
    // Bitwise not, wrapped to the kind: for Byte, not 0 is 255.
    case Op::BitNot: return Value::Int(norm(static_cast<TK>(n.imm), ~eval(n.a).i));
    case Op::AddI: case Op::SubI: case Op::MulI: case Op::AndI: case Op::OrI: case Op::XorI:
      return Value::Int(evalInt(ni));
    case Op::DivI: case Op::ModI: case Op::SlashI: case Op::ShlI: case Op::ShrI:
    case Op::AddF: case Op::SubF: case Op::MulF: case Op::DivF:
      return evalArith(n);
    case Op::CmpI: case Op::CmpU: return Value::Int(evalInt(ni));
    case Op::CmpF: case Op::CmpS: case Op::CmpA: case Op::CmpV: case Op::CmpSet:
      return evalCompare(n);
    case Op::InSet: {
      const int64_t e = eval(n.a).i;
      Value s = eval(n.b);
      const SetH* sh = s.set();
      // An element outside 0..255 is never in a set.
      return Value::Int(sh && e >= 0 && e < 256 && sh->bits.test(static_cast<size_t>(e)) ? 1 : 0);
    }
    case Op::ConcatS: {
      Value a = eval(n.a);
      Value b = eval(n.b);
      const std::u16string& x = a.str();
      const std::u16string& y = b.str();
      // An empty operand returns the other one unchanged, sharing its heap string and allocating
      // nothing.
      if (y.empty()) return a;
      if (x.empty()) return b;
      // The combined size is checked against the memory limit before the new string is built.
      ex.ensure(static_cast<int64_t>((x.size() + y.size()) * 2));
      std::u16string r;
      r.reserve(x.size() + y.size());
      r.append(x).append(y);
      return mkStr(std::move(r));
    }
    case Op::ConcatA: {
      Value a = eval(n.a);
      Value b = eval(n.b);
      ex.ensure(static_cast<int64_t>(a.astr().size() + b.astr().size()));
      return mkAStr(a.astr() + b.astr());
    }
    case Op::SetUnion: case Op::SetDiff: case Op::SetInter: {
      Value a = eval(n.a);
      Value b = eval(n.b);
      // A set value without a heap object counts as the empty set.
      std::bitset<256> x = a.set() ? a.set()->bits : std::bitset<256>();
      const std::bitset<256> y = b.set() ? b.set()->bits : std::bitset<256>();
      if (n.op == Op::SetUnion) x |= y;
      else if (n.op == Op::SetDiff) x &= ~y;
      else x &= y;
      Value v;
      v.k = VK::Set;
      auto* s = new SetH;
      s->bits = x;
      v.h = Ref<HeapObj>(s);
      return v;
    }
    case Op::VarBin: return evalVarBin(n);
    case Op::VarNeg: {
      Variant v = toVariant(eval(n.a));
      // Ordinal variants negate as 64-bit integers in unsigned arithmetic; anything else goes
      // through double, and a variant that cannot convert raises a type mismatch the script can
      // catch.
      if (v.isOrdinal()) return fromVariant(Variant(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt64()))));
      try { return fromVariant(Variant(-v.AsDouble())); } catch (const reelwink::EVariantError& e) { raise(ErTypeMismatch, e.what()); }
    }
    case Op::VarNot: {
      Variant v = toVariant(eval(n.a));
      // A Boolean variant is negated logically; any other is bitwise-negated as a 64-bit integer.
      if (v.type() == VarType::Boolean) return fromVariant(Variant(!v.AsBoolean()));
      try { return fromVariant(Variant(~v.AsInt64())); } catch (const reelwink::EVariantError& e) { raise(ErTypeMismatch, e.what()); }
    }
    case Op::Convert: return evalConvert(n);
    case Op::Call: return callScript(static_cast<int32_t>(n.imm), n);
    case Op::CallImport: case Op::PropGet: return callImport(n);
    case Op::CallProcVar: return callProcVar(n);
    case Op::AddrOf: {
      if (n.imm < 0 || static_cast<size_t>(n.imm) >= prog.routines.size()) raise(ErInternalError, "Invalid routine");
      Value v;
      v.k = VK::Proc;
      auto* p = new ProcH;
      p->proc = static_cast<int32_t>(n.imm);
      v.h = Ref<HeapObj>(p);
      return v;
    }
    case Op::Intrinsic: return evalIntrinsic(n);
    case Op::IsClass: case Op::AsClass: {
      Value o = eval(n.a);
      // A nil object is never of a class, and "as" lets nil through unchanged.
      if (o.i == 0) {
        if (n.op == Op::IsClass) return Value::Int(0);
        return o;
      }
      const TPSRuntimeClass* rc = ex.ClassOfHandle(o.i);
      // A stale handle, its slot freed or reused, fails here rather than reading another object.
      if (!ex.ObjectOf(o.i)) raise(erNullPointerException, "Object is freed");
      bool is = false;
      // The object's class is the script class whose run-time class it carries.
      for (size_t t = 0; t < prog.types.size() && !is; ++t) {
        if (prog.types[t].kind != TK::Class || typeClass[t] != rc || !rc) continue;
        for (int32_t c = static_cast<int32_t>(t), g = 0; c >= 0 && g < 1000; c = prog.types[c].parent, ++g)
          if (c == n.imm) { is = true; break; }
      }
      if (n.op == Op::IsClass) return Value::Int(is ? 1 : 0);
      if (!is) raise(ErTypeMismatch, "Invalid class typecast");
      return o;
    }
    // A class reference is its type index; a constructor call reads it to find the run-time class.
    case Op::ClassRef: return Value::Int(n.imm);
    default:
      raise(ErInternalError, "Invalid expression");
  }
}

Value TPSExec::Impl::evalArith(const Node& n) {
  // Both operands are evaluated before the operation, left first.
  Value a = eval(n.a);
  Value b = eval(n.b);
  const TK k = static_cast<TK>(n.imm);
  const auto x = static_cast<uint64_t>(a.i), y = static_cast<uint64_t>(b.i);
  switch (n.op) {
    case Op::AddI: return Value::Int(norm(k, static_cast<int64_t>(x + y)));
    case Op::SubI: return Value::Int(norm(k, static_cast<int64_t>(x - y)));
    case Op::MulI: return Value::Int(norm(k, static_cast<int64_t>(x * y)));
    case Op::DivI: case Op::ModI: case Op::SlashI: return Value::Int(norm(k, divideInt(n.op == Op::ModI, k, a.i, b.i)));
    case Op::AndI: return Value::Int(norm(k, static_cast<int64_t>(x & y)));
    case Op::OrI: return Value::Int(norm(k, static_cast<int64_t>(x | y)));
    case Op::XorI: return Value::Int(norm(k, static_cast<int64_t>(x ^ y)));
    case Op::ShlI: {
      // The shift count is masked to the kind's width: on a 32-bit kind, 1 shl 33 shifts by 1 and
      // gives 2.
      const unsigned s = static_cast<unsigned>(y) & (k == TK::S64 ? 63u : 31u);
      return Value::Int(norm(k, static_cast<int64_t>(x << s)));
    }
    case Op::ShrI: {
      const unsigned s = static_cast<unsigned>(y) & (k == TK::S64 ? 63u : 31u);
      // A 32-bit shr shifts the low 32 bits as unsigned: -1 shr 28 gives 0xFFFFFFFF >> 28 = 15.
      const uint64_t v = k == TK::S64 ? x : (x & 0xFFFFFFFFu);
      return Value::Int(norm(k, static_cast<int64_t>(v >> s)));
    }
    case Op::AddF: return Value::Float(a.d + b.d);
    case Op::SubF: return Value::Float(a.d - b.d);
    case Op::MulF: return Value::Float(a.d * b.d);
    case Op::DivF:
      // Floating-point division by zero raises, where the hardware would give infinity or NaN.
      if (b.d == 0) raise(ErDivideByZero, "Division by zero");
      return Value::Float(a.d / b.d);
    default:
      raise(ErInternalError, "Invalid operation");
  }
}


// Out of line so that leaf's frequent calls stay small; the body is the same as the in-place
// version.
int64_t TPSExec::Impl::ofLeaves(const IntOp& o) { return ofLeavesInPlace(o); }

int64_t TPSExec::Impl::ival(const IntOp& o) {
  switch (o.k) {
    case IntOp::Const: return o.imm;
    case IntOp::Var: return planVar(o).i;
    case IntOp::AddConst:
      // The operand may be any planned op; leaf reads a constant or variable without dispatch.
      return o.wrap(static_cast<int64_t>(static_cast<uint64_t>(leaf(ops[o.a])) + static_cast<uint64_t>(o.imm)));
    // Each operation its own case: one dispatch per operation, its operands read in place.
    case IntOp::Add: return binary(o, [](uint64_t x, uint64_t y) { return x + y; });
    case IntOp::Sub: return binary(o, [](uint64_t x, uint64_t y) { return x - y; });
    case IntOp::Mul: return binary(o, [](uint64_t x, uint64_t y) { return x * y; });
    case IntOp::And: return binary(o, [](uint64_t x, uint64_t y) { return x & y; });
    case IntOp::Or: return binary(o, [](uint64_t x, uint64_t y) { return x | y; });
    case IntOp::Xor: return binary(o, [](uint64_t x, uint64_t y) { return x ^ y; });
    case IntOp::Cmp: {
      const int64_t a = leaf(ops[o.a]);
      return cmpResult(o.imm, a, leaf(ops[o.b])) ? 1 : 0;
    }
    case IntOp::Div: case IntOp::Mod: {
      const int64_t a = leaf(ops[o.a]);
      return o.wrap(divideInt(o.k == IntOp::Mod, static_cast<TK>(o.imm), a, leaf(ops[o.b])));
    }
    case IntOp::Not: return leaf(ops[o.a]) ? 0 : 1;
    case IntOp::Narrow: return o.wrap(leaf(ops[o.a]));
    case IntOp::StrChar: {
      // The index is read before the string.
      const int64_t i = leaf(ops[o.a]);
      return charAt(planVar(o).str(), i);
    }
    case IntOp::AStrChar: {
      const int64_t i = leaf(ops[o.a]);
      return charAt(planVar(o).astr(), i);
    }
    case IntOp::Length: return lengthOf(planVar(o));
    default: raise(ErInternalError, "Invalid expression");
  }
}

int64_t TPSExec::Impl::evalInt(int32_t ni) {
  // A planned expression gives the same number without visiting any node; the cases below cover
  // unplanned nodes.
  if (const int32_t f = planOf(ni); f >= 0) return leaf(ops[f]);
  const Node& n = node(ni);
  switch (n.op) {
    case Op::ConstInt: return n.imm;
    case Op::Local: return slot(n, false)->i;
    case Op::Global: return slot(n, true)->i;
    case Op::CmpI: case Op::CmpU: {
      const int64_t a = evalInt(n.a);
      return cmpResult(n.imm, a, evalInt(n.b)) ? 1 : 0;
    }
    case Op::Not: return evalInt(n.a) ? 0 : 1;
    case Op::Convert:
      // Only ordinal-to-ordinal narrowing stays on integers; any other conversion builds the whole
      // value.
      if (static_cast<Cv>(n.imm & 0xFFFF) == Cv::Narrow && IsOrdinal(kindOf(n.type)) && IsOrdinal(kindOf(node(n.a).type)))
        return norm(kindOf(n.type), evalInt(n.a));
      return eval(ni).i;
    case Op::Intrinsic:
      if (static_cast<Intr>(n.imm) == Intr::Length && n.ln == 1 && listAt(n, 0) >= 0) {
        Value tmp;
        // peek avoids copying the string or array whose length is asked.
        return lengthOf(peek(listAt(n, 0), tmp));
      }
      return eval(ni).i;
    case Op::AddI: case Op::SubI: case Op::MulI: case Op::AndI: case Op::OrI: case Op::XorI: {
      const auto x = static_cast<uint64_t>(evalInt(n.a));
      const auto y = static_cast<uint64_t>(evalInt(n.b));
      const TK k = static_cast<TK>(n.imm);
      switch (n.op) {
        // Each result wraps to the kind in imm, as the planned ops and evalArith do.
        case Op::AddI: return norm(k, static_cast<int64_t>(x + y));
        case Op::SubI: return norm(k, static_cast<int64_t>(x - y));
        case Op::MulI: return norm(k, static_cast<int64_t>(x * y));
        case Op::AndI: return norm(k, static_cast<int64_t>(x & y));
        case Op::OrI: return norm(k, static_cast<int64_t>(x | y));
        default: return norm(k, static_cast<int64_t>(x ^ y));
      }
    }
    case Op::DivI: case Op::ModI: case Op::SlashI: {
      const int64_t a = evalInt(n.a);
      const TK k = static_cast<TK>(n.imm);
      return norm(k, divideInt(n.op == Op::ModI, k, a, evalInt(n.b)));
    }
    case Op::StrIndex: {
      const int64_t i = evalInt(n.b);
      Value tmp;
      return charAt(peek(n.a, tmp).str(), i);
    }
    case Op::AStrIndex: {
      const int64_t i = evalInt(n.b);
      Value tmp;
      return charAt(peek(n.a, tmp).astr(), i);
    }
    default: return eval(ni).i;
  }
}

Value TPSExec::Impl::evalCompare(const Node& n) {
  Value a = eval(n.a);
  Value b = eval(n.b);
  switch (n.op) {
    // For the unplanned ordinal comparisons the whole values are built; evalInt normally answers
    // these first.
    case Op::CmpI: case Op::CmpU: return Value::Int(cmpResult(n.imm, a.i, b.i));
    case Op::CmpF: return Value::Int(cmpResult(n.imm, a.d, b.d));
    // Strings compare by code units through the standard string operators.
    case Op::CmpS: return Value::Int(cmpResult(n.imm, a.str(), b.str()));
    case Op::CmpA: return Value::Int(cmpResult(n.imm, a.astr(), b.astr()));
    case Op::CmpSet: {
      const std::bitset<256> x = a.set() ? a.set()->bits : std::bitset<256>();
      const std::bitset<256> y = b.set() ? b.set()->bits : std::bitset<256>();
      switch (n.imm) {
        // CmpLe tests that x is a subset of y, the default that y is a subset of x: [1] <= [1, 2]
        // is true.
        case CmpEq: return Value::Int(x == y);
        case CmpNe: return Value::Int(x != y);
        case CmpLe: return Value::Int((x & ~y).none());
        default: return Value::Int((y & ~x).none());
      }
    }
    case Op::CmpV: {
      const Variant x = toVariant(a), y = toVariant(b);
      // With Null or Empty on either side only = and <> give true, when both sides have the same
      // type: Null = Null is 1, Null < 5 is 0.
      if (x.isNull() || y.isNull() || x.isEmpty() || y.isEmpty()) {
        const bool same = x.type() == y.type();
        return Value::Int(n.imm == CmpEq ? same : n.imm == CmpNe ? !same : 0);
      }
      try {
        // Two texts compare as strings, two ordinals as 64-bit integers, and any other pair as
        // doubles.
        if (x.isText() && y.isText()) return Value::Int(cmpResult(n.imm, x.AsString(), y.AsString()));
        if (x.isOrdinal() && y.isOrdinal()) return Value::Int(cmpResult(n.imm, x.AsInt64(), y.AsInt64()));
        return Value::Int(cmpResult(n.imm, x.AsDouble(), y.AsDouble()));
      } catch (const reelwink::EVariantError& e) {
        raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
      }
    }
    default:
      raise(ErInternalError, "Invalid comparison");
  }
}

Value TPSExec::Impl::evalConvert(const Node& n) {
  Value v = eval(n.a);
  const TK to = kindOf(n.type);
  // The low 16 bits of imm name the conversion; ToVariant reads the variant type from the high 16.
  switch (static_cast<Cv>(n.imm & 0xFFFF)) {
    case Cv::Narrow:
      // Narrowing to a float kind accepts an integer or a float source.
      if (IsFloat(to)) return Value::Float(v.k == VK::Int ? static_cast<double>(v.i) : v.d);
      return Value::Int(norm(to, v.i));
    case Cv::IntToFloat: {
      const double d = static_cast<double>(v.i);
      // Converting to Single rounds through float, so the value stored is what a Single can hold.
      return Value::Float(to == TK::Single ? static_cast<double>(static_cast<float>(d)) : d);
    }
    case Cv::ToSingle: return Value::Float(static_cast<double>(static_cast<float>(v.d)));
    case Cv::OrdToStr: return mkStr(std::u16string(1, static_cast<char16_t>(v.i)));
    case Cv::CharToAStr: return mkAStr(std::string(1, static_cast<char>(v.i)));
    // A wide character may need more than one UTF-8 byte, so the AnsiString can be longer than
    // one.
    case Cv::WCharToAStr: return mkAStr(reelwink::Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(v.i))));
    case Cv::StrToAStr: return mkAStr(reelwink::Utf16ToUtf8(v.str()));
    case Cv::AStrToStr: return mkStr(reelwink::Utf8ToUtf16(v.astr()));
    case Cv::ToVariant: {
      const auto vt = static_cast<uint16_t>(n.imm >> 16);
      // A wide character becomes a one-character string so the variant holds text; otherwise the
      // value only gains its variant tag.
      if (kindOf(node(n.a).type) == TK::WChar) v = mkStr(std::u16string(1, static_cast<char16_t>(v.i)));
      v.vt = vt;
      return v;
    }
    case Cv::FromVariant: {
      try {
        // Variant conversion failures become a type mismatch the script can catch.
        return fromVariantTo(toVariant(v), n.type);
      } catch (const reelwink::EVariantError& e) {
        raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
      }
    }
    default:
      raise(ErInternalError, "Invalid conversion");
  }
}

Value TPSExec::Impl::evalVarBin(const Node& n) {
  const Variant a = toVariant(eval(n.a));
  const Variant b = toVariant(eval(n.b));
  const auto op = static_cast<VOp>(n.imm);
  try {
    // Null in either operand gives Null for every operation.
    if (a.isNull() || b.isNull()) return fromVariant(Variant::Null());
    // Adding two texts concatenates them instead of converting to numbers.
    if (op == VOp::Add && a.isText() && b.isText()) return mkStr(a.AsString() + b.AsString());
    const bool ints = (a.isOrdinal() || a.type() == VarType::Boolean || a.isText()) &&
                      (b.isOrdinal() || b.type() == VarType::Boolean || b.isText());
    // A text operand counts as an integer only when TextToInt64 accepts it; otherwise the sum is
    // computed through doubles.
    auto intOrText = [](const Variant& v, int64_t& out) {
      if (!v.isText()) { out = v.AsInt64(); return true; }
      return reelwink::TextToInt64(v.AsString(), out);
    };
    int64_t x = 0, y = 0;
    const bool integral = ints && intOrText(a, x) && intOrText(b, y);
    switch (op) {
      case VOp::IntDiv: case VOp::Mod: case VOp::And: case VOp::Or: case VOp::Xor: case VOp::Shl: case VOp::Shr: {
        // Two Booleans combine logically for and, or and xor; every other case of these operations
        // converts both sides to 64-bit integers.
        if (a.type() == VarType::Boolean && b.type() == VarType::Boolean && (op == VOp::And || op == VOp::Or || op == VOp::Xor)) {
          const bool p = a.AsBoolean(), q = b.AsBoolean();
          return fromVariant(Variant(op == VOp::And ? (p && q) : op == VOp::Or ? (p || q) : (p != q)));
        }
        x = a.AsInt64();
        y = b.AsInt64();
        const auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
        // Division by zero and INT64_MIN div -1 raise, so the integer division below never traps.
        if ((op == VOp::IntDiv || op == VOp::Mod) && y == 0) raise(ErDivideByZero, "Division by zero");
        if ((op == VOp::IntDiv || op == VOp::Mod) && y == -1 && x == INT64_MIN) raise(ErMathError, "Integer overflow");
        int64_t r = 0;
        switch (op) {
          case VOp::IntDiv: r = x / y; break;
          case VOp::Mod: r = x % y; break;
          case VOp::And: r = static_cast<int64_t>(ux & uy); break;
          case VOp::Or: r = static_cast<int64_t>(ux | uy); break;
          case VOp::Xor: r = static_cast<int64_t>(ux ^ uy); break;
          // The shift count is masked to 0..63 so it never exceeds the width.
          case VOp::Shl: r = static_cast<int64_t>(ux << (uy & 63)); break;
          default: r = static_cast<int64_t>(ux >> (uy & 63)); break;
        }
        return fromVariant(Variant(r));
      }
      default: break;
    }
    // Integer "/" is excluded and goes through doubles, so 7 / 2 gives 3.5.
    if (integral && op != VOp::Div) {
      const auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
      const auto r = static_cast<int64_t>(op == VOp::Add ? ux + uy : op == VOp::Sub ? ux - uy : ux * uy);
      // A result that fits 32 bits stays an Integer variant unless an operand was Int64:
      // 2000000000 + 2000000000 gives an Int64 variant.
      if (r >= INT32_MIN && r <= INT32_MAX && a.type() != VarType::Int64 && b.type() != VarType::Int64)
        return fromVariant(Variant(static_cast<int32_t>(r)));
      return fromVariant(Variant(r));
    }
    const double p = a.AsDouble(), q = b.AsDouble();
    switch (op) {
      case VOp::Add: return fromVariant(Variant(p + q));
      case VOp::Sub: return fromVariant(Variant(p - q));
      case VOp::Mul: return fromVariant(Variant(p * q));
      default:
        if (q == 0) raise(ErDivideByZero, "Division by zero");
        return fromVariant(Variant(p / q));
    }
  } catch (const reelwink::EVariantError& e) {
    raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
  }
}

// ---- variants ----
Variant TPSExec::Impl::toVariant(const Value& v) const {
  switch (v.k) {
    case VK::Empty: return Variant();
    case VK::Null: return Variant::Null();
    case VK::Int: {
      // An untagged integer takes the fixed default tag; tags outside the integer list below fall
      // back to Int64.
      const auto vt = static_cast<VarType>(v.vt ? v.vt : 0x03);
      if (vt == VarType::Boolean) return Variant(v.i != 0);
      return Variant::OfInteger(vt == VarType::Integer || vt == VarType::ShortInt || vt == VarType::Byte || vt == VarType::SmallInt ||
                                        vt == VarType::Word || vt == VarType::LongWord || vt == VarType::Int64 || vt == VarType::Char
                                    ? vt
                                    : VarType::Int64,
                                v.i);
    }
    case VK::Float: {
      const auto vt = static_cast<VarType>(v.vt);
      if (vt == VarType::Single || vt == VarType::Date) return Variant::OfFloat(vt, v.d);
      // Currency is stored scaled by 10000 and rounded: 1.23456 becomes 12346.
      if (vt == VarType::Currency) return Variant::Currency(static_cast<int64_t>(std::llround(v.d * 10000)));
      return Variant(v.d);
    }
    case VK::Str: return Variant(v.str());
    case VK::AStr: return Variant::Ansi(v.astr());
    case VK::Arr: {
      reelwink::TVariantArray items;
      if (ArrH* a = v.arr())
        for (const auto& e : a->v) items.push_back(toVariant(e));
      return Variant(std::move(items));
    }
    // Objects, sets, procedures and references have no variant form and become Null.
    default:
      return Variant::Null();
  }
}

Value TPSExec::Impl::fromVariant(const Variant& v) {
  Value r;
  switch (v.type()) {
    case VarType::Empty: return r;
    case VarType::Null: r.k = VK::Null; r.vt = 1; return r;
    case VarType::Boolean: r = Value::Int(v.AsBoolean() ? 1 : 0); break;
    case VarType::Single: case VarType::Double: case VarType::Date: case VarType::Currency:
      r = Value::Float(v.AsDouble());
      break;
    case VarType::UString: case VarType::OleStr: r = mkStr(v.AsString()); break;
    case VarType::String: r = mkAStr(*v.rawAnsi()); break;
    case VarType::Array: {
      const auto& items = v.AsArray();
      // The array is untyped (type -1): a variant array has no script type.
      ArrH* a = mkArr(r, items.size(), -1);
      for (size_t i = 0; i < items.size(); ++i) a->v[i] = fromVariant(items[i]);
      break;
    }
    default: r = Value::Int(v.rawInt()); break;
  }
  // The variant type is kept as the tag, so toVariant later gives back a variant of the same type.
  r.vt = static_cast<uint16_t>(v.type());
  return r;
}

Value TPSExec::Impl::fromVariantTo(const Variant& v, int32_t type) {
  const TK k = kindOf(type);
  if (k == TK::Variant) return fromVariant(v);
  if (k == TK::Bool) return Value::Int(v.AsBoolean() ? 1 : 0);
  // A character from text needs exactly one unit: 'A' converts and 'AB' raises.
  if (k == TK::Char || k == TK::WChar) {
    if (v.isText()) {
      const std::u16string s = v.AsString();
      if (s.size() != 1) throw reelwink::EVariantError("Could not convert variant into a character");
      return Value::Int(norm(k, s[0]));
    }
    return Value::Int(norm(k, v.AsInt64()));
  }
  if (k == TK::S32 || k == TK::Enum) return Value::Int(v.AsInt32());
  if (IsInteger(k)) {
    const int64_t x = v.AsInt64();
    // Only text is range-checked: Byte from '300' raises, while a numeric variant wraps silently.
    // U32 also accepts the texts of negative 32-bit numbers, so '-1' gives 4294967295.
    if (k != TK::S64 && v.isText() && norm(k, x) != x && !(k == TK::U32 && x >= INT32_MIN && x < 0))
      throw reelwink::EVariantError("Could not convert variant: value out of range");
    return Value::Int(norm(k, x));
  }
  if (IsFloat(k)) {
    double d;
    // Text is parsed with the executer's decimal separator; a Char variant converts as a number
    // instead.
    if (v.isText() && v.type() != VarType::Char) {
      if (!reelwink::TextToFloat(v.AsString(), d, ex.decimalSeparator_))
        throw reelwink::EVariantError("'" + v.AsAnsi() + "' is not a valid floating point value");
    } else {
      d = v.AsDouble();
    }
    return Value::Float(k == TK::Single ? static_cast<double>(static_cast<float>(d)) : d);
  }
  if (k == TK::UStr) return mkStr(v.AsString());
  if (k == TK::AStr || k == TK::PChar) return mkAStr(v.AsAnsi());
  // Kinds with no variant conversion (records, sets, classes and so on) raise a type mismatch
  // through the caller.
  throw reelwink::EVariantError("Could not convert variant into type " + prog.types[type].name);
}

Variant TPSExec::Impl::resultVariant(const Value& v, int32_t type) const {
  switch (kindOf(type)) {
    case TK::Bool: return Variant(v.i != 0);
    case TK::S8: return Variant::OfInteger(VarType::ShortInt, v.i);
    case TK::U8: return Variant::OfInteger(VarType::Byte, v.i);
    case TK::S16: return Variant::OfInteger(VarType::SmallInt, v.i);
    case TK::U16: return Variant::OfInteger(VarType::Word, v.i);
    case TK::S32: case TK::Enum: return Variant(static_cast<int32_t>(v.i));
    case TK::U32: case TK::Pointer: return Variant(static_cast<uint32_t>(v.i));
    case TK::S64: return Variant(v.i);
    case TK::Char: return Variant::Char(static_cast<char>(v.i));
    case TK::WChar: return Variant(std::u16string(1, static_cast<char16_t>(v.i)));
    case TK::Single: return Variant::OfFloat(VarType::Single, v.d);
    case TK::Double: case TK::Extended: return Variant(v.d);
    case TK::Currency: return Variant::Currency(static_cast<int64_t>(std::llround(v.d * 10000)));
    case TK::UStr: return Variant(v.str());
    case TK::AStr: case TK::PChar: return Variant::Ansi(v.astr());
    case TK::Variant: case TK::DArray: case TK::SArray: case TK::Record: return toVariant(v);
    default: return Variant::Null();
  }
}

// ---- calls ----
Value TPSExec::Impl::invoke(int32_t ri, std::vector<Value>& slots) {
  const RoutineDef& r = prog.routines[static_cast<size_t>(ri)];
  const Signature& sig = prog.sigs[static_cast<size_t>(r.sig)];
  // Address of this C++ frame; the distance from the outermost entry measures how much native
  // stack the script's recursion used.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // The first entry of a call fixes the base for all nested ones.
  if (depth == 0 || !stackBase) stackBase = here;
  // The stack grows downward, so base minus here is the stack used; both limits end the call with
  // a nesting limit.
  if (++depth > ex.limits_.maxDepth ||
      (stackBase > here && static_cast<int64_t>(stackBase - here) > ex.limits_.maxStack)) {
    // The count is restored before throwing, since Leave has not been built yet to do it.
    --depth;
    throw EPSLimit(TPSLimitKind::Nesting, "script calls nested too deeply");
  }
  // Built after the limit check, so every later exit, normal or by exception, restores the
  // caller's frame and depth.
  struct Leave {
    Impl& m;
    Value* f;
    size_t n;
    ~Leave() {
      --m.depth;
      m.frame = f;
      m.frameSize = n;
    }
  } leave{*this, frame, frameSize};
  // Routine entry is one of the places a cancel or time limit is seen, so deep recursion without
  // loops still stops.
  checkCancel();
  tick();
  // Slots after the parameters, the result slot first, start at their type's default.
  for (size_t i = sig.params.size(); i < slots.size(); ++i) slots[i] = defaultValue(r.slotTypes[i]);
  frame = slots.data();
  frameSize = slots.size();
  // A goto whose label was not found in any enclosing block of the routine cannot continue
  // anywhere; Exit simply ends the body.
  if (exec(r.body) == Flow::Goto) raise(ErInternalError, "GOTO target is not reachable");
  // The result lives in the slot right after the parameters.
  if (sig.result >= 0) return slots[sig.params.size()];
  return Value();
}

Value TPSExec::Impl::callScript(int32_t ri, const Node& n) {
  if (ri < 0 || static_cast<size_t>(ri) >= prog.routines.size()) raise(ErInternalError, "Invalid routine");
  const RoutineDef& r = prog.routines[static_cast<size_t>(ri)];
  const Signature& sig = prog.sigs[static_cast<size_t>(r.sig)];
  if (static_cast<size_t>(n.ln) != sig.params.size() || r.body < 0) raise(ErInternalError, "Invalid call");
  // Arguments are evaluated in the caller's frame before invoke switches to the new slots.
  std::vector<Value> slots(r.slotTypes.size());
  for (size_t i = 0; i < sig.params.size(); ++i) {
    const int32_t an = listAt(n, static_cast<int32_t>(i));
    if (an < 0) raise(ErInternalError, "Invalid call");
    const uint8_t m = sig.params[i].mode;
    // Var and out arguments become references to the caller's storage; the others are evaluated
    // copies.
    slots[i] = (m == PmVar || m == PmOut) ? makeRef(an) : eval(an);
  }
  return invoke(ri, slots);
}

Value TPSExec::Impl::callProcVar(const Node& n) {
  Value p = eval(n.a);
  ProcH* ph = p.proc();
  if (!ph || ph->proc < 0) raise(erNullPointerException, "Procedure is nil");
  // A copy of the node whose list is the argument list; the routine index comes from the procedure
  // value and is range-checked in callScript.
  Node call = n;
  return callScript(ph->proc, call);
}

Value TPSExec::Impl::callImport(const Node& n) {
  if (n.imm < 0 || static_cast<size_t>(n.imm) >= links.size()) raise(ErInternalError, "Invalid import");
  checkCancel();
  const TPSBinding& b = *links[static_cast<size_t>(n.imm)];
  const ImportDef& im = prog.imports[static_cast<size_t>(n.imm)];
  const Signature& sig = prog.sigs[static_cast<size_t>(im.sig)];
  // Methods and properties run on an object; plain routines and constructors do not.
  const bool member = im.kind != ImportKind::Routine && im.kind != ImportKind::Constructor;
  const bool propGet = im.kind == ImportKind::PropRead;
  const size_t declared = sig.params.size();
  if (static_cast<size_t>(n.ln) != declared) raise(ErInternalError, "Invalid call");
  TPSCallContext ctx{ex};
  Value self;
  if (member) {
    self = eval(n.a);
    ctx.self = self.i;
    if (self.i == 0 || !ex.ObjectOf(self.i)) {
      // Free on nil does nothing; Free on a freed object is an error the script can catch.
      if (self.i == 0 && im.name == "FREE") return Value();
      raise(erNullPointerException, self.i == 0 ? "Object is nil" : "Object was freed");
    }
    // An object whose own event handler is running cannot be freed by it.
    if (im.name == "FREE" && ex.ObjectOf(self.i)->InUse()) raise(erCustomError, "Object is in use by its own event");
  } else if (im.kind == ImportKind::Constructor) {
    // The constructor's a is a class reference (a type index), mapped to the run-time class the
    // binding may need.
    const int64_t cls = eval(n.a).i;
    ctx.cls = cls >= 0 && static_cast<size_t>(cls) < typeClass.size() ? typeClass[static_cast<size_t>(cls)] : nullptr;
  }
  // A binding that is not a method receives the object as its first argument.
  const size_t extra = (member && !b.method) ? 1 : 0;
  // The arguments live on the stack for the usual few; only as many values are made as the
  // call passes (a native call is the commonest node of a site script).
  constexpr size_t kInline = 8;
  struct Args {
    size_t n;
    Value* v;
    std::vector<Value> big;
    alignas(Value) unsigned char raw[kInline * sizeof(Value)];
    // Up to kInline values are built in place in raw; more go into the vector.
    explicit Args(size_t count) : n(count) {
      if (n <= kInline) {
        v = reinterpret_cast<Value*>(raw);
        for (size_t i = 0; i < n; ++i) new (&v[i]) Value();
      } else {
        big.resize(n);
        v = big.data();
      }
    }
    // The in-place values were made with placement new, so they must be destroyed by hand.
    ~Args() {
      if (n <= kInline)
        for (size_t i = 0; i < n; ++i) v[i].~Value();
    }
  } args(declared + extra);
  // Each argument is passed by address: a var argument points through its reference at the
  // caller's variable, so what the native routine writes lands there.
  Value* ptrs[kInline];
  std::vector<Value*> bigPtrs;
  Value* vp = args.v;
  Value** pp = ptrs;
  if (declared + extra > kInline) {
    bigPtrs.resize(declared + extra);
    pp = bigPtrs.data();
  }
  if (extra) {
    vp[0] = self;
    pp[0] = &vp[0];
  }
  for (size_t i = 0; i < declared; ++i) {
    const int32_t an = listAt(n, static_cast<int32_t>(i));
    if (an < 0) raise(ErInternalError, "Invalid call");
    const uint8_t m = sig.params[i].mode;
    if (m == PmVar || m == PmOut) {
      vp[i + extra] = makeRef(an);
      pp[i + extra] = vp[i + extra].ref();
    } else {
      vp[i + extra] = eval(an);
      pp[i + extra] = &vp[i + extra];
    }
  }
  // A constructor's result is typed by its class, every other call by its declared result.
  const int32_t rt = im.kind == ImportKind::Constructor ? im.cls : (propGet ? sig.result : sig.result);
  // The result starts as the default of its type, so a native routine that fills it finds the
  // expected kind and tag.
  Value result = rt >= 0 ? defaultValue(rt) : Value();
  try {
    b.thunk(ctx, b.fn, pp, &result);
  } catch (const EPSException&) {
    // Script exceptions and aborts pass unchanged; running out of memory becomes the memory limit,
    // and any other C++ exception a script-catchable erException.
    throw;
  } catch (const EPSAbort&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
  } catch (const std::exception& e) {
    raise(erException, reelwink::Utf8ToUtf16(e.what()));
  }
  // An object made by a constructor belongs to the call and is deleted when the call ends; it
  // keeps the class recorded by HandleOf and only takes the constructor's class when it had none.
  if (im.kind == ImportKind::Constructor && result.k == VK::Obj && result.i) {
    const auto s = static_cast<size_t>(result.i & 0xFFFFFFFF);
    if (s < ex.objects_.size()) {
      ex.objects_[s].owned = true;
      if (ctx.cls && !ex.objects_[s].cls) ex.objects_[s].cls = ctx.cls;
    }
  }
  // Objects the routine made count now, once the call owns them and frees them at its end.
  if (ex.allocated_ > ex.limits_.maxMemory) throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
  return result;
}

namespace {
std::string durationText(std::chrono::nanoseconds d) {
  // Whole seconds print as "2 s", anything else in milliseconds, as "1500 ms".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}
}  // namespace

void TPSExec::Impl::poll() {
  if (!stopped) {
    // Pairs with the watcher's store of the flag: what it wrote before is seen here.
    const bool up = stop.Raised.load(std::memory_order_acquire);
    // A raised flag with the processor time used up is reported as the time limit; any other raise
    // (a cancel) as an abort.
    if (up && watch && watch->TimeUsedUp())
      stopped = std::make_exception_ptr(
          EPSLimit(TPSLimitKind::Time, "script used more than " + durationText(ex.limits_.maxProcessorTime) + " of processor time"));
    else
      stopped = std::make_exception_ptr(EPSAbort("script call cancelled"));
  }
  // Every later poll rethrows the same exception, so the call cannot run on past it.
  std::rethrow_exception(stopped);
}

// ---- statements ----
Flow TPSExec::Impl::exec(int32_t ni) {
  if (ni < 0) return Flow::Normal;
  const Node& n = node(ni);
  // A planned statement runs without visiting its nodes.
  if (const int32_t f = intOf[ni]; f <= -2) {
    runPlanned(-2 - f);
    return Flow::Normal;
  }
  switch (n.op) {
    case Op::Block:
      // Break, Continue and Exit go to the enclosing statement; a goto is first looked for among
      // this block's own statements.
      for (int32_t i = 0; i < n.ln; ++i) {
        const Flow f = exec(listAt(n, i));
        if (f == Flow::Normal) continue;
        if (f != Flow::Goto) return f;
        // A goto continues after its label when the label is a statement of this list.
        int32_t j = 0;
        for (; j < n.ln; ++j) {
          const int32_t l = listAt(n, j);
          if (l >= 0 && node(l).op == Op::Label && node(l).imm == gotoTarget) break;
        }
        // The label is not in this block: the goto goes up to the enclosing block.
        if (j == n.ln) return f;
        // A goto back is a pass of a loop, so it checks the stop flag.
        tick();
        // The loop's ++i then resumes after the label: a label at position 2 continues with
        // position 3.
        i = j;
      }
      return Flow::Normal;
    case Op::Label: return Flow::Normal;
    case Op::Goto:
      gotoTarget = n.imm;
      return Flow::Goto;
    case Op::Assign: {
      // Integer results into ordinal variables take the fast path with no Value built.
      if (assignInt(n)) return Flow::Normal;
      // Temporaries an address points into live until the end of their statement.
      const size_t mark = keep.size();
      // The value is computed before the target's address is taken, so evaluation that replaces an
      // array or record cannot leave the address dangling.
      Value v = eval(n.b);
      *addr(n.a) = std::move(v);
      // Drops the temporaries that addr kept for this statement.
      keep.resize(mark);
      return Flow::Normal;
    }
    case Op::AppendS: appendStr(n); return Flow::Normal;
    case Op::ExprStmt: {
      const size_t mark = keep.size();
      eval(n.a);
      keep.resize(mark);
      return Flow::Normal;
    }
    // A missing branch is -1, which exec treats as an empty statement.
    case Op::If: return exec(evalInt(n.a) ? n.b : n.c);
    case Op::While:
      for (;;) {
        // Each pass checks the stop flag before its condition.
        tick();
        if (!evalInt(n.a)) return Flow::Normal;
        const Flow f = exec(n.b);
        // Continue just starts the next pass; Break ends the loop normally; Exit and Goto leave
        // it.
        if (f == Flow::Break) return Flow::Normal;
        if (f == Flow::Exit || f == Flow::Goto) return f;
      }
    case Op::Repeat:
      for (;;) {
        tick();
        const Flow f = exec(n.a);
        if (f == Flow::Break) return Flow::Normal;
        if (f == Flow::Exit || f == Flow::Goto) return f;
        // The condition is tested after the body, so the body runs at least once, and Continue
        // comes here.
        if (evalInt(n.b)) return Flow::Normal;
      }
    case Op::For: return execFor(n);
    case Op::Case: return execCase(n);
    case Op::Break: return Flow::Break;
    case Op::Continue: return Flow::Continue;
    case Op::Exit: return Flow::Exit;
    case Op::TryExcept: case Op::TryFinally: return execTry(n);
    case Op::PropSet: {
      const size_t mark = keep.size();
      callImport(n);
      keep.resize(mark);
      return Flow::Normal;
    }
    case Op::StrStore: case Op::AStrStore: {
      // The character, then the index, then the address: the string is made unique just before the
      // store.
      const int64_t c = eval(n.c).i;
      const int64_t i = eval(n.b).i;
      Value* p = addr(n.a);
      if (n.op == Op::StrStore) storeChar(uniqueStr(p), i, static_cast<char16_t>(c));
      else storeChar(uniqueAStr(p), i, static_cast<char>(c));
      return Flow::Normal;
    }
    case Op::WithRef: {
      // The reference lives in a slot of the running routine, so it cannot outlive what it
      // points to. (A "with" in the main block, which never runs, would use a global slot.)
      if (n.imm < 0 || static_cast<size_t>(n.imm) >= frameSize) raise(ErInternalError, "Invalid variable");
      // The reference is stored in the frame, so with-bodies read the record or object through one
      // slot.
      Value r = makeRef(n.a);
      frame[static_cast<size_t>(n.imm)] = std::move(r);
      return Flow::Normal;
    }
    case Op::Nop: return Flow::Normal;
    default:
      // Any other node is an expression evaluated for its effects.
      eval(ni);
      return Flow::Normal;
  }
}

void TPSExec::Impl::runPlanned(int32_t s) { runBody(s); }

void TPSExec::Impl::runCompound(const IntOp& o) {
  // Each statement does what exec does for its node: conditions read as evalInt reads them,
  // a loop counts a pass before its test, as exec's loops do.
  switch (o.k) {
    case IntOp::If: runBody(truth(ops[o.a]) ? o.b : static_cast<int32_t>(o.imm)); return;
    case IntOp::While: {
      const IntOp& c = ops[o.a];
      for (;;) {
        tick();
        if (!truth(c)) return;
        runBody(o.b);
      }
    }
    case IntOp::Repeat: {
      const IntOp& c = ops[o.b];
      for (;;) {
        tick();
        runBody(o.a);
        if (truth(c)) return;
      }
    }
    // The Seq's own index restarts runBody at this op.
    case IntOp::Seq: runBody(static_cast<int32_t>(&o - ops)); return;  // a block inside a block
    default: raise(ErInternalError, "Invalid statement");
  }
}

bool TPSExec::Impl::assignInt(const Node& n) {
  // An integer computed into a plain ordinal variable is the commonest statement of a loop:
  // only the number changes, without building and moving a whole value. The expressions
  // taken here give evalInt the very number eval would give as an integer value.
  const Node& target = node(n.a);
  if ((target.op != Op::Local && target.op != Op::Global) || !IsOrdinal(kindOf(target.type))) return false;
  switch (node(n.b).op) {
    case Op::ConstInt: case Op::AddI: case Op::SubI: case Op::MulI: case Op::AndI: case Op::OrI: case Op::XorI:
    // Only these value kinds, whose evalInt matches eval's integer exactly.
    case Op::CmpI: case Op::CmpU: case Op::Not: case Op::StrIndex: case Op::AStrIndex: break;
    default: return false;
  }
  // evalInt may keep temporaries (through addr), dropped once the number is known.
  const size_t mark = keep.size();
  const int64_t v = evalInt(n.b);
  keep.resize(mark);
  Value* p = slot(target, target.op == Op::Global);
  // A plain integer slot is updated in place; a tagged or heap-holding slot is replaced by a plain
  // integer.
  if (p->k == VK::Int && p->vt == 0 && !p->h)
    p->i = v;
  else
    *p = Value::Int(v);
  return true;
}

void TPSExec::Impl::appendStr(const Node& n) {
  Value v = eval(n.b);
  Value* p = addr(n.a);
  const std::u16string& add = v.k == VK::Str ? v.str() : std::u16string();
  // Appending nothing, or a value that is not a string, leaves the target unchanged.
  if (add.empty()) return;
  // An empty or non-string target takes the appended string itself, sharing its heap object.
  if (p->k != VK::Str || !p->h) {
    *p = v.k == VK::Str ? v : mkStr(std::u16string());
    return;
  }
  // A shared target is copied first; the growth is checked against the limit before appending.
  StrH* s = uniqueStr(p);
  ex.ensure(static_cast<int64_t>(add.size() * 2));
  const size_t before = s->s.capacity();
  s->s.append(add);
  // Only growth of the buffer is charged: appending inside the spare capacity costs nothing.
  if (s->s.capacity() != before) ex.Charge(*s, static_cast<int64_t>((s->s.capacity() - before) * 2));
}

Flow TPSExec::Impl::execFor(const Node& n) { return n.imm != 0 ? forLoop<true>(n) : forLoop<false>(n); }

template <bool down>
Flow TPSExec::Impl::forLoop(const Node& n) {
  const TK vk = kindOf(node(n.a).type);
  {
    // The start value is assigned before the bound is read for the first pass.
    Value start = eval(n.b);
    *addr(n.a) = start;
  }
  // The body is the loop node's first list entry, -1 when there is none.
  const int32_t body = n.ln > 0 ? listAt(n, 0) : -1;
  // A body that is one compiled integer assignment runs without dispatch, and its target is
  // found once: it runs no code that could change what a variable refers to.
  const int32_t bodyPlan = planOf(body);
  const int32_t planned = bodyPlan <= -2 ? -2 - bodyPlan : -1;
  // Set when the body is one planned assignment: its value op is then run directly.
  const IntOp* const value = planned >= 0 && ops[planned].k == IntOp::Assign ? &ops[ops[planned].a] : nullptr;
  Value* const target = value ? &planVar(ops[-2 - bodyPlan]) : nullptr;
  // A local or global variable stays where it is while the loop runs (frames and globals
  // never move during a call), and so does what a var parameter refers to while such a body
  // runs; anything else is looked up again on every pass.
  const Node& var = node(n.a);
  // The counter's address is taken once when it is a local or global that is not a var parameter,
  // or when the body is one planned assignment, which cannot rebind references.
  const bool stays = (var.op == Op::Local || var.op == Op::Global) && (value || ownSlot(var, var.op == Op::Global)->k != VK::Ref);
  Value* const fixed = stays ? addr(n.a) : nullptr;
  // The same for a bound that is a variable; any other compiled bound is evaluated in place.
  const int32_t bound = planOf(n.c);
  // A bound that is a variable is read in place when its slot cannot be rebound during the loop.
  const bool boundStays = bound >= 0 && ops[bound].k == IntOp::Var && (value || planSlot(ops[bound]).k != VK::Ref);
  const int64_t* const boundAt = boundStays ? &planVar(ops[bound]).i : nullptr;
  // The numbers the counter's kind holds: those that wrapping leaves as they are.
  const Wrap counter = Wrap::Of(vk);
  // Ranges worked from the wrap: Byte gives 0..255, ShortInt -128..127, Boolean 0..1, and 64-bit
  // kinds the full int64 range.
  const int64_t lowest = counter.boolean ? 0 : counter.shift == 0 ? INT64_MIN : counter.sign ? -(int64_t{1} << (63 - counter.shift)) : 0;
  const int64_t highest = counter.boolean ? 1 : counter.shift == 0 ? INT64_MAX
                        : counter.sign ? (int64_t{1} << (63 - counter.shift)) - 1 : (int64_t{1} << (64 - counter.shift)) - 1;
  // One step of the counter; false when the loop ends. After the last pass the variable holds
  // the bound plus one (minus one going down), wrapped to its kind.
  const auto step = [&](Value* v) {
    // The step runs in unsigned arithmetic, so passing the end of int64 wraps instead of
    // overflowing.
    v->i = static_cast<int64_t>(down ? static_cast<uint64_t>(v->i) - 1 : static_cast<uint64_t>(v->i) + 1);
    if (vk != TK::S64) {
      // A Byte counter going up to 255 steps to 256, wraps to 0 and ends, so a bound at the top of
      // the kind does not loop for ever.
      if (v->i < lowest || v->i > highest) {  // left the kind's range: wrap and stop
        v->i = counter(v->i);
        return false;
      }
    } else if ((down && v->i == INT64_MAX) || (!down && v->i == INT64_MIN)) {
      return false;
    }
    return true;
  };
  // The bound is read again before every pass, as a body may change it.
  const auto limit = [&] { return boundAt ? *boundAt : bound >= 0 ? leaf(ops[bound]) : evalInt(n.c); };
  if (value && fixed && target->k == VK::Int && target->vt == 0 && !target->h) {
    // Such a body changes the number of its target and nothing else: the target stays a plain
    // integer, and a bound that is a constant or another variable keeps its value.
    const bool still = bound >= 0 && (ops[bound].k == IntOp::Const || (boundAt && boundAt != &target->i && boundAt != &fixed->i));
    const int64_t last = still ? limit() : 0;
    const auto run = [&](auto next) {
      for (;;) {
        tick();
        const int64_t to = still ? last : limit();
        // The test comes before the body: for I := 1 to 0 runs no pass.
        if (down ? fixed->i < to : fixed->i > to) return Flow::Normal;
        target->i = next();
        if (!step(fixed)) return Flow::Normal;
      }
    };
    // The commonest such bodies read one proven variable, maybe plus a constant ("X := X + 1",
    // "X := Y"): it is found once.
    const IntOp* const read = value->k == IntOp::Var ? value : value->k == IntOp::AddConst ? &ops[value->a] : nullptr;
    // Only a proven variable (At::Frame or At::Globals) has a fixed address to read from.
    if (read && read->k == IntOp::Var && read->at != IntOp::At::Checked) {
      const int64_t* const from = &planVar(*read).i;
      // A plain copy ("X := Y") adds 0, and Wrap() keeps all 64 bits, so the number passes
      // unchanged.
      const auto plus = static_cast<uint64_t>(value == read ? 0 : value->imm);
      const Wrap wrap = value == read ? Wrap() : value->wrap;
      return run([&] { return wrap(static_cast<int64_t>(static_cast<uint64_t>(*from) + plus)); });
    }
    return run([&] { return leaf(*value); });
  }
  // A planned body without a one-assignment fast path still keeps the counter's address.
  if (planned >= 0 && fixed) {
    // A planned body cannot break or jump; the counter stays where it is.
    for (;;) {
      tick();
      const int64_t to = limit();
      if (down ? fixed->i < to : fixed->i > to) return Flow::Normal;
      runBody(planned);
      if (!step(fixed)) return Flow::Normal;
    }
  }
  for (;;) {
    tick();
    const int64_t to = limit();
    // A counter that may be rebound by the body is looked up again on every pass.
    Value* v = fixed ? fixed : addr(n.a);
    if (down ? v->i < to : v->i > to) return Flow::Normal;
    if (value) {
      const int64_t x = leaf(*value);
      // The target stays a plain integer when it is one; otherwise it is replaced whole.
      if (target->k == VK::Int && target->vt == 0 && !target->h)
        target->i = x;
      else
        *target = Value::Int(x);
    } else if (planned >= 0) {
      runBody(planned);
    } else {
      const Flow f = exec(body);
      // Continue falls through to the step; Break ends the loop, and Exit and Goto leave it.
      if (f == Flow::Break) return Flow::Normal;
      if (f == Flow::Exit || f == Flow::Goto) return f;
    }
    if (!step(fixed ? fixed : addr(n.a))) return Flow::Normal;
  }
}

Flow TPSExec::Impl::execCase(const Node& n) {
  // The selector is evaluated once; arms are tried in order and the first matching label wins.
  Value sel = eval(n.a);
  for (int32_t i = 0; i < n.ln; ++i) {
    const int32_t arm = listAt(n, i);
    if (arm < 0) continue;
    const Node& an = node(arm);
    for (int32_t j = 0; j < an.ln; ++j) {
      const int32_t l = listAt(an, j);
      if (l < 0) continue;
      const Node& ln = node(l);
      bool hit;
      if (ln.op == Op::SetRange) {
        // Range labels are evaluated at each test, as the arm is reached.
        hit = sel.i >= eval(ln.a).i && sel.i <= eval(ln.b).i;
      } else {
        Value x = eval(l);
        // Strings compare as text when either side is a string; otherwise by number.
        hit = sel.k == VK::Str || x.k == VK::Str ? sel.str() == x.str() : sel.i == x.i;
      }
      if (hit) return exec(an.a);
    }
  }
  // No arm matched: the else part runs, or nothing when it is absent (-1).
  return exec(n.b);
}

Flow TPSExec::Impl::execTry(const Node& n) {
  if (n.op == Op::TryFinally) {
    Flow f;
    try {
      // The finally part runs after a normal end or any flow; a flow from the finally part (an
      // Exit, say) replaces the body's.
      f = exec(n.a);
    } catch (const EPSAbort&) {
      // A call ended by a limit or a cancel stays ended: its finally code does not run (it
      // could start the same work again, at every level of a recursion).
      stick();
      throw;
    } catch (const std::bad_alloc&) {
      // Memory exhaustion becomes the memory limit, and its finally part does not run either.
      throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
    } catch (...) {
      // Any other exception runs the finally part, then continues unwinding.
      exec(n.b);
      throw;
    }
    const Flow g = exec(n.b);
    return g != Flow::Normal ? g : f;
  }
  TPSErrorKind kind;
  std::u16string msg;
  // State to restore before the handler runs; the keep mark drops temporaries of the failed body.
  Value* savedFrame = frame;
  const size_t savedSize = frameSize;
  const int savedDepth = depth;
  const size_t mark = keep.size();
  try {
    return exec(n.a);
  } catch (const EPSAbort&) {
    stick();
    throw;
  } catch (const EPSException& e) {
    // A script exception keeps its kind and message for the handler.
    kind = e.Kind();
    msg = e.Message();
  } catch (const std::bad_alloc&) {
    throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
  } catch (const std::exception& e) {
    // Any other C++ exception is caught as erException with its what() text.
    kind = erException;
    msg = reelwink::Utf8ToUtf16(e.what());
  }
  frame = savedFrame;
  frameSize = savedSize;
  depth = savedDepth;
  keep.resize(mark);
  // The handler sees this exception's kind and message; the previous ones are restored when it
  // ends, so nested handlers each see their own.
  const TPSErrorKind prevKind = ex.excKind_;
  std::u16string prevMsg = ex.excMsg_;
  ex.excKind_ = kind;
  ex.excMsg_ = msg;
  struct Restore {
    TPSExec& e;
    TPSErrorKind k;
    std::u16string m;
    ~Restore() {
      e.excKind_ = k;
      e.excMsg_ = std::move(m);
    }
  } restore{ex, prevKind, std::move(prevMsg)};
  return exec(n.b);
}

Value TPSExec::Impl::evalIntrinsic(const Node& n) {
  auto arg = [&](int32_t i) {
    // An argument past the list or a missing one is an internal error, never an out-of-range read.
    if (i >= n.ln) raise(ErInternalError, "Invalid call");
    const int32_t a = listAt(n, i);
    if (a < 0) raise(ErInternalError, "Invalid call");
    return a;
  };
  switch (static_cast<Intr>(n.imm)) {
    case Intr::Length: {
      Value tmp;
      return Value::Int(lengthOf(peek(arg(0), tmp)));
    }
    case Intr::High: {
      Value v = eval(arg(0));
      // A string's High is its length (its last 1-based index); an array's is its size minus one;
      // anything else gives -1.
      if (v.k == VK::Str) return Value::Int(static_cast<int64_t>(v.str().size()));
      if (v.k == VK::AStr) return Value::Int(static_cast<int64_t>(v.astr().size()));
      if (ArrH* a = v.arr()) return Value::Int(static_cast<int64_t>(a->v.size()) - 1);
      return Value::Int(-1);
    }
    case Intr::SetLength: {
      // A negative length counts as 0.
      const int64_t len = std::max<int64_t>(0, eval(arg(1)).i);
      Value* p = addr(arg(0));
      const TK k = kindOf(node(arg(0)).type);
      if (k == TK::UStr) {
        ex.ensure(len * 2);
        std::u16string s = p->str();
        // Strings grow with blanks, and the new text replaces the old in a new heap string, so
        // other holders keep theirs.
        s.resize(static_cast<size_t>(len), u' ');
        *p = mkStr(std::move(s));
      } else if (k == TK::AStr || k == TK::PChar) {
        ex.ensure(len);
        std::string s = p->astr();
        s.resize(static_cast<size_t>(len), ' ');
        *p = mkAStr(std::move(s));
      } else {
        const int32_t t = node(arg(0)).type;
        const int32_t elem = t >= 0 ? prog.types[static_cast<size_t>(t)].elem : -1;
        // A new array is always built: [1, 2, 3] set to length 5 gives 1, 2, 3 and two defaults,
        // and other holders of the old array keep it unchanged.
        Value old = *p;
        Value nv;
        ArrH* a = mkArr(nv, static_cast<size_t>(len), t);
        const ArrH* o = old.arr();
        const size_t keepN = o ? std::min(o->v.size(), a->v.size()) : 0;
        for (size_t i = 0; i < keepN; ++i) a->v[i] = o->v[i];
        if (keepN < a->v.size()) {
          Value d = defaultValue(elem);
          for (size_t i = keepN; i < a->v.size(); ++i) a->v[i] = d;
        }
        *p = std::move(nv);
      }
      return Value();
    }
    case Intr::Copy: {
      int64_t idx = eval(arg(1)).i;
      int64_t cnt = eval(arg(2)).i;
      Value tmp;
      const Value& s = peek(arg(0), tmp);
      // A start below 1 counts as 1, and the count is clipped at the end: Copy('hello', 2, 10)
      // gives 'ello'.
      if (idx < 1) idx = 1;
      if (s.k == VK::AStr) {
        const std::string& str = s.astr();
        const auto len = static_cast<int64_t>(str.size());
        if (idx > len || cnt <= 0) return mkAStr({});
        cnt = std::min(cnt, len - idx + 1);
        return mkAStr(str.substr(static_cast<size_t>(idx - 1), static_cast<size_t>(cnt)));
      }
      const std::u16string& str = s.str();
      const auto len = static_cast<int64_t>(str.size());
      if (idx > len || cnt <= 0) return mkStr({});
      cnt = std::min(cnt, len - idx + 1);
      // Copying the whole string returns it sharing its heap object.
      if (idx == 1 && cnt == len) return s;
      return mkStr(str.substr(static_cast<size_t>(idx - 1), static_cast<size_t>(cnt)));
    }
    case Intr::Pos: {
      Value tmpSub, tmpS;
      const Value& sub = peek(arg(0), tmpSub);
      const Value& s = peek(arg(1), tmpS);
      size_t r;
      if (s.k == VK::AStr) {
        // An empty substring is never found; a hit at index r is returned as position r + 1, a
        // miss as 0.
        if (sub.astr().empty()) return Value::Int(0);
        r = reelwink::FindText(s.astr(), sub.astr());
      } else {
        if (sub.str().empty()) return Value::Int(0);
        r = reelwink::FindText(s.str(), sub.str());
      }
      return Value::Int(r == std::u16string::npos ? 0 : static_cast<int64_t>(r) + 1);
    }
    case Intr::Delete: {
      const int64_t idx = eval(arg(1)).i;
      const int64_t cnt = eval(arg(2)).i;
      Value* p = addr(arg(0));
      // The string is made unique before deleting, so other holders keep their text.
      if (p->k == VK::AStr) eraseRange(uniqueAStr(p), idx, cnt);
      else eraseRange(uniqueStr(p), idx, cnt);
      return Value();
    }
    case Intr::Insert: {
      Value src = eval(arg(0));
      int64_t idx = eval(arg(2)).i;
      Value* p = addr(arg(1));
      if (p->k == VK::AStr || src.k == VK::AStr) {
        std::string s = p->astr();
        // The position is clamped to 1..length + 1, so Insert('x', s, 99) appends.
        idx = std::clamp<int64_t>(idx, 1, static_cast<int64_t>(s.size()) + 1);
        s.insert(static_cast<size_t>(idx - 1), src.astr());
        *p = mkAStr(std::move(s));
        return Value();
      }
      std::u16string s = p->str();
      idx = std::clamp<int64_t>(idx, 1, static_cast<int64_t>(s.size()) + 1);
      ex.ensure(static_cast<int64_t>((s.size() + src.str().size()) * 2));
      s.insert(static_cast<size_t>(idx - 1), src.str());
      *p = mkStr(std::move(s));
      return Value();
    }
    case Intr::Inc: case Intr::Dec: {
      const int64_t by = eval(arg(1)).i;
      Value* p = addr(arg(0));
      const TK k = kindOf(node(arg(0)).type);
      const auto u = static_cast<uint64_t>(p->i);
      const auto d = static_cast<uint64_t>(by);
      // The result wraps to the variable's kind: Inc on a Byte holding 255 gives 0.
      p->i = norm(k, static_cast<int64_t>(static_cast<Intr>(n.imm) == Intr::Inc ? u + d : u - d));
      return Value();
    }
    case Intr::Succ: case Intr::Pred: {
      const auto v = static_cast<uint64_t>(eval(arg(0)).i);
      // Wraps to the result's kind, as Inc and Dec wrap to the variable's.
      return Value::Int(norm(kindOf(n.type), static_cast<int64_t>(static_cast<Intr>(n.imm) == Intr::Succ ? v + 1 : v - 1)));
    }
    case Intr::Ord: return Value::Int(eval(arg(0)).i);
    case Intr::Include: case Intr::Exclude: {
      const int64_t e = eval(arg(1)).i;
      Value* p = addr(arg(0));
      // A new set is always built from the old one, so sets never change under another holder;
      // elements outside 0..255 are ignored.
      auto* s = new SetH;
      if (SetH* old = p->set()) s->bits = old->bits;
      Value nv;
      nv.k = VK::Set;
      nv.h = Ref<HeapObj>(s);
      if (e >= 0 && e < 256) s->bits.set(static_cast<size_t>(e), static_cast<Intr>(n.imm) == Intr::Include);
      *p = std::move(nv);
      return Value();
    }
    case Intr::Assigned: {
      Value v = eval(arg(0));
      switch (v.k) {
        // Objects and integers are assigned when nonzero, procedures and arrays when they have a
        // heap object; every other value reads as unassigned.
        case VK::Obj: case VK::Int: return Value::Int(v.i != 0);
        case VK::Proc: case VK::Arr: return Value::Int(v.h ? 1 : 0);
        default: return Value::Int(0);
      }
    }
    case Intr::Abs: {
      Value v = eval(arg(0));
      const TK k = kindOf(n.type);
      // A variant takes the absolute value of its integer or its double.
      if (k == TK::Variant) {
        const Variant x = toVariant(v);
        try {
          if (x.isOrdinal()) return fromVariant(Variant(x.AsInt64() < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(x.AsInt64())) : x.AsInt64()));
          return fromVariant(Variant(std::fabs(x.AsDouble())));
        } catch (const reelwink::EVariantError& e) {
          raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
        }
      }
      if (IsFloat(k)) return Value::Float(std::fabs(v.d));
      // Wraps to the kind: Abs of ShortInt -128 is 128, which wraps back to -128.
      return Value::Int(norm(k, v.i < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v.i)) : v.i));
    }
    // The low bit, so odd negative numbers give 1 too.
    case Intr::Odd: return Value::Int(eval(arg(0)).i & 1);
    case Intr::MakeArray: {
      Value r;
      ArrH* a = mkArr(r, static_cast<size_t>(n.ln), n.type);
      for (int32_t i = 0; i < n.ln; ++i) a->v[static_cast<size_t>(i)] = eval(arg(i));
      return r;
    }
    default:
      raise(ErInternalError, "Invalid built-in routine");
  }
}

// ======================================================================= TPSExec
TPSExec::TPSExec() = default;

// Registers the standard routines once per executer, before any added binding, so later bindings
// of the same name shadow them in LoadProgram's backward search.
void TPSExec::bindStandard() const {
  if (standardBound_) return;
  // Set before binding, so an AddBinding made while binding does not come back here.
  standardBound_ = true;
  bindings_.reserve(256);
  BindStandardRoutines(const_cast<TPSExec&>(*this));
}

TPSExec::~TPSExec() {
  // Script values are dropped first, while the executer they report to still exists.
  impl_.reset();
  for (auto& s : objects_) {
    if (s.obj) {
      TObject* o = s.obj;
      // Detaching before the delete keeps the object's destructor from calling forget on the table
      // being walked; objects the executer does not own are only detached.
      o->exec_ = nullptr;
      s.obj = nullptr;
      if (s.owned) delete o;
    }
  }
}

std::mt19937& TPSExec::RandomGenerator() {
  // Made on first use and kept for the executer's lifetime.
  if (!rng_) {
    // One process-wide sequence, started from the system's entropy and stepped atomically,
    // mixed per call (splitmix64), so concurrent calls never share a seed.
    static std::atomic<uint64_t> next{[] {
      std::random_device rd;
      return (uint64_t{rd()} << 32) ^ rd() ^
             static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }()};
    uint64_t z = next.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The mixed 64-bit number seeds the generator as two 32-bit words.
    std::seed_seq seq{static_cast<uint32_t>(z), static_cast<uint32_t>(z >> 32)};
    rng_ = std::make_unique<std::mt19937>(seq);
  }
  return *rng_;
}

void TPSExec::AddBinding(std::string_view name, const TPSBinding& b) {
  // The standard bindings go in first, so a binding added here shadows a standard one of the same
  // name.
  if (!standardBound_) bindStandard();
  bindings_.push_back(NamedBinding{std::string(name), b});
}

void TPSExec::ensure(int64_t bytes) {
  // A negative request is refused; nothing is charged, only checked.
  if (bytes < 0 || allocated_ + bytes > limits_.maxMemory) throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
}

void TPSExec::Charge(HeapObj& h, int64_t bytes) {
  h.owner = this;
  // The bytes are charged before the check, so even when it throws the object counts them and
  // gives them back when it is released.
  h.charged += bytes;
  allocated_ += bytes;
  if (allocated_ > limits_.maxMemory) throw EPSLimit(TPSLimitKind::Memory, "script allocated too much memory");
}

void TPSExec::Release(HeapObj& h) {
  allocated_ -= h.charged;
  h.charged = 0;
}

void TPSExec::ChargeNative(int64_t delta) {
  if (delta > 0) ensure(delta);
  // A positive change is checked first; a negative one frees bytes, never below 0.
  allocated_ = std::max<int64_t>(0, allocated_ + delta);
}

namespace {

// The binding kind a declared type needs: an array of Variant and a record both pass as
// ConstArray.
BindKind declaredKind(const Program& p, int32_t t) {
  const TK k = p.types[static_cast<size_t>(t)].kind;
  if (IsOrdinal(k)) return BindKind::Ordinal;
  if (IsFloat(k)) return BindKind::Float;
  switch (k) {
    case TK::UStr: return BindKind::UStr;
    case TK::AStr: case TK::PChar: return BindKind::AStr;
    case TK::Variant: return BindKind::Variant;
    case TK::Class: case TK::Intf: return BindKind::Object;
    case TK::DArray: case TK::OpenArray: case TK::SArray: {
      const int32_t e = p.types[static_cast<size_t>(t)].elem;
      if (e >= 0 && p.types[static_cast<size_t>(e)].kind == TK::Variant) return BindKind::ConstArray;
      return BindKind::Array;
    }
    case TK::Set: return BindKind::Set;
    case TK::Record: return BindKind::ConstArray;
    case TK::Proc: return BindKind::Proc;
    case TK::ConstArray: return BindKind::ConstArray;
    default: return BindKind::Void;
  }
}

bool matches(const Program& p, const ImportDef& im, const TPSBinding& b, std::string& why) {
  const Signature& s = p.sigs[static_cast<size_t>(im.sig)];
  const bool member = im.kind != ImportKind::Routine && im.kind != ImportKind::Constructor;
  int skip = 0;
  // A member bound as a free function takes the object as its first parameter, which must be of
  // object kind and is skipped when comparing with the declaration.
  if (member && !b.method) {
    if (b.paramCount < 1 || b.params[0].kind != BindKind::Object) {
      why = "first parameter is not the object";
      return false;
    }
    skip = 1;
  }
  // Counts, parameter modes and parameter kinds must match one by one; why names the first
  // difference.
  if (b.paramCount - skip != static_cast<int>(s.params.size())) {
    why = "declared with " + std::to_string(s.params.size()) + " parameters, bound with " + std::to_string(b.paramCount - skip);
    return false;
  }
  for (size_t i = 0; i < s.params.size(); ++i) {
    const BindParam& bp = b.params[i + static_cast<size_t>(skip)];
    const bool byRef = s.params[i].mode == PmVar || s.params[i].mode == PmOut;
    if (bp.byRef != byRef || bp.kind != declaredKind(p, s.params[i].type)) {
      why = "parameter " + std::to_string(i + 1) + " differs";
      return false;
    }
  }
  BindKind want = BindKind::Void;
  // A constructor must return an object; other imports return their declared kind, Void for none.
  if (im.kind == ImportKind::Constructor) want = BindKind::Object;
  else if (s.result >= 0) want = declaredKind(p, s.result);
  if (b.result != want) {
    why = "result differs";
    return false;
  }
  return true;
}

}  // namespace

bool TPSExec::LoadData(std::string_view byteCode) {
  error_.clear();
  // The old program is dropped even when loading fails, so a failed load leaves nothing attached.
  impl_.reset();
  std::shared_ptr<const TPSProgram> p = LoadProgram(byteCode, error_);
  if (!p) return false;
  Attach(std::move(p));
  return true;
}

void TPSExec::Attach(std::shared_ptr<const TPSProgram> program) {
  impl_.reset();
  // A null program leaves the executer with no program.
  if (!program) return;
  const TPSProgram& p = *program;
  importer_ = p.importer;
  impl_ = std::make_unique<Impl>(*this, p, std::move(program));
}

void TPSExec::Attach(const TPSProgram& program) {
  // Only the address is kept, so the caller keeps the program alive while it is attached.
  impl_.reset();
  importer_ = program.importer;
  impl_ = std::make_unique<Impl>(*this, program, nullptr);
}

int TPSProgram::GetProc(std::string_view name) const {
  // Routine names are stored upper-case, so the name is matched in any case; the first match wins.
  const std::string u = UpperAscii(name);
  for (size_t i = 0; i < prog.routines.size(); ++i)
    if (prog.routines[i].name == u) return static_cast<int>(i);
  return -1;
}

std::shared_ptr<const TPSProgram> TPSExec::LoadProgram(std::string_view byteCode, std::string& error_) const {
  // Standard bindings must exist before imports are matched.
  bindStandard();
  std::shared_ptr<TPSProgram> m(new TPSProgram);
  if (byteCode.empty()) {
    error_ = "empty byte code";
    return nullptr;
  }
  // The deserialized program is validated there, which planInts relies on.
  if (!Deserialize(byteCode, m->prog, error_)) return nullptr;
  m->ints = planInts(m->prog);
  m->importer = importer_;
  const Program& p = m->prog;
  m->typeClass.assign(p.types.size(), nullptr);
  // Class types are matched to run-time classes by name; a class with no run-time class maps to
  // null.
  if (importer_)
    for (size_t t = 0; t < p.types.size(); ++t)
      if (p.types[t].kind == TK::Class) m->typeClass[t] = importer_->FindClass(p.types[t].name);
  m->links.resize(p.imports.size());
  for (size_t i = 0; i < p.imports.size(); ++i) {
    const ImportDef& im = p.imports[i];
    const TPSBinding* found = nullptr;
    if (im.kind == ImportKind::Routine) {
      // Routines match by name with a-z folded, the latest binding first.
      for (size_t j = bindings_.size(); j-- > 0;)
        if (sameName(bindings_[j].name, im.name)) { found = &bindings_[j].binding; break; }
    } else if (importer_) {
      std::string member = im.name;
      // Property accessors are registered under the name plus ".R" or ".W".
      if (im.kind == ImportKind::PropRead) member += ".R";
      if (im.kind == ImportKind::PropWrite) member += ".W";
      // Walks the class and its parents, at most 1000 steps, so an inherited member resolves; the
      // nearest class that has it wins.
      for (int32_t c = im.cls, g = 0; c >= 0 && g < 1000 && !found; c = p.types[static_cast<size_t>(c)].parent, ++g) {
        const TPSRuntimeClass* rc = importer_->FindClass(p.types[static_cast<size_t>(c)].name);
        if (!rc) continue;
        if (const TPSRuntimeClass::Member* mem = rc->Find(member)) found = &mem->binding;
      }
    }
    std::string owner = im.cls >= 0 ? p.types[static_cast<size_t>(im.cls)].name + "." : std::string();
    // Every import must resolve and match, or the whole program fails to load with the reason.
    if (!found) {
      error_ = "no binding for " + owner + im.name;
      return nullptr;
    }
    std::string why;
    if (!matches(p, im, *found, why)) {
      error_ = "binding of " + owner + im.name + " does not match its declaration: " + why;
      return nullptr;
    }
    m->links[i] = found;
  }
  return m;
}

// -1 when nothing is attached.
int TPSExec::GetProc(std::string_view name) const { return impl_ ? impl_->shared->GetProc(name) : -1; }

reelwink::Variant TPSExec::RunProcP(const std::vector<reelwink::Variant>& args, int proc) {
  if (!impl_ || proc < 0 || static_cast<size_t>(proc) >= impl_->prog.routines.size())
    raise(erOutOfProcRange, "Unknown routine");
  Impl& m = *impl_;
  const RoutineDef& r = m.prog.routines[static_cast<size_t>(proc)];
  const Signature& sig = m.prog.sigs[static_cast<size_t>(r.sig)];
  if (r.body < 0) raise(erOutOfProcRange, "Routine has no body");
  if (args.size() != sig.params.size()) raise(erInvalidType, "Invalid number of parameters");
  // Globals start fresh on every call; objects left alive are freed when it ends.
  excKind_ = ErNoError;
  excMsg_.clear();
  m.depth = 0;
  m.stackBase = 0;
  m.frame = nullptr;
  m.frameSize = 0;
  const Impl::Running running(m);
  // Declared after running, so it runs before the stop signal and watch are removed, even when the
  // call throws.
  struct Sweep {
    TPSExec& e;
    ~Sweep() {
      e.impl_->keep.clear();
      for (size_t i = 0; i < e.objects_.size(); ++i) {
        // Owned objects are deleted; others, handed in by native code, stay alive.
        Slot& s = e.objects_[i];
        if (s.obj && s.owned) delete s.obj;  // the destructor forgets the slot
      }
      // Last: an object's end may still run a handler of the script, which reads globals.
      e.impl_->globals.clear();
    }
  } sweep{*this};
  // Every call starts with fresh globals at their defaults.
  m.globals.clear();
  m.globals.reserve(m.prog.globalTypes.size());
  for (int32_t t : m.prog.globalTypes) m.globals.push_back(m.defaultValue(t));
  std::vector<Value> slots(r.slotTypes.size());
  for (size_t i = 0; i < sig.params.size(); ++i) {
    try {
      // Each argument is converted to its parameter's type; a failed conversion raises a type
      // mismatch.
      slots[i] = m.fromVariantTo(args[i], sig.params[i].type);
    } catch (const reelwink::EVariantError& e) {
      raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
    }
  }
  Value res = m.invoke(proc, slots);
  // A routine with no result gives a Null variant.
  if (sig.result < 0) return reelwink::Variant::Null();
  return m.resultVariant(res, sig.result);
}

reelwink::Variant TPSExec::CallProc(const TPSProcRef& p, const std::vector<reelwink::Variant>& args) {
  if (!impl_) raise(ErInternalError, "No script loaded");
  auto* ph = static_cast<ProcH*>(p.proc.get());
  if (!ph || ph->proc < 0 || static_cast<size_t>(ph->proc) >= impl_->prog.routines.size()) raise(erNullPointerException, "Procedure is nil");
  Impl& m = *impl_;
  const RoutineDef& r = m.prog.routines[static_cast<size_t>(ph->proc)];
  const Signature& sig = m.prog.sigs[static_cast<size_t>(r.sig)];
  if (args.size() != sig.params.size()) raise(erInvalidType, "Invalid number of parameters");
  // A procedure called back from inside a running call joins that call's watch; called from
  // outside, it runs under its own.
  std::optional<Impl::Running> running;
  if (!m.watch) running.emplace(m);
  // Routines read globals without a check: outside a call they are made as a call makes them.
  if (m.globals.size() != m.prog.globalTypes.size()) {
    m.globals.clear();
    for (int32_t t : m.prog.globalTypes) m.globals.push_back(m.defaultValue(t));
  }
  std::vector<Value> slots(r.slotTypes.size());
  for (size_t i = 0; i < sig.params.size(); ++i) {
    try {
      const TK k = m.kindOf(sig.params[i].type);
      // Object parameters take a handle from an ordinal variant; anything else passes nil.
      if (k == TK::Class || k == TK::Intf) slots[i] = Value::Obj(args[i].isOrdinal() ? args[i].AsInt64() : 0);
      else slots[i] = m.fromVariantTo(args[i], sig.params[i].type);
    } catch (const reelwink::EVariantError& e) {
      raise(ErTypeMismatch, reelwink::Utf8ToUtf16(e.what()));
    }
  }
  Value res;
  try {
    res = m.invoke(ph->proc, slots);
  } catch (const EPSAbort&) {
    // The abort is made sticky before it crosses native code, so the call stays stopped even if
    // that code swallows it.
    m.stick();  // native code between here and the call may not pass it on
    throw;
  }
  return sig.result < 0 ? reelwink::Variant::Null() : m.resultVariant(res, sig.result);
}

int64_t TPSExec::HandleOf(TObject* o, bool owned) {
  if (!o) return 0;
  // An object already registered here returns its existing handle; asking again as owned makes it
  // owned.
  if (o->exec_ == this) {
    Slot& s = objects_[o->slot_];
    if (owned) s.owned = true;
    return static_cast<int64_t>(o->slot_) | (static_cast<int64_t>(s.gen) << 32);
  }
  // An object can belong to one executer only.
  if (o->exec_) raise(ErInternalError, "Object belongs to another call");
  uint32_t idx;
  // A freed slot is reused first; slot 0 is never handed out, so handle 0 stays nil.
  if (!freeSlots_.empty()) {
    idx = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (objects_.empty()) objects_.emplace_back();  // handle 0 is nil
    idx = static_cast<uint32_t>(objects_.size());
    objects_.emplace_back();
  }
  Slot& s = objects_[idx];
  s.obj = o;
  s.owned = owned;
  s.cls = importer_ ? importer_->ForObject(*o) : nullptr;
  o->exec_ = this;
  o->slot_ = idx;
  if (!o->class_) o->class_ = s.cls;
  // Counted here; the routine that made it ends the call when that passes the limit, once
  // the object is owned and so freed at the call's end.
  s.charged = static_cast<int64_t>(s.cls && s.cls->InstanceSize() ? s.cls->InstanceSize() : sizeof(TObject)) +
              kObjectOverhead;
  allocated_ += s.charged;
  // Slot in the low 32 bits, generation in the high: slot 5 at generation 2 gives (2 << 32) | 5.
  return static_cast<int64_t>(idx) | (static_cast<int64_t>(s.gen) << 32);
}

TObject* TPSExec::ObjectOf(int64_t handle) const {
  const auto idx = static_cast<size_t>(handle & 0xFFFFFFFF);
  const auto gen = static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32);
  // Slot 0 is nil; a slot out of range or of another generation gives null, so a stale handle
  // never reaches a reused slot.
  if (idx == 0 || idx >= objects_.size()) return nullptr;
  const Slot& s = objects_[idx];
  return s.gen == gen ? s.obj : nullptr;
}

const TPSRuntimeClass* TPSExec::ClassOfHandle(int64_t handle) const {
  const auto idx = static_cast<size_t>(handle & 0xFFFFFFFF);
  if (!ObjectOf(handle)) return nullptr;
  return objects_[idx].cls;
}

// Starts with the class itself, then adds the run-time classes of the parents of the first script
// class bound to it, skipping parents that have none.
std::vector<const TPSRuntimeClass*> TPSExec::ClassChain(const TPSRuntimeClass* cls) const {
  std::vector<const TPSRuntimeClass*> chain;
  if (!cls) return chain;
  chain.push_back(cls);
  if (!impl_) return chain;
  const Program& p = impl_->prog;
  for (size_t t = 0; t < p.types.size(); ++t) {
    if (impl_->typeClass[t] != cls) continue;
    for (int32_t c = p.types[t].parent, g = 0; c >= 0 && static_cast<size_t>(c) < p.types.size() && g < 1000;
         c = p.types[static_cast<size_t>(c)].parent, ++g)
      if (const TPSRuntimeClass* rc = impl_->typeClass[static_cast<size_t>(c)]) chain.push_back(rc);
    break;
  }
  return chain;
}

size_t TPSExec::LiveObjects() const {
  size_t n = 0;
  for (const auto& s : objects_)
    if (s.obj) ++n;
  return n;
}

void TPSExec::forget(uint32_t slot) {
  // Bumping the generation invalidates every outstanding handle to the slot before it is reused,
  // and its charge is returned.
  if (slot >= objects_.size()) return;
  Slot& s = objects_[slot];
  s.obj = nullptr;
  s.owned = false;
  s.cls = nullptr;
  allocated_ -= s.charged;
  s.charged = 0;
  ++s.gen;
  freeSlots_.push_back(slot);
}

// ======================================================================= binder conversions
namespace detail {

int64_t ValueToInt(const Value& v) {
  // A float converts by truncation toward zero: 2.7 gives 2.
  if (v.k == VK::Float) return static_cast<int64_t>(v.d);
  return v.i;
}
double ValueToFloat(const Value& v) { return v.k == VK::Int ? static_cast<double>(v.i) : v.d; }
const std::u16string& ValueToUStr(const Value& v) { return v.str(); }
const std::string& ValueToAStr(const Value& v) { return v.astr(); }

reelwink::Variant ValueToVariant(const Value& v) {
  switch (v.k) {
    case VK::Empty: return Variant();
    case VK::Null: return Variant::Null();
    case VK::Int: {
      // Unlike toVariant, a Char tag gives a Char variant, and a tag OfInteger rejects falls back
      // to an Int64 variant.
      const auto vt = static_cast<VarType>(v.vt ? v.vt : 0x03);
      if (vt == VarType::Boolean) return Variant(v.i != 0);
      if (vt == VarType::Char) return Variant::Char(static_cast<char>(v.i));
      try {
        return Variant::OfInteger(vt, v.i);
      } catch (const reelwink::EVariantError&) {
        return Variant(v.i);
      }
    }
    case VK::Float: {
      const auto vt = static_cast<VarType>(v.vt);
      if (vt == VarType::Single || vt == VarType::Date) return Variant::OfFloat(vt, v.d);
      return Variant(v.d);
    }
    case VK::Str: return Variant(v.str());
    case VK::AStr: return Variant::Ansi(v.astr());
    case VK::Arr: {
      reelwink::TVariantArray items;
      if (ArrH* a = v.arr())
        for (const auto& e : a->v) items.push_back(ValueToVariant(e));
      return Variant(std::move(items));
    }
    default: return Variant::Null();
  }
}

TObject* ValueToObject(TPSExec& ex, const Value& v) {
  // Nil gives null; a freed object raises instead.
  if (v.k != VK::Obj || v.i == 0) return nullptr;
  TObject* o = ex.ObjectOf(v.i);
  if (!o) throw EPSException(erNullPointerException, u"Object was freed");
  return o;
}

TPSSet ValueToSet(const Value& v) { return v.set() ? v.set()->bits : TPSSet(); }

TPSRecord ValueToRecord(const Value& v) {
  TPSRecord r;
  if (ArrH* a = v.arr())
    for (const auto& e : a->v) r.push_back(ValueToVariant(e));
  return r;
}

void IntToValue(Value& v, int64_t x) {
  // The tag is kept, so a Boolean or other typed integer keeps its variant type after the native
  // routine writes it.
  const uint16_t vt = v.vt;
  v = Value::Int(x);
  v.vt = vt;
}
void FloatToValue(Value& v, double x) {
  const uint16_t vt = v.vt;
  v = Value::Float(x);
  v.vt = vt;
}

void UStrToValue(TPSExec& ex, Value& v, std::u16string x) {
  Value r;
  r.k = VK::Str;
  if (!x.empty()) {
    auto* h = new StrH;
    h->s = std::move(x);
    r.h = Ref<HeapObj>(h);
    // Charged like mkStr: two bytes per unit of capacity plus 48.
    ex.Charge(*h, static_cast<int64_t>(h->s.capacity() * 2 + 48));
  }
  v = std::move(r);
}

void AStrToValue(TPSExec& ex, Value& v, std::string x) {
  Value r;
  r.k = VK::AStr;
  if (!x.empty()) {
    auto* h = new AStrH;
    h->s = std::move(x);
    r.h = Ref<HeapObj>(h);
    ex.Charge(*h, static_cast<int64_t>(h->s.capacity() + 48));
  }
  v = std::move(r);
}

void VariantToValue(TPSExec& ex, Value& v, const reelwink::Variant& x) {
  switch (x.type()) {
    case VarType::Empty: v = Value(); return;
    // Null is stored with the same fixed tag fromVariant gives it.
    case VarType::Null: v = Value(); v.k = VK::Null; v.vt = 1; return;
    case VarType::Boolean: v = Value::Int(x.AsBoolean()); break;
    case VarType::Single: case VarType::Double: case VarType::Date: case VarType::Currency: v = Value::Float(x.AsDouble()); break;
    case VarType::UString: case VarType::OleStr: UStrToValue(ex, v, x.AsString()); break;
    case VarType::String: AStrToValue(ex, v, *x.rawAnsi()); break;
    case VarType::Array: {
      const auto& items = x.AsArray();
      MakeArray(ex, v, items.size());
      for (size_t i = 0; i < items.size(); ++i) VariantToValue(ex, ArrayItemMut(v, i), items[i]);
      break;
    }
    default: v = Value::Int(x.rawInt()); break;
  }
  v.vt = static_cast<uint16_t>(x.type());
}

// Objects handed back by native code are not owned, so the call's end does not delete them.
void ObjectToValue(TPSExec& ex, Value& v, TObject* x) { v = Value::Obj(ex.HandleOf(x, false)); }

void SetToValue(TPSExec&, Value& v, const TPSSet& x) {
  Value r;
  r.k = VK::Set;
  auto* s = new SetH;
  s->bits = x;
  r.h = Ref<HeapObj>(s);
  v = std::move(r);
}

void RecordToValue(TPSExec& ex, Value& v, const TPSRecord& x) {
  // Keep the record's own field types: fill the existing fields when the shape matches.
  if (ArrH* a = v.arr(); a && a->v.size() == x.size()) {
    // A record shared with other values is copied first, so only this one changes.
    if (a->rc > 1) {
      Value c;
      MakeArray(ex, c, 0);
      static_cast<ArrH*>(c.h.get())->type = a->type;
      static_cast<ArrH*>(c.h.get())->v = a->v;
      v = std::move(c);
      a = v.arr();
    }
    for (size_t i = 0; i < x.size(); ++i) {
      Value& f = a->v[i];
      if (f.k == VK::Int) IntToValue(f, x[i].AsInt64());
      else if (f.k == VK::Float) FloatToValue(f, x[i].AsDouble());
      else if (f.k == VK::Str) UStrToValue(ex, f, x[i].AsString());
      else if (f.k == VK::AStr) AStrToValue(ex, f, x[i].AsAnsi());
      else VariantToValue(ex, f, x[i]);
    }
    return;
  }
  // Any other shape replaces the value with a new array of variant-converted items.
  MakeArray(ex, v, x.size());
  for (size_t i = 0; i < x.size(); ++i) VariantToValue(ex, ArrayItemMut(v, i), x[i]);
}

size_t ArrayLength(const Value& v) { return v.arr() ? v.arr()->v.size() : 0; }
const Value& ArrayItem(const Value& v, size_t i) { return v.arr()->v[i]; }
void MakeArray(TPSExec& ex, Value& v, size_t n) {
  // A new array keeps the type of the array it replaces; a non-array value gives an untyped array.
  const int32_t type = v.arr() ? v.arr()->type : -1;
  // Checked before allocating, then charged like mkArr.
  ex.ensure(static_cast<int64_t>(n * sizeof(Value)));
  Value r;
  r.k = VK::Arr;
  auto* h = new ArrH;
  h->type = type;
  h->v.resize(n);
  r.h = Ref<HeapObj>(h);
  ex.Charge(*h, static_cast<int64_t>(n * sizeof(Value) + 48));
  v = std::move(r);
}
Value& ArrayItemMut(Value& v, size_t i) { return v.arr()->v[i]; }

void WrongObject(const char* expected) {
  // Raised as a type mismatch the script can catch.
  throw EPSException(ErTypeMismatch, u"Object is not of the expected class " + reelwink::Utf8ToUtf16(expected));
}

TObject* SelfObject(TPSCallContext& c) {
  TObject* o = c.exec.ObjectOf(c.self);
  // A nil or freed receiver raises a null-pointer error the script can catch.
  if (!o) throw EPSException(erNullPointerException, u"Object is nil or freed");
  return o;
}

}  // namespace detail

}  // namespace pascalscript
