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

// One table row. name labels the row in failure output through SCOPED_TRACE.
struct Case {
  const char* name;
  // The whole text is compiled as one unit, and F is then called with no arguments.
  const char* source;   // defines function F: string
  // With a leading "!", the rest only has to appear somewhere in the joined errors. "!read-only"
  // matches any compile, load or run error that contains "read-only".
  const char* expect;   // the result, or with a leading "!" a part of the error
};

// Every row in a table runs with the same scratch root as its scratch parent. A failing ASSERT
// inside this void helper returns from RunTable, so it ends the whole table and skips the rows
// after it.
void RunTable(const std::vector<Case>& cases) {
  reelwink::test::ScratchHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.source, "F", {}, home.Root());
    const std::string expect = c.expect;
    // Compile, load and run errors are joined before the search, so a row passes on whichever
    // stage fails. o.ran is not checked on this path.
    if (!expect.empty() && expect[0] == '!') {
      const std::string err = o.compileError + o.loadError + o.runError;
      // On a miss, Text(o) is printed as well, so a row that ran successfully by mistake shows
      // what it returned.
      EXPECT_NE(err.find(expect.substr(1)), std::string::npos) << "got: " << err << " / " << Text(o);
    } else {
      ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
      EXPECT_EQ(Text(o), expect);
    }
    // This is checked for every row, error rows included. Rows that never free their objects, such
    // as "count is read-only", pass only because the call frees what it leaves behind.
    EXPECT_EQ(o.liveAfter, 0u);
  }
}

}  // namespace

