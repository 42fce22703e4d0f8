// One table of scripts: each row compiles a script, runs one routine with text arguments (as
// the host passes them) and checks the result text, or the compile error, or that the call
// failed. Rows are grouped by construct; the traps of the dialect each have rows of their own.

#include <gtest/gtest.h>

#include "platform/rtl/WideString.h"
#include "support/ScriptRunner.h"

using namespace pstest;
using reelwink::Variant;

namespace {

// Picks how TableOfScripts judges a row. Result needs the call to run and its result text to equal
// expected exactly. CompileError needs a non-empty compile error that contains expected and starts
// with the position marker. CallFails needs the script to compile and load, the call not to run to
// its end, and the run error to contain expected.
enum class Want { Result, CompileError, CallFails };

// One row of the table. Every text member, including each argument, points at a string literal,
// which lives for the whole program, so rows can be copied out of cases() with no ownership to
// manage.
struct Case {
  // Shown by SCOPED_TRACE and in each failure message; nothing checks that names are unique, so
  // two rows with one name would be told apart only by their order.
  const char* name;
  // fullSource appends the main block, so a source may hold globals, constants, types, labels and
  // several routines, and even the uses clause or class declaration that some rows expect to be
  // refused.
  const char* source;  // a routine body file without the final "begin end."
  // Looked up by name after compiling; rows may spell it in any case, such as "tWiCe" for Twice,
  // because identifiers ignore case.
  const char* proc;
  // Each argument is UTF-8 text, as the host passes it, and the script's parameter type decides
  // the conversion: "abc" for an Integer parameter fails the call with "convert", and an argument
  // count that does not match the parameters fails with "number of parameters".
  std::vector<const char*> args;
  Want want;
  // Compared whole for Want::Result, where a procedure's null result must give the empty text, but
  // searched as a substring for the two error kinds, so "range" matches any run error that
  // contains that word.
  const char* expected;  // result text, or a part of the compile error / run error
};

// Builds the table afresh on each call; TableOfScripts calls it once. Expected texts are worked
// results of the dialect's rules, e.g. a Byte that adds 100 three times from 0 reaches 300 and
// keeps 300 - 256 = 44, and a Byte counter from 250 to 255 makes 6 passes and ends wrapped to 0,
// giving 6 * 1000 + 0 = 6000.
std::vector<Case> cases() {
  return {
      // ---- arithmetic and the integer traps ----
      {"wraps at 32 bits", "function F: Integer; var I: Integer; begin I := MaxInt; Result := I + 1; end;", "F", {}, Want::Result, "-2147483648"},
      {"cardinal wraps below zero", "function F: Cardinal; var C: Cardinal; begin C := 0; C := C - 1; Result := C; end;", "F", {}, Want::Result, "4294967295"},
      {"byte wraps on store", "function F: Integer; var B: Byte; begin B := 255; B := B + 1; Result := B; end;", "F", {}, Want::Result, "0"},
      {"int64 wraps", "function F: Int64; var I: Int64; begin I := $7FFFFFFFFFFFFFFF; Result := I + 1; end;", "F", {}, Want::Result, "-9223372036854775808"},
      // integer statements of loops, which run on a shorter path
      {"a var parameter counts through its reference", "procedure Add2(var N: Integer); begin N := N + 2; end; function F: Integer; var K: Integer; begin K := 1; Add2(K); Add2(K); Result := K; end;", "F", {}, Want::Result, "5"},
      {"a global sums in a loop", "var G: Integer; function F: Integer; var I: Integer; begin G := 0; for I := 1 to 10 do G := G + I; Result := G; end;", "F", {}, Want::Result, "55"},
      {"a byte counter wraps after its last pass", "function F: Integer; var B: Byte; N: Integer; begin N := 0; for B := 250 to 255 do N := N + 1; Result := N * 1000 + B; end;", "F", {}, Want::Result, "6000"},
      {"a bound read before every pass", "function F: Integer; var I, N, Count: Integer; begin N := 5; Count := 0; for I := 1 to N do begin N := N - 1; Count := Count + 1; end; Result := Count; end;", "F", {}, Want::Result, "3"},
      {"a comparison stored in a Boolean", "function F(A: Integer): string; var B: Boolean; begin B := A > 3; if B then Result := 'yes' else Result := 'no'; end;", "F", {"5"}, Want::Result, "yes"},
      {"a string's character into a WideChar", "function F(S: string): Integer; var W: WideChar; begin W := S[2]; Result := Ord(W); end;", "F", {"abc"}, Want::Result, "98"},
      // each ordinal kind wraps on the compiled path as on the general one
      {"shortint wraps", "function F: Integer; var S: ShortInt; begin S := 127; S := S + 1; Result := S; end;", "F", {}, Want::Result, "-128"},
      {"smallint wraps", "function F: Integer; var S: SmallInt; begin S := 32767; S := 1 + S; Result := S; end;", "F", {}, Want::Result, "-32768"},
      {"word wraps below zero", "function F: Integer; var W: Word; begin W := 0; W := W - 1; Result := W; end;", "F", {}, Want::Result, "65535"},
      {"integer into a byte narrows", "function F: Integer; var B: Byte; I: Integer; begin I := 300; B := I; Result := B; end;", "F", {}, Want::Result, "44"},
      {"integer into a shortint narrows", "function F: Integer; var S: ShortInt; I: Integer; begin I := 200; S := I - 1; Result := S; end;", "F", {}, Want::Result, "-57"},
      {"int64 into an integer narrows", "function F: Integer; var L: Int64; I: Integer; begin L := $100000005; I := L; Result := I; end;", "F", {}, Want::Result, "5"},
      {"cardinal sum wraps to zero", "function F: Cardinal; var C, D: Cardinal; begin C := 4294967295; D := 1; Result := C + D; end;", "F", {}, Want::Result, "0"},
      {"a negated comparison into a Boolean", "function F(A: Integer): string; var B, C: Boolean; begin B := not (A > 3); C := B; if C then Result := 'yes' else Result := 'no'; end;", "F", {"2"}, Want::Result, "yes"},
      {"an AnsiString's character into a Char", "function F(S: string): Integer; var A: AnsiString; C: Char; begin A := S; C := A[3]; Result := Ord(C); end;", "F", {"abÃ©"}, Want::Result, "195"},
      {"lengths of a string, an AnsiString and an array", "function F(S: string): Integer; var A: AnsiString; D: array of Integer; begin A := 'xy'; SetLength(D, 4); Result := Length(S) * 100 + Length(A) * 10 + Length(D); end;", "F", {"abc"}, Want::Result, "324"},
      {"an index past the end fails in a compiled comparison", "function F(S: string): Integer; var I: Integer; begin Result := 0; for I := 1 to Length(S) + 1 do if S[I] = 'b' then Result := Result + 1; end;", "F", {"abc"}, Want::CallFails, "range"},
      {"an index past the end fails in a compiled assignment", "function F(S: string; I: Integer): Integer; var W: WideChar; begin W := S[I]; Result := Ord(W); end;", "F", {"abc", "4"}, Want::CallFails, "range"},
      {"a var parameter as the for counter", "procedure Run(var I: Integer; var N: Integer); begin for I := 1 to 4 do N := N + I; end; function F: Integer; var K, N: Integer; begin N := 0; Run(K, N); Result := K * 100 + N; end;", "F", {}, Want::Result, "510"},
      {"a var parameter as the counter of a longer body", "procedure Run(var I: Integer; var S: string); begin for I := 1 to 3 do begin S := S + IntToStr(I); if I = 2 then S := S + '-'; end; end; function F: string; var K: Integer; begin Result := ''; Run(K, Result); Result := Result + IntToStr(K); end;", "F", {}, Want::Result, "12-34"},
      {"a var parameter as the bound, read each pass", "procedure Run(var N: Integer; var C: Integer); var I: Integer; begin for I := 1 to N do begin C := C + 1; if I = 1 then N := 5; end; end; function F: Integer; var N, C: Integer; begin N := 3; C := 0; Run(N, C); Result := C; end;", "F", {}, Want::Result, "5"},
      {"a var parameter as the bound that the body lowers", "procedure Run(var N: Integer); var I: Integer; begin for I := 1 to N do N := N - 1; end; function F: Integer; var N: Integer; begin N := 5; Run(N); Result := N; end;", "F", {}, Want::Result, "2"},
      // one-assignment bodies that read one variable, whose operand and bound are found once
      {"a body that copies the counter", "function F: Integer; var I, C: Integer; begin for I := 1 to 5 do C := I; Result := C * 10 + I; end;", "F", {}, Want::Result, "56"},
      {"a body that wraps a byte on every pass", "function F: Integer; var I: Integer; B: Byte; begin B := 0; for I := 1 to 3 do B := B + 100; Result := B; end;", "F", {}, Want::Result, "44"},
      {"a body that sets the bound from the counter", "function F: Integer; var I, N: Integer; begin N := 10; for I := 1 to N do N := I; Result := I * 100 + N; end;", "F", {}, Want::Result, "201"},
      {"a body that steps the counter itself", "function F: Integer; var I, C: Integer; begin C := 0; for I := 1 to 10 do I := I + 1; Result := I; end;", "F", {}, Want::Result, "11"},
      {"a global bound and target", "var N, C: Integer; function F: Integer; var I: Integer; begin N := 4; C := 0; for I := N downto 1 do C := C - 2; Result := C * 10 + I; end;", "F", {}, Want::Result, "-80"},
      {"a global counter and bound", "var I, N: Integer; function F: Integer; var S: Integer; begin N := 3; S := 0; for I := N downto 1 do S := S * 10 + I; Result := S * 10 + I; end;", "F", {}, Want::Result, "3210"},
      {"a byte counter wraps after counting down to zero", "function F: Integer; var B: Byte; N: Integer; begin N := 0; for B := 2 downto 0 do N := N + 1; Result := N * 1000 + B; end;", "F", {}, Want::Result, "3255"},
      {"a shortint counter wraps after its last pass", "function F: Integer; var S: ShortInt; N: Integer; begin N := 0; for S := 125 to 127 do N := N + 1; Result := N * 1000 + S; end;", "F", {}, Want::Result, "2872"},
      {"an int64 counter ends at the top of its range", "function F: string; var I: Int64; N: Integer; begin N := 0; for I := $7FFFFFFFFFFFFFFE to $7FFFFFFFFFFFFFFF do N := N + 1; Result := IntToStr(N) + ' ' + IntToStr(I); end;", "F", {}, Want::Result, "2 -9223372036854775808"},
      {"an int64 counter ends at the bottom of its range", "function F: string; var I, Low: Int64; N: Integer; begin Low := -9223372036854775807 - 1; N := 0; for I := Low + 1 downto Low do N := N + 1; Result := IntToStr(N) + ' ' + IntToStr(I); end;", "F", {}, Want::Result, "2 9223372036854775807"},
      {"a body that changes the counter", "function F: Integer; var I, N: Integer; begin N := 0; for I := 1 to 10 do I := I + 2; Result := I; end;", "F", {}, Want::Result, "13"},
      {"slash on integers is integer", "function F: Double; begin Result := 7 / 2; end;", "F", {}, Want::Result, "3"},
      {"slash with a float", "function F: Double; begin Result := 7 / 2.0; end;", "F", {}, Want::Result, "3.5"},
      {"div and mod signs", "function F: string; begin Result := IntToStr(-7 div 2) + ',' + IntToStr(-7 mod 2); end;", "F", {}, Want::Result, "-3,-1"},
      {"shr is logical", "function F: Integer; var A: Integer; begin A := -7; Result := A shr 1; end;", "F", {}, Want::Result, "2147483644"},
      {"unary minus binds loosely", "function F: Integer; var A: Integer; begin A := 7; Result := -A shr 1; end;", "F", {}, Want::Result, "-3"},
      {"shift count is masked", "function F: Integer; var A, N: Integer; begin A := 1; N := 33; Result := A shl N; end;", "F", {}, Want::Result, "2"},
      {"division by zero is catchable", "function F: string; var A: Integer; begin A := 0; try Result := IntToStr(5 div A); except Result := 'caught'; end; end;", "F", {}, Want::Result, "caught"},
      {"minint div -1 fails cleanly", "function F: Integer; var A, B: Integer; begin A := -2147483647 - 1; B := -1; Result := A div B; end;", "F", {}, Want::CallFails, "overflow"},
      {"precedence", "function F: Integer; begin Result := 2 + 3 * 4 - 10 div 5; end;", "F", {}, Want::Result, "12"},
      {"comparison needs parentheses", "function F(A, B: Integer): Boolean; begin Result := A > 0 and B > 0; end;", "F", {"1", "2"}, Want::CompileError, "Type mismatch"},
      {"pi with and without parentheses", "function F: string; begin Result := IntToStr(Round(Pi * 1000)) + IntToStr(Round(Pi() * 1000)); end;", "F", {}, Want::Result, "31423142"},
      {"float functions", "function F: string; begin Result := IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Trunc(-2.7)); end;", "F", {}, Want::Result, "24-2"},
      {"bitwise on integers", "function F: Integer; begin Result := (12 and 10) or (1 xor 3); end;", "F", {}, Want::Result, "10"},

      // ---- Boolean evaluation is complete ----
      {"full evaluation indexes an empty string", "function F(S: string): string; begin if (Length(S) > 0) and (S[1] = 'x') then Result := 'yes' else Result := 'no'; end;", "F", {""}, Want::CallFails, "range"},
      {"full evaluation true case", "function F(S: string): string; begin if (Length(S) > 0) and (S[1] = 'x') then Result := 'yes' else Result := 'no'; end;", "F", {"xyz"}, Want::Result, "yes"},
      {"both sides run", "var N: Integer; function T: Boolean; begin N := N + 1; Result := True; end; function F: Integer; begin N := 0; if T or T then ; Result := N; end;", "F", {}, Want::Result, "2"},

      // ---- strings and characters ----
      {"strings are 1-based", "function F(S: string): string; begin Result := S[1] + S[Length(S)]; end;", "F", {"hello"}, Want::Result, "ho"},
      {"index 0 is out of range", "function F(S: string): string; begin Result := S[0]; end;", "F", {"abc"}, Want::CallFails, "range"},
      {"string element assignment copies", "function F(S: string): string; var T: string; begin T := S; T[1] := 'X'; Result := S + T; end;", "F", {"ab"}, Want::Result, "abXb"},
      {"char is 8-bit", "function F: Integer; var C: Char; W: WideChar; begin W := #$263A; C := W; Result := Ord(C); end;", "F", {}, Want::Result, "58"},
      {"length counts utf-16 units", "function F(S: string): Integer; begin Result := Length(S); end;", "F", {"\xF0\x9F\x98\x80"}, Want::Result, "2"},
      {"copy clips and treats 0 as 1", "function F(S: string): string; begin Result := Copy(S, 0, 2) + '|' + Copy(S, 4, 100) + '|' + Copy(S, 9, 1); end;", "F", {"abcdef"}, Want::Result, "ab|def|"},
      {"pos of empty is 0", "function F(S: string): Integer; begin Result := Pos('', S) * 10 + Pos('c', S); end;", "F", {"abc"}, Want::Result, "3"},
      {"delete and insert", "function F(S: string): string; begin Delete(S, 2, 2); Insert('XY', S, 2); Result := S; end;", "F", {"abcde"}, Want::Result, "aXYde"},
      {"setlength pads and cuts", "function F(S: string): string; begin SetLength(S, 2); Result := S + IntToStr(Length(S)); end;", "F", {"abcd"}, Want::Result, "ab2"},
      {"literals and codes", "function F: string; begin Result := 'it''s'#65#$42'c'; end;", "F", {}, Want::Result, "it'sABc"},
      {"string comparison is ordinal", "function F: string; begin if 'B' < 'a' then Result := 'ordinal' else Result := 'other'; end;", "F", {}, Want::Result, "ordinal"},
      {"char plus char is a string", "function F: string; var A, B: Char; begin A := 'x'; B := 'y'; Result := A + B; end;", "F", {}, Want::Result, "xy"},
      {"ansistring converts", "function F(S: string): Integer; var A: AnsiString; begin A := S; Result := Length(A); end;", "F", {"\xC3\xA9"}, Want::Result, "2"},
      {"trim and case", "function F(S: string): string; begin Result := UpperCase(Trim(S)) + LowerCase('AbC'); end;", "F", {"  hi \t"}, Want::Result, "HIabc"},
      {"builtin StrToInt returns -1", "function F(S: string): Integer; begin Result := StrToInt(S); end;", "F", {"x"}, Want::Result, "-1"},
      {"IntToStr and hex text", "function F(S: string): string; begin Result := IntToStr(StrToIntDef(S, 7)); end;", "F", {"$1F"}, Want::Result, "31"},
      {"string of char", "function F: string; begin Result := StringOfChar('-', 3) + PadL('7', 3) + PadZ('7', 3); end;", "F", {}, Want::Result, "---  7007"},

      // ---- identifiers ----
      {"identifiers ignore case", "function Twice(N: Integer): Integer; begin RESULT := n * 2; end;", "tWiCe", {"4"}, Want::Result, "8"},
      {"duplicate identifier", "function Foo: Integer; begin Result := 1; end; function FOO: Integer; begin Result := 2; end;", "Foo", {}, Want::CompileError, "Duplicate identifier"},
      {"script shadows a builtin", "function Trim(const S: string): string; begin Result := '<' + S + '>'; end; function F: string; begin Result := Trim(' a '); end;", "F", {}, Want::Result, "< a >"},
      {"unknown identifier", "function F: Integer; begin Result := Nope; end;", "F", {}, Want::CompileError, "Unknown identifier 'NOPE'"},

      // ---- statements ----
      {"for holds to+1 afterwards", "function F: Integer; var I: Integer; begin for I := 1 to 5 do ; Result := I; end;", "F", {}, Want::Result, "6"},
      {"downto holds to-1", "function F: Integer; var I: Integer; begin for I := 5 downto 2 do ; Result := I; end;", "F", {}, Want::Result, "1"},
      {"for that never runs keeps the start", "function F: Integer; var I: Integer; begin for I := 5 to 1 do ; Result := I; end;", "F", {}, Want::Result, "5"},
      {"for after break keeps its value", "function F: Integer; var I: Integer; begin for I := 1 to 10 do if I = 4 then Break; Result := I; end;", "F", {}, Want::Result, "4"},
      {"for bound is read each pass", "function F: Integer; var I, N, C: Integer; begin N := 3; C := 0; for I := 1 to N do begin C := C + 1; if I = 1 then N := 5; end; Result := C; end;", "F", {}, Want::Result, "5"},
      {"for over a char is refused", "function F: Integer; var C: Char; begin for C := 'a' to 'c' do ; Result := 0; end;", "F", {}, Want::CompileError, "For loop variable"},
      {"while and continue", "function F: Integer; var I, S: Integer; begin I := 0; S := 0; while I < 10 do begin I := I + 1; if Odd(I) then Continue; S := S + I; end; Result := S; end;", "F", {}, Want::Result, "30"},
      {"repeat until", "function F: Integer; var I: Integer; begin I := 0; repeat I := I + 3 until I > 10; Result := I; end;", "F", {}, Want::Result, "12"},
      {"exit leaves early", "function F(N: Integer): string; begin Result := 'a'; if N > 0 then Exit; Result := 'b'; end;", "F", {"1"}, Want::Result, "a"},
      {"case on ordinals with ranges", "function F(N: Integer): string; begin case N of 1, 2: Result := 'low'; 3..5: Result := 'mid'; else Result := 'high'; end; end;", "F", {"4"}, Want::Result, "mid"},
      {"case on strings", "function F(S: string): Integer; begin case LowerCase(S) of 'hd', '720p': Result := 2; 'sd': Result := 1; else Result := 0; end; end;", "F", {"HD"}, Want::Result, "2"},
      {"case without match", "function F(N: Integer): Integer; begin Result := 7; case N of 1: Result := 1; end; end;", "F", {"9"}, Want::Result, "7"},
      {"nested routine is refused", "function F: string; function G: string; begin end; begin end;", "F", {}, Want::CompileError, "'BEGIN' expected"},
      {"default parameter is refused", "function F(A: Integer = 1): Integer; begin Result := A; end;", "F", {}, Want::CompileError, "Default parameter"},
      {"assigning the function name is refused", "function F: Integer; begin F := 1; end;", "F", {}, Want::CompileError, "function name"},
      {"raise statement is refused", "function F: Integer; begin raise 1; end;", "F", {}, Want::CompileError, "RaiseException"},
      {"typed constant is refused", "const A: Integer = 1; function F: Integer; begin Result := A; end;", "F", {}, Want::CompileError, "Typed constants"},
      {"constants fold", "const A = 10; B = A * 2 + 1; S = 'x' + 'y'; function F: string; begin Result := IntToStr(B) + S; end;", "F", {}, Want::Result, "21xy"},
      {"forward declaration", "function B(N: Integer): Integer; forward; function A(N: Integer): Integer; begin if N = 0 then Result := 0 else Result := B(N - 1) + 1; end; function B(N: Integer): Integer; begin Result := A(N); end;", "A", {"5"}, Want::Result, "5"},
      {"forward never defined", "function B: Integer; forward; function A: Integer; begin Result := B; end;", "A", {}, Want::CompileError, "forward"},
      {"var and out parameters", "procedure P(var A: Integer; out B: string); begin A := A * 2; B := 'set'; end; function F: string; var X: Integer; S: string; begin X := 21; P(X, S); Result := IntToStr(X) + S; end;", "F", {}, Want::Result, "42set"},
      {"var parameter must be a variable", "procedure P(var A: Integer); begin end; function F: Integer; begin P(1); Result := 0; end;", "F", {}, Want::CompileError, "Variable required"},
      {"recursion", "function Fib(N: Integer): Integer; begin if N < 2 then Result := N else Result := Fib(N - 1) + Fib(N - 2); end;", "Fib", {"15"}, Want::Result, "610"},

      {"goto backwards and forwards", "function F: Integer; label Again, Done; var I: Integer; begin I := 0; Again: I := I + 1; if I < 5 then goto Again; goto Done; I := 100; Done: Result := I; end;", "F", {}, Want::Result, "5"},
      {"goto out of a loop", "function F: Integer; label 10; var I: Integer; begin Result := 0; for I := 1 to 100 do begin Result := I; if I = 7 then goto 10; end; Result := -1; 10: end;", "F", {}, Want::Result, "7"},
      {"goto to an unset label", "function F: Integer; label L; begin goto L; end;", "F", {}, Want::CompileError, "not set"},
      {"goto to an undeclared label", "function F: Integer; begin goto L; end;", "F", {}, Want::CompileError, "Unknown label"},

      // ---- exceptions ----
      {"raise and catch", "function F: string; begin try RaiseException(erCustomError, 'boom'); Result := 'no'; except Result := 'caught ' + ExceptionParam; end; end;", "F", {}, Want::Result, "caught boom"},
      {"exception type", "function F: Integer; var A: Integer; begin A := 0; try A := 1 div A; except Result := Ord(ExceptionType); end; end;", "F", {}, Want::Result, "15"},
      {"finally runs and error escapes", "var Log: string; function F: string; begin try RaiseException(erCustomError, 'x'); finally Log := 'f'; end; end;", "F", {}, Want::CallFails, "x"},
      {"finally then except", "function F: string; begin Result := ''; try try RaiseException(erCustomError, 'x'); finally Result := Result + 'f'; end; except Result := Result + 'e'; end; end;", "F", {}, Want::Result, "fe"},
      {"try finally except form", "function F: string; begin Result := ''; try RaiseException(erCustomError, 'x'); finally Result := Result + 'f'; except Result := Result + 'e'; end; end;", "F", {}, Want::Result, "fe"},
      {"reraise", "function F: string; begin try try RaiseException(erCustomError, 'inner'); except RaiseLastException; end; except Result := ExceptionParam; end; end;", "F", {}, Want::Result, "inner"},
      // while, repeat, if and blocks of integer statements, and div and mod, planned
      {"a while with an if and a mod", "function F(N: Integer): Integer; var I, K: Integer; begin I := 0; K := 0; while I < N do begin if I mod 3 = 0 then K := K + 1; I := I + 1; end; Result := K; end;", "F", {"10"}, Want::Result, "4"},
      {"a while that never runs", "function F: Integer; var I: Integer; begin I := 5; while I < 5 do I := I + 1; Result := I; end;", "F", {}, Want::Result, "5"},
      {"a repeat runs its body before its test", "function F: Integer; var K: Integer; begin K := 0; repeat K := K + 1; until True; Result := K; end;", "F", {}, Want::Result, "1"},
      {"loops nested in loops, with an else and empty statements", "function F: Integer; var I, J, K: Integer; begin I := 0; K := 0; repeat J := 0; while J < I do begin if J mod 2 = 0 then K := K + J else begin ; K := K - 1; end; J := J + 1; end; I := I + 1; until I = 6; Result := K; end;", "F", {}, Want::Result, "4"},
      {"mod and div take the dividend's sign", "function F(A, B: Integer): string; var Q, R, I: Integer; begin I := 0; while I < 1 do begin Q := A div B; R := A mod B; I := I + 1; end; Result := IntToStr(Q) + ' ' + IntToStr(R); end;", "F", {"-7", "2"}, Want::Result, "-3 -1"},
      {"mod by a negative number", "function F(A, B: Integer): string; var R, I: Integer; begin I := 0; repeat R := A mod B; I := I + 1; until I > 0; Result := IntToStr(R); end;", "F", {"7", "-3"}, Want::Result, "1"},
      {"div by zero fails in a loop", "function F(B: Integer): Integer; var I, K: Integer; begin I := 0; K := 0; while I < 3 do begin K := K + 6 div (B - I); I := I + 1; end; Result := K; end;", "F", {"2"}, Want::CallFails, "Division by zero"},
      {"mod by zero fails in a for body", "function F(B: Integer): Integer; var I, K: Integer; begin K := 0; for I := 1 to 3 do K := K + 6 mod (B - I); Result := K; end;", "F", {"2"}, Want::CallFails, "Division by zero"},
      {"the lowest integer div -1 overflows", "function F(A, B: Integer): Integer; var I: Integer; begin I := 0; while I < 1 do begin Result := A div B; I := I + 1; end; end;", "F", {"-2147483648", "-1"}, Want::CallFails, "Integer overflow"},
      {"the lowest integer mod -1 is 0", "function F(A, B: Integer): Integer; var I: Integer; begin I := 0; while I < 1 do begin Result := A mod B; I := I + 1; end; end;", "F", {"-2147483648", "-1"}, Want::Result, "0"},
      {"the lowest int64 div -1 overflows", "function F: Int64; var A, B: Int64; I: Integer; begin A := $7FFFFFFFFFFFFFFF; A := -A - 1; B := -1; I := 0; while I < 1 do begin Result := A div B; I := I + 1; end; end;", "F", {}, Want::CallFails, "Integer overflow"},
      {"integer slash gives an integer", "function F: Integer; var I, K: Integer; begin I := 0; while I < 1 do begin K := 7 / 2; I := I + 1; end; Result := K; end;", "F", {}, Want::Result, "3"},
      {"a quotient narrows into a byte", "function F: Integer; var B: Byte; I, N: Integer; begin I := 0; N := 1000; while I < 1 do begin B := N div 3; I := I + 1; end; Result := B; end;", "F", {}, Want::Result, "77"},
      {"a cardinal divides as a cardinal", "function F: Cardinal; var C: Cardinal; I: Integer; begin C := 4294967295; I := 0; while I < 1 do begin C := C div 2; I := I + 1; end; Result := C; end;", "F", {}, Want::Result, "2147483647"},
      {"a planned condition evaluates both sides", "function F: Integer; var I: Integer; begin I := 0; while (I < 2) and (10 div (2 - I) > 0) do I := I + 1; Result := I; end;", "F", {}, Want::CallFails, "Division by zero"},
      {"an index past the end fails in a planned while", "function F(S: string): Integer; var I: Integer; begin I := 1; while S[I] <> 'x' do I := I + 1; Result := I; end;", "F", {"abc"}, Want::CallFails, "range"},
      {"a var parameter counts in a planned while", "procedure Run(var I: Integer); begin while I < 5 do I := I + 2; end; function F: Integer; var K: Integer; begin K := 0; Run(K); Result := K; end;", "F", {}, Want::Result, "6"},
      {"a while's bound lowered by its body", "function F: Integer; var I, N: Integer; begin I := 0; N := 10; while I < N do begin N := N - 1; I := I + 1; end; Result := I * 100 + N; end;", "F", {}, Want::Result, "505"},
      {"exit through finally", "var N: Integer; function G: Integer; begin try Exit; finally N := 5; end; end; function F: Integer; begin N := 0; G; Result := N; end;", "F", {}, Want::Result, "5"},
      {"unhandled exception fails the call", "function F: Integer; begin RaiseException(erCustomError, 'bad'); end;", "F", {}, Want::CallFails, "bad"},
      {"exception to string", "function F: string; begin Result := ExceptionToString(erCustomError, 'm'); end;", "F", {}, Want::Result, "m"},

      // ---- types ----
      {"records copy", "type TP = record X, Y: Integer; end; function F: string; var A, B: TP; begin A.X := 1; B := A; B.X := 2; Result := IntToStr(A.X) + IntToStr(B.X); end;", "F", {}, Want::Result, "12"},
      {"record with array field", "type TG = record D1: LongWord; D4: array[0..7] of Byte; end; function F: Integer; var G: TG; begin G.D4[7] := 9; Result := G.D4[7] + Length(G.D4); end;", "F", {}, Want::Result, "17"},
      {"static arrays copy and keep bounds", "type TA = array[1..3] of Integer; function F: string; var A, B: TA; begin A[1] := 5; B := A; B[1] := 6; Result := IntToStr(A[1]) + IntToStr(B[1]) + IntToStr(Low(A)) + IntToStr(High(A)); end;", "F", {}, Want::Result, "5613"},
      {"static array index out of range", "function F(I: Integer): Integer; var A: array[1..3] of Integer; begin Result := A[I]; end;", "F", {"4"}, Want::CallFails, "Out Of Range"},
      {"dynamic arrays share", "function F: string; var A, B: array of Integer; begin SetLength(A, 2); B := A; B[0] := 7; Result := IntToStr(A[0]) + IntToStr(Length(A)) + IntToStr(High(A)); end;", "F", {}, Want::Result, "721"},
      {"dynamic array grows and keeps items", "function F: Integer; var A: array of string; begin SetLength(A, 1); A[0] := 'x'; SetLength(A, 3); Result := Length(A[0]) + Length(A[2]); end;", "F", {}, Want::Result, "1"},
      {"function returns an array", "type TIA = array of Integer; function Mk(N: Integer): TIA; var I: Integer; begin SetLength(Result, N); for I := 0 to N - 1 do Result[I] := I * I; end; function F: Integer; var A: TIA; begin A := Mk(4); Result := A[3]; end;", "F", {}, Want::Result, "9"},
      {"enumerations", "type TC = (cRed, cGreen, cBlue); function F: string; var C: TC; begin C := cGreen; Inc(C); Result := IntToStr(Ord(C)) + IntToStr(Ord(High(TC))); if C = cBlue then Result := Result + 'b'; end;", "F", {}, Want::Result, "22b"},
      {"sets", "type TS = set of Byte; function F: string; var S: TS; begin S := [1, 3..5]; Include(S, 9); Exclude(S, 4); if 3 in S then Result := 'y' else Result := 'n'; if 4 in S then Result := Result + 'y' else Result := Result + 'n'; if [1, 9] <= S then Result := Result + 'sub'; end;", "F", {}, Want::Result, "ynsub"},
      {"set of char", "function F(S: string): Integer; var I: Integer; begin Result := 0; for I := 1 to Length(S) do if S[I] in ['a'..'z'] then Result := Result + 1; end;", "F", {"aB1c"}, Want::Result, "2"},
      {"set constant", "const Vowels = ['a', 'e', 'i', 'o', 'u']; function F(S: string): Integer; var I: Integer; C: Char; begin Result := 0; for I := 1 to Length(S) do begin C := S[I]; if C in Vowels then Result := Result + 1; end; end;", "F", {"education"}, Want::Result, "5"},
      {"set constants combine", "const Digits = ['0'..'9']; Hex = Digits + ['a'..'f'] - ['5']; None = []; function F: string; var S: set of Char; begin S := Hex; Include(S, 'x'); Result := ''; if '7' in S then Result := 'd'; if 'b' in Hex then Result := Result + 'h'; if not ('5' in S) then Result := Result + '5'; if 'x' in S then Result := Result + 'x'; if not (1 in None) then Result := Result + 'n'; end;", "F", {}, Want::Result, "dh5xn"},
      {"set constant needs constant members", "function F: Integer; var X: Integer; const S = [1, X]; begin Result := 0; end;", "F", {}, Want::CompileError, "Constant expression expected"},
      {"array with enumeration bounds takes only that enumeration", "type TC = (cRed, cGreen, cBlue); function F: string; var A: array[cRed..cBlue] of string; begin A[1] := 'x'; end;", "F", {}, Want::CompileError, "Type mismatch"},
      {"array with enumeration bounds walks Low to High", "type TC = (cRed, cGreen, cBlue); TNames = array[cGreen..cBlue] of Integer; function F: string; var A: TNames; C: TC; begin for C := Low(A) to High(A) do A[C] := Ord(C) * 10; Result := IntToStr(A[cGreen] + A[cBlue]) + IntToStr(Ord(Low(A))); end;", "F", {}, Want::Result, "301"},
      {"array with enumeration bounds", "type TC = (cRed, cGreen, cBlue); function F: string; var A: array[cRed..cBlue] of string; C: TC; begin A[cRed] := 'r'; A[cGreen] := 'g'; A[cBlue] := 'b'; Result := IntToStr(Length(A)); for C := Low(TC) to High(TC) do Result := Result + A[C]; for C := High(TC) downto cGreen do Result := Result + A[C]; end;", "F", {}, Want::Result, "3rgbbg"},
      {"variants", "function F: string; var V: Variant; begin V := 5; V := V + 1; Result := IntToStr(V) + VarToS(V); end; function VarToS(V: Variant): string; begin Result := V; end;", "F", {}, Want::CompileError, "Unknown identifier"},
      {"variant arithmetic and text", "function S(V: Variant): string; begin Result := V; end; function F: string; var V, W: Variant; begin V := 5; W := '2'; Result := S(V + 1) + S(V * W); end;", "F", {}, Want::Result, "610"},
      {"variant null and empty", "function F: string; var V: Variant; begin Result := ''; if VarIsEmpty(V) then Result := 'e'; V := Null; if VarIsNull(V) then Result := Result + 'n'; Result := Result + IntToStr(VarType(V)); end;", "F", {}, Want::Result, "en1"},
      {"procedural values", "type TF = function(N: Integer): Integer; function Sq(N: Integer): Integer; begin Result := N * N; end; function F: Integer; var P: TF; begin P := @Sq; Result := P(7); end;", "F", {}, Want::Result, "49"},
      {"nil procedural value fails", "type TF = function(N: Integer): Integer; function F: Integer; var P: TF; begin Result := P(7); end;", "F", {}, Want::CallFails, "nil"},
      {"with on a record", "type TP = record X, Y: Integer; end; function F: Integer; var P: TP; begin with P do begin X := 3; Y := 4; end; Result := P.X * P.Y; end;", "F", {}, Want::Result, "12"},
      {"array of const", "function Cnt(const A: array of const): Integer; begin Result := Length(A); end; function F: Integer; begin Result := Cnt([1, 'a', 2.5]); end;", "F", {}, Want::Result, "3"},
      {"open array of string", "function Join(const A: array of string): string; var I: Integer; begin Result := ''; for I := 0 to High(A) do Result := Result + A[I]; end; function F: string; begin Result := Join(['a', 'b', 'c']); end;", "F", {}, Want::Result, "abc"},
      {"sizeof", "type TG = record D1: LongWord; D2, D3: Word; D4: array[0..7] of Byte; end; function F: string; var I: Integer; begin Result := IntToStr(SizeOf(TG)) + IntToStr(SizeOf(I)) + IntToStr(SizeOf(Int64)); end;", "F", {}, Want::Result, "1648"},
      {"type mismatch", "function F: Integer; begin Result := 'abc'; end;", "F", {}, Want::CompileError, "Type mismatch"},

      // ---- program structure ----
      {"uses clause is refused", "uses SysUtils; function F: Integer; begin Result := 1; end;", "F", {}, Want::CompileError, "Unknown unit 'SYSUTILS'"},
      {"uses system is a duplicate", "uses System; function F: Integer; begin Result := 1; end;", "F", {}, Want::CompileError, "Duplicate identifier 'SYSTEM'"},
      {"comments and directives", "{$IFDEF X} (* c *) // line\nfunction F: Integer; begin Result := 1; { x } end;", "F", {}, Want::Result, "1"},
      {"procedure gives null", "procedure P; begin end;", "P", {}, Want::Result, ""},
      {"globals are fresh each call", "var G: Integer; function F: Integer; begin G := G + 1; Result := G; end;", "F", {}, Want::Result, "1"},
      {"wrong argument count", "function F(A: Integer): Integer; begin Result := A; end;", "F", {}, Want::CallFails, "number of parameters"},
      {"argument that is no integer", "function F(A: Integer): Integer; begin Result := A; end;", "F", {"abc"}, Want::CallFails, "convert"},
      {"class declarations are refused", "type TX = class end; function F: Integer; begin Result := 1; end;", "F", {}, Want::CompileError, "classes"},
  };
}

// Closes a row's source with an empty main block, which a program needs: without one the compiler
// stops with "Unexpected end of file", as MissingMainBlockAndPositions shows. The leading newline
// keeps a source that ends in a // comment from swallowing the block.
std::string fullSource(const Case& c) { return std::string(c.source) + "\nbegin\nend.\n"; }

}  // namespace

