// Raw memory, objects and the system routines of the script library, run through the engine.
#include <gtest/gtest.h>

#include "scripting/ScriptCallContext.h"
#include "support/LibraryRunner.h"

namespace reelwink::test {
namespace {

// Builds a one-function script whose body is BODY and whose variables are VARS, runs F through the
// library runner, and returns the outcome as text. PREPARE, when given, adjusts the engine before
// the call, for example to lower its limits. The main block is empty, so only F's code runs.
std::string run(const std::string& body, const std::string& vars = "P, Q: Pointer;",
                const std::function<void(pascalscript::TPSExec&)>& prepare = {}) {
  // Result starts as '', so a body that assigns nothing gives the empty string.
  const std::string src = "function F: string; var " + vars + " begin Result := ''; " + body + " end; begin end.";
  return OutcomeText(RunLibraryScript(src, "F", {}, prepare));
}

// The cases read back in little-endian order. For example, _SetWord(P, $1234) stores 34 12, 'z'
// ($7A) goes at P+2, and P+3 stays zero, so the four bytes read as the integer $007A1234.
TEST(ScriptMemory, ValuesRoundTripInTheProcessorsOrder) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Worked cases: _SetInteger($01020304) puts 4 at P and 1 at P+3, and AllocMem zeroes P+4, giving
  // "410". -5 is $FFFFFFFB, so the upper word at P+2 is 65535. A zero-size GetMem leaves both
  // pointers 0. ReallocMemory keeps the old bytes when it grows a block, acts as an allocation
  // when given 0, and gives 0 when asked for size 0.
  const Case cases[] = {
      {"GetMem(P, 0); Q := P; FreeMem(P); Result := IntToStr(Integer(P)) + ' ' + IntToStr(Integer(Q));", "0 0"},
      {"GetMem(P, 16); _SetChar(P, 'A'); Result := _GetChar(P) + ' ' + IntToStr(_GetWord(P)) + ' ' + IntToStr(_GetByte(P + 1));",
       "A 65 0"},
      {"GetMem(P, 4); _SetChar(P, #233); Result := IntToStr(_GetByte(P)) + ' ' + IntToStr(_GetByte(P + 1)) + ' ' + IntToStr(Ord(_GetChar(P)));",
       "233 0 233"},
      {"GetMem(P, 4); _SetWord(P, $1234); _SetChar(P + 2, 'z'); Result := IntToHex(_GetInteger(P), 8);", "007A1234"},
      {"P := AllocMem(8); _SetInteger(P, $01020304); Result := IntToStr(_GetByte(P)) + IntToStr(_GetByte(P + 3)) + IntToStr(_GetInteger(P + 4));",
       "410"},
      {"P := GetMemory(8); _SetInteger(P, -5); Result := IntToStr(_GetInteger(P)) + ' ' + IntToStr(_GetWord(P + 2));", "-5 65535"},
      {"P := GetMemory(8); _SetDouble(P, 2.75); Result := FloatToStr(_GetDouble(P));", "2.75"},
      {"P := GetMemory(4); _SetSingle(P, -0.5); Result := FloatToStr(_GetSingle(P)) + ' ' + IntToStr(FreeMemory(P));", "-0.5 0"},
      {"P := AllocMem(8); _SetByte(P, 104); _SetByte(P + 1, 105); Result := _PChar(P) + '|' + _PChar(P + 1) + '|' + _PChar(P + 2) + '|';",
       "hi|i||"},
      {"P := GetMemory(2); _SetWord(P, 513); P := ReallocMemory(P, 64); _SetByte(P + 63, 1); Result := IntToStr(_GetWord(P));", "513"},
      {"P := ReallocMemory(0, 4); _SetInteger(P, 9); Result := IntToStr(_GetInteger(P)) + ' ' + IntToStr(Integer(ReallocMemory(P, 0)));", "9 0"},
  };
  // Streaming the body labels each failure with the case that produced it.
  for (const auto& c : cases) EXPECT_EQ(run(c.body), c.expected) << c.body;
}

// Each access below runs inside a script try block and must raise a script exception rather than
// touch host memory.
TEST(ScriptMemory, AccessOutsideTheHeapIsACatchableScriptError) {
  const char* wrong[] = {
      "_GetByte(P + 16)",           // just past the block
      "_GetInteger(P + 14)",        // straddles the end
      "_GetByte(P - 1)",            // just before it
      "_GetByte(0)",                // nil
      "_GetByte($00401000)",        // an address that was never handed out
      "_SetDouble(P + 12, 1.0)",    // a write that runs over
      "StrLen(_PChar(P + 12))",     // no terminating zero inside the block
      "_TObject($12345)",           // not an object address
      "FreeMem(Q)",                 // a block freed twice
      "FreeMemory(P + 1)",          // not the start of a block
      "_GetByte(Q)",                // a freed block
  };
  for (const char* w : wrong) {
    // The -1 written into the last four bytes of the 16-byte block leaves no zero byte from P+12
    // on, which the StrLen case needs. Q is allocated and then freed, giving a block for the
    // double-free and use-after-free cases.
    const std::string body = std::string("GetMem(P, 16); _SetInteger(P + 12, -1); Q := AllocMem(4); FreeMem(Q); ") +
                             "try " + w + "; Result := 'no error'; except Result := 'caught: ' + ExceptionParam; end;";
    const std::string r = run(body);
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(r.rfind("caught: ", 0), 0u) << w << " gave " << r;
  }
  // Only the first 28 characters are compared, because the message goes on with an address.
  EXPECT_EQ(run("GetMem(P, 4); try _GetInteger(P + 4); except Result := ExceptionParam; end;").substr(0, 28),
            "Access violation at address ");
  // Unhandled, the error ends the call as failed.
  EXPECT_EQ(run("GetMem(P, 4); _SetByte(P + 4, 1); Result := 'wrote';").rfind("ERROR: ", 0), 0u);
}

// PChar routines on a pointer into the call's memory write there, as the standard routines do.
TEST(ScriptMemory, PCharRoutinesReadAndWriteTheCallsMemory) {
  // Every case starts from a fresh 16-byte block at P, with Q declared as PChar so it can hold the
  // routines' results.
  struct Case {
    const char* body;
    const char* expected;
  };
  // StrLCat's 5 is the maximum length of the whole result: 'abc' plus 'wx' makes 5.
  // AnsiExtractQuotedStr moves Q past the quoted part, so Q is left at ' rest', whose last
  // character is 't'. The 'keep' case needs 17 bytes for 16 'x' plus the terminator, so the copy
  // is refused and the block is unchanged.
  const Case cases[] = {
      {"StrPCopy(_PChar(P), 'abc'); StrCat(_PChar(P), 'def'); Result := _PChar(P) + ' ' + IntToStr(StrLen(_PChar(P)));", "abcdef 6"},
      {"StrPCopy(_PChar(P), 'abcdef'); StrUpper(_PChar(P + 1)); Result := _PChar(P);", "aBCDEF"},
      {"StrPCopy(_PChar(P), 'abc'); StrLCat(_PChar(P), 'wxyz', 5); Result := _PChar(P);", "abcwx"},
      {"StrPCopy(_PChar(P), 'abc'); StrCopy(StrEnd(_PChar(P)), '!'); Result := _PChar(P);", "abc!"},
      {"StrPCopy(_PChar(P), 'abcdef'); StrCopy(StrPos(_PChar(P), 'cd'), 'Z'); Result := _PChar(P) + '|' + StrPos(_PChar(P), 'q');", "abZ|"},
      {"Q := StrECopy(_PChar(P), 'ab'); StrCopy(Q, 'cd'); Result := _PChar(P);", "abcd"},
      {"StrPCopy(_PChar(P), 'abcd'); StrMove(_PChar(P), 'XY', 2); StrLCopy(_PChar(P + 8), _PChar(P), 3); Result := _PChar(P) + ' ' + _PChar(P + 8);",
       "XYcd XYc"},
      {"StrPCopy(_PChar(P), '''a''''b'' rest'); Q := _PChar(P); Result := AnsiExtractQuotedStr(Q, '''') + '|' + Q + '|' + AnsiStrLastChar(Q);",
       "a'b| rest|t"},
      // Past the block: the call's error, before a byte is written.
      {"StrPCopy(_PChar(P), 'keep'); try StrPCopy(_PChar(P), StringOfChar('x', 16)); except Result := 'caught '; end; Result := Result + _PChar(P);",
       "caught keep"},
      {"try StrCat(_PChar(P + 10), 'abcdefgh'); except Result := 'caught'; end;", "caught"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(std::string("GetMem(P, 16); ") + c.body, "P: Pointer; Q: PChar;"), c.expected) << c.body;
}

TEST(ScriptMemory, AllocationsCountAgainstTheCallsLimit) {
  // Sets the limit to 1 MiB (1048576 bytes). Blocks of 500000 and 400000 bytes make 900000 and
  // fit; 2000000 alone does not.
  auto small = [](pascalscript::TPSExec& e) { e.Limits().maxMemory = 1 << 20; };
  EXPECT_EQ(run("GetMem(P, 500000); GetMem(Q, 400000); Result := 'fits';", "P, Q: Pointer;", small), "fits");
  // Past the limit the call stops; the script cannot catch that.
  const std::string r = run("try GetMem(P, 2000000); Result := 'allocated'; except Result := 'caught'; end;", "P, Q: Pointer;", small);
  // The over-limit call ends as "ERROR: ..." even inside try, so the except branch never runs.
  EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << r;
}

// Covers the root classes, conversions between objects and pointers, class queries, freed and nil
// objects, and Abort's message.
TEST(ScriptObjects, RootClassesAndObjectAddresses) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // ClassNameIs ignores case, as 'tobject' matching shows. MethodAddress also matches names
  // without regard to case. It gives nil (0) for a name that is not a method, including the
  // property RefCount, and FieldAddress gives nil for a missing field.
  const Case cases[] = {
      {"O := TObject.Create; Result := O.ClassName + ' ' + BoolToText(O.ClassNameIs('tobject')) + BoolToText(O.ClassNameIs('TInterfacedObject')); O.Free;",
       "TObject TrueFalse"},
      {"I := TInterfacedObject.Create; Result := I.ClassName + ' ' + IntToStr(I.RefCount); I.Free;", "TInterfacedObject 0"},
      {"O := TInterfacedObject.Create; P := _Pointer(O); Result := _TObject(P).ClassName + ' ' + BoolToText(_Pointer(O) = P);", "TInterfacedObject True"},
      // The class queries answer for the object's own class: its type information and methods
      // have addresses that name them, the same within the call and different between classes.
      {"O := TObject.Create; I := TInterfacedObject.Create; "
       "if (O.ClassInfo <> nil) and (O.ClassInfo = O.ClassInfo) and (O.ClassInfo <> I.ClassInfo) then Result := 'info ';"
       "if I.InstanceSize > O.InstanceSize then Result := Result + 'size ';"
       "Result := Result + I.MethodName(I.MethodAddress('classname')) + ' ' + O.MethodName(I.MethodAddress('FREE')) + ' ' + "
       "IntToStr(Integer(O.MethodAddress('NoSuchMethod'))) + IntToStr(Integer(O.MethodAddress('RefCount'))) + "
       "IntToStr(Integer(O.FieldAddress('Items')));",
       "info size ClassName Free 000"},
      {"O := TObject.Create; P := O.MethodAddress('ClassName'); try _GetByte(P); except Result := 'no memory there'; end;",
       "no memory there"},
      {"O := TObject.Create; P := _Pointer(O); O.Free; try Result := _TObject(P).ClassName; except Result := 'freed'; end;", "freed"},
      {"O := TObject.Create; O.Free; try O.ClassName; except Result := 'freed'; end;", "freed"},
      {"O := nil; O.Free; Result := 'nil is fine';", "nil is fine"},
      {"try Abort; except Result := ExceptionParam; end;", "Operation aborted"},
  };
  // BoolToText is defined ahead of F in the same source, because the cases call it.
  const std::string helper = "function BoolToText(B: Boolean): string; begin if B then Result := 'True' else Result := 'False'; end; ";
  for (const auto& c : cases) {
    const std::string src = helper + "function F: string; var O: TObject; I: TInterfacedObject; P: Pointer; begin Result := ''; " +
                            c.body + " end; begin end.";
    const ScriptOutcome o = RunLibraryScript(src, "F");
    // ran is false when compiling, loading or running failed, so the stream prints all three
    // messages to show which stage failed.
    EXPECT_TRUE(o.ran) << c.body << o.compileError << o.loadError << o.runError;
    EXPECT_EQ(VarToUtf8(o.result), c.expected) << c.body;
  }
  // Checks the values of the HRESULT constants as signed 32-bit integers. For example,
  // E_UNEXPECTED is $8000FFFF, which reads as -2147418113.
  EXPECT_EQ(run("Result := IntToStr(S_OK) + ' ' + IntToStr(S_FALSE) + ' ' + IntToStr(E_NOINTERFACE) + ' ' + IntToStr(E_UNEXPECTED) + ' ' + IntToStr(E_NOTIMPL);"),
            "0 1 -2147467262 -2147418113 -2147467263");
  // Most of these variables are declared only to prove that the types exist. The arithmetic is 255
  // + 65535 = 65790, followed by 'x'.
  EXPECT_EQ(run("G.D4[7] := 255; G.D2 := 65535; M.Code := 1; U := 'x'; Result := IntToStr(G.D4[7] + G.D2) + U;",
                "G: TGUID; M: TMethod; U: UTF8String; H: HMODULE; W: UCS2Char; C4: UCS4Char; R: HRESULT; T: TDateTime;"),
            "65790x");
}

TEST(ScriptSystem, TextAndCommandLineRoutines) {
  // Only ASCII letters are raised: 'a' becomes 'A', '1' stays as it is, and #233 comes back
  // unchanged as é.
  EXPECT_EQ(run("Result := UpCase('a') + UpCase('Z') + UpCase('1') + UpCase(#233);"), "AZ1\xC3\xA9");
  EXPECT_EQ(run("Result := IntToStr(Length(UTF8Encode('\xC3\xA9'))) + UTF8Decode(UTF8Encode('\xC3\xA9x')) + Utf8ToAnsi(AnsiToUtf8('y'));"), "2\xC3\xA9xy");
  // ParamStr gives '' for an index out of range on either side, and ParamStr(0) is never empty.
  EXPECT_EQ(run("if (ParamCount >= 0) and (ParamStr(0) <> '') and (ParamStr(-1) = '') and (ParamStr(100000) = '') then Result := 'ok';"), "ok");
  EXPECT_EQ(run("if FindCmdLineSwitch('no-such-switch', ['-'], True) then Result := 'found' else Result := 'none';"), "none");
}

// Each of the 20 draws is a single digit from 0 to 9, so a correct run gives exactly 20
// characters. Random(0) must give 0.
TEST(ScriptSystem, RandomnessDiffersFromCallToCall) {
  const char* body = "for I := 1 to 20 do begin N := Random(10); if (N < 0) or (N > 9) then Result := 'out of range'; Result := Result + IntToStr(N); end; "
                     "if Random(0) <> 0 then Result := 'zero range';";
  const std::string vars = "I, N: Integer;";
  // Without Randomize each call still draws its own sequence (20 digits: equal by chance
  // once in 10^20).
  const std::string first = run(body, vars);
  // ASSERT stops the test here, because the comparisons below mean nothing if the first run did
  // not give 20 digits.
  ASSERT_EQ(first.size(), 20u) << first;
  EXPECT_NE(run(body, vars), first);
  const std::string seeded = run(std::string("Randomize; ") + body, vars);
  EXPECT_EQ(seeded.size(), 20u);
  // A seeded run must also differ from the unseeded first run.
  EXPECT_NE(seeded, first);
}

}  // namespace
}  // namespace reelwink::test
