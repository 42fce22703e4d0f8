function Deep(S: string): string;
var
  I: Integer;
  T: string;
  A, B, C: TStringStream;
  F: TStreamOriginalFormat;
begin
  T := 'object X: TComponent Tag = ';
  for I := 1 to 1000 do
    T := T + '(';
  T := T + S;
  for I := 1 to 1000 do
    T := T + ')';
  T := T + ' end';
  A := TStringStream.Create(T);
  B := TStringStream.Create('');
  try
    ObjectTextToBinary(A, B, F);
    Result := 'converted';
  except
    Result := 'refused';
  end;
  B.Position := 0;
  C := TStringStream.Create('');
  try
    ObjectBinaryToText(B, C, F);
  except
    Result := Result + ' back refused';
  end;
end;

function Tree(S: string): string;
var
  I: Integer;
  Root, Last: TComponent;
  M: TMemoryStream;
begin
  Root := TComponent.Create(nil);
  Last := Root;
  for I := 1 to 300 do
    Last := TComponent.Create(Last);
  M := TMemoryStream.Create;
  try
    M.WriteComponent(Root);
    Result := 'written';
  except
    Result := 'refused';
  end;
end;

begin
end.