// Runs every row in order and keeps going after a bad one: each failing branch reports with
// ADD_FAILURE and then continue, which, inside the switch, moves the enclosing for loop to the
// next row instead of leaving the test.
TEST(Language, TableOfScripts) {
  for (const Case& c : cases()) {
    // Tags every failure raised during this row with its name, including EXPECTs that carry no
    // message of their own.
    SCOPED_TRACE(c.name);
    std::vector<Variant> args;
    // Lengths seen by the script count UTF-16 units, as the "length counts utf-16 units" row
    // expects for its four-byte UTF-8 argument.
    for (const char* a : c.args) args.push_back(Variant::FromUtf8(a));
    // Compiles, loads and calls in one go; Outcome records how far it got through loaded and ran,
    // and keeps the text of the stage that stopped it, which the branches below read.
    const Outcome o = RunScript(fullSource(c), c.proc, args);
    switch (c.want) {
      // A result row. If the call did not run, all three error texts are printed together, because
      // any of the three stages could be the one that stopped it.
      case Want::Result:
        if (!o.ran) {
          ADD_FAILURE() << c.name << ": " << o.compileError << o.loadError << o.runError;
          // Skips the comparison below, which would only add a second, less telling failure for
          // the same row.
          continue;
        }
        // Compares the whole result text after turning the Variant into UTF-8, so Integer, Double
        // and Boolean results are checked by their text, e.g. "3" for 7 / 2 stored in a Double.
        EXPECT_EQ(reelwink::VarToUtf8(o.result), c.expected) << c.name;
        break;
      case Want::CompileError:
        // An empty compile error means the source compiled, which this kind of row says it must
        // not.
        if (o.compileError.empty()) {
          ADD_FAILURE() << c.name << " compiled";
          continue;
        }
        // Only a part of the message has to match, so rows can give the key phrase, e.g. "Type
        // mismatch", without the position that precedes it.
        EXPECT_NE(o.compileError.find(c.expected), std::string::npos) << c.name << ": " << o.compileError;
        // rfind with start 0 can only match at the front, so this tests a prefix: every compile
        // error must begin with the position marker, as in "[Error] (3:16): ...".
        EXPECT_EQ(o.compileError.rfind("[Error] (", 0), 0u) << o.compileError;
        break;
      case Want::CallFails:
        // A call can only fail if there was byte code to call; a stop during compiling or loading
        // is reported with its own text and the row skipped.
        if (!o.loaded) {
          ADD_FAILURE() << c.name << ": " << o.compileError << o.loadError;
          continue;
        }
        // The call must not return; if it did, the message shows the result that came back.
        EXPECT_FALSE(o.ran) << c.name << " returned " << reelwink::VarToUtf8(o.result);
        // The run error must name the cause, e.g. "Division by zero", or "Integer overflow" for
        // the lowest integer div -1.
        EXPECT_NE(o.runError.find(c.expected), std::string::npos) << c.name << ": " << o.runError;
        break;
    }
  }
}

