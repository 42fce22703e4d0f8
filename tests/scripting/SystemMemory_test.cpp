// Raw memory, objects and the system routines of the script library, run through the engine.
#include <gtest/gtest.h>

#include "scripting/ScriptCallContext.h"
#include "support/LibraryRunner.h"

namespace reelwink::test {
namespace {

std::string run(const std::string& body, const std::string& vars = "P, Q: Pointer;",
                const std::function<void(pascalscript::TPSExec&)>& prepare = {}) {
  const std::string src = "function F: string; var " + vars + " begin Result := ''; " + body + " end; begin end.";
  return OutcomeText(RunLibraryScript(src, "F", {}, prepare));
}

TEST(ScriptMemory, ValuesRoundTripInTheProcessorsOrder) {
  struct Case {
    const char* body;
    const char* expected;
  };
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
  for (const auto& c : cases) EXPECT_EQ(run(c.body), c.expected) << c.body;
}

TEST(ScriptMemory, AccessOutsideTheHeapIsACatchableScriptError) {
  const char* wrong[] = {
      "_GetByte(P + 16)",           // just past the block
      "_GetInteger(P + 14)",        // straddles the end
      "_GetByte(P - 1)",            // just before it
      "_GetByte(0)",                // nil
      "_GetByte($00401000)",        // an address that was never handed out
      "_SetDouble(P + 12, 1.0)",    // a write that runs over
      "_PChar(P + 12)",             // no terminating zero inside the block
      "_TObject($12345)",           // not an object address
      "FreeMem(Q)",                 // a block freed twice
      "FreeMemory(P + 1)",          // not the start of a block
      "_GetByte(Q)",                // a freed block
  };
  for (const char* w : wrong) {
    const std::string body = std::string("GetMem(P, 16); _SetInteger(P + 12, -1); Q := AllocMem(4); FreeMem(Q); ") +
                             "try " + w + "; Result := 'no error'; except Result := 'caught: ' + ExceptionParam; end;";
    const std::string r = run(body);
    EXPECT_EQ(r.rfind("caught: ", 0), 0u) << w << " gave " << r;
  }
  EXPECT_EQ(run("GetMem(P, 4); try _GetInteger(P + 4); except Result := ExceptionParam; end;").substr(0, 28),
            "Access violation at address ");
  // Unhandled, the error ends the call as failed.
  EXPECT_EQ(run("GetMem(P, 4); _SetByte(P + 4, 1); Result := 'wrote';").rfind("ERROR: ", 0), 0u);
}

TEST(ScriptMemory, AllocationsCountAgainstTheCallsLimit) {
  auto small = [](pascalscript::TPSExec& e) { e.Limits().maxMemory = 1 << 20; };
  EXPECT_EQ(run("GetMem(P, 500000); GetMem(Q, 400000); Result := 'fits';", "P, Q: Pointer;", small), "fits");
  // Past the limit the call stops; the script cannot catch that.
  const std::string r = run("try GetMem(P, 2000000); Result := 'allocated'; except Result := 'caught'; end;", "P, Q: Pointer;", small);
  EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << r;
}

TEST(ScriptObjects, RootClassesAndObjectAddresses) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"O := TObject.Create; Result := O.ClassName + ' ' + BoolToText(O.ClassNameIs('tobject')) + BoolToText(O.ClassNameIs('TInterfacedObject')); O.Free;",
       "TObject TrueFalse"},
      {"I := TInterfacedObject.Create; Result := I.ClassName + ' ' + IntToStr(I.RefCount); I.Free;", "TInterfacedObject 0"},
      {"O := TInterfacedObject.Create; P := _Pointer(O); Result := _TObject(P).ClassName + ' ' + BoolToText(_Pointer(O) = P);", "TInterfacedObject True"},
      {"O := TObject.Create; Result := IntToStr(Integer(O.ClassInfo)) + IntToStr(O.InstanceSize) + IntToStr(Integer(O.MethodAddress('Free'))) + "
       "O.MethodName(nil) + IntToStr(Integer(O.FieldAddress('x')));",
       "0000"},
      {"O := TObject.Create; P := _Pointer(O); O.Free; try Result := _TObject(P).ClassName; except Result := 'freed'; end;", "freed"},
      {"O := TObject.Create; O.Free; try O.ClassName; except Result := 'freed'; end;", "freed"},
      {"O := nil; O.Free; Result := 'nil is fine';", "nil is fine"},
      {"try Abort; except Result := ExceptionParam; end;", "Operation aborted"},
  };
  const std::string helper = "function BoolToText(B: Boolean): string; begin if B then Result := 'True' else Result := 'False'; end; ";
  for (const auto& c : cases) {
    const std::string src = helper + "function F: string; var O: TObject; I: TInterfacedObject; P: Pointer; begin Result := ''; " +
                            c.body + " end; begin end.";
    const ScriptOutcome o = RunLibraryScript(src, "F");
    EXPECT_TRUE(o.ran) << c.body << o.compileError << o.loadError << o.runError;
    EXPECT_EQ(VarToUtf8(o.result), c.expected) << c.body;
  }
  EXPECT_EQ(run("Result := IntToStr(S_OK) + ' ' + IntToStr(S_FALSE) + ' ' + IntToStr(E_NOINTERFACE) + ' ' + IntToStr(E_UNEXPECTED) + ' ' + IntToStr(E_NOTIMPL);"),
            "0 1 -2147467262 -2147418113 -2147467263");
  EXPECT_EQ(run("G.D4[7] := 255; G.D2 := 65535; M.Code := 1; U := 'x'; Result := IntToStr(G.D4[7] + G.D2) + U;",
                "G: TGUID; M: TMethod; U: UTF8String; H: HMODULE; W: UCS2Char; C4: UCS4Char; R: HRESULT; T: TDateTime;"),
            "65790x");
}

TEST(ScriptSystem, TextAndCommandLineRoutines) {
  EXPECT_EQ(run("Result := UpCase('a') + UpCase('Z') + UpCase('1') + UpCase(#233);"), "AZ1\xC3\xA9");
  EXPECT_EQ(run("Result := IntToStr(Length(UTF8Encode('\xC3\xA9'))) + UTF8Decode(UTF8Encode('\xC3\xA9x')) + Utf8ToAnsi(AnsiToUtf8('y'));"), "2\xC3\xA9xy");
  EXPECT_EQ(run("if (ParamCount >= 0) and (ParamStr(0) <> '') and (ParamStr(-1) = '') and (ParamStr(100000) = '') then Result := 'ok';"), "ok");
  EXPECT_EQ(run("if FindCmdLineSwitch('no-such-switch', ['-'], True) then Result := 'found' else Result := 'none';"), "none");
}

TEST(ScriptSystem, RandomnessBelongsToTheCall) {
  const char* body = "for I := 1 to 20 do begin N := Random(10); if (N < 0) or (N > 9) then Result := 'out of range'; Result := Result + IntToStr(N); end; "
                     "if Random(0) <> 0 then Result := 'zero range';";
  const std::string vars = "I, N: Integer;";
  const std::string first = run(body, vars);
  ASSERT_EQ(first.size(), 20u) << first;
  // Every call starts from the same state: another call's draws never shift this one's.
  EXPECT_EQ(run(body, vars), first);
  const std::string seeded = run(std::string("Randomize; ") + body, vars);
  EXPECT_EQ(seeded.size(), 20u);
}

}  // namespace
}  // namespace reelwink::test
