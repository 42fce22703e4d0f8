#pragma once
// The compiled form of a script, shared by the compiler (which builds it) and the executer
// (which loads it): a type table, signatures, routines, imports, constant pools and a flat tree
// of typed nodes in which every child comes before its parent. Serialize/Deserialize turn it
// into the byte code handed around as bytes; Deserialize checks a checksum and the structure,
// so corrupt or truncated bytes are refused rather than run. Internal to the engine.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pascalscript {

// Type kinds.
enum class TK : uint8_t {
  Void, Bool, S8, U8, S16, U16, S32, U32, S64, Char, WChar, Enum, Pointer,
  Single, Double, Extended, Currency,
  UStr, AStr, PChar, Variant, Set, SArray, DArray, Record, Class, Intf, Proc, Nil,
  OpenArray, ConstArray, TypeRef,
  Count_
};

// Inline: the executer asks it for every integer statement it runs.
inline bool IsOrdinal(TK k) {
  switch (k) {
    case TK::Bool: case TK::S8: case TK::U8: case TK::S16: case TK::U16: case TK::S32:
    case TK::U32: case TK::S64: case TK::Char: case TK::WChar: case TK::Enum: case TK::Pointer:
      return true;
    default:
      return false;
  }
}
bool IsInteger(TK k);
bool IsFloat(TK k);

enum ParamMode : uint8_t { PmValue = 0, PmConst = 1, PmVar = 2, PmOut = 3 };

struct TypeDef {
  TK kind = TK::Void;
  std::string name;           // as declared (empty for anonymous types)
  int32_t elem = -1;          // array element, set base, open array element
  int64_t lo = 0, hi = 0;     // static array bounds; enum: 0..count-1
  std::vector<int32_t> fields;  // record field types
  int32_t parent = -1;        // class or interface parent
  int32_t sig = -1;           // procedural type signature
  // Compile-time only (not serialized).
  std::vector<std::string> fieldNames;
  std::vector<std::string> enumNames;
  int32_t index = -1;  // static array: type of its bounds
};

struct ParamDef {
  int32_t type = -1;
  uint8_t mode = PmValue;
  bool operator==(const ParamDef&) const = default;
};

struct Signature {
  std::vector<ParamDef> params;
  int32_t result = -1;  // -1: procedure
  bool operator==(const Signature&) const = default;
};

struct RoutineDef {
  std::string name;        // upper-cased (A-Z only)
  int32_t sig = -1;
  int32_t body = -1;       // root statement node
  std::vector<int32_t> slotTypes;  // every frame slot: parameters, Result (functions), locals
};

enum class ImportKind : uint8_t { Routine, Method, Constructor, PropRead, PropWrite, Count_ };

struct ImportDef {
  ImportKind kind = ImportKind::Routine;
  std::string name;        // upper-cased member or routine name
  int32_t cls = -1;        // class type for members
  int32_t sig = -1;        // declared signature (properties: index params, result = value type)
};

// Node operations. Grouped by role; see the executer for their meaning.
enum class Op : uint16_t {
  // expressions
  ConstInt, ConstFloat, ConstStr, ConstAStr, ConstNil, ConstSet, ConstEmpty,
  Local, Global, Field, Index, StrIndex, AStrIndex, Deref,
  Neg, Not, BitNot,
  AddI, SubI, MulI, DivI, ModI, SlashI,     // 32-bit wrap (imm 64: 64-bit)
  AddF, SubF, MulF, DivF,
  AndI, OrI, XorI, ShlI, ShrI,
  CmpI, CmpU, CmpF, CmpS, CmpA, CmpV, CmpSet, InSet,  // imm: comparison code
  ConcatS, ConcatA,
  SetUnion, SetDiff, SetInter, SetRange,
  VarBin, VarNeg, VarNot,                    // imm: operator code
  Convert,                                   // imm: conversion code
  Call, CallImport, CallProcVar, AddrOf, PropGet,
  Intrinsic,                                 // imm: intrinsic id
  IsClass, AsClass, ClassRef,
  // statements
  Block, Assign, AppendS, ExprStmt, If, While, Repeat, For, Case, CaseArm, Break, Continue,
  Exit, TryExcept, TryFinally, PropSet, StrStore, AStrStore, WithRef, Nop, Label, Goto,
  Count_
};

struct Node {
  Op op = Op::Nop;
  int32_t type = -1;   // result type of an expression, -1 for statements
  int32_t a = -1, b = -1, c = -1;
  int32_t ls = 0, ln = 0;  // child list in Program::lists
  int64_t imm = 0;
};

struct Program {
  std::vector<TypeDef> types;
  std::vector<Signature> sigs;
  std::vector<RoutineDef> routines;
  std::vector<ImportDef> imports;
  std::vector<std::u16string> strings;
  std::vector<std::string> astrings;
  std::vector<int32_t> globalTypes;
  std::vector<Node> nodes;
  std::vector<int32_t> lists;
};

std::string Serialize(const Program& p);
// The checksum stored in the header, over the bytes after the 20-byte header.
uint64_t ByteCodeChecksum(std::string_view body);
// False with a reason when the bytes are not a complete, consistent program.
bool Deserialize(std::string_view bytes, Program& out, std::string& error);

// Comparison codes (imm of the Cmp nodes).
enum CmpCode : int64_t { CmpEq, CmpNe, CmpLt, CmpGt, CmpLe, CmpGe };

}  // namespace pascalscript