// Integer statements and loops run on a planned path when they are made only of integer
// arithmetic, comparisons and assignments to variables; a call among them sends them through
// the general one. The same loops, once each way, over edge numbers, give the same results and
// the same failures.
TEST(Language, PlannedLoopsAgreeWithTheGeneralPath) {
  // "@;" is an empty statement on the planned path and a call on the general one; "@(" makes
  // a divisor or operand a call there.
  const std::string kTemplate = R"(
procedure Nop; begin end;
function Id(N: Integer): Integer; begin Result := N; end;
function F(A, B: Integer): string;
var I, K, M: Integer; W: Byte; C: Cardinal; L: Int64;
begin
  I := 0; K := 0; M := 0; W := 0; C := 7; L := A;
  while I < 20 do begin
    if (I + A) mod 3 = 0 then K := K + B div @(I - 7) else K := K - A mod @(I + 1);
    W := W + A div @(3);
    C := C * 3 + B mod @(5);
    L := L * 3 + @(B) mod 5;
    if B <> 0 then M := M xor A mod @(B) else M := M + 1;
    I := I + 1; @;
  end;
  repeat K := K xor (I div 3); I := I - 3; @; until I < 0;
  if B <> 0 then M := M + A div @(B);
  Result := IntToStr(K) + ' ' + IntToStr(M) + ' ' + IntToStr(W) + ' ' + IntToStr(C) + ' ' + IntToStr(L) + ' ' + IntToStr(I);
end;
begin end.
)";
  // Builds one of the two programs from the template. Each '@' before ';' becomes "Nop" on the
  // general side and nothing on the planned one; each '@' before '(' becomes "Id" or nothing. So
  // "@(I - 7)" reads "Id(I - 7)" or "(I - 7)", and "@;" reads "Nop;" or the empty statement. Id
  // gives back its argument and Nop does nothing, so both programs compute the same values.
  const auto variant = [&](bool general) {
    std::string s = kTemplate;
    // The search resumes at p, where the replacement now stands; it holds no '@', so each marker
    // is replaced exactly once and the loop ends after the last one.
    for (size_t p = s.find('@'); p != std::string::npos; p = s.find('@', p))
      s.replace(p, 1, s[p + 1] == ';' ? (general ? "Nop" : "") : (general ? "Id" : ""));
    return s;
  };
  // Compile gives empty byte code when compiling fails, which the two ASSERTs catch before any
  // run.
  const std::string planned = Compile(variant(false)), general = Compile(variant(true));
  ASSERT_FALSE(planned.empty());
  ASSERT_FALSE(general.empty());
  // Thirteen values give 13 * 13 = 169 pairs (A, B), mixing zero, small numbers of both signs and
  // the 32-bit extremes, so the loops meet zero divisors and the wrap-around of the Byte, Cardinal
  // and Int64 locals.
  const char* const numbers[] = {"0", "1", "-1", "2", "-3", "7", "100", "-100", "65535",
                                 "2147483647", "-2147483648", "-2147483647", "1000003"};
  // Counts pairs whose call did not run to the end; since both runs must agree on that, the
  // planned run's count stands for both.
  int failures = 0;
  for (const char* a : numbers)
    for (const char* b : numbers) {
      SCOPED_TRACE(std::string("A = ") + a + ", B = " + b);
      const std::vector<Variant> args{Variant::FromUtf8(a), Variant::FromUtf8(b)};
      // The same arguments go to both byte codes built above, so only the path the executer takes
      // differs between x and y.
      const Outcome x = RunCompiled(planned, "F", args), y = RunCompiled(general, "F", args);
      // Ends the whole test at the first pair that does not load, since no comparison after it
      // would tell anything about the paths.
      ASSERT_TRUE(x.loaded && y.loaded);
      // Agreement is checked three ways: whether the call ran, the result text, and the exact
      // error text, so a path that fails with a different message is a mismatch too.
      EXPECT_EQ(x.ran, y.ran);
      EXPECT_EQ(reelwink::VarToUtf8(x.result), reelwink::VarToUtf8(y.result));
      EXPECT_EQ(x.runError, y.runError);
      failures += !x.ran;
    }
  // Both kinds of ending are among the rows: B = 0 divides by zero, B = 7 and A = -2147483648
  // with B = -1 overflow; the other rows run to their end.
  EXPECT_GT(failures, 0);
  // 169 is every pair, so at least one pair must run through; together with the check above, both
  // kinds of ending occur.
  EXPECT_LT(failures, 169);
}