// Worked example, "values and value from index": 'b==2' splits at the first '=', so Names[1] is
// 'b'. Values['B'] is '=2' because names match without case. 'c' has no '=', so both its name and
// its value are empty. Together these give "1|1|=2|b|||". In "setting values", assigning '' to y
// removes that line, and ValueFromIndex[0] then rewrites x, which leaves "x=4".
TEST(ClassesScript, StringLists) {
  // In comma-text parsing, blanks outside quotes split items as commas do. ' a b,"c d",,"e""f",g,
  // ' therefore gives a, b, c d, empty, e"f and g: six items. 'a,' gives two, because a trailing
  // comma adds an empty item. In the sorted list, 'a' is dropped as a duplicate of 'A' and
  // Find('B') finds 'b' at index 1. In "text splits", #13#10, #13 and #10 each break a line, which
  // gives four lines, the last one empty.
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

// Worked examples. #$00E9 is one character but two UTF-8 bytes, hence "3abc2". CopyFrom with count
// 0 copies the whole source from its start, even when S was left at its end by Seek, which
// returned 10. After that, M.Position is 2, N takes 3 bytes, and reloading M from N gives size 3.
// Reading 8 bytes from 'xyz' returns 3. Writing byte 65 at position 0 turns it into 'Ayz'. Past
// the end, Read returns 0 but ReadBuffer raises.
TEST(ClassesScript, Streams) {
  // The first memory row wraps its request in try...except, yet the row expects the call to end
  // with "too much memory". The limit therefore ends the call instead of raising something the
  // script can catch. Forty lists of 10,000,000 characters, each freed before the next, all
  // succeed because freed room is counted back. ReadString(10) with only 'o' left returns just
  // 'o', and at the end it returns ''.
  RunTable({
      {"string stream holds UTF-8 bytes",
       "function F: string; var S: TStringStream; begin S := TStringStream.Create('abc'); Result := IntToStr(S.Size) +"
       " S.DataString; S.Free; S := TStringStream.Create(#$00E9); Result := Result + IntToStr(S.Size); S.Free; end;",
       "3abc2"},
      {"seek from the end and copy the whole source",
       "function F: string; var M, N: TMemoryStream; S: TStringStream; begin S := TStringStream.Create('0123456789');"
       " M := TMemoryStream.Create; N := TMemoryStream.Create; Result := IntToStr(S.Seek(0, soFromEnd));"
       " Result := Result + ',' + IntToStr(M.CopyFrom(S, 0)) + ',' + IntToStr(M.Position); M.Position := 2;"
       " Result := Result + ',' + IntToStr(N.CopyFrom(M, 3)); N.Position := 0; M.Clear; M.LoadFromStream(N);"
       " Result := Result + ',' + IntToStr(M.Size); S.Free; M.Free; N.Free; end;",
       "10,10,10,3,3"},
      {"read through the call's memory",
       "function F: string; var S: TStringStream; P: Pointer; N: Integer; begin S := TStringStream.Create('xyz');"
       " GetMem(P, 8); N := S.Read(P, 8); Result := IntToStr(N) + Chr(_GetByte(P + 1)); S.Position := 0; _SetByte(P, 65);"
       " S.Write(P, 1); Result := Result + S.DataString; S.Free; end;",
       "3yAyz"},
      {"a buffer outside the call's memory is refused",
       "function F: string; var S: TStringStream; begin S := TStringStream.Create('xyz'); try S.Read(1234, 2);"
       " except Result := 'refused'; end; S.Free; end;",
       "refused"},
      {"read past the end",
       "function F: string; var S: TStringStream; P: Pointer; begin S := TStringStream.Create('ab'); GetMem(P, 8);"
       " Result := IntToStr(S.Read(P, 8)) + IntToStr(S.Read(P, 8)); try S.ReadBuffer(P, 1); except"
       " Result := Result + ExceptionParam; end; S.Free; end;",
       "20Stream read error"},
      {"one request for more than the call's memory ends the call",
       "function F: string; var M: TMemoryStream; begin M := TMemoryStream.Create; try M.Size := $7FFFFFF0;"
       " except Result := 'caught'; end; end;",
       "!too much memory"},
      {"growing by writing far past the end is the same request",
       "function F: string; var M: TMemoryStream; P: Pointer; begin M := TMemoryStream.Create; GetMem(P, 1);"
       " M.Position := $40000000; M.Write(P, 1); end;",
       "!too much memory"},
      {"lines a list holds count against the call's memory",
       "function F: string; var L: TStringList; begin L := TStringList.Create; L.Add(StringOfChar('x', 1000));"
       " while True do L.Add(L.Text); end;",
       "!too much memory"},
      {"a freed list gives its room back",
       "function F: string; var L: TStringList; I: Integer; begin for I := 1 to 40 do begin L := TStringList.Create;"
       " L.Add(StringOfChar('x', 10000000)); L.Free; end; Result := 'done'; end;",
       "done"},
      {"string stream read and write strings",
       "function F: string; var S: TStringStream; begin S := TStringStream.Create(''); S.WriteString('hello');"
       " S.Position := 1; Result := S.ReadString(3) + '|' + S.ReadString(10) + '|' + S.ReadString(1); S.Free; end;",
       "ell|o|"},
      {"memory is a copy in the call's memory",
       "function F: string; var S: TMemoryStream; T: TStringStream; P: Pointer; begin T := TStringStream.Create('Q');"
       " S := TMemoryStream.Create; S.LoadFromStream(T); P := S.Memory; Result := Chr(_GetByte(P)); S.Free; T.Free; end;",
       "Q"},
      {"file streams and files in the scratch folder",
       "function F: string; var S: TFileStream; L: TStringList; M: TMemoryStream; H: THandleStream; P: Pointer; begin"
       " L := TStringList.Create; L.Add('first'); L.Add('second'); L.SaveToFile('list.txt'); L.Clear;"
       " L.LoadFromFile('list.txt'); Result := L[1];"
       " S := TFileStream.Create('list.txt', 0); Result := Result + IntToStr(S.Size);"
       " H := THandleStream.Create(S.Handle); GetMem(P, 4); H.Read(P, 4); Result := Result + Chr(_GetByte(P)); H.Free; S.Free;"
       " M := TMemoryStream.Create; M.LoadFromFile('list.txt'); M.SaveToFile('copy.txt'); M.Free;"
       " S := TFileStream.Create('new.bin', fmCreate); S.Size := 5; Result := Result + IntToStr(S.Size); S.Free;"
       " L.LoadFromFile('copy.txt'); Result := Result + L.CommaText; L.Free; end;",
       "second13f5first,second"},
      {"a path outside the scratch folder is refused",
       "function F: string; var L: TStringList; begin L := TStringList.Create; try L.LoadFromFile('/etc/passwd');"
       " except Result := ExceptionParam; end; L.Free; end;",
       "Cannot open file \"/etc/passwd\". Access denied"},
      {"climbing out of the scratch folder is refused",
       "function F: string; var S: TFileStream; begin try S := TFileStream.Create('../../x.txt', fmCreate); Result := 'made';"
       " except Result := ExceptionParam; end; end;",
       "Cannot create file \"../../x.txt\". Access denied"},
      {"a missing file names the script's path",
       "function F: string; var S: TFileStream; begin try S := TFileStream.Create('none.txt', 0);"
       " except Result := ExceptionParam; end; end;",
       "Cannot open file \"none.txt\". No such file or directory"},
      {"a handle the call did not open is refused",
       "function F: string; var H: THandleStream; begin try H := THandleStream.Create(0); Result := 'opened';"
       " except Result := ExceptionParam; end; end;",
       "Invalid stream handle"},
      {"writer and reader agree on every value",
       "function F: string; var M: TMemoryStream; W: TWriter; R: TReader; C: TCollection; D: TCollection; begin"
       " M := TMemoryStream.Create; W := TWriter.Create(M, 4096); C := TCollection.Create; C.Add; C.Add;"
       " W.WriteSignature; W.WriteListBegin; W.WriteInteger(5); W.WriteInteger(-300); W.WriteInteger(70000);"
       " W.WriteInt64(5000000000); W.WriteString('short'); W.WriteString(StringOfChar('x', 300));"
       " W.WriteWideString(#$263A); W.WriteBoolean(True); W.WriteIdent('nil'); W.WriteIdent('Name'); W.WriteFloat(-2.5);"
       " W.WriteCollection(C); W.WriteListEnd; Result := IntToStr(W.Position);"
       " M.Position := 0; R := TReader.Create(M, 4096); R.ReadSignature; R.ReadListBegin;"
       " Result := Result + '|' + IntToStr(R.ReadInteger) + ',' + IntToStr(R.ReadInteger) + ',' + IntToStr(R.ReadInteger)"
       " + ',' + IntToStr(R.ReadInt64) + ',' + R.ReadString + ',' + IntToStr(Length(R.ReadString)) + ','"
       " + IntToStr(Ord(R.ReadWideString[1])); if R.ReadBoolean then Result := Result + ',T';"
       " Result := Result + ',' + R.ReadIdent + ',' + R.ReadIdent + ',' + FloatToStr(R.ReadFloat);"
       " D := TCollection.Create; R.ReadCollection(D); Result := Result + ',' + IntToStr(D.Count);"
       " if R.EndOfList then R.ReadListEnd; Result := Result + '|' + IntToStr(R.Position);"
       " M.Position := 4; try R.ReadString; except Result := Result + '|' + ExceptionParam; end;"
       " M.Free; try R.ReadListBegin; except Result := Result + '|' + ExceptionParam; end;"
       " R.Free; W.Free; C.Free; D.Free; end;",
       "369|5,-300,70000,5000000000,short,300,9786,T,nil,Name,-2.5,2|369|Invalid property value"
       "|The filer's stream is nil or freed"},
      {"copying values between filers",
       "function F: string; var A, B: TStringStream; W: TWriter; R: TReader; begin A := TStringStream.Create('');"
       " B := TStringStream.Create(''); W := TWriter.Create(A, 16); W.WriteListBegin; W.WriteString('k');"
       " W.WriteInteger(1); W.WriteListEnd; A.Position := 0; R := TReader.Create(A, 16); W.Free; W := TWriter.Create(B, 16);"
       " R.CopyValue(W); if A.DataString = B.DataString then Result := 'same ' + IntToStr(B.Size);"
       " R.Free; W.Free; A.Free; B.Free; end;",
       "same 7"},
      {"components stream to the binary form and back",
       "function F: string; var M, C: TComponent; A: TBasicAction; S: TMemoryStream; T: TStringStream;"
       " Fmt: TStreamOriginalFormat; begin M := TComponent.Create(nil); M.Name := 'Main'; M.Tag := 7;"
       " C := TComponent.Create(M); C.Name := 'Child'; A := TBasicAction.Create(M); A.Name := 'Act'; A.Tag := -3;"
       " S := TMemoryStream.Create; S.WriteComponent(M); M.Free; S.Position := 0; T := TStringStream.Create('');"
       " ObjectBinaryToText(S, T, Fmt); Result := T.DataString + IntToStr(Ord(Fmt)); S.Position := 0;"
       " M := S.ReadComponent(nil); Result := Result + '|' + M.Name + IntToStr(M.Tag) + IntToStr(M.ComponentCount)"
       " + M.Components[1].ClassName + IntToStr(M.Components[1].Tag); M.Free; S.Free; T.Free; end;",
       "object Main: TComponent\n  Tag = 7\n  object Child: TComponent\n  end\n  object Act: TBasicAction\n"
       "    Tag = -3\n  end\nend\n1|Main72TBasicAction-3"},
      {"text form to a resource and back",
       "function F: string; var T, R, B: TStringStream; Fmt: TStreamOriginalFormat; begin"
       " T := TStringStream.Create('object X: TComponent'#10'  Tag = 5'#10'end'#10); R := TStringStream.Create('');"
       " ObjectTextToResource(T, R, Fmt); R.Position := 0; Result := IntToStr(Ord(Fmt)) + ' ' + IntToStr(R.Size) + ' '"
       " + IntToStr(Ord(TestStreamFormat(R))) + IntToStr(Ord(TestStreamFormat(T))); B := TStringStream.Create('');"
       " ObjectResourceToText(R, B, Fmt); Result := Result + '|' + B.DataString; T.Position := 0;"
       " Result := Result + IntToStr(Ord(TestStreamFormat(T))); T.Free; R.Free; B.Free; end;",
       "2 45 10|object X: TComponent\n  Tag = 5\nend\n2"},
      {"a reader reads components into its owner",
       "function F: string; var O, C: TComponent; S, T: TStringStream; R: TReader; Fmt: TStreamOriginalFormat; begin"
       " S := TStringStream.Create(''); T := TStringStream.Create('object A: TComponent'#10'  Tag = 2'#10'end'#10);"
       " ObjectTextToBinary(T, S, Fmt); S.Position := 4; O := TComponent.Create(nil); R := TReader.Create(S, 64);"
       " R.Owner := O; C := R.ReadComponent(nil);"
       " Result := C.Name + IntToStr(C.Tag) + ' ' + C.Owner.ClassName + IntToStr(O.ComponentCount); R.Free; O.Free; S.Free; T.Free; end;",
       "A2 TComponent1"},
      {"malformed text is the script's error",
       "function F: string; var T, B: TStringStream; Fmt: TStreamOriginalFormat; begin T := TStringStream.Create('object X'#10);"
       " B := TStringStream.Create(''); try ObjectTextToBinary(T, B, Fmt); except Result := 'caught'; end; T.Free; B.Free; end;",
       "caught"},
      {"a resource from the call's scratch folder",
       "function F: string; var W, S: TStringStream; M: TMemoryStream; R: TResourceStream; begin ForceDirectories('RCDATA');"
       " W := TStringStream.Create('ABC'); M := TMemoryStream.Create; M.CopyFrom(W, 0); M.SaveToFile('RCDATA/LOGO');"
       " M.SaveToFile('RCDATA/12'); M.Free; W.Free; R := TResourceStream.Create(0, 'LOGO', 'RCDATA');"
       " S := TStringStream.Create(''); S.CopyFrom(R, 0); Result := S.DataString + IntToStr(R.Size); R.Free; S.Free;"
       " R := TResourceStream.CreateFromID(0, 12, 'RCDATA');"
       " Result := Result + ' ' + IntToStr(R.Size); R.Free;"
       " try TResourceStream.Create(0, 'NOPE', 'RCDATA'); except Result := Result + ' ' + ExceptionParam; end;"
       " try TResourceStream.Create(0, '../LOGO', 'RCDATA'); except Result := Result + ' / ' + ExceptionParam; end; end;",
       "ABC3 3 Resource NOPE not found / Resource ../LOGO not found"},
      {"class queries answer for the object's class",
       "function F: string; var L: TStringList; T: TList; begin L := TStringList.Create; T := TList.Create;"
       " Result := L.MethodName(L.MethodAddress('add')) + '[' + T.MethodName(L.MethodAddress('Add')) + ']'"
       " + T.MethodName(T.MethodAddress('ADD')); if L.InstanceSize > T.InstanceSize then Result := Result + ' larger';"
       " L.Free; T.Free; end;",
       "Add[]Add larger"},
      {"PChar routines on the call's memory",
       "function F: string; var P: Pointer; begin GetMem(P, 16); Result := IntToStr(HexToBin('414243zz', _PChar(P), 8)) + ' '"
       " + _PChar(P); BinToHex(_PChar(P), _PChar(P + 8), 3); Result := Result + ' ' + _PChar(P + 8); StrPCopy(_PChar(P), 'one'#10'two');"
       " Result := Result + ' ' + LineStart(_PChar(P), _PChar(P + 6)) + '|' + LineStart(_PChar(P), _PChar(P + 2));"
       " try BinToHex(_PChar(P), _PChar(P + 8), 9); except Result := Result + ' caught'; end; FreeMem(P); end;",
       "3 ABC 414243 two|one\ntwo caught"},
      {"the parser reads tokens",
       "function F: string; var S: TStringStream; P: TParser; begin S := TStringStream.Create('object Form1: TForm'#10"
       "'  Caption = ''It''''s''#33'#10'  Left = $10'#10'  Scale = 1.5'#10'end'); P := TParser.Create(S);"
       " Result := P.TokenString; P.NextToken; Result := Result + '|' + P.TokenComponentIdent; P.NextToken;"
       " P.CheckToken(':'); P.NextToken; P.NextToken; P.NextToken; P.CheckToken('='); P.NextToken;"
       " Result := Result + '|' + P.TokenString + IntToStr(Ord(P.Token)); P.NextToken; P.NextToken; P.NextToken;"
       " Result := Result + '|' + IntToStr(P.TokenInt) + '@' + IntToStr(P.SourceLine); P.NextToken; P.NextToken;"
       " P.NextToken; if P.Token = toFloat then Result := Result + '|float';"
       " try P.CheckToken(toString); except Result := Result + '|' + ExceptionParam; end; P.Free; S.Free; end;",
       "object|Form1|It's!2|16@3|float|String expected on line 4"},
  });
}

// Worked TList trace: after the adds and the insert, the list is 5,10,20. L[2] := 30 makes 5,10,30
// and Add(0) appends 0. Pack drops the 0 and Exchange gives 30,10,5. So: count 3, L[0] and First
// are 30, Last is 5, IndexOf(10) is 1 and Remove(99) is -1. Raising Count to 5 fills with zeros,
// so L[4] is 0.
TEST(ClassesScript, ListsBitsCollectionsComponents) {
  // For TBits, writing bit 3 grows Size to 4, and OpenBit is the first clear bit, 1, which gives
  // "41set". The collection rows are traced at the collection test below.
  RunTable({
      {"pointer list with its default property",
       "function F: string; var L: TList; begin L := TList.Create; L.Add(10); L.Add(20); L.Insert(0, 5); L[2] := 30;"
       " L.Add(0); L.Pack; L.Exchange(0, 2); Result := IntToStr(L.Count) + ':' + IntToStr(L[0]) + ',' +"
       " IntToStr(L.First) + ',' + IntToStr(L.Last) + ',' + IntToStr(L.IndexOf(10)) + ',' + IntToStr(L.Remove(99));"
       " L.Count := 5; Result := Result + ',' + IntToStr(L[4]); L.Free; end;",
       "3:30,30,5,1,-1,0"},
      {"pointer list sort is not offered",
       "function F: string; var L: TList; begin L := TList.Create; L.Sort(nil); end;", "!Unknown identifier 'SORT'"},
      {"bits grow on write and refuse reads past the end",
       "function F: string; var B: TBits; begin B := TBits.Create; B[3] := True; B[0] := True;"
       " Result := IntToStr(B.Size) + IntToStr(B.OpenBit); if B[3] then Result := Result + 'set';"
       " try if B[10] then Result := Result + '?'; except Result := Result + '|' + ExceptionParam; end; B.Free; end;",
       "41set|Bits index out of range"},
      {"collections with items, ids and indexes",
       "function F: string; var C: TCollection; I: TCollectionItem; begin C := TCollection.Create; C.Add; C.Add;"
       " I := TCollectionItem.Create(C); I.Index := 0; C.Insert(1); Result := IntToStr(C.Count) + ':' +"
       " IntToStr(C.Items[0].ID) + IntToStr(C.Items[1].ID) + IntToStr(C.FindItemID(1).Index) + I.DisplayName;"
       " C.Delete(0); I := C.Items[0]; I.Free; Result := Result + IntToStr(C.Count); C.Free; end;",
       "4:233TCollectionItem2"},
      {"owned collections offer the members of collections",
       "function F: string; var C, D: TOwnedCollection; begin C := TOwnedCollection.Create; D := TOwnedCollection.Create;"
       " C.Add; D.Add; C.BeginUpdate; C.EndUpdate; if CollectionsEqual(C, D) then Result := 'equal'; D.Add;"
       " if not CollectionsEqual(C, D) then Result := Result + '|differ'; C.Free; D.Free; end;",
       "equal|differ"},
      {"components own components and find them by name",
       "function F: string; var A, B: TComponent; begin A := TComponent.Create(nil); B := TComponent.Create(A);"
       " B.Name := 'Child'; B.Tag := 7; Result := IntToStr(A.ComponentCount) + IntToStr(A.FindComponent('child').Tag) +"
       " A.Components[0].Name + IntToStr(B.ComponentIndex); if B.Owner = A then Result := Result + '|owned';"
       " try B.Name := '1x'; except Result := Result + '|' + ExceptionParam; end; A.Free; end;",
       "17Child0|owned|'1x' is not a valid component name"},
      {"the virtual constructor builds the class named",
       "function F: string; var A: TComponent; begin A := TBasicAction.Create(nil); Result := A.ClassName;"
       " if A is TBasicAction then Result := Result + '|action'; A.Free; end;",
       "TBasicAction|action"},
      {"component state is a set",
       "function F: string; var A: TComponent; begin A := TComponent.Create(nil); A.Destroying;"
       " if csDestroying in A.ComponentState then Result := 'destroying'; if csInheritable in A.ComponentStyle then"
       " Result := Result + '|inheritable'; A.Free; end;",
       "destroying|inheritable"},
  });
}

// Collection trace for the row above: Add twice gives IDs 0 and 1. The created item gets ID 2, and
// Index := 0 moves it to the front: 2,0,1. Insert(1) puts ID 3 at index 1: 2,3,0,1. That gives
// count 4, IDs 2 and 3 first, and ID 1 at index 3. Deleting index 0 and freeing the new first item
// leaves 2. FindComponent('child') matches without case.
TEST(ClassesScript, EventsAndInterfaces) {
  // In the change-event row, the two adds between BeginUpdate and EndUpdate produce a single '<'
  // and a single count of 3. With OnChange cleared, the last Add logs only the '<' of OnChanging.
  // In the interface list, Exchange makes the order B,A, so the counts read 2, 1, 0. Delete(0)
  // then leaves A first. ExtractStrings skips the empty item between ';;' and counts 3.
  RunTable({
      {"a script procedure handles a string list's changes",
       "var Log: string; procedure Changed(Sender: TObject); begin Log := Log + IntToStr(TStringList(Sender).Count); end;"
       " procedure Changing(Sender: TObject); begin Log := Log + '<'; end;"
       " function F: string; var L: TStringList; begin L := TStringList.Create; L.OnChange := @Changed;"
       " L.OnChanging := @Changing; L.Add('a'); L.BeginUpdate; L.Add('b'); L.Add('c'); L.EndUpdate;"
       " L.OnChange := nil; L.Add('d'); Result := Log; L.Free; end;",
       "<1<3<"},
      {"an action runs its handler through a link",
       "var Runs: Integer; procedure Run(Sender: TObject); begin Runs := Runs + 1; end;"
       " function F: string; var A: TBasicAction; K: TBasicActionLink; begin A := TBasicAction.Create(nil);"
       " K := TBasicActionLink.Create(nil); if not K.Execute(nil) then Result := 'unlinked'; K.Action := A;"
       " if not A.Execute then Result := Result + '|nohandler'; A.OnExecute := @Run; K.Execute(nil); A.Execute;"
       " Result := Result + '|' + IntToStr(Runs); A.Free; if K.Action = nil then Result := Result + '|dropped'; K.Free; end;",
       "unlinked|nohandler|2|dropped"},
      {"a handler cannot free the object whose event runs",
       "procedure Kill(Sender: TObject); begin Sender.Free; end;"
       " function F: string; var L: TStringList; begin L := TStringList.Create; L.OnChange := @Kill;"
       " try L.Add('a'); except Result := ExceptionParam; end; L.OnChange := nil; Result := Result + IntToStr(L.Count);"
       " L.Free; end;",
       "Object is in use by its own event1"},
      {"interface list through its class and through the interface",
       "function F: string; var L: TInterfaceList; I: IInterfaceList; A, B: TStringList; begin L := TInterfaceList.Create;"
       " A := TStringList.Create; B := TStringList.Create; L.Add(A); L.Add(B); I := L; I.Exchange(0, 1);"
       " Result := IntToStr(I.GetCount) + IntToStr(L.IndexOf(A)) + IntToStr(I.IndexOf(B)); I.Delete(0);"
       " if L[0] = A then Result := Result + '|first'; Result := Result + IntToStr(L.RefCount); B.Free; A.Free; L.Free; end;",
       "210|first0"},
      {"stream adapter",
       "function F: string; var S: TStringStream; A: TStreamAdapter; begin S := TStringStream.Create('x');"
       " A := TStreamAdapter.Create(S, soOwned); Result := IntToStr(A.Commit(0)) + ',' + IntToStr(A.Revert);"
       " if A.Stream = S then Result := Result + '|same'; A.Free; end;",
       "0,-2147286782|same"},
      {"routines",
       "function F: string; var L: TStringList; begin L := TStringList.Create;"
       " Result := IntToStr(ExtractStrings([',', ';'], [' '], ' a, b;;\"c,d\"', L)) + L.CommaText;"
       " Result := Result + '|' + LineStart('one'#10'two', 'wo') + '|' + IntToStr(HexToBin('41zz', '', 4));"
       " if FindGlobalComponent('x') = nil then Result := Result + '|none'; L.Free; end;",
       "3a,b,\"\"\"c,d\"\"\"|two|1|none"},
  });
}

// Collections, owned components and interface lists hold what they hold against the call's
// memory limit: endless growth ends the call, and the executer's next call runs with all its
// room (also the room of containers freed along the way).
TEST(ClassesScript, ContainersCountAgainstTheCallsMemory) {
  // Each grower loops with no end. Only the 1 MiB limit set in the last argument of the Run call
  // below stops it.
  const char* const growers[] = {
      "C := TCollection.Create; while True do C.Add;",
      "C := TCollection.Create; while True do C.Insert(0);",
      "C := TCollection.Create; while True do TCollectionItem.Create(C);",
      "A := TComponent.Create(nil); while True do TComponent.Create(A);",
      "L := TInterfaceList.Create; while True do L.Add(nil);",
  };
  // G runs 20 rounds of 500 items in each of three containers, freeing them each round. The last
  // round reports 500+500+500 = 1500. That only works if the room of the failed F and of the
  // earlier rounds has been given back.
  const std::string next =
      "function G: string; var I, J: Integer; C: TCollection; A: TComponent; L: TInterfaceList; begin"
      " for J := 1 to 20 do begin C := TCollection.Create; A := TComponent.Create(nil); L := TInterfaceList.Create;"
      " for I := 1 to 500 do begin C.Add; TComponent.Create(A); L.Add(nil); end;"
      " Result := IntToStr(C.Count + A.ComponentCount + L.Count); C.Free; A.Free; L.Free; end; end;";
  for (const char* grow : growers) {
    SCOPED_TRACE(grow);
    std::string nextResult;
    // The fifth argument is called with the same executer after F has ended, so G is the
    // executer's next call. The sixth sets the memory limit that F runs under.
    const Outcome o = classestest::Run(std::string("function F: string; var C: TCollection; A: TComponent; L: TInterfaceList; begin ") + grow +
                              " end; " + next,
                          "F", {}, "",
                          [&](pascalscript::TPSExec& e) {
                            try {
                              // G runs under the same 1 MiB limit, so its 1500 items must fit in
                              // that room.
                              nextResult = reelwink::VarToUtf8(e.RunProcP({}, e.GetProc("G")));
                            } catch (const std::exception& x) {
                              // A failure of G is caught and kept as its message, so the check
                              // against "1500" shows the reason instead of the exception escaping
                              // the callback.
                              nextResult = x.what();
                            }
                          },
                          [](pascalscript::TPSExec& e) { e.Limits().maxMemory = 1 << 20; });
    EXPECT_FALSE(o.ran);
    EXPECT_NE(o.runError.find("too much memory"), std::string::npos) << o.compileError << o.loadError << o.runError;
    // F was stopped in the middle of its loop, yet nothing stays live. The container it was still
    // holding is freed with the call.
    EXPECT_EQ(o.liveAfter, 0u);
    EXPECT_EQ(nextResult, "1500");
  }
}

TEST(ClassesScript, ObjectsBelongToTheCall) {
  // Both calls below use this home's root as their scratch parent.
  reelwink::test::ScratchHome home;
  // A second Free is an error the script can catch; Free on nil does nothing.
  Outcome o = classestest::Run("function F: string; var L: TStringList; begin L := TStringList.Create; L.Free;"
                  " try L.Free; Result := 'freed twice'; except Result := 'caught'; end; L := nil; L.Free; end;",
                  "F", {}, home.Root());
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  // "caught" shows the second Free raised an exception the script could catch. The Free on nil
  // that follows raised nothing, or the call would not have run to the end.
  EXPECT_EQ(Text(o), "caught");
  // Leaked objects, also ones owned by others, are freed when the call ends.
  size_t during = 0;
  // Leaks of several kinds: an action owned by a component, a TList held as a string list's
  // object, a collection with an item, and an open file stream in the scratch folder.
  o = classestest::Run("function F: string; var A: TComponent; L: TStringList; C: TCollection; S: TFileStream; begin"
          " A := TComponent.Create(nil); TBasicAction.Create(A); L := TStringList.Create; L.AddObject('x', TList.Create);"
          " C := TCollection.Create; C.Add; S := TFileStream.Create('f.txt', fmCreate); Result := 'left'; end;",
          "F", {}, home.Root(), [&](pascalscript::TPSExec& e) { during = e.LiveObjects(); });
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(o.liveAfter, 0u);
  // during is read in the after-call callback. Zero there means the leaked objects were already
  // freed before that callback ran, not only by the time Run returned.
  EXPECT_EQ(during, 0u);
  EXPECT_FALSE(o.scratch.empty());
  // The path is reported as non-empty but no longer exists, so the scratch folder, along with
  // f.txt inside it, is removed when the call ends.
  EXPECT_FALSE(std::filesystem::exists(o.scratch));  // the scratch folder goes with the call
}
