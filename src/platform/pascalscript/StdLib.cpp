/*
 * Supplies the engine's standard routines twice over: as declaration texts for the compiler and as
 * native C++ implementations bound to an executer under the same names. Most routines are plain
 * functions over u16string, double and integer types. Failures are reported by throwing
 * EPSException with an error kind and message. A few take the executer itself, to read the pending
 * exception or to pass the size of a string they are about to build to ensure.
 */
#include "platform/pascalscript/StdLib.h"

#include <cmath>
#include <cstdio>

#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/WideString.h"

namespace pascalscript {

using reelwink::Variant;
using std::u16string;

// Returns a static array ended by nullptr. Each text names a routine that BindStandardRoutines
// registers under the same name.
const char* const* StandardDeclarations() {
  static const char* const decls[] = {
      "function IntToStr(I: Int64): string",
      "function StrToInt(const S: string): Integer",
      "function StrToIntDef(const S: string; Def: Integer): Integer",
      "function StrToInt64(const S: string): Int64",
      "function StrToInt64Def(const S: string; Def: Int64): Int64",
      "function Int64ToStr(I: Int64): string",
      "function Trim(const S: string): string",
      "function TrimLeft(const S: string): string",
      "function TrimRight(const S: string): string",
      "function UpperCase(const S: string): string",
      "function LowerCase(const S: string): string",
      "function AnsiUpperCase(const S: string): string",
      "function AnsiLowerCase(const S: string): string",
      "function Sin(E: Extended): Extended",
      "function Cos(E: Extended): Extended",
      "function Sqrt(E: Extended): Extended",
      "function Round(E: Extended): LongInt",
      "function Trunc(E: Extended): Int64",
      "function Int(E: Extended): Extended",
      "function Frac(E: Extended): Extended",
      "function StrToFloat(const S: string): Extended",
      "function FloatToStr(E: Extended): string",
      "function PadL(const S: string; I: LongInt): string",
      "function PadR(const S: string; I: LongInt): string",
      "function PadZ(const S: string; I: LongInt): string",
      "function Replicate(C: Char; I: LongInt): string",
      "function StringOfChar(C: Char; I: LongInt): string",
      "function Unassigned: Variant",
      "function Null: Variant",
      "function VarIsEmpty(const V: Variant): Boolean",
      "function VarIsClear(const V: Variant): Boolean",
      "function VarIsNull(const V: Variant): Boolean",
      "function VarType(const V: Variant): TVarType",
      "procedure RaiseLastException",
      "procedure RaiseException(Ex: TIFException; const Param: string)",
      "function ExceptionType: TIFException",
      "function ExceptionParam: string",
      "function ExceptionProc: Cardinal",
      "function ExceptionPos: Cardinal",
      "function ExceptionToString(Er: TIFException; const Param: string): string",
      "function StrGet(var S: string; I: Integer): Char",
      "procedure StrSet(C: Char; I: Integer; var S: string)",
      "function WStrGet(var S: string; I: Integer): WideChar",
      "procedure WStrSet(C: WideChar; I: Integer; var S: string)",
      nullptr};
  return decls;
}

namespace {

// Counts every unit up to and including space as blank, so tabs, line breaks and other control
// characters are trimmed too.
bool isBlank(char16_t c) { return c <= u' '; }

// Narrows [b, e) from the requested sides. An all-blank string gives "", and the right-hand scan
// stops at b so the two ends never cross.
u16string trim(const u16string& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && isBlank(s[b])) ++b;
  if (right)
    while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Ascii16 widens the decimal digits produced by std::to_string.
u16string intToStr(int64_t v) { return reelwink::Ascii16(std::to_string(v)); }

// Returns -1 both for text that does not parse and for values outside Int32, such as "3000000000".
int32_t strToInt(const u16string& s) {
  int64_t v;
  if (!reelwink::TextToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<int32_t>(v);
}

int32_t strToIntDef(const u16string& s, int32_t def) {
  int64_t v;
  if (!reelwink::TextToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

// Used directly by StrToInt64Def, and by StrToInt64 with def -1.
int64_t strToInt64Def(const u16string& s, int64_t def) {
  int64_t v;
  return reelwink::TextToInt64(s, v) ? v : def;
}

// After the ASCII pass, moves the Latin-1 lowercase letters 0xE0-0xFE down by 32. It skips 0xF7,
// the division sign; all other units pass unchanged.
u16string upperAnsi(const u16string& s) {
  u16string r = reelwink::AsciiUpper(s);
  for (auto& c : r)
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 32);
  return r;
}

// The mirror image: moves 0xC0-0xDE up by 32 and skips 0xD7, the multiplication sign.
u16string lowerAnsi(const u16string& s) {
  u16string r = reelwink::AsciiLower(s);
  for (auto& c : r)
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  return r;
}

// nearbyint uses the current rounding mode, which by default sends ties to even: 2.5 gives 2 and
// 3.5 gives 4. The negated range test also rejects NaN, since every comparison with NaN is false.
int32_t roundHalfEven(double e) {
  const double r = std::nearbyint(e);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw EPSException(ErMathError, u"Invalid floating point operation");
  return static_cast<int32_t>(r);
}

// The upper bound is exclusive because 2^63 is the first double past INT64_MAX, while -2^63 itself
// fits. NaN and infinities fail the test and raise ErMathError.
int64_t trunc64(double e) {
  const double t = std::trunc(e);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw EPSException(ErMathError, u"Invalid floating point operation");
  return static_cast<int64_t>(t);
}

// Text that does not parse raises a type mismatch quoting the input, e.g. 'abc' is not a valid
// floating point value.
double strToFloat(const u16string& s) {
  double d;
  if (!reelwink::TextToFloat(s, d)) throw EPSException(ErTypeMismatch, u"'" + s + u"' is not a valid floating point value");
  return d;
}

// Returns s unchanged when it already has n or more units, which also covers n <= 0. Otherwise it
// passes ensure n*2, computed in 64 bits, before the fill is allocated. Example: PadZ("7", 3)
// gives "007".
u16string pad(TPSExec& ex, const u16string& s, int32_t n, char16_t c, bool left) {
  if (n <= static_cast<int32_t>(s.size())) return s;
  ex.ensure(static_cast<int64_t>(n) * 2);
  u16string fill(static_cast<size_t>(n) - s.size(), c);
  return left ? fill + s : s + fill;
}

// Bytes are widened through unsigned char, so 0xE9 becomes unit 0xE9; a direct cast of the
// negative char would give 0xFFE9.
u16string replicate(TPSExec& ex, char c, int32_t n) {
  if (n <= 0) return {};
  ex.ensure(static_cast<int64_t>(n) * 2);
  return u16string(static_cast<size_t>(n), static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// Texts for ExceptionToString. ErNoError and erCustomError map to "", so only the parameter shows,
// and unknown kinds read "Exception".
const char16_t* errorText(int32_t k) {
  switch (k) {
    case ErNoError: return u"";
    case ErDivideByZero: return u"Division by zero";
    case ErOutOfRange: return u"Out Of Range";
    case ErTypeMismatch: return u"Type Mismatch";
    case ErMathError: return u"Math error";
    case erOutOfMemory: return u"Out Of Memory";
    case erNullPointerException: return u"Null Pointer Exception";
    case erNullVariantError: return u"Null variant error";
    case erCustomError: return u"";
    default: return u"Exception";
  }
}

// Positions are 1-based and checked against the unit count. The result is the unit's low byte, so
// a unit above 0xFF loses its high byte.
char strGet(u16string& s, int32_t i) {
  if (i < 1 || static_cast<size_t>(i) > s.size()) throw EPSException(ErOutOfRange, u"Out of string range");
  return static_cast<char>(static_cast<uint8_t>(s[static_cast<size_t>(i - 1)]));
}

// Stores the byte zero-extended as one unit; the string's length does not change.
void strSet(char c, int32_t i, u16string& s) {
  if (i < 1 || static_cast<size_t>(i) > s.size()) throw EPSException(ErOutOfRange, u"Out of string range");
  s[static_cast<size_t>(i - 1)] = static_cast<unsigned char>(c);
}

// The WideChar versions read and write whole units with the same 1-based bounds check.
char16_t wstrGet(u16string& s, int32_t i) {
  if (i < 1 || static_cast<size_t>(i) > s.size()) throw EPSException(ErOutOfRange, u"Out of string range");
  return s[static_cast<size_t>(i - 1)];
}

void wstrSet(char16_t c, int32_t i, u16string& s) {
  if (i < 1 || static_cast<size_t>(i) > s.size()) throw EPSException(ErOutOfRange, u"Out of string range");
  s[static_cast<size_t>(i - 1)] = c;
}

}  // namespace

// Registers each native routine under its name from StandardDeclarations; unary + turns each
// capture-less lambda into a plain function pointer. Some names share one function: Int64ToStr
// with IntToStr, StringOfChar with Replicate.
void BindStandardRoutines(TPSExec& e) {
  e.RegisterDelphiFunction(&intToStr, "IntToStr");
  e.RegisterDelphiFunction(&strToInt, "StrToInt");
  e.RegisterDelphiFunction(&strToIntDef, "StrToIntDef");
  e.RegisterDelphiFunction(+[](const u16string& s) { return strToInt64Def(s, -1); }, "StrToInt64");
  e.RegisterDelphiFunction(&strToInt64Def, "StrToInt64Def");
  e.RegisterDelphiFunction(&intToStr, "Int64ToStr");
  e.RegisterDelphiFunction(+[](const u16string& s) { return trim(s, true, true); }, "Trim");
  e.RegisterDelphiFunction(+[](const u16string& s) { return trim(s, true, false); }, "TrimLeft");
  e.RegisterDelphiFunction(+[](const u16string& s) { return trim(s, false, true); }, "TrimRight");
  e.RegisterDelphiFunction(+[](const u16string& s) { return reelwink::AsciiUpper(s); }, "UpperCase");
  e.RegisterDelphiFunction(+[](const u16string& s) { return reelwink::AsciiLower(s); }, "LowerCase");
  e.RegisterDelphiFunction(&upperAnsi, "AnsiUpperCase");
  e.RegisterDelphiFunction(&lowerAnsi, "AnsiLowerCase");
  e.RegisterDelphiFunction(+[](double x) { return std::sin(x); }, "Sin");
  e.RegisterDelphiFunction(+[](double x) { return std::cos(x); }, "Cos");
  e.RegisterDelphiFunction(+[](double x) { return std::sqrt(x); }, "Sqrt");
  e.RegisterDelphiFunction(&roundHalfEven, "Round");
  e.RegisterDelphiFunction(&trunc64, "Trunc");
  e.RegisterDelphiFunction(+[](double x) { return std::trunc(x); }, "Int");
  e.RegisterDelphiFunction(+[](double x) { return x - std::trunc(x); }, "Frac");
  e.RegisterDelphiFunction(&strToFloat, "StrToFloat");
  e.RegisterDelphiFunction(+[](double x) { return reelwink::FloatToText(x); }, "FloatToStr");
  // The leading TPSExec& is not among PadL's declared parameters, which are only S and I.
  e.RegisterDelphiFunction(+[](TPSExec& ex, const u16string& s, int32_t n) { return pad(ex, s, n, u' ', true); }, "PadL");
  e.RegisterDelphiFunction(+[](TPSExec& ex, const u16string& s, int32_t n) { return pad(ex, s, n, u' ', false); }, "PadR");
  e.RegisterDelphiFunction(+[](TPSExec& ex, const u16string& s, int32_t n) { return pad(ex, s, n, u'0', true); }, "PadZ");
  e.RegisterDelphiFunction(&replicate, "Replicate");
  e.RegisterDelphiFunction(&replicate, "StringOfChar");
  e.RegisterDelphiFunction(+[]() { return Variant(); }, "Unassigned");
  e.RegisterDelphiFunction(+[]() { return Variant::Null(); }, "Null");
  // VarIsClear below is bound to the same test as VarIsEmpty.
  e.RegisterDelphiFunction(+[](const Variant& v) { return v.isEmpty(); }, "VarIsEmpty");
  e.RegisterDelphiFunction(+[](const Variant& v) { return v.isEmpty(); }, "VarIsClear");
  e.RegisterDelphiFunction(+[](const Variant& v) { return v.isNull(); }, "VarIsNull");
  e.RegisterDelphiFunction(+[](const Variant& v) { return static_cast<uint16_t>(v.type()); }, "VarType");
  // Does nothing when no exception is pending; otherwise throws again with the stored kind and
  // message.
  e.RegisterDelphiFunction(+[](TPSExec& ex) {
    if (ex.ExceptionKind() == ErNoError) return;
    throw EPSException(ex.ExceptionKind(), ex.ExceptionMessage());
  }, "RaiseLastException");
  e.RegisterDelphiFunction(+[](int32_t kind, const u16string& param) {
    // Kinds below 0 or above erCustomError become erCustomError before the cast to TPSErrorKind.
    if (kind < 0 || kind > erCustomError) kind = erCustomError;
    throw EPSException(static_cast<TPSErrorKind>(kind), param);
  }, "RaiseException");
  e.RegisterDelphiFunction(+[](TPSExec& ex) { return static_cast<int32_t>(ex.ExceptionKind()); }, "ExceptionType");
  e.RegisterDelphiFunction(+[](TPSExec& ex) { return ex.ExceptionMessage(); }, "ExceptionParam");
  // Both ExceptionProc and ExceptionPos return 0 whatever the state.
  e.RegisterDelphiFunction(+[]() { return uint32_t{0}; }, "ExceptionProc");
  e.RegisterDelphiFunction(+[]() { return uint32_t{0}; }, "ExceptionPos");
  // Joins kind text and parameter: ErDivideByZero with "x" gives "Division by zero: x". When
  // either part is empty, the other is returned alone.
  e.RegisterDelphiFunction(+[](int32_t kind, const u16string& param) {
    u16string t = errorText(kind);
    if (param.empty()) return t;
    if (t.empty()) return param;
    return t + u": " + param;
  }, "ExceptionToString");
  // These four bind the string argument as u16string&, matching the var S in their declarations.
  e.RegisterDelphiFunction(&strGet, "StrGet");
  e.RegisterDelphiFunction(&strSet, "StrSet");
  e.RegisterDelphiFunction(&wstrGet, "WStrGet");
  e.RegisterDelphiFunction(&wstrSet, "WStrSet");
}

}  // namespace pascalscript
