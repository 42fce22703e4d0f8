function G(N: Integer): Integer; begin if N <= 0 then Result := 0 else Result := 1 + G(N - 1); end; function F(S: string): Integer; begin Result := G(Length(S) * 100); end; begin end.
