// The library as a whole: routines the other tables leave out still link and answer, and
// calls on several threads keep their state apart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/rtl/WideString.h"
#include "platform/pascalscript/Compiler.h"
#include "scripting/PScript_Classes.h"
#include "scripting/PScript_SysUtils.h"
#include "scripting/PScript_System.h"
#include "scripting/ScriptCallContext.h"
#include "support/LibraryRunner.h"

namespace reelwink::test {
namespace {

TEST(ScriptLibrary, RemainingRoutinesLinkAndAnswer) {
  const char* src = R"(
    function Flag(B: Boolean): string; begin if B then Result := '1' else Result := '0'; end;
    function F: string;
    var D: TDateTime; N: TDateTime;
    begin
      N := Now;
      Beep;
      Result := Flag(AnsiStrComp('a', 'b') < 0) + Flag(AnsiStrLIComp('ABx', 'aby', 2) = 0)
        + Flag(AnsiStrLower('ÉA') = 'éa') + Flag(AnsiStrLastChar('xé') = 'é')
        + Flag(AnsiCompareStr('a', 'a') = 0) + Flag(AnsiUpperCaseFileName('é') = 'É')
        + Flag(ExpandUNCFileName('/a/./b/../c') = '/a/c') + Flag(ExpandFileName('/x/') = '/x/')
        + Flag(StrECopy('abc', 'de') = '')
        + Flag(Date = Int(Date)) + Flag((Time >= 0) and (Time < 1)) + Flag(Abs(N - Now) < 1)
        + Flag(Abs(Date + Time - Now) < 0.01);
      D := EncodeDate(2015, 6, 1) + EncodeTime(10, 20, 30, 0);
      Result := Result + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', FileDateToDateTime(DateTimeToFileDate(D)));
    end;
    begin end.)";
  const ScriptOutcome o = RunLibraryScript(src, "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(VarToUtf8(o.result), "1111111111111 2015-06-01 10:20:30");
}

TEST(ScriptLibrary, ConcurrentCallsKeepTheirOwnState) {
  const char* src = R"(
    function F(const Tag: string): string;
    var P: Pointer; I: Integer; S: string;
    begin
      GetMem(P, 64);
      for I := 0 to 15 do _SetInteger(P + I * 4, I * 3);
      ForceDirectories(Tag + '/sub');
      SetCurrentDir(Tag);
      S := '';
      for I := 1 to 5 do S := S + IntToStr(Random(1000)) + ',';
      Result := ExtractFileName(GetCurrentDir) + ' ' + IntToStr(_GetInteger(P + 60)) + ' '
        + Format('%.2f', [StrToFloat('2,5')]) + ' ' + S;
      FreeMem(P);
    end;
    begin end.)";
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  const std::string expectedTail = "45 2,50 ";
  // Five draws of the call's own random generator.
  auto draws = [](const std::string& s) {
    int n = 0;
    for (char c : s) n += c == ',';
    return n == 5 && s.back() == ',' && s.find_first_not_of("0123456789,") == std::string::npos;
  };
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        const std::string tag = "t" + std::to_string(t) + "k" + std::to_string(k);
        const ScriptOutcome o = RunLibraryScript(src, "F", {Variant(Utf8ToUtf16(tag))},
                                                 [&](pascalscript::TPSExec& e) { ScriptCallContext::Of(e).FormatSettings = comma; });
        const std::string r = VarToUtf8(o.result);
        const std::string head = tag + " " + expectedTail;
        if (o.ran && r.rfind(head, 0) == 0 && draws(r.substr(head.size()))) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
}

// Registered in the host's order, the root classes serve the Classes library: a class that
// inherits TObject's constructor is built by its own instance factory.
TEST(ScriptLibrary, RootClassesServeTheClassesLibrary) {
  const char* src = R"(
    function F: string;
    var L: TList; S: TStringList; O: TObject;
    begin
      L := TList.Create;
      S := TStringList.Create;
      S.Add('x');
      O := TInterfacedObject.Create;
      L.Add(_Pointer(O));
      Result := L.ClassName + ' ' + S.ClassName + ' ' + IntToStr(L.Count + S.Count) + ' '
        + _TObject(L[0]).ClassName + ' ' + Format('%s', [S[0]]);
      O.Free;
      try O.Free; except Result := Result + ' twice'; end;
      L.Free;
      S.Free;
    end;
    begin end.)";
  pascalscript::TPSPascalCompiler c;
  c.OnUses = [](pascalscript::TPSPascalCompiler& comp, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    SIRegister_System(comp);
    SIRegister_SysUtils(comp);
    SIRegister_Classes(comp);
    return true;
  };
  ASSERT_TRUE(c.Compile(src)) << c.GetMsg(0).MessageToString();
  pascalscript::TPSExec exec;
  pascalscript::TPSRuntimeClassImporter classes;
  RIRegister_System(classes);
  RIRegister_Classes(classes);
  pascalscript::RegisterClassLibraryRuntime(exec, classes);
  RIRegister_System_Routines(exec);
  RIRegister_SysUtils_Routines(exec);
  RIRegister_Classes_Routines(exec);
  ScriptCallContext::Of(exec).SetScratchParent(TestScratchParent());
  ASSERT_TRUE(exec.LoadData(c.GetOutput())) << exec.LastError();
  EXPECT_EQ(VarToUtf8(exec.RunProcP({}, exec.GetProc("F"))), "TList TStringList 2 TInterfacedObject x twice");
}

}  // namespace
}  // namespace reelwink::test
