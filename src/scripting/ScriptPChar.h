#pragma once
// 8-bit text pointers (PChar) of a script call, over the call's checked heap.
//
// A PChar value is a text and, when a library routine made it from the call's raw memory, the
// address it points at (pascalscript::TPSPChar). Routines that read through a PChar read the
// memory afresh at that address; routines that write through one write into the block it
// points into, and an address outside every live block raises "Access violation" as the
// call's error. A PChar without an address (a literal, a string assigned to a PChar) has no
// memory to write into: the routines then give the text the destination would hold, and
// change nothing else.
//
//   GetMem(P, 16);
//   StrPCopy(_PChar(P), 'abc');      // writes 'abc'#0 at P
//   StrCat(_PChar(P), 'def');        // _PChar(P) now reads 'abcdef'
//
// Used by the SysUtils and Classes bindings, on the thread of the call.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pascalscript/Binder.h"

namespace pascalscript {
class TPSExec;
}

namespace reelwink {

using pascalscript::TPSPChar;

// The text P points at now, to its terminating zero. An address whose block holds no zero
// after it raises, as reading past the block would.
std::string PCharText(pascalscript::TPSExec& ex, const TPSPChar& p);
// A PChar for an address of the call's memory (0 gives nil).
TPSPChar PCharAt(pascalscript::TPSExec& ex, uint32_t address);
// P moved on by Offset bytes: the same memory further on, or the rest of a text.
TPSPChar PCharAdvance(pascalscript::TPSExec& ex, const TPSPChar& p, size_t offset);
// Writes Bytes (and a terminating zero when Terminate) at Offset into the memory Dest points
// at, and gives Dest. For a Dest without an address it gives the text Dest would then hold.
TPSPChar PCharStore(pascalscript::TPSExec& ex, const TPSPChar& dest, size_t offset, std::string_view bytes,
                    bool terminate = true);
// Count raw bytes at P: from memory (zeros included), or from a text and its terminating zero.
std::string PCharBytes(pascalscript::TPSExec& ex, const TPSPChar& p, uint64_t count);

}  // namespace reelwink
