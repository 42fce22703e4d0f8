/*
 * Exposes the program's string helpers to site scripts in two halves that must agree.
 * SIRegister_uStringUtils declares two array types and the routine headers in kDeclarations to the
 * compiler. RIRegister_uStringUtils_Routines binds a native function on the executer to each of
 * those names. Each binding converts the script's UTF-16 text to UTF-8 with U8 before calling a
 * helper, and converts UTF-8 results back with U16. Helpers whose arguments or results need
 * reshaping (a TStrings list, var and out parameters, binary digits) get a named wrapper in the
 * anonymous namespace.
 */
#include "scripting/PScript_uStringUtils.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/WideString.h"
#include "scripting/PScript_Classes.h"

namespace reelwink {

using pascalscript::TPSExec;
using pascalscript::TPSPascalCompiler;
using std::string;
using std::u16string;

namespace {

// Each header's routine name must match a name passed to RegisterDelphiFunction in
// RIRegister_uStringUtils_Routines, so the compiled call finds its binding at run time.
const char* const kDeclarations[] = {
    "function IfThen(aBool: Boolean; const Yes, No: Variant): Variant",
    "function IsNull(Val1, Val2: Variant): Variant",
    "function ParseFromStrings(const aPattern: string; aStrings: TStrings; var aValue: string): Boolean",
    "function ParseFromString(const aPattern: string; const aString: string; var aValue: string): Boolean",
    "function ValidateStringForInvalidChars(const Str: string; const InvalidChars: string): Boolean",
    "function SecondsToTimeStr(const Sec: integer): string",
    "procedure Split(Delimiter, S: string; out StrArr: TStringArray)",
    "function SpecialCharactersReplace(const aStr: string): string",
    "function MillisecondsToTimeStr(const Val: Int64): string",
    "function IsNumeric(const Str: Char): Boolean",
    "function IsAlphaBettic(const Str: Char): Boolean",
    "function MD5(const Str: AnsiString): AnsiString",
    "function urldecode(const Str: AnsiString): AnsiString",
    "function HexToInt(HexNum: string): integer",
    "function BinToInt(Value: string): Integer",
    "function IntToHex(Value: Integer; Digits: Integer): string",
    "function IntToBin(Value: integer; digits: integer): string",
};

using S = const u16string&;

// These are the boundary conversions every binding uses: script text is UTF-16, while the helpers
// take and return UTF-8.
string U8(S s) { return Utf16ToUtf8(s); }
u16string U16(const string& s) { return Utf8ToUtf16(s); }

// A digit count is the length of the text to build: refuse it before building, exactly as the
// call's memory limit refuses any other string that large.
void ReserveDigits(TPSExec& ex, int32_t digits) {
  // The charge is in bytes, two per UTF-16 character, so a Digits of 1,000 asks for 2,000 bytes.
  // Widening to int64 first keeps the product from overflowing for a Digits near INT32_MAX. Zero
  // or negative counts charge nothing.
  if (digits > 0) ex.ensure(int64_t{digits} * static_cast<int64_t>(sizeof(char16_t)));
}

// When ScriptStrings yields no list, the helper gets nullptr rather than an empty vector, which
// keeps "no list" distinct from "a list with no lines".
bool ParseFromStringsBinding(S pattern, pascalscript::TObject* list, u16string& value) {
  TStrings* strings = ScriptStrings(list);
  std::vector<string> lines;
  if (strings) {
    const int n = strings->Count();
    lines.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) lines.push_back(strings->Get(i));
  }
  string found;
  if (!ParseFromStrings(U8(pattern), strings ? &lines : nullptr, found)) return false;
  // Value is written only on success, so on False the script's var argument keeps what it held.
  value = U16(found);
  return true;
}

bool ParseFromStringBinding(S pattern, S text, u16string& value) {
  string found;
  if (!ParseFromString(U8(pattern), U8(text), found)) return false;
  // As in ParseFromStringsBinding, the var argument changes only when the parse succeeds.
  value = U16(found);
  return true;
}

void SplitBinding(S delimiter, S s, std::vector<u16string>& pieces) {
  TStringArray parts;
  Split(U8(delimiter), U8(s), parts);
  // The out array is cleared first, so it never keeps elements from before the call.
  pieces.clear();
  pieces.reserve(parts.size());
  for (const string& p : parts) pieces.push_back(U16(p));
}

// Positions count script characters: everything but "1" weighs as a "0" digit, so it goes to
// the helper as one ASCII "0" whatever its width in UTF-8.
int32_t BinToIntBinding(S value) {
  // For u"1é0" this builds "100": three positions, with é weighing as a zero digit.
  string digits(value.size(), '0');
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == u'1') digits[i] = '1';
  return BinToInt(digits);
}

}  // namespace

