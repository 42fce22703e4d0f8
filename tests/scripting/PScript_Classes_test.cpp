// The Classes library as scripts see it: one table of scripts per class family, each script
// returning a text that shows the behaviour, plus the lifetime, file and event rules.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/pascalscript/Exec.h"
#include "support/ClassesHarness.h"
#include "support/ScratchHome.h"

using classestest::Outcome;
using classestest::Run;
using classestest::Text;

namespace {

struct Case {
  const char* name;
  const char* source;   // defines function F: string
  const char* expect;   // the result, or with a leading "!" a part of the error
};

void RunTable(const std::vector<Case>& cases) {
  reelwink::test::ScratchHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.source, "F", {}, home.Root());
    const std::string expect = c.expect;
    if (!expect.empty() && expect[0] == '!') {
      const std::string err = o.compileError + o.loadError + o.runError;
      EXPECT_NE(err.find(expect.substr(1)), std::string::npos) << "got: " << err << " / " << Text(o);
    } else {
      ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
      EXPECT_EQ(Text(o), expect);
    }
    EXPECT_EQ(o.liveAfter, 0u);
  }
}

}  // namespace

TEST(ClassesScript, StringLists) {
  RunTable({
      {"default property and count",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Add('one'); L.Add('two'); L.Add('three');"
       " Result := L[1] + IntToStr(L.Count) + L.ClassName; L.Free; end;",
       "two3TStringList"},
      {"count is read-only", "function F: string; var L: TStringList; begin L := TStringList.Create; L.Count := 3; end;",
       "!read-only"},
      {"custom sort is not offered",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.CustomSort(nil); end;",
       "!Unknown identifier 'CUSTOMSORT'"},
      {"values and value from index",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Add('a=1'); L.Add('b==2'); L.Add('c');"
       " Result := L.Values['a'] + '|' + L.ValueFromIndex[0] + '|' + L.Values['B'] + '|' + L.Names[1] + '|' + L.Names[2]"
       " + '|' + L.Values['c'] + '|' + L.ValueFromIndex[2]; L.Free; end;",
       "1|1|=2|b|||"},
      {"setting values adds, replaces and removes",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Values['x'] := '1'; L.Values['y'] := '2';"
       " L.Values['x'] := '3'; L.Values['y'] := ''; L.ValueFromIndex[0] := '4'; Result := L.CommaText; L.Free; end;",
       "x=4"},
      {"comma text quoting",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Add('a b'); L.Add(''); L.Add('say \"hi\"');"
       " L.Add('x,y'); L.Add('plain'); Result := L.CommaText; L.Free; end;",
       "\"a b\",,\"say \"\"hi\"\"\",\"x,y\",plain"},
      {"comma text parsing splits at blanks outside quotes",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.CommaText := ' a b,\"c d\",,\"e\"\"f\",g, ';"
       " Result := IntToStr(L.Count) + ':' + L[0] + '|' + L[1] + '|' + L[2] + '|' + L[3] + '|' + L[4] + '|' + L[5];"
       " L.CommaText := 'a,'; Result := Result + '/' + IntToStr(L.Count); L.Free; end;",
       "6:a|b|c d||e\"f|g/2"},
      {"one empty line is a pair of quotes",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Add(''); Result := L.CommaText;"
       " L.CommaText := ''; Result := Result + IntToStr(L.Count); L.Free; end;",
       "\"\"0"},
      {"text splits at every line break and ends each line",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Text := 'a'#13#10'b'#13'c'#10#10;"
       " Result := IntToStr(L.Count) + L[3] + '|' + L.Text; L.Free; end;",
       "4|a\nb\nc\n\n"},
      {"sorted list ignores duplicates without case",
       "function F: string; var L: TStringList; I: Integer; begin L := TStringList.Create; L.Sorted := True;"
       " L.Add('b'); L.Add('A'); L.Add('a'); L.Add('c'); if L.Find('B', I) then Result := IntToStr(I);"
       " Result := Result + L.CommaText; L.Free; end;",
       "1A,b,c"},
      {"sorted list refuses duplicates on request",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Sorted := True; L.Duplicates := dupError;"
       " L.Add('x'); try L.Add('x'); except Result := ExceptionParam; end; L.Free; end;",
       "String list does not allow duplicates"},
      {"insert into a sorted list fails",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Sorted := True;"
       " try L.Insert(0, 'x'); except Result := ExceptionParam; end; L.Free; end;",
       "Operation not allowed on sorted list"},
      {"index out of bounds",
       "function F: string; var L: TStringList; begin L := TStringList.Create; try Result := L[0]; except"
       " Result := ExceptionParam; end; L.Free; end;",
       "List index out of bounds (0)"},
      {"objects are kept and a freed one reads as nil",
       "function F: string; var L: TStringList; A, B: TStringList; begin L := TStringList.Create; A := TStringList.Create;"
       " B := TStringList.Create; L.AddObject('a', A); L.AddObject('b', B); B.Free;"
       " Result := IntToStr(L.IndexOfObject(A)); if L.Objects[1] = nil then Result := Result + 'nil';"
       " Result := Result + TStringList(L.Objects[0]).ClassName; A.Free; L.Free; end;",
       "0nilTStringList"},
      {"text through a PChar and back, sort, exchange, move",
       "function F: string; var L, M: TStringList; begin L := TStringList.Create; M := TStringList.Create;"
       " L.SetText('c'#10'a'#10'b'); M.SetText(L.GetText); M.Sort; M.Exchange(0, 2); M.Move(0, 1); M.AddStrings(L);"
       " Result := M.CommaText + IntToStr(Ord(M.Equals(M))); L.Free; M.Free; end;",
       "b,c,a,c,a,b1"},
  });
}
