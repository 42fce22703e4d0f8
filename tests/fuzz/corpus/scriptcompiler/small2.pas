function F(S: string): string; var I: Integer; begin Result := ''; for I := Length(S) downto 1 do Result := Result + S[I]; end; begin end.
