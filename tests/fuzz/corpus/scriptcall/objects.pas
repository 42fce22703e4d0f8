function Hoard(S: string): string;
var
  Keep: TList;
begin
  Keep := TList.Create;
  while True do
    Keep.Add(_Pointer(TStringList.Create));
  Result := S;
end;

function Churn(S: string): string;
var
  L: TStringList;
begin
  while True do
  begin
    L := TStringList.Create;
    L.Add(S);
    L.Free;
  end;
end;

begin
end.
