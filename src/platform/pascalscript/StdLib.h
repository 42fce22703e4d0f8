#pragma once
// The engine's own standard routines: their declaration texts (registered on every compiler
// before the libraries) and their bindings (registered on every executer). Internal.

namespace pascalscript {

class TPSExec;

// Null-terminated list of declaration texts.
const char* const* StandardDeclarations();
void BindStandardRoutines(TPSExec& exec);

}  // namespace pascalscript