// A function's declared result type sets the kind of Variant the host receives: string gives a
// UString, AnsiString a String, Int64 stays apart from Integer, and a procedure gives Null.
TEST(Language, ResultsKeepTheirType) {
  // Each row pairs a one-routine source with the VarType its result must carry.
  struct R { const char* src; reelwink::VarType type; } rows[] = {
      {"function F: Integer; begin Result := 1; end;", reelwink::VarType::Integer},
      {"function F: string; begin Result := 'a'; end;", reelwink::VarType::UString},
      {"function F: Boolean; begin Result := True; end;", reelwink::VarType::Boolean},
      {"function F: Double; begin Result := 1.5; end;", reelwink::VarType::Double},
      {"function F: Int64; begin Result := 1; end;", reelwink::VarType::Int64},
      {"function F: AnsiString; begin Result := 'a'; end;", reelwink::VarType::String},
      {"procedure F; begin end;", reelwink::VarType::Null},
  };
  for (const auto& r : rows) {
    // Appends the main block after a space; these sources are single lines with no line comment,
    // so no newline is needed before it.
    const Outcome o = RunScript(std::string(r.src) + " begin end.", "F", {});
    // Stops at the first row that does not run, since there is no result whose type could be
    // checked.
    ASSERT_TRUE(o.ran) << r.src << o.compileError << o.runError;
    EXPECT_EQ(o.result.type(), r.type) << r.src;
  }
}

