function F(S: string): Integer; var L: TStringList; begin L := TStringList.Create; try L.Text := S + #13#10 + S; Result := L.Count; finally L.Free; end; end; begin end.
