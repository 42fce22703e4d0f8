function F: string; begin Result := 'abc'; end; begin end.
