
function Join(A, B: string): string;
begin
  Result := A + '-' + B;
end;

function Num(S: string): Integer;
begin
  Result := Length(S) * 10;
end;

begin
end.