// Pins two compiler messages exactly: a program without a main block, and the position format of
// an error.
TEST(Language, MissingMainBlockAndPositions) {
  std::string err;
  // Compile returns empty byte code on failure and writes the message through its third argument.
  EXPECT_TRUE(Compile("function F: Integer; begin Result := 1; end;", {}, &err).empty());
  EXPECT_NE(err.find("Unexpected end of file"), std::string::npos) << err;
  EXPECT_TRUE(Compile("function F: Integer;\nbegin\n  Result := Foo;\nend;\nbegin end.", {}, &err).empty());
  // The script's third line is "  Result := Foo;"; counting from 1, Foo takes columns 13 to 15, so
  // column 16 is the ';' just after it. The identifier is reported upper-cased.
  EXPECT_EQ(err, "[Error] (3:16): Unknown identifier 'FOO'");
}

// The reserved words, in any case, cannot name a routine; words one letter longer or shorter can.
TEST(Language, ReservedWordsAreNoNames) {
  // Each of these words must be refused as a routine name, in upper and in lower case.
  const std::vector<std::string> reserved = {
      "AND", "ARRAY", "AS", "BEGIN", "CASE", "CONST", "DIV", "DO", "DOWNTO", "ELSE", "END",
      "EXCEPT", "FINALLY", "FOR", "FUNCTION", "IF", "IN", "IS", "MOD", "NIL", "NOT", "OF", "OR",
      "PROCEDURE", "PROGRAM", "RECORD", "REPEAT", "SET", "SHL", "SHR", "THEN", "TO", "TRY",
      "TYPE", "UNTIL", "USES", "VAR", "WHILE", "WITH", "XOR", "LABEL", "GOTO", "CONSTRUCTOR"};
  // Wraps a name in a complete, otherwise valid program, so the name is the only thing that can
  // make the compile fail.
  auto routine = [](const std::string& name) {
    return "function " + name + ": Integer; begin Result := 1; end; begin end.";
  };
  for (const std::string& word : reserved) {
    std::string lower = word;
    // The words hold only the upper-case letters A to Z, so shifting each by 'a' - 'A' gives the
    // lower-case spelling.
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    // Both spellings must fail with "Identifier expected", that is, be refused where a name is
    // read.
    for (const std::string& name : {word, lower}) {
      std::string err;
      EXPECT_TRUE(Compile(routine(name), {}, &err).empty()) << name;
      EXPECT_NE(err.find("Identifier expected"), std::string::npos) << name << ": " << err;
    }
    // Neighbours of each word must compile: the word plus "X", and the word without its last
    // letter, e.g. "ANDX" and "AN", or a single letter such as "T" from "TO". None of these
    // neighbours is in the list, so each is an ordinary identifier; only the upper-case neighbours
    // are tried.
    for (const std::string& name : {word + "X", word.substr(0, word.size() - 1)}) {
      std::string err;
      // The error text is printed to show why an ordinary name was refused.
      EXPECT_FALSE(Compile(routine(name), {}, &err).empty()) << name << ": " << err;
    }
  }
}

