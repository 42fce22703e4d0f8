#pragma once
// Ids of the built-in routines the compiler turns into nodes of their own (they accept several
// argument types or take variables), and of the conversions and variant operators.
// Internal to the engine.

#include <cstdint>

namespace pascalscript {

enum class Intr : int64_t {
  Length, SetLength, Copy, Pos, Delete, Insert, Inc, Dec, Succ, Pred, Low, High, Ord, Chr,
  Include, Exclude, Assigned, Abs, Odd, MakeArray, SizeOf, Count_
};

enum class Cv : int64_t {
  Narrow,      // to the ordinal kind of the node's type (wraps)
  IntToFloat,
  ToSingle,
  OrdToStr,    // Char or WideChar code -> one-unit string
  CharToAStr,  // Char -> one byte
  WCharToAStr, // WideChar -> UTF-8 bytes
  StrToAStr,
  AStrToStr,
  ToVariant,   // imm high bits: variant type code
  FromVariant, // to the node's type
  Count_
};

// Variant operators (imm of VarBin).
enum class VOp : int64_t { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr, Count_ };

}  // namespace pascalscript