void SIRegister_uStringUtils(TPSPascalCompiler& c) {
  c.AddTypeS("TStringArray", "array of string");
  c.AddTypeS("TIntArray", "array of integer");
  // The types are added before the headers, because Split's out parameter uses TStringArray.
  for (const char* d : kDeclarations) c.AddDelphiFunction(d);
}

void RIRegister_uStringUtils_Routines(TPSExec& ex) {
  ex.RegisterDelphiFunction(+[](bool b, const Variant& yes, const Variant& no) { return IfThen(b, yes, no); }, "IfThen");
  ex.RegisterDelphiFunction(+[](const Variant& a, const Variant& b) { return IsNull(a, b); }, "IsNull");
  ex.RegisterDelphiFunction(&ParseFromStringsBinding, "ParseFromStrings");
  ex.RegisterDelphiFunction(&ParseFromStringBinding, "ParseFromString");
  ex.RegisterDelphiFunction(+[](S s, S invalid) { return ValidateStringForInvalidChars(U8(s), U8(invalid)); },
                            "ValidateStringForInvalidChars");
  ex.RegisterDelphiFunction(+[](int32_t sec) { return U16(SecondsToTimeStr(sec)); }, "SecondsToTimeStr");
  ex.RegisterDelphiFunction(&SplitBinding, "Split");
  ex.RegisterDelphiFunction(+[](S s) { return U16(SpecialCharactersReplace(U8(s))); }, "SpecialCharactersReplace");
  ex.RegisterDelphiFunction(+[](int64_t ms) { return U16(MillisecondsToTimeStr(ms)); }, "MillisecondsToTimeStr");
  // A script Char arrives as one byte. Casting through uint8_t keeps bytes 128 to 255 from
  // sign-extending, so byte 200 becomes code unit 200 rather than 65480.
  ex.RegisterDelphiFunction(+[](char c) { return IsNumeric(static_cast<char16_t>(static_cast<uint8_t>(c))); },
                            "IsNumeric");
  ex.RegisterDelphiFunction(+[](char c) { return IsAlphaBettic(static_cast<char16_t>(static_cast<uint8_t>(c))); },
                            "IsAlphaBettic");
  ex.RegisterDelphiFunction(+[](const string& s) { return MD5(s); }, "MD5");
  ex.RegisterDelphiFunction(+[](const string& s) { return urldecode(s); }, "urldecode");
  ex.RegisterDelphiFunction(+[](S s) { return HexToInt(U8(s)); }, "HexToInt");
  ex.RegisterDelphiFunction(&BinToIntBinding, "BinToInt");
  // TPSExec& is a context parameter here, so the digit count is charged to the call's memory limit
  // before IntToHex builds the text.
  ex.RegisterDelphiFunction(+[](TPSExec& e, int32_t v, int32_t digits) {
    ReserveDigits(e, digits);
    return U16(IntToHex(v, digits));
  }, "IntToHex");
  ex.RegisterDelphiFunction(+[](TPSExec& e, int32_t v, int32_t digits) {
    ReserveDigits(e, digits);
    return U16(IntToBin(v, digits));
  }, "IntToBin");
}

}  // namespace reelwink