// Compiling takes linear time and memory on long constant expressions, and a compile is held
// to the memory a call may use.
TEST(Language, ConstantTextsFoldInLinearTimeAndBoundedMemory) {
  // Builds 'a' followed by 99,999 more terms: odd i adds 'bc', even i adds 'd'. There are 50,000
  // odd and 49,999 even values of i, so the text has 1 + 2 * 50,000 + 49,999 = 150,000 characters.
  std::string sum = "'a'";
  for (int i = 1; i < 100000; ++i) sum += i % 2 ? " + 'bc'" : " + 'd'";
  // The whole sum is one constant expression inside Length, so the expected text checks the length
  // of the folded constant.
  const Outcome folded = RunScript("function F: Integer; begin Result := Length(" + sum + "); end; begin end.", "F", {});
  ASSERT_TRUE(folded.ran) << folded.compileError << folded.runError;
  EXPECT_EQ(reelwink::VarToUtf8(folded.result), "150000");

  // Constants mixed with a variable: the parts before and after S may be joined, but their order
  // around S has to stay, giving "abvcdef".
  const Outcome mixed = RunScript("function F: string; var S: string; begin S := 'v'; Result := 'a' + 'b' + S + 'c' + 'de' + #102; end; begin end.", "F", {});
  ASSERT_TRUE(mixed.ran) << mixed.compileError << mixed.runError;
  EXPECT_EQ(reelwink::VarToUtf8(mixed.result), "abvcdef");

  // Each constant doubles the last: the thirtieth would hold gigabytes.
  std::string doubling = "const C0 = 'abcdefgh';\n";
  // C0 has 8 characters and each Ci is C(i-1) twice, so Ci has 8 * 2^i characters and C30 would
  // have 8 * 2^30.
  for (int i = 1; i <= 30; ++i) doubling += "C" + std::to_string(i) + " = C" + std::to_string(i - 1) + " + C" + std::to_string(i - 1) + ";\n";
  std::string error;
  // The program holds only these constants and an empty main block, so the compile itself must
  // refuse, with a message that names the 256 MiB bound.
  EXPECT_TRUE(Compile(doubling + "begin end.", {}, &error).empty());
  EXPECT_NE(error.find("256 MiB"), std::string::npos) << error;
}
