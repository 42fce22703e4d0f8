function Fill(S: string): string;
var
  F: TFileStream;
  P: Pointer;
begin
  GetMem(P, 1048576);
  F := TFileStream.Create('fill.bin', fmCreate);
  while True do
    F.WriteBuffer(P, 1048576);
end;

function Lines(S: string): string;
var
  L: TStringList;
  I: Integer;
begin
  L := TStringList.Create;
  L.Add(S + S + S);
  for I := 1 to 1000 do
    L.SaveToFile('line' + IntToStr(I) + '.txt');
  DeleteFile('line1.txt');
  Result := IntToStr(L.Count);
end;

begin
end.
